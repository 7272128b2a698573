# Sous root : sudo sh /usr/share/magasin/recettes/sauvegarder.sh
set -eu
# Une copie de plus à chaque fois, nommée par sa date et son heure,
# faite par le programme sous le verrou des enregistrements : les
# trois fichiers d'un même instant, même pendant que des caisses
# tournent.
install -d -m 700 /var/backups/magasin
magasin -C /var/lib/magasin \
    --sauvegarder "/var/backups/magasin/donnee-$(date +%F-%H%M%S)"
