# Sous root : sudo sh /usr/share/magasin/recettes/preparer.sh
set -eu
# Le compte qui tient le magasin, s'il n'existe pas encore, et son
# mot de passe de connexion s'il n'en a pas (passwd le demande deux
# fois, sans l'afficher).
id patron >/dev/null 2>&1 ||
    useradd --create-home --shell /bin/bash patron
if [ "$(passwd --status patron | cut -d ' ' -f 2)" != P ]; then
    echo "Mot de passe de connexion de patron :"
    passwd patron
fi
# Le dossier de travail, rempli une seule fois : mkdir refuse un
# dossier qui existe déjà, et la recette s'arrête là.
mkdir /var/lib/magasin
cp -r /usr/share/magasin/donnee /var/lib/magasin/
chown -R patron: /var/lib/magasin/donnee
chmod 700 /var/lib/magasin/donnee
chmod 600 /var/lib/magasin/donnee/mdp.txt
