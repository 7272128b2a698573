#include "commun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

std::optional<std::string> lire_fichier(const fs::path &chemin) {
    std::ifstream f(chemin, std::ios::binary);
    if (!f)
        return std::nullopt;
    std::string contenu((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad())
        return std::nullopt;
    return contenu;
}

bool ecrire_fichier(const fs::path &chemin, const std::string &contenu) {
    std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
    f << contenu;
    f.close();
    return !f.fail();
}

std::string nom_de_test(const std::string &nom) {
    std::string r = nom;
    for (char &c : r)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
            c = '_';
    return r;
}

// Rend tout l'arbre parcourable et modifiable : un cas peut avoir retire des droits.
void rendre_accessible(const fs::path &p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    (void)chmod(p.c_str(), 0700);
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), fin; !ec && it != fin; it.increment(ec))
        rendre_accessible(it->path());
}

// Lancement d'un processus : repertoire, entree, sorties capturees, delai

std::string statut_texte(int statut) {
    if (WIFEXITED(statut))
        return std::to_string(WEXITSTATUS(statut));
    if (WIFSIGNALED(statut)) {
        const int sig = WTERMSIG(statut);
        return "signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    return "raw status " + std::to_string(statut);
}

bool termine_avec(const Execution &r, int code) {
    return r.lance && !r.delai_depasse && WIFEXITED(r.statut) && WEXITSTATUS(r.statut) == code;
}

void preparer_enfant() {
    // Groupe a part : au delai depasse on tue aussi ce que le cas a lance.
    setpgid(0, 0);
    sigset_t tous;
    sigemptyset(&tous);
    sigprocmask(SIG_SETMASK, &tous, nullptr);
    for (const int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        (void)signal(sig, SIG_DFL);
    // Masque fixe : les droits des fichiers crees ne dependent pas de qui lance les tests.
    umask(022);
}

// Les sorties passent par des tubes et non par des fichiers : un cas qui
// limite la taille des fichiers (ulimit -f) ne doit pas tronquer la capture.
Execution executer(const std::vector<std::string> &args, const fs::path &repertoire,
                   const fs::path &entree) {
    Execution r;
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::string rep = repertoire.string();
    const std::string ent = entree.string();

    int tube_sortie[2];
    int tube_erreurs[2];
    if (pipe2(tube_sortie, O_CLOEXEC) != 0) {
        r.echec = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    if (pipe2(tube_erreurs, O_CLOEXEC) != 0) {
        r.echec = std::string("pipe: ") + std::strerror(errno);
        close(tube_sortie[0]);
        close(tube_sortie[1]);
        return r;
    }

    const pid_t pid = fork();
    if (pid < 0) {
        r.echec = std::string("fork: ") + std::strerror(errno);
        for (const int fd : {tube_sortie[0], tube_sortie[1], tube_erreurs[0], tube_erreurs[1]})
            close(fd);
        return r;
    }
    if (pid == 0) {
        preparer_enfant();
        auto mourir = [](const char *quoi) {
            const char *raison = std::strerror(errno);
            (void)!write(2, quoi, std::strlen(quoi));
            (void)!write(2, ": ", 2);
            (void)!write(2, raison, std::strlen(raison));
            (void)!write(2, "\n", 1);
            _exit(127);
        };
        if (dup2(tube_sortie[1], 1) < 0 || dup2(tube_erreurs[1], 2) < 0)
            _exit(127);
        if (chdir(rep.c_str()) != 0)
            mourir("chdir");
        const int fd = open(ent.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0)
            mourir("stdin");
        if (fd != 0)
            close(fd);
        execvp(argv[0], argv.data());
        mourir(argv[0]);
    }
    setpgid(pid, pid); // les deux cotes, pour ne pas dependre de l'ordre
    close(tube_sortie[1]);
    close(tube_erreurs[1]);
    r.lance = true;

    struct Flux {
        int fd;
        std::string *texte;
    };
    std::vector<Flux> ouverts = {{tube_sortie[0], &r.sortie}, {tube_erreurs[0], &r.erreurs}};
    const auto limite = std::chrono::steady_clock::now() + kDelaiMax;
    bool termine = false;
    char tampon[65536];
    while (true) {
        if (!termine && waitpid(pid, &r.statut, WNOHANG) == pid)
            termine = true;
        if (termine && ouverts.empty())
            break;
        const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
            limite - std::chrono::steady_clock::now());
        if (reste.count() <= 0) {
            r.delai_depasse = true;
            kill(-pid, SIGKILL);
            if (!termine)
                waitpid(pid, &r.statut, 0);
            break;
        }
        std::vector<pollfd> attente;
        attente.reserve(ouverts.size());
        for (const auto &f : ouverts)
            attente.push_back({f.fd, POLLIN, 0});
        const int delai = static_cast<int>(std::min<long long>(reste.count(), 20));
        if (poll(attente.data(), attente.size(), delai) < 0 && errno != EINTR)
            break;
        for (std::size_t i = attente.size(); i-- > 0;) {
            if (attente[i].revents == 0)
                continue;
            const ssize_t n = read(attente[i].fd, tampon, sizeof tampon);
            if (n > 0) {
                std::string &t = *ouverts[i].texte;
                t.append(tampon, std::min(static_cast<std::size_t>(n),
                                          kSortieMax - std::min(kSortieMax, t.size())));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(ouverts[i].fd);
                ouverts.erase(ouverts.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    for (const auto &f : ouverts)
        close(f.fd);
    return r;
}
