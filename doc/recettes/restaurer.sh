# La copie à remettre : celle du jour, ou celle d'un autre jour
# (par exemple s=/var/backups/magasin/donnee-2026-12-24).
s=/var/backups/magasin/donnee-$(date +%F)
# Rien n'est remis tant qu'un processus de cette machine travaille
# dans le dossier du magasin (fuser le montre), ni si la copie est
# incomplète.
! sudo fuser -v /var/lib/magasin &&
    sudo ls "$s/articles.txt" "$s/client.txt" "$s/mdp.txt" &&
    sudo cp --remove-destination -p \
        "$s/articles.txt" "$s/client.txt" "$s/mdp.txt" \
        /var/lib/magasin/donnee/
