#!/usr/bin/env bash
# La vérification de mise en forme de l'intégration continue (.ci/run), seule et sans rien
# installer : clang-format --dry-run --Werror sur les mêmes fichiers. --corriger les remet
# en forme à la place (clang-format -i).
# Statut : 0 en forme (ou corrigés) ; 1 des fichiers ne le sont pas ; 2 clang-format absent.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

command -v clang-format >/dev/null 2>&1 ||
    { echo "format: clang-format introuvable (paquet Debian clang-format)" >&2; exit 2; }
shopt -s nullglob
fichiers=(src/*.cpp src/*.h tests/*.cpp tests/*/*.cpp tests/*.h fuzz/*.cpp)
shopt -u nullglob
if [ "${1:-}" = --corriger ]; then
    clang-format -i "${fichiers[@]}"
    echo "Mis en forme : ${#fichiers[@]} fichiers."
    exit 0
fi
clang-format --dry-run --Werror "${fichiers[@]}" || exit 1
echo "Mise en forme correcte (${#fichiers[@]} fichiers)."
