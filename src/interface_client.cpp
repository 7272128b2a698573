// Dialogues du client. Les limites du véhicule et le budget ne font qu'avertir : une ligne
// est toujours ajoutée. Les chiffres et les dépassements viennent des règles du module
// client ; ces écrans ne font que demander et écrire.
#include "interface_client.h"

#include <cfloat>

#include "annonces.h"
#include "catalogue.h"
#include "client.h"
#include "saisie_lecture.h"
#include "saisie_menu.h"
#include "saisie_sortie.h"
#include "textes.h"

namespace {

// Runs a customer's shopping session in the terminal, from identification to departure.
// global_client loads the articles and the registry, keeps a copy of the registry as loaded, asks
// for the customer's number and limits, then repeats the menu until an action returns false. The
// actions work on the same tables through Caisse, and each cart line keeps the index of its
// article so that figures can be recomputed from the catalogue. Adding an article or changing a
// quantity adjusts the balance in memory at once. The departure option rereads the registry under
// the lock, applies any deduction, saves, and only then releases the lock.
constexpr int QUITTER = 9;
// Écrans du client : 1 veut dire oui.
constexpr int OUI_CLIENT = 1;
constexpr int STATUT_CLIENT_SUSPENDU = 1;

constexpr const char *PLAINTE_REFERENCE =
    "ERREUR : Veuillez entrer une référence valide (nombre) : ";
constexpr const char *PLAINTE_QUANTITE = "ERREUR : Veuillez entrer une quantité valide (nombre) : ";
// Serves two refusals in configurer_session_client: an entry that is not a number, and a number
// absent from the registry.
constexpr const char *PLAINTE_NUMERO = textes::NUMERO_CLIENT_REFUSE;

// Le panier utilise le budget en simple précision : il doit y tenir.
bool budgetValide(double v) { return v > 0.0 && v <= static_cast<double>(FLT_MAX); }

// Le budget tel que le panier le compare, en simple précision.
float budgetPanier(const ParametresSession &session) { return static_cast<float>(session.budget); }

// Used both for one added line and for the running totals of the recap: what the result means
// depends on the figures passed in.
Depassements depassementsDe(const Chiffres &c, const ParametresSession &session) {
    return depassements(c, session.chargeMax, session.volumeMax, budgetPanier(session));
}

// Textes d'un avertissement : avant et après le montant du dépassement.
struct TexteDepassement {
    const char *avant;
    const char *apres;
};

// Filled by position in the two constants below, so the order charge, volume, budget must stay the
// same here and there.
struct TextesDepassements {
    TexteDepassement charge;
    TexteDepassement volume;
    TexteDepassement budget;
};

// L'écran d'un ajout avertit pour la ligne seule, le récapitulatif pour les totaux.
constexpr TextesDepassements TEXTES_LIGNE = {
    {"\tDépassement de la charge autorisée de ", " kg \n"},
    {"\tDépassement du volume autorisé de ", " litres \n"},
    {"\tDépassement du budget autorisé de ", " euros \n"},
};
constexpr TextesDepassements TEXTES_RECAPITULATIF = {
    {"Dépassement de la charge autorisée de ", " kg.\n"},
    {"Dépassement du volume autorisé de ", " litres.\n"},
    {"Dépassement du budget autorisé de ", " euros.\n"},
};

// An excess of exactly 0 stands for a limit that was respected and adds nothing to the buffer.
void ajouterDepassement(Tampon &t, float exces, const TexteDepassement &texte) {
    if (exces != 0.0F) {
        ajouter(t, texte.avant, deuxDecimales(exces), texte.apres);
    }
}

// Un avertissement par limite dépassée, dans l'ordre charge, volume, budget.
void ajouterDepassements(Tampon &t, const Depassements &d, const TextesDepassements &textes) {
    ajouterDepassement(t, d.charge, textes.charge);
    ajouterDepassement(t, d.volume, textes.volume);
    ajouterDepassement(t, d.budget, textes.budget);
}

// Counts the same three pieces that ajouterDepassement writes. A piece added there must be counted
// here too, or the recap buffer sized from this sum would become too short. It is constexpr
// because that size is needed at compile time.
constexpr std::size_t longueurMax(const TexteDepassement &t) {
    return longueurTexte(t.avant) + LONGUEUR_MAX_DEUX_DECIMALES + longueurTexte(t.apres);
}

// Le texte des avertissements du récapitulatif est gardé en entier : chaque ligne du panier
// peut en ajouter trois.
constexpr std::size_t TAILLE_AVERTISSEMENTS =
    CAPACITE_PANIER *
    (longueurMax(TEXTES_RECAPITULATIF.charge) + longueurMax(TEXTES_RECAPITULATIF.volume) +
     longueurMax(TEXTES_RECAPITULATIF.budget));

void ecrireDepassementsLigne(const Depassements &d) {
    // Without this test the heading and the closing blank line would appear even when no limit is
    // exceeded.
    if (d.charge == 0.0F && d.volume == 0.0F && d.budget == 0.0F) {
        return;
    }
    ecrireLigne("Attention : ");
    ajouterDepassements(sortieStandard(), d, TEXTES_LIGNE);
    ecrirePrompt("\n");
}

// Lists one reference per cart line, in the order of the lines. ajouterLigne never groups lines,
// so an article 12 added twice in a row shows as "12 12".
void ecrireContenuPanier(const Panier &panier) {
    ecrirePrompt("Contenu du panier : ");
    for (int k = 0; k < panier.nbLignes; ++k) {
        ecrire(panier.ref[k], " ");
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
    // An entry can be refused in two ways: PLAINTE_REFERENCE answers what is not a number, relance
    // answers a number missing from the list. The loop ends only on a reference that was found, so
    // callers use the returned index without testing for INTROUVABLE.
    while (k == INTROUVABLE) {
        ecrirePrompt(relance);
        lireAvecReprise(ref, sansCondition<int>, PLAINTE_REFERENCE);
        k = trouver_index_article(ref, refs, n);
    }
    return k;
}

// Shared by the adding and the changing of a line, so both dialogues accept the same quantities.
int lireQuantite() {
    int quantite = 0;
    ecrirePrompt("Entrez la quantité : ");
    lireAvecReprise(quantite, positifOuNul, PLAINTE_QUANTITE);
    viderLigne();
    return quantite;
}

// The caller must have checked that nbLignes is below CAPACITE_PANIER, since nothing is checked
// here. With 2 lines in the cart, the new one goes to index 2 and nbLignes becomes 3. The article
// argument is an index in the article table, not a reference.
void ajouterLigne(Panier &panier, int ref, int quantite, int article) {
    const int k = panier.nbLignes++;
    panier.ref[k] = ref;
    panier.quantite[k] = quantite;
    panier.article[k] = article;
}

// La ligne ajoutée : ses chiffres, la cagnotte, et ce qui reste du véhicule.
void ecrireLigneAjoutee(const ParametresSession &session, const TableArticles &articles, int i,
                        int quantite, const Chiffres &ligne, float cagnotte) {
    ecrire("Référence : ", articles.ref[i], "\nQuantité : ", quantite, "\n");
    ecrireLigne("Récap :");
    ecrireLigne("Réf   Qté   Poids   Vol     PrixU   PoidsTot   VolTot   PrixTot   Cagnotte");
    ecrire(articles.ref[i], "   ", quantite, "     ", deuxDecimales(articles.poids[i]), "        ",
           deuxDecimales(articles.volume[i]), "      ", deuxDecimales(articles.prix[i]), "     ",
           deuxDecimales(ligne.poids), "           ", deuxDecimales(ligne.volume), "      ",
           deuxDecimales(ligne.prix), "      ", deuxDecimales(cagnotte), "\n");
    ecrire("Prix total à payer: ", deuxDecimales(ligne.prix), " euros\n");
    ecrire("Cagnotte totale : ", deuxDecimales(cagnotte), " euros\n");
    ecrire("Volume utilise : ", deuxDecimales(ligne.volume), " litres\n");
    // Takes off the added line alone, like the warnings of this screen. Since limits do not block
    // an addition, the figure can be negative: a maximum of 50 and a line of 60 give -10.00.
    ecrire("Volume restant : ", deuxDecimales(session.volumeMax - ligne.volume), " litres\n");
    ecrire("Charge Actuelle: ", deuxDecimales(ligne.poids), " kg\n");
    ecrire("Charge restante: ", deuxDecimales(session.chargeMax - ligne.poids), " kg\n");
}

void ecrireTotaux(const Chiffres &totaux, float cagnotte) {
    ecrire("Prix total à payer: ", deuxDecimales(totaux.prix), " euros\n");
    ecrire("Cagnotte totale : ", deuxDecimales(cagnotte), " euros\n");
    ecrire("Volume utilise : ", deuxDecimales(totaux.volume), " litres\n");
    ecrire("Charge Actuelle: ", deuxDecimales(totaux.poids), " kg\n");
}

float cagnotteDe(const TableClients &clients, int numeroClient) {
    const int c = ligneDuClient(clients, numeroClient);
    return c == INTROUVABLE ? 0.0F : clients.cagnotte[c];
}

// Ce qu'une option du menu reçoit : la session, ses tables, et le registre tel que chargé
// (la sauvegarde y reconnaît les changements de la session).
struct Caisse {
    ParametresSession &session;
    const TableArticles &articles;
    TableClients &clients;
    TableClients &auChargement;
    Panier &panier;
};

// Une option du menu : faux quand la session se termine.
using ActionClient = bool (*)(Caisse &c);

// Le départ : le dialogue, la déduction et les contrôles du budget, le registre enregistré.
bool partir(Caisse &c) {
    quitterApplication(c.session, c.clients, c.auChargement);
    ecrireLigne(textes::AU_REVOIR);
    return false;
}

// 0 est lu comme un choix sans en être un : le menu revient.
constexpr OptionMenu<ActionClient> MENU_CLIENT[] = {
    {0, nullptr, [](Caisse &) { return true; }},
    {1, "Afficher le récapitulatif du panier.\t \t",
     [](Caisse &c) {
         affiche_recap_panier(c.session, c.articles, c.clients, c.panier);
         return true;
     }},
    {2, "Ajouter un article au panier.   \t\t\t",
     [](Caisse &c) {
         ajouter_article_au_panier(c.session, c.articles, c.clients, c.panier);
         return true;
     }},
    {3, "Supprimer un article du panier. \t\t\t",
     [](Caisse &c) {
         supprimer_article_du_panier(c.session, c.articles, c.clients, c.panier);
         return true;
     }},
    {4, "Modifier la quantité d'un article du panier. \t",
     [](Caisse &c) {
         modifier_quantite_article_panier(c.session, c.articles, c.clients, c.panier);
         return true;
     }},
    {5, "Réinitialiser le panier.\t\t\t\t",
     [](Caisse &c) {
         reinitialiser_panier(c.panier, c.session.numeroClient, c.clients, c.articles);
         ecrireLigne("Le panier a été réinitialisé.");
         return true;
     }},
    {QUITTER, "Quitter.\t\t\t\t\t\t", partir},
};
// Chaque ligne du menu se ferme sous le bord du cadre.
static_assert(menuAligne(MENU_CLIENT));

// Accepts exactly the numbers present in MENU_CLIENT: 0 and 9 pass, 6 is refused. A new option
// therefore needs only its entry in the table.
bool choixMenu(int v) { return optionDuMenu(MENU_CLIENT, v) != nullptr; }

} // namespace

void global_client() {
    ParametresSession session;
    TableArticles articles;
    TableClients clients;
    Panier panier;
    chargementArticles(articles, CAPACITE);
    charger_clients(clients, CAPACITE);
    // Le client ne sauvegarde que le registre : il n'annonce que lui.
    annoncerLectureIncomplete(CHEMIN_CLIENTS, clients.etatFichier);
    TableClients auChargement = clients;
    configurer_session_client(clients, session);
    Caisse caisse{session, articles, clients, auChargement, panier};
    int choix = 0;
    do {
        menu_client(choix);
    } while (optionDuMenu(MENU_CLIENT, choix)->action(caisse));
}

void configurer_session_client(const TableClients &clients, ParametresSession &session) {
    ecrirePrompt(textes::DEMANDE_NUMERO_CLIENT);
    lireAvecReprise(session.numeroClient, sansCondition<int>, PLAINTE_NUMERO);
    int c = ligneDuClient(clients, session.numeroClient);
    while (c == INTROUVABLE) {
        ecrirePrompt(PLAINTE_NUMERO);
        lireAvecReprise(session.numeroClient, sansCondition<int>, PLAINTE_NUMERO);
        c = ligneDuClient(clients, session.numeroClient);
    }
    if (clients.etat[c] == SUSPENDU) {
        ecrireLigne("Le client est suspendu et ne peut pas utiliser l'application.");
        terminerProgramme(STATUT_CLIENT_SUSPENDU);
    }
    int avecBudget = 0;
    ecrirePrompt(textes::DEMANDE_AVEC_BUDGET);
    lireAvecReprise(avecBudget, ouiOuNon, "ERREUR : Veuillez entrer 1 pour Oui ou 0 pour Non : ");
    if (avecBudget == OUI_CLIENT) {
        ecrirePrompt("Entrez le budget à ne pas dépasser : ");
        lireAvecReprise(session.budget, budgetValide,
                        "ERREUR : Veuillez entrer un budget valide (nombre positif) : ");
    }
    ecrirePrompt(textes::DEMANDE_VOLUME);
    lireAvecReprise(session.volumeMax, positifReel,
                    "ERREUR : Veuillez entrer une taille de coffre valide (en litres) : ");
    ecrirePrompt(textes::DEMANDE_CHARGE);
    lireAvecReprise(session.chargeMax, positifReel,
                    "ERREUR : Veuillez entrer une charge maximale valide (en kg) : ");
}

void affiche_client() { ecrireMenu(MENU_CLIENT); }

void menu_client(int &choix) {
    affiche_client();
    ecrirePrompt(textes::DEMANDE_CHOIX);
    lireAvecReprise(choix, choixMenu, textes::CHOIX_INVALIDE_CLIENT);
}

namespace {

// Le contrôle du budget qui suit la déduction.
enum class Budget { Tenu, Depasse, CagnotteSuffit };

// Le départ tel que le dialogue l'a demandé, et ce qu'il a donné sous le verrou, à écrire
// après : la ligne de la déduction (nullptr : aucune) et le contrôle du budget, avec la
// déduction, et sans elle si le registre n'a pas pu l'enregistrer.
struct Depart {
    const ParametresSession &session;
    bool deduire;
    Lecture montantLu;
    const char *deduction = nullptr;
    Budget budget = Budget::Tenu;
    Budget budgetSansDeduction = Budget::Tenu;
};

const char *ligneDeLaDeduction(int resultat) {
    switch (resultat) {
    case DEDUCTION_OK: return textes::MONTANT_DEDUIT;
    case DEDUCTION_CLIENT_INCONNU: return textes::CLIENT_NON_TROUVE;
    case DEDUCTION_SUSPENDUE: return textes::CAGNOTTE_SUSPENDUE;
    default: return textes::CAGNOTTE_INSUFFISANTE;
    }
}

Budget controleDuBudget(const ParametresSession &session, const TableClients &clients, int ligne);

// Sous le verrou, sur le registre ramené au fichier (ligne : le client identifié, INTROUVABLE
// s'il n'y est plus) : la déduction demandée, puis les contrôles du budget. Rien ne s'écrit.
void deciderDepart(void *contexte, TableClients &clients, int ligne, bool sur) {
    auto &d = *static_cast<Depart *>(contexte);
    const ParametresSession &session = d.session;
    d.deduction = nullptr;
    if (d.deduire) {
        if (d.montantLu != Lecture::Ok || session.montant < 0.0F) {
            d.deduction = textes::MONTANT_INVALIDE;
        } else if (!sur) {
            d.deduction = textes::CAGNOTTE_INDISPONIBLE;
        } else {
            d.budgetSansDeduction = controleDuBudget(session, clients, ligne);
            d.deduction = ligneDeLaDeduction(deduire_cagnotte(clients, ligne, session.montant));
        }
    }
    d.budget = controleDuBudget(session, clients, ligne);
}

// Le contrôle du budget sur la cagnotte de la ligne (INTROUVABLE : aucune).
Budget controleDuBudget(const ParametresSession &session, const TableClients &clients, int ligne) {
    if (!(session.budget > 0.0)) {
        return Budget::Tenu;
    }
    if (static_cast<double>(session.montant) > session.budget) {
        return Budget::Depasse;
    }
    if (ligne != INTROUVABLE &&
        static_cast<double>(clients.cagnotte[ligne] + session.montant) > session.budget) {
        return Budget::CagnotteSuffit;
    }
    return Budget::Tenu;
}

void ecrireDepart(const Depart &d) {
    if (d.deduction != nullptr) {
        ecrireLigne(d.deduction);
    }
    switch (d.budget) {
    case Budget::Tenu: break;
    case Budget::Depasse:
        ecrireLigne("Attention : Votre budget est dépassé. Vous ne pourrez pas payer.");
        break;
    case Budget::CagnotteSuffit:
        ecrireLigne("Attention : Votre budget est dépassé, mais vous avez suffisamment dans votre "
                    "cagnotte pour payer.");
        break;
    }
}

} // namespace

void quitterApplication(ParametresSession &session, TableClients &clients,
                        TableClients &auChargement) {
    ecrire(sixDecimales(session.budget), "\n", sixDecimales(session.montant), "\n");
    ecrirePrompt(textes::DEMANDE_DEDUCTION);
    lire(session.reponse);
    Depart depart{session, session.reponse == OUI_CLIENT, Lecture::Echec};
    if (depart.deduire) {
        ecrirePrompt(textes::DEMANDE_MONTANT);
        depart.montantLu = lire(session.montant);
    }
    // Plus rien à lire. Le client identifié : la ligne chargée, que le registre ne déplace pas
    // pendant les courses ; sous le verrou, sa suite dans le fichier, jamais une autre ligne du
    // même numéro.
    const int ligne = ligneDuClient(clients, session.numeroClient);
    const Sauvegarde fin =
        enregistrer_au_depart(clients, auChargement, ligne, deciderDepart, &depart);
    // Une déduction que le registre n'a pas enregistrée n'a pas eu lieu : annoncée, elle
    // pourrait être dépensée de nouveau à une autre caisse.
    if (fin.fin != FinSauvegarde::Ecrite && depart.deduction == textes::MONTANT_DEDUIT) {
        depart.deduction = textes::CAGNOTTE_INDISPONIBLE;
        depart.budget = depart.budgetSansDeduction;
    }
    ecrireDepart(depart);
    (void)dire_sauvegarde_clients(fin);
}

int deduire_cagnotte(TableClients &clients, int ligne, float montant) {
    if (ligne == INTROUVABLE) {
        return DEDUCTION_CLIENT_INCONNU;
    }
    // Suspendu par le responsable pendant les courses.
    if (clients.etat[ligne] == SUSPENDU) {
        return DEDUCTION_SUSPENDUE;
    }
    if (montant > clients.cagnotte[ligne]) {
        return DEDUCTION_INSUFFISANTE;
    }
    clients.cagnotte[ligne] = clients.cagnotte[ligne] - montant;
    return DEDUCTION_OK;
}

void ajouter_article_au_panier(const ParametresSession &session, const TableArticles &articles,
                               TableClients &clients, Panier &panier) {
    if (panier.nbLignes >= CAPACITE_PANIER) {
        ecrireErreur(textes::PANIER_PLEIN);
        return;
    }
    const int i =
        lireReferenceParmi(articles.ref, articles.nbArticles, "Entrez la référence de l'article : ",
                           "ERREUR : Article non trouvé. Veuillez entrer une référence valide : ");
    const int quantite = lireQuantite();
    const Chiffres ligne = chiffres_ligne(quantite, articles, i);
    ecrireDepassementsLigne(depassementsDe(ligne, session));
    const int c = ligneDuClient(clients, session.numeroClient);
    float cagnotte = 0.0F;
    if (c != INTROUVABLE) {
        crediter_cagnotte(clients.cagnotte[c], ligne.prix);
        cagnotte = clients.cagnotte[c];
    }
    ajouterLigne(panier, articles.ref[i], quantite, i);
    ecrireContenuPanier(panier);
    ecrireLigneAjoutee(session, articles, i, quantite, ligne, cagnotte);
}

void affiche_recap_panier(const ParametresSession &session, const TableArticles &articles,
                          const TableClients &clients, const Panier &panier) {
    Chiffres totaux;
    // Warnings are found while the lines are being written but must appear after the totals, so
    // they wait in this buffer.
    TexteFixe<TAILLE_AVERTISSEMENTS> avertissements;
    ecrireContenuPanier(panier);
    ecrireLigne("Récap :");
    ecrireLigne("Réf   Qté   Poids   Vol     PrixU   PoidsTot   VolTot   PrixTot");
    for (int k = 0; k < panier.nbLignes; ++k) {
        const int i = panier.article[k];
        const Chiffres ligne = chiffres_ligne(panier.quantite[k], articles, i);
        ecrire(panier.ref[k], "\t ", panier.quantite[k], "\t ", deuxDecimales(articles.poids[i]),
               "\t ", deuxDecimales(articles.volume[i]), "\t ", deuxDecimales(articles.prix[i]),
               "\t ", deuxDecimales(ligne.poids), "\t ", deuxDecimales(ligne.volume), "\t ",
               deuxDecimales(ligne.prix), "\n");
        // Les limites se comparent aux totaux après chaque ligne.
        cumuler(totaux, ligne);
        // One limit can be reported several times. With a volume limit of 100 and lines of 60, 50
        // and 10 litres, the totals are 60, 110 and 120: the second line reports 10 and the third
        // 20.
        ajouterDepassements(avertissements.tampon, depassementsDe(totaux, session),
                            TEXTES_RECAPITULATIF);
    }
    ecrireTotaux(totaux, cagnotteDe(clients, session.numeroClient));
    if (avertissements.tampon.taille > 0) {
        ecrirePrompt("Attention : ");
        // Copied by length, taking only the part of the buffer that was filled.
        ajouterOctets(sortieStandard(), avertissements.octets, avertissements.tampon.taille);
    }
}

void supprimer_article_du_panier(const ParametresSession &session, const TableArticles &articles,
                                 TableClients &clients, Panier &panier) {
    // Searches the references of the cart, not those of the catalogue: an article that exists but
    // was not added is refused.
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
    const int c = ligneDuClient(clients, session.numeroClient);
    if (c != INTROUVABLE) {
        ajuster_cagnotte(clients.cagnotte[c], panier.quantite[k], quantite,
                         articles.prix[panier.article[k]]);
    }
    panier.quantite[k] = quantite;
    ecrireLigne("Quantité modifiée avec succès.");
}
