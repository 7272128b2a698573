# Le compte qui tient le magasin, s'il n'existe pas encore (son
# mot de passe de connexion se donne par « sudo passwd patron ») :
id patron >/dev/null 2>&1 ||
    sudo useradd --create-home --shell /bin/bash patron
# Le dossier de travail, rempli une seule fois : mkdir refuse un
# dossier qui existe déjà, et rien d'autre n'est alors fait.
sudo mkdir /var/lib/magasin &&
    sudo cp -r /usr/share/magasin/donnee /var/lib/magasin/ &&
    sudo chown -R patron: /var/lib/magasin/donnee &&
    sudo chmod 700 /var/lib/magasin/donnee &&
    sudo chmod 600 /var/lib/magasin/donnee/mdp.txt
