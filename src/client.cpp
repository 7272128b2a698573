// Registre des clients et son fichier ; la cagnotte suit les lignes du panier.
#include "client.h"

#include <cerrno>

#include "fichier.h"
#include "responsable.h"
#include "saisie.h"

namespace {

Lecture lireClient(Flux &flux, int &numero, float &cagnotte, int &etat) {
    const Lecture l = lireEntier(flux, numero);
    if (l != Lecture::Ok) {
        return l;
    }
    if (lireReelEnregistre(flux, cagnotte) != Lecture::Ok ||
        lireEntier(flux, etat) != Lecture::Ok) {
        return Lecture::Echec;
    }
    return Lecture::Ok;
}

} // namespace

int charger_clients(TableClients &clients, int capacite) {
    clients.nbClients = 0;
    Chargement chargement;
    if (!ouvrirTable(chargement, CHEMIN_CLIENTS, clients.luEnEntier)) {
        return -1;
    }
    const int limite = bornerCapacite(capacite);
    for (;;) {
        int numero = 0;
        float cagnotte = 0.0F;
        int etat = 0;
        const Lecture l = lireClient(chargement.flux, numero, cagnotte, etat);
        if (!aRanger(l, clients.nbClients, limite, clients.luEnEntier)) {
            break;
        }
        const int i = clients.nbClients++;
        clients.numero[i] = numero;
        clients.cagnotte[i] = cagnotte;
        clients.etat[i] = etat;
    }
    fermerTable(chargement, clients.luEnEntier);
    return clients.nbClients;
}

int sauvegarde_clients(const TableClients &clients) {
    if (!clients.luEnEntier) {
        ecrireErreur("Fichier donnee/client.txt non réécrit : il n'a pas été lu en entier.\n");
        return NON_ECRIT;
    }
    Contenu contenu;
    for (int i = 0; i < clients.nbClients; ++i) {
        ajouterFormat(contenu, "%d %.2f %d\n", clients.numero[i],
                      static_cast<double>(clients.cagnotte[i]), clients.etat[i]);
    }
    if (remplacerFichier(CHEMIN_CLIENTS, contenu, Droits::Conserves) != 0) {
        ecrireErreurSysteme(errno);
        return NON_ECRIT;
    }
    return ECRIT;
}

int trouver_index_client(int numero, const int numeros[], int n) {
    for (int i = 0; i < n; ++i) {
        if (numeros[i] == numero) {
            return i;
        }
    }
    return INTROUVABLE;
}

float prix_ligne(int quantite, float prixUnitaire) {
    return static_cast<float>(quantite) * prixUnitaire;
}

void crediter_cagnotte(float &cagnotte, float prixLigne) {
    cagnotte = static_cast<float>(static_cast<double>(cagnotte) +
                                  TAUX_CAGNOTTE * static_cast<double>(prixLigne));
}

void retirer_cagnotte(float &cagnotte, float prixLigne) {
    cagnotte = static_cast<float>(static_cast<double>(cagnotte) -
                                  TAUX_CAGNOTTE * static_cast<double>(prixLigne));
}

void ajuster_cagnotte(float &cagnotte, int ancienne, int nouvelle, float prixUnitaire) {
    const float difference = static_cast<float>(ancienne) - static_cast<float>(nouvelle);
    retirer_cagnotte(cagnotte, difference * prixUnitaire);
}

void supprimer_article(Panier &panier, int ref, int numeroClient, TableClients &clients,
                       const TableArticles &articles) {
    const int ligne = trouver_index_article(ref, panier.ref, panier.nbLignes);
    if (ligne == INTROUVABLE) {
        return;
    }
    const int quantite = panier.quantite[ligne];
    for (int i = ligne; i + 1 < panier.nbLignes; ++i) {
        panier.ref[i] = panier.ref[i + 1];
        panier.quantite[i] = panier.quantite[i + 1];
    }
    --panier.nbLignes;
    const int b = trouver_index_article(ref, articles.ref, articles.nbArticles);
    const int c = trouver_index_client(numeroClient, clients.numero, clients.nbClients);
    // Le catalogue ne change pas pendant la session client : b est toujours trouvé.
    if (b != INTROUVABLE && c != INTROUVABLE) {
        retirer_cagnotte(clients.cagnotte[c], prix_ligne(quantite, articles.prix[b]));
    }
}

void reinitialiser_panier(Panier &panier, int numeroClient, TableClients &clients,
                          const TableArticles &articles) {
    // Toujours la première ligne : chaque retrait est arrondi, l'ordre compte.
    while (panier.nbLignes > 0) {
        supprimer_article(panier, panier.ref[0], numeroClient, clients, articles);
    }
}
