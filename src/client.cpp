// Registre des clients et son fichier ; règles du panier : chiffres d'une ligne,
// dépassements, cagnotte qui suit les lignes.
#include "client.h"

#include <cerrno>

#include "chargement.h"
#include "fichier_table.h"
#include "fusion.h"
#include "lignes.h"
#include "remplacement.h"

Lecture lireClient(Flux &flux, LigneClient &c) {
    const Lecture l = lireEntierDeFichier(flux, c.numero);
    if (l != Lecture::Ok) {
        return l;
    }
    if (lireCagnotteDeFichier(flux, c.cagnotte) != Lecture::Ok ||
        lireEntierDeFichier(flux, c.etat) != Lecture::Ok) {
        return Lecture::Echec;
    }
    return Lecture::Ok;
}

namespace {

void ecrireLigneDuRegistre(Tampon &t, const TableClients &clients, int i) {
    ecrireClient(t, clients, i, CLIENT_FICHIER);
}

// Le message du système, comme à l'ouverture.
void signalerEchecDuRegistre(int erreur) { ecrireErreurSysteme(erreur); }

constexpr FichierDeTable<TableClients, CAPACITE * longueurMax(CLIENT_FICHIER)> FICHIER_REGISTRE = {
    CHEMIN_CLIENTS, lireClient, ecrireLigneDuRegistre, signalerEchecDuRegistre, fusionnerClients};

} // namespace

int charger_clients(TableClients &clients, int capacite) {
    return chargerPourLaSession(clients, FICHIER_REGISTRE, capacite);
}

int sauvegarde_clients(const TableClients &clients, const TableClients &auChargement) {
    return enregistrerTable(clients, auChargement, FICHIER_REGISTRE);
}

bool rafraichir_registre(Verrou &verrou, TableClients &clients, TableClients &auChargement,
                         Relecture<TableClients> &relue, int &ligne) {
    return rafraichirTable(verrou, clients, auChargement, relue, FICHIER_REGISTRE, ligne);
}

int sauvegarde_clients_relus(Verrou &verrou, const TableClients &clients,
                             const TableClients &auChargement, Relecture<TableClients> &relue) {
    return enregistrerSousVerrou(verrou, clients, auChargement, relue, FICHIER_REGISTRE);
}

void ecrireClient(Tampon &t, const TableClients &clients, int i, const DispositionClient &d) {
    ajouter(t, d.avantNumero, clients.numero[i], d.apresNumero, deuxDecimales(clients.cagnotte[i]),
            d.apresCagnotte, clients.etat[i], d.fin);
}

void retirerClient(TableClients &clients, int index) { retirerLigne(clients, index); }

float prix_ligne(int quantite, float prixUnitaire) {
    return static_cast<float>(quantite) * prixUnitaire;
}

void crediter_cagnotte(float &cagnotte, float prixLigne) {
    // The sum is done in double and rounded to float once, at the end. Because of that rounding, a
    // credit followed by its withdrawal may not restore the exact starting value.
    cagnotte = static_cast<float>(static_cast<double>(cagnotte) +
                                  TAUX_CAGNOTTE * static_cast<double>(prixLigne));
}

void retirer_cagnotte(float &cagnotte, float prixLigne) {
    cagnotte = static_cast<float>(static_cast<double>(cagnotte) -
                                  TAUX_CAGNOTTE * static_cast<double>(prixLigne));
}

void ajuster_cagnotte(float &cagnotte, int ancienne, int nouvelle, float prixUnitaire) {
    // Signed on purpose: going from 5 to 3 at 2.00 gives 2, so the credit on 4.00 is withdrawn;
    // going from 3 to 5 gives -2, and withdrawing a negative credit adds it. Converting before
    // subtracting avoids integer overflow.
    const float difference = static_cast<float>(ancienne) - static_cast<float>(nouvelle);
    retirer_cagnotte(cagnotte, difference * prixUnitaire);
}

Chiffres chiffres_ligne(int quantite, const TableArticles &articles, int i) {
    const float q = static_cast<float>(quantite);
    return {q * articles.poids[i], q * articles.volume[i], prix_ligne(quantite, articles.prix[i])};
}

void cumuler(Chiffres &totaux, const Chiffres &ligne) {
    totaux.poids += ligne.poids;
    totaux.volume += ligne.volume;
    totaux.prix += ligne.prix;
}

// Comparisons are strict, so a value equal to its limit leaves the field at its default of 0. A
// weight of 120 against a load of 100 gives 20.
Depassements depassements(const Chiffres &c, float chargeMax, float volumeMax, float budget) {
    Depassements d;
    if (c.poids > chargeMax) {
        d.charge = c.poids - chargeMax;
    }
    if (c.volume > volumeMax) {
        d.volume = c.volume - volumeMax;
    }
    if (budget > 0.0F && c.prix > budget) {
        d.budget = c.prix - budget;
    }
    return d;
}

void supprimer_article(Panier &panier, int ref, int numeroClient, TableClients &clients,
                       const TableArticles &articles) {
    // La recherche de trouver_index_article, sur les références du panier.
    const int ligne = trouverCle(ref, panier.ref, panier.nbLignes);
    if (ligne == INTROUVABLE) {
        return;
    }
    // Quantity and article index are copied before the shift below, which overwrites this row; the
    // withdrawal at the end still needs them.
    const int quantite = panier.quantite[ligne];
    const int b = panier.article[ligne];
    for (int i = ligne; i + 1 < panier.nbLignes; ++i) {
        panier.ref[i] = panier.ref[i + 1];
        panier.quantite[i] = panier.quantite[i + 1];
        panier.article[i] = panier.article[i + 1];
    }
    --panier.nbLignes;
    const int c = trouver_index_client(numeroClient, clients.numero, clients.nbClients);
    // If the client is not in the registry, the basket line is still removed and no balance
    // changes.
    if (c != INTROUVABLE) {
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
