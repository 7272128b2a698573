# La copie à remettre : celle du jour, ou celle d'un autre jour
# (par exemple s=/var/backups/magasin/donnee-2026-12-24).
s=/var/backups/magasin/donnee-$(date +%F)
# Rien n'est remis si une caisse ou le responsable a encore une
# session sur cette machine (pgrep la montre), ni si la copie
# est incomplète.
! pgrep -a -x -u caisse1,caisse2,patron magasin &&
    sudo ls "$s/articles.txt" "$s/client.txt" "$s/mdp.txt" &&
    sudo cp --remove-destination -p \
        "$s/articles.txt" "$s/client.txt" "$s/mdp.txt" \
        /var/lib/magasin/donnee/
