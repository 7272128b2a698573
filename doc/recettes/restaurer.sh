# Sous root : sudo sh /usr/share/magasin/recettes/restaurer.sh COPIE
set -eu
# COPIE : une copie de sauvegarder.sh ; sans elle, la recette montre
# les copies et s'arrête.
if [ "$#" -ne 1 ]; then
    ls /var/backups/magasin
    echo "Nommez la copie à remettre après le nom de la recette." >&2
    exit 2
fi
# L'état présent d'abord, en une copie de plus, pour revenir en
# arrière ; puis la copie remise par le programme, sous le verrou.
install -d -m 700 /var/backups/magasin
magasin -C /var/lib/magasin \
    --sauvegarder "/var/backups/magasin/donnee-$(date +%F-%H%M%S)"
magasin -C /var/lib/magasin --restaurer "$1"
