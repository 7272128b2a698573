// Le fichier du catalogue : sa ligne lue et écrite, son chargement et sa sauvegarde dits dans
// les mots du catalogue.
#include "catalogue.h"

#include "annonces.h"
#include "flux.h"
#include "lignes.h"
#include "saisie_sortie.h"
#include "sauvegarde.h"
#include "textes.h"

Lecture lireArticle(Flux &flux, LigneArticle &a) {
    const Lecture l = lireEntierDeFichier(flux, a.ref);
    if (l != Lecture::Ok) {
        return l;
    }
    if (lireReelDeFichier(flux, a.poids) != Lecture::Ok ||
        lireReelDeFichier(flux, a.volume) != Lecture::Ok ||
        lireReelDeFichier(flux, a.prix) != Lecture::Ok) {
        return Lecture::Echec;
    }
    return Lecture::Ok;
}

namespace {

void ecrireLigneDuCatalogue(Tampon &t, const TableArticles &articles, int i) {
    ecrireArticle(t, articles, i, ARTICLE_FICHIER);
}

void signalerEchecDuCatalogue(int) { ecrireErreur(textes::ARTICLES_NON_ECRITS); }

char octetsDuCatalogue[CAPACITE * longueurMax(ARTICLE_FICHIER)];

const FichierDeTable<TableArticles> FICHIER_CATALOGUE = {
    "articles.txt",         CHEMIN_ARTICLES,   lireArticle,
    ecrireLigneDuCatalogue, octetsDuCatalogue, sizeof octetsDuCatalogue};

} // namespace

int chargementArticles(TableArticles &articles, int capacite) {
    articles.capacite = capacite;
    Chargement vu;
    const int n = chargerDuFichier(articles, FICHIER_CATALOGUE, ANNONCES_DU_VERROU, vu);
    annoncerChargement(vu.plein, vu.erreur);
    return n;
}

int sauvegardArticles(const TableArticles &articles, const TableArticles &auChargement) {
    return direSauvegarde(
        CHEMIN_ARTICLES,
        enregistrer(articles, auChargement, FICHIER_CATALOGUE, ANNONCES_DU_VERROU, nullptr),
        signalerEchecDuCatalogue);
}

void ecrireArticle(Tampon &t, const TableArticles &articles, int i, const DispositionArticle &d) {
    ajouter(t, d.avantRef, articles.ref[i], d.apresRef, deuxDecimales(articles.poids[i]),
            d.apresPoids, deuxDecimales(articles.volume[i]), d.apresVolume,
            deuxDecimales(articles.prix[i]), d.fin);
}

void rechercheRefArticle(const int refs[], int ref, int &index, int n) {
    index = trouver_index_article(ref, refs, n);
    if (index == INTROUVABLE) {
        ecrireErreur(textes::ARTICLE_NON_TROUVE);
    }
}
