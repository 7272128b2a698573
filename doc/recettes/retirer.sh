# Le programme, son manuel et les données d'exemple ; le dossier
# /var/lib/magasin, ses sauvegardes et les comptes restent.
sudo dpkg -r magasin
