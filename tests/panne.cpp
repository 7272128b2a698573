// Chargée avant le programme (LD_PRELOAD) : un seul appel au système sur un fichier de
// données, le verrou, un temporaire ou le dossier échoue, une fois, avec l'erreur choisie.
// L'environnement dit lequel :
//   MAGASIN_PANNE_APPEL    open, fstat, fstatat, statx, read, write, fsync, fchmod, fchown,
//                          close, renameat, unlinkat, fcntl (demandes de verrou seulement),
//                          fstatfs, getdents64
//   MAGASIN_PANNE_ERREUR   le numéro de l'erreur (errno)
//   MAGASIN_PANNE_CIBLE    ce que l'appel vise : un nom du dossier ("client.txt", ".verrou"),
//                          "temporaire" (".NOM.Xb3kQ9"), "donnee" (le dossier lui-même)
//   MAGASIN_PANNE_RANG     le combientième de ces appels échoue (1 par défaut)
//   MAGASIN_PANNE_SOUS_VERROU  1 : ne compter que les appels faits verrou tenu
//   MAGASIN_PANNE_JOURNAL  un fichier qui reçoit le nom de l'appel quand l'échec est rendu
//   MAGASIN_PANNE_ATTENDRE un chemin : au lieu d'échouer (MAGASIN_PANNE_ERREUR 0), l'appel
//                          choisi crée CHEMIN.atteint puis attend que CHEMIN existe, et se
//                          fait ensuite pour de bon : le programme est tenu à ce pas-là
//   MAGASIN_PANNE_HASARD   1 : getrandom ne rend que des zéros (les noms des temporaires se
//                          devinent)
// Les descripteurs sont suivis de leur ouverture à leur fermeture, pour savoir ce que vise
// un appel qui ne prend qu'un descripteur.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

template <class F> F suivante(const char *nom) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, nom));
}

constexpr int DESCRIPTEURS = 1024;
constexpr int LONGUEUR_NOM = 64;

// Ce que chaque descripteur ouvert désigne : le dernier morceau de son nom ("" : rien de suivi).
char noms[DESCRIPTEURS][LONGUEUR_NOM];
int verrouTenuPar = -1; // le descripteur de .verrou qui tient le verrou
int vus = 0;
bool fait = false;

const char *env(const char *nom) {
    const char *v = std::getenv(nom);
    return v != nullptr ? v : "";
}

bool estTemporaire(const char *nom) {
    const std::size_t n = std::strlen(nom);
    return nom[0] == '.' && n > 8 && nom[n - 7] == '.' && std::strcmp(nom, ".verrou") != 0;
}

const char *base(const char *chemin) {
    const char *b = std::strrchr(chemin, '/');
    return b != nullptr ? b + 1 : chemin;
}

bool vise(const char *nom) {
    const char *cible = env("MAGASIN_PANNE_CIBLE");
    if (nom == nullptr || *nom == '\0') {
        return false;
    }
    if (std::strcmp(cible, "temporaire") == 0) {
        return estTemporaire(nom);
    }
    return std::strcmp(cible, nom) == 0;
}

void noter(const char *appel) {
    fait = true;
    const char *journal = env("MAGASIN_PANNE_JOURNAL");
    if (*journal == '\0') {
        return;
    }
    using Open = int (*)(const char *, int, ...);
    static const Open ouvrir = suivante<Open>("open");
    const int fd = ouvrir(journal, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, appel, std::strlen(appel));
        (void)!write(fd, "\n", 1);
        using Close = int (*)(int);
        static const Close fermer = suivante<Close>("close");
        fermer(fd);
    }
}

// Dit qu'on est arrivé au pas choisi (CHEMIN.atteint), puis attend que CHEMIN existe.
void tenir(const char *chemin) {
    char atteint[4096];
    std::strncpy(atteint, chemin, sizeof atteint - 16);
    atteint[sizeof atteint - 16] = '\0';
    std::strcat(atteint, ".atteint");
    using Open = int (*)(const char *, int, ...);
    static const Open ouvrir = suivante<Open>("open");
    using Close = int (*)(int);
    static const Close fermer = suivante<Close>("close");
    const int fd = ouvrir(atteint, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        fermer(fd);
    }
    const timespec pause{0, 1'000'000};
    while (access(chemin, F_OK) != 0) {
        (void)nanosleep(&pause, nullptr);
    }
}

// Vrai quand cet appel, qui vise nom, est celui qui doit échouer ; errno est alors posé.
bool enPanne(const char *appel, const char *nom) {
    if (fait || std::strcmp(env("MAGASIN_PANNE_APPEL"), appel) != 0 || !vise(nom)) {
        return false;
    }
    if (std::strcmp(env("MAGASIN_PANNE_SOUS_VERROU"), "1") == 0 && verrouTenuPar < 0) {
        return false;
    }
    const int rang = std::atoi(env("MAGASIN_PANNE_RANG"));
    if (++vus < (rang > 0 ? rang : 1)) {
        return false;
    }
    noter(appel);
    const char *attendre = env("MAGASIN_PANNE_ATTENDRE");
    if (*attendre != '\0') {
        tenir(attendre);
        return false;
    }
    errno = std::atoi(env("MAGASIN_PANNE_ERREUR"));
    return true;
}

const char *nomDe(int fd) { return fd >= 0 && fd < DESCRIPTEURS ? noms[fd] : ""; }

void suivre(int fd, const char *nom) {
    if (fd >= 0 && fd < DESCRIPTEURS) {
        std::strncpy(noms[fd], nom, LONGUEUR_NOM - 1);
        noms[fd][LONGUEUR_NOM - 1] = '\0';
    }
}

// Le nom que suit une ouverture : "donnee" pour le dossier ou "." depuis lui, sinon le
// dernier morceau du chemin.
void suivreOuverture(int fd, int depuis, const char *chemin) {
    const char *b = base(chemin);
    if (std::strcmp(b, "donnee") == 0 ||
        (std::strcmp(chemin, ".") == 0 && std::strcmp(nomDe(depuis), "donnee") == 0)) {
        suivre(fd, "donnee");
    } else {
        suivre(fd, b);
    }
}

mode_t modeDe(int drapeaux, va_list &args) {
    return (drapeaux & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <class Ouvrir> int ouvrir(int depuis, const char *chemin, Ouvrir vrai) {
    if (enPanne("open", base(chemin))) {
        return -1;
    }
    const int fd = vrai();
    if (fd >= 0) {
        suivreOuverture(fd, depuis, chemin);
    }
    return fd;
}

int demandeDeVerrou(int fd, int commande, void *argument, int (*vrai)(int, int, ...)) {
    const bool verrou = commande == F_SETLK || commande == F_SETLKW || commande == F_OFD_SETLK ||
                        commande == F_OFD_SETLKW;
    if (!verrou) {
        const int r = vrai(fd, commande, argument);
        if (r >= 0 && (commande == F_DUPFD || commande == F_DUPFD_CLOEXEC)) {
            suivre(r, nomDe(fd));
        }
        return r;
    }
    if (enPanne("fcntl", nomDe(fd))) {
        return -1;
    }
    const int r = vrai(fd, commande, argument);
    const auto *f = static_cast<const struct flock *>(argument);
    if (r == 0 && std::strcmp(nomDe(fd), ".verrou") == 0 && f->l_type == F_WRLCK) {
        verrouTenuPar = fd;
    }
    return r;
}

} // namespace

extern "C" {

int open(const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    using F = int (*)(const char *, int, ...);
    static const F vrai = suivante<F>("open");
    return ouvrir(AT_FDCWD, chemin, [&] { return vrai(chemin, drapeaux, mode); });
}

int open64(const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    using F = int (*)(const char *, int, ...);
    static const F vrai = suivante<F>("open64");
    return ouvrir(AT_FDCWD, chemin, [&] { return vrai(chemin, drapeaux, mode); });
}

int openat(int depuis, const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    using F = int (*)(int, const char *, int, ...);
    static const F vrai = suivante<F>("openat");
    return ouvrir(depuis, chemin, [&] { return vrai(depuis, chemin, drapeaux, mode); });
}

int openat64(int depuis, const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    using F = int (*)(int, const char *, int, ...);
    static const F vrai = suivante<F>("openat64");
    return ouvrir(depuis, chemin, [&] { return vrai(depuis, chemin, drapeaux, mode); });
}

int fstat(int fd, struct stat *s) {
    using F = int (*)(int, struct stat *);
    static const F vrai = suivante<F>("fstat");
    return enPanne("fstat", nomDe(fd)) ? -1 : vrai(fd, s);
}

int fstat64(int fd, struct stat64 *s) {
    using F = int (*)(int, struct stat64 *);
    static const F vrai = suivante<F>("fstat64");
    return enPanne("fstat", nomDe(fd)) ? -1 : vrai(fd, s);
}

int fstatat(int depuis, const char *chemin, struct stat *s, int drapeaux) {
    using F = int (*)(int, const char *, struct stat *, int);
    static const F vrai = suivante<F>("fstatat");
    return enPanne("fstatat", base(chemin)) ? -1 : vrai(depuis, chemin, s, drapeaux);
}

int fstatat64(int depuis, const char *chemin, struct stat64 *s, int drapeaux) {
    using F = int (*)(int, const char *, struct stat64 *, int);
    static const F vrai = suivante<F>("fstatat64");
    return enPanne("fstatat", base(chemin)) ? -1 : vrai(depuis, chemin, s, drapeaux);
}

int statx(int depuis, const char *chemin, int drapeaux, unsigned masque, struct statx *x) {
    using F = int (*)(int, const char *, int, unsigned, struct statx *);
    static const F vrai = suivante<F>("statx");
    return enPanne("statx", base(chemin)) ? -1 : vrai(depuis, chemin, drapeaux, masque, x);
}

ssize_t read(int fd, void *octets, size_t taille) {
    using F = ssize_t (*)(int, void *, size_t);
    static const F vrai = suivante<F>("read");
    return enPanne("read", nomDe(fd)) ? -1 : vrai(fd, octets, taille);
}

ssize_t write(int fd, const void *octets, size_t taille) {
    using F = ssize_t (*)(int, const void *, size_t);
    static const F vrai = suivante<F>("write");
    return enPanne("write", nomDe(fd)) ? -1 : vrai(fd, octets, taille);
}

int fsync(int fd) {
    using F = int (*)(int);
    static const F vrai = suivante<F>("fsync");
    return enPanne("fsync", nomDe(fd)) ? -1 : vrai(fd);
}

int fchmod(int fd, mode_t mode) {
    using F = int (*)(int, mode_t);
    static const F vrai = suivante<F>("fchmod");
    return enPanne("fchmod", nomDe(fd)) ? -1 : vrai(fd, mode);
}

int fchown(int fd, uid_t u, gid_t g) {
    using F = int (*)(int, uid_t, gid_t);
    static const F vrai = suivante<F>("fchown");
    return enPanne("fchown", nomDe(fd)) ? -1 : vrai(fd, u, g);
}

int close(int fd) {
    using F = int (*)(int);
    static const F vrai = suivante<F>("close");
    // Comme sous Linux : le descripteur est fermé même quand close rend une erreur.
    const bool panne = enPanne("close", nomDe(fd));
    const int erreur = errno;
    if (fd == verrouTenuPar) {
        verrouTenuPar = -1;
    }
    suivre(fd, "");
    const int r = vrai(fd);
    if (panne) {
        errno = erreur;
        return -1;
    }
    return r;
}

int renameat(int d1, const char *de, int d2, const char *vers) {
    using F = int (*)(int, const char *, int, const char *);
    static const F vrai = suivante<F>("renameat");
    if (enPanne("renameat", base(de)) || (!fait && enPanne("renameat", base(vers)))) {
        return -1;
    }
    return vrai(d1, de, d2, vers);
}

int unlinkat(int depuis, const char *chemin, int drapeaux) {
    using F = int (*)(int, const char *, int);
    static const F vrai = suivante<F>("unlinkat");
    return enPanne("unlinkat", base(chemin)) ? -1 : vrai(depuis, chemin, drapeaux);
}

int fcntl(int fd, int commande, ...) {
    va_list args;
    va_start(args, commande);
    void *argument = va_arg(args, void *);
    va_end(args);
    using F = int (*)(int, int, ...);
    static const F vrai = suivante<F>("fcntl");
    return demandeDeVerrou(fd, commande, argument, vrai);
}

int fcntl64(int fd, int commande, ...) {
    va_list args;
    va_start(args, commande);
    void *argument = va_arg(args, void *);
    va_end(args);
    using F = int (*)(int, int, ...);
    static const F vrai = suivante<F>("fcntl64");
    return demandeDeVerrou(fd, commande, argument, vrai);
}

int fstatfs(int fd, struct statfs *s) {
    using F = int (*)(int, struct statfs *);
    static const F vrai = suivante<F>("fstatfs");
    return enPanne("fstatfs", nomDe(fd)) ? -1 : vrai(fd, s);
}

ssize_t getrandom(void *octets, size_t taille, unsigned int drapeaux) {
    using F = ssize_t (*)(void *, size_t, unsigned int);
    static const F vrai = suivante<F>("getrandom");
    if (std::strcmp(env("MAGASIN_PANNE_HASARD"), "1") == 0) {
        std::memset(octets, 0, taille);
        return static_cast<ssize_t>(taille);
    }
    return vrai(octets, taille, drapeaux);
}

ssize_t getdents64(int fd, void *entrees, size_t taille) {
    using F = ssize_t (*)(int, void *, size_t);
    static const F vrai = suivante<F>("getdents64");
    return enPanne("getdents64", nomDe(fd)) ? -1 : vrai(fd, entrees, taille);
}

} // extern "C"
