// Les textes fixes du programme que les tests comparent, en un seul exemplaire : les
// écrans et les messages les écrivent d'ici, les tests forment leurs attendus des mêmes
// textes au lieu d'en garder une copie. Un texte qu'un test doit voir vient ici ; ceux
// qu'aucun test ne nomme (colonnes des récapitulatifs, questions des dialogues) restent
// dans leur écran. Les menus n'y sont pas : chacun est le tableau de ses options
// (interface_resp.cpp, interface_client.cpp), et les tests font écrire le menu par le
// programme. Un texte qui entoure un nombre, un nom ou un chemin est coupé autour.
#pragma once

namespace textes {

// ---------------------------------------------------------------------------
// Ligne de commande (le nom de l'argument ou du dossier s'écrit entre deux textes)

inline constexpr const char *AIDE =
    "Usage : magasin [-C DOSSIER]\n"
    "        magasin [-C DOSSIER] --sauvegarder COPIE\n"
    "        magasin [-C DOSSIER] --restaurer COPIE\n"
    "Caisse en console : catalogue, fichier des clients, panier et cagnotte.\n"
    "\n"
    "  -C, --dossier=DOSSIER    travailler dans DOSSIER (données : DOSSIER/donnee/)\n"
    "      --sauvegarder=COPIE  créer COPIE et y copier donnee/, puis quitter\n"
    "      --restaurer=COPIE    remettre donnee/ depuis COPIE, puis quitter\n"
    "  -h, --help               afficher cette aide, puis quitter\n"
    "      --version            afficher la version, puis quitter\n"
    "\n"
    "Les données sont les fichiers articles.txt, client.txt et mdp.txt du dossier donnee/\n"
    "du dossier de travail. COPIE part du dossier où mènent les -C écrits avant elle.\n"
    "Manuel complet : man magasin\n";
inline constexpr const char *ARGUMENT_INCONNU = "magasin : argument inconnu « ";
inline constexpr const char *ESSAYEZ_AIDE = " »\nEssayez « magasin --help ».\n";
inline constexpr const char *DOSSIER_INACCESSIBLE = "magasin : impossible d'aller dans ";
inline constexpr const char *PAS_DE_DONNEE = "magasin : pas de dossier donnee/ dans ";
inline constexpr const char *LANCEZ_DEPUIS =
    " ; lancez magasin depuis le dossier du magasin, ou avec -C DOSSIER.\n";

// ---------------------------------------------------------------------------
// Copie et remise du dossier des données (COPIE s'écrit entre le texte et la suite)

inline constexpr const char *COPIE_FAITE = "magasin : copie de donnee/ faite dans ";
inline constexpr const char *REMISE_FAITE = "magasin : donnee/ remis depuis ";
inline constexpr const char *COPIE_IMPOSSIBLE = "magasin : copie impossible vers ";
inline constexpr const char *REMISE_IMPOSSIBLE = "magasin : remise impossible depuis ";
/// Suit le chemin du fichier de la copie que la remise refuse.
inline constexpr const char *NE_SE_LIT_PAS_EN_ENTIER = " ne se lit pas en entier";
/// Le dossier des données, quand c'est lui qui ne s'ouvre pas.
inline constexpr const char *DOSSIER_DONNEE = "donnee";
inline constexpr const char *UNE_SEULE_COPIE =
    "magasin : --sauvegarder et --restaurer ne vont qu'une fois, seules\n"
    "Essayez « magasin --help ».\n";

// ---------------------------------------------------------------------------
// Choix de l'interface

inline constexpr const char *CHOIX_INTERFACE = "Choix de l'interface: ";
inline constexpr const char *INTERFACE_RESPONSABLE =
    "1. Interface 'responsable': Pour les responsables";
inline constexpr const char *INTERFACE_CLIENT = "2. Interface 'Client'     : Pour les clients";
inline constexpr const char *DEMANDE_INTERFACE = "Vous choisissez l'interface n°: ";
inline constexpr const char *INTERFACE_REFUSEE =
    "ERREUR : Veuillez entrer un choix valide (1 ou 2) : ";
inline constexpr const char *RESPONSABLE_CHOISI = "Vous avez choisi l'interface responsable.";
inline constexpr const char *CLIENT_CHOISI = "Vous avez choisi l'interface client.";

// ---------------------------------------------------------------------------
// Menus : le cadre commun et la question

inline constexpr const char *ENTETE_MENU =
    "\n"
    "+-------------+\n"
    "|| Bonjour ! ||\n"
    "+-------------+\n"
    "\n"
    "+----------------------------------------------------------------+\n"
    "|| Que voulez-vous faire ?\t\t\t\t\t||\n";
inline constexpr const char *PIED_MENU =
    "+----------------------------------------------------------------+\n";
inline constexpr const char *DEMANDE_CHOIX = "Vous choisissez: ";

// ---------------------------------------------------------------------------
// Connexion du responsable

inline constexpr const char *DEMANDE_MDP = "Entrer le mot de passe responsable : ";
inline constexpr const char *BORD_BIENVENUE = "+--------------------------------------------+";
inline constexpr const char *BIENVENUE = "|| Mot de passe correct, bienvenue patron ! ||";
inline constexpr const char *BORD_REFUS = "+--------------------------------------------------+";
inline constexpr const char *REFUS_MDP = "|| \tMot de passe incorrect, Au revoir ! \t||";
inline constexpr const char *MDP_ILLISIBLE = "\t Problème ouverture fichier !";

// ---------------------------------------------------------------------------
// Session du responsable

inline constexpr const char *CHOIX_INVALIDE_RESPONSABLE = "Veuillez entrer un choix valide ! ";
inline constexpr const char *ARTICLES_SAUVES = "Sauvegarde des articles effectuée.";
inline constexpr const char *CLIENTS_SAUVES = "Sauvegarde des clients effectuée.";
inline constexpr const char *AU_REVOIR = "Au revoir !";

inline constexpr const char *LISTE_ARTICLES = "\t Liste des articles\n";
inline constexpr const char *COLONNES_ARTICLES = "\t Ref\t Poids\t Volume\t Prix";
inline constexpr const char *LISTE_CLIENTS = "\t Liste des clients";
inline constexpr const char *COLONNES_CLIENTS = "\t NumClient\t Cagnotte\t Etat";
inline constexpr const char *FIN_LISTE_CLIENTS = "\t Fin de la liste !";

inline constexpr const char *DEMANDE_PRIX_NOUVEAU = "\t Entrez le prix du nouveau produit";
inline constexpr const char *ARTICLE_NON_TROUVE = "\t Article non trouvé.\n";
inline constexpr const char *TABLEAU_PLEIN_AJOUT = "Tableau plein !";
inline constexpr const char *ARTICLES_NON_ECRITS = "\n Problème ouverture ficher\n";

inline constexpr const char *MODIF_MDP_ENTREE =
    "\t /!/ Vous entrez dans le menu de modification du mot de passe /!/";
inline constexpr const char *MODIF_MDP_QUESTION =
    "\t Êtes-vous sur de vouloir changer le mot de passe ?\n"
    " Si oui, entrez 0 et sinon entrez 1";
inline constexpr const char *NOUVEAU_MDP = "Veuillez entrer le nouveau mot de passe.\n\n"
                                           "\tMAXIXMUM 20 CARACTERES ET SEULEMENT DES LETTRES";
inline constexpr const char *CONFIRMATION_MDP = "Veuillez entrer à nouveau le mot de passe.";
inline constexpr const char *NOUVEAU_DECALAGE = "\t Veuillez entrer le nouveau décalage";
inline constexpr const char *MDP_MODIFIE = "\t Mot de passe modifié !";
inline constexpr const char *MDP_NON_MODIFIE =
    "\t/!/ Erreur lors du changement de mot de passe. /!/";
inline constexpr const char *MDP_DIFFERENTS = "\tLes mot de passe ne sont pas identiques !\n";
inline constexpr const char *MDP_NON_ECRIT = "Erreur lors de l'ouverture du fichier.\n";

// ---------------------------------------------------------------------------
// Session du client

inline constexpr const char *DEMANDE_NUMERO_CLIENT = "Veuillez saisir votre numéro de client : ";
inline constexpr const char *NUMERO_CLIENT_REFUSE =
    "ERREUR : Veuillez entrer un numéro de client valide : ";
inline constexpr const char *DEMANDE_AVEC_BUDGET =
    "Voulez-vous définir un budget à ne pas dépasser ? (1 pour Oui, 0 pour Non) : ";
inline constexpr const char *DEMANDE_VOLUME =
    "Veuillez saisir la taille disponible du véhicule (en litres) : ";
inline constexpr const char *DEMANDE_CHARGE =
    "Veuillez saisir la charge maximale autorisée (en kg) : ";
inline constexpr const char *CHOIX_INVALIDE_CLIENT = "ERREUR : Veuillez entrer un choix valide : ";
inline constexpr const char *DEMANDE_DEDUCTION =
    "Voulez-vous déduire de votre cagnotte avant de quitter ? (1 pour Oui, 0 pour Non) : ";
inline constexpr const char *DEMANDE_MONTANT = "Entrez le montant à déduire de votre cagnotte : ";
inline constexpr const char *MONTANT_INVALIDE =
    "Montant invalide. Impossible de déduire la cagnotte.";
inline constexpr const char *CAGNOTTE_INDISPONIBLE =
    "Cagnotte indisponible. Impossible de déduire la cagnotte.";
inline constexpr const char *MONTANT_DEDUIT = "Le montant a été déduit de votre cagnotte.";
inline constexpr const char *CLIENT_NON_TROUVE =
    "Client non trouvé. Impossible de déduire la cagnotte.";
inline constexpr const char *CAGNOTTE_SUSPENDUE =
    "Cagnotte suspendue. Impossible de déduire la cagnotte.";
inline constexpr const char *CAGNOTTE_INSUFFISANTE =
    "Cagnotte insuffisante. Impossible de déduire la cagnotte.";
inline constexpr const char *PANIER_PLEIN =
    "Le panier est plein : impossible d'ajouter un article.\n";

// ---------------------------------------------------------------------------
// Fichiers de données et verrou (le chemin s'écrit entre FICHIER et la suite)

inline constexpr const char *TABLEAU_PLEIN = "Tableau plein";
inline constexpr const char *FICHIER = "Fichier ";
inline constexpr const char *LECTURE_INCOMPLETE =
    " : lecture incomplète, il ne sera pas réécrit.\n";
inline constexpr const char *NON_LU_EN_ENTIER = " non réécrit : il n'a pas été lu en entier.\n";
inline constexpr const char *TROP_D_ENREGISTREMENTS = " non réécrit : plus de ";
inline constexpr const char *AVEC_LES_AUTRES = " enregistrements avec les autres sessions.\n";
inline constexpr const char *VERROU = "Verrou ";
inline constexpr const char *VERROU_INUTILISABLE = " inutilisable : ";
inline constexpr const char *SANS_VERROU = " ; enregistrement sans verrou.\n";
inline constexpr const char *EN_ATTENTE_DU_VERROU =
    "Enregistrement en attente : une autre session tient le verrou ";
/// Précède la raison du système quand un fichier ne s'ouvre pas.
inline constexpr const char *ECHEC_OUVERTURE = "fopen: ";

// ---------------------------------------------------------------------------
// Entrée et sortie standard

inline constexpr const char *FIN_DE_SAISIE =
    "\nFin de saisie : session interrompue sans sauvegarde.\n";
/// Précède la raison du système quand la sortie standard n'a pas pu être écrite.
inline constexpr const char *SORTIE_ILLISIBLE = "Erreur d'écriture sur la sortie standard : ";

} // namespace textes
