// Catalogue, client nouveau et mot de passe : opérations et fichiers du responsable.
#include "responsable.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "chargement.h"
#include "client.h"
#include "dossier.h"
#include "fichier_table.h"
#include "fusion.h"
#include "interface_resp.h"
#include "lignes.h"
#include "remplacement.h"
#include "sauvegarde.h"
#include "textes.h"
#include "verrou.h"

namespace {

constexpr int LETTRES = 26;

void ecrireLigneDuCatalogue(Tampon &t, const TableArticles &articles, int i) {
    ecrireArticle(t, articles, i, ARTICLE_FICHIER);
}

void signalerEchecDuCatalogue(int) { ecrireErreur(textes::ARTICLES_NON_ECRITS); }

constexpr FichierDeTable<TableArticles, CAPACITE * longueurMax(ARTICLE_FICHIER)> FICHIER_CATALOGUE =
    {CHEMIN_ARTICLES, lireArticle, ecrireLigneDuCatalogue, signalerEchecDuCatalogue,
     fusionnerArticles};

// Le reste positif de la division (plancher) garde les lettres dans l'alphabet.
void decalerLettres(char *texte, int decalage) {
    // In C++ the remainder of a negative number is negative or zero, hence the addition and the
    // second remainder. A shift of -1 gives -1, then 25, so 'a' becomes 'z'; a shift of 29 gives
    // 3, so 'y' becomes 'b'.
    const int k = ((decalage % LETTRES) + LETTRES) % LETTRES;
    for (char *c = texte; *c != '\0'; ++c) {
        // Characters outside a-z and A-Z stay unchanged, and the length never changes, so the text
        // can be rewritten in place.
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
    const int lu = lireMotDePasseDe(fd, stocke, decalage);
    close(fd);
    return lu;
}

} // namespace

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

int lireMotDePasseDe(int fd, MotDePasse &stocke, int &decalage) {
    Flux flux;
    initialiserFlux(flux, fd, false);
    const bool lu =
        lireMotDeFichier(flux, stocke.texte, sizeof stocke.texte, stocke.refuse) == Lecture::Ok &&
        !stocke.refuse && lireEntier(flux, decalage) == Lecture::Ok;
    return lu ? MDP_OK : MDP_DIFFERENT;
}

int chargementArticles(TableArticles &articles, int capacite) {
    return chargerPourLaSession(articles, FICHIER_CATALOGUE, capacite);
}

int sauvegardArticles(const TableArticles &articles, const TableArticles &auChargement) {
    return enregistrerTable(articles, auChargement, FICHIER_CATALOGUE);
}

void ecrireArticle(Tampon &t, const TableArticles &articles, int i, const DispositionArticle &d) {
    // The screens and the file both use this function and differ only in the layout passed. A
    // change in the order or format of the values here therefore also changes the file that
    // lireArticle must read back.
    ajouter(t, d.avantRef, articles.ref[i], d.apresRef, deuxDecimales(articles.poids[i]),
            d.apresPoids, deuxDecimales(articles.volume[i]), d.apresVolume,
            deuxDecimales(articles.prix[i]), d.fin);
}

void rechercheRefArticle(const int refs[], int ref, int &index, int n) {
    // index is always overwritten, with INTROUVABLE if the reference is absent. The message is
    // written here, so callers only have to test the index.
    index = trouver_index_article(ref, refs, n);
    if (index == INTROUVABLE) {
        ecrireErreur(textes::ARTICLE_NON_TROUVE);
    }
}

int ajouterArticle(TableArticles &articles, int capacite) {
    LigneArticle a;
    affichAjoutArticle(a.ref, a.poids, a.volume, a.prix);
    return insererArticle(articles, capacite, a);
}

int insererArticle(TableArticles &articles, int capacite, const LigneArticle &article) {
    if (tablePleine(articles.nbArticles, capacite)) {
        ecrireErreur(textes::TABLEAU_PLEIN_AJOUT);
        return AJOUT_PLEIN;
    }
    if (trouver_index_article(article.ref, articles.ref, articles.nbArticles) != INTROUVABLE) {
        ecrireErreur("\t /!/ Article déjà existant. /!/ \n");
        return AJOUT_EXISTANT;
    }
    ajouterLigne(articles, article);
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

void retirerArticle(TableArticles &articles, int index) { retirerLigne(articles, index); }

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
    if (trouver_index_client(numero, clients.numero, clients.nbClients) != INTROUVABLE) {
        return;
    }
    if (tablePleine(clients.nbClients, capacite)) {
        ecrireErreur(textes::TABLEAU_PLEIN_AJOUT);
        return;
    }
    LigneClient nouveau;
    nouveau.numero = numero;
    ajouterLigne(clients, nouveau);
}

void chiffrementCesar(char *texte, int decalage) { decalerLettres(texte, decalage); }

// This shifts in the same direction as chiffrementCesar; it is not its inverse. decodageMDP
// depends on that: the typed word becomes its enciphered form and is compared with the stored one.
// With a shift of 3, "abc" becomes "def", the text written by enregistrerMotDePasse. Reversing the
// direction here alone would make correct passwords fail.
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
    // The comparison must come before the recording, which enciphers nouveau in place; afterwards
    // the two words could no longer be compared.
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
