# Sous patron : sh /usr/share/magasin/recettes/oubli.sh
set -eu
# Un mot de secours avec le décalage 0, qui ne change aucune lettre,
# dans mdp.txt, dont patron est propriétaire.
(umask 077 && printf 'Secours 0' >/var/lib/magasin/donnee/mdp.txt)
# Puis, aussitôt : 1, le mot Secours, l'option 11 (0 pour oui), le
# nouveau mot deux fois et un décalage de 1 à 25.
magasin -C /var/lib/magasin
