// Un fichier de données n'est jamais laissé à moitié écrit : on écrit à côté,
// et seul un renommage réussi remplace l'ancien.
#include "fichier.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t TAILLE_CHEMIN = 256;

// "donnee/client.txt" -> "donnee/.client.txt.XXXXXX" ; faux si le chemin est trop long.
bool nomTemporaire(const char *chemin, char *nom, std::size_t taille) {
    const char *barre = std::strrchr(chemin, '/');
    const int longueurDossier = barre == nullptr ? 0 : static_cast<int>(barre - chemin + 1);
    const char *base = chemin + longueurDossier;
    const int n = std::snprintf(nom, taille, "%.*s.%s.XXXXXX", longueurDossier, chemin, base);
    return n > 0 && static_cast<std::size_t>(n) < taille;
}

// Copie le nom du dossier d'un chemin ("." s'il n'en a pas).
void dossierDe(const char *chemin, char *dossier, std::size_t taille) {
    const char *barre = std::strrchr(chemin, '/');
    if (barre == nullptr) {
        (void)std::snprintf(dossier, taille, ".");
    } else {
        (void)std::snprintf(dossier, taille, "%.*s", static_cast<int>(barre - chemin), chemin);
    }
}

mode_t droitsVoulus(const char *chemin, Droits droits) {
    if (droits == Droits::Proprietaire) {
        return S_IRUSR | S_IWUSR;
    }
    struct stat ancien {};
    if (stat(chemin, &ancien) == 0) {
        return ancien.st_mode & 0777;
    }
    // Nouveau fichier : comme une création ordinaire, 0666 moins le masque.
    const mode_t masque = umask(0);
    umask(masque);
    return 0666 & ~masque;
}

bool toutEcrire(int fd, const char *octets, std::size_t taille) {
    while (taille > 0) {
        const ssize_t n = write(fd, octets, taille);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Rien d'écrit sans erreur ne doit pas faire tourner la boucle sans fin.
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        octets += n;
        taille -= static_cast<std::size_t>(n);
    }
    return true;
}

// Le renommage est durable quand le dossier l'est aussi ; au mieux.
void synchroniserDossier(const char *chemin) {
    char dossier[TAILLE_CHEMIN];
    dossierDe(chemin, dossier, sizeof dossier);
    const int fd = open(dossier, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

void ajouterFormat(Contenu &contenu, const char *format, ...) {
    if (contenu.deborde) {
        return;
    }
    const std::size_t reste = sizeof contenu.octets - contenu.taille;
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(contenu.octets + contenu.taille, reste, format, arguments);
    va_end(arguments);
    if (n < 0 || static_cast<std::size_t>(n) >= reste) {
        contenu.deborde = true;
        return;
    }
    contenu.taille += static_cast<std::size_t>(n);
}

int remplacerFichier(const char *chemin, const Contenu &contenu, Droits droits) {
    if (contenu.deborde) {
        errno = EFBIG;
        return -1;
    }
    char temporaire[TAILLE_CHEMIN];
    if (!nomTemporaire(chemin, temporaire, sizeof temporaire)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const mode_t mode = droitsVoulus(chemin, droits);
    const int fd = mkostemp(temporaire, O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    bool ok =
        fchmod(fd, mode) == 0 && toutEcrire(fd, contenu.octets, contenu.taille) && fsync(fd) == 0;
    int erreur = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        erreur = errno;
    }
    if (ok && rename(temporaire, chemin) != 0) {
        ok = false;
        erreur = errno;
    }
    if (!ok) {
        unlink(temporaire);
        errno = erreur;
        return -1;
    }
    synchroniserDossier(chemin);
    return 0;
}

int ouvrirLecture(const char *chemin) {
    // Sans blocage : un tube nommé à la place du fichier ne fige pas le programme.
    return open(chemin, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

void fermer(int fd) { close(fd); }

bool ouvrirTable(Chargement &chargement, const char *chemin, bool &luEnEntier) {
    luEnEntier = true;
    chargement.fd = ouvrirLecture(chemin);
    if (chargement.fd < 0) {
        const int erreur = errno;
        ecrireErreurSysteme(erreur);
        // Un fichier absent sera créé ; un fichier présent mais illisible est protégé.
        luEnEntier = erreur == ENOENT;
        return false;
    }
    // Un tube, un périphérique… ne se remplacent pas par un fichier ordinaire.
    struct stat etat {};
    if (fstat(chargement.fd, &etat) != 0 || !S_ISREG(etat.st_mode)) {
        luEnEntier = false;
    }
    initialiserFlux(chargement.flux, chargement.fd, false);
    return true;
}

bool aRanger(Lecture lecture, int nb, int limite, bool &luEnEntier) {
    if (lecture == Lecture::Fin) {
        return false;
    }
    if (lecture != Lecture::Ok) {
        luEnEntier = false;
        return false;
    }
    if (nb >= limite) {
        ecrireErreur("Tableau plein");
        luEnEntier = false;
        return false;
    }
    return true;
}

void fermerTable(Chargement &chargement, bool &luEnEntier) {
    if (chargement.flux.erreur) {
        luEnEntier = false;
    }
    fermer(chargement.fd);
}
