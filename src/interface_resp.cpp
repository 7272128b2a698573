// Dialogues du responsable : chaque écran pose toutes ses questions, les
// opérations du module responsable vérifient et modifient ensuite les tables.
#include "interface_resp.h"

#include "annonces.h"
#include "catalogue.h"
#include "client.h"
#include "lignes.h"
#include "responsable.h"
#include "saisie_lecture.h"
#include "saisie_menu.h"
#include "saisie_processus.h"
#include "saisie_sortie.h"
#include "textes.h"

namespace {

// Les vues écrivent les mêmes champs que les fichiers, autrement espacés.
constexpr DispositionArticle ARTICLE_LISTE = {"\t ", "\t  ", "\t  ", "\t  ", "\n\n"};
// Differs from the list layout only in its second and third separators, which have one space less.
// The strings follow the member order of DispositionArticle and share one type, so two swapped
// strings would still compile.
constexpr DispositionArticle ARTICLE_SEUL = {"\t ", "\t ", "\t ", "\t  ", "\n\n"};
constexpr DispositionClient CLIENT_LISTE = {"\t ", "\t\t ", "\t\t ", "\n\n"};
constexpr DispositionClient CLIENT_SEUL = {"\t ", "\t\t ", "\t ", "\n\n"};

// Confirmations du responsable : 0 veut dire oui.
constexpr int OUI_RESPONSABLE = 0;

// Lecture d'un mot de passe : un échec (ou un mot refusé) fait recommencer.
void lireNouveauMot(MotDePasse &mot) {
    // The loop is left normally only with a word that was both read and accepted. End of input
    // goes to finDeSaisie, since asking again could never get an answer. After a failed read or a
    // refused word the prompt is written and the whole word is read again.
    for (;;) {
        const Lecture l = lireMotSecret(mot.texte, sizeof mot.texte, mot.refuse);
        if (l == Lecture::Fin) {
            finDeSaisie();
        }
        // A read can return Ok and still set refuse, so both are tested. Without the second test a
        // refused word would be used as the new password.
        if (l == Lecture::Ok && !mot.refuse) {
            return;
        }
        ecrirePrompt("Veuillez recommencer la saisie : ");
    }
}

// Numéro lu une fois ; un échec ne désigne aucun client et s'affiche 0.
int lireNumeroClient(const TableClients &clients, int &numero) {
    ecrirePrompt("\tEntrez le numéro du client : ");
    numero = 0;
    if (lire(numero) != Lecture::Ok) {
        numero = 0;
        return INTROUVABLE;
    }
    return ligneDuClient(clients, numero);
}

// Les textes d'une vue d'une seule ligne : question, plainte, en-tête, absence.
struct TextesRecherche {
    // The initialisers in affichUnArticle and affichUnClient fill these members by position. All
    // four are plain strings, so a changed order would compile and show the wrong text at the
    // wrong moment.
    const char *question;
    const char *plainte;
    const char *entete;
    const char *introuvable;
};

using Recherche = int (*)(int cle, const int cles[], int n);

// Demande une clé positive, écrit l'en-tête, puis cherche la ligne qui la porte ;
// INTROUVABLE, après son message, quand il n'y en a pas.
int lireCleEtChercher(const TextesRecherche &textes, Recherche chercher, const int cles[], int n) {
    // The cle, cles and n given to chercher must describe the same table, with n the number of
    // rows in use. The returned index is valid for the other arrays of that table as long as no
    // row is removed.
    ecrireLigne(textes.question);
    int cle = 0;
    lireAvecPlainte(cle, positif, textes.plainte, Forme::Ligne);
    // The column titles are written before the search, so they also appear above the "not found"
    // message.
    ecrireLigne(textes.entete);
    const int i = chercher(cle, cles, n);
    if (i == INTROUVABLE) {
        ecrireLigne(textes.introuvable);
    }
    return i;
}

// The result is the number typed, not a truth value: 0 means yes here. Callers compare it with
// OUI_RESPONSABLE; writing if (lireOuiNon()) would reverse the answer.
int lireOuiNon() {
    int reponse = 0;
    lireAvecPlainte(reponse, ouiOuNon, "\t Veuillez entrer un choix valide ! ", Forme::Ligne);
    return reponse;
}

// Les tables de la session, et les mêmes telles que chargées : la sauvegarde y reconnaît
// les changements de la session parmi ceux des autres.
struct TablesResponsable {
    TableArticles articles;
    TableClients clients;
    TableArticles articlesAuChargement;
    TableClients clientsAuChargement;
};

void quitter(const TablesResponsable &t) {
    const int articlesEcrits = sauvegardArticles(t.articles, t.articlesAuChargement);
    const int clientsEcrits = sauvegarde_clients(t.clients, t.clientsAuChargement);
    if (articlesEcrits == ECRIT) {
        ecrireLigne(textes::ARTICLES_SAUVES);
    }
    if (clientsEcrits == ECRIT) {
        ecrireLigne(textes::CLIENTS_SAUVES);
    }
    ecrireLigne(textes::AU_REVOIR);
}

// Une option du menu : faux quand la session se termine.
using ActionResponsable = bool (*)(TablesResponsable &t);

// 0 est lu comme un choix sans en être un : une plainte, puis le menu à nouveau.
constexpr OptionMenu<ActionResponsable> MENU_RESPONSABLE[] = {
    {0, nullptr,
     [](TablesResponsable &) {
         ecrireLigne(textes::CHOIX_INVALIDE_RESPONSABLE);
         return true;
     }},
    {1, "Afficher les articles\t\t\t\t",
     [](TablesResponsable &t) {
         affichArticles(t.articles);
         return true;
     }},
    {2, "Afficher un article\t\t\t\t\t",
     [](TablesResponsable &t) {
         affichUnArticle(t.articles);
         return true;
     }},
    {3, "Afficher un client\t\t\t\t\t",
     [](TablesResponsable &t) {
         affichUnClient(t.clients);
         return true;
     }},
    {4, "Afficher les clients\t\t\t\t",
     [](TablesResponsable &t) {
         affichClients(t.clients);
         return true;
     }},
    {5, "Ajouter un article\t\t\t\t\t",
     [](TablesResponsable &t) {
         // The limit is the same CAPACITE that global_resp gives to the loading functions. The new
         // row exists only in memory until option 12 saves the tables.
         ajouterArticle(t.articles, CAPACITE);
         return true;
     }},
    {6, "Supprimer un article\t\t\t\t",
     [](TablesResponsable &t) {
         supprimerArticle(t.articles);
         return true;
     }},
    {7, "Modifier un article\t\t\t\t\t",
     [](TablesResponsable &t) {
         modifierArticle(t.articles);
         return true;
     }},
    {8, "Ajouter un client\t\t\t\t\t",
     [](TablesResponsable &t) {
         ajouterClient(t.clients, CAPACITE);
         return true;
     }},
    {9, "Modifier le statut du client\t\t\t",
     [](TablesResponsable &t) {
         affichModifClient(t.clients);
         return true;
     }},
    {10, "Supprimer un client\t\t\t\t",
     [](TablesResponsable &t) {
         suppressionClient(t.clients);
         return true;
     }},
    {11, "Modifier le mot de passe\t\t\t\t",
     [](TablesResponsable &) {
         // This option does not use the session tables. A new password is written to its own file
         // during the dialogue, so it does not wait for option 12 as changes to articles and
         // clients do.
         affichModifMDP();
         return true;
     }},
    {12, "Quittez.\t\t\t\t\t\t",
     [](TablesResponsable &t) {
         // This is the only action that returns false, which ends the loop in global_resp. It does
         // so whatever the two saves returned.
         quitter(t);
         return false;
     }},
};
// Chaque ligne du menu se ferme sous le bord du cadre.
static_assert(menuAligne(MENU_RESPONSABLE));

// Validation searches the same table that ecrireMenu displays and global_resp uses to run the
// action. A new option therefore needs just one entry in MENU_RESPONSABLE. Choice 0 passes this
// test because it has an entry of its own.
bool choixMenu(int v) { return optionDuMenu(MENU_RESPONSABLE, v) != nullptr; }

} // namespace

int affichageConnexion() {
    interdireImageMemoire();
    ecrirePrompt(textes::DEMANDE_MDP);
    MotDePasse mot;
    // Lecture simple : en fin d'entrée le mot reste vide et sera refusé.
    if (lireMotSecret(mot.texte, sizeof mot.texte, mot.refuse) != Lecture::Ok) {
        // A failed read does not return early: decodageMDP still runs with an empty word, so that
        // a missing password file is reported as such and not as a wrong password.
        mot.texte[0] = '\0';
    }
    // decodageMDP shifts the letters of mot in place, so from here on mot no longer holds what was
    // typed.
    const int r = decodageMDP(mot);
    if (r == MDP_OK) {
        ecrireLigne(textes::BORD_BIENVENUE);
        ecrireLigne(textes::BIENVENUE);
        ecrireLigne(textes::BORD_BIENVENUE);
        return MDP_OK;
    }
    if (r == MDP_FICHIER_ABSENT) {
        ecrireLigne(textes::MDP_ILLISIBLE);
        return MDP_FICHIER_ABSENT;
    }
    ecrireLigne(textes::BORD_REFUS);
    ecrireLigne(textes::REFUS_MDP);
    ecrireLigne(textes::BORD_REFUS);
    return MDP_DIFFERENT;
}

void affiche_resp() { ecrireMenu(MENU_RESPONSABLE); }

void menu_resp(int &choix) {
    affiche_resp();
    ecrirePrompt(textes::DEMANDE_CHOIX);
    // The function called after a refusal first drops the rest of the typed line, so that its
    // remains are not taken as the next answer, then shows the menu again with a different prompt.
    lireJusquA(choix, choixMenu, [] {
        viderLigne();
        affiche_resp();
        ecrirePrompt("Veuillez entrer un choix valide : ");
    });
}

void global_resp() {
    TablesResponsable t;
    chargementArticles(t.articles, CAPACITE);
    annoncerLectureIncomplete(CHEMIN_ARTICLES, t.articles.etatFichier);
    charger_clients(t.clients, CAPACITE);
    annoncerLectureIncomplete(CHEMIN_CLIENTS, t.clients.etatFichier);
    t.articlesAuChargement = t.articles;
    t.clientsAuChargement = t.clients;
    int choix = 0;
    do {
        menu_resp(choix);
    } while (optionDuMenu(MENU_RESPONSABLE, choix)->action(t));
}

void affichArticles(const TableArticles &articles) {
    ecrireLigne(textes::LISTE_ARTICLES);
    ecrireLigne(textes::COLONNES_ARTICLES);
    for (int i = 0; i < articles.nbArticles; ++i) {
        ecrireArticle(sortieStandard(), articles, i, ARTICLE_LISTE);
    }
}

void affichUnArticle(const TableArticles &articles) {
    const int i = lireCleEtChercher({"\tQuelle est la référence de l'article à rechercher ?",
                                     "\tEntrez une référence valide", textes::COLONNES_ARTICLES,
                                     "\t Article introuvable"},
                                    trouver_index_article, articles.ref, articles.nbArticles);
    // lireCleEtChercher has already written the message, so there is nothing to add. INTROUVABLE
    // must not reach ecrireArticle, which uses i directly as an index.
    if (i == INTROUVABLE) {
        return;
    }
    ecrireArticle(sortieStandard(), articles, i, ARTICLE_SEUL);
}

void affichUnClient(const TableClients &clients) {
    const int i = lireCleEtChercher({"\tVeuillez entrer le numéro du client à rechercher",
                                     "\t Veuillez entrez un numéro valide !",
                                     textes::COLONNES_CLIENTS, "Client introuvable"},
                                    trouver_index_client, clients.numero, clients.nbClients);
    if (i == INTROUVABLE) {
        return;
    }
    ecrireClient(sortieStandard(), clients, i, CLIENT_SEUL);
}

void affichClients(const TableClients &clients) {
    ecrireLigne(textes::LISTE_CLIENTS);
    ecrireLigne(textes::COLONNES_CLIENTS);
    for (int i = 0; i < clients.nbClients; ++i) {
        ecrireClient(sortieStandard(), clients, i, CLIENT_LISTE);
    }
    ecrireLigne(textes::FIN_LISTE_CLIENTS);
}

int ajouterArticle(TableArticles &articles, int capacite) {
    LigneArticle a;
    affichAjoutArticle(a.ref, a.poids, a.volume, a.prix);
    return insererArticle(articles, capacite, a);
}

void supprimerArticle(TableArticles &articles) {
    int ref = 0;
    affichSupprimerArticle(ref);
    int index = INTROUVABLE;
    rechercheRefArticle(articles.ref, ref, index, articles.nbArticles);
    if (index != INTROUVABLE) {
        retirerArticle(articles, index);
    }
}

void modifierArticle(TableArticles &articles) {
    LigneArticle a;
    affichModifierArticle(a.ref, a.poids, a.volume, a.prix);
    int index = INTROUVABLE;
    rechercheRefArticle(articles.ref, a.ref, index, articles.nbArticles);
    // Trouvé par sa référence : seules les valeurs changent.
    if (index != INTROUVABLE) {
        poserLigne(articles, index, a);
    }
}

void ajouterClient(TableClients &clients, int capacite) {
    int numero = 0;
    affichAjoutClient(clients.numero, clients.nbClients, numero);
    insererClient(clients, capacite, numero);
}

// Each value is asked again until it is positive. Whether the reference is already used is not
// checked here: insererArticle does that once all four answers are in.
void affichAjoutArticle(int &ref, float &poids, float &volume, float &prix) {
    ecrireLigne("\t Entrez la ref du nouveau produit");
    lireAvecPlainte(ref, positif, "\t Veuillez entrer une référence valide.", Forme::Ligne);
    ecrireLigne("\t Entrez le poids du nouveau produit");
    lireAvecPlainte(poids, positifReel, "\t Veuillez entrer un poids valide.", Forme::Ligne);
    ecrireLigne("\t Entrez le volume du nouveau produit");
    lireAvecPlainte(volume, positifReel, "\t Veuillez entrer un volume valide.", Forme::Ligne);
    ecrireLigne(textes::DEMANDE_PRIX_NOUVEAU);
    lireAvecPlainte(prix, positifReel, "\t Veuillez entrer un prix valide.", Forme::Ligne);
}

void affichSupprimerArticle(int &ref) {
    ecrireLigne("\t Quelle est la référence de l'article que vous voulez supprimer ?");
    lireAvecPlainte(ref, positif, "\t Veuillez entrer une référence valide.", Forme::Ligne);
}

// All four answers are taken before the reference is looked up. If it is unknown, modifierArticle
// drops the three new values after the message from rechercheRefArticle.
void affichModifierArticle(int &ref, float &poids, float &volume, float &prix) {
    ecrireLigne("\t Quelle est la référence de l'article que vous voulez modifier ?");
    lireAvecPlainte(ref, positif, "\t Veuillez entrer une référence correcte !", Forme::Ligne);
    ecrireLigne("\t Quel est le nouveau poids à entrer ?");
    lireAvecPlainte(poids, positifReel, "\t Veuillez entrer un poids correct !", Forme::Ligne);
    ecrireLigne("\t Quel est le nouveau volume à entrer ?");
    lireAvecPlainte(volume, positifReel, "\t Veuillez entrer un volume correct !", Forme::Ligne);
    ecrireLigne("\t Quel est le nouveau prix à entrer ?");
    lireAvecPlainte(prix, positifReel, "\t Veuillez entrer un prix correct !", Forme::Ligne);
}

void affichAjoutClient(const int numeros[], int n, int &numero) {
    ecrireLigne("\t Veuillez entrer le numéro du nouveau client");
    lireAvecPlainte(numero, positif, "Entrez un numéro valide !", Forme::Ligne);
    // This only warns: numero is still handed back to ajouterClient, which repeats the search and
    // stops without a second message. Removing either search would lose the message or let a
    // duplicate in.
    if (trouver_index_client(numero, numeros, n) != INTROUVABLE) {
        ecrireErreur("\t /!/ Client déjà existant. /!/\n");
    }
}

void affichModifClient(TableClients &clients) {
    int numero = 0;
    const int i = lireNumeroClient(clients, numero);
    if (i == INTROUVABLE) {
        ecrire("\t Le client ", numero, " n'a pas été trouvé. \n");
        return;
    }
    // Any state other than ACTIF is handled as suspended, so the only change offered for it is to
    // ACTIF. A client already ACTIF can only be moved to SUSPENDU.
    if (clients.etat[i] != ACTIF) {
        ecrire("\t La cagnotte du client ", clients.numero[i],
               " est suspendue, voulez-vous l'activer à nouveau ?\n ( Oui = 0 / Non = 1 )\n");
        if (lireOuiNon() == OUI_RESPONSABLE) {
            clients.etat[i] = ACTIF;
            ecrireLigne("\t La cagnotte n'est plus suspendu");
        } else {
            ecrireLigne("\t La cagnotte n'a pas été changé. Au revoir ! ");
        }
        return;
    }
    ecrirePrompt("\t La cagnotte du client n'est pas suspendu, voulez-vous le suspendre ?\n"
                 " ( Oui = 0 / Non = 1 )\n ");
    if (lireOuiNon() == OUI_RESPONSABLE) {
        clients.etat[i] = SUSPENDU;
        ecrireLigne("\t La cagnotte est maintenant suspendu");
    } else {
        ecrireLigne("\t La cagnotte n'a pas été changé. Au revoir ! ");
    }
}

void suppressionClient(TableClients &clients) {
    int numero = 0;
    const int i = lireNumeroClient(clients, numero);
    if (i == INTROUVABLE) {
        ecrire("\t Le client ", numero, " n'a pas été trouvé. \n");
        return;
    }
    ecrireLigne("\tÊtes-vous sur de vouloir supprimer ce client ? ( Oui = 0 / Non = 1 )");
    if (lireOuiNon() != OUI_RESPONSABLE) {
        ecrire("\t Le client ", clients.numero[i], " n'a pas été supprimé.\n");
        return;
    }
    // The number is copied before the removal because row i must not be read for this client once
    // retirerClient has changed the table.
    const int supprime = clients.numero[i];
    retirerClient(clients, i);
    ecrire("Le client ", supprime, " a été supprimé.\n");
}

void affichModifMDP() {
    ecrireLigne(textes::MODIF_MDP_ENTREE);
    ecrireLigne(textes::MODIF_MDP_QUESTION);
    int reponse = 0;
    lireAvecPlainte(reponse, ouiOuNon, "/!/ Entrez une valeur valide /!/", Forme::Prompt);
    if (reponse != OUI_RESPONSABLE) {
        ecrireLigne("\t Vous quittez le menu de modification du mot de passe.");
        return;
    }
    MotDePasse nouveau;
    MotDePasse confirmation;
    ecrirePrompt(textes::NOUVEAU_MDP);
    lireNouveauMot(nouveau);
    ecrireLigne(textes::CONFIRMATION_MDP);
    lireNouveauMot(confirmation);
    ecrireLigne(textes::NOUVEAU_DECALAGE);
    int decalage = 0;
    lireAvecPlainte(decalage, positifOuNul,
                    "\t Veuillez entrer un nombre valide : ", Forme::Prompt);
    // Zero means the new password was written. Any other result covers both two different words
    // and a failed write; the exact reason has already been written by the function called, so
    // this line adds just the general outcome.
    if (verifModifMDP(nouveau.texte, confirmation.texte, decalage) == 0) {
        ecrireLigne(textes::MDP_MODIFIE);
    } else {
        ecrireLigne(textes::MDP_NON_MODIFIE);
    }
}
