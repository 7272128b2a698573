// Lignes du catalogue et du registre ajoutées ou retirées, et le fichier du mot de passe avec
// son chiffrement.
#include "responsable.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "annonces.h"
#include "chargement.h"
#include "dossier.h"
#include "flux.h"
#include "saisie_sortie.h"
#include "sauvegarde.h"
#include "textes.h"

namespace {

constexpr int LETTRES = 26;
constexpr const char *NOM_MDP = "mdp.txt";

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

// Le mot chiffré et le décalage lus du fichier ouvert : MDP_OK, ou MDP_DIFFERENT quand le
// contenu n'est pas un mot d'au plus 20 octets suivi d'un nombre. perime : une lecture a
// rencontré un fichier qu'une autre machine a remplacé.
int lireMotEtDecalage(int fd, MotDePasse &stocke, int &decalage, bool &perime) {
    Flux flux;
    initialiserFlux(flux, fd, nullptr);
    const bool lu =
        lireMotDeFichier(flux, stocke.texte, sizeof stocke.texte, stocke.refuse) == Lecture::Ok &&
        !stocke.refuse && lireEntier(flux, decalage) == Lecture::Ok;
    perime = flux.erreur && flux.raison == ESTALE;
    return lu ? MDP_OK : MDP_DIFFERENT;
}

// Lit le mot chiffré et le décalage : MDP_OK, MDP_FICHIER_ABSENT, ou MDP_DIFFERENT. Un fichier
// périmé se relit, comme un chargement.
int lireFichierMDP(MotDePasse &stocke, int &decalage) {
    int lu = MDP_FICHIER_ABSENT;
    bool perime = true;
    for (int essai = 0; essai < ESSAIS_CHARGEMENT && perime; ++essai) {
        const Resultat ouvert = ouvrirPourLire(NOM_MDP);
        perime = ouvert.sorte == Sorte::Perime;
        if (!fait(ouvert)) {
            lu = MDP_FICHIER_ABSENT;
            continue;
        }
        stocke = MotDePasse{};
        lu = lireMotEtDecalage(static_cast<int>(ouvert.valeur), stocke, decalage, perime);
        close(static_cast<int>(ouvert.valeur));
    }
    return lu;
}

} // namespace

int lireMotDePasseDe(int fd, MotDePasse &stocke, int &decalage) {
    bool perime = false;
    return lireMotEtDecalage(fd, stocke, decalage, perime);
}

int insererArticle(TableArticles &articles, int capacite, const LigneArticle &article) {
    if (tablePleine(articles.nbArticles, capacite)) {
        ecrireErreur(textes::TABLEAU_PLEIN_AJOUT);
        return AJOUT_PLEIN;
    }
    if (trouverCle(article.ref, articles.ref, articles.nbArticles) != INTROUVABLE) {
        ecrireErreur("\t /!/ Article déjà existant. /!/ \n");
        return AJOUT_EXISTANT;
    }
    ajouterLigne(articles, article);
    return AJOUT_OK;
}

void retirerArticle(TableArticles &articles, int index) { retirerLigne(articles, index); }

void insererClient(TableClients &clients, int capacite, int numero) {
    if (trouverCle(numero, clients.numero, clients.nbClients) != INTROUVABLE) {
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
    if (!fait(remplacerSousLeVerrou(NOM_MDP, contenu.tampon, Droits::Proprietaire,
                                    ANNONCES_DU_VERROU))) {
        ecrireErreur(textes::MDP_NON_ECRIT);
        return -1;
    }
    return 0;
}
