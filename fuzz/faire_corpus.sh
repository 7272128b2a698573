#!/bin/bash
# Fabrique le corpus de départ à partir des cas de transcription : pour chaque cas,
# articles.txt, client.txt, mdp.txt (ou "-" s'il manque) et l'entrée standard,
# séparés par "\n~~~\n".
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
sortie="$racine/fuzz/corpus"
mkdir -p "$sortie"
for cas in "$racine"/tests/cas/*/; do
    nom=$(basename "$cas")
    # Les cas qui préparent leur dossier à la main ne se traduisent pas en fichiers.
    [ -e "$cas/avant" ] || [ -e "$cas/lancer" ] && continue
    [ -f "$cas/stdin" ] || continue
    {
        for f in articles.txt client.txt mdp.txt; do
            if [ -f "$cas/donnee/$f" ]; then cat "$cas/donnee/$f"; else printf -- '-'; fi
            printf '\n~~~\n'
        done
        cat "$cas/stdin"
    } > "$sortie/$nom"
done
echo "corpus : $(ls "$sortie" | wc -l) entrées dans $sortie"
