// Chargée avant le programme (LD_PRELOAD) : chaque ouverture en lecture de
// donnee/client.txt est aussitôt suivie d'une copie du fichier renommée sur son nom, comme
// si une autre session enregistrait entre chaque essai du chargement et sa vérification.
// Chaque remplacement ajoute une ligne au fichier que nomme MAGASIN_JOURNAL_REMPLACEMENTS.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *NOM = "donnee/client.txt";
constexpr const char *COPIE = "donnee/client.txt.copie";

using Open = int (*)(const char *, int, ...);
using Openat = int (*)(int, const char *, int, ...);

template <class F> F suivante(const char *nom) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, nom));
}

int ouvrir(const char *chemin, int drapeaux, mode_t mode) {
    static const Open vrai = suivante<Open>("open");
    return vrai(chemin, drapeaux, mode);
}

void noter() {
    const char *journal = std::getenv("MAGASIN_JOURNAL_REMPLACEMENTS");
    if (journal == nullptr) {
        return;
    }
    const int fd = ouvrir(journal, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, "remplacé\n", std::strlen("remplacé\n"));
        close(fd);
    }
}

// Recopie le fichier ouvert (sans toucher à sa position) et met la copie à son nom.
void remplacer(int fd) {
    static char octets[1 << 16];
    ssize_t n = 0;
    off_t lu = 0;
    int copie = ouvrir(COPIE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (copie < 0) {
        return;
    }
    while ((n = pread(fd, octets, sizeof octets, lu)) > 0) {
        (void)!write(copie, octets, static_cast<std::size_t>(n));
        lu += n;
    }
    close(copie);
    if (rename(COPIE, NOM) == 0) {
        noter();
    }
}

bool vise(int dossier, const char *chemin, int drapeaux) {
    return (dossier == AT_FDCWD || chemin[0] == '/') && std::strcmp(chemin, NOM) == 0 &&
           (drapeaux & O_ACCMODE) == O_RDONLY;
}

int apres(int fd, int dossier, const char *chemin, int drapeaux) {
    if (fd >= 0 && vise(dossier, chemin, drapeaux)) {
        const int erreur = errno;
        remplacer(fd);
        errno = erreur;
    }
    return fd;
}

mode_t modeDe(int drapeaux, va_list &args) {
    return (drapeaux & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

extern "C" {

int open(const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    return apres(ouvrir(chemin, drapeaux, mode), AT_FDCWD, chemin, drapeaux);
}

int open64(const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    static const Open vrai = suivante<Open>("open64");
    return apres(vrai(chemin, drapeaux, mode), AT_FDCWD, chemin, drapeaux);
}

int openat(int dossier, const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    static const Openat vrai = suivante<Openat>("openat");
    return apres(vrai(dossier, chemin, drapeaux, mode), dossier, chemin, drapeaux);
}

int openat64(int dossier, const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    static const Openat vrai = suivante<Openat>("openat64");
    return apres(vrai(dossier, chemin, drapeaux, mode), dossier, chemin, drapeaux);
}

} // extern "C"
