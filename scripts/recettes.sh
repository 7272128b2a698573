#!/usr/bin/env bash
# Les recettes du personnel, doc/recettes/*.sh : le README et la page de manuel en montrent
# le texte même, et l'intégration continue les joue sur le paquet installé, telles
# qu'écrites, sous root là où elles disent sudo et sous les comptes du magasin ailleurs.
# Un bloc montré est marqué par la recette qu'il copie :
#   README.md       <!-- recette : doc/recettes/NOM.sh -->  puis un bloc ```sh
#   man/magasin.1   .\" recette : doc/recettes/NOM.sh       puis .EX ... .EE (texte échappé)
# Usage :
#   scripts/recettes.sh verifier   chaque bloc marqué est sa recette, octet pour octet ; le
#                                  paquet et les options GlusterFS nommés sont les bons
#   scripts/recettes.sh ecrire     réécrit les blocs marqués depuis les recettes
#   scripts/recettes.sh essayer    (root, machine sans magasin ni ses comptes) joue toutes les
#                                  recettes sur le paquet de build/paquet, vérifie ce que
#                                  chacune laisse, puis retire tout ce qu'il a créé
# Statut : 0 ; 1 un bloc diffère, une recette échoue ; 2 mauvais usage, machine qui ne s'y
# prête pas.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export LC_ALL=C.UTF-8

RECETTES=doc/recettes
PAGES=(README.md man/magasin.1)

usage() {
    echo "usage : scripts/recettes.sh verifier|ecrire|essayer" >&2
    exit 2
}

echec() {
    printf 'recettes : %s\n' "$*" >&2
    exit 1
}

temp=$(mktemp -d "${TMPDIR:-/tmp}/magasin-recettes.XXXXXX")
nettoyer_temp() { rm -rf -- "$temp"; }
trap nettoyer_temp EXIT

# --- Les blocs du README et de la page de manuel -----------------------------------

# Le texte d'une recette tel que la page de manuel le montre dans .EX : les caractères que
# roff lirait autrement (barre oblique inverse, tiret, apostrophe, accent grave, tilde,
# circonflexe, point en début de ligne) sont échappés, pour qu'un copier-coller depuis
# man redonne le texte de la recette.
en_roff() {
    sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/'/\\\\(aq/g" -e 's/`/\\(ga/g' \
        -e 's/~/\\(ti/g' -e 's/\^/\\(ha/g' -e 's/^\./\\\&./' "$1"
}

# Le début de la ligne qui marque un bloc, et sa fin, selon la page.
marque_debut() { case $1 in *.md) printf '%s' '<!-- recette : ' ;; *) printf '%s' '.\" recette : ' ;; esac; }
marque_fin() { case $1 in *.md) printf '%s' ' -->' ;; *) printf '' ;; esac; }

# PAGE réécrite sur la sortie standard, chaque bloc marqué remplacé par sa recette ; le
# nombre de blocs remplacés va dans $temp/blocs. Les textes passent par l'environnement,
# qu'awk lit sans interpréter les barres obliques inverses.
blocs_reecrits() {
    local page=$1 ouvre ferme textes
    case $page in
    *.md) ouvre='```sh' ferme='```' textes=. ;;
    *) ouvre='.EX' ferme='.EE' textes="$temp/roff" ;;
    esac
    DEBUT=$(marque_debut "$page") FIN=$(marque_fin "$page") OUVRE=$ouvre FERME=$ferme \
        TEXTES=$textes PAGE=$page RECETTES="$RECETTES/" BLOCS="$temp/blocs" awk '
        function erreur(texte) {
            printf "recettes : %s:%d : %s\n", ENVIRON["PAGE"], NR, texte > "/dev/stderr"
            fautes = 1
        }
        BEGIN { debut = ENVIRON["DEBUT"]; fin = ENVIRON["FIN"] }
        attendu == "ouvre" {
            if ($0 != ENVIRON["OUVRE"]) erreur("« " ENVIRON["OUVRE"] " » attendu après la marque")
            print
            while ((getline ligne < source) > 0) print ligne
            close(source)
            attendu = "ferme"
            next
        }
        attendu == "ferme" {
            if ($0 == ENVIRON["FERME"]) { print; attendu = "" }
            next
        }
        index($0, debut) == 1 && substr($0, length($0) - length(fin) + 1) == fin {
            nom = substr($0, length(debut) + 1, length($0) - length(debut) - length(fin))
            print
            if (index(nom, ENVIRON["RECETTES"]) != 1 || nom ~ /\.\./ || (getline ligne < nom) < 0) {
                erreur("la recette " nom " n'\''existe pas")
                next
            }
            close(nom)
            source = ENVIRON["TEXTES"] "/" nom
            blocs++
            attendu = "ouvre"
            next
        }
        { print }
        END {
            if (attendu != "") erreur("bloc sans « " ENVIRON["FERME"] " »")
            print blocs + 0 > ENVIRON["BLOCS"]
            exit fautes
        }' "$page"
}

preparer_roff() {
    local recette
    for recette in "$RECETTES"/*.sh; do
        mkdir -p "$temp/roff/$RECETTES"
        en_roff "$recette" >"$temp/roff/$recette"
    done
}

# Les options GlusterFS que le README et la page de manuel font poser, avec leurs valeurs,
# sont celles que pose le banc des tests sur deux machines (tests/deux_machines.sh), et le
# volume y est créé avec force, comme par le banc : une option ajoutée au banc doit l'être
# au guide.
verifier_glusterfs() {
    local attendues page obtenues
    attendues=$({ grep -oE 'volume set "\$VOLUME" [a-z.-]+ [^ ]+' tests/deux_machines.sh || true; } |
        awk '{ print $4, $5 }' | sort -u)
    [ -n "$attendues" ] || echec "tests/deux_machines.sh ne pose aucune option du volume."
    for page in "${PAGES[@]}"; do
        obtenues=$(sed 's/\\-/-/g' "$page" |
            { grep -oE 'gluster volume set magasin [a-z.-]+ [^ ]+' || true; } | awk '{ print $5, $6 }' |
            sort -u)
        [ "$obtenues" = "$attendues" ] ||
            echec "$page pose les options GlusterFS « $(echo $obtenues) » au lieu de « $(echo $attendues) »" \
                "(celles de tests/deux_machines.sh)."
        sed 's/\\-/-/g' "$page" | grep -qE 'gluster volume create magasin .* force$' ||
            echec "$page ne crée pas le volume GlusterFS avec force."
    done
    echo "GlusterFS : $(echo $attendues), et force, dans ${PAGES[*]} comme dans tests/deux_machines.sh."
}

verifier() {
    preparer_roff
    local page ecarts=0 recette nom compte=0
    for page in "${PAGES[@]}"; do
        blocs_reecrits "$page" >"$temp/page" || ecarts=1
        # Une marque mal écrite ne doit pas laisser passer son bloc sans le comparer.
        nom=$(DEBUT=$(marque_debut "$page") awk 'index($0, ENVIRON["DEBUT"]) == 1' "$page" | wc -l)
        [ "$nom" = "$(cat "$temp/blocs")" ] ||
            { echo "recettes : $page : $nom marques, $(cat "$temp/blocs") blocs comparés." >&2; ecarts=1; }
        compte=$((compte + nom))
        if ! cmp -s "$page" "$temp/page"; then
            diff -u "$page" "$temp/page" >&2 || true
            echo "recettes : $page ne montre pas ses recettes telles qu'elles sont" \
                "(scripts/recettes.sh ecrire les recopie)." >&2
            ecarts=1
        fi
    done
    # Chaque recette est montrée au personnel.
    for recette in "$RECETTES"/*.sh; do
        grep -qxF "<!-- recette : $recette -->" README.md ||
            { echo "recettes : $recette n'est montrée nulle part dans README.md." >&2; ecarts=1; }
    done
    # Le paquet que nomme la recette d'installation est celui que laisse scripts/paquet.sh.
    local version arch deb
    version=$(sed -n '1s/^magasin (\([^)]*\)).*/\1/p' debian/changelog)
    arch=$(dpkg --print-architecture)
    deb="build/paquet/magasin_${version}_${arch}.deb"
    grep -qxF "sudo dpkg -i $deb" "$RECETTES/installer.sh" ||
        { echo "recettes : $RECETTES/installer.sh n'installe pas $deb." >&2; ecarts=1; }
    [ "$ecarts" -eq 0 ] || exit 1
    verifier_glusterfs
    echo "Recettes : $(ls "$RECETTES"/*.sh | wc -l) dans $RECETTES, $compte blocs du README et" \
        "de la page de manuel identiques à elles ; le paquet installé est $deb."
}

ecrire() {
    preparer_roff
    local page
    for page in "${PAGES[@]}"; do
        blocs_reecrits "$page" >"$temp/page" || exit 1
        if ! cmp -s "$page" "$temp/page"; then
            cat "$temp/page" >"$page"
            echo "$page : blocs recopiés des recettes."
        fi
    done
}

# --- L'essai sur la machine -------------------------------------------------------------

DOSSIER=/var/lib/magasin
DONNEE=$DOSSIER/donnee
SAUVEGARDES=/var/backups/magasin
COMPTES=(caisse1 caisse2 patron)
GROUPE=magasin
SESSION=packaging/session
# Une caisse : le client 2 ajoute trois articles 101 sans budget, puis quitte ; la dernière
# réponse (0 : ne rien déduire) est donnée à part, une fois toutes les caisses à la
# question de la déduction.
CAISSE_AVANT='2\n2\n0\n300\n100\n2\n101\n3\n9\n'
CAISSE_FIN='0\n'
QUESTION_DEDUCTION='Voulez-vous déduire de votre cagnotte avant de quitter ?'
# 10 % des trois articles 101 à 8.90 €.
CREDIT_CAISSE=2.67

cree=0
pids=()
# Chaque caisse a ses fichiers d'entrée et de sortie à elle, numérotés dans tout l'essai.
caisses=0
# Ce que l'essai a créé, retiré même après un échec : il a d'abord vérifié que rien de
# cela n'existait.
tout_retirer() {
    local pid compte
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    if [ "$cree" -eq 1 ]; then
        # Les sessions que l'essai a lancées sous les comptes qu'il a créés.
        for compte in "${COMPTES[@]}"; do
            if id "$compte" >/dev/null 2>&1; then
                for pid in $(pgrep -u "$compte" || true); do kill "$pid" 2>/dev/null || true; done
            fi
        done
        sleep 0.2
        if dpkg-query -W -f='${Status}' magasin 2>/dev/null | grep -q ' installed$'; then
            dpkg -r magasin >/dev/null 2>&1 || echo "recettes : dpkg -r magasin a échoué." >&2
        fi
        for compte in "${COMPTES[@]}"; do
            if id "$compte" >/dev/null 2>&1; then
                userdel --remove "$compte" 2>/dev/null || echo "recettes : userdel $compte a échoué." >&2
            fi
        done
        if getent group "$GROUPE" >/dev/null; then groupdel "$GROUPE" || true; fi
        rm -rf -- "$DOSSIER" "$SAUVEGARDES"
    fi
    nettoyer_temp
}

# Une recette sous root, telle qu'écrite, depuis le dossier du projet ; rien à lire.
recette_root() {
    bash -euo pipefail "$RECETTES/$1.sh" </dev/null
}

# recette_compte COMPTE NOM : la recette NOM sous COMPTE, dans une connexion neuve
# (runuser -l : shell de connexion, groupes relus comme à une nouvelle connexion) ;
# l'entrée, les sorties et le statut sont ceux de l'appelant.
recette_compte() {
    runuser -l "$1" -c "set -eu
$(cat "$RECETTES/$2.sh")"
}

# Les droits, propriétaire et groupe de CHEMIN : « 2770 patron magasin ».
droits() { stat -c '%a %U %G' "$1"; }

exiger_droits() {
    local obtenus
    obtenus=$(droits "$1")
    [ "$obtenus" = "$2" ] || echec "$3 : $1 en « $obtenus » au lieu de « $2 »."
}

# La cagnotte du client 2.
cagnotte() { awk '$1 == 2 { print $2; exit }' "$DONNEE/client.txt"; }
plus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a + b }'; }

# Les fichiers du dossier DOSSIER, chacun avec son contenu, ses droits et son propriétaire.
releve() {
    (cd "$1" && find . -printf '%p %y %m %u %g\n' | sort && find . -type f -exec sha256sum {} + | sort)
}

# caisses_ensemble COMPTE... : une caisse par compte, toutes en même temps (connexions
# neuves, recette lancer) ; chacune amenée à la question de la déduction, puis toutes
# relâchées ensemble. Statut 0 et flux d'erreur vide exigés : aucun « inutilisable ».
caisses_ensemble() {
    local compte fifo fd n ecrivains=() pids_caisses=() noms=() pid attente statut i
    for compte in "$@"; do
        caisses=$((caisses + 1))
        n="$temp/caisse$caisses-$compte"
        noms+=("$n")
        fifo="$n.entree"
        mkfifo "$fifo"
        recette_compte "$compte" lancer <"$fifo" >"$n.out" 2>"$n.err" &
        pids_caisses+=($!)
        pids+=($!)
        exec {fd}>"$fifo"
        ecrivains+=("$fd")
        # shellcheck disable=SC2059
        printf "$CAISSE_AVANT" >&"$fd"
    done
    for n in "${noms[@]}"; do
        compte=${n##*-}
        for attente in $(seq 300); do
            grep -qF "$QUESTION_DEDUCTION" "$n.out" && break
            [ "$attente" -lt 300 ] || echec "la caisse de $compte n'arrive pas à la question de la déduction."
            sleep 0.1
        done
    done
    for fd in "${ecrivains[@]}"; do
        # shellcheck disable=SC2059
        printf "$CAISSE_FIN" >&"$fd"
        exec {fd}>&-
    done
    for i in "${!pids_caisses[@]}"; do
        n=${noms[i]}
        compte=${n##*-}
        statut=0
        wait "${pids_caisses[i]}" || statut=$?
        [ "$statut" -eq 0 ] || { cat "$n.err" >&2; echec "la caisse de $compte : statut $statut."; }
        [ ! -s "$n.err" ] || { cat "$n.err" >&2; echec "la caisse de $compte écrit sur son flux d'erreur."; }
        grep -qE 'Au revoir !$' "$n.out" || echec "la caisse de $compte n'a pas fini."
    done
    pids=()
}

# Une caisse qui ajoute son crédit et l'enregistre avec le verrou.
une_caisse() {
    local avant
    avant=$(cagnotte)
    caisses_ensemble "$1"
    [ "$(cagnotte)" = "$(plus "$avant" "$CREDIT_CAISSE")" ] ||
        echec "une caisse de $1 : cagnotte $(cagnotte) au lieu de $avant + $CREDIT_CAISSE."
}

essayer() {
    [ "$(id -u)" -eq 0 ] || { echo "recettes : essayer demande root." >&2; exit 2; }
    local outil
    for outil in sudo runuser setpriv useradd userdel groupadd groupdel pgrep fuser mkfifo dpkg; do
        command -v "$outil" >/dev/null 2>&1 || { echo "recettes : $outil manque." >&2; exit 2; }
    done
    local version arch compte
    version=$(sed -n '1s/^magasin (\([^)]*\)).*/\1/p' debian/changelog)
    arch=$(dpkg --print-architecture)
    [ -f "build/paquet/magasin_${version}_${arch}.deb" ] ||
        { echo "recettes : build/paquet/magasin_${version}_${arch}.deb manque (scripts/paquet.sh)." >&2; exit 2; }
    # Rien de ce que les recettes créent ne doit exister : l'essai le retire à la fin.
    if dpkg-query -W -f='${Status}' magasin 2>/dev/null | grep -q ' installed$'; then
        echo "recettes : magasin est déjà installé ; l'essai le retirerait." >&2
        exit 2
    fi
    for compte in "${COMPTES[@]}"; do
        if id "$compte" >/dev/null 2>&1; then
            echo "recettes : le compte $compte existe ; l'essai le retirerait." >&2
            exit 2
        fi
    done
    if getent group "$GROUPE" >/dev/null; then
        echo "recettes : le groupe $GROUPE existe ; l'essai le retirerait." >&2
        exit 2
    fi
    if [ -e "$DOSSIER" ] || [ -L "$DOSSIER" ] || [ -e "$SAUVEGARDES" ] || [ -L "$SAUVEGARDES" ]; then
        echo "recettes : $DOSSIER ou $SAUVEGARDES existe ; l'essai le retirerait." >&2
        exit 2
    fi
    cree=1
    trap tout_retirer EXIT

    # Une journée passe minuit entre deux sauvegardes et la restauration qui nomme le jour :
    # l'essai ne commence pas dans les deux dernières minutes du jour.
    while [ "$(date +%H%M)" -ge 2358 ]; do sleep 5; done

    recette_root installer >"$temp/installer.out"
    [ "$(tail -n 1 "$temp/installer.out")" = "magasin $version" ] ||
        echec "installer : « $(tail -n 1 "$temp/installer.out") » au lieu de « magasin $version »."
    [ "$(command -v magasin)" = /usr/bin/magasin ] || echec "installer : magasin n'est pas /usr/bin/magasin."
    echo "installer : dpkg -i build/paquet/magasin_${version}_${arch}.deb, magasin --version : magasin $version."

    recette_root preparer
    id patron >/dev/null || echec "preparer : pas de compte patron."
    exiger_droits "$DONNEE" "700 patron patron" preparer
    exiger_droits "$DONNEE/mdp.txt" "600 patron patron" preparer
    local fichier
    for fichier in articles.txt client.txt mdp.txt; do
        cmp -s "/usr/share/magasin/donnee/$fichier" "$DONNEE/$fichier" ||
            echec "preparer : $DONNEE/$fichier n'est pas celui du paquet."
    done
    [ "$(ls -A "$DONNEE" | tr '\n' ' ')" = "articles.txt client.txt mdp.txt " ] ||
        echec "preparer : $DONNEE contient « $(ls -A "$DONNEE" | tr '\n' ' ') »."
    # Refaite sur un dossier qui existe : refusée, rien ne change.
    releve "$DOSSIER" >"$temp/avant-refus"
    if recette_root preparer 2>"$temp/preparer-refus.err"; then
        echec "preparer, relancée : acceptée sur un $DOSSIER qui existe."
    fi
    releve "$DOSSIER" >"$temp/apres-refus"
    cmp -s "$temp/avant-refus" "$temp/apres-refus" || echec "preparer, relancée : $DOSSIER a changé."
    echo "preparer : patron créé, $DONNEE en 700 à patron, les données du paquet, mdp.txt en 600 ;" \
        "relancée, refusée sans rien changer."

    # La première session, sous patron, avant toute mise en groupe : le verrou naît en 600.
    local statut=0
    recette_compte patron lancer <"$SESSION/stdin" >"$temp/patron.out" 2>"$temp/patron.err" || statut=$?
    [ "$statut" -eq 0 ] || { cat "$temp/patron.err" >&2; echec "lancer (patron) : statut $statut."; }
    cmp -s "$SESSION/stdout" "$temp/patron.out" ||
        { diff -u "$SESSION/stdout" "$temp/patron.out" >&2 || true; echec "lancer (patron) : sortie inattendue."; }
    [ ! -s "$temp/patron.err" ] || { cat "$temp/patron.err" >&2; echec "lancer (patron) : flux d'erreur non vide."; }
    cmp -s "$SESSION/after/donnee/client.txt" "$DONNEE/client.txt" ||
        echec "lancer (patron) : fichier des clients inattendu."
    exiger_droits "$DONNEE/.verrou" "600 patron patron" "lancer (patron)"
    echo "lancer (patron) : la session de $SESSION, statut 0, flux d'erreur vide ; .verrou en 600 à patron."

    recette_root comptes
    local gid
    gid=$(getent group "$GROUPE" | cut -d: -f3)
    [ -n "$gid" ] && [ "$gid" != 4242 ] || echec "comptes : groupe $GROUPE « $gid »."
    for compte in "${COMPTES[@]}"; do
        id -nG "$compte" | tr ' ' '\n' | grep -qx "$GROUPE" || echec "comptes : $compte n'est pas dans $GROUPE."
    done
    exiger_droits "$DONNEE" "2770 patron $GROUPE" comptes
    exiger_droits "$DONNEE/articles.txt" "660 patron $GROUPE" comptes
    exiger_droits "$DONNEE/client.txt" "660 patron $GROUPE" comptes
    exiger_droits "$DONNEE/mdp.txt" "600 patron $GROUPE" comptes
    exiger_droits "$DONNEE/.verrou" "660 patron $GROUPE" comptes
    echo "comptes : groupe $GROUPE (gid $gid), caisse1, caisse2 et patron dedans ; $DONNEE en 2770," \
        "articles.txt, client.txt et .verrou en 660, mdp.txt en 600."

    # Deux caisses de deux comptes à la fois, chacune dans une connexion neuve.
    local avant
    avant=$(cagnotte)
    caisses_ensemble caisse1 caisse2
    [ "$(cagnotte)" = "$(plus "$(plus "$avant" "$CREDIT_CAISSE")" "$CREDIT_CAISSE")" ] ||
        echec "caisses : cagnotte du client 2 $(cagnotte) au lieu de $avant + 2 × $CREDIT_CAISSE."
    exiger_droits "$DONNEE/.verrou" "660 patron $GROUPE" caisses
    case $(droits "$DONNEE/client.txt") in
    "660 caisse1 $GROUPE" | "660 caisse2 $GROUPE") ;;
    *) echec "caisses : client.txt en « $(droits "$DONNEE/client.txt") »." ;;
    esac
    # Hors du groupe : un autre compte, ou une caisse dont la session est d'avant son entrée
    # dans le groupe, n'ouvre pas le verrou, ni en écriture ni en lecture.
    local qui
    for qui in "--reuid=nobody --regid=nogroup" "--reuid=caisse1 --regid=caisse1"; do
        # shellcheck disable=SC2086
        if setpriv $qui --clear-groups sh -c ": >>'$DONNEE/.verrou'" 2>/dev/null ||
            setpriv $qui --clear-groups sh -c ": <'$DONNEE/.verrou'" 2>/dev/null; then
            echec "caisses : setpriv $qui, hors du groupe, ouvre $DONNEE/.verrou."
        fi
    done
    runuser -u caisse1 -- sh -c ": >>'$DONNEE/.verrou'" || echec "caisses : caisse1, dans le groupe, n'ouvre pas le verrou."
    echo "caisses : caisse1 et caisse2 ensemble, statut 0, aucun « inutilisable », les deux crédits" \
        "gardés ($avant → $(cagnotte)) ; hors du groupe (nobody, caisse1 sans sa nouvelle connexion)," \
        ".verrou ne s'ouvre pas."

    # La sauvegarde du soir, deux fois le même jour, avec une vente entre les deux.
    local copie
    copie="$SAUVEGARDES/donnee-$(date +%F)"
    recette_root sauvegarder
    exiger_droits "$SAUVEGARDES" "700 root root" sauvegarder
    releve "$DONNEE" >"$temp/donnee-1"
    releve "$copie" >"$temp/copie-1"
    cmp -s "$temp/donnee-1" "$temp/copie-1" ||
        { diff -u "$temp/donnee-1" "$temp/copie-1" >&2 || true; echec "sauvegarder : $copie n'est pas $DONNEE."; }
    une_caisse caisse2
    recette_root sauvegarder
    releve "$DONNEE" >"$temp/donnee-2"
    releve "$copie" >"$temp/copie-2"
    cmp -s "$temp/donnee-2" "$temp/copie-2" ||
        { diff -u "$temp/donnee-2" "$temp/copie-2" >&2 || true; echec "sauvegarder, relancée : $copie n'est pas $DONNEE."; }
    [ "$(ls "$SAUVEGARDES")" = "$(basename "$copie")" ] || echec "sauvegarder : $SAUVEGARDES contient $(ls "$SAUVEGARDES")."
    echo "sauvegarder : deux fois le même jour, $copie est $DONNEE (contenus, droits, propriétaires)," \
        "sans dossier imbriqué ; $SAUVEGARDES en 700 à root."

    # La restauration, toutes les sessions arrêtées, après une vente que la copie n'a pas et
    # qui laisse client.txt à une caisse.
    une_caisse caisse1
    exiger_droits "$DONNEE/client.txt" "660 caisse1 $GROUPE" restaurer
    cmp -s "$DONNEE/client.txt" "$copie/client.txt" && echec "restaurer : rien à remettre."
    # fuser écrit sur le flux d'erreur ce qu'il ne peut pas examiner (certains conteneurs lui
    # cachent le processus 1) : ses lignes ne sont montrées qu'en cas d'échec.
    statut=0
    recette_root restaurer >/dev/null 2>"$temp/restaurer.err" || statut=$?
    [ "$statut" -eq 0 ] || { cat "$temp/restaurer.err" >&2; echec "restaurer : statut $statut."; }
    for fichier in articles.txt client.txt mdp.txt; do
        cmp -s "$copie/$fichier" "$DONNEE/$fichier" || echec "restaurer : $fichier n'est pas celui de la copie."
        [ "$(droits "$copie/$fichier")" = "$(droits "$DONNEE/$fichier")" ] ||
            echec "restaurer : $fichier en « $(droits "$DONNEE/$fichier") » au lieu de « $(droits "$copie/$fichier") »."
    done
    une_caisse caisse1
    # Une session encore ouverte : la restauration refuse, et ne remet rien.
    mkfifo "$temp/ouverte"
    recette_compte caisse2 lancer <"$temp/ouverte" >/dev/null 2>&1 &
    pids+=($!)
    exec {ouverte}>"$temp/ouverte"
    local attente
    for attente in $(seq 100); do
        fuser "$DOSSIER" >/dev/null 2>&1 && break
        [ "$attente" -lt 100 ] || echec "restaurer : la session ouverte ne démarre pas."
        sleep 0.1
    done
    releve "$DONNEE" >"$temp/avant-ouverte"
    if recette_root restaurer >/dev/null 2>&1; then
        echec "restaurer : acceptée pendant qu'une session tourne."
    fi
    releve "$DONNEE" >"$temp/apres-ouverte"
    cmp -s "$temp/avant-ouverte" "$temp/apres-ouverte" || echec "restaurer, session ouverte : $DONNEE a changé."
    exec {ouverte}>&-
    wait "${pids[@]}" || true
    pids=()
    echo "restaurer : sessions arrêtées, client.txt à caisse1 : la copie remise (contenus, droits," \
        "propriétaires), puis une caisse enregistre avec le verrou ; une session ouverte : refusée."

    # Le mot de passe oublié, sous patron : le mot de secours, puis un nouveau mot décalé de 7.
    local mot=Nouveau-Mot7 decalage=7 chiffre
    chiffre=$(printf '%s' "$mot" | tr 'A-Za-z' 'H-ZA-Gh-za-g')
    statut=0
    printf '1\nSecours\n11\n0\n%s\n%s\n%s\n12\n' "$mot" "$mot" "$decalage" |
        recette_compte patron oubli >"$temp/oubli.out" 2>"$temp/oubli.err" || statut=$?
    [ "$statut" -eq 0 ] || { cat "$temp/oubli.err" >&2; echec "oubli : statut $statut."; }
    grep -qF 'bienvenue patron' "$temp/oubli.out" || echec "oubli : le mot de secours est refusé."
    grep -qF 'Mot de passe modifié' "$temp/oubli.out" || echec "oubli : le mot de passe n'a pas changé."
    [ "$(cat "$DONNEE/mdp.txt")" = "$chiffre $decalage" ] ||
        echec "oubli : mdp.txt « $(cat "$DONNEE/mdp.txt") » au lieu de « $chiffre $decalage »."
    exiger_droits "$DONNEE/mdp.txt" "600 patron $GROUPE" oubli
    printf '1\n%s\n12\n' "$mot" | runuser -u patron -- magasin -C "$DOSSIER" >"$temp/nouveau.out" 2>&1 ||
        echec "oubli : la session au nouveau mot de passe a échoué."
    grep -qF 'bienvenue patron' "$temp/nouveau.out" || echec "oubli : le nouveau mot de passe est refusé."
    printf '1\nSecours\n' | runuser -u patron -- magasin -C "$DOSSIER" >"$temp/secours.out" 2>&1 || true
    grep -qF 'Mot de passe incorrect' "$temp/secours.out" || echec "oubli : le mot de secours marche encore."
    echo "oubli : le mot de secours ouvre l'interface, le nouveau mot est enregistré décalé de 7" \
        "(« $chiffre $decalage », 600), le secours ne marche plus."

    # Le paquet retiré : le dossier, ses sauvegardes, les comptes et le groupe restent.
    releve "$DOSSIER" >"$temp/avant-retrait"
    recette_root retirer >/dev/null
    if dpkg-query -W -f='${Status}' magasin 2>/dev/null | grep -q ' installed$'; then
        echec "retirer : magasin est encore installé."
    fi
    [ ! -e /usr/bin/magasin ] || echec "retirer : /usr/bin/magasin reste."
    releve "$DOSSIER" >"$temp/apres-retrait"
    cmp -s "$temp/avant-retrait" "$temp/apres-retrait" || echec "retirer : $DOSSIER a changé."
    [ -d "$SAUVEGARDES" ] || echec "retirer : $SAUVEGARDES a disparu."
    for compte in "${COMPTES[@]}"; do id "$compte" >/dev/null || echec "retirer : $compte a disparu."; done
    echo "retirer : le paquet n'est plus installé ; $DOSSIER octet pour octet, $SAUVEGARDES," \
        "les comptes et le groupe restent."

    statut=0
    recette_root effacer 2>"$temp/effacer.err" || statut=$?
    [ "$statut" -eq 0 ] || { cat "$temp/effacer.err" >&2; echec "effacer : statut $statut."; }
    [ ! -e "$DOSSIER" ] && [ ! -e "$SAUVEGARDES" ] || echec "effacer : $DOSSIER ou $SAUVEGARDES reste."
    for compte in "${COMPTES[@]}"; do
        if id "$compte" >/dev/null 2>&1; then echec "effacer : le compte $compte reste."; fi
        [ ! -e "/home/$compte" ] || echec "effacer : /home/$compte reste."
    done
    if getent group "$GROUPE" >/dev/null; then echec "effacer : le groupe $GROUPE reste."; fi
    echo "effacer : $DOSSIER, $SAUVEGARDES, les trois comptes, leurs dossiers et le groupe retirés."
}

[ "$#" -eq 1 ] || usage
case $1 in
verifier) verifier ;;
ecrire) ecrire ;;
essayer) essayer ;;
*) usage ;;
esac
