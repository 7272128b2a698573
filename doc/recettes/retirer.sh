# Le programme, son manuel, les recettes et les données d'exemple ;
# /var/lib/magasin, ses sauvegardes, la ligne de cron et les comptes
# restent :
sudo dpkg -r magasin
