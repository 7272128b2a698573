// Chargée avant le programme (LD_PRELOAD) : chaque lecture d'un fichier de données ouvert
// en lecture échoue avec EIO, comme sur un disque qui lâche. MAGASIN_LECTURE_EN_ERREUR nomme
// le fichier tel que le programme l'ouvre depuis son dossier de travail (donnee/client.txt) ;
// ouvert depuis le descripteur d'un dossier, il est reconnu à son dernier nom.
// Le fichier est reconnu à son ouverture, pas par /proc/PID/fd : une fois le mot de passe
// demandé, le programme n'est plus copiable et ses descripteurs ne se lisent plus de dehors
// sans root (strace -P ne les voit pas).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using Open = int (*)(const char *, int, ...);
using Openat = int (*)(int, const char *, int, ...);
using Read = ssize_t (*)(int, void *, size_t);
using ReadChk = ssize_t (*)(int, void *, size_t, size_t);
using Close = int (*)(int);

template <class F> F suivante(const char *nom) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, nom));
}

// Les descripteurs du fichier ouverts en lecture ; au-delà, ils ne sont pas suivis.
constexpr int SUIVIS = 64;
bool enErreur[SUIVIS];

bool vise(int dossier, const char *chemin) {
    const char *nom = std::getenv("MAGASIN_LECTURE_EN_ERREUR");
    if (nom == nullptr || *nom == '\0' || chemin == nullptr) {
        return false;
    }
    if (dossier == AT_FDCWD || chemin[0] == '/') {
        return std::strcmp(chemin, nom) == 0;
    }
    const char *base = std::strrchr(nom, '/');
    return std::strcmp(chemin, base != nullptr ? base + 1 : nom) == 0;
}

mode_t modeDe(int drapeaux, va_list &args) {
    return (drapeaux & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

void noter(int fd, bool enLecture) {
    if (fd >= 0 && fd < SUIVIS) {
        enErreur[fd] = enLecture;
    }
}

template <class Ouvrir>
int ouvrirEnNotant(int dossier, const char *chemin, int drapeaux, Ouvrir ouvrir) {
    const int fd = ouvrir();
    noter(fd, (drapeaux & O_ACCMODE) == O_RDONLY && vise(dossier, chemin));
    return fd;
}

bool refusee(int fd) {
    if (fd >= 0 && fd < SUIVIS && enErreur[fd]) {
        errno = EIO;
        return true;
    }
    return false;
}

} // namespace

extern "C" {

int open(const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    static const Open vrai = suivante<Open>("open");
    return ouvrirEnNotant(AT_FDCWD, chemin, drapeaux, [&] { return vrai(chemin, drapeaux, mode); });
}

int open64(const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    static const Open vrai = suivante<Open>("open64");
    return ouvrirEnNotant(AT_FDCWD, chemin, drapeaux, [&] { return vrai(chemin, drapeaux, mode); });
}

int openat(int dossier, const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    static const Openat vrai = suivante<Openat>("openat");
    return ouvrirEnNotant(dossier, chemin, drapeaux,
                          [&] { return vrai(dossier, chemin, drapeaux, mode); });
}

int openat64(int dossier, const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    static const Openat vrai = suivante<Openat>("openat64");
    return ouvrirEnNotant(dossier, chemin, drapeaux,
                          [&] { return vrai(dossier, chemin, drapeaux, mode); });
}

ssize_t read(int fd, void *octets, size_t taille) {
    static const Read vrai = suivante<Read>("read");
    return refusee(fd) ? -1 : vrai(fd, octets, taille);
}

// La forme que prend read sous _FORTIFY_SOURCE quand la taille du tampon est connue.
ssize_t __read_chk(int fd, void *octets, size_t taille, size_t tampon) {
    static const ReadChk vrai = suivante<ReadChk>("__read_chk");
    return refusee(fd) ? -1 : vrai(fd, octets, taille, tampon);
}

int close(int fd) {
    static const Close vrai = suivante<Close>("close");
    noter(fd, false);
    return vrai(fd);
}

} // extern "C"
