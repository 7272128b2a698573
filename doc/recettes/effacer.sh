# Sans retour : les données du magasin et leurs sauvegardes (à
# copier ailleurs d'abord si elles peuvent encore servir) ...
sudo rm -r /var/lib/magasin /var/backups/magasin
# ... puis les comptes et leurs dossiers personnels (ôtez patron
# de la liste si ce compte sert à autre chose), puis le groupe.
for compte in caisse1 caisse2 patron; do
    sudo userdel --remove "$compte"
done
sudo groupdel magasin
