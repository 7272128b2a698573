#!/usr/bin/env bash
# L'analyse clang-tidy de l'intégration continue (.ci/run), seule et sans rien installer :
# les fichiers du programme, avertissements bloquants, sur la base de compilation d'une
# construction configurée (défaut : build/default, celle de cmake --preset default).
# Statut : 0 aucun avertissement ; 1 des avertissements ; 2 clang-tidy ou la base absents.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

construction=${1:-build/default}
command -v clang-tidy >/dev/null 2>&1 ||
    { echo "tidy: clang-tidy introuvable (paquet Debian clang-tidy)" >&2; exit 2; }
[ -f "$construction/compile_commands.json" ] ||
    { echo "tidy: $construction/compile_commands.json absent (cmake --preset default)" >&2; exit 2; }
shopt -s nullglob
fichiers=(src/*.cpp)
shopt -u nullglob
journal=$(mktemp "${TMPDIR:-/tmp}/tidy.XXXXXX")
trap 'rm -f "$journal"' EXIT
statut=0
clang-tidy --quiet --warnings-as-errors='*' -p "$construction" "${fichiers[@]}" >"$journal" 2>&1 ||
    statut=$?
# « N warnings generated » compte aussi ce que le filtre des en-têtes écarte : du bruit, retiré.
grep -Ev '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' "$journal" || true
[ "$statut" -eq 0 ] || { echo "tidy: clang-tidy en échec (statut $statut)" >&2; exit 1; }
echo "clang-tidy : ${#fichiers[@]} fichiers analysés, aucun avertissement."
