# Sous root : sudo sh /usr/share/magasin/recettes/effacer.sh
set -eu
# Sans retour : les données du magasin et leurs sauvegardes (à
# copier ailleurs d'abord si elles peuvent encore servir), et la
# sauvegarde du soir.
rm -rf /var/lib/magasin /var/backups/magasin /etc/cron.d/magasin
# Les comptes et leurs dossiers personnels (ôtez patron de la liste
# si ce compte sert à autre chose), puis le groupe.
for compte in caisse1 caisse2 patron; do
    if id "$compte" >/dev/null 2>&1; then userdel --remove "$compte"; fi
done
if getent group magasin >/dev/null; then groupdel magasin; fi
# Enfin le paquet, dont cette recette fait partie.
dpkg -r magasin
