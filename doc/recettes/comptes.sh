# Le groupe, les comptes des caisses et le responsable dans le
# groupe (un groupe ou un compte qui existe déjà est gardé) :
getent group magasin >/dev/null || sudo groupadd magasin
for compte in caisse1 caisse2; do
    id "$compte" >/dev/null 2>&1 ||
        sudo useradd --create-home --shell /bin/bash "$compte"
done
for compte in caisse1 caisse2 patron; do
    sudo usermod --append --groups magasin "$compte"
done
# Le dossier est à patron : c'est lui qui l'ouvre au groupe. Le
# bit set-group-ID (le 2 de 2770) donne le groupe du dossier à
# tout fichier créé dedans ; les autres comptes n'ont aucun droit.
d=/var/lib/magasin/donnee
sudo -u patron chgrp -R magasin "$d"
sudo -u patron chmod 2770 "$d"
sudo -u patron chmod 660 "$d/articles.txt" "$d/client.txt"
sudo -u patron chmod 600 "$d/mdp.txt"
# Le verrou des enregistrements, peut-être créé en 600 par une
# session d'avant, s'ouvre lui aussi au groupe :
sudo -u patron touch "$d/.verrou"
sudo -u patron chmod 660 "$d/.verrou"
