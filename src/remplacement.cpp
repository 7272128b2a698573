// Remplacement d'un fichier : temporaire au nom tiré au hasard, créé avec ses droits,
// écrit, synchronisé, fermé, puis renommé sur l'ancien.
#include "remplacement.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Les lettres ou chiffres qui terminent le nom d'un temporaire.
constexpr int LETTRES_TEMPORAIRE = 6;

// "donnee/client.txt" -> "donnee/.client.txt.XXXXXX" ; faux si le chemin est trop long.
bool nomTemporaire(const char *chemin, char *nom, std::size_t taille) {
    const char *barre = std::strrchr(chemin, '/');
    const std::size_t longueurDossier =
        barre == nullptr ? 0 : static_cast<std::size_t>(barre - chemin + 1);
    const char *base = chemin + longueurDossier;
    Tampon t{nom, taille};
    ajouterOctets(t, chemin, longueurDossier);
    ajouter(t, ".", base, ".XXXXXX");
    ajouterOctets(t, "", 1);
    return !t.deborde;
}

// Un lien, un dossier, un tube… n'est jamais remplacé par un fichier ordinaire.
int raisonDeNePasRemplacer(const struct stat &ancien) {
    if (S_ISREG(ancien.st_mode)) {
        return 0;
    }
    if (S_ISLNK(ancien.st_mode)) {
        return ELOOP;
    }
    return S_ISDIR(ancien.st_mode) ? EISDIR : EINVAL;
}

mode_t droitsVoulus(const struct stat *ancien, Droits droits) {
    if (droits == Droits::Proprietaire) {
        return S_IRUSR | S_IWUSR;
    }
    if (ancien != nullptr) {
        return ancien->st_mode & 0777;
    }
    // Nouveau fichier : comme une création ordinaire, 0666 moins le masque.
    const mode_t masque = umask(0);
    umask(masque);
    return 0666 & ~masque;
}

// Six lettres ou chiffres au hasard à la place des X de la fin du nom.
void tirerSuffixe(char *nom) {
    constexpr char LETTRES[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t NB_LETTRES = sizeof LETTRES - 1;
    unsigned char hasard[LETTRES_TEMPORAIRE];
    if (getrandom(hasard, sizeof hasard, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof hasard)) {
        // Sans source du système : l'heure et le numéro du processus, qu'O_EXCL départage.
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        auto graine = static_cast<std::uint64_t>(t.tv_nsec) ^
                      (static_cast<std::uint64_t>(t.tv_sec) << 20U) ^
                      static_cast<std::uint64_t>(getpid());
        for (unsigned char &h : hasard) {
            graine = graine * 6364136223846793005ULL + 1442695040888963407ULL;
            h = static_cast<unsigned char>(graine >> 56U);
        }
    }
    char *suffixe = nom + std::strlen(nom) - LETTRES_TEMPORAIRE;
    for (int i = 0; i < LETTRES_TEMPORAIRE; ++i) {
        suffixe[i] = LETTRES[hasard[i] % NB_LETTRES];
    }
}

// Crée le temporaire nom (terminé par six X, que le nom tiré remplace), depuis le dossier
// ouvert dossier ; rend le descripteur, ou -1 avec errno.
int creerTemporaire(int dossier, char *nom, mode_t mode) {
    constexpr int ESSAIS_NOM = 100;
    for (int essai = 0; essai < ESSAIS_NOM; ++essai) {
        tirerSuffixe(nom);
        const int fd = openat(dossier, nom, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Le temporaire prend ses droits (mode) et, au mieux, le propriétaire de modele. Ce que la
// création lui a déjà donné n'est pas redemandé : sur un dossier partagé en réseau, chaque
// appel coûte un aller-retour, sous le verrou. Faux (errno) si les droits ne se donnent pas.
bool ajusterTemporaire(int fd, mode_t mode, const struct stat *modele) {
    struct stat actuel {};
    if (fstat(fd, &actuel) != 0) {
        return fchmod(fd, mode) == 0;
    }
    garderProprietaire(fd, actuel, modele);
    // Le masque, ou une ACL par défaut du dossier, a pu retirer des droits à la création.
    return (actuel.st_mode & 07777) == mode || fchmod(fd, mode) == 0;
}

// Le contenu entier dans le fichier ; faux avec errno.
bool ecrireContenu(int fd, const Tampon &contenu) {
    const int erreur = toutEcrire(fd, contenu.octets, contenu.taille);
    if (erreur != 0) {
        errno = erreur;
    }
    return erreur == 0;
}

// Le renommage est durable quand le dossier l'est aussi ; au mieux.
void synchroniserDossier(const DossierOuvert *dossier, const char *chemin) {
    if (const Nom n = nommer(dossier, chemin); n.depuis != AT_FDCWD) {
        fsync(n.depuis);
        return;
    }
    DossierOuvert d;
    ouvrirDossier(d, chemin);
    if (d.fd >= 0) {
        fsync(d.fd);
        fermerDossier(d);
    }
}

// Écrit le temporaire ouvert puis le met à la place de cible, tous deux nommés depuis le
// dossier ouvert dossier ; faux avec errno.
bool ecrireEtRenommer(int fd, int dossier, const char *temporaire, const char *cible,
                      const Tampon &contenu, const struct stat *ancien, mode_t mode) {
    bool ok = ajusterTemporaire(fd, mode, ancien) && ecrireContenu(fd, contenu) && fsync(fd) == 0;
    int erreur = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        erreur = errno;
    }
    if (ok && renameat(dossier, temporaire, dossier, cible) != 0) {
        ok = false;
        erreur = errno;
    }
    errno = erreur;
    return ok;
}

// Six lettres ou chiffres, puis la fin du nom.
bool suffixeTemporaire(const char *suffixe) {
    for (int i = 0; i < LETTRES_TEMPORAIRE; ++i) {
        const char c = suffixe[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return suffixe[LETTRES_TEMPORAIRE] == '\0';
}

} // namespace

bool estTemporaireDe(const char *nom, const char *base) {
    const std::size_t n = std::strlen(base);
    return nom[0] == '.' && std::strncmp(nom + 1, base, n) == 0 && nom[n + 1] == '.' &&
           suffixeTemporaire(nom + n + 2);
}

bool ressembleATemporaire(const char *nom) {
    const std::size_t n = std::strlen(nom);
    return nom[0] == '.' && n >= LETTRES_TEMPORAIRE + 3 && nom[n - LETTRES_TEMPORAIRE - 1] == '.' &&
           suffixeTemporaire(nom + n - LETTRES_TEMPORAIRE);
}

int remplacerFichier(const DossierOuvert *dossier, const char *chemin, const Tampon &contenu,
                     Droits droits, const EtatDuNom *ancien) {
    if (contenu.deborde) {
        errno = EFBIG;
        return -1;
    }
    // Le temporaire et le renommage visent le dossier de la relecture.
    const Nom cible = nommer(dossier, chemin);
    char temporaire[TAILLE_CHEMIN];
    if (!nomTemporaire(cible.nom, temporaire, sizeof temporaire)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    struct stat etat {};
    const bool existe = ancien != nullptr && ancien->connu
                            ? (etat = ancien->etat, true)
                            : etatSansLien(dossier, chemin, etat) == 0;
    if (const int raison = existe ? raisonDeNePasRemplacer(etat) : 0; raison != 0) {
        errno = raison;
        return -1;
    }
    const struct stat *anciennes = existe ? &etat : nullptr;
    const mode_t mode = droitsVoulus(anciennes, droits);
    const int fd = creerTemporaire(cible.depuis, temporaire, mode);
    if (fd < 0) {
        return -1;
    }
    if (!ecrireEtRenommer(fd, cible.depuis, temporaire, cible.nom, contenu, anciennes, mode)) {
        const int erreur = errno;
        unlinkat(cible.depuis, temporaire, 0);
        errno = erreur;
        return -1;
    }
    synchroniserDossier(dossier, chemin);
    return 0;
}
