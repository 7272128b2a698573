#!/usr/bin/env bash
# Essai en charge de plusieurs caisses sur un seul dossier donnee/ : un responsable charge
# les fichiers, ajoute un article et un client, suspend un client et en supprime un autre ;
# pendant ce temps, des vagues de sessions client, chacune avec son tube d'entrée, sont
# amenées jusqu'à la question du départ puis relâchées ensemble ; le responsable enregistre
# après la dernière vague. À la fin : sessions lancées et terminées, crédits attendus et
# retrouvés dans donnee/client.txt, changements du responsable, et la plus longue tenue du
# verrou et la plus longue attente, mesurées par strace sur chaque session (du retour du
# fcntl qui pose le verrou sur donnee/.verrou à la fin du close qui le rend, avec le plus
# long fsync fait sous le verrou ; strace ralentit les appels système, la mesure est donc
# un majorant), et les attentes de plus d'une seconde que les sessions ont annoncées.
#
# Usage : bench/plusieurs_caisses.sh [PROGRAMME]     (build/default/magasin par défaut)
# Réglages par l'environnement :
#   CAISSES_SESSIONS (200)    sessions client en tout
#   CAISSES_VAGUE (50)        sessions relâchées ensemble
#   CAISSES_STRACE (1)        0 : sans strace (pas de mesure du verrou)
#   CAISSES_GARDER (0)        1 : garder le dossier de l'essai (son nom est affiché)
set -euo pipefail
export LC_ALL=C

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
programme=${1:-$racine/build/default/magasin}
SESSIONS=${CAISSES_SESSIONS:-200}
VAGUE=${CAISSES_VAGUE:-50}
STRACE=${CAISSES_STRACE:-1}
GARDER=${CAISSES_GARDER:-0}
# Les clients crédités (1 à CREDITES), et ceux que le responsable change.
CLIENTS=90
CREDITES=85
SUSPENDU=85
SUPPRIME=86
NOUVEAU=99
DELAI=60

echec() {
    printf 'plusieurs_caisses : %s\n' "$*" >&2
    exit 1
}

[ -x "$programme" ] || echec "$programme absent : cmake --preset default && cmake --build --preset default"
programme=$(cd "$(dirname "$programme")" && pwd)/$(basename "$programme")
if [ "$STRACE" = 1 ] && ! command -v strace >/dev/null; then
    echo "strace absent : pas de mesure du verrou (apt-get install strace)" >&2
    STRACE=0
fi

essai=$(mktemp -d "${TMPDIR:-/tmp}/plusieurs_caisses.XXXXXX")
nettoyer() {
    # Aucune session ne doit survivre à l'essai.
    local p
    for p in $(jobs -p); do kill -9 "$p" 2>/dev/null || true; done
    if [ "$GARDER" = 1 ]; then
        echo "dossier gardé : $essai"
    else
        rm -rf "$essai"
    fi
}
trap nettoyer EXIT

mkdir -p "$essai/magasin/donnee" "$essai/entrees" "$essai/sorties" "$essai/traces"
donnee=$essai/magasin/donnee
printf '\t 101\t  1.00\t 1.00\t 10.00\n' >"$donnee/articles.txt"
printf 'Khoor 3' >"$donnee/mdp.txt"
for ((k = 1; k <= CLIENTS; k++)); do printf '%d 0.00 0\n' "$k"; done >"$donnee/client.txt"

# Lance une session NOM : son entrée est le tube entrees/NOM, que le script ouvre en
# écriture sur le descripteur rendu dans la variable ENTREE.
lancer() {
    local nom=$1 tube=$essai/entrees/$1
    mkfifo "$tube"
    local trace=()
    if [ "$STRACE" = 1 ]; then
        trace=(strace -f -ttt -T -e trace=openat,fcntl,close,rename,fsync -o "$essai/traces/$nom")
    fi
    (cd "$essai/magasin" && exec "${trace[@]}" "$programme" <"$tube" \
        >"$essai/sorties/$nom" 2>"$essai/sorties/$nom.erreurs") &
    pids[$nom]=$!
    exec {ENTREE}>"$tube"
}

# Attend que la sortie de chaque session nommée montre le texte (la session attend alors
# sa réponse suivante) ; échoue au-delà du délai.
attendre_texte() {
    local texte=$1 nom
    shift
    local limite=$((SECONDS + DELAI))
    for nom in "$@"; do
        until grep -qF -- "$texte" "$essai/sorties/$nom" 2>/dev/null; do
            [ "$SECONDS" -lt "$limite" ] || echec "$nom n'affiche pas « $texte »"
            kill -0 "${pids[$nom]}" 2>/dev/null || echec "$nom s'est arrêtée avant « $texte »"
            sleep 0.01
        done
    done
}

declare -A pids
termines=0
lances=0
attendus=0

# --- Le responsable charge et change le catalogue et le registre -------------
debut=$(date +%s.%N)
lancer responsable
fd_responsable=$ENTREE
printf '1\nHello\n5\n200\n2\n3\n4\n8\n%d\n9\n%d\n0\n10\n%d\n0\n' \
    "$NOUVEAU" "$SUSPENDU" "$SUPPRIME" >&"$fd_responsable"
# Le menu revient après chacune des quatre opérations : tout est chargé et changé.
limite=$((SECONDS + DELAI))
until [ "$(grep -o 'Vous choisissez: ' "$essai/sorties/responsable" 2>/dev/null | wc -l)" -ge 5 ]; do
    [ "$SECONDS" -lt "$limite" ] || echec "le responsable n'atteint pas son menu"
    sleep 0.01
done

# --- Les vagues de caisses ---------------------------------------------------
i=0
while [ "$i" -lt "$SESSIONS" ]; do
    noms=()
    declare -A entrees=()
    while [ "$i" -lt "$SESSIONS" ] && [ "${#noms[@]}" -lt "$VAGUE" ]; do
        nom=caisse$i
        numero=$((i % CREDITES + 1))
        quantite=$((i % 3 + 1))
        lancer "$nom"
        entrees[$nom]=$ENTREE
        # Sans budget, une ligne de quantite fois l'article à 10.00 : crédit de quantite.
        printf '2\n%d\n0\n1000\n1000\n2\n101\n%d\n9\n' "$numero" "$quantite" >&"$ENTREE"
        attendus=$((attendus + quantite))
        noms+=("$nom")
        i=$((i + 1))
        lances=$((lances + 1))
    done
    attendre_texte 'Voulez-vous déduire de votre cagnotte avant de quitter ?' "${noms[@]}"
    # Toutes relâchées dans la même boucle : elles enregistrent ensemble.
    for nom in "${noms[@]}"; do
        printf '0\n' >&"${entrees[$nom]}"
    done
    for nom in "${noms[@]}"; do
        fd=${entrees[$nom]}
        exec {fd}>&-
        if wait "${pids[$nom]}"; then termines=$((termines + 1)); fi
    done
    unset entrees
done

# --- Le responsable enregistre après toutes les caisses ----------------------
printf '12\n' >&"$fd_responsable"
exec {fd_responsable}>&-
responsable_ok=non
if wait "${pids[responsable]}" &&
    grep -q 'Sauvegarde des clients effectuée' "$essai/sorties/responsable"; then
    responsable_ok=oui
fi
fin=$(date +%s.%N)

# --- Bilan -------------------------------------------------------------------
# Une attente de plus d'une seconde est annoncée sur le flux d'erreur ; rien d'autre n'y va.
ligne_attente='Enregistrement en attente : une autre session tient le verrou donnee/.verrou.'
attentes=$(cat "$essai"/sorties/*.erreurs | { grep -cxF "$ligne_attente" || true; })
erreurs=$(cat "$essai"/sorties/*.erreurs | { grep -vxF "$ligne_attente" || true; } | wc -c)
trouves=$(awk -v credites="$CREDITES" '$1 >= 1 && $1 <= credites { s += $2 } END { printf "%.2f", s }' \
    "$donnee/client.txt")
changements=oui
grep -qx "$SUSPENDU [0-9.]* 1" "$donnee/client.txt" || changements=non
grep -qx "$NOUVEAU 0.00 0" "$donnee/client.txt" || changements=non
! grep -q "^$SUPPRIME " "$donnee/client.txt" || changements=non
grep -q '^	 200	' "$donnee/articles.txt" || changements=non

printf 'programme                               %s\n' "$programme"
printf 'sessions client lancées                 %d (vagues de %d)\n' "$lances" "$VAGUE"
printf 'sessions client terminées (statut 0)    %d\n' "$termines"
printf 'session responsable terminée            %s\n' "$responsable_ok"
printf 'attentes annoncées (> 1 s)              %d\n' "$attentes"
printf 'autres octets sur les flux d erreur     %d\n' "$erreurs"
printf 'crédits attendus                        %d.00\n' "$attendus"
printf 'crédits retrouvés dans client.txt       %s\n' "$trouves"
printf 'changements du responsable gardés       %s\n' "$changements"
printf 'durée de l essai (s)                    %s\n' "$(awk -v a="$debut" -v b="$fin" 'BEGIN { printf "%.2f", b - a }')"

if [ "$STRACE" = 1 ]; then
    # Une tenue : du retour du fcntl qui pose le verrou sur donnee/.verrou (F_SETLK d'emblée,
    # ou F_SETLKW après un refus, repris après chaque réveil) à la fin du close du même
    # descripteur ; l'attente va du début du premier essai à ce retour.
    awk '
        function fin(t, d) { return t + substr(d, 2, length(d) - 2) }
        FNR == 1 { fd = -1; pris = -1; enCours = 0 }
        {
            if ($1 !~ /\./) { $1 = ""; $0 = $0 }   # pid en tête avec -f
            t = $1
            d = $NF
        }
        /openat\(.*"donnee\/\.verrou"/ && $(NF - 1) ~ /^[0-9]+$/ { fd = $(NF - 1); essai = -1 }
        fd >= 0 && pris < 0 && index($0, "fcntl(" fd ", F_SETLK") {
            if (essai < 0) essai = t
            # Avec le fil de guet, strace coupe l attente en deux lignes.
            if (index($0, "<unfinished")) {
                enCours = 1
            } else if ($(NF - 1) == 0) {
                pris = fin(t, d)
                if (pris - essai > attenteMax) attenteMax = pris - essai
            }
        }
        fd >= 0 && pris < 0 && enCours && index($0, "<... fcntl resumed>") {
            enCours = 0
            # L heure de cette ligne est déjà celle du retour.
            if ($(NF - 1) == 0) {
                pris = t
                if (pris - essai > attenteMax) attenteMax = pris - essai
            }
        }
        pris >= 0 && /fsync\(/ {
            duree = d; gsub(/[<>]/, "", duree)
            if (duree + 0 > fsyncMax) fsyncMax = duree + 0
        }
        pris >= 0 && index($0, "close(" fd ")") {
            tenue = fin(t, d) - pris
            if (tenue > tenueMax) { tenueMax = tenue; ou = FILENAME }
            somme += tenue; n++
            pris = -1; fd = -1
        }
        END {
            sub(/.*\//, "", ou)
            printf "tenues du verrou mesurées                %d\n", n
            printf "tenue la plus longue (ms)               %.3f (%s)\n", tenueMax * 1000, ou
            printf "tenue moyenne (ms)                      %.3f\n", n ? somme / n * 1000 : 0
            printf "plus long fsync sous le verrou (ms)     %.3f\n", fsyncMax * 1000
            printf "plus longue attente du verrou (ms)      %.3f\n", attenteMax * 1000
        }' "$essai"/traces/*
fi

[ "$termines" -eq "$lances" ] && [ "$responsable_ok" = oui ] && [ "$erreurs" -eq 0 ] &&
    [ "$trouves" = "$attendus.00" ] && [ "$changements" = oui ] ||
    echec "des sessions ont échoué ou des changements manquent"
