// Les essais d'un chargement : ouvrir et reconnaître le fichier du nom, le lire, recevoir le
// reste, fermer ; recommencer quand le nom a été remplacé.
#include "chargement.h"

#include <cerrno>
#include <unistd.h>

namespace {

// Ce qu'un essai a donné.
enum class Essai {
    Lu,         // lu (en entier ou non), absent, ou arrêté par un échec : c'est fini
    AReprendre, // le nom a été remplacé pendant l'essai, ou le fichier est périmé
    Remplace,   // remplacé encore au dernier essai : rien de ce qui a été lu ne vaut
};

// Ce que le nom désigne, comparé au fichier ouvert.
enum class Nature {
    ASoi,     // le fichier régulier ouvert, à ce nom même
    Autre,    // un lien, un tube, un périphérique, un dossier… : lu, jamais remplacé
    Remplace, // un fichier que le nom ne désigne plus : remplacé ou ôté depuis, ou périmé
    Echec,    // un appel a échoué : sa raison
};

bool sousVerrouTenu(const Source &source) {
    return source.verrou != nullptr && verrouTenu(*source.verrou);
}

Essai remplace(bool dernier) { return dernier ? Essai::Remplace : Essai::AReprendre; }

// Arrêté par un appel qui a échoué : le fichier n'est pas lu en entier, et on le dit.
Essai arrete(int erreur, EtatFichier &etat, Chargement &vu) {
    etat.luEnEntier = false;
    vu.erreur = erreur;
    return Essai::Lu;
}

// Le nom ne s'ouvre pas parce qu'il n'existe pas : absent pour de bon, un lien qui ne mène
// nulle part (présent, jamais remplacé), ou un nom qui venait d'être renommé dessus.
Essai ouvertureAbsente(const Source &source, bool dernier, EtatFichier &etat, Chargement &vu) {
    struct stat nomme {};
    const Resultat r = etatDuNom(source.nom, nomme);
    switch (r.sorte) {
    case Sorte::Absent:
        vu.erreur = ENOENT;
        // Sous le verrou, il devra manquer encore au renommage.
        vu.nom.connu = vu.nom.absent = sousVerrouTenu(source);
        return Essai::Lu;
    case Sorte::Fait:
        if (!S_ISLNK(nomme.st_mode)) {
            return remplace(dernier);
        }
        return arrete(ENOENT, etat, vu);
    case Sorte::Perime: return remplace(dernier);
    default: return arrete(r.erreur, etat, vu);
    }
}

// Sous le verrou tenu, ce que le nom désigne est noté tel que le serveur le voit (sur un
// volume partagé, l'état gardé en cache d'un fichier que l'autre machine vient de renommer
// peut mêler l'ancien et le nouveau) : le remplacement le regardera de même avant son
// renommage.
Nature noterLeNom(const Source &source, EtatDuNom &nom, int &erreur) {
    const Resultat r = etatFraisDuNom(source.nom, nom.etat);
    if (r.sorte == Sorte::Absent || r.sorte == Sorte::Perime) {
        return Nature::Remplace;
    }
    if (!fait(r)) {
        erreur = r.erreur;
        return Nature::Echec;
    }
    nom.connu = true;
    return Nature::ASoi;
}

Nature natureOuverte(const Source &source, int fd, EtatDuNom &nom, int &erreur) {
    struct stat ouvert {};
    struct stat nomme {};
    Resultat r = etatDe(fd, ouvert);
    if (!fait(r)) {
        erreur = r.erreur;
        return r.sorte == Sorte::Perime ? Nature::Remplace : Nature::Echec;
    }
    if (!S_ISREG(ouvert.st_mode)) {
        return Nature::Autre;
    }
    r = etatDuNom(source.nom, nomme);
    if (r.sorte == Sorte::Absent || r.sorte == Sorte::Perime) {
        return Nature::Remplace;
    }
    if (!fait(r)) {
        erreur = r.erreur;
        return Nature::Echec;
    }
    if (!S_ISREG(nomme.st_mode)) {
        return Nature::Autre;
    }
    if (nomme.st_dev != ouvert.st_dev || nomme.st_ino != ouvert.st_ino) {
        return Nature::Remplace;
    }
    return sousVerrouTenu(source) ? noterLeNom(source, nom, erreur) : Nature::ASoi;
}

// Un descripteur ouvert sous le verrou se ferme après lui.
void fermerLu(const Source &source, int fd) {
    if (source.verrou != nullptr) {
        fermerApresLeVerrou(*source.verrou, fd);
    } else {
        close(fd);
    }
}

// Lit le fichier ouvert. Arrêté avant sa fin, il ne sera jamais réécrit ni comparé : la suite
// ne se reçoit pas.
Essai lire(const Source &source, int fd, bool ordinaire, bool dernier, Lecteur lecteur, int &nb,
           EtatFichier &etat, Chargement &vu) {
    Flux flux;
    initialiserFlux(flux, fd, nullptr);
    etat.luEnEntier = ordinaire;
    nb = lecteur.lire(lecteur.table, flux, source.limite, etat, vu.plein);
    fermerLu(source, fd);
    etat.taille = flux.octetsRecus;
    etat.empreinte = flux.empreinte;
    if (!flux.erreur) {
        return Essai::Lu;
    }
    if (flux.raison == ESTALE) {
        return remplace(dernier);
    }
    etat.luEnEntier = false;
    // Ce qu'un lien, un tube, un dossier refuse de donner fait partie de ce qu'il donne.
    if (ordinaire) {
        vu.erreur = flux.raison;
    }
    return Essai::Lu;
}

Essai essayer(const Source &source, bool dernier, Lecteur lecteur, int &nb, EtatFichier &etat,
              Chargement &vu) {
    // Ce qu'un essai précédent a lu ou noté ne vaut plus.
    nb = 0;
    etat = EtatFichier{};
    vu = Chargement{};
    const Resultat ouvert = ouvrirPourLire(source.nom);
    switch (ouvert.sorte) {
    case Sorte::Fait: break;
    case Sorte::Absent: return ouvertureAbsente(source, dernier, etat, vu);
    case Sorte::Perime: return remplace(dernier);
    default: return arrete(ouvert.erreur, etat, vu);
    }
    const int fd = static_cast<int>(ouvert.valeur);
    etat.present = true;
    int erreur = 0;
    const Nature nature = natureOuverte(source, fd, vu.nom, erreur);
    if (nature == Nature::Remplace || nature == Nature::Echec) {
        // Ouvert, mais sans rien de sûr à lire.
        fermerLu(source, fd);
        vu.nom = EtatDuNom{};
        return nature == Nature::Remplace ? remplace(dernier) : arrete(erreur, etat, vu);
    }
    return lire(source, fd, nature == Nature::ASoi, dernier, lecteur, nb, etat, vu);
}

// Le nom est resté remplacé jusqu'au bout : la table reste vide, le fichier présent et non
// lu en entier, sans autre message que celui qui le dit.
int resteRemplace(EtatFichier &etat, Chargement &vu) {
    etat = EtatFichier{};
    etat.present = true;
    etat.luEnEntier = false;
    vu = Chargement{};
    return -1;
}

// Hors d'une sauvegarde, remplacé à chaque essai : une fois encore, sous le verrou.
int essayerSousLeVerrou(const Source &source, Lecteur lecteur, EtatFichier &etat, Chargement &vu) {
    Verrou verrou;
    prendreVerrou(verrou, *source.annonces);
    if (!verrouTenu(verrou)) {
        rendreVerrou(verrou);
        return resteRemplace(etat, vu);
    }
    Source sousLeVerrou = source;
    sousLeVerrou.verrou = &verrou;
    int nb = 0;
    const Essai e = essayer(sousLeVerrou, true, lecteur, nb, etat, vu);
    rendreVerrou(verrou);
    // Noté sous un verrou qui n'est plus tenu : il ne sert plus.
    vu.nom = EtatDuNom{};
    return e == Essai::Remplace ? resteRemplace(etat, vu) : nb;
}

} // namespace

int chargerTable(const Source &source, Lecteur lecteur, EtatFichier &etat, Chargement &vu) {
    Essai e = Essai::AReprendre;
    int nb = 0;
    for (int essai = 1; essai <= ESSAIS_CHARGEMENT && e == Essai::AReprendre; ++essai) {
        const bool dernier = source.verrou != nullptr && essai == ESSAIS_CHARGEMENT;
        e = essayer(source, dernier, lecteur, nb, etat, vu);
    }
    if (e == Essai::Remplace) {
        return resteRemplace(etat, vu);
    }
    if (e == Essai::AReprendre) {
        nb = essayerSousLeVerrou(source, lecteur, etat, vu);
    }
    // Absent, ou présent mais qui ne s'ouvre pas : -1. Un fichier ouvert rend ses lignes.
    return etat.present ? nb : -1;
}
