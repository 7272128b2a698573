#!/usr/bin/env bash
# Construit et lance la vérification exhaustive des nombres écrits (bench/formats_exhaustifs.cpp)
# sur le vrai code de formatage, src/saisie_sortie.cpp, compilé comme le programme (-O2).
# Hors intégration continue : tous les motifs de 32 bits puis un milliard de doubles prennent
# plusieurs minutes sur 15 cœurs.
#
# Usage : bench/formats_exhaustifs.sh [FILS [DOUBLES [MOTIFS]]]   (voir le .cpp)
# Réglage : BANC_CXX (g++) le compilateur.
set -euo pipefail
export LC_ALL=C

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cxx=${BANC_CXX:-g++}
command -v "$cxx" >/dev/null || { printf 'formats : %s manque\n' "$cxx" >&2; exit 1; }

temp=$(mktemp -d "${TMPDIR:-/tmp}/formats_magasin.XXXXXX")
trap 'rm -rf -- "$temp"' EXIT

# Les options du preset default : -O2 -g (RelWithDebInfo), avertissements bloquants.
"$cxx" -std=c++20 -O2 -g -DNDEBUG -Wall -Wextra -Wpedantic -Werror -ffp-contract=off -pthread \
    -I "$racine/src" -o "$temp/formats_exhaustifs" \
    "$racine/bench/formats_exhaustifs.cpp" "$racine/src/saisie_sortie.cpp"
"$temp/formats_exhaustifs" "$@"
