#!/bin/bash
# Fabrique le corpus de départ du fuzzing à partir des cas de transcription : pour chaque cas,
# articles.txt, client.txt, mdp.txt (ou "-" s'il manque) et l'entrée standard, séparés par
# "\n~~~\n". Le corpus est refait en entier : l'entrée d'un cas renommé ou retiré disparaît.
#
# Usage : fuzz/faire_corpus.sh             refait fuzz/corpus
#         fuzz/faire_corpus.sh --verifier  dit si fuzz/corpus est à jour (statut 1 sinon)
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
corpus="$racine/fuzz/corpus"

verifier=0
case "${1:-}" in
"") ;;
--verifier) verifier=1 ;;
*) echo "faire_corpus : argument inconnu : $1 (--verifier ou rien)" >&2; exit 2 ;;
esac

# @MOT_TROP_LONG@ dans l'entrée d'un cas : un octet de plus que le plus long mot de passe,
# comme les transcriptions le forment.
longueur=$(sed -n 's/^constexpr int LONGUEUR_MDP_MAX = \([0-9]*\);.*/\1/p' "$racine/src/tables.h")
[ -n "$longueur" ] || { echo "faire_corpus : LONGUEUR_MDP_MAX introuvable dans src/tables.h" >&2; exit 2; }
trop_long=$(printf "%$((longueur + 1))s" '' | tr ' ' a)

neuf=$(mktemp -d "${TMPDIR:-/tmp}/corpus.XXXXXX")
trap 'rm -rf "$neuf"' EXIT
for cas in "$racine"/tests/cas/*/; do
    nom=$(basename "$cas")
    # Les cas qui préparent leur dossier à la main ne se traduisent pas en fichiers.
    if [ -e "$cas/avant" ] || [ -e "$cas/lancer" ] || [ ! -f "$cas/stdin" ]; then
        continue
    fi
    {
        for f in articles.txt client.txt mdp.txt; do
            if [ -f "$cas/donnee/$f" ]; then cat "$cas/donnee/$f"; else printf -- '-'; fi
            printf '\n~~~\n'
        done
        sed "s/@MOT_TROP_LONG@/$trop_long/g" "$cas/stdin"
    } >"$neuf/$nom"
done

if [ "$verifier" = 1 ]; then
    if ! diff -rq "$corpus" "$neuf" >/dev/null 2>&1; then
        diff -rq "$corpus" "$neuf" | sed 's/^/  /' >&2 || true
        echo "faire_corpus : fuzz/corpus n'est plus celui des cas de tests/cas ; refaites-le avec fuzz/faire_corpus.sh" >&2
        exit 1
    fi
    echo "corpus : à jour ($(find "$neuf" -type f | wc -l) entrées, une par cas)"
    exit 0
fi
mkdir -p "$corpus"
find "$corpus" -maxdepth 1 -type f -delete
cp "$neuf"/* "$corpus"/
echo "corpus : $(find "$corpus" -type f | wc -l) entrées dans $corpus"
