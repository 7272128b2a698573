// Le plancher d'un enregistrement sur un dossier partagé : la boucle nue de ce qu'une
// sauvegarde ne peut pas éviter (verrou, écriture d'un temporaire, fsync, renommage, fsync
// du dossier, verrou rendu), sans rien lire ni fusionner. Chaque fil tourne sur le dossier
// qu'on lui donne (les fils sont répartis sur les dossiers dans l'ordre), chacun avec son
// propre processus pour que les verrous se gênent comme ceux de sessions distinctes.
//
// Usage : [VERROU_NU_RELIRE=N] [VERROU_NU_LISTER=1] verrou_nu SECONDES OCTETS SORTIE DOSSIER... (un
// processus par dossier donné) Le processus k écrit dans SORTIE.k une ligne par tour : l'attente du
// verrou, en microsecondes.

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Horloge = std::chrono::steady_clock;

bool ecrireTout(int fd, const std::string &texte) {
    std::size_t fait = 0;
    while (fait < texte.size()) {
        const ssize_t n = write(fd, texte.data() + fait, texte.size() - fait);
        if (n <= 0) {
            return false;
        }
        fait += static_cast<std::size_t>(n);
    }
    return true;
}

// Relectures du fichier sous le verrou (VERROU_NU_RELIRE, 0 par défaut) : ce que coûte
// chaque lecture qu'une sauvegarde ajoute à la boucle nue.
int relectures = 0;

bool relire(const std::string &chemin) {
    const int fd = open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT;
    }
    char tampon[4096];
    ssize_t n = 0;
    while ((n = read(fd, tampon, sizeof tampon)) > 0) {
    }
    close(fd);
    return n == 0;
}

// Lecture du dossier sous le verrou (VERROU_NU_LISTER=1) : ce que coûte la recherche des
// temporaires laissés par une sauvegarde tuée.
bool lister = false;

bool listerDossier(const std::string &dossier) {
    DIR *d = opendir(dossier.c_str());
    if (d == nullptr) {
        return false;
    }
    while (readdir(d) != nullptr) {
    }
    closedir(d);
    return true;
}

// Un tour : rend l'attente du verrou en microsecondes, ou -1 en cas d'échec.
long tour(const std::string &dossier, const std::string &temporaire, const std::string &contenu) {
    const int v = open((dossier + "/.verrou").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
    if (v < 0) {
        return -1;
    }
    struct flock verrou {};
    verrou.l_type = F_WRLCK;
    verrou.l_whence = SEEK_SET;
    const auto avant = Horloge::now();
    if (fcntl(v, F_SETLKW, &verrou) != 0) {
        close(v);
        return -1;
    }
    const long attente =
        std::chrono::duration_cast<std::chrono::microseconds>(Horloge::now() - avant).count();
    bool ok = !lister || listerDossier(dossier);
    for (int i = 0; i < relectures && ok; ++i) {
        ok = relire(dossier + "/client.txt");
    }
    const int fd =
        ok ? open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
    ok = false;
    if (fd >= 0) {
        ok = ecrireTout(fd, contenu) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        ok = ok && rename(temporaire.c_str(), (dossier + "/client.txt").c_str()) == 0;
        const int d = open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            (void)fsync(d);
            close(d);
        }
    }
    close(v); // rend le verrou
    return ok ? attente : -1;
}

int boucle(double secondes, const std::string &contenu, const std::string &dossier, int n,
           const std::string &sortie) {
    const std::string temporaire = dossier + "/.client.txt.nu" + std::to_string(n);
    const auto fin = Horloge::now() + std::chrono::duration<double>(secondes);
    std::vector<long> attentes;
    while (Horloge::now() < fin) {
        const long a = tour(dossier, temporaire, contenu);
        if (a < 0) {
            std::perror(dossier.c_str());
            return 1;
        }
        attentes.push_back(a);
    }
    std::FILE *f = std::fopen((sortie + "." + std::to_string(n)).c_str(), "w");
    if (f == nullptr) {
        std::perror(sortie.c_str());
        return 1;
    }
    for (long a : attentes) {
        std::fprintf(f, "%ld\n", a);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fputs("usage : verrou_nu SECONDES OCTETS SORTIE DOSSIER...\n", stderr);
        return 2;
    }
    const char *relire = std::getenv("VERROU_NU_RELIRE");
    relectures = relire != nullptr ? std::atoi(relire) : 0;
    const char *liste = std::getenv("VERROU_NU_LISTER");
    lister = liste != nullptr && std::strcmp(liste, "1") == 0;
    const double secondes = std::atof(argv[1]);
    const std::string contenu(static_cast<std::size_t>(std::atol(argv[2])), 'x');
    std::vector<pid_t> fils;
    for (int i = 4; i < argc; ++i) {
        const pid_t p = fork();
        if (p == 0) {
            _exit(boucle(secondes, contenu, argv[i], i - 4, argv[3]));
        }
        fils.push_back(p);
    }
    int echecs = 0;
    for (pid_t p : fils) {
        int st = 0;
        if (waitpid(p, &st, 0) != p || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            ++echecs;
        }
    }
    return echecs == 0 ? 0 : 1;
}
