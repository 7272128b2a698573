// Catalogue, client nouveau et mot de passe : opérations et fichiers du responsable.
#include "responsable.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "chargement.h"
#include "client.h"
#include "dossier.h"
#include "fusion.h"
#include "interface_resp.h"
#include "remplacement.h"
#include "sauvegarde.h"
#include "textes.h"
#include "verrou.h"

namespace {

constexpr int LETTRES = 26;

struct Article {
    int ref;
    float poids;
    float volume;
    float prix;
};

// Lit un article complet ; Fin seulement quand le fichier s'achève proprement avant lui.
Lecture lireArticle(Flux &flux, Article &a) {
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

// Le catalogue depuis son fichier : au premier chargement, ou relu sous un verrou.
int lireCatalogue(TableArticles &articles, const Source &source) {
    return chargerTable<Article>(source, articles.nbArticles, articles.etatFichier, lireArticle,
                                 [&articles](const Article &a, int i) {
                                     articles.ref[i] = a.ref;
                                     articles.poids[i] = a.poids;
                                     articles.volume[i] = a.volume;
                                     articles.prix[i] = a.prix;
                                     articles.origine[i] = i;
                                 });
}

void relireCatalogue(TableArticles &relue, Verrou &verrou, EtatDuNom &nom) {
    (void)lireCatalogue(relue, {CHEMIN_ARTICLES, relue.capacite, false, &verrou, &nom});
}

int ecrireFichierArticles(const TableArticles &articles, const Verrou &verrou,
                          const EtatDuNom &nom) {
    TexteFixe<CAPACITE * longueurMax(ARTICLE_FICHIER)> contenu;
    for (int i = 0; i < articles.nbArticles; ++i) {
        ecrireArticle(contenu.tampon, articles, i, ARTICLE_FICHIER);
    }
    if (remplacerFichier(&verrou.dossier, CHEMIN_ARTICLES, contenu.tampon, Droits::Conserves,
                         &nom) != 0) {
        ecrireErreur(textes::ARTICLES_NON_ECRITS);
        return NON_ECRIT;
    }
    return ECRIT;
}

constexpr OperationsTable<TableArticles> OPERATIONS_CATALOGUE = {
    CHEMIN_ARTICLES, relireCatalogue, fusionnerArticles, ecrireFichierArticles};

// Le reste positif de la division (plancher) garde les lettres dans l'alphabet.
void decalerLettres(char *texte, int decalage) {
    const int k = ((decalage % LETTRES) + LETTRES) % LETTRES;
    for (char *c = texte; *c != '\0'; ++c) {
        if (*c >= 'a' && *c <= 'z') {
            *c = static_cast<char>('a' + (*c - 'a' + k) % LETTRES);
        } else if (*c >= 'A' && *c <= 'Z') {
            *c = static_cast<char>('A' + (*c - 'A' + k) % LETTRES);
        }
    }
}

// Lit le mot chiffré et le décalage : MDP_OK, MDP_FICHIER_ABSENT, ou MDP_DIFFERENT
// quand le contenu n'est pas un mot d'au plus 20 octets suivi d'un nombre.
int lireFichierMDP(MotDePasse &stocke, int &decalage) {
    const int fd = ouvrirLecture(nullptr, CHEMIN_MDP);
    if (fd < 0) {
        return MDP_FICHIER_ABSENT;
    }
    Flux flux;
    initialiserFlux(flux, fd, false);
    const bool lu =
        lireMotDeFichier(flux, stocke.texte, sizeof stocke.texte, stocke.refuse) == Lecture::Ok &&
        !stocke.refuse && lireEntier(flux, decalage) == Lecture::Ok;
    close(fd);
    return lu ? MDP_OK : MDP_DIFFERENT;
}

} // namespace

int chargementArticles(TableArticles &articles, int capacite) {
    articles.capacite = capacite;
    return lireCatalogue(articles, {CHEMIN_ARTICLES, capacite, true, nullptr, nullptr});
}

int sauvegardArticles(const TableArticles &articles, const TableArticles &auChargement) {
    return enregistrerTable(articles, auChargement, OPERATIONS_CATALOGUE);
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

int ajouterArticle(TableArticles &articles, int capacite) {
    int ref = 0;
    float poids = 0.0F;
    float volume = 0.0F;
    float prix = 0.0F;
    affichAjoutArticle(ref, poids, volume, prix);
    return insererArticle(articles, capacite, ref, poids, volume, prix);
}

int insererArticle(TableArticles &articles, int capacite, int ref, float poids, float volume,
                   float prix) {
    if (tablePleine(articles.nbArticles, capacite)) {
        ecrireErreur(textes::TABLEAU_PLEIN_AJOUT);
        return AJOUT_PLEIN;
    }
    if (trouver_index_article(ref, articles.ref, articles.nbArticles) != INTROUVABLE) {
        ecrireErreur("\t /!/ Article déjà existant. /!/ \n");
        return AJOUT_EXISTANT;
    }
    const int i = articles.nbArticles++;
    articles.ref[i] = ref;
    articles.poids[i] = poids;
    articles.volume[i] = volume;
    articles.prix[i] = prix;
    articles.origine[i] = AJOUTEE;
    return AJOUT_OK;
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

void retirerArticle(TableArticles &articles, int index) {
    for (int i = index; i + 1 < articles.nbArticles; ++i) {
        articles.ref[i] = articles.ref[i + 1];
        articles.poids[i] = articles.poids[i + 1];
        articles.volume[i] = articles.volume[i + 1];
        articles.prix[i] = articles.prix[i + 1];
        articles.origine[i] = articles.origine[i + 1];
    }
    --articles.nbArticles;
}

void modifierArticle(TableArticles &articles) {
    int ref = 0;
    float poids = 0.0F;
    float volume = 0.0F;
    float prix = 0.0F;
    affichModifierArticle(ref, poids, volume, prix);
    int index = INTROUVABLE;
    rechercheRefArticle(articles.ref, ref, index, articles.nbArticles);
    if (index != INTROUVABLE) {
        articles.poids[index] = poids;
        articles.volume[index] = volume;
        articles.prix[index] = prix;
    }
}

void ajouterClient(TableClients &clients, int capacite) {
    int numero = 0;
    affichAjoutClient(clients.numero, clients.nbClients, numero);
    if (trouver_index_client(numero, clients.numero, clients.nbClients) != INTROUVABLE) {
        return;
    }
    if (tablePleine(clients.nbClients, capacite)) {
        ecrireErreur(textes::TABLEAU_PLEIN_AJOUT);
        return;
    }
    const int i = clients.nbClients++;
    clients.numero[i] = numero;
    clients.cagnotte[i] = 0.0F;
    clients.etat[i] = ACTIF;
    clients.origine[i] = AJOUTEE;
}

void chiffrementCesar(char *texte, int decalage) { decalerLettres(texte, decalage); }

void dechiffrerCesar(char *texte, int decalage) { decalerLettres(texte, decalage); }

int decodageMDP(MotDePasse &mot) {
    // Le fichier d'abord : sans lui, le résultat est le même quel que soit le mot tapé.
    MotDePasse stocke;
    int decalage = 0;
    const int lu = lireFichierMDP(stocke, decalage);
    if (lu != MDP_OK) {
        return lu;
    }
    if (mot.refuse) {
        return MDP_DIFFERENT;
    }
    dechiffrerCesar(mot.texte, decalage);
    return std::strcmp(mot.texte, stocke.texte) == 0 ? MDP_OK : MDP_DIFFERENT;
}

int verifModifMDP(char *nouveau, const char *confirmation, int decalage) {
    if (std::strcmp(nouveau, confirmation) != 0) {
        ecrireErreur(textes::MDP_DIFFERENTS);
        return -1;
    }
    return enregistrerMotDePasse(nouveau, decalage);
}

int enregistrerMotDePasse(char *mot, int decalage) {
    chiffrementCesar(mot, decalage);
    TexteFixe<LONGUEUR_MDP_MAX + 1 + LONGUEUR_MAX_ENTIER> contenu;
    ajouter(contenu.tampon, mot, " ", decalage);
    // Le fichier n'a qu'une valeur : entre deux changements, le dernier l'emporte.
    Verrou verrou;
    prendreVerrou(verrou);
    const int r = remplacerFichier(&verrou.dossier, CHEMIN_MDP, contenu.tampon,
                                   Droits::Proprietaire, nullptr);
    rendreVerrou(verrou);
    if (r != 0) {
        ecrireErreur(textes::MDP_NON_ECRIT);
        return -1;
    }
    return 0;
}
