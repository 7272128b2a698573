// Dialogues du client. Les limites du véhicule et le budget ne font
// qu'avertir : une ligne est toujours ajoutée.
#include "interface_client.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>

#include "client.h"
#include "responsable.h"
#include "saisie.h"

namespace {

constexpr int QUITTER = 9;
constexpr int OUI = 1;
constexpr int STATUT_CLIENT_SUSPENDU = 1;

constexpr const char *PLAINTE_REFERENCE =
    "ERREUR : Veuillez entrer une référence valide (nombre) : ";
constexpr const char *PLAINTE_QUANTITE = "ERREUR : Veuillez entrer une quantité valide (nombre) : ";
constexpr const char *PLAINTE_NUMERO = "ERREUR : Veuillez entrer un numéro de client valide : ";

bool ouiOuNon(int v) { return v == 0 || v == 1; }
bool positifOuNul(int v) { return v >= 0; }
bool positifReel(float v) { return v > 0.0F; }
// Le panier utilise le budget en simple précision : il doit y tenir.
bool budgetValide(double v) { return v > 0.0 && v <= static_cast<double>(FLT_MAX); }
bool choixMenu(int v) { return (v >= 0 && v <= 5) || v == QUITTER; }

// Le budget tel que le panier le compare, en simple précision.
float budgetPanier(const ParametresSession &session) { return static_cast<float>(session.budget); }

void ecrireContenuPanier(const Panier &panier) {
    ecrirePrompt("Contenu du panier : ");
    for (int k = 0; k < panier.nbLignes; ++k) {
        ecrire("%d ", panier.ref[k]);
    }
    ecrirePrompt("\n");
}

// Lit une référence ; puis, tant qu'elle n'est pas parmi les n premières, la redemande.
int lireReferenceParmi(const int refs[], int n, const char *invite, const char *relance) {
    int ref = 0;
    ecrirePrompt(invite);
    lireAvecReprise(ref, sansCondition<int>, PLAINTE_REFERENCE);
    viderLigne();
    int k = trouver_index_article(ref, refs, n);
    while (k == INTROUVABLE) {
        ecrirePrompt(relance);
        lireAvecReprise(ref, sansCondition<int>, PLAINTE_REFERENCE);
        k = trouver_index_article(ref, refs, n);
    }
    return k;
}

int lireQuantite() {
    int quantite = 0;
    ecrirePrompt("Entrez la quantité : ");
    lireAvecReprise(quantite, positifOuNul, PLAINTE_QUANTITE);
    viderLigne();
    return quantite;
}

struct Depassements {
    float charge = 0.0F;
    float volume = 0.0F;
    float budget = 0.0F;
};

Depassements calculerDepassements(float poids, float volume, float prix, float chargeMax,
                                  float volumeMax, float budget) {
    Depassements d;
    if (poids > chargeMax) {
        d.charge = poids - chargeMax;
    }
    if (volume > volumeMax) {
        d.volume = volume - volumeMax;
    }
    if (budget > 0.0F && prix > budget) {
        d.budget = prix - budget;
    }
    return d;
}

void ecrireDepassementsLigne(const Depassements &d) {
    if (d.charge == 0.0F && d.volume == 0.0F && d.budget == 0.0F) {
        return;
    }
    ecrireLigne("Attention : ");
    if (d.charge != 0.0F) {
        ecrire("\tDépassement de la charge autorisée de %.2f kg \n", static_cast<double>(d.charge));
    }
    if (d.volume != 0.0F) {
        ecrire("\tDépassement du volume autorisé de %.2f litres \n", static_cast<double>(d.volume));
    }
    if (d.budget != 0.0F) {
        ecrire("\tDépassement du budget autorisé de %.2f euros \n", static_cast<double>(d.budget));
    }
    ecrirePrompt("\n");
}

// Texte des avertissements du récapitulatif, gardé en entier.
struct Avertissements {
    char texte[TAILLE_AVERTISSEMENTS];
    std::size_t taille = 0;
};

void ajouterAvertissement(Avertissements &a, const char *format, float exces) {
    const std::size_t reste = sizeof a.texte - a.taille;
    const int n = std::snprintf(a.texte + a.taille, reste, format, static_cast<double>(exces));
    if (n > 0) {
        a.taille += static_cast<std::size_t>(n) < reste ? static_cast<std::size_t>(n) : reste - 1;
    }
}

} // namespace

void global_client() {
    ParametresSession session;
    session.budget = BUDGET_AUCUN;
    session.reponse = 0;
    TableArticles articles;
    TableClients clients;
    Panier panier;
    panier.nbLignes = 0;
    chargementArticles(articles, CAPACITE);
    charger_clients(clients, CAPACITE);
    configurer_session_client(clients, session);
    for (;;) {
        int choix = 0;
        menu_client(choix);
        switch (choix) {
        case 1: affiche_recap_panier(session, articles, clients, panier); break;
        case 2: ajouter_article_au_panier(session, articles, clients, panier); break;
        case 3: supprimer_article_du_panier(session, articles, clients, panier); break;
        case 4: modifier_quantite_article_panier(session, articles, clients, panier); break;
        case 5:
            reinitialiser_panier(panier, session.numeroClient, clients, articles);
            ecrireLigne("Le panier a été réinitialisé.");
            break;
        case QUITTER:
            quitterApplication(session, clients);
            sauvegarde_clients(clients);
            ecrireLigne("Au revoir !");
            return;
        default: break;
        }
    }
}

void configurer_session_client(const TableClients &clients, ParametresSession &session) {
    ecrirePrompt("Veuillez saisir votre numéro de client : ");
    lireAvecReprise(session.numeroClient, sansCondition<int>, PLAINTE_NUMERO);
    int c = trouver_index_client(session.numeroClient, clients.numero, clients.nbClients);
    while (c == INTROUVABLE) {
        ecrirePrompt(PLAINTE_NUMERO);
        lireAvecReprise(session.numeroClient, sansCondition<int>, PLAINTE_NUMERO);
        c = trouver_index_client(session.numeroClient, clients.numero, clients.nbClients);
    }
    if (clients.etat[c] == SUSPENDU) {
        ecrireLigne("Le client est suspendu et ne peut pas utiliser l'application.");
        std::exit(STATUT_CLIENT_SUSPENDU);
    }
    int avecBudget = 0;
    ecrirePrompt("Voulez-vous définir un budget à ne pas dépasser ? (1 pour Oui, 0 pour Non) : ");
    lireAvecReprise(avecBudget, ouiOuNon, "ERREUR : Veuillez entrer 1 pour Oui ou 0 pour Non : ");
    if (avecBudget == OUI) {
        ecrirePrompt("Entrez le budget à ne pas dépasser : ");
        lireAvecReprise(session.budget, budgetValide,
                        "ERREUR : Veuillez entrer un budget valide (nombre positif) : ");
    }
    ecrirePrompt("Veuillez saisir la taille disponible du véhicule (en litres) : ");
    lireAvecReprise(session.volumeMax, positifReel,
                    "ERREUR : Veuillez entrer une taille de coffre valide (en litres) : ");
    ecrirePrompt("Veuillez saisir la charge maximale autorisée (en kg) : ");
    lireAvecReprise(session.chargeMax, positifReel,
                    "ERREUR : Veuillez entrer une charge maximale valide (en kg) : ");
}

void affiche_client() {
    ecrireEnteteMenu();
    ecrirePrompt("||\t1 : Afficher le récapitulatif du panier.\t \t||\n"
                 "||\t2 : Ajouter un article au panier.   \t\t\t||\n"
                 "||\t3 : Supprimer un article du panier. \t\t\t||\n"
                 "||\t4 : Modifier la quantité d'un article du panier. \t||\n"
                 "||\t5 : Réinitialiser le panier.\t\t\t\t||\n"
                 "||\t9 : Quitter.\t\t\t\t\t\t||\n"
                 "+----------------------------------------------------------------+\n");
}

void menu_client(int &choix) {
    affiche_client();
    ecrirePrompt("Vous choisissez: ");
    lireAvecReprise(choix, choixMenu, "ERREUR : Veuillez entrer un choix valide : ");
}

void quitterApplication(ParametresSession &session, TableClients &clients) {
    ecrire("%lf\n", session.budget);
    ecrire("%f\n", static_cast<double>(session.montant));
    ecrirePrompt(
        "Voulez-vous déduire de votre cagnotte avant de quitter ? (1 pour Oui, 0 pour Non) : ");
    lire(session.reponse);
    if (session.reponse == OUI) {
        ecrirePrompt("Entrez le montant à déduire de votre cagnotte : ");
        const Lecture l = lire(session.montant);
        if (l != Lecture::Ok || session.montant < 0.0F) {
            ecrireLigne("Montant invalide. Impossible de déduire la cagnotte.");
        } else if (deduire_cagnotte(session.numeroClient, clients, session.montant) ==
                   DEDUCTION_OK) {
            ecrireLigne("Le montant a été déduit de votre cagnotte.");
        }
    }
    if (!(session.budget > 0.0)) {
        return;
    }
    if (static_cast<double>(session.montant) > session.budget) {
        ecrireLigne("Attention : Votre budget est dépassé. Vous ne pourrez pas payer.");
        return;
    }
    const int c = trouver_index_client(session.numeroClient, clients.numero, clients.nbClients);
    if (c != INTROUVABLE &&
        static_cast<double>(clients.cagnotte[c] + session.montant) > session.budget) {
        ecrireLigne("Attention : Votre budget est dépassé, mais vous avez suffisamment dans votre "
                    "cagnotte pour payer.");
    }
}

int deduire_cagnotte(int numeroClient, TableClients &clients, float montant) {
    const int c = trouver_index_client(numeroClient, clients.numero, clients.nbClients);
    if (c == INTROUVABLE) {
        ecrireLigne("Client non trouvé. Impossible de déduire la cagnotte.");
        return DEDUCTION_CLIENT_INCONNU;
    }
    if (montant > clients.cagnotte[c]) {
        ecrireLigne("Cagnotte insuffisante. Impossible de déduire la cagnotte.");
        return DEDUCTION_INSUFFISANTE;
    }
    clients.cagnotte[c] = clients.cagnotte[c] - montant;
    return DEDUCTION_OK;
}

void ajouter_article_au_panier(const ParametresSession &session, const TableArticles &articles,
                               TableClients &clients, Panier &panier) {
    if (panier.nbLignes >= CAPACITE) {
        ecrireErreur("Le panier est plein : impossible d'ajouter un article.\n");
        return;
    }
    const int i =
        lireReferenceParmi(articles.ref, articles.nbArticles, "Entrez la référence de l'article : ",
                           "ERREUR : Article non trouvé. Veuillez entrer une référence valide : ");
    const int quantite = lireQuantite();
    const float poidsLigne = static_cast<float>(quantite) * articles.poids[i];
    const float volumeLigne = static_cast<float>(quantite) * articles.volume[i];
    const float prixLigne = prix_ligne(quantite, articles.prix[i]);
    ecrireDepassementsLigne(calculerDepassements(poidsLigne, volumeLigne, prixLigne,
                                                 session.chargeMax, session.volumeMax,
                                                 budgetPanier(session)));
    const int c = trouver_index_client(session.numeroClient, clients.numero, clients.nbClients);
    float cagnotte = 0.0F;
    if (c != INTROUVABLE) {
        crediter_cagnotte(clients.cagnotte[c], prixLigne);
        cagnotte = clients.cagnotte[c];
    }
    panier.ref[panier.nbLignes] = articles.ref[i];
    panier.quantite[panier.nbLignes] = quantite;
    ++panier.nbLignes;

    ecrireContenuPanier(panier);
    ecrire("Référence : %d\nQuantité : %d\n", articles.ref[i], quantite);
    ecrireLigne("Récap :");
    ecrireLigne("Réf   Qté   Poids   Vol     PrixU   PoidsTot   VolTot   PrixTot   Cagnotte");
    ecrire("%d   %d     %.2f        %.2f      %.2f     %.2f           %.2f      %.2f      %.2f\n",
           articles.ref[i], quantite, static_cast<double>(articles.poids[i]),
           static_cast<double>(articles.volume[i]), static_cast<double>(articles.prix[i]),
           static_cast<double>(poidsLigne), static_cast<double>(volumeLigne),
           static_cast<double>(prixLigne), static_cast<double>(cagnotte));
    ecrire("Prix total à payer: %.2f euros\n", static_cast<double>(prixLigne));
    ecrire("Cagnotte totale : %.2f euros\n", static_cast<double>(cagnotte));
    ecrire("Volume utilise : %.2f litres\n", static_cast<double>(volumeLigne));
    ecrire("Volume restant : %.2f litres\n", static_cast<double>(session.volumeMax - volumeLigne));
    ecrire("Charge Actuelle: %.2f kg\n", static_cast<double>(poidsLigne));
    ecrire("Charge restante: %.2f kg\n", static_cast<double>(session.chargeMax - poidsLigne));
}

void affiche_recap_panier(const ParametresSession &session, const TableArticles &articles,
                          const TableClients &clients, const Panier &panier) {
    const float budget = budgetPanier(session);
    float poidsTotal = 0.0F;
    float volumeTotal = 0.0F;
    float prixTotal = 0.0F;
    Avertissements avertissements;
    ecrireContenuPanier(panier);
    ecrireLigne("Récap :");
    ecrireLigne("Réf   Qté   Poids   Vol     PrixU   PoidsTot   VolTot   PrixTot");
    for (int k = 0; k < panier.nbLignes; ++k) {
        const int i = trouver_index_article(panier.ref[k], articles.ref, articles.nbArticles);
        if (i == INTROUVABLE) {
            continue;
        }
        const float q = static_cast<float>(panier.quantite[k]);
        const float poids = q * articles.poids[i];
        const float volume = q * articles.volume[i];
        const float prix = q * articles.prix[i];
        ecrire("%d\t %d\t %.2f\t %.2f\t %.2f\t %.2f\t %.2f\t %.2f\n", panier.ref[k],
               panier.quantite[k], static_cast<double>(articles.poids[i]),
               static_cast<double>(articles.volume[i]), static_cast<double>(articles.prix[i]),
               static_cast<double>(poids), static_cast<double>(volume), static_cast<double>(prix));
        poidsTotal += poids;
        volumeTotal += volume;
        prixTotal += prix;
        if (poidsTotal > session.chargeMax) {
            ajouterAvertissement(avertissements, "Dépassement de la charge autorisée de %.2f kg.\n",
                                 poidsTotal - session.chargeMax);
        }
        if (volumeTotal > session.volumeMax) {
            ajouterAvertissement(avertissements, "Dépassement du volume autorisé de %.2f litres.\n",
                                 volumeTotal - session.volumeMax);
        }
        if (budget > 0.0F && prixTotal > budget) {
            ajouterAvertissement(avertissements, "Dépassement du budget autorisé de %.2f euros.\n",
                                 prixTotal - budget);
        }
    }
    const int c = trouver_index_client(session.numeroClient, clients.numero, clients.nbClients);
    const float cagnotte = c == INTROUVABLE ? 0.0F : clients.cagnotte[c];
    ecrire("Prix total à payer: %.2f euros\n", static_cast<double>(prixTotal));
    ecrire("Cagnotte totale : %.2f euros\n", static_cast<double>(cagnotte));
    ecrire("Volume utilise : %.2f litres\n", static_cast<double>(volumeTotal));
    ecrire("Charge Actuelle: %.2f kg\n", static_cast<double>(poidsTotal));
    if (avertissements.taille > 0) {
        ecrire("Attention : %.*s", static_cast<int>(avertissements.taille), avertissements.texte);
    }
}

void supprimer_article_du_panier(const ParametresSession &session, const TableArticles &articles,
                                 TableClients &clients, Panier &panier) {
    const int k = lireReferenceParmi(
        panier.ref, panier.nbLignes, "Entrez la référence de l'article à supprimer : ",
        "Article non trouvé dans le panier. Veuillez entrer une référence valide : ");
    supprimer_article(panier, panier.ref[k], session.numeroClient, clients, articles);
    ecrireLigne("Article supprimé du panier avec succès.");
}

void modifier_quantite_article_panier(const ParametresSession &session,
                                      const TableArticles &articles, TableClients &clients,
                                      Panier &panier) {
    const int k = lireReferenceParmi(
        panier.ref, panier.nbLignes, "Entrez la référence de l'article : ",
        "Article non trouvé dans le panier. Veuillez entrer une référence valide.");
    const int quantite = lireQuantite();
    const int b = trouver_index_article(panier.ref[k], articles.ref, articles.nbArticles);
    const int c = trouver_index_client(session.numeroClient, clients.numero, clients.nbClients);
    if (b != INTROUVABLE && c != INTROUVABLE) {
        ajuster_cagnotte(clients.cagnotte[c], panier.quantite[k], quantite, articles.prix[b]);
    }
    panier.quantite[k] = quantite;
    ecrireLigne("Quantité modifiée avec succès.");
}
