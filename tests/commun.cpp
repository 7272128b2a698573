// Outils communs des tests : voir commun.h.
#include "commun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

#include "client.h"
#include "saisie_lecture.h"
#include "saisie_sortie.h"
#include "textes.h"
#include "verrou.h"

// An empty file gives an empty string, so a caller can tell it from a file that could not be
// opened, which gives nullopt. Binary mode keeps the bytes exactly as they are on disk.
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
    // Closing before the check matters: the last buffered bytes are written here, so a full disk
    // may only show up in the state of the stream after this call.
    f.close();
    return !f.fail();
}

// Works byte by byte, so an accented letter in UTF-8 becomes two underscores in the C locale.
// Different names can meet: "a-b" and "a b" both give "a_b", which matters where names must be
// unique.
std::string nom_de_test(const std::string &nom) {
    std::string r = nom;
    for (char &c : r)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
            c = '_';
    return r;
}

// An empty path means failure, and the constructor of Processus tests for it. Mode 0755 lets
// another account read and run the copy, whatever the rights of the source file.
fs::path copie_du_programme(const fs::path &dossier) {
    const fs::path copie = dossier / "magasin";
    std::error_code ec;
    fs::copy_file(MAGASIN_BIN, copie, fs::copy_options::overwrite_existing, ec);
    if (ec || chmod(copie.c_str(), 0755) != 0)
        return {};
    return copie;
}

void rendre_accessible(const fs::path &p) {
    // lstat rather than stat: a symbolic link to a directory is left alone, so the walk cannot
    // leave the tree or change the rights of something outside it. The chmod comes before the
    // listing because a directory without read and search rights could not be walked.
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    (void)chmod(p.c_str(), 0700);
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), fin; !ec && it != fin; it.increment(ec))
        rendre_accessible(it->path());
}

// ---------------------------------------------------------------------------
// Lancement d'un processus : répertoire, entrée, sorties capturées, délai

std::string statut_texte(int statut) {
    // An exit with code 3 gives "3", and a death by SIGKILL gives "signal 9 (Killed)" on Linux, so
    // a failure message shows at once which of the two happened.
    if (WIFEXITED(statut))
        return std::to_string(WEXITSTATUS(statut));
    if (WIFSIGNALED(statut)) {
        const int sig = WTERMSIG(statut);
        return "signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    return "raw status " + std::to_string(statut);
}

// The wait status is only looked at once the process is known to have started and to have ended in
// time. A death by signal matches no code, not even 128 plus the signal number.
bool termine_avec(const Execution &r, int code) {
    return r.lance && !r.delai_depasse && WIFEXITED(r.statut) && WEXITSTATUS(r.statut) == code;
}

void preparer_enfant() {
    // Groupe à part : au délai dépassé, on tue aussi ce que le cas a lancé.
    setpgid(0, 0);
    // A blocked mask and ignored signals survive exec. The test process itself ignores SIGPIPE
    // once a Processus has been built, so without this reset the program would inherit that and
    // never die from a broken pipe.
    sigset_t tous;
    sigemptyset(&tous);
    sigprocmask(SIG_SETMASK, &tous, nullptr);
    for (const int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        (void)signal(sig, SIG_DFL);
    // Masque fixe : les droits des fichiers créés ne dépendent pas de qui lance les tests.
    umask(022);
}

void mourir_enfant(const char *quoi) {
    // The reason is fetched first, since the writes below may change errno. Plain write and _exit
    // are used because the child holds a copy of the stdio buffers of the test, which exit would
    // flush a second time.
    const char *raison = std::strerror(errno);
    (void)!write(2, quoi, std::strlen(quoi));
    (void)!write(2, ": ", 2);
    (void)!write(2, raison, std::strlen(raison));
    (void)!write(2, "\n", 1);
    _exit(127);
}

// Les sorties passent par des tubes et non par des fichiers : un cas qui
// limite la taille des fichiers (ulimit -f) ne doit pas tronquer la capture.
Execution executer(const std::vector<std::string> &args, const fs::path &repertoire,
                   const fs::path &entree) {
    Execution r;
    // The pointers borrow the characters of args, and execvp wants the list closed by a null
    // pointer. This list and the two path strings are prepared before the fork, so the child has
    // nothing to allocate for them.
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::string rep = repertoire.string();
    const std::string ent = entree.string();

    int tube_sortie[2];
    int tube_erreurs[2];
    // With O_CLOEXEC the original pipe ends disappear at exec. The copies made by dup2 on 1 and 2
    // do not carry the flag, so those are the only ends the program keeps.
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
        // Standard error is connected before the remaining steps, so that the message of
        // mourir_enfant for a failed chdir, input or exec arrives in r.erreurs.
        if (dup2(tube_sortie[1], 1) < 0 || dup2(tube_erreurs[1], 2) < 0)
            _exit(127);
        if (chdir(rep.c_str()) != 0)
            mourir_enfant("chdir");
        // Opened after the chdir: a relative input path is therefore resolved from repertoire, not
        // from the directory of the test.
        const int fd = open(ent.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0)
            mourir_enfant("stdin");
        // If descriptor 0 was free, open returned 0 itself and dup2 changed nothing; closing it
        // then would take away the standard input just installed.
        if (fd != 0)
            close(fd);
        execvp(argv[0], argv.data());
        mourir_enfant(argv[0]);
    }
    setpgid(pid, pid); // des deux côtés, pour ne pas dépendre de l'ordre
    // The parent must give up its write ends: while one stays open here, read never reports the
    // end of the stream and the loop below would run until the time limit.
    close(tube_sortie[1]);
    close(tube_erreurs[1]);
    // True as soon as the fork succeeded. A program that could not be executed still counts as
    // started, and shows as exit code 127 with the reason in r.erreurs.
    r.lance = true;

    // Ties a pipe to the string of r it fills. An entry leaves the list when its pipe ends, so an
    // empty list means both streams are finished.
    struct Flux {
        int fd;
        std::string *texte;
    };
    std::vector<Flux> ouverts = {{tube_sortie[0], &r.sortie}, {tube_erreurs[0], &r.erreurs}};
    const auto limite = std::chrono::steady_clock::now() + kDelaiMax;
    bool termine = false;
    char tampon[65536];
    while (true) {
        // Once the child is reaped its pid must not be waited for again, hence the flag. Leaving
        // the loop normally takes both the reaped child and the end of both pipes: a descendant
        // that keeps a pipe open holds the loop until the limit.
        if (!termine && waitpid(pid, &r.statut, WNOHANG) == pid)
            termine = true;
        if (termine && ouverts.empty())
            break;
        const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
            limite - std::chrono::steady_clock::now());
        if (reste.count() <= 0) {
            r.delai_depasse = true;
            // The negative pid addresses the whole group set up by setpgid, descendants included.
            // The child is then reaped only if that has not been done already.
            kill(-pid, SIGKILL);
            if (!termine)
                waitpid(pid, &r.statut, 0);
            break;
        }
        std::vector<pollfd> attente;
        attente.reserve(ouverts.size());
        for (const auto &f : ouverts)
            attente.push_back({f.fd, POLLIN, 0});
        // poll does not wake up when the child ends, so the wait is cut to 20 ms at most to try
        // waitpid again. With no pipe left, poll on an empty list is simply a short sleep.
        const int delai = static_cast<int>(std::min<long long>(reste.count(), 20));
        if (poll(attente.data(), attente.size(), delai) < 0 && errno != EINTR)
            break;
        // Walked from the end because an erase shifts the entries after it: attente[i] and
        // ouverts[i] stay matched for the indices still to come.
        for (std::size_t i = attente.size(); i-- > 0;) {
            if (attente[i].revents == 0)
                continue;
            const ssize_t n = read(attente[i].fd, tampon, sizeof tampon);
            if (n > 0) {
                std::string &t = *ouverts[i].texte;
                // Past kSortieMax the bytes are still read but dropped, so that a talkative
                // program does not block on a full pipe. With 10 bytes of room and 4096 read, 10
                // are kept; the inner min stops the unsigned subtraction from going below zero.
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

// ---------------------------------------------------------------------------
// Textes lisibles dans les messages d'échec

std::string visible(const std::string &s, Rendu rendu) {
    std::string r;
    // The reserve is only an estimate: each control character takes two characters, and the string
    // grows if there are many of them.
    r.reserve(s.size() + s.size() / 8 + 1);
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            r += rendu == Rendu::Lignes ? "$\n" : "$";
        } else if (u < 0x20) {
            // Caret notation: a tab, 0x09, becomes "^I" because 0x09 + 0x40 is 0x49, the letter I.
            // Bytes from 0x80 up pass unchanged, so accented UTF-8 text stays readable.
            r += '^';
            r += static_cast<char>(u + 0x40);
        } else if (u == 0x7f) {
            r += "^?";
        } else {
            r += c;
        }
    }
    // Dernière ligne sans fin de ligne : pas de $, mais le saut de ligne que le diff attend.
    if (rendu == Rendu::Lignes && !s.empty() && s.back() != '\n')
        r += '\n';
    return r;
}

namespace {

std::vector<std::string> lignes_visibles(const std::string &s) {
    const std::string v = visible(s);
    std::vector<std::string> lignes;
    // Relies on v being empty or ending with a newline: otherwise find would give npos, fin + 1
    // would wrap to 0 and the loop would start over. A last line without its newline has no $, so
    // "a" and "a$" still compare as different.
    for (std::size_t debut = 0; debut < v.size();) {
        const std::size_t fin = v.find('\n', debut);
        lignes.push_back(v.substr(debut, fin - debut));
        debut = fin + 1;
    }
    return lignes;
}

std::string premiere_difference(const std::string &a, const std::string &b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    const auto avant = a.begin() + static_cast<std::ptrdiff_t>(i);
    const auto ligne = 1 + std::count(a.begin(), avant, '\n');
    // The search starts at i - 1 so that a newline at i itself belongs to the line it ends. At i
    // == 0 that index would wrap and search the whole text, hence the separate case.
    const auto nl = i == 0 ? std::string::npos : a.rfind('\n', i - 1);
    const std::size_t colonne = nl == std::string::npos ? i + 1 : i - nl;
    std::ostringstream o;
    o << "first difference at byte " << i << " (line " << ligne << ", column " << colonne
      << "); expected " << a.size() << " bytes, got " << b.size() << " bytes";
    return o.str();
}

// Au-delà, la plus longue sous-suite commune coûterait trop de mémoire : le milieu
// différent est montré en bloc, tout l'attendu puis tout l'obtenu.
constexpr std::size_t kCellulesMax = std::size_t{4} << 20;
constexpr std::size_t kContexte = 2;

struct Pas {
    char genre;        // ' ' ligne commune, '-' attendue seulement, '+' obtenue seulement
    std::size_t ligne; // indice dans l'attendu (' ', '-') ou dans l'obtenu ('+')
};

// Suite de pas qui mène de a à b : préfixe et suffixe communs ôtés d'abord, puis plus
// longue sous-suite commune sur le milieu, qui est court dans les cas ordinaires.
std::vector<Pas> chemin_de_diff(const std::vector<std::string> &a,
                                const std::vector<std::string> &b) {
    std::size_t debut = 0;
    while (debut < a.size() && debut < b.size() && a[debut] == b[debut])
        ++debut;
    std::size_t fin = 0;
    // The bounds leave out the prefix already taken, so no line is counted at both ends. With a =
    // {x, x} and b = {x}, debut is 1 and nothing of b remains, so fin stays 0 and the second x is
    // shown as missing.
    while (fin < a.size() - debut && fin < b.size() - debut &&
           a[a.size() - 1 - fin] == b[b.size() - 1 - fin])
        ++fin;
    const std::size_t n = a.size() - debut - fin;
    const std::size_t m = b.size() - debut - fin;
    std::vector<Pas> pas;
    for (std::size_t i = 0; i < debut; ++i)
        pas.push_back({' ', i});
    // The table has one extra row and column of zeros for the exhausted sides. The limit is
    // 4,194,304 cells of four bytes, or 16 MiB: a middle of 2000 by 2000 lines takes 4,004,001
    // cells and passes, one of 2048 by 2048 takes 4,198,401 and is shown as a block.
    if ((n + 1) * (m + 1) <= kCellulesMax) {
        // commun[i][j] : longueur commune de a[debut+i..] et b[debut+j..] dans le milieu.
        std::vector<std::uint32_t> commun((n + 1) * (m + 1), 0);
        auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t & {
            return commun[i * (m + 1) + j];
        };
        // Filled from the end, because each cell depends on the row below and the column to the
        // right.
        for (std::size_t i = n; i-- > 0;)
            for (std::size_t j = m; j-- > 0;)
                at(i, j) = a[debut + i] == b[debut + j] ? at(i + 1, j + 1) + 1
                                                        : std::max(at(i + 1, j), at(i, j + 1));
        std::size_t i = 0;
        std::size_t j = 0;
        // Walks the table forward, dropping the side whose loss keeps the longer common remainder.
        // On a tie the expected line goes first: a middle of {x} against {y} gives "- x" and then
        // "+ y". When one side runs out, the rest of the other follows.
        while (i < n || j < m) {
            if (i < n && j < m && a[debut + i] == b[debut + j]) {
                pas.push_back({' ', debut + i++});
                ++j;
            } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
                pas.push_back({'-', debut + i++});
            } else {
                pas.push_back({'+', debut + j++});
            }
        }
    } else {
        for (std::size_t i = 0; i < n; ++i)
            pas.push_back({'-', debut + i});
        for (std::size_t j = 0; j < m; ++j)
            pas.push_back({'+', debut + j});
    }
    for (std::size_t i = a.size() - fin; i < a.size(); ++i)
        pas.push_back({' ', i});
    return pas;
}

// Les pas changés avec kContexte lignes autour, par blocs précédés de leurs
// numéros de ligne à la façon de diff -u.
std::string blocs_de_diff(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    const std::vector<Pas> pas = chemin_de_diff(a, b);
    // Lignes de l'attendu et de l'obtenu passées avant chaque pas.
    std::vector<std::size_t> avantA(pas.size() + 1, 0);
    std::vector<std::size_t> avantB(pas.size() + 1, 0);
    for (std::size_t k = 0; k < pas.size(); ++k) {
        // Running counts: an added line does not advance the expected side, nor a missing one the
        // obtained side. For the steps ' ', '-', '+', ' ', avantA is 0 1 2 2 3 and avantB is 0 1 1
        // 2 3.
        avantA[k + 1] = avantA[k] + (pas[k].genre != '+' ? 1 : 0);
        avantB[k + 1] = avantB[k] + (pas[k].genre != '-' ? 1 : 0);
    }
    std::string r;
    std::size_t k = 0;
    while (k < pas.size()) {
        if (pas[k].genre == ' ') {
            ++k;
            continue;
        }
        // Un bloc : du premier changement, contexte compris, jusqu'à kContexte lignes
        // communes après le dernier changement qui en est assez proche.
        const std::size_t debut = k >= kContexte ? k - kContexte : 0;
        std::size_t dernier = k;
        // Changes separated by up to four common lines share a block. With five or more between
        // them, the block ends two lines after the first change and the next starts two lines
        // before the other, so blocks never overlap or repeat a line.
        for (std::size_t q = k; q < pas.size(); ++q) {
            if (pas[q].genre != ' ')
                dernier = q;
            else if (q - dernier > 2 * kContexte)
                break;
        }
        const std::size_t fin = std::min(pas.size(), dernier + 1 + kContexte);
        std::ostringstream tete;
        // Start and length come from the running counts. The steps ' ', '-', '+', ' ' fit in one
        // block from 0 to 4 and give "@@ -1,3 +1,3 @@".
        tete << "@@ -" << avantA[debut] + 1 << "," << avantA[fin] - avantA[debut] << " +"
             << avantB[debut] + 1 << "," << avantB[fin] - avantB[debut] << " @@\n";
        r += tete.str();
        for (std::size_t q = debut; q < fin; ++q) {
            r += pas[q].genre;
            r += ' ';
            // The index of a step refers to the obtained text only for '+'; for the two other
            // kinds it refers to the expected text.
            r += pas[q].genre == '+' ? b[pas[q].ligne] : a[pas[q].ligne];
            r += '\n';
        }
        k = fin;
    }
    return r;
}

} // namespace

// The position comes from the raw bytes, the blocks from the visible forms. A real tab and the two
// characters "^I" look the same once rendered: the blocks are then empty, and the first line alone
// reveals the difference.
std::string ecart_textes(const std::string &attendu, const std::string &obtenu) {
    if (attendu == obtenu)
        return "";
    return premiere_difference(attendu, obtenu) +
           "\n(- expected, + actual; tabs ^I, line ends $, controls ^X)\n" +
           blocs_de_diff(lignes_visibles(attendu), lignes_visibles(obtenu));
}

// ADD_FAILURE marks the test as failed without leaving it; the returned false lets the caller
// decide whether going on makes sense.
bool comparer_textes(const std::string &quoi, const std::string &attendu,
                     const std::string &obtenu) {
    if (attendu == obtenu)
        return true;
    ADD_FAILURE() << quoi << " differs from the expected text\n" << ecart_textes(attendu, obtenu);
    return false;
}

// ---------------------------------------------------------------------------
// Relevé d'un arbre de fichiers

const char *nom_du_genre(Genre genre) {
    switch (genre) {
    case Genre::Fichier: return "regular file";
    case Genre::Dossier: return "directory";
    case Genre::Lien: return "symbolic link";
    case Genre::Tube: return "named pipe";
    case Genre::Autre: break;
    }
    return "device or socket";
}

namespace {

// Note chemin sous la clé cle, puis ce qu'il contient s'il s'agit d'un dossier ;
// parent est le nom du dossier qui le contient.
void relever_sous(const fs::path &chemin, const std::string &cle, const std::string &nom,
                  const std::string &parent, VerrouVide verrou, Releve &releve) {
    struct stat st {};
    // lstat records a link as a link instead of following it, which also prevents endless descent
    // through a looping link. An entry that cannot be examined is left out.
    if (lstat(chemin.c_str(), &st) != 0)
        return;
    // Only an empty regular .verrou directly inside donnee is hidden. As soon as it has contents,
    // or is of another kind, it appears in the listing like the rest.
    if (verrou == VerrouVide::Cache && nom == ".verrou" && parent == "donnee" &&
        S_ISREG(st.st_mode) && st.st_size == 0)
        return;
    Noeud n;
    // Keeps the permission bits with setuid, setgid and sticky; the file type is dropped here
    // because genre carries it.
    n.mode = st.st_mode & 07777;
    std::vector<std::string> noms;
    if (S_ISREG(st.st_mode)) {
        n.genre = Genre::Fichier;
        if (auto contenu = lire_fichier(chemin))
            n.contenu = std::move(*contenu);
        else
            n.illisible = "cannot be read";
    } else if (S_ISLNK(st.st_mode)) {
        n.genre = Genre::Lien;
        std::error_code ec;
        n.contenu = fs::read_symlink(chemin, ec).string();
        if (ec)
            n.illisible = "target cannot be read: " + ec.message();
    } else if (S_ISDIR(st.st_mode)) {
        n.genre = Genre::Dossier;
        std::error_code ec;
        // The names are gathered first and visited after this block, so the directory is closed
        // before the descent and a deep tree does not hold one open descriptor per level.
        for (fs::directory_iterator it(chemin, ec), fin; !ec && it != fin; it.increment(ec))
            noms.push_back(it->path().filename().string());
        if (ec)
            n.illisible = "cannot be listed: " + ec.message();
    } else {
        // Pipes and devices are classified from lstat alone. Opening a named pipe for reading
        // could block until a writer comes.
        n.genre = S_ISFIFO(st.st_mode) ? Genre::Tube : Genre::Autre;
    }
    releve[cle] = std::move(n);
    for (const auto &enfant : noms)
        relever_sous(chemin / enfant, cle + "/" + enfant, enfant, nom, verrou, releve);
}

} // namespace

// The root itself has no entry, and keys are relative to it, such as "donnee/client.txt". A root
// that cannot be listed gives an empty result, not an error.
Releve relever(const fs::path &racine, VerrouVide verrou) {
    // Le nom de la racine compte pour ses entrées : relevé depuis donnee/ même, son
    // verrou est la clé ".verrou".
    const fs::path absolu = fs::absolute(racine).lexically_normal();
    // A path ending in a slash has an empty last component after normalisation, so the parent is
    // used: "x/donnee/" then yields "donnee" as expected by the .verrou test.
    const std::string nom =
        (absolu.has_filename() ? absolu : absolu.parent_path()).filename().string();
    Releve releve;
    std::error_code ec;
    for (fs::directory_iterator it(racine, ec), fin; !ec && it != fin; it.increment(ec)) {
        const std::string enfant = it->path().filename().string();
        relever_sous(it->path(), enfant, enfant, nom, verrou, releve);
    }
    return releve;
}

std::string decrire(const Releve &releve) {
    std::string r;
    for (const auto &[cle, n] : releve) {
        // Eight bytes are enough because relever_sous limits the mode to 07777, which is four
        // octal digits. A file holding "x" and a newline gives a line such as: a.txt  regular file
        // 0644  "x$".
        char mode[8];
        (void)std::snprintf(mode, sizeof mode, "%04o", n.mode);
        r += cle + "  " + nom_du_genre(n.genre) + " " + mode;
        if (!n.illisible.empty())
            r += "  (" + n.illisible + ")";
        else if (n.genre == Genre::Fichier)
            r += "  \"" + visible(n.contenu, Rendu::UneLigne) + "\"";
        else if (n.genre == Genre::Lien)
            r += "  -> \"" + visible(n.contenu, Rendu::UneLigne) + "\"";
        r += '\n';
    }
    return r;
}

// Keys join their levels with a slash, so one without a slash is a direct entry of the root.
std::vector<std::string> noms_en_tete(const Releve &releve) {
    std::vector<std::string> noms;
    for (const auto &[cle, n] : releve)
        if (cle.find('/') == std::string::npos)
            noms.push_back(cle);
    return noms;
}

// ---------------------------------------------------------------------------
// Un processus mené pas à pas

namespace {

using Horloge = std::chrono::steady_clock;

// Côté enfant : un descripteur au-dessus des trois standard, fermé à l'exec.
int horsDesStandards(int fd) {
    if (fd < 0)
        return -1;
    // Takes the first free descriptor from 10 up. If the test runs with a standard descriptor
    // closed, open may return 0, 1 or 2, and a later dup2 or close would destroy the replacement.
    const int haut = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return haut;
}

// Runs in the child and never returns: it ends in exec or in exit code 127. args must not be
// empty, which the constructor checks before the fork.
[[noreturn]] void lancer_enfant(const std::vector<std::string> &args, const std::string &rep,
                                const Reglages &r, int entree, int sortie, int erreurs) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    preparer_enfant();
    // Les descripteurs de remplacement d'abord, loin de 0, 1 et 2.
    int remplacant = -1;
    if (r.sortie == Sortie::Pleine) {
        // Every write to /dev/full fails with ENOSPC, which plays a full disk on standard output.
        remplacant = horsDesStandards(open("/dev/full", O_WRONLY | O_CLOEXEC));
        if (remplacant < 0)
            mourir_enfant("/dev/full");
    } else if (r.sortie == Sortie::SansLecteur) {
        int tube[2];
        if (pipe2(tube, O_CLOEXEC) != 0)
            mourir_enfant("pipe2");
        close(tube[0]); // personne ne lira : la première écriture casse le tube
        remplacant = horsDesStandards(tube[1]);
    }
    if (r.entree == Entree::Tube && dup2(entree, 0) < 0)
        mourir_enfant("dup2");
    if ((r.sortie == Sortie::Tube || r.sortie == Sortie::NonBloquante) && dup2(sortie, 1) < 0)
        mourir_enfant("dup2");
    // Le côté écriture du tube n'appartient qu'à l'enfant : le test garde le sien bloquant.
    if (r.sortie == Sortie::NonBloquante && fcntl(1, F_SETFL, O_NONBLOCK) != 0)
        mourir_enfant("fcntl");
    if (remplacant >= 0 && dup2(remplacant, 1) < 0)
        mourir_enfant("dup2");
    if (r.erreurs == Erreurs::Tube && dup2(erreurs, 2) < 0)
        mourir_enfant("dup2");
    // Done before the change of user, so the directory is entered with the rights of the test. A
    // relative program path is then resolved from there by execv.
    if (!rep.empty() && chdir(rep.c_str()) != 0)
        mourir_enfant("chdir");
    if (r.tailleMax) {
        // The hard limit is lowered along with the soft one, so an unprivileged program cannot
        // raise it again. Going over it sends SIGXFSZ, whose default action preparer_enfant has
        // restored. Pipes are not regular files and escape the limit.
        const rlimit limite{*r.tailleMax, *r.tailleMax};
        if (setrlimit(RLIMIT_FSIZE, &limite) != 0)
            mourir_enfant("setrlimit");
    }
    // Groups come before the user: once the uid is given up, the process no longer has the right
    // to change them. Setting the real, effective and saved ids together leaves no way back. This
    // needs a privileged test process.
    if (r.autreUtilisateur &&
        (setgroups(0, nullptr) != 0 || setresgid(kAutreGroupe, kAutreGroupe, kAutreGroupe) != 0 ||
         setresuid(kAutreUtilisateur, kAutreUtilisateur, kAutreUtilisateur) != 0))
        mourir_enfant("setresuid");
    // Les fermetures en dernier : plus rien ne doit ouvrir de descripteur ensuite.
    if (r.entree == Entree::Fermee)
        close(0);
    if (r.sortie == Sortie::Fermee)
        close(1);
    if (r.erreurs == Erreurs::Fermees)
        close(2);
    execv(argv[0], argv.data());
    _exit(127);
}

// One read at most, which cannot block after poll has announced the descriptor. At the end of the
// stream fd becomes -1, the mark by which the other methods know the pipe is finished.
void lireDe(const pollfd &p, int &fd, std::string &vers) {
    if (fd < 0 || p.revents == 0)
        return;
    char tampon[65536];
    const ssize_t n = read(fd, tampon, sizeof tampon);
    if (n > 0) {
        vers.append(tampon, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
    }
}

} // namespace

// Follows the shell convention: exit code 3 stays 3, and a death by SIGKILL, signal 9, gives 137.
int code_de_sortie(const Fin &fin) {
    return WIFEXITED(fin.statut) ? WEXITSTATUS(fin.statut) : 128 + WTERMSIG(fin.statut);
}

// A failure does not throw; it leaves its reason in echec_. args is taken by value because its
// first element may be replaced by the path of the copy.
Processus::Processus(std::vector<std::string> args, const fs::path &dossier,
                     const Reglages &reglages) {
    int entree[2] = {-1, -1};
    int sortie[2] = {-1, -1};
    int erreurs[2] = {-1, -1};
    if (args.empty()) {
        echec_ = "no program to run";
        return;
    }
    if (pipe2(entree, O_CLOEXEC) != 0 || pipe2(sortie, O_CLOEXEC) != 0 ||
        pipe2(erreurs, O_CLOEXEC) != 0) {
        echec_ = std::string("pipe2: ") + std::strerror(errno);
        return;
    }
    const std::string rep = dossier.string();
    // Sous un autre compte, le programme est lancé d'une copie à côté : le dossier de
    // construction peut ne pas lui être accessible.
    if (reglages.autreUtilisateur) {
        args[0] = copie_du_programme(dossier).string();
        struct stat st {};
        // The other account needs the search right to reach the copy and its working directory: a
        // directory in 0700 becomes 0711, which allows passage without listing.
        if (args[0].empty() || stat(rep.c_str(), &st) != 0 ||
            chmod(rep.c_str(), (st.st_mode & 07777) | 0111) != 0) {
            echec_ = "copy of the program for another user: " + std::string(std::strerror(errno));
            return;
        }
    }
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        echec_ = std::string("fork: ") + std::strerror(errno);
        for (const int fd : {entree[0], entree[1], sortie[0], sortie[1], erreurs[0], erreurs[1]})
            close(fd);
        return;
    }
    if (pid_ == 0)
        lancer_enfant(args, rep, reglages, entree[0], sortie[1], erreurs[1]);
    setpgid(pid_, pid_);
    // These ends belong to the child. Keeping the write ends would hide the end of the streams
    // from lireUnPeu; keeping the read end of the input would stop taper from noticing that the
    // program has gone.
    close(entree[0]);
    close(sortie[1]);
    close(erreurs[1]);
    entree_ = entree[1];
    sortie_ = sortie[0];
    erreurs_ = erreurs[0];
    // L'entrée ne doit pas nous tuer si le programme est déjà parti.
    (void)signal(SIGPIPE, SIG_IGN);
}

Processus::~Processus() {
    // pid_ is still positive only if terminer has not reaped the child. The whole group is then
    // killed and the child waited for, so an abandoned test leaves no zombie behind.
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int *fd : {&entree_, &sortie_, &erreurs_})
        fermer(*fd);
}

void Processus::fermer(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// A write may take only part of the text, hence the loop. It blocks while the pipe is full, until
// the program reads. If the program has gone, write fails with EPIPE, SIGPIPE being ignored, and
// the result is false; once the input is closed, only an empty text succeeds.
bool Processus::taper(const std::string &texte) {
    std::size_t fait = 0;
    while (entree_ >= 0 && fait < texte.size()) {
        const ssize_t n = write(entree_, texte.data() + fait, texte.size() - fait);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        fait += static_cast<std::size_t>(n);
    }
    return fait == texte.size();
}

// Searches everything received since the start, so a text already seen succeeds at once: this
// cannot wait for the second appearance of the same prompt. It gives up at the end of standard
// output or at the time limit.
bool Processus::attendreSortie(const std::string &texte) {
    const auto limite = Horloge::now() + kDelaiMax;
    while (fin_.sortie.find(texte) == std::string::npos) {
        if (sortie_ < 0 || !lireUnPeu(limite))
            return fin_.sortie.find(texte) != std::string::npos;
    }
    return true;
}

bool Processus::attendreErreurs(const std::string &texte) {
    const auto limite = Horloge::now() + kDelaiMax;
    while (fin_.erreurs.find(texte) == std::string::npos) {
        if (erreurs_ < 0 || !lireUnPeu(limite))
            return fin_.erreurs.find(texte) != std::string::npos;
    }
    return true;
}

// voulu is the total size since the start, not a number of new bytes, and the result may be
// shorter at the end of the stream or the time limit. The reference points to the live buffer,
// which later reads extend.
const std::string &Processus::lireSortie(std::size_t voulu, std::chrono::milliseconds delai) {
    const auto limite = Horloge::now() + delai;
    while (fin_.sortie.size() < voulu && sortie_ >= 0 && lireUnPeu(limite)) {
    }
    return fin_.sortie;
}

bool Processus::attendreArretSurLaSortie() {
    // « NUMÉRO ARG1 ARG2 ARG3 … » tant qu'il est arrêté dans un appel : poll(…, -1) a pour
    // troisième argument -1 (un int), ppoll un délai nul (aucun). Le poll de l'entrée, sans
    // délai, ne s'y arrête jamais.
    const std::string chemin = "/proc/" + std::to_string(pid_) + "/syscall";
    const auto limite = Horloge::now() + kDelaiMax;
    while (pid_ > 0 && Horloge::now() < limite) {
        std::istringstream appel(lire_fichier(chemin).value_or(""));
        long numero = -1;
        std::string arguments[3];
        appel >> numero >> arguments[0] >> arguments[1] >> arguments[2];
        const auto delai =
            static_cast<std::uint64_t>(std::strtoull(arguments[2].c_str(), nullptr, 16));
        if ((numero == SYS_poll && static_cast<int>(static_cast<std::uint32_t>(delai)) == -1) ||
            (numero == SYS_ppoll && arguments[2] == "0x0"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

Fin Processus::terminer() {
    // Closing the input comes first: a program waiting for a line then sees the end of input and
    // can finish.
    fermer(entree_);
    const auto limite = Horloge::now() + kDelaiMax;
    // The pipes are emptied before the wait, as a program blocked on a full pipe would never end.
    // The same limit covers this loop and the next.
    while ((sortie_ >= 0 || erreurs_ >= 0) && lireUnPeu(limite)) {
    }
    while (pid_ > 0) {
        if (waitpid(pid_, &fin_.statut, WNOHANG) == pid_) {
            // Forgetting the pid keeps the destructor, or a second call, from signalling a number
            // the system may have given to another process.
            pid_ = -1;
            break;
        }
        if (Horloge::now() >= limite) {
            fin_.delaiDepasse = true;
            kill(-pid_, SIGKILL);
            waitpid(pid_, &fin_.statut, 0);
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fin_;
}

// Une lecture au plus sur les tubes encore ouverts ; faux au délai dépassé.
bool Processus::lireUnPeu(Horloge::time_point limite) {
    const auto reste =
        std::chrono::duration_cast<std::chrono::milliseconds>(limite - Horloge::now());
    if (reste.count() <= 0)
        return false;
    // poll skips negative descriptors and leaves their revents at 0, so a closed pipe needs no
    // special case. The callers make sure at least one is open, or the wait would last until the
    // limit.
    pollfd p[2] = {{sortie_, POLLIN, 0}, {erreurs_, POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(reste.count())) <= 0)
        return false;
    lireDe(p[0], sortie_, fin_.sortie);
    lireDe(p[1], erreurs_, fin_.erreurs);
    return true;
}

std::string ecran_du_programme(void (*ecrire)()) {
    Tampon &sortie = sortieStandard();
    // Runs ecrire inside the test process and cuts its text out of the shared output buffer;
    // resetting taille afterwards keeps it off the real output. ecrire must not empty the buffer
    // on the way, as the size would fall below avant and the subtraction would wrap.
    const std::size_t avant = sortie.taille;
    ecrire();
    std::string ecran(sortie.octets + avant, sortie.taille - avant);
    sortie.taille = avant;
    return ecran;
}

std::string ligne(const char *texte) { return std::string(texte) + "\n"; }

std::string echec_systeme(int numero_erreur) {
    // One operand has to be a std::string, because two C strings cannot be added. For ENOENT the
    // result is "fopen: No such file or directory" and a newline, in the C locale.
    return textes::ECHEC_OUVERTURE + std::string(std::strerror(numero_erreur)) + "\n";
}

std::string non_reecrit(const std::string &chemin) {
    return textes::FICHIER + chemin + textes::NON_LU_EN_ENTIER;
}

std::string lecture_incomplete(const std::string &chemin) {
    return textes::FICHIER + chemin + textes::LECTURE_INCOMPLETE;
}

// Sets the capacity between two fixed texts: 500 gives "plus de 500 enregistrements avec les
// autres sessions."
std::string trop_d_enregistrements(const std::string &chemin, int capacite) {
    return textes::FICHIER + chemin + textes::TROP_D_ENREGISTREMENTS + std::to_string(capacite) +
           textes::AVEC_LES_AUTRES;
}

std::string verrou_inutilisable(const std::string &raison) {
    return textes::VERROU + std::string(CHEMIN_VERROU) + textes::VERROU_INUTILISABLE + raison +
           textes::SANS_VERROU;
}

double credit_de(double prix_ligne) { return TAUX_CAGNOTTE * prix_ligne; }

std::string deux_decimales(double valeur) {
    char texte[64];
    (void)std::snprintf(texte, sizeof texte, "%.2f", valeur);
    return texte;
}

std::string solde_credite(const std::string &solde, float prix_ligne, const std::string &deduit) {
    float cagnotte = std::strtof(solde.c_str(), nullptr);
    crediter_cagnotte(cagnotte, prix_ligne);
    if (!deduit.empty()) {
        cagnotte -= std::strtof(deduit.c_str(), nullptr);
    }
    return deux_decimales(static_cast<double>(cagnotte));
}
