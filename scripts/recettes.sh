#!/usr/bin/env bash
# Les recettes du personnel, doc/recettes/*.sh, que le paquet installe dans
# /usr/share/magasin/recettes : le README et la page de manuel en montrent le texte même, et
# l'intégration continue les joue sur le paquet installé comme le guide les fait lancer, par
# la commande de leur première ligne (« # Sous root : sudo sh /usr/share/magasin/recettes/
# NOM.sh »), ou telles quelles pour celles d'une seule ligne.
# Un bloc montré est marqué par la recette qu'il copie :
#   README.md       <!-- recette : doc/recettes/NOM.sh -->  puis un bloc ```sh
#   man/magasin.1   .\" recette : doc/recettes/NOM.sh       puis .EX ... .EE (texte échappé)
# Usage :
#   scripts/recettes.sh verifier   chaque bloc marqué est sa recette, octet pour octet ;
#                                  chaque recette a sa commande ou une seule ligne ; le
#                                  paquet et les options GlusterFS nommés sont les bons
#   scripts/recettes.sh ecrire     réécrit les blocs marqués depuis les recettes
#   scripts/recettes.sh essayer    (root, machine sans magasin ni ses comptes) joue toutes les
#                                  recettes sur le paquet de build/paquet, installé depuis un
#                                  dossier qui n'a que lui, vérifie ce que chacune laisse, puis
#                                  retire tout ce qu'il a créé
# Statut : 0 ; 1 un bloc diffère, une recette échoue ; 2 mauvais usage, machine qui ne s'y
# prête pas.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export LC_ALL=C.UTF-8

RECETTES=doc/recettes
# Où le paquet les installe.
INSTALLEES=/usr/share/magasin/recettes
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

# La forme de chaque recette. Une recette à lancer comme fichier dit sur sa première ligne
# sous quel compte et par quelle commande (« # Sous root : sudo sh CHEMIN » ou « # Sous
# patron : sh CHEMIN », CHEMIN étant la recette installée), et ne dit sudo nulle part
# ailleurs : elle tourne déjà sous son compte, et une machine sans sudo la lance par su -.
# Toute autre recette n'a qu'une ligne de commande, qu'aucun collage ne peut couper.
# Enfin, chaque recette installée que nomment le README et le manuel existe.
verifier_formes() {
    local recette nom premiere ecarts=0 page chemin
    for recette in "$RECETTES"/*.sh; do
        nom=${recette##*/}
        premiere=$(head -n 1 "$recette")
        case $premiere in
        "# Sous root : sudo sh $INSTALLEES/$nom" | "# Sous root : sudo sh $INSTALLEES/$nom "[A-Z]* | \
            "# Sous patron : sh $INSTALLEES/$nom")
            if tail -n +2 "$recette" | grep -qw sudo; then
                echo "recettes : $recette dit sudo après sa première ligne." >&2
                ecarts=1
            fi
            ;;
        *)
            if [ "$(grep -cvE '^[[:space:]]*(#|$)' "$recette")" -ne 1 ]; then
                echo "recettes : $recette ne donne pas sa commande en première ligne" \
                    "(« # Sous root : sudo sh $INSTALLEES/$nom ») et a plus d'une ligne de commande." >&2
                ecarts=1
            fi
            ;;
        esac
    done
    for page in "${PAGES[@]}"; do
        for chemin in $(sed 's/\\-/-/g' "$page" | { grep -oE "$INSTALLEES/[a-z0-9-]+\.sh" || true; } | sort -u); do
            [ -f "$RECETTES/${chemin##*/}" ] ||
                { echo "recettes : $page nomme $chemin, qui n'est pas une recette de $RECETTES." >&2; ecarts=1; }
        done
    done
    return "$ecarts"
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
    verifier_formes || ecarts=1
    # Le paquet que nomme la recette d'installation est celui que laisse scripts/paquet.sh,
    # pris dans le dossier où on l'a copié.
    local version arch deb
    version=$(sed -n '1s/^magasin (\([^)]*\)).*/\1/p' debian/changelog)
    arch=$(dpkg --print-architecture)
    deb="magasin_${version}_${arch}.deb"
    grep -qxF "sudo dpkg -i $deb && magasin --version" "$RECETTES/installer.sh" ||
        { echo "recettes : $RECETTES/installer.sh n'installe pas $deb." >&2; ecarts=1; }
    [ "$ecarts" -eq 0 ] || exit 1
    verifier_glusterfs
    echo "Recettes : $(ls "$RECETTES"/*.sh | wc -l) dans $RECETTES, $compte blocs du README et" \
        "de la page de manuel identiques à elles ; chacune lancée comme fichier par la commande" \
        "de sa première ligne, ou d'une seule ligne ; le paquet installé est build/paquet/$deb."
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
CRON=/etc/cron.d/magasin
COMPTES=(caisse1 caisse2 patron)
GROUPE=magasin
SESSION=packaging/session
# Les mots de passe de connexion que l'essai donne à passwd, comme on les taperait.
declare -A MOT=([patron]=Patron-Essai7 [caisse1]=Caisse-Un7 [caisse2]=Caisse-Deux7)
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
        rm -rf -- "$DOSSIER" "$SAUVEGARDES" "$CRON"
    fi
    nettoyer_temp
}

# La commande que le guide fait taper pour la recette NOM : celle de sa première ligne
# (« # Sous root : sudo sh /usr/share/magasin/recettes/NOM.sh »), ou la recette entière
# quand elle n'est qu'une ligne à taper.
commande() {
    local ligne
    ligne=$(sed -n '1s/^# Sous [a-z0-9]* : //p' "$RECETTES/$1.sh")
    if [ -n "$ligne" ]; then printf '%s\n' "$ligne"; else cat "$RECETTES/$1.sh"; fi
}

# recette_root NOM [COPIE] : la recette NOM sous root, par la commande du guide telle
# quelle, dans le dossier $ici (celui du paquet pour l'installation) ; COPIE prend la place
# du mot COPIE de la commande. L'entrée, les sorties et le statut sont ceux de l'appelant.
ici=/
recette_root() {
    local texte
    texte=$(commande "$1")
    if [ "$#" -eq 2 ]; then
        (cd "$ici" && sh -c "${texte% COPIE} \"\$1\"" sh "$2")
    else
        (cd "$ici" && sh -c "${texte% COPIE}")
    fi
}

# recette_compte COMPTE NOM : la recette NOM sous COMPTE, dans une connexion neuve
# (runuser -l : shell de connexion, groupes relus comme à une nouvelle connexion).
recette_compte() {
    runuser -l "$1" -c "$(commande "$2")"
}

# su_compte COMPTE COMMANDE : COMMANDE dans la connexion qu'ouvre « su - COMPTE » depuis
# un autre compte (nobody, sans groupes), le mot de passe de COMPTE tapé d'abord, puis
# l'entrée de l'appelant. su écrit son invite « Password: » sur le flux d'erreur.
su_compte() {
    { printf '%s\n' "${MOT[$1]}"; cat; } |
        setpriv --reuid=nobody --regid=nogroup --clear-groups su - "$1" -c "$2"
}

# Les droits, propriétaire et groupe de CHEMIN : « 2770 patron magasin ».
droits() { stat -c '%a %U %G' "$1"; }

exiger_droits() {
    local obtenus
    obtenus=$(droits "$1")
    [ "$obtenus" = "$2" ] || echec "$3 : $1 en « $obtenus » au lieu de « $2 »."
}

# La cagnotte du client 2 dans le fichier des clients de DOSSIER (donnee/ par défaut).
cagnotte() { awk '$1 == 2 { print $2; exit }' "${1:-$DONNEE}/client.txt"; }
plus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a + b }'; }

# Les fichiers du dossier DOSSIER, chacun avec son contenu, ses droits et son propriétaire.
releve() {
    (cd "$1" && find . -printf '%p %y %m %u %g\n' | sort && find . -type f -exec sha256sum {} + | sort)
}

# Les trois fichiers de données de DOSSIER, chacun avec ses droits et son contenu : ce
# qu'une copie garde (ni le propriétaire, ni le verrou).
trois() {
    local fichier
    for fichier in articles.txt client.txt mdp.txt; do
        printf '%s %s %s\n' "$fichier" "$(stat -c %a "$1/$fichier")" "$(sha256sum <"$1/$fichier" | cut -d' ' -f1)"
    done
}

# La copie la plus récente de $SAUVEGARDES (les noms suivent l'ordre des dates).
derniere_copie() { ls "$SAUVEGARDES" | grep '^donnee-' | tail -n 1; }

# Une copie est nommée par sa seconde : on attend que l'horloge ait passé celle de la
# dernière copie avant d'en faire une autre.
seconde_suivante() {
    local derniere
    derniere=$(derniere_copie)
    while [ "donnee-$(date +%F-%H%M%S)" = "$derniere" ]; do sleep 0.05; done
}

# COPIE, faite par l'étape NOM, est une copie de donnee/ dans l'état relevé dans FICHIER
# (trois) : un dossier 700, avec les trois fichiers seulement, leurs droits et leurs octets.
exiger_copie() {
    exiger_droits "$1" "700 root root" "$3"
    [ "$(ls -A "$1" | tr '\n' ' ')" = "articles.txt client.txt mdp.txt " ] ||
        echec "$3 : $1 contient « $(ls -A "$1" | tr '\n' ' ') »."
    trois "$1" >"$temp/copie"
    cmp -s "$2" "$temp/copie" || { diff -u "$2" "$temp/copie" >&2 || true; echec "$3 : $1 n'est pas donnee/."; }
}

# ouvrir_caisses COMPTE... : une caisse par compte, toutes en même temps (connexions
# neuves, recette lancer), chacune amenée à la question de la déduction, son crédit dans
# son panier et pas encore enregistré.
noms=()
ecrivains=()
pids_caisses=()
ouvrir_caisses() {
    local compte fifo fd n attente
    noms=() ecrivains=() pids_caisses=()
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
}

# Les caisses ouvertes relâchées ensemble : elles enregistrent. Statut 0 et flux d'erreur
# vide exigés : aucun « inutilisable ».
relacher_caisses() {
    local fd i n compte statut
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

caisses_ensemble() {
    ouvrir_caisses "$@"
    relacher_caisses
}

# Une caisse qui ajoute son crédit et l'enregistre avec le verrou.
une_caisse() {
    local avant
    avant=$(cagnotte)
    caisses_ensemble "$1"
    [ "$(cagnotte)" = "$(plus "$avant" "$CREDIT_CAISSE")" ] ||
        echec "une caisse de $1 : cagnotte $(cagnotte) au lieu de $avant + $CREDIT_CAISSE."
}

# La connexion « su - COMPTE » avec son mot de passe, depuis un autre compte : elle s'ouvre,
# et le groupe du magasin y est quand ATTENDU le dit.
exiger_connexion() {
    local groupes
    groupes=$(su_compte "$1" 'id -nG' </dev/null 2>"$temp/su.err") ||
        { cat "$temp/su.err" >&2; echec "$3 : su - $1 refuse le mot de passe donné à passwd."; }
    case " $groupes " in
    *" $GROUPE "*) [ "$2" = avec ] || echec "$3 : $1 est déjà dans $GROUPE." ;;
    *) [ "$2" = sans ] || echec "$3 : la connexion de $1 n'a pas le groupe $GROUPE (« $groupes »)." ;;
    esac
}

# Les recettes installées par le paquet sont celles du dépôt, toutes, et la documentation
# du paquet y mène.
exiger_recettes_installees() {
    local recette
    for recette in "$RECETTES"/*.sh; do
        cmp -s "$recette" "$INSTALLEES/${recette##*/}" ||
            echec "$1 : $INSTALLEES/${recette##*/} n'est pas $recette."
    done
    [ "$(ls "$INSTALLEES")" = "$(ls "$RECETTES")" ] ||
        echec "$1 : $INSTALLEES contient « $(ls "$INSTALLEES" | tr '\n' ' ') »."
    [ "$(readlink -f /usr/share/doc/magasin/recettes)" = "$INSTALLEES" ] ||
        echec "$1 : /usr/share/doc/magasin/recettes ne mène pas à $INSTALLEES."
}

# L'installation sur une machine qui n'a que le paquet : le .deb seul dans un dossier.
installer() {
    local version=$1 arch=$2
    ici="$temp/machine"
    mkdir -p "$ici"
    cp "build/paquet/magasin_${version}_${arch}.deb" "$ici/"
    recette_root installer >"$temp/installer.out"
    ici=/
    [ "$(tail -n 1 "$temp/installer.out")" = "magasin $version" ] ||
        echec "installer : « $(tail -n 1 "$temp/installer.out") » au lieu de « magasin $version »."
    [ "$(command -v magasin)" = /usr/bin/magasin ] || echec "installer : magasin n'est pas /usr/bin/magasin."
    exiger_recettes_installees installer
}

# La ligne de cron de la recette sauvegarde-du-soir, et sa tâche jouée comme cron la joue.
sauvegarde_du_soir() {
    local tache statut=0
    recette_root sauvegarde-du-soir >/dev/null 2>"$temp/soir.err"
    exiger_droits "$CRON" "644 root root" sauvegarde-du-soir
    [ "$(wc -l <"$CRON")" -eq 1 ] && grep -qE '^30 21 \* \* \* root ' "$CRON" ||
        { cat "$CRON" >&2; echec "sauvegarde-du-soir : $CRON n'est pas une ligne de 21 h 30 sous root."; }
    tache=$(sed -E 's/^([^ ]+ ){5}root //' "$CRON")
    trois "$DONNEE" >"$temp/etat-3"
    seconde_suivante
    (cd /root && env -i PATH=/usr/bin:/bin SHELL=/bin/sh HOME=/root LOGNAME=root sh -c "$tache") \
        >"$temp/cron.out" 2>"$temp/cron.err" || statut=$?
    [ "$statut" -eq 0 ] && [ ! -s "$temp/cron.out" ] && [ ! -s "$temp/cron.err" ] ||
        { cat "$temp/cron.out" "$temp/cron.err" >&2; echec "sauvegarde-du-soir : la tâche de cron, statut $statut, écrit."; }
    [ "$(ls "$SAUVEGARDES" | wc -l)" -eq 3 ] || echec "sauvegarde-du-soir : pas de troisième copie."
    exiger_copie "$SAUVEGARDES/$(derniere_copie)" "$temp/etat-3" sauvegarde-du-soir
    echo "sauvegarde-du-soir : $CRON en 644, une ligne de 21 h 30 sous root ; sa tâche, jouée comme" \
        "cron, fait une copie sans rien écrire$( [ -s "$temp/soir.err" ] && printf ' (%s)' "$(cat "$temp/soir.err")")."
}

essayer() {
    [ "$(id -u)" -eq 0 ] || { echo "recettes : essayer demande root." >&2; exit 2; }
    local outil
    for outil in sudo su runuser setpriv useradd userdel groupadd groupdel passwd pgrep mkfifo dpkg; do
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
    local chemin
    for chemin in "$DOSSIER" "$SAUVEGARDES" "$CRON"; do
        if [ -e "$chemin" ] || [ -L "$chemin" ]; then
            echo "recettes : $chemin existe ; l'essai le retirerait." >&2
            exit 2
        fi
    done
    cree=1
    trap tout_retirer EXIT

    installer "$version" "$arch"
    echo "installer : dpkg -i magasin_${version}_${arch}.deb dans un dossier qui n'a que lui," \
        "magasin --version : magasin $version ; les $(ls "$RECETTES" | wc -l) recettes dans $INSTALLEES."

    # Le mot de passe de patron tapé deux fois à passwd.
    printf '%s\n%s\n' "${MOT[patron]}" "${MOT[patron]}" |
        recette_root preparer >"$temp/preparer.out" 2>"$temp/preparer.err" ||
        { cat "$temp/preparer.out" "$temp/preparer.err" >&2; echec "preparer : refusée."; }
    id patron >/dev/null || echec "preparer : pas de compte patron."
    exiger_connexion patron sans preparer
    exiger_droits "$DONNEE" "700 patron patron" preparer
    exiger_droits "$DONNEE/mdp.txt" "600 patron patron" preparer
    local fichier
    for fichier in articles.txt client.txt mdp.txt; do
        cmp -s "/usr/share/magasin/donnee/$fichier" "$DONNEE/$fichier" ||
            echec "preparer : $DONNEE/$fichier n'est pas celui du paquet."
    done
    [ "$(ls -A "$DONNEE" | tr '\n' ' ')" = "articles.txt client.txt mdp.txt " ] ||
        echec "preparer : $DONNEE contient « $(ls -A "$DONNEE" | tr '\n' ' ') »."
    # Refaite sur un dossier qui existe : refusée, rien ne change, aucun mot de passe
    # redemandé (l'entrée est vide).
    { releve "$DOSSIER" && getent shadow patron; } >"$temp/avant-refus"
    if recette_root preparer </dev/null >/dev/null 2>"$temp/preparer-refus.err"; then
        echec "preparer, relancée : acceptée sur un $DOSSIER qui existe."
    fi
    { releve "$DOSSIER" && getent shadow patron; } >"$temp/apres-refus"
    cmp -s "$temp/avant-refus" "$temp/apres-refus" || echec "preparer, relancée : $DOSSIER ou patron a changé."
    echo "preparer : patron créé avec le mot de passe tapé à passwd (su - patron l'accepte)," \
        "$DONNEE en 700 à patron, les données du paquet, mdp.txt en 600 ; relancée, refusée sans rien changer."

    # La première session, sous patron ouvert par su -, avant toute mise en groupe : le
    # verrou naît en 600.
    local statut=0
    su_compte patron "$(commande lancer)" <"$SESSION/stdin" >"$temp/patron.out" 2>"$temp/patron.err" ||
        statut=$?
    [ "$statut" -eq 0 ] || { cat "$temp/patron.err" >&2; echec "lancer (patron) : statut $statut."; }
    cmp -s "$SESSION/stdout" "$temp/patron.out" ||
        { diff -u "$SESSION/stdout" "$temp/patron.out" >&2 || true; echec "lancer (patron) : sortie inattendue."; }
    [ "$(cat "$temp/patron.err")" = "Password: " ] ||
        { cat "$temp/patron.err" >&2; echec "lancer (patron) : flux d'erreur autre que l'invite de su."; }
    cmp -s "$SESSION/after/donnee/client.txt" "$DONNEE/client.txt" ||
        echec "lancer (patron) : fichier des clients inattendu."
    exiger_droits "$DONNEE/.verrou" "600 patron patron" "lancer (patron)"
    echo "lancer (patron) : su - patron avec son mot de passe, puis la session de $SESSION, statut 0," \
        "rien d'autre que l'invite de su sur le flux d'erreur ; .verrou en 600 à patron."

    # Les mots de passe des deux caisses ; patron en a déjà un, il n'est pas redemandé.
    printf '%s\n%s\n%s\n%s\n' "${MOT[caisse1]}" "${MOT[caisse1]}" "${MOT[caisse2]}" "${MOT[caisse2]}" |
        recette_root comptes >"$temp/comptes.out" 2>"$temp/comptes.err" ||
        { cat "$temp/comptes.out" "$temp/comptes.err" >&2; echec "comptes : refusée."; }
    local gid
    gid=$(getent group "$GROUPE" | cut -d: -f3)
    [ -n "$gid" ] && [ "$gid" != 4242 ] || echec "comptes : groupe $GROUPE « $gid »."
    for compte in "${COMPTES[@]}"; do
        id -nG "$compte" | tr ' ' '\n' | grep -qx "$GROUPE" || echec "comptes : $compte n'est pas dans $GROUPE."
        exiger_connexion "$compte" avec comptes
    done
    exiger_droits "$DONNEE" "2770 patron $GROUPE" comptes
    exiger_droits "$DONNEE/articles.txt" "660 patron $GROUPE" comptes
    exiger_droits "$DONNEE/client.txt" "660 patron $GROUPE" comptes
    exiger_droits "$DONNEE/mdp.txt" "600 patron $GROUPE" comptes
    exiger_droits "$DONNEE/.verrou" "660 patron $GROUPE" comptes
    # Refaite : les comptes, le groupe et leurs mots de passe sont gardés, rien ne change.
    { releve "$DOSSIER" && getent group "$GROUPE" && for compte in "${COMPTES[@]}"; do getent shadow "$compte"; done; } \
        >"$temp/comptes-1"
    recette_root comptes </dev/null >/dev/null || echec "comptes, relancée : refusée."
    { releve "$DOSSIER" && getent group "$GROUPE" && for compte in "${COMPTES[@]}"; do getent shadow "$compte"; done; } \
        >"$temp/comptes-2"
    cmp -s "$temp/comptes-1" "$temp/comptes-2" || echec "comptes, relancée : quelque chose a changé."
    echo "comptes : groupe $GROUPE (gid $gid), caisse1, caisse2 et patron dedans, chacun avec le mot de passe" \
        "tapé à passwd (su - COMPTE l'accepte, id -nG y montre $GROUPE) ; $DONNEE en 2770," \
        "articles.txt, client.txt et .verrou en 660, mdp.txt en 600 ; relancée, rien ne change."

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

    # Deux sauvegardes, une vente entre les deux : chaque copie est donnee/ à son instant.
    local copie1 copie2
    trois "$DONNEE" >"$temp/etat-1"
    recette_root sauvegarder >"$temp/sauvegarder-1.out"
    exiger_droits "$SAUVEGARDES" "700 root root" sauvegarder
    copie1="$SAUVEGARDES/$(derniere_copie)"
    [ "$(cat "$temp/sauvegarder-1.out")" = "magasin : copie de donnee/ faite dans $copie1." ] ||
        echec "sauvegarder : « $(cat "$temp/sauvegarder-1.out") »."
    exiger_copie "$copie1" "$temp/etat-1" sauvegarder
    une_caisse caisse2
    trois "$DONNEE" >"$temp/etat-2"
    seconde_suivante
    recette_root sauvegarder >/dev/null
    copie2="$SAUVEGARDES/$(derniere_copie)"
    [ "$(ls "$SAUVEGARDES" | wc -l)" -eq 2 ] || echec "sauvegarder : $SAUVEGARDES contient $(ls "$SAUVEGARDES")."
    exiger_copie "$copie2" "$temp/etat-2" "sauvegarder, relancée"
    echo "sauvegarder : deux copies, une vente entre elles ($(basename "$copie1"), $(basename "$copie2")) :" \
        "chacune les trois fichiers de donnee/ à son instant, avec leurs droits, dans un dossier 700 ;" \
        "$SAUVEGARDES en 700 à root."

    # La sauvegarde du soir : la ligne de cron, puis sa commande jouée comme cron la joue
    # (environnement de cron, sous root, depuis son dossier personnel). Sans /etc/cron.d
    # (ni cron ni rien qui y range une tâche), la recette refuse sans rien écrire.
    if [ ! -d /etc/cron.d ]; then
        statut=0
        recette_root sauvegarde-du-soir >/dev/null 2>"$temp/soir.err" || statut=$?
        [ "$statut" -eq 1 ] && [ ! -e "$CRON" ] || echec "sauvegarde-du-soir sans /etc/cron.d : statut $statut."
        echo "sauvegarde-du-soir : sans /etc/cron.d, refusée (« $(cat "$temp/soir.err") »), rien d'écrit."
    else
        sauvegarde_du_soir
    fi
    # La restauration. Sans copie nommée : les copies montrées, rien ne change.
    local copies
    releve "$DONNEE" >"$temp/avant-restaurer"
    statut=0
    recette_root restaurer >"$temp/restaurer-vide.out" 2>/dev/null || statut=$?
    [ "$statut" -eq 2 ] || echec "restaurer sans copie : statut $statut au lieu de 2."
    [ "$(cat "$temp/restaurer-vide.out")" = "$(ls "$SAUVEGARDES")" ] ||
        echec "restaurer sans copie : « $(cat "$temp/restaurer-vide.out") » au lieu des copies."
    # Une copie sans client.txt : refusée par le programme, donnee/ intact.
    mkdir -m 700 "$temp/incomplete"
    cp -p "$copie1/articles.txt" "$copie1/mdp.txt" "$temp/incomplete/"
    seconde_suivante
    statut=0
    recette_root restaurer "$temp/incomplete" >/dev/null 2>"$temp/restaurer-refus.err" || statut=$?
    [ "$statut" -eq 5 ] || { cat "$temp/restaurer-refus.err" >&2; echec "restaurer une copie incomplète : statut $statut au lieu de 5."; }
    releve "$DONNEE" >"$temp/apres-refus-restaurer"
    cmp -s "$temp/avant-restaurer" "$temp/apres-refus-restaurer" ||
        echec "restaurer une copie incomplète : $DONNEE a changé."
    # La copie 1 remise pendant qu'une caisse est ouverte, son crédit pas encore enregistré :
    # les fichiers de la copie, avec les droits et les propriétaires de ceux qu'ils
    # remplacent, l'état d'avant gardé en une copie de plus ; puis la caisse enregistre son
    # crédit sur la cagnotte remise.
    ouvrir_caisses caisse1
    trois "$DONNEE" >"$temp/etat-4"
    local fichiers_avant
    fichiers_avant=$(for fichier in articles.txt client.txt mdp.txt; do droits "$DONNEE/$fichier"; done)
    copies=$(ls "$SAUVEGARDES" | wc -l)
    seconde_suivante
    recette_root restaurer "$copie1" >"$temp/restaurer.out"
    [ "$(tail -n 1 "$temp/restaurer.out")" = "magasin : donnee/ remis depuis $copie1." ] ||
        echec "restaurer : « $(cat "$temp/restaurer.out") »."
    [ "$(ls "$SAUVEGARDES" | wc -l)" -eq $((copies + 1)) ] || echec "restaurer : pas de copie de l'état d'avant."
    exiger_copie "$SAUVEGARDES/$(derniere_copie)" "$temp/etat-4" "restaurer (l'état d'avant)"
    for fichier in articles.txt client.txt mdp.txt; do
        cmp -s "$copie1/$fichier" "$DONNEE/$fichier" || echec "restaurer : $fichier n'est pas celui de la copie."
    done
    [ "$(for fichier in articles.txt client.txt mdp.txt; do droits "$DONNEE/$fichier"; done)" = "$fichiers_avant" ] ||
        echec "restaurer : droits ou propriétaires changés."
    local remise
    remise=$(cagnotte "$copie1")
    relacher_caisses
    [ "$(cagnotte)" = "$(plus "$remise" "$CREDIT_CAISSE")" ] ||
        echec "restaurer : cagnotte $(cagnotte) après la caisse ouverte au lieu de $remise + $CREDIT_CAISSE."
    une_caisse caisse2
    echo "restaurer : sans copie, les copies montrées (statut 2) ; une copie sans client.txt, refusée" \
        "(statut 5), donnee/ intact ; $(basename "$copie1") remise pendant qu'une caisse est ouverte :" \
        "ses fichiers avec les droits et propriétaires d'avant, l'état d'avant en une copie de plus, et" \
        "le crédit de la caisse ouverte ajouté à la cagnotte remise ($remise → $(plus "$remise" "$CREDIT_CAISSE"))."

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

    # Le paquet retiré : le dossier, ses sauvegardes, la ligne de cron, les comptes et le
    # groupe restent.
    releve "$DOSSIER" >"$temp/avant-retrait"
    recette_root retirer >/dev/null
    if dpkg-query -W -f='${Status}' magasin 2>/dev/null | grep -q ' installed$'; then
        echec "retirer : magasin est encore installé."
    fi
    [ ! -e /usr/bin/magasin ] && [ ! -e "$INSTALLEES" ] || echec "retirer : /usr/bin/magasin ou $INSTALLEES reste."
    releve "$DOSSIER" >"$temp/apres-retrait"
    cmp -s "$temp/avant-retrait" "$temp/apres-retrait" || echec "retirer : $DOSSIER a changé."
    [ -d "$SAUVEGARDES" ] && [ -f "$CRON" ] || echec "retirer : $SAUVEGARDES ou $CRON a disparu."
    for compte in "${COMPTES[@]}"; do id "$compte" >/dev/null || echec "retirer : $compte a disparu."; done
    echo "retirer : le paquet n'est plus installé ; $DOSSIER octet pour octet, $SAUVEGARDES, $CRON," \
        "les comptes et le groupe restent."

    # Tout effacer : la recette vient du paquet, réinstallé comme sur une machine neuve, et le
    # retire en dernier. userdel ne dit que l'absence des boîtes aux lettres des comptes.
    installer "$version" "$arch"
    statut=0
    recette_root effacer >/dev/null 2>"$temp/effacer.err" || statut=$?
    [ "$statut" -eq 0 ] || { cat "$temp/effacer.err" >&2; echec "effacer : statut $statut."; }
    if grep -vxE 'userdel: (caisse1|caisse2|patron) mail spool \(/var/mail/(caisse1|caisse2|patron)\) not found' \
        "$temp/effacer.err" >&2; then
        echec "effacer : flux d'erreur inattendu."
    fi
    [ ! -e "$DOSSIER" ] && [ ! -e "$SAUVEGARDES" ] && [ ! -e "$CRON" ] ||
        echec "effacer : $DOSSIER, $SAUVEGARDES ou $CRON reste."
    for compte in "${COMPTES[@]}"; do
        if id "$compte" >/dev/null 2>&1; then echec "effacer : le compte $compte reste."; fi
        [ ! -e "/home/$compte" ] || echec "effacer : /home/$compte reste."
    done
    if getent group "$GROUPE" >/dev/null; then echec "effacer : le groupe $GROUPE reste."; fi
    if dpkg-query -W -f='${Status}' magasin 2>/dev/null | grep -q ' installed$'; then
        echec "effacer : magasin est encore installé."
    fi
    echo "effacer (sur le paquet réinstallé par installer) : $DOSSIER, $SAUVEGARDES, $CRON, les trois" \
        "comptes, leurs dossiers, le groupe et le paquet retirés ; sur le flux d'erreur, seulement" \
        "$(wc -l <"$temp/effacer.err") lignes « userdel: … mail spool … not found »."
}

[ "$#" -eq 1 ] || usage
case $1 in
verifier) verifier ;;
ecrire) ecrire ;;
essayer) essayer ;;
*) usage ;;
esac
