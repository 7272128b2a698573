// Côté responsable : fichier et recherches du catalogue, modifications du
// catalogue, ajout d'un client, fichier du mot de passe et son chiffrement.
#pragma once

#include <cstddef>

#include "lignes.h"
#include "saisie_lecture.h"
#include "saisie_sortie.h"
#include "tables.h"

inline constexpr const char *CHEMIN_ARTICLES = "donnee/articles.txt";
inline constexpr const char *CHEMIN_MDP = "donnee/mdp.txt";

// Résultats de ajouterArticle.
constexpr int AJOUT_OK = 0;
constexpr int AJOUT_EXISTANT = -1;
constexpr int AJOUT_PLEIN = -2;

// Résultats de decodageMDP (et de affichageConnexion).
constexpr int MDP_OK = 0;
constexpr int MDP_FICHIER_ABSENT = -1;
constexpr int MDP_DIFFERENT = -2;

// Un article écrit : référence, poids, volume, prix ("%d", puis "%.2f"), et les textes qui
// les entourent, qui diffèrent du fichier aux vues.
struct DispositionArticle {
    const char *avantRef;
    const char *apresRef;
    const char *apresPoids;
    const char *apresVolume;
    const char *fin;
};

/// Le fichier du catalogue : "\t %d\t  %.2f\t %.2f\t %.2f\n".
inline constexpr DispositionArticle ARTICLE_FICHIER = {"\t ", "\t  ", "\t ", "\t ", "\n"};

/// Plus grande longueur d'un article écrit ainsi.
constexpr std::size_t longueurMax(const DispositionArticle &d) {
    return longueurTexte(d.avantRef) + LONGUEUR_MAX_ENTIER + longueurTexte(d.apresRef) +
           longueurTexte(d.apresPoids) + longueurTexte(d.apresVolume) + longueurTexte(d.fin) +
           3 * LONGUEUR_MAX_DEUX_DECIMALES;
}

/// Lit un article du fichier du catalogue ; Fin seulement quand le fichier s'achève
/// proprement avant lui.
Lecture lireArticle(Flux &flux, LigneArticle &a);
/// Remplit le catalogue depuis son fichier ; nombre d'articles lus, ou -1 si l'ouverture échoue.
int chargementArticles(TableArticles &articles, int capacite);
/// Réécrit le fichier du catalogue en gardant les changements que d'autres sessions y ont
/// enregistrés depuis le chargement (auChargement) ; ECRIT, ou NON_ECRIT après le message d'erreur.
int sauvegardArticles(const TableArticles &articles, const TableArticles &auChargement);
/// Écrit l'article i avec cette disposition.
void ecrireArticle(Tampon &t, const TableArticles &articles, int i, const DispositionArticle &d);

/// Indice de la première des n références égale à ref, ou INTROUVABLE.
inline int trouver_index_article(int ref, const int refs[], int n) {
    return trouverCle(ref, refs, n);
}
/// Même recherche pour les écrans du responsable, avec un message quand elle échoue.
void rechercheRefArticle(const int refs[], int ref, int &index, int n);

/// Demande un article puis l'ajoute ; AJOUT_OK, AJOUT_EXISTANT ou AJOUT_PLEIN.
int ajouterArticle(TableArticles &articles, int capacite);
/// Ajoute un article déjà saisi ; mêmes résultats et mêmes messages.
int insererArticle(TableArticles &articles, int capacite, const LigneArticle &article);
/// Demande une référence puis supprime l'article.
void supprimerArticle(TableArticles &articles);
/// Retire la ligne index du catalogue en gardant l'ordre des suivantes.
void retirerArticle(TableArticles &articles, int index);
/// Demande une référence et trois valeurs puis modifie l'article.
void modifierArticle(TableArticles &articles);

/// Demande un numéro puis ajoute le client (cagnotte 0, actif) s'il est nouveau.
void ajouterClient(TableClients &clients, int capacite);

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
/// Lit le mot chiffré et le décalage du fichier du mot de passe ouvert (laissé ouvert) ;
/// MDP_OK, ou MDP_DIFFERENT quand ce n'est pas un mot d'au plus 20 octets suivi d'un nombre.
int lireMotDePasseDe(int fd, MotDePasse &stocke, int &decalage);
/// Compare le mot tapé (chiffré en place) au fichier ; MDP_OK, MDP_FICHIER_ABSENT ou MDP_DIFFERENT.
int decodageMDP(MotDePasse &mot);
/// Enregistre le nouveau mot si la confirmation est identique ; 0, sinon -1.
int verifModifMDP(char *nouveau, const char *confirmation, int decalage);
/// Chiffre le mot en place et réécrit le fichier du mot de passe ; 0, ou -1.
int enregistrerMotDePasse(char *mot, int decalage);
