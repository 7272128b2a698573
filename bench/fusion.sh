#!/usr/bin/env bash
# Ce que coûte une sauvegarde fusionnée selon la taille du registre. Dans une copie du dépôt
# dont la capacité des tables (CAPACITE, src/tables.h) est portée à CAPACITE_BANC, le programme
# construit enregistre un registre de N clients qu'une autre session a changé depuis son
# chargement (un client ajouté à la fin) : la sauvegarde relit le fichier, fusionne, écrit.
# La bibliothèque tests/panne.cpp tient le responsable à sa demande du verrou ; le fichier
# est alors changé, puis le temps court de la relâche à la fin du programme (verrou, relecture,
# fusion, écriture, synchronisation, fin).
#
# Usage : bench/fusion.sh [N...]        (100 10000 par défaut)
# Réglages par l'environnement :
#   FUSION_SOURCE          un autre arbre du programme à mesurer (un commit plus ancien) ;
#                          la bibliothèque qui le tient est alors prise de ce dépôt-ci
#   CAPACITE_BANC (10000)  la capacité des tables de la copie
#   FUSION_TOURS (21)      sauvegardes mesurées par taille (médiane, minimum, maximum)
# Affiche une ligne par taille : N, médiane, minimum et maximum en millisecondes, et le
# rapport des médianes à celle de la première taille.
set -euo pipefail
export LC_ALL=C

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source_mesuree=${FUSION_SOURCE:-$racine}
capacite=${CAPACITE_BANC:-10000}
tours=${FUSION_TOURS:-21}
tailles=("$@")
[ "${#tailles[@]}" -gt 0 ] || tailles=(100 10000)

copie=$(mktemp -d "${TMPDIR:-/tmp}/magasin-fusion.XXXXXX")
trap 'rm -rf "$copie"' EXIT
copier() {
    mkdir -p "$2"
    (cd "$1" && git ls-files -z -c -o --exclude-standard | tar --null -T - -cf -) | tar -x -C "$2"
}
copier "$source_mesuree" "$copie/src"
if [ ! -e "$copie/src/tests/panne.cpp" ]; then
    copier "$racine" "$copie/ici"
    cmake -S "$copie/ici" -B "$copie/ici-build" -G Ninja >/dev/null 2>&1 &&
        cmake --build "$copie/ici-build" --target panne >/dev/null 2>&1 ||
        { echo "fusion : la bibliothèque tests/panne.cpp ne se construit pas" >&2; exit 1; }
fi
sed -i -E "s/(constexpr int CAPACITE = )[0-9]+;/\1$capacite;/" "$copie/src/src/tables.h"
grep -q "CAPACITE = $capacite;" "$copie/src/src/tables.h" ||
    { echo "fusion : CAPACITE introuvable dans src/tables.h" >&2; exit 1; }
cmake -S "$copie/src" -B "$copie/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >"$copie/cmake.log" 2>&1 || { tail -n 20 "$copie/cmake.log" >&2; exit 1; }
programme=$copie/build/magasin
panne=$copie/build/tests/libpanne.so
cibles=(magasin panne)
if [ -e "$copie/ici-build" ]; then
    panne=$copie/ici-build/tests/libpanne.so
    cibles=(magasin)
fi
cmake --build "$copie/build" --target "${cibles[@]}" >"$copie/build.log" 2>&1 ||
    { tail -n 20 "$copie/build.log" >&2; exit 1; }

# Le temps d'une sauvegarde fusionnée de n clients, en microsecondes.
une_sauvegarde() {
    local n=$1 dossier=$copie/essai
    rm -rf "$dossier"
    mkdir -p "$dossier/donnee"
    printf '\t 101\t  1.00\t 1.00\t 10.00\n' >"$dossier/donnee/articles.txt"
    awk -v n="$n" 'BEGIN { for (k = 1; k <= n - 1; k++) printf "%d %.2f 0\n", k, k / 4 }' \
        >"$dossier/donnee/client.txt"
    printf 'Khoor 3' >"$dossier/donnee/mdp.txt"
    # Le responsable suspend le client 1 puis enregistre ; tenu à sa demande du verrou.
    printf '1\nHello\n9\n1\n0\n12\n' >"$dossier/entree"
    (cd "$dossier" && env LD_PRELOAD="$panne" MAGASIN_PANNE_APPEL=fcntl \
        MAGASIN_PANNE_CIBLE=.verrou MAGASIN_PANNE_ATTENDRE="$dossier/relache" \
        "$programme" <entree >sortie 2>erreurs) &
    local pid=$!
    while [ ! -e "$dossier/relache.atteint" ]; do sleep 0.001; done
    # Une autre session a ajouté un client depuis le chargement : la sauvegarde fusionne.
    printf '%d 0.00 0\n' "$n" >>"$dossier/donnee/client.txt"
    local debut fin
    debut=$(date +%s%N)
    : >"$dossier/relache"
    wait "$pid"
    fin=$(date +%s%N)
    [ ! -s "$dossier/erreurs" ] || { cat "$dossier/erreurs" >&2; exit 1; }
    [ "$(wc -l <"$dossier/donnee/client.txt")" -eq "$n" ] ||
        { echo "fusion : le registre n'a pas $n clients" >&2; exit 1; }
    echo $(((fin - debut) / 1000))
}

reference=
for n in "${tailles[@]}"; do
    [ "$n" -le "$capacite" ] || { echo "fusion : $n dépasse CAPACITE_BANC" >&2; exit 1; }
    mesures=()
    for ((t = 0; t < tours; t++)); do mesures+=("$(une_sauvegarde "$n")"); done
    read -r mediane minimum maximum < <(printf '%s\n' "${mesures[@]}" | sort -n |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)], v[1], v[NR] }')
    [ -n "$reference" ] || reference=$mediane
    awk -v n="$n" -v m="$mediane" -v a="$minimum" -v b="$maximum" -v r="$reference" \
        'BEGIN { printf "%6d clients : médiane %.2f ms (%.2f à %.2f), %.1f fois la première taille\n", n, m / 1000, a / 1000, b / 1000, m / r }'
done
