# Sous root : sudo sh /usr/share/magasin/recettes/comptes.sh
set -eu
# Le groupe, les comptes des caisses et le responsable dans le
# groupe (un groupe ou un compte qui existe déjà est gardé).
getent group magasin >/dev/null || groupadd magasin
for compte in caisse1 caisse2; do
    id "$compte" >/dev/null 2>&1 ||
        useradd --create-home --shell /bin/bash "$compte"
done
for compte in caisse1 caisse2 patron; do
    usermod --append --groups magasin "$compte"
done
# Un mot de passe de connexion à chaque compte qui n'en a pas
# encore (passwd le demande deux fois, sans l'afficher).
for compte in caisse1 caisse2 patron; do
    if [ "$(passwd --status "$compte" | cut -d ' ' -f 2)" != P ]; then
        echo "Mot de passe de connexion de $compte :"
        passwd "$compte"
    fi
done
# Le dossier est à patron : c'est lui qui l'ouvre au groupe. Le
# bit set-group-ID (le 2 de 2770) donne le groupe du dossier à
# tout fichier créé dedans ; les autres comptes n'ont aucun droit.
d=/var/lib/magasin/donnee
runuser -u patron -- chgrp -R magasin "$d"
runuser -u patron -- chmod 2770 "$d"
runuser -u patron -- chmod 660 "$d/articles.txt" "$d/client.txt"
runuser -u patron -- chmod 600 "$d/mdp.txt"
# Le verrou des enregistrements, peut-être créé en 600 par une
# session d'avant, s'ouvre lui aussi au groupe.
runuser -u patron -- touch "$d/.verrou"
runuser -u patron -- chmod 660 "$d/.verrou"
