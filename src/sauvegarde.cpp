// La décision de la sauvegarde et ses deux messages.
#include "sauvegarde.h"

#include "saisie_sortie.h"
#include "textes.h"

bool memesOctets(const EtatFichier &auChargement, const EtatFichier &relu) {
    if (!auChargement.present || !relu.present) {
        return auChargement.present == relu.present;
    }
    return auChargement.taille == relu.taille && auChargement.empreinte == relu.empreinte;
}

Issue issueDeLaSauvegarde(const EtatFichier &session, const EtatFichier &auChargement,
                          const EtatFichier &relu) {
    if (!session.luEnEntier || !relu.luEnEntier) {
        return Issue::NonReecrit;
    }
    // Ôté depuis le chargement : la session l'écrit de nouveau, en entier.
    if (memesOctets(auChargement, relu) || (auChargement.present && !relu.present)) {
        return Issue::TelleQuelle;
    }
    return Issue::Fusion;
}

void signalerNonLuEnEntier(const char *chemin) {
    TexteFixe<TAILLE_CHEMIN + 64> message;
    ajouter(message.tampon, textes::FICHIER, chemin, textes::NON_LU_EN_ENTIER);
    ecrireErreur(message.tampon);
}

void signalerTropDEnregistrements(const char *chemin, int capacite) {
    TexteFixe<TAILLE_CHEMIN + 96> message;
    ajouter(message.tampon, textes::FICHIER, chemin, textes::TROP_D_ENREGISTREMENTS, capacite,
            textes::AVEC_LES_AUTRES);
    ecrireErreur(message.tampon);
}
