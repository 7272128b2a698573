# Sous root : sudo sh /usr/share/magasin/recettes/sauvegarde-du-soir.sh
set -eu
# Chaque soir à 21 h 30, cron lance sauvegarder.sh ; seules les
# erreurs lui font envoyer un courrier à root.
if [ ! -d /etc/cron.d ]; then
    echo "cron manque : apt-get install cron, puis relancez la recette." >&2
    exit 1
fi
echo '30 21 * * * root test -x /usr/bin/magasin && sh /usr/share/magasin/recettes/sauvegarder.sh >/dev/null' \
    >/etc/cron.d/magasin
chmod 644 /etc/cron.d/magasin
command -v cron >/dev/null ||
    echo "cron n'est pas installé : apt-get install cron" >&2
