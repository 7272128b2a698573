#!/usr/bin/env bash
# Construit le programme seul (ni les tests ni GoogleTest : preset "programme") puis
# le lance sur une copie fraîche des données d'exemple, pour que les fichiers de
# donnee/ suivis par git ne changent jamais.
# Usage : scripts/demarrer.sh [DOSSIER]   (sans DOSSIER, un dossier neuf de mktemp -d)
# Le script ne retire ni ne remplace jamais rien : un DOSSIER qui a déjà une entrée
# donnee (dossier, fichier ou lien) l'arrête avant toute construction, statut 1.
# Les messages de la construction vont sur le flux d'erreur ; la sortie standard
# n'a que le dialogue du programme, dont le statut de sortie est rendu tel quel.
set -euo pipefail

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

refuser() {
    printf 'demarrer : %s\n' "$*" >&2
    exit 1
}

# Le dossier est résolu avant de changer de dossier : un chemin relatif reste
# relatif au dossier de l'appelant.
if [ "$#" -gt 1 ]; then
    refuser "un seul dossier à la fois (usage : scripts/demarrer.sh [DOSSIER])."
elif [ "$#" -eq 1 ]; then
    [ -n "$1" ] || refuser "le nom du dossier est vide."
    # Les données d'un magasin, ou d'un essai précédent, ne sont jamais remplacées.
    if [ -e "$1/donnee" ] || [ -L "$1/donnee" ]; then
        refuser "$1/donnee existe déjà : rien n'a été changé. Donnez un dossier sans donnee/, ou aucun dossier pour un dossier neuf."
    fi
    mkdir -p -- "$1"
    demo=$(cd -- "$1" && pwd)
else
    # Un nom fixe dans /tmp pourrait avoir été préparé par un autre utilisateur.
    demo=$(mktemp -d "${TMPDIR:-/tmp}/magasin-demo.XXXXXX")
fi

cd "$racine"
cmake --preset programme >&2
cmake --build --preset programme >&2

# Copie réservée à l'utilisateur : mdp.txt n'est jamais lisible par les autres,
# pas même le temps de la copie. mkdir sans -p échoue si donnee est apparu depuis le
# contrôle du début : la copie ne va que dans un dossier qu'elle vient de créer.
(umask 077 && mkdir -- "$demo/donnee" && cp -- "$racine"/donnee/*.txt "$demo/donnee/") ||
    refuser "$demo/donnee n'a pas pu être créé neuf : rien n'a été remplacé."
echo "Données de la démonstration : $demo/donnee" >&2

cd "$demo"
exec "$racine/build/programme/magasin"
