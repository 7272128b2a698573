# Depuis le dossier du projet, une fois le paquet construit :
sudo dpkg -i build/paquet/magasin_1.0.0_amd64.deb
magasin --version
