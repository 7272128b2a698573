// Le catalogue des articles et son fichier : chargement et sauvegarde, forme d'un article
// écrit, recherches par référence. Les deux interfaces le lisent ; seul le responsable le
// change et l'enregistre.
#pragma once

#include <cstddef>

#include "flux.h"
#include "lignes.h"
#include "tables.h"
#include "tampon.h"

inline constexpr const char *CHEMIN_ARTICLES = "donnee/articles.txt";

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

/// Lit un article du fichier du catalogue ; Fin seulement quand le fichier s'achève proprement
/// avant lui.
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
