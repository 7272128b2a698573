# Sur chaque machine, dans le dossier où l'on a copié le paquet (clé
# USB, scp) ; une seule ligne, à taper ou coller :
sudo dpkg -i magasin_1.0.0_amd64.deb && magasin --version
