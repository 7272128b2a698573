// Dialogues du responsable : chaque écran pose toutes ses questions, les
// opérations du module responsable vérifient et modifient ensuite les tables.
#include "interface_resp.h"

#include "client.h"
#include "responsable.h"
#include "saisie.h"

namespace {

constexpr int QUITTER = 12;
constexpr int OUI = 0;

bool positif(int v) { return v > 0; }
bool positifReel(float v) { return v > 0.0F; }
bool positifOuNul(int v) { return v >= 0; }
bool ouiOuNon(int v) { return v == 0 || v == 1; }
bool choixMenu(int v) { return v >= 0 && v <= QUITTER; }

// Lecture d'un mot de passe : un échec (ou un mot trop long) fait recommencer.
void lireNouveauMot(char *mot) {
    for (;;) {
        bool tropLong = false;
        const Lecture l = lireMotSecret(mot, TAILLE_MOT, tropLong);
        if (l == Lecture::Fin) {
            finDeSaisie();
        }
        if (l == Lecture::Ok && !motTropLong(mot)) {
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
    return trouver_index_client(numero, clients.numero, clients.nbClients);
}

int lireOuiNon() {
    int reponse = 0;
    lireAvecPlainte(reponse, ouiOuNon, "\t Veuillez entrer un choix valide ! ", Forme::Ligne);
    return reponse;
}

void quitter(const TableArticles &articles, const TableClients &clients) {
    const int articlesEcrits = sauvegardArticles(articles);
    const int clientsEcrits = sauvegarde_clients(clients);
    if (articlesEcrits == ECRIT) {
        ecrireLigne("Sauvegarde des articles effectuée.");
    }
    if (clientsEcrits == ECRIT) {
        ecrireLigne("Sauvegarde des clients effectuée.");
    }
    ecrireLigne("Au revoir !");
}

// Une option du menu ; faux quand la session se termine.
bool executer(int choix, TableArticles &articles, TableClients &clients) {
    switch (choix) {
    case 1: affichArticles(articles); break;
    case 2: affichUnArticle(articles); break;
    case 3: affichUnClient(clients); break;
    case 4: affichClients(clients); break;
    case 5: ajouterArticle(articles, CAPACITE); break;
    case 6: supprimerArticle(articles); break;
    case 7: modifierArticle(articles); break;
    case 8: ajouterClient(clients, CAPACITE); break;
    case 9: affichModifClient(clients); break;
    case 10: suppressionClient(clients); break;
    case 11: affichModifMDP(); break;
    case QUITTER: quitter(articles, clients); return false;
    default: ecrireLigne("Veuillez entrer un choix valide ! "); break;
    }
    return true;
}

} // namespace

int affichageConnexion() {
    ecrirePrompt("Entrer le mot de passe responsable : ");
    char mot[TAILLE_MOT] = "";
    bool tropLong = false;
    // Lecture simple : en fin d'entrée le mot reste vide et sera refusé.
    if (lireMotSecret(mot, sizeof mot, tropLong) != Lecture::Ok) {
        mot[0] = '\0';
    }
    const int r = decodageMDP(mot);
    if (r == MDP_OK) {
        ecrireLigne("+--------------------------------------------+");
        ecrireLigne("|| Mot de passe correct, bienvenue patron ! ||");
        ecrireLigne("+--------------------------------------------+");
        return MDP_OK;
    }
    if (r == MDP_FICHIER_ABSENT) {
        ecrireLigne("\t Problème ouverture fichier !");
        return MDP_FICHIER_ABSENT;
    }
    ecrireLigne("+--------------------------------------------------+");
    ecrireLigne("|| \tMot de passe incorrect, Au revoir ! \t||");
    ecrireLigne("+--------------------------------------------------+");
    return MDP_DIFFERENT;
}

void affiche_resp() {
    ecrireEnteteMenu();
    ecrirePrompt("||\t1 : Afficher les articles\t\t\t\t||\n"
                 "||\t2 : Afficher un article\t\t\t\t\t||\n"
                 "||\t3 : Afficher un client\t\t\t\t\t||\n"
                 "||\t4 : Afficher les clients\t\t\t\t||\n"
                 "||\t5 : Ajouter un article\t\t\t\t\t||\n"
                 "||\t6 : Supprimer un article\t\t\t\t||\n"
                 "||\t7 : Modifier un article\t\t\t\t\t||\n"
                 "||\t8 : Ajouter un client\t\t\t\t\t||\n"
                 "||\t9 : Modifier le statut du client\t\t\t||\n"
                 "||\t10 : Supprimer un client\t\t\t\t||\n"
                 "||\t11 : Modifier le mot de passe\t\t\t\t||\n"
                 "||\t12 : Quittez.\t\t\t\t\t\t||\n"
                 "+----------------------------------------------------------------+\n");
}

void menu_resp(int &choix) {
    affiche_resp();
    ecrirePrompt("Vous choisissez: ");
    lireJusquA(choix, choixMenu, [] {
        viderLigne();
        affiche_resp();
        ecrirePrompt("Veuillez entrer un choix valide : ");
    });
}

void global_resp() {
    TableArticles articles;
    TableClients clients;
    chargementArticles(articles, CAPACITE);
    charger_clients(clients, CAPACITE);
    int choix = 0;
    do {
        menu_resp(choix);
    } while (executer(choix, articles, clients));
}

void affichArticles(const TableArticles &articles) {
    ecrireLigne("\t Liste des articles\n");
    ecrireLigne("\t Ref\t Poids\t Volume\t Prix");
    for (int i = 0; i < articles.nbArticles; ++i) {
        ecrire("\t %d\t  %.2f\t  %.2f\t  %.2f\n\n", articles.ref[i],
               static_cast<double>(articles.poids[i]), static_cast<double>(articles.volume[i]),
               static_cast<double>(articles.prix[i]));
    }
}

void affichUnArticle(const TableArticles &articles) {
    ecrireLigne("\tQuelle est la référence de l'article à rechercher ?");
    int ref = 0;
    lireAvecPlainte(ref, positif, "\tEntrez une référence valide", Forme::Ligne);
    ecrireLigne("\t Ref\t Poids\t Volume\t Prix");
    const int i = trouver_index_article(ref, articles.ref, articles.nbArticles);
    if (i == INTROUVABLE) {
        ecrireLigne("\t Article introuvable");
        return;
    }
    ecrire("\t %d\t %.2f\t %.2f\t  %.2f\n\n", articles.ref[i],
           static_cast<double>(articles.poids[i]), static_cast<double>(articles.volume[i]),
           static_cast<double>(articles.prix[i]));
}

void affichUnClient(const TableClients &clients) {
    ecrireLigne("\tVeuillez entrer le numéro du client à rechercher");
    int numero = 0;
    lireAvecPlainte(numero, positif, "\t Veuillez entrez un numéro valide !", Forme::Ligne);
    ecrireLigne("\t NumClient\t Cagnotte\t Etat");
    const int i = trouver_index_client(numero, clients.numero, clients.nbClients);
    if (i == INTROUVABLE) {
        ecrireLigne("Client introuvable");
        return;
    }
    ecrire("\t %d\t\t %.2f\t %d\n\n", clients.numero[i], static_cast<double>(clients.cagnotte[i]),
           clients.etat[i]);
}

void affichClients(const TableClients &clients) {
    ecrireLigne("\t Liste des clients");
    ecrireLigne("\t NumClient\t Cagnotte\t Etat");
    for (int i = 0; i < clients.nbClients; ++i) {
        ecrire("\t %d\t\t %.2f\t\t %d\n\n", clients.numero[i],
               static_cast<double>(clients.cagnotte[i]), clients.etat[i]);
    }
    ecrireLigne("\t Fin de la liste !");
}

void affichAjoutArticle(int &ref, float &poids, float &volume, float &prix) {
    ecrireLigne("\t Entrez la ref du nouveau produit");
    lireAvecPlainte(ref, positif, "\t Veuillez entrer une référence valide.", Forme::Ligne);
    ecrireLigne("\t Entrez le poids du nouveau produit");
    lireAvecPlainte(poids, positifReel, "\t Veuillez entrer un poids valide.", Forme::Ligne);
    ecrireLigne("\t Entrez le volume du nouveau produit");
    lireAvecPlainte(volume, positifReel, "\t Veuillez entrer un volume valide.", Forme::Ligne);
    ecrireLigne("\t Entrez le prix du nouveau produit");
    lireAvecPlainte(prix, positifReel, "\t Veuillez entrer un prix valide.", Forme::Ligne);
}

void affichSupprimerArticle(int &ref) {
    ecrireLigne("\t Quelle est la référence de l'article que vous voulez supprimer ?");
    lireAvecPlainte(ref, positif, "\t Veuillez entrer une référence valide.", Forme::Ligne);
}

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
    if (trouver_index_client(numero, numeros, n) != INTROUVABLE) {
        ecrireErreur("\t /!/ Client déjà existant. /!/\n");
    }
}

void affichModifClient(TableClients &clients) {
    int numero = 0;
    const int i = lireNumeroClient(clients, numero);
    if (i == INTROUVABLE) {
        ecrire("\t Le client %d n'a pas été trouvé. \n", numero);
        return;
    }
    if (clients.etat[i] != ACTIF) {
        ecrire("\t La cagnotte du client %d est suspendue, voulez-vous l'activer à nouveau ?\n"
               " ( Oui = 0 / Non = 1 )\n",
               clients.numero[i]);
        if (lireOuiNon() == OUI) {
            clients.etat[i] = ACTIF;
            ecrireLigne("\t La cagnotte n'est plus suspendu");
        } else {
            ecrireLigne("\t La cagnotte n'a pas été changé. Au revoir ! ");
        }
        return;
    }
    ecrirePrompt("\t La cagnotte du client n'est pas suspendu, voulez-vous le suspendre ?\n"
                 " ( Oui = 0 / Non = 1 )\n ");
    if (lireOuiNon() == OUI) {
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
        ecrire("\t Le client %d n'a pas été trouvé. \n", numero);
        return;
    }
    ecrireLigne("\tÊtes-vous sur de vouloir supprimer ce client ? ( Oui = 0 / Non = 1 )");
    if (lireOuiNon() != OUI) {
        ecrire("\t Le client %d n'a pas été supprimé.\n", clients.numero[i]);
        return;
    }
    const int supprime = clients.numero[i];
    for (int j = i; j + 1 < clients.nbClients; ++j) {
        clients.numero[j] = clients.numero[j + 1];
        clients.cagnotte[j] = clients.cagnotte[j + 1];
        clients.etat[j] = clients.etat[j + 1];
    }
    --clients.nbClients;
    ecrire("Le client %d a été supprimé.\n", supprime);
}

void affichModifMDP() {
    ecrireLigne("\t /!/ Vous entrez dans le menu de modification du mot de passe /!/");
    ecrireLigne("\t Êtes-vous sur de vouloir changer le mot de passe ?\n"
                " Si oui, entrez 0 et sinon entrez 1");
    int reponse = 0;
    lireAvecPlainte(reponse, ouiOuNon, "/!/ Entrez une valeur valide /!/", Forme::Prompt);
    if (reponse != OUI) {
        ecrireLigne("\t Vous quittez le menu de modification du mot de passe.");
        return;
    }
    char nouveau[TAILLE_MOT] = "";
    char confirmation[TAILLE_MOT] = "";
    ecrirePrompt("Veuillez entrer le nouveau mot de passe.\n\n"
                 "\tMAXIXMUM 20 CARACTERES ET SEULEMENT DES LETTRES");
    lireNouveauMot(nouveau);
    ecrireLigne("Veuillez entrer à nouveau le mot de passe.");
    lireNouveauMot(confirmation);
    ecrireLigne("\t Veuillez entrer le nouveau décalage");
    int decalage = 0;
    lireAvecPlainte(decalage, positifOuNul,
                    "\t Veuillez entrer un nombre valide : ", Forme::Prompt);
    if (verifModifMDP(nouveau, confirmation, decalage) == 0) {
        ecrireLigne("\t Mot de passe modifié !");
    } else {
        ecrireLigne("\t/!/ Erreur lors du changement de mot de passe. /!/");
    }
}
