#!/usr/bin/env bash
# Construit le magasin puis le lance sur une copie fraîche des données d'exemple,
# pour que les fichiers de donnee/ suivis par git ne changent jamais.
# Usage : scripts/demarrer.sh [DOSSIER]   (DOSSIER vaut /tmp/magasin-demo par défaut)
# Les messages de la construction vont sur le flux d'erreur ; la sortie standard
# n'a que le dialogue du programme, dont le statut de sortie est rendu tel quel.
set -euo pipefail

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
demo=${1:-/tmp/magasin-demo}

cd "$racine"
cmake --preset default >&2
cmake --build --preset default >&2

mkdir -p "$demo"
rm -rf "$demo/donnee"
cp -r "$racine/donnee" "$demo/"

cd "$demo"
exec "$racine/build/default/magasin"
