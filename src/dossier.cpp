// Le dossier des données, ouvert une fois, et les appels sur ses fichiers, chacun classé ici.
#include "dossier.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr const char *NOM_DU_DOSSIER = "donnee";
constexpr long FUSE_SUPER_MAGIC = 0x65735546;
constexpr int ESSAIS_DOSSIER = 8;

DossierDesDonnees dossier;
bool dossierOuvert = false;

// Un appel redemandé tant qu'un signal l'interrompt.
template <class Appel> long sansInterruption(Appel appel) {
    long r = 0;
    do {
        r = appel();
    } while (r < 0 && errno == EINTR);
    return r;
}

// Sur un dossier qui ne s'est pas ouvert, chaque appel échoue comme son ouverture.
bool dossierAbsent(Resultat &r) {
    const DossierDesDonnees &d = donnees();
    if (d.fd >= 0) {
        return false;
    }
    r = echec(d.erreur == ENOENT ? Sorte::Absent : Sorte::Echec, d.erreur);
    return true;
}

bool surFuse(int fd) {
    struct statfs fs {};
    return sansInterruption([&] { return fstatfs(fd, &fs); }) == 0 &&
           static_cast<long>(fs.f_type) == FUSE_SUPER_MAGIC;
}

// Le dossier ouvert en lecture, pour sa liste et sa synchronisation ; -1 s'il ne se lit pas.
int dossierLisible() { return donnees().lisible; }

} // namespace

Resultat classer(long retour) {
    if (retour >= 0) {
        return {Sorte::Fait, 0, retour};
    }
    const int e = errno;
    switch (e) {
    case ENOENT: return echec(Sorte::Absent, e);
    // Un descripteur dont la machine a été coupée du volume partagé y a perdu ses verrous :
    // GlusterFS le dit ensuite « en mauvais état », comme une autre machine rend un nom
    // périmé. Ce qui en dépend recommence de même.
    case ESTALE:
    case EBADFD: return echec(Sorte::Perime, e);
    default: return echec(Sorte::Echec, e);
    }
}

void ouvrirDonnees() {
    oublierDonnees();
    dossierOuvert = true;
    // O_PATH : il suffit de pouvoir traverser le dossier pour y lire et y écrire, comme avec
    // un chemin.
    // Périmé (une autre machine l'a remplacé) : cherché de nouveau, comme un fichier.
    for (int essai = 0; essai < ESSAIS_DOSSIER; ++essai) {
        dossier.fd = static_cast<int>(sansInterruption(
            [] { return open(NOM_DU_DOSSIER, O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        dossier.erreur = dossier.fd < 0 ? errno : 0;
        if (dossier.erreur != ESTALE) {
            break;
        }
    }
    dossier.surFuse = dossier.fd >= 0 && surFuse(dossier.fd);
    // Pour sa liste et sa synchronisation ; au mieux : un dossier qu'on ne peut que traverser
    // n'en a pas.
    if (dossier.fd >= 0) {
        dossier.lisible = static_cast<int>(sansInterruption(
            [] { return openat(dossier.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    }
}

void oublierDonnees() {
    for (int *fd : {&dossier.fd, &dossier.lisible}) {
        if (*fd >= 0) {
            close(*fd);
        }
    }
    dossier = DossierDesDonnees{};
    dossierOuvert = false;
}

const DossierDesDonnees &donnees() {
    if (!dossierOuvert) {
        ouvrirDonnees();
    }
    return dossier;
}

Resultat ouvrirFichier(const char *nom, int drapeaux, mode_t mode) {
    Resultat r;
    if (dossierAbsent(r)) {
        return r;
    }
    const int d = donnees().fd;
    return classer(sansInterruption([&] { return openat(d, nom, drapeaux | O_CLOEXEC, mode); }));
}

Resultat ouvrirPourLire(const char *nom) { return ouvrirFichier(nom, O_RDONLY | O_NONBLOCK); }

Resultat etatDuNom(const char *nom, struct stat &etat) {
    Resultat r;
    if (dossierAbsent(r)) {
        return r;
    }
    const int d = donnees().fd;
    return classer(sansInterruption([&] { return fstatat(d, nom, &etat, AT_SYMLINK_NOFOLLOW); }));
}

Resultat etatFraisDuNom(const char *nom, struct stat &etat) {
    Resultat r;
    if (dossierAbsent(r)) {
        return r;
    }
    const int d = donnees().fd;
    struct statx x {};
    r = classer(sansInterruption([&] {
        return statx(d, nom, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &x);
    }));
    if (fait(r)) {
        etat = {};
        etat.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
        etat.st_ino = x.stx_ino;
        etat.st_mode = x.stx_mode;
        etat.st_nlink = x.stx_nlink;
        etat.st_uid = x.stx_uid;
        etat.st_gid = x.stx_gid;
        etat.st_size = static_cast<off_t>(x.stx_size);
        etat.st_mtim = {static_cast<time_t>(x.stx_mtime.tv_sec), x.stx_mtime.tv_nsec};
    }
    return r;
}

Resultat etatDe(int fd, struct stat &etat) {
    return classer(sansInterruption([&] { return fstat(fd, &etat); }));
}

Resultat ecrireTout(int fd, const char *octets, std::size_t n) {
    while (n > 0) {
        const long k = sansInterruption([&] { return write(fd, octets, n); });
        if (k <= 0) {
            // Rien d'écrit sans erreur : le fichier ne prend plus rien.
            if (k == 0) {
                errno = EIO;
            }
            return classer(-1);
        }
        octets += k;
        n -= static_cast<std::size_t>(k);
    }
    return {};
}

Resultat synchroniser(int fd) {
    return classer(sansInterruption([&] { return fsync(fd); }));
}

Resultat donnerDroits(int fd, mode_t droits) {
    return classer(sansInterruption([&] { return fchmod(fd, droits); }));
}

Resultat donnerProprietaire(int fd, uid_t proprietaire, gid_t groupe) {
    return classer(sansInterruption([&] { return fchown(fd, proprietaire, groupe); }));
}

Resultat fermer(int fd) {
    // Sous Linux, close a libéré le descripteur même interrompu : il ne se redemande pas.
    if (close(fd) == 0 || errno == EINTR) {
        return {};
    }
    return classer(-1);
}

Resultat renommer(const char *de, const char *vers) {
    Resultat r;
    if (dossierAbsent(r)) {
        return r;
    }
    const int d = donnees().fd;
    return classer(sansInterruption([&] { return renameat(d, de, d, vers); }));
}

Resultat oter(const char *nom) {
    Resultat r;
    if (dossierAbsent(r)) {
        return r;
    }
    const int d = donnees().fd;
    return classer(sansInterruption([&] { return unlinkat(d, nom, 0); }));
}

void synchroniserLeDossier() {
    const int d = dossierLisible();
    if (d >= 0) {
        (void)sansInterruption([&] { return fsync(d); });
    }
}

Resultat demanderVerrou(int fd, int commande, short type) {
    struct flock verrou {};
    verrou.l_type = type;
    verrou.l_whence = SEEK_SET;
    sigset_t tous;
    sigset_t ancien;
    sigfillset(&tous);
    (void)pthread_sigmask(SIG_BLOCK, &tous, &ancien);
    const int r = fcntl(fd, commande, &verrou);
    const int erreur = errno;
    (void)pthread_sigmask(SIG_SETMASK, &ancien, nullptr);
    if (r == 0) {
        return {};
    }
    // Les signaux bloqués : EINTR ne peut venir que du système de fichiers ; comme un verrou
    // tenu, la demande se refait.
    if (erreur == EAGAIN || erreur == EACCES || erreur == EINTR) {
        return echec(Sorte::Pris, erreur);
    }
    errno = erreur;
    return classer(-1);
}

bool parcourirLeDossier(VoirNom voir, void *contexte) {
    const int d = dossierLisible();
    if (d < 0 || lseek(d, 0, SEEK_SET) != 0) {
        return false;
    }
    // getdents64 sur un tableau fixe : opendir allouerait.
    alignas(dirent64) char entrees[4096];
    for (;;) {
        const long n = sansInterruption([&] { return getdents64(d, entrees, sizeof entrees); });
        if (n <= 0) {
            return n == 0;
        }
        for (long p = 0; p < n;) {
            const auto *e = reinterpret_cast<const dirent64 *>(entrees + p);
            p += e->d_reclen;
            voir(contexte, e->d_name);
        }
    }
}

mode_t droitsDeCreation() {
    const mode_t masque = umask(0);
    umask(masque);
    return 0666 & ~masque;
}
