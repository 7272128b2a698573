// Chargée avant le programme (LD_PRELOAD) : chaque ouverture en lecture de
// donnee/client.txt est aussitôt suivie d'une copie du fichier renommée sur son nom, comme
// si une autre session enregistrait entre chaque essai du chargement et sa vérification.
// Une autre session ne peut pas enregistrer pendant que le programme tient le verrou des
// sauvegardes : sous lui, rien n'est remplacé, sauf avec MAGASIN_REMPLACER_SOUS_VERROU=1
// (quelqu'un qui remplace le fichier à la main, sans verrou). Le fichier que nomme
// MAGASIN_JOURNAL_REMPLACEMENTS reçoit une ligne par ouverture : "remplacé" ou, le fichier
// laissé, "ouvert sous le verrou".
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
constexpr const char *BASE = "client.txt";
constexpr const char *COPIE = "donnee/client.txt.copie";

using Open = int (*)(const char *, int, ...);
using Openat = int (*)(int, const char *, int, ...);
using Fcntl = int (*)(int, int, ...);
using Close = int (*)(int);

template <class F> F suivante(const char *nom) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, nom));
}

// Le descripteur sur lequel le programme tient le verrou exclusif, ou -1.
int verrouTenu = -1;

int ouvrir(const char *chemin, int drapeaux, mode_t mode) {
    static const Open vrai = suivante<Open>("open");
    return vrai(chemin, drapeaux, mode);
}

void noter(const char *ligne) {
    const char *journal = std::getenv("MAGASIN_JOURNAL_REMPLACEMENTS");
    if (journal == nullptr) {
        return;
    }
    const int fd = ouvrir(journal, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, ligne, std::strlen(ligne));
        static const Close fermer = suivante<Close>("close");
        fermer(fd);
    }
}

bool remplacerSousVerrou() {
    const char *v = std::getenv("MAGASIN_REMPLACER_SOUS_VERROU");
    return v != nullptr && std::strcmp(v, "1") == 0;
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
    static const Close fermer = suivante<Close>("close");
    fermer(copie);
    if (rename(COPIE, NOM) == 0) {
        noter("remplacé\n");
    }
}

// Le registre, nommé depuis le dossier courant ou depuis donnee/ ouvert.
bool vise(int dossier, const char *chemin, int drapeaux) {
    if ((drapeaux & O_ACCMODE) != O_RDONLY) {
        return false;
    }
    if (dossier == AT_FDCWD || chemin[0] == '/') {
        return std::strcmp(chemin, NOM) == 0;
    }
    return std::strcmp(chemin, BASE) == 0;
}

int apres(int fd, int dossier, const char *chemin, int drapeaux) {
    if (fd >= 0 && vise(dossier, chemin, drapeaux)) {
        const int erreur = errno;
        if (verrouTenu >= 0 && !remplacerSousVerrou()) {
            noter("ouvert sous le verrou\n");
        } else {
            remplacer(fd);
        }
        errno = erreur;
    }
    return fd;
}

mode_t modeDe(int drapeaux, va_list &args) {
    return (drapeaux & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Le verrou exclusif posé, ou rendu.
int suivreVerrou(Fcntl vrai, int fd, int commande, void *argument) {
    const int r = vrai(fd, commande, argument);
    if (r == 0 && (commande == F_SETLK || commande == F_SETLKW)) {
        const auto *verrou = static_cast<const struct flock *>(argument);
        if (verrou->l_type == F_WRLCK) {
            verrouTenu = fd;
        } else if (verrou->l_type == F_UNLCK && fd == verrouTenu) {
            verrouTenu = -1;
        }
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

// Les commandes du programme portent au plus un pointeur.
int fcntl(int fd, int commande, ...) {
    va_list args;
    va_start(args, commande);
    void *argument = va_arg(args, void *);
    va_end(args);
    static const Fcntl vrai = suivante<Fcntl>("fcntl");
    return suivreVerrou(vrai, fd, commande, argument);
}

int fcntl64(int fd, int commande, ...) {
    va_list args;
    va_start(args, commande);
    void *argument = va_arg(args, void *);
    va_end(args);
    static const Fcntl vrai = suivante<Fcntl>("fcntl64");
    return suivreVerrou(vrai, fd, commande, argument);
}

// Fermer le descripteur du verrou le rend.
int close(int fd) {
    static const Close vrai = suivante<Close>("close");
    if (fd == verrouTenu) {
        verrouTenu = -1;
    }
    return vrai(fd);
}

} // extern "C"
