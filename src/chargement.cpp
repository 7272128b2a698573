// Les étapes d'un essai de chargement : ouvrir et reconnaître le fichier du nom, décider
// d'un rangement, recevoir le reste et fermer.
#include "chargement.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "saisie_sortie.h"
#include "textes.h"

namespace {

// Une autre machine a remplacé le fichier, sur un système de fichiers en réseau.
bool perime(int erreur) { return erreur == ESTALE; }

// Le seul endroit où un remplacement du nom se décide : un nouvel essai, sauf au dernier.
bool aRecommencer(const Essai &essai, bool remplace) { return remplace && !essai.dernier; }

// Un échec d'ouverture qui montre un nom remplacé : le nom était là mais venait d'être
// renommé dessus (ENOENT entre deux renommages), ou il est périmé. nomPresent dit si le nom
// existait.
bool ouvertureRemplacee(int erreur, const char *chemin, bool &nomPresent) {
    struct stat nomme {};
    nomPresent = erreur == ENOENT && lstat(chemin, &nomme) == 0;
    return (nomPresent && !S_ISLNK(nomme.st_mode)) || perime(erreur);
}

// Ce que le nom désigne, comparé au fichier ouvert.
enum class Nature {
    ASoi,     // le fichier régulier ouvert, à ce nom même
    Remplace, // un fichier régulier que le nom ne désigne plus : remplacé ou ôté depuis
    Autre,    // un lien, un tube, un périphérique, un dossier…
};

// La nature du fichier ouvert ; à soi, ce que le nom désigne est noté dans nom.
Nature natureOuverte(const Source &source, int fd, EtatDuNom &nom) {
    struct stat ouvert {};
    struct stat nomme {};
    if (fstat(fd, &ouvert) != 0 || !S_ISREG(ouvert.st_mode)) {
        return Nature::Autre;
    }
    const DossierOuvert *dossier = source.verrou != nullptr ? &source.verrou->dossier : nullptr;
    if (etatSansLien(dossier, source.chemin, nomme) != 0) {
        return errno == ENOENT || perime(errno) ? Nature::Remplace : Nature::Autre;
    }
    if (!S_ISREG(nomme.st_mode)) {
        return Nature::Autre;
    }
    if (nomme.st_dev != ouvert.st_dev || nomme.st_ino != ouvert.st_ino) {
        return Nature::Remplace;
    }
    nom.connu = true;
    nom.etat = nomme;
    return Nature::ASoi;
}

// Le nom n'est noté pour le remplacement qui suit que sous un verrou tenu : sans lui, un autre
// peut le remplacer avant.
EtatDuNom &nomANoter(const Source &source, EtatDuNom &ailleurs) {
    return source.nom != nullptr && source.verrou != nullptr && verrouTenu(*source.verrou)
               ? *source.nom
               : ailleurs;
}

} // namespace

Constat ouvrirEssai(const Source &source, Essai &essai, EtatFichier &etat) {
    // Ce qu'un essai précédent a noté ne vaut plus : celui-ci peut échouer avant d'en noter.
    if (source.nom != nullptr) {
        *source.nom = EtatDuNom{};
    }
    etat = EtatFichier{};
    const DossierOuvert *dossier = source.verrou != nullptr ? &source.verrou->dossier : nullptr;
    essai.fd = ouvrirLecture(dossier, source.chemin);
    if (essai.fd < 0) {
        const int erreur = errno;
        bool nomPresent = false;
        if (aRecommencer(essai, ouvertureRemplacee(erreur, source.chemin, nomPresent))) {
            return Constat::Remplace;
        }
        if (source.signaler) {
            ecrireErreurSysteme(erreur);
        }
        // Un fichier absent sera créé ; un fichier présent mais illisible est protégé, comme
        // un lien qui ne mène nulle part.
        etat.luEnEntier = erreur == ENOENT && !nomPresent;
        return Constat::NeSOuvrePas;
    }
    EtatDuNom inutile;
    const Nature nature = natureOuverte(source, essai.fd, nomANoter(source, inutile));
    if (nature == Nature::Remplace) {
        close(essai.fd);
        if (aRecommencer(essai, true)) {
            return Constat::Remplace;
        }
        // Remplacé à chaque essai : le fichier ouvert n'est plus celui du nom, il ne sert pas.
        etat.present = true;
        etat.luEnEntier = false;
        return Constat::NeSOuvrePas;
    }
    etat.present = true;
    // Un lien, un tube, un périphérique… se lit mais ne se remplace pas.
    essai.ordinaire = nature == Nature::ASoi;
    etat.luEnEntier = essai.ordinaire;
    initialiserFlux(essai.flux, essai.fd, false);
    return Constat::Ouvert;
}

bool aRanger(const Source &source, Lecture lecture, int nb, EtatFichier &etat) {
    if (lecture == Lecture::Fin) {
        return false;
    }
    if (lecture != Lecture::Ok) {
        etat.luEnEntier = false;
        return false;
    }
    if (tablePleine(nb, source.limite)) {
        if (source.signaler) {
            ecrireErreur(textes::TABLEAU_PLEIN);
        }
        etat.luEnEntier = false;
        return false;
    }
    return true;
}

Constat fermerEssai(const Source &source, Essai &essai, EtatFichier &etat) {
    // Arrêté avant la fin : la suite compte aussi pour reconnaître, à la sauvegarde, qu'il a
    // changé. Un tube ou un périphérique peut ne jamais finir : seul un fichier ordinaire.
    if (!etat.luEnEntier && essai.ordinaire && !essai.flux.erreur) {
        recevoirLeReste(essai.flux, EMPREINTE_MAX);
    }
    if (source.verrou == nullptr || !fermerApresLeVerrou(*source.verrou, essai.fd)) {
        close(essai.fd);
    }
    if (essai.flux.erreur) {
        if (aRecommencer(essai, perime(essai.flux.raison))) {
            return Constat::Remplace;
        }
        etat.luEnEntier = false;
    }
    etat.taille = essai.flux.octetsRecus;
    etat.empreinte = essai.flux.empreinte;
    return Constat::Lu;
}

bool prendreVerrouDuChargement(Verrou &verrou, EtatFichier &etat) {
    prendreVerrou(verrou);
    if (verrouTenu(verrou)) {
        return true;
    }
    rendreVerrou(verrou);
    etat = EtatFichier{};
    etat.present = true;
    etat.luEnEntier = false;
    return false;
}

void annoncerLectureIncomplete(const char *chemin, const EtatFichier &etat) {
    if (etat.luEnEntier) {
        return;
    }
    TexteFixe<TAILLE_CHEMIN + 64> message;
    ajouter(message.tampon, textes::FICHIER, chemin, textes::LECTURE_INCOMPLETE);
    ecrireErreurEnDebutDeLigne(message.tampon);
}
