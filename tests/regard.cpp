// Chargée avant le programme (LD_PRELOAD) : ce qu'il fait, noté de l'intérieur. Une fois le
// mot de passe demandé, le programme n'est plus copiable : sans root, personne d'autre ne lit
// plus ses descripteurs ni l'appel où il est arrêté (/proc/PID/fd, /proc/PID/syscall).
//   MAGASIN_JOURNAL_DESCRIPTEURS  à chaque lecture de l'entrée standard, une ligne : les
//                                 descripteurs ouverts à cet instant et ce qu'ils désignent
//                                 (« 0 pipe:[123] 1 /tmp/… », par numéro croissant), relevés
//                                 dans /proc/self/fd, que le processus lit toujours ;
//   MAGASIN_JOURNAL_ECRITURES     avant chaque écriture sur la sortie standard ou d'erreur, une
//                                 ligne : le descripteur et le nombre d'octets.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Read = ssize_t (*)(int, void *, size_t);
using ReadChk = ssize_t (*)(int, void *, size_t, size_t);
using Write = ssize_t (*)(int, const void *, size_t);

template <class F> F suivante(const char *nom) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, nom));
}

constexpr int RELEVES_MAX = 256;

void ajouter(char *ligne, std::size_t &n, std::size_t taille, const char *texte,
             std::size_t longueur) {
    const std::size_t copie = std::min(longueur, taille - n);
    std::memcpy(ligne + n, texte, copie);
    n += copie;
}

// Les numéros des descripteurs ouverts, sauf ceux du relevé lui-même ; leur nombre.
int numeros(int dossier, int journal, int (&fds)[RELEVES_MAX]) {
    int n = 0;
    alignas(dirent64) char entrees[4096];
    for (;;) {
        const ssize_t lu = getdents64(dossier, entrees, sizeof entrees);
        if (lu <= 0) {
            break;
        }
        for (ssize_t p = 0; p < lu;) {
            const auto *e = reinterpret_cast<const dirent64 *>(entrees + p);
            p += e->d_reclen;
            char *fin = nullptr;
            const long fd = std::strtol(e->d_name, &fin, 10);
            if (fin != e->d_name && *fin == '\0' && fd != dossier && fd != journal &&
                n < RELEVES_MAX) {
                fds[n++] = static_cast<int>(fd);
            }
        }
    }
    std::sort(fds, fds + n);
    return n;
}

// Le journal que nomme la variable, ouvert pour y ajouter ; -1 sans variable.
int ouvrirJournal(const char *variable) {
    const char *chemin = std::getenv(variable);
    if (chemin == nullptr || *chemin == '\0') {
        return -1;
    }
    return open(chemin, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void noterDescripteurs() {
    const int journal = ouvrirJournal("MAGASIN_JOURNAL_DESCRIPTEURS");
    if (journal < 0) {
        return;
    }
    const int dossier = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (journal >= 0 && dossier >= 0) {
        int fds[RELEVES_MAX];
        const int n = numeros(dossier, journal, fds);
        char ligne[16384];
        std::size_t taille = 0;
        for (int i = 0; i < n; ++i) {
            char nom[32];
            char cible[4096];
            const int l = std::snprintf(nom, sizeof nom, "%s%d ", i == 0 ? "" : " ", fds[i]);
            ajouter(ligne, taille, sizeof ligne, nom, static_cast<std::size_t>(l));
            std::snprintf(nom, sizeof nom, "/proc/self/fd/%d", fds[i]);
            const ssize_t c = readlink(nom, cible, sizeof cible);
            ajouter(ligne, taille, sizeof ligne, cible, c > 0 ? static_cast<std::size_t>(c) : 0);
        }
        ajouter(ligne, taille, sizeof ligne, "\n", 1);
        static const Write ecrire = suivante<Write>("write");
        (void)!ecrire(journal, ligne, taille);
    }
    if (dossier >= 0) {
        close(dossier);
    }
    close(journal);
}

void noterEcriture(int fd, size_t taille) {
    const int journal = ouvrirJournal("MAGASIN_JOURNAL_ECRITURES");
    if (journal < 0) {
        return;
    }
    char ligne[64];
    const int n = std::snprintf(ligne, sizeof ligne, "%d %zu\n", fd, taille);
    static const Write ecrire = suivante<Write>("write");
    (void)!ecrire(journal, ligne, static_cast<size_t>(n));
    close(journal);
}

} // namespace

extern "C" {

ssize_t read(int fd, void *octets, size_t taille) {
    static const Read vrai = suivante<Read>("read");
    if (fd == STDIN_FILENO) {
        noterDescripteurs();
    }
    return vrai(fd, octets, taille);
}

// La forme que prend read sous _FORTIFY_SOURCE quand la taille du tampon est connue.
ssize_t __read_chk(int fd, void *octets, size_t taille, size_t tampon) {
    static const ReadChk vrai = suivante<ReadChk>("__read_chk");
    if (fd == STDIN_FILENO) {
        noterDescripteurs();
    }
    return vrai(fd, octets, taille, tampon);
}

ssize_t write(int fd, const void *octets, size_t taille) {
    static const Write vrai = suivante<Write>("write");
    if (fd == STDOUT_FILENO || fd == STDERR_FILENO) {
        noterEcriture(fd, taille);
    }
    return vrai(fd, octets, taille);
}

} // extern "C"
