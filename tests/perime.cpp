// Chargée avant le programme (LD_PRELOAD) : un appel sur donnee/client.txt échoue une fois
// avec ESTALE, comme quand une autre machine a remplacé le fichier sur un volume partagé.
// MAGASIN_PERIME choisit lequel :
//   openat  la première ouverture en lecture ;
//   fstatat le premier état du nom demandé sans suivre de lien ;
//   read    la deuxième lecture du fichier ouvert, après une première qui n'a rendu que ses
//           PREMIERS octets (des enregistrements sont déjà rangés).
// Le fichier que nomme MAGASIN_JOURNAL_PERIME reçoit "périmé" quand l'échec a été rendu.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *NOM = "donnee/client.txt";
constexpr const char *BASE = "client.txt";

using Open = int (*)(const char *, int, ...);
using Openat = int (*)(int, const char *, int, ...);
using Fstatat = int (*)(int, const char *, struct stat *, int);
using Read = ssize_t (*)(int, void *, size_t);
using Close = int (*)(int);

template <class F> F suivante(const char *nom) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, nom));
}

constexpr size_t PREMIERS = 32;

bool fait = false;
int ouvert = -1;  // le registre ouvert en lecture
int lectures = 0; // ses lectures depuis l'ouverture

bool choisi(const char *appel) {
    const char *v = std::getenv("MAGASIN_PERIME");
    return !fait && v != nullptr && std::strcmp(v, appel) == 0;
}

void noter() {
    fait = true;
    const char *journal = std::getenv("MAGASIN_JOURNAL_PERIME");
    if (journal == nullptr) {
        return;
    }
    static const Open ouvrir = suivante<Open>("open");
    const int fd = ouvrir(journal, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, "périmé\n", std::strlen("périmé\n"));
        static const Close fermer = suivante<Close>("close");
        fermer(fd);
    }
}

bool registre(int dossier, const char *chemin) {
    if (dossier == AT_FDCWD || chemin[0] == '/') {
        return std::strcmp(chemin, NOM) == 0;
    }
    return std::strcmp(chemin, BASE) == 0;
}

mode_t modeDe(int drapeaux, va_list &args) {
    return (drapeaux & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <class Ouvrir>
int ouvrirEnSuivant(int dossier, const char *chemin, int drapeaux, Ouvrir ouvrir) {
    const bool lecture = (drapeaux & O_ACCMODE) == O_RDONLY && registre(dossier, chemin);
    if (lecture && choisi("openat")) {
        noter();
        errno = ESTALE;
        return -1;
    }
    const int fd = ouvrir();
    if (fd >= 0 && lecture) {
        ouvert = fd;
        lectures = 0;
    }
    return fd;
}

int etat(Fstatat vrai, int dossier, const char *chemin, struct stat *s, int drapeaux) {
    if ((drapeaux & AT_SYMLINK_NOFOLLOW) != 0 && registre(dossier, chemin) && choisi("fstatat")) {
        noter();
        errno = ESTALE;
        return -1;
    }
    return vrai(dossier, chemin, s, drapeaux);
}

} // namespace

extern "C" {

int open(const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    static const Open vrai = suivante<Open>("open");
    return ouvrirEnSuivant(AT_FDCWD, chemin, drapeaux,
                           [&] { return vrai(chemin, drapeaux, mode); });
}

int open64(const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    static const Open vrai = suivante<Open>("open64");
    return ouvrirEnSuivant(AT_FDCWD, chemin, drapeaux,
                           [&] { return vrai(chemin, drapeaux, mode); });
}

int openat(int dossier, const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    static const Openat vrai = suivante<Openat>("openat");
    return ouvrirEnSuivant(dossier, chemin, drapeaux,
                           [&] { return vrai(dossier, chemin, drapeaux, mode); });
}

int openat64(int dossier, const char *chemin, int drapeaux, ...) {
    va_list args;
    va_start(args, drapeaux);
    const mode_t mode = modeDe(drapeaux, args);
    va_end(args);
    static const Openat vrai = suivante<Openat>("openat64");
    return ouvrirEnSuivant(dossier, chemin, drapeaux,
                           [&] { return vrai(dossier, chemin, drapeaux, mode); });
}

int fstatat(int dossier, const char *chemin, struct stat *s, int drapeaux) {
    static const Fstatat vrai = suivante<Fstatat>("fstatat");
    return etat(vrai, dossier, chemin, s, drapeaux);
}

// Sur x86_64, struct stat64 et struct stat sont la même structure.
int fstatat64(int dossier, const char *chemin, struct stat64 *s, int drapeaux) {
    static const Fstatat vrai = suivante<Fstatat>("fstatat64");
    return etat(vrai, dossier, chemin, reinterpret_cast<struct stat *>(s), drapeaux);
}

ssize_t read(int fd, void *octets, size_t taille) {
    static const Read vrai = suivante<Read>("read");
    if (fd == ouvert && choisi("read")) {
        ++lectures;
        if (lectures == 1) {
            return vrai(fd, octets, taille < PREMIERS ? taille : PREMIERS);
        }
        noter();
        errno = ESTALE;
        return -1;
    }
    return vrai(fd, octets, taille);
}

int close(int fd) {
    static const Close vrai = suivante<Close>("close");
    if (fd == ouvert) {
        ouvert = -1;
    }
    return vrai(fd);
}

} // extern "C"
