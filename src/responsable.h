// Côté responsable, les opérations sans dialogue : ajout et retrait d'une ligne du catalogue,
// fichier du mot de passe et son chiffrement. Les dialogues qui demandent puis appliquent sont
// dans interface_resp ; le fichier du catalogue dans catalogue.
#pragma once

#include "lignes.h"
#include "tables.h"

inline constexpr const char *CHEMIN_MDP = "donnee/mdp.txt";

// Résultats de ajouterArticle et insererArticle.
constexpr int AJOUT_OK = 0;
constexpr int AJOUT_EXISTANT = -1;
constexpr int AJOUT_PLEIN = -2;

// Résultats de decodageMDP (et de affichageConnexion).
constexpr int MDP_OK = 0;
constexpr int MDP_FICHIER_ABSENT = -1;
constexpr int MDP_DIFFERENT = -2;

/// Ajoute un article déjà saisi ; AJOUT_OK, AJOUT_EXISTANT ou AJOUT_PLEIN (avec leur message).
int insererArticle(TableArticles &articles, int capacite, const LigneArticle &article);
/// Retire la ligne index du catalogue en gardant l'ordre des suivantes.
void retirerArticle(TableArticles &articles, int index);
/// Ajoute le client numero (cagnotte 0, actif) s'il est nouveau ; "Tableau plein !" quand le
/// registre a déjà capacite clients.
void insererClient(TableClients &clients, int capacite, int numero);

// Un mot de passe, tapé ou enregistré : au plus 20 octets ; refuse quand le mot était plus
// long ou contenait un octet nul (il ne peut alors correspondre à rien).
struct MotDePasse {
    char texte[LONGUEUR_MDP_MAX + 1] = "";
    bool refuse = false;
};

// Le mot enregistré n'est jamais déchiffré : la vérification chiffre le mot tapé et compare
// les deux textes chiffrés. Une seule opération, donc, sous deux noms, un par usage.

/// Chiffre le mot à enregistrer : chaque lettre avance de decalage places (casse gardée,
/// autres octets inchangés), en place.
void chiffrementCesar(char *texte, int decalage);
/// Chiffre de même le mot tapé, pour le comparer au mot enregistré (malgré son nom, rien
/// n'est déchiffré).
void dechiffrerCesar(char *texte, int decalage);
/// Lit un fichier du mot de passe ouvert : MDP_OK, ou MDP_DIFFERENT quand il ne se lit pas
/// comme un mot d'au plus 20 octets suivi d'un nombre.
int lireMotDePasseDe(int fd, MotDePasse &stocke, int &decalage);
/// Compare le mot tapé (chiffré en place) au fichier ; MDP_OK, MDP_FICHIER_ABSENT ou MDP_DIFFERENT.
int decodageMDP(MotDePasse &mot);
/// Enregistre le nouveau mot si la confirmation est identique ; 0, sinon -1.
int verifModifMDP(char *nouveau, const char *confirmation, int decalage);
/// Chiffre le mot en place et réécrit le fichier du mot de passe ; 0, ou -1.
int enregistrerMotDePasse(char *mot, int decalage);
