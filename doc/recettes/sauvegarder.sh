# Chaque soir, par exemple : une copie par jour, que l'on peut
# refaire le même jour (-T copie dans la copie du jour, sans y
# mettre un second dossier donnee).
sudo install -d -m 700 /var/backups/magasin
sudo cp -a -T /var/lib/magasin/donnee \
    "/var/backups/magasin/donnee-$(date +%F)"
