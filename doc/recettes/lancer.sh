magasin -C /var/lib/magasin
