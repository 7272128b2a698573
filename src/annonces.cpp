// Les lignes des fichiers de données et du verrou.
#include "annonces.h"

#include <cstring>

#include "saisie_sortie.h"
#include "textes.h"

namespace {

constexpr std::size_t TAILLE_LIGNE = 512;

void annoncerAttente() {
    TexteFixe<TAILLE_LIGNE> ligne;
    ajouter(ligne.tampon, textes::EN_ATTENTE_DU_VERROU, CHEMIN_VERROU, ".\n");
    ecrireErreurEnDebutDeLigne(ligne.tampon);
}

// "Verrou donnee/.verrou inutilisable : <raison> ; enregistrement sans verrou."
void annoncerInutilisable(int raison) {
    TexteFixe<TAILLE_LIGNE> ligne;
    ajouter(ligne.tampon, textes::VERROU, CHEMIN_VERROU, textes::VERROU_INUTILISABLE,
            std::strerror(raison), textes::SANS_VERROU);
    ecrireErreur(ligne.tampon);
}

// "Fichier CHEMIN" puis la suite, sur le flux d'erreur ; enDebutDeLigne : sur une ligne à
// elle, même après un texte qui n'en finissait pas une.
template <class... Suite>
void direDuFichier(bool enDebutDeLigne, const char *chemin, const Suite &...suite) {
    TexteFixe<TAILLE_LIGNE> ligne;
    ajouter(ligne.tampon, textes::FICHIER, chemin, suite...);
    if (enDebutDeLigne) {
        ecrireErreurEnDebutDeLigne(ligne.tampon);
    } else {
        ecrireErreur(ligne.tampon);
    }
}

} // namespace

const AnnoncesDuVerrou ANNONCES_DU_VERROU = {viderSortie, annoncerAttente, annoncerInutilisable};

void annoncerChargement(bool plein, int erreur) {
    if (plein) {
        ecrireErreur(textes::TABLEAU_PLEIN);
    }
    if (erreur != 0) {
        ecrireErreurSysteme(erreur);
    }
}

void annoncerLectureIncomplete(const char *chemin, const EtatFichier &etat) {
    if (!etat.luEnEntier) {
        direDuFichier(true, chemin, textes::LECTURE_INCOMPLETE);
    }
}

int direSauvegarde(const char *chemin, const Sauvegarde &fin, void (*echouee)(int erreur)) {
    switch (fin.fin) {
    case FinSauvegarde::Ecrite: return ECRIT;
    case FinSauvegarde::NonLuEnEntier:
        if (fin.erreur != 0) {
            ecrireErreurSysteme(fin.erreur);
        }
        direDuFichier(false, chemin, textes::NON_LU_EN_ENTIER);
        break;
    case FinSauvegarde::TropDeLignes:
        direDuFichier(false, chemin, textes::TROP_D_ENREGISTREMENTS, fin.capacite,
                      textes::AVEC_LES_AUTRES);
        break;
    case FinSauvegarde::Echouee: echouee(fin.erreur); break;
    case FinSauvegarde::VerrouPerdu:
        direDuFichier(false, chemin, textes::NON_REECRIT_VERROU, CHEMIN_VERROU,
                      textes::VERROU_PERDU);
        break;
    }
    return NON_ECRIT;
}
