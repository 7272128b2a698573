#!/usr/bin/env bash
# Construit le programme seul (ni les tests ni GoogleTest : preset "programme") puis
# le lance sur une copie fraîche des données d'exemple, pour que les fichiers de
# donnee/ suivis par git ne changent jamais.
# Usage : scripts/demarrer.sh [DOSSIER]   (sans DOSSIER, un dossier neuf de mktemp -d)
# Les messages de la construction vont sur le flux d'erreur ; la sortie standard
# n'a que le dialogue du programme, dont le statut de sortie est rendu tel quel.
set -euo pipefail

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Le dossier est résolu avant de changer de dossier : un chemin relatif reste
# relatif au dossier de l'appelant.
if [ "$#" -ge 1 ]; then
    mkdir -p "$1"
    demo=$(cd "$1" && pwd)
else
    # Un nom fixe dans /tmp pourrait avoir été préparé par un autre utilisateur.
    demo=$(mktemp -d "${TMPDIR:-/tmp}/magasin-demo.XXXXXX")
fi

cd "$racine"
cmake --preset programme >&2
cmake --build --preset programme >&2

rm -rf "$demo/donnee"
# Copie réservée à l'utilisateur : mdp.txt n'est jamais lisible par les autres,
# pas même le temps de la copie.
(umask 077 && cp -r "$racine/donnee" "$demo/")
echo "Données de la démonstration : $demo/donnee" >&2

cd "$demo"
exec "$racine/build/programme/magasin"
