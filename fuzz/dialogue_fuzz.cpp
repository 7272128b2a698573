// Banc de fuzzing du dialogue entier. Une entrée est découpée en quatre parties
// séparées par "\n~~~\n" : articles.txt, client.txt, mdp.txt, puis l'entrée
// standard. Une partie qui vaut "-" rend le fichier absent ; avec moins de quatre
// parties, l'entrée entière est l'entrée standard et les fichiers sont ceux d'un
// petit magasin d'exemple.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "principal.h"
#include "saisie_lecture.h"

namespace {

std::jmp_buf retour;
bool dansSession = false;
int statutSortie = 0;

constexpr const char *SEPARATEUR = "\n~~~\n";
constexpr const char *FICHIERS[] = {"donnee/articles.txt", "donnee/client.txt", "donnee/mdp.txt"};
constexpr const char *PAR_DEFAUT[] = {
    "\t 1\t  2.50\t 4.00\t 10.00\n\t 5\t  4.00\t 3.00\t 19.99\n\t 7\t  1.25\t 0.50\t 3.46\n",
    "1 0.00 0\n2 15.50 1\n3 12.35 0\n8 1.00 2\n",
    "Khoor 3",
};

struct Partie {
    const std::uint8_t *octets;
    std::size_t taille;
};

// Découpe l'entrée ; faux s'il n'y a pas les quatre parties.
bool decouper(const std::uint8_t *data, std::size_t size, Partie parties[4]) {
    const std::size_t lg = std::strlen(SEPARATEUR);
    std::size_t debut = 0;
    int n = 0;
    for (std::size_t i = 0; n < 3 && i + lg <= size; ++i) {
        if (std::memcmp(data + i, SEPARATEUR, lg) == 0) {
            parties[n++] = {data + debut, i - debut};
            debut = i + lg;
            i = debut - 1;
        }
    }
    if (n < 3) {
        return false;
    }
    parties[3] = {data + debut, size - debut};
    return true;
}

void ecrireFichier(const char *chemin, const std::uint8_t *octets, std::size_t taille) {
    unlink(chemin);
    if (taille == 1 && octets[0] == '-') {
        return;
    }
    const int fd = open(chemin, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::abort();
    }
    if (taille > 0 && write(fd, octets, taille) != static_cast<ssize_t>(taille)) {
        std::abort();
    }
    close(fd);
}

// Lit un fichier entier (au plus 64 Kio) ; -1 s'il n'existe pas.
long lireFichier(const char *chemin, char *octets, std::size_t taille) {
    const int fd = open(chemin, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    const ssize_t n = read(fd, octets, taille);
    close(fd);
    return n;
}

// Aucun fichier temporaire ne doit rester après une session qui s'est terminée.
void verifierDossier() {
    DIR *dossier = opendir("donnee");
    if (dossier == nullptr) {
        std::abort();
    }
    while (const dirent *e = readdir(dossier)) {
        // Le verrou des sauvegardes reste ; tout autre nom en point est un temporaire.
        if (e->d_name[0] == '.' && std::strcmp(e->d_name, ".") != 0 &&
            std::strcmp(e->d_name, "..") != 0 && std::strcmp(e->d_name, ".verrou") != 0) {
            std::fprintf(stderr, "fichier temporaire restant : %s\n", e->d_name);
            std::abort();
        }
    }
    closedir(dossier);
}

char dossierTravail[64];

// Efface le dossier de travail à la sortie ; il reste s'il garde les journaux de -jobs.
void nettoyer() {
    if (DIR *dossier = opendir("donnee")) {
        while (const dirent *e = readdir(dossier)) {
            char chemin[300];
            std::snprintf(chemin, sizeof chemin, "donnee/%s", e->d_name);
            unlink(chemin);
        }
        closedir(dossier);
    }
    rmdir("donnee");
    if (chdir("/") == 0) {
        rmdir(dossierTravail);
    }
}

char avant[2][1 << 16];
long tailleAvant[2];
char apres[1 << 16];

} // namespace

extern "C" void __real_exit(int statut);

extern "C" [[noreturn]] void __wrap_exit(int statut) {
    if (dansSession) {
        statutSortie = statut;
        std::longjmp(retour, 1);
    }
    __real_exit(statut);
    __builtin_unreachable();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::snprintf(dossierTravail, sizeof dossierTravail, "/dev/shm/magasin-fuzz-XXXXXX");
    if (mkdtemp(dossierTravail) == nullptr || chdir(dossierTravail) != 0 ||
        mkdir("donnee", 0755) != 0) {
        std::abort();
    }
    std::atexit(nettoyer);
    // La sortie standard du programme ne sert à rien ici.
    const int nul = open("/dev/null", O_WRONLY);
    dup2(nul, STDOUT_FILENO);
    close(nul);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Partie parties[4];
    if (decouper(data, size, parties)) {
        for (int i = 0; i < 3; ++i) {
            ecrireFichier(FICHIERS[i], parties[i].octets, parties[i].taille);
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            ecrireFichier(FICHIERS[i], reinterpret_cast<const std::uint8_t *>(PAR_DEFAUT[i]),
                          std::strlen(PAR_DEFAUT[i]));
        }
        parties[3] = {data, size};
    }
    for (int i = 0; i < 2; ++i) {
        tailleAvant[i] = lireFichier(FICHIERS[i], avant[i], sizeof avant[i]);
    }

    const int fd = memfd_create("entree", 0);
    if (fd < 0 || (parties[3].taille > 0 && write(fd, parties[3].octets, parties[3].taille) !=
                                                static_cast<ssize_t>(parties[3].taille))) {
        std::abort();
    }
    lseek(fd, 0, SEEK_SET);
    dup2(fd, STDIN_FILENO);
    close(fd);
    reprendreEntree();

    statutSortie = 0;
    dansSession = true;
    if (setjmp(retour) == 0) {
        statutSortie = magasin();
    }
    dansSession = false;
    std::fflush(stdout);

    if (statutSortie < 0 || statutSortie > 2) {
        std::abort();
    }
    verifierDossier();
    // Un arrêt en fin de saisie ou un client suspendu n'écrit aucune table.
    if (statutSortie != 0) {
        for (int i = 0; i < 2; ++i) {
            const long n = lireFichier(FICHIERS[i], apres, sizeof apres);
            if (n != tailleAvant[i] ||
                (n > 0 && std::memcmp(apres, avant[i], static_cast<std::size_t>(n)) != 0)) {
                std::fprintf(stderr, "%s modifié malgré le statut %d\n", FICHIERS[i], statutSortie);
                std::abort();
            }
        }
    }
    return 0;
}
