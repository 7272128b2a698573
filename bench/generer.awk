# Fabrique une session scriptée du magasin dans le dossier "dossier" :
# donnee/ (articles.txt, client.txt, et mdp.txt pour le responsable) et
# "entree", toutes les réponses tapées, une par ligne.
#
#   awk -v mode=client|responsable -v dossier=DIR -v ops=N -v capacite=C -v capacitePanier=CP \
#       [-v panier=P] [-v maxlignes=L] [-v graine=G] [-v recapitulatifs=R] -f generer.awk
#
# ops : nombre de choix de menu, le dernier (quitter) compris ;
# capacite, capacitePanier : CAPACITE et CAPACITE_PANIER du programme (src/tables.h) ;
# panier : nombre de lignes que le client remplit avant de mélanger (capacitePanier au
# plus, et par défaut) ;
# maxlignes : arrête plus tôt pour que l'entrée tienne en L lignes au plus ;
# recapitulatifs : le client remplit son panier puis demande R récapitulatifs et quitte,
# sans rien mélanger (ops ne compte plus) : deux sessions qui ne diffèrent que par le
# nombre de récapitulatifs donnent le coût d'un seul.
# Le script suit l'état du panier et des tables pour que chaque question reçoive
# sa réponse : une session désynchronisée finirait sur la fin de l'entrée.
# Écrit sur la sortie standard : "<opérations> <lignes>".

# Générateur congruentiel de Park et Miller : exact en double précision,
# donc la même session quel que soit l'awk.
function hasard(n) {
    etat = (etat * 16807) % 2147483647
    return etat % n
}

function repondre(texte) {
    print texte > entree
    ++lignes
}

# Reste-t-il la place pour k lignes de plus, plus la fin de session (f lignes) ?
function place(k, f) {
    return maxlignes == 0 || lignes + k + f <= maxlignes
}

function reel(min, max) {
    return sprintf("%.2f", min + hasard(int((max - min) * 100) + 1) / 100)
}

function catalogue(premier, nb,    k) {
    for (k = 0; k < nb; ++k) {
        printf "\t %d\t  %s\t %s\t %s\n", premier + k, reel(0.2, 30), reel(0.5, 80),
            reel(0.99, 199) > (dossier "/donnee/articles.txt")
    }
    close(dossier "/donnee/articles.txt")
}

function registre(nb,    k, e) {
    for (k = 1; k <= nb; ++k) {
        # Le client 7 (celui du client scripté) est actif ; quelques autres suspendus.
        e = (k != 7 && k % 9 == 0) ? 1 : 0
        printf "%d %s %d\n", k, reel(0, 40), e > (dossier "/donnee/client.txt")
    }
    close(dossier "/donnee/client.txt")
}

# Retire la première ligne du panier qui porte la référence r, comme le programme.
function retirerDuPanier(r,    k, j) {
    for (k = 1; k <= nbLignes; ++k) {
        if (ligne[k] == r) {
            for (j = k; j < nbLignes; ++j) {
                ligne[j] = ligne[j + 1]
            }
            --nbLignes
            return
        }
    }
}

function sessionClient(    fait, r, k) {
    catalogue(1, capacite)
    registre(20)
    # Interface, numéro, budget oui + montant, volume (l), charge (kg).
    repondre(2); repondre(7); repondre(1); repondre(500); repondre(1500); repondre(800)
    nbLignes = 0
    if (recapitulatifs != "") {
        for (fait = 0; fait < panier; ++fait) {
            repondre(2); repondre(1 + hasard(capacite)); repondre(1 + hasard(6))
        }
        for (k = 0; k < recapitulatifs; ++k) {
            repondre(1)
            ++fait
        }
        repondre(9); repondre(0)
        return fait + 1
    }
    for (fait = 0; fait < ops - 1; ++fait) {
        if (nbLignes < panier) {
            if (!place(3, 2)) break
            ligne[++nbLignes] = 1 + hasard(capacite)
            repondre(2); repondre(ligne[nbLignes]); repondre(1 + hasard(6))
            continue
        }
        # Panier plein : récapitulatif, quantité, retrait (aussitôt comblé), et de
        # loin en loin une remise à zéro, qui coûte un panier d'ajouts.
        r = hasard(1000)
        if (r < 250) {
            if (!place(1, 2)) break
            repondre(1)
        } else if (r < 600) {
            if (!place(3, 2)) break
            k = 1 + hasard(nbLignes)
            repondre(4); repondre(ligne[k]); repondre(hasard(10))
        } else if (r < 995) {
            if (!place(2, 2)) break
            k = 1 + hasard(nbLignes)
            repondre(3); repondre(ligne[k])
            retirerDuPanier(ligne[k])
        } else {
            if (!place(1, 2)) break
            repondre(5)
            nbLignes = 0
        }
    }
    # Quitter, sans rien déduire de la cagnotte.
    repondre(9); repondre(0)
    return fait + 1
}

# Tables du responsable : ref[1..na], num[1..nc] ; les nouvelles clés ne
# resservent jamais, donc jamais de doublon.
function ajouterArticle() {
    ref[++na] = nouvelleRef++
    repondre(5); repondre(ref[na]); repondre(reel(0.2, 30)); repondre(reel(0.5, 80))
    repondre(reel(0.99, 199))
}

function supprimerArticle(    k, j) {
    k = 1 + hasard(na)
    repondre(6); repondre(ref[k])
    for (j = k; j < na; ++j) ref[j] = ref[j + 1]
    --na
}

function ajouterClient() {
    num[++nc] = nouveauNum++
    repondre(8); repondre(num[nc])
}

function supprimerClient(    k, j) {
    k = 1 + hasard(nc)
    repondre(10); repondre(num[k])
    if (hasard(10) < 7) {
        repondre(0)
        for (j = k; j < nc; ++j) num[j] = num[j + 1]
        --nc
    } else {
        repondre(1)
    }
}

function sessionResponsable(    fait, r, k) {
    catalogue(101, 50)
    registre(50)
    printf "Khoor 3" > (dossier "/donnee/mdp.txt")
    close(dossier "/donnee/mdp.txt")
    for (k = 1; k <= 50; ++k) { ref[k] = 100 + k; num[k] = k }
    na = 50; nc = 50; nouvelleRef = 1000; nouveauNum = 1000
    repondre(1); repondre("Hello")
    for (fait = 0; fait < ops - 1; ++fait) {
        # 5 lignes au plus pour une opération, plus "12".
        if (!place(5, 1)) break
        r = hasard(100)
        if (r < 8) {
            repondre(1)
        } else if (r < 16) {
            repondre(4)
        } else if (r < 28) {
            repondre(2); repondre(ref[1 + hasard(na)])
        } else if (r < 40) {
            repondre(3); repondre(num[1 + hasard(nc)])
        } else if (r < 52) {
            if (na < 70) ajouterArticle(); else supprimerArticle()
        } else if (r < 62) {
            if (na > 30) supprimerArticle(); else ajouterArticle()
        } else if (r < 72) {
            repondre(7); repondre(ref[1 + hasard(na)]); repondre(reel(0.2, 30))
            repondre(reel(0.5, 80)); repondre(reel(0.99, 199))
        } else if (r < 82) {
            if (nc < 90) ajouterClient(); else supprimerClient()
        } else if (r < 92) {
            repondre(9); repondre(num[1 + hasard(nc)]); repondre(hasard(2))
        } else {
            if (nc > 10) supprimerClient(); else ajouterClient()
        }
    }
    repondre(12)
    return fait + 1
}

BEGIN {
    if (dossier == "" || ops < 1 || (mode != "client" && mode != "responsable") ||
        capacite < 1 || capacitePanier < 1) {
        print "usage : awk -v mode=client|responsable -v dossier=DIR -v ops=N" \
            " -v capacite=C -v capacitePanier=CP -f generer.awk" > "/dev/stderr"
        exit 2
    }
    if (panier == "" || panier > capacitePanier) panier = capacitePanier
    if (panier < 1) panier = 1
    maxlignes += 0
    etat = (graine == "" ? 20240601 : graine) % 2147483647
    if (etat <= 0) etat = 1
    entree = dossier "/entree"
    lignes = 0
    faits = (mode == "client") ? sessionClient() : sessionResponsable()
    close(entree)
    print faits, lignes
}
