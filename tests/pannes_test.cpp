// Pannes provoquées autour des fichiers de données : dossier absent, disque plein,
// synchronisation, renommage ou lecture refusés par le noyau, fichier illisible même
// pour root, processus tué en pleine série de sauvegardes, sessions simultanées.
// Chaque cas lance le vrai programme dans un dossier jetable et vérifie les messages,
// le statut, puis les fichiers (octets et droits) : l'ancien fichier reste entier,
// aucun temporaire.
//
// Outils : strace (injection d'erreurs), unshare et mount (tmpfs minuscule, root),
// setpriv (root sans capacités). Sans eux, le cas est sauté avec la raison.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr auto kDelaiMax = std::chrono::seconds(20);
constexpr std::size_t kSortieMax = 16u << 20;

// ---------------------------------------------------------------------------
// Textes du dialogue, tels que le programme doit les écrire

const std::string kBordMenu = "+" + std::string(64, '-') + "+\n";
const std::string kBordBienvenue = "+" + std::string(44, '-') + "+\n";

const std::string kChoix = "Choix de l'interface: \n"
                           "1. Interface 'responsable': Pour les responsables\n"
                           "2. Interface 'Client'     : Pour les clients\n"
                           "Vous choisissez l'interface n°: ";
const std::string kChoixResp = kChoix + "Vous avez choisi l'interface responsable.\n";
const std::string kChoixClient = kChoix + "Vous avez choisi l'interface client.\n";

const std::string kDemandeMdp = "Entrer le mot de passe responsable : ";
const std::string kConnexion = kDemandeMdp + kBordBienvenue +
                               "|| Mot de passe correct, bienvenue patron ! ||\n" + kBordBienvenue;
const std::string kMdpIllisible = "\t Problème ouverture fichier !\n";

const std::string kBonjour = "\n+-------------+\n|| Bonjour ! ||\n+-------------+\n\n";
const std::string kMenuResp = kBonjour + kBordMenu +
                              "|| Que voulez-vous faire ?\t\t\t\t\t||\n"
                              "||\t1 : Afficher les articles\t\t\t\t||\n"
                              "||\t2 : Afficher un article\t\t\t\t\t||\n"
                              "||\t3 : Afficher un client\t\t\t\t\t||\n"
                              "||\t4 : Afficher les clients\t\t\t\t||\n"
                              "||\t5 : Ajouter un article\t\t\t\t\t||\n"
                              "||\t6 : Supprimer un article\t\t\t\t||\n"
                              "||\t7 : Modifier un article\t\t\t\t\t||\n"
                              "||\t8 : Ajouter un client\t\t\t\t\t||\n"
                              "||\t9 : Modifier le statut du client\t\t\t||\n"
                              "||\t10 : Supprimer un client\t\t\t\t||\n"
                              "||\t11 : Modifier le mot de passe\t\t\t\t||\n"
                              "||\t12 : Quittez.\t\t\t\t\t\t||\n" +
                              kBordMenu + "Vous choisissez: ";
const std::string kMenuClient = kBonjour + kBordMenu +
                                "|| Que voulez-vous faire ?\t\t\t\t\t||\n"
                                "||\t1 : Afficher le récapitulatif du panier.\t \t||\n"
                                "||\t2 : Ajouter un article au panier.   \t\t\t||\n"
                                "||\t3 : Supprimer un article du panier. \t\t\t||\n"
                                "||\t4 : Modifier la quantité d'un article du panier. \t||\n"
                                "||\t5 : Réinitialiser le panier.\t\t\t\t||\n"
                                "||\t9 : Quitter.\t\t\t\t\t\t||\n" +
                                kBordMenu + "Vous choisissez: ";

const std::string kDemandeNumero = "Veuillez saisir votre numéro de client : ";
const std::string kNumeroRefuse = "ERREUR : Veuillez entrer un numéro de client valide : ";
// Client 1, pas de budget, 10 litres, 10 kg.
const std::string kConfigClient =
    kDemandeNumero + "Voulez-vous définir un budget à ne pas dépasser ? (1 pour Oui, 0 pour Non) : "
                     "Veuillez saisir la taille disponible du véhicule (en litres) : "
                     "Veuillez saisir la charge maximale autorisée (en kg) : ";
const std::string kQuitterClient =
    "-1.000000\n0.000000\n"
    "Voulez-vous déduire de votre cagnotte avant de quitter ? (1 pour Oui, 0 pour Non) : ";

const std::string kModifMdp =
    "\t /!/ Vous entrez dans le menu de modification du mot de passe /!/\n"
    "\t Êtes-vous sur de vouloir changer le mot de passe ?\n Si oui, entrez 0 et sinon entrez 1\n"
    "Veuillez entrer le nouveau mot de passe.\n\n\tMAXIXMUM 20 CARACTERES ET SEULEMENT DES "
    "LETTRES"
    "Veuillez entrer à nouveau le mot de passe.\n"
    "\t Veuillez entrer le nouveau décalage\n";
const std::string kMdpModifie = "\t Mot de passe modifié !\n";
const std::string kMdpEchec = "\t/!/ Erreur lors du changement de mot de passe. /!/\n";

const std::string kAnnonceArticles = "Sauvegarde des articles effectuée.\n";
const std::string kAnnonceClients = "Sauvegarde des clients effectuée.\n";
const std::string kAuRevoir = "Au revoir !\n";

const std::string kListeClientsVide =
    "\t Liste des clients\n\t NumClient\t Cagnotte\t Etat\n\t Fin de la liste !\n";
const std::string kListeArticlesVide = "\t Liste des articles\n\n\t Ref\t Poids\t Volume\t Prix\n";

const std::string kEchecArticles = "\n Problème ouverture ficher\n";
const std::string kEchecMdp = "Erreur lors de l'ouverture du fichier.\n";
const std::string kFinDeSaisie = "\nFin de saisie : session interrompue sans sauvegarde.\n";
std::string echecSysteme(const std::string &raison) { return "fopen: " + raison + "\n"; }
std::string nonReecrit(const std::string &chemin) {
    return "Fichier " + chemin + " non réécrit : il n'a pas été lu en entier.\n";
}

// ---------------------------------------------------------------------------
// Jeu de données de départ : pas dans la forme d'écriture du programme, pour
// qu'un fichier réécrit se distingue d'un fichier laissé tel quel ; des droits
// distincts pour voir qu'ils sont gardés.

struct FichierDonnee {
    std::string nom;
    std::string octets;
    unsigned mode;
};

const std::vector<FichierDonnee> kJeu = {
    {"articles.txt", "1 2.5 4 10\n5 4 3 19.99\n", 0664},
    {"client.txt", "1 12.5 0\n2 0 1\n", 0640},
    {"mdp.txt", "Khoor 3", 0644},
};
// Les mêmes tables telles que le programme les réécrit.
const std::string kArticlesReecrits = "\t 1\t  2.50\t 4.00\t 10.00\n\t 5\t  4.00\t 3.00\t 19.99\n";
const std::string kClientsReecrits = "1 12.50 0\n2 0.00 1\n";
// "World" décalé de 4.
const std::string kMdpReecrit = "Asvph 4";

// ---------------------------------------------------------------------------
// Petits outils

std::optional<std::string> lireFichier(const fs::path &chemin) {
    std::ifstream f(chemin, std::ios::binary);
    if (!f)
        return std::nullopt;
    std::string contenu((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad())
        return std::nullopt;
    return contenu;
}

bool ecrireFichier(const fs::path &chemin, const std::string &octets) {
    std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
    f << octets;
    f.close();
    return !f.fail();
}

// Forme lisible sur une ligne : \t, \n et les contrôles écrits en échappements.
std::string echappe(const std::string &s) {
    std::string r;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\t') {
            r += "\\t";
        } else if (c == '\n') {
            r += "\\n";
        } else if (c == '\\') {
            r += "\\\\";
        } else if (u < 0x20 || u == 0x7f) {
            char code[8];
            (void)std::snprintf(code, sizeof code, "\\x%02x", u);
            r += code;
        } else {
            r += c;
        }
    }
    return r;
}

// Forme façon cat -A : tabulations ^I, fins de ligne $.
std::string visible(const std::string &s) {
    std::string r;
    for (const char c : s) {
        if (c == '\n')
            r += "$\n";
        else if (c == '\t')
            r += "^I";
        else
            r += c;
    }
    return r;
}

std::vector<std::string> lignesDe(const std::string &s) {
    std::vector<std::string> lignes;
    std::istringstream flux(visible(s));
    std::string ligne;
    while (std::getline(flux, ligne))
        lignes.push_back(ligne);
    return lignes;
}

// Diff ligne à ligne (plus longue sous-suite commune), deux lignes de contexte :
// "-" attendu, "+" obtenu. Les textes comparés ici font au plus quelques centaines de lignes.
std::string diffLignes(const std::string &attendu, const std::string &obtenu) {
    const auto a = lignesDe(attendu);
    const auto b = lignesDe(obtenu);
    std::vector<std::vector<int>> commun(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (std::size_t i = a.size(); i-- > 0;)
        for (std::size_t j = b.size(); j-- > 0;)
            commun[i][j] = a[i] == b[j] ? commun[i + 1][j + 1] + 1
                                        : std::max(commun[i + 1][j], commun[i][j + 1]);
    std::vector<std::pair<char, std::string>> suite;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            suite.emplace_back(' ', a[i++]);
            ++j;
        } else if (j < b.size() && (i == a.size() || commun[i][j + 1] >= commun[i + 1][j])) {
            suite.emplace_back('+', b[j++]);
        } else {
            suite.emplace_back('-', a[i++]);
        }
    }
    std::string r;
    bool coupe = false;
    for (std::size_t k = 0; k < suite.size(); ++k) {
        bool proche = false;
        for (std::size_t m = k >= 2 ? k - 2 : 0; m < std::min(suite.size(), k + 3); ++m)
            proche = proche || suite[m].first != ' ';
        if (!proche) {
            coupe = true;
            continue;
        }
        if (coupe)
            r += "  ...\n";
        coupe = false;
        r += suite[k].first;
        r += ' ';
        r += suite[k].second;
        r += '\n';
    }
    if (coupe)
        r += "  ...\n";
    return r;
}

// Échec non fatal avec le diff ; rend vrai quand les textes sont identiques.
bool comparer(const std::string &quoi, const std::string &attendu, const std::string &obtenu) {
    if (attendu == obtenu)
        return true;
    ADD_FAILURE() << quoi << " differs (- expected, + actual; tabs ^I, line ends $):\n"
                  << diffLignes(attendu, obtenu);
    return false;
}

std::string chercherOutil(const char *nom) {
    const char *chemin = std::getenv("PATH");
    std::istringstream dossiers(
        chemin != nullptr && *chemin != '\0' ? chemin : "/usr/sbin:/usr/bin:/sbin:/bin");
    std::string dossier;
    while (std::getline(dossiers, dossier, ':')) {
        const std::string candidat = (dossier.empty() ? "." : dossier) + "/" + nom;
        if (access(candidat.c_str(), X_OK) == 0)
            return candidat;
    }
    return "";
}

// ---------------------------------------------------------------------------
// Dossier jetable, effacé même après un échec ou des droits retirés

void rendreAccessible(const fs::path &p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    (void)chmod(p.c_str(), 0700);
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), fin; !ec && it != fin; it.increment(ec))
        rendreAccessible(it->path());
}

class DossierJetable {
  public:
    DossierJetable() {
        const char *tmp = std::getenv("TMPDIR");
        std::string modele =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/magasin_panne_XXXXXX";
        std::vector<char> tampon(modele.begin(), modele.end());
        tampon.push_back('\0');
        if (mkdtemp(tampon.data()) != nullptr)
            chemin_ = tampon.data();
    }
    ~DossierJetable() {
        if (chemin_.empty())
            return;
        rendreAccessible(chemin_);
        std::error_code ec;
        fs::remove_all(chemin_, ec);
    }
    DossierJetable(const DossierJetable &) = delete;
    DossierJetable &operator=(const DossierJetable &) = delete;

    const fs::path &chemin() const { return chemin_; }

  private:
    fs::path chemin_;
};

// ---------------------------------------------------------------------------
// Lancement : dossier de travail, entrée depuis un fichier, sorties capturées, délai

struct Execution {
    std::string echec; // non vide : le lancement lui-même a échoué
    bool delaiDepasse = false;
    int statut = 0; // au sens de waitpid
    std::string sortie;
    std::string erreurs;
};

std::string statutTexte(int statut) {
    if (WIFEXITED(statut))
        return "exit " + std::to_string(WEXITSTATUS(statut));
    if (WIFSIGNALED(statut))
        return "signal " + std::to_string(WTERMSIG(statut)) + " (" + strsignal(WTERMSIG(statut)) +
               ")";
    return "raw status " + std::to_string(statut);
}

// Côté enfant, avant exec : groupe à part, signaux par défaut, masque fixe.
void preparerEnfant() {
    setpgid(0, 0);
    sigset_t tous;
    sigemptyset(&tous);
    sigprocmask(SIG_SETMASK, &tous, nullptr);
    for (const int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        (void)signal(sig, SIG_DFL);
    // Les droits des fichiers créés ne dépendent pas de qui lance les tests.
    umask(022);
}

[[noreturn]] void mourir(const char *quoi) {
    const char *raison = std::strerror(errno);
    (void)!write(2, quoi, std::strlen(quoi));
    (void)!write(2, ": ", 2);
    (void)!write(2, raison, std::strlen(raison));
    (void)!write(2, "\n", 1);
    _exit(127);
}

std::vector<char *> argvDe(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

Execution executer(const std::vector<std::string> &args, const fs::path &repertoire,
                   const fs::path &entree) {
    Execution r;
    std::vector<char *> argv = argvDe(args);
    const std::string rep = repertoire.string();
    const std::string ent = entree.string();
    int tubeSortie[2];
    int tubeErreurs[2];
    if (pipe2(tubeSortie, O_CLOEXEC) != 0) {
        r.echec = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    if (pipe2(tubeErreurs, O_CLOEXEC) != 0) {
        r.echec = std::string("pipe: ") + std::strerror(errno);
        close(tubeSortie[0]);
        close(tubeSortie[1]);
        return r;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        r.echec = std::string("fork: ") + std::strerror(errno);
        for (const int fd : {tubeSortie[0], tubeSortie[1], tubeErreurs[0], tubeErreurs[1]})
            close(fd);
        return r;
    }
    if (pid == 0) {
        preparerEnfant();
        if (dup2(tubeSortie[1], 1) < 0 || dup2(tubeErreurs[1], 2) < 0)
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
    setpgid(pid, pid);
    close(tubeSortie[1]);
    close(tubeErreurs[1]);

    std::vector<std::pair<int, std::string *>> ouverts = {{tubeSortie[0], &r.sortie},
                                                          {tubeErreurs[0], &r.erreurs}};
    const auto limite = std::chrono::steady_clock::now() + kDelaiMax;
    bool termine = false;
    char tampon[65536];
    for (;;) {
        if (!termine && waitpid(pid, &r.statut, WNOHANG) == pid)
            termine = true;
        if (termine && ouverts.empty())
            break;
        const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
            limite - std::chrono::steady_clock::now());
        if (reste.count() <= 0) {
            r.delaiDepasse = true;
            kill(-pid, SIGKILL);
            if (!termine)
                waitpid(pid, &r.statut, 0);
            break;
        }
        std::vector<pollfd> attente;
        for (const auto &o : ouverts)
            attente.push_back({o.first, POLLIN, 0});
        const int delai = static_cast<int>(std::min<long long>(reste.count(), 20));
        if (poll(attente.data(), attente.size(), delai) < 0 && errno != EINTR)
            break;
        for (std::size_t i = attente.size(); i-- > 0;) {
            if (attente[i].revents == 0)
                continue;
            const ssize_t n = read(attente[i].fd, tampon, sizeof tampon);
            if (n > 0) {
                std::string &t = *ouverts[i].second;
                t.append(tampon, std::min(static_cast<std::size_t>(n),
                                          kSortieMax - std::min(kSortieMax, t.size())));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(ouverts[i].first);
                ouverts.erase(ouverts.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    for (const auto &o : ouverts)
        close(o.first);
    return r;
}

// ---------------------------------------------------------------------------
// Relevé d'un arbre : genre, droits et octets de chaque entrée

struct Element {
    char genre = '?'; // 'f' fichier, 'd' dossier, 'l' lien, 'a' autre
    unsigned mode = 0;
    std::string octets;
    bool lisible = true;
};
using Releve = std::map<std::string, Element>;

void relever(const fs::path &racine, const std::string &rel, Releve &releve) {
    const fs::path p = racine / rel;
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0)
        return;
    Element e;
    e.mode = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) {
        e.genre = 'f';
        auto octets = lireFichier(p);
        e.lisible = octets.has_value();
        if (octets)
            e.octets = std::move(*octets);
    } else if (S_ISDIR(st.st_mode)) {
        e.genre = 'd';
    } else if (S_ISLNK(st.st_mode)) {
        e.genre = 'l';
    } else {
        e.genre = 'a';
    }
    releve[rel] = e;
    if (e.genre != 'd')
        return;
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), fin; !ec && it != fin; it.increment(ec))
        relever(racine, rel + "/" + it->path().filename().string(), releve);
}

Releve releverDossier(const fs::path &racine) {
    Releve releve;
    std::error_code ec;
    for (fs::directory_iterator it(racine, ec), fin; !ec && it != fin; it.increment(ec))
        relever(racine, it->path().filename().string(), releve);
    return releve;
}

// Une ligne par entrée : le diff de GoogleTest montre ce qui manque, change ou reste en trop.
std::string decrire(const Releve &releve) {
    std::ostringstream o;
    for (const auto &[nom, e] : releve) {
        char mode[8];
        (void)std::snprintf(mode, sizeof mode, "%04o", e.mode);
        o << nom << "  " << e.genre << " " << mode;
        if (e.genre == 'f')
            o << "  "
              << (e.lisible ? "\"" + echappe(e.octets) + "\"" : std::string("(unreadable)"));
        o << "\n";
    }
    return o.str();
}

void remplacer(Releve &releve, const std::string &nom, const std::string &octets, unsigned mode) {
    Element e;
    e.genre = 'f';
    e.mode = mode;
    e.octets = octets;
    releve[nom] = e;
}

// Pose donnee/ (droits 0755) et les fichiers donnés, avec leurs droits.
void poserDonnee(const fs::path &travail, const std::vector<FichierDonnee> &fichiers) {
    const fs::path donnee = travail / "donnee";
    fs::create_directory(donnee);
    ASSERT_EQ(chmod(donnee.c_str(), 0755), 0) << donnee << ": " << std::strerror(errno);
    for (const auto &f : fichiers) {
        const fs::path p = donnee / f.nom;
        ASSERT_TRUE(ecrireFichier(p, f.octets)) << p;
        ASSERT_EQ(chmod(p.c_str(), f.mode), 0) << p << ": " << std::strerror(errno);
    }
}

// Une exécution terminée : ses sorties, son statut, les fichiers après.
void verifierExecution(const Execution &r, const std::string &sortie, const std::string &erreurs,
                       int statut) {
    ASSERT_TRUE(r.echec.empty()) << r.echec;
    ASSERT_FALSE(r.delaiDepasse) << "timeout: the program did not end within " << kDelaiMax.count()
                                 << " s\nstderr: " << visible(r.erreurs);
    comparer("stderr", erreurs, r.erreurs);
    comparer("stdout", sortie, r.sortie);
    EXPECT_EQ("exit " + std::to_string(statut), statutTexte(r.statut)) << "exit status";
}

// ---------------------------------------------------------------------------
// Les trois sessions qui écrivent des fichiers, et ce qu'elles disent

enum class Session { Responsable, Client, MotDePasse };

const char *nomSession(Session s) {
    switch (s) {
    case Session::Responsable: return "QuitterResponsable";
    case Session::Client: return "QuitterClient";
    case Session::MotDePasse: return "ChangerMotDePasse";
    }
    return "?";
}

void PrintTo(Session s, std::ostream *o) { *o << nomSession(s); }

std::string entreeSession(Session s) {
    switch (s) {
    case Session::Responsable: return "1\nHello\n12\n";
    case Session::Client: return "2\n1\n0\n10\n10\n9\n0\n";
    case Session::MotDePasse: return "1\nHello\n11\n0\nWorld\nWorld\n4\n12\n";
    }
    return "";
}

// Quand ecrit est faux, toutes les sauvegardes de la session échouent.
std::string sortieSession(Session s, bool ecrit) {
    const std::string annonces = ecrit ? kAnnonceArticles + kAnnonceClients : "";
    switch (s) {
    case Session::Responsable: return kChoixResp + kConnexion + kMenuResp + annonces + kAuRevoir;
    case Session::Client:
        return kChoixClient + kConfigClient + kMenuClient + kQuitterClient + kAuRevoir;
    case Session::MotDePasse:
        return kChoixResp + kConnexion + kMenuResp + kModifMdp + (ecrit ? kMdpModifie : kMdpEchec) +
               kMenuResp + annonces + kAuRevoir;
    }
    return "";
}

// raison vide : aucune panne.
std::string erreursSession(Session s, const std::string &raison) {
    if (raison.empty())
        return "";
    switch (s) {
    case Session::Responsable: return kEchecArticles + echecSysteme(raison);
    case Session::Client: return echecSysteme(raison);
    case Session::MotDePasse: return kEchecMdp + kEchecArticles + echecSysteme(raison);
    }
    return "";
}

// ---------------------------------------------------------------------------
// Sondes des outils : une raison de sauter, ou vide

std::string sondeStrace() {
    static const std::string raison = [] {
        const std::string strace = chercherOutil("strace");
        if (strace.empty())
            return std::string("strace not found in PATH: cannot inject fsync or rename errors");
        DossierJetable d;
        const Execution r = executer(
            {strace, "-f", "-o", "/dev/null", "-e", "inject=fsync:error=EIO", "--", "/bin/true"},
            d.chemin(), "/dev/null");
        if (!r.echec.empty() || r.delaiDepasse || !WIFEXITED(r.statut) ||
            WEXITSTATUS(r.statut) != 0)
            return "strace cannot trace here (ptrace refused?): " + r.echec + r.erreurs;
        return std::string();
    }();
    return raison;
}

std::string sondeTmpfs() {
    static const std::string raison = [] {
        if (geteuid() != 0)
            return std::string("needs root: mounting a tmpfs in a mount namespace");
        if (chercherOutil("unshare").empty() || chercherOutil("mount").empty())
            return std::string("unshare or mount not found in PATH (util-linux)");
        DossierJetable d;
        const Execution r =
            executer({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=16k tmpfs \"$1\"", "sh",
                      d.chemin().string()},
                     d.chemin(), "/dev/null");
        if (!r.echec.empty() || r.delaiDepasse || !WIFEXITED(r.statut) ||
            WEXITSTATUS(r.statut) != 0)
            return "cannot mount a tmpfs in a new mount namespace: " + r.echec + r.erreurs;
        return std::string();
    }();
    return raison;
}

// Préfixe qui rend un fichier en mode 000 illisible : rien pour un utilisateur
// ordinaire ; pour root, setpriv lui retire toutes ses capacités (dont
// CAP_DAC_OVERRIDE et CAP_DAC_READ_SEARCH) en gardant l'uid 0, si bien que le
// dossier jetable (0700, à root) reste accessible et que seuls les bits de droits jouent.
std::vector<std::string> prefixeSansDroits() {
    if (geteuid() != 0)
        return {};
    return {"setpriv", "--inh-caps=-all", "--bounding-set=-all", "--"};
}

std::string sondeSansDroits() {
    static const std::string raison = [] {
        if (geteuid() == 0 && chercherOutil("setpriv").empty())
            return std::string("running as root and setpriv not found (util-linux): "
                               "cannot drop CAP_DAC_OVERRIDE");
        DossierJetable d;
        const fs::path ferme = d.chemin() / "ferme";
        if (!ecrireFichier(ferme, "x\n") || chmod(ferme.c_str(), 0) != 0)
            return std::string("cannot prepare the probe file");
        std::vector<std::string> args = prefixeSansDroits();
        args.insert(args.end(), {"cat", ferme.string()});
        const Execution r = executer(args, d.chemin(), "/dev/null");
        if (!r.echec.empty() || r.delaiDepasse)
            return "cannot run the probe: " + r.echec;
        if (WIFEXITED(r.statut) && WEXITSTATUS(r.statut) == 0)
            return std::string("a file in mode 000 stays readable here (capabilities not dropped)");
        return std::string();
    }();
    return raison;
}

// ---------------------------------------------------------------------------
// Cas à fichiers préparés : dossier absent, fichiers ou dossier sans droits

struct Changement {
    std::string chemin; // relatif au dossier de travail
    std::string octets;
    unsigned mode;
};

struct Cas {
    std::string nom;
    std::function<void(const fs::path &)> preparer; // dans le dossier de travail
    std::string entree;
    std::string sortie;
    std::string erreurs;
    int statut;
    std::vector<Changement> changements; // fichiers réécrits ; tout le reste inchangé
};

void PrintTo(const Cas &c, std::ostream *o) { *o << c.nom; }

std::string nomDuCas(const ::testing::TestParamInfo<Cas> &info) { return info.param.nom; }

// Préfixe de la commande (outil et ses options), selon le dossier de travail.
using Prefixe = std::function<std::vector<std::string>(const fs::path &)>;

void derouler(const Cas &c, const Prefixe &prefixe) {
    DossierJetable d;
    ASSERT_FALSE(d.chemin().empty()) << "mkdtemp: " << std::strerror(errno);
    const fs::path travail = d.chemin() / "travail";
    const fs::path entree = d.chemin() / "entree";
    fs::create_directory(travail);
    ASSERT_TRUE(ecrireFichier(entree, c.entree));
    c.preparer(travail);
    if (::testing::Test::HasFatalFailure())
        return;

    Releve attendu = releverDossier(travail);
    for (const auto &ch : c.changements)
        remplacer(attendu, ch.chemin, ch.octets, ch.mode);

    std::vector<std::string> args = prefixe(travail);
    args.emplace_back(MAGASIN_BIN);
    const Execution r = executer(args, travail, entree);
    verifierExecution(r, c.sortie, c.erreurs, c.statut);
    comparer("files after the run", decrire(attendu), decrire(releverDossier(travail)));
}

void poserJeu(const fs::path &travail) { poserDonnee(travail, kJeu); }

std::function<void(const fs::path &)> jeuAvecDroits(const std::string &chemin, unsigned mode) {
    return [chemin, mode](const fs::path &travail) {
        poserJeu(travail);
        const fs::path p = travail / chemin;
        ASSERT_EQ(chmod(p.c_str(), mode), 0) << p << ": " << std::strerror(errno);
    };
}

// Le dossier donnee/ manque, ou n'est pas un dossier, ou n'a que le mot de passe.

std::vector<Cas> casDossier() {
    const std::string absent = echecSysteme("No such file or directory");
    const std::string pasUnDossier = echecSysteme("Not a directory");
    return {
        {"ClientSansDossier",
         [](const fs::path &) {},
         "2\n1\n",
         kChoixClient + kDemandeNumero + kNumeroRefuse,
         absent + absent + kFinDeSaisie,
         2,
         {}},
        {"ResponsableSansDossier",
         [](const fs::path &) {},
         "1\nHello\n12\n",
         kChoixResp + kDemandeMdp + kMdpIllisible,
         "",
         0,
         {}},
        {"ResponsableSansTables",
         [](const fs::path &t) {
             poserDonnee(t, {{"mdp.txt", "Khoor 3", 0600}});
         },
         "1\nHello\n12\n",
         kChoixResp + kConnexion + kMenuResp + kAnnonceArticles + kAnnonceClients + kAuRevoir,
         absent + absent,
         0,
         // Créés pour la première fois : 0666 moins le masque 022.
         {{"donnee/articles.txt", "", 0644}, {"donnee/client.txt", "", 0644}}},
        {"ClientDonneeEstUnFichier",
         [](const fs::path &t) {
             ASSERT_TRUE(ecrireFichier(t / "donnee", "1 12.5 0\n"));
             ASSERT_EQ(chmod((t / "donnee").c_str(), 0644), 0);
         },
         "2\n1\n",
         kChoixClient + kDemandeNumero + kNumeroRefuse,
         pasUnDossier + pasUnDossier + kFinDeSaisie,
         2,
         {}},
    };
}

class PanneDossier : public ::testing::TestWithParam<Cas> {};

TEST_P(PanneDossier, Session) {
    derouler(GetParam(), [](const fs::path &) { return std::vector<std::string>(); });
}

INSTANTIATE_TEST_SUITE_P(Donnee, PanneDossier, ::testing::ValuesIn(casDossier()), nomDuCas);

// Fichier illisible ou dossier en lecture seule, pour un processus sans droits
// particuliers (root privé de ses capacités par setpriv).

std::vector<Cas> casDroits() {
    const std::string refuse = echecSysteme("Permission denied");
    std::vector<Cas> cas = {
        // Le registre n'a pas été lu : il est vide, et il n'est pas réécrit.
        {"ClientsIllisiblesResponsable",
         jeuAvecDroits("donnee/client.txt", 0),
         "1\nHello\n4\n12\n",
         kChoixResp + kConnexion + kMenuResp + kListeClientsVide + kMenuResp + kAnnonceArticles +
             kAuRevoir,
         refuse + nonReecrit("donnee/client.txt"),
         0,
         {{"donnee/articles.txt", kArticlesReecrits, 0664}}},
        {"ArticlesIllisiblesResponsable",
         jeuAvecDroits("donnee/articles.txt", 0),
         "1\nHello\n1\n12\n",
         kChoixResp + kConnexion + kMenuResp + kListeArticlesVide + kMenuResp + kAnnonceClients +
             kAuRevoir,
         refuse + nonReecrit("donnee/articles.txt"),
         0,
         {{"donnee/client.txt", kClientsReecrits, 0640}}},
        {"ClientsIllisiblesClient",
         jeuAvecDroits("donnee/client.txt", 0),
         "2\n1\n",
         kChoixClient + kDemandeNumero + kNumeroRefuse,
         refuse + kFinDeSaisie,
         2,
         {}},
        {"MotDePasseIllisible",
         jeuAvecDroits("donnee/mdp.txt", 0),
         "1\nHello\n12\n",
         kChoixResp + kDemandeMdp + kMdpIllisible,
         "",
         0,
         {}},
    };
    // Dossier en lecture seule : aucun fichier temporaire ne peut y être créé.
    for (const Session s : {Session::Responsable, Session::Client, Session::MotDePasse})
        cas.push_back({std::string("DossierLectureSeule") + nomSession(s),
                       jeuAvecDroits("donnee", 0555),
                       entreeSession(s),
                       sortieSession(s, false),
                       erreursSession(s, "Permission denied"),
                       0,
                       {}});
    return cas;
}

class PanneDroits : public ::testing::TestWithParam<Cas> {};

TEST_P(PanneDroits, Session) {
    const std::string raison = sondeSansDroits();
    if (!raison.empty())
        GTEST_SKIP() << raison;
    derouler(GetParam(), [](const fs::path &) { return prefixeSansDroits(); });
}

INSTANTIATE_TEST_SUITE_P(SansCapacites, PanneDroits, ::testing::ValuesIn(casDroits()), nomDuCas);

// ---------------------------------------------------------------------------
// Appels système refusés par le noyau : strace y injecte l'erreur EIO. Sur
// toutes les sauvegardes, ou sur une seule grâce à l'ordre fixe des appels
// (à l'option 12 les articles puis les clients ; chaque sauvegarde synchronise
// son fichier puis le dossier) ; et sur la lecture d'un seul fichier (-P).

struct CasStrace {
    Cas cas;
    std::vector<std::string> options; // "@x" : chemin absolu de x dans le dossier de travail
};

void PrintTo(const CasStrace &c, std::ostream *o) { *o << c.cas.nom; }

const Changement kArticlesChanges = {"donnee/articles.txt", kArticlesReecrits, 0664};
const Changement kClientsChanges = {"donnee/client.txt", kClientsReecrits, 0640};
const Changement kMdpChange = {"donnee/mdp.txt", kMdpReecrit, 0600};

std::vector<Changement> changementsSession(Session s) {
    switch (s) {
    case Session::Responsable: return {kArticlesChanges, kClientsChanges};
    case Session::Client: return {kClientsChanges};
    case Session::MotDePasse: return {kMdpChange, kArticlesChanges, kClientsChanges};
    }
    return {};
}

std::vector<CasStrace> casStrace() {
    const std::string eio = "Input/output error";
    const std::vector<std::string> syncs = {"-e", "inject=fsync,fdatasync:error=EIO"};
    const std::vector<std::string> renommages = {"-e",
                                                 "inject=rename,renameat,renameat2:error=EIO"};
    std::vector<CasStrace> cas;
    for (const Session s : {Session::Responsable, Session::Client, Session::MotDePasse}) {
        const std::string n = nomSession(s);
        const std::string e = entreeSession(s);
        cas.push_back(
            {{n + "_SansPanne", poserJeu, e, sortieSession(s, true), "", 0, changementsSession(s)},
             {}});
        cas.push_back({{n + "_SyncRefuse",
                        poserJeu,
                        e,
                        sortieSession(s, false),
                        erreursSession(s, eio),
                        0,
                        {}},
                       syncs});
        cas.push_back({{n + "_RenommageRefuse",
                        poserJeu,
                        e,
                        sortieSession(s, false),
                        erreursSession(s, eio),
                        0,
                        {}},
                       renommages});
        // Le deuxième fsync est celui du dossier après le premier renommage : au
        // mieux seulement, la sauvegarde reste réussie.
        cas.push_back({{n + "_SyncDossierRefuse", poserJeu, e, sortieSession(s, true), "", 0,
                        changementsSession(s)},
                       {"-e", "inject=fsync:error=EIO:when=2"}});
    }
    const std::string debutResp = kChoixResp + kConnexion + kMenuResp;
    cas.push_back({{"QuitterResponsable_RenommageArticlesRefuse",
                    poserJeu,
                    entreeSession(Session::Responsable),
                    debutResp + kAnnonceClients + kAuRevoir,
                    kEchecArticles,
                    0,
                    {kClientsChanges}},
                   {"-e", "inject=rename,renameat,renameat2:error=EIO:when=1"}});
    cas.push_back({{"QuitterResponsable_RenommageClientsRefuse",
                    poserJeu,
                    entreeSession(Session::Responsable),
                    debutResp + kAnnonceArticles + kAuRevoir,
                    echecSysteme(eio),
                    0,
                    {kArticlesChanges}},
                   {"-e", "inject=rename,renameat,renameat2:error=EIO:when=2"}});
    cas.push_back({{"QuitterResponsable_SyncClientsRefuse",
                    poserJeu,
                    entreeSession(Session::Responsable),
                    debutResp + kAnnonceArticles + kAuRevoir,
                    echecSysteme(eio),
                    0,
                    {kArticlesChanges}},
                   {"-e", "inject=fsync:error=EIO:when=3"}});
    cas.push_back({{"ChangerMotDePasse_RenommageMdpRefuse",
                    poserJeu,
                    entreeSession(Session::MotDePasse),
                    debutResp + kModifMdp + kMdpEchec + kMenuResp + kAnnonceArticles +
                        kAnnonceClients + kAuRevoir,
                    kEchecMdp,
                    0,
                    {kArticlesChanges, kClientsChanges}},
                   {"-e", "inject=rename,renameat,renameat2:error=EIO:when=1"}});
    // Erreur de lecture au chargement : la table reste vide et son fichier n'est
    // pas réécrit ; le chargeur n'a rien à dire, seul l'échec d'ouverture a un message.
    cas.push_back(
        {{"LectureClientsEnErreur",
          poserJeu,
          "1\nHello\n4\n12\n",
          debutResp + kListeClientsVide + kMenuResp + kAnnonceArticles + kAuRevoir,
          nonReecrit("donnee/client.txt"),
          0,
          {kArticlesChanges}},
         {"-P", "@donnee/client.txt", "-e", "trace=read", "-e", "inject=read:error=EIO"}});
    cas.push_back(
        {{"LectureArticlesEnErreur",
          poserJeu,
          "1\nHello\n1\n12\n",
          debutResp + kListeArticlesVide + kMenuResp + kAnnonceClients + kAuRevoir,
          nonReecrit("donnee/articles.txt"),
          0,
          {kClientsChanges}},
         {"-P", "@donnee/articles.txt", "-e", "trace=read", "-e", "inject=read:error=EIO"}});
    return cas;
}

class PanneAppelSysteme : public ::testing::TestWithParam<CasStrace> {};

TEST_P(PanneAppelSysteme, Session) {
    const std::string raison = sondeStrace();
    if (!raison.empty())
        GTEST_SKIP() << raison;
    const std::vector<std::string> options = GetParam().options;
    derouler(GetParam().cas, [&options](const fs::path &travail) {
        // Le journal de strace part dans /dev/null : l'erreur standard reste celle
        // du programme. LeakSanitizer ne fonctionne pas sous ptrace : la
        // construction instrumentée l'écrirait sur l'erreur standard.
        const char *asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> args = {
            chercherOutil("strace"),
            "-f",
            "-o",
            "/dev/null",
            "-E",
            std::string("ASAN_OPTIONS=") +
                (asan != nullptr && *asan != '\0' ? asan + std::string(":") : "") +
                "detect_leaks=0"};
        for (const auto &o : options) {
            // Chemin canonique : strace ne signale pas alors sa résolution sur l'erreur standard.
            if (!o.empty() && o[0] == '@')
                args.push_back(fs::weakly_canonical(travail / o.substr(1)).string());
            else
                args.push_back(o);
        }
        args.emplace_back("--");
        return args;
    });
}

INSTANTIATE_TEST_SUITE_P(Strace, PanneAppelSysteme, ::testing::ValuesIn(casStrace()),
                         [](const ::testing::TestParamInfo<CasStrace> &info) {
                             return info.param.cas.nom;
                         });

// ---------------------------------------------------------------------------
// Système de fichiers plein : donnee/ devient un tmpfs de 64 Kio rempli à ras
// bord, dans un espace de montage à part. Le tmpfs disparaît avec cet espace :
// le script copie les fichiers d'après dans apres/ avant de rendre la main.

const char *const kScriptDisquePlein = R"(
magasin=$1 entree=$2 sortie=$3 erreurs=$4 statut=$5 reserve=$6 apres=$7 remplir=$8
cp -a donnee/. "$reserve"/ || exit 90
mount -t tmpfs -o size=64k,mode=0755 tmpfs donnee || exit 91
cp -a "$reserve"/. donnee/ || exit 92
if [ "$remplir" = 1 ]; then
    dd if=/dev/zero of=donnee/remplissage bs=1k 2>/dev/null
    # Le remplissage doit laisser le disque vraiment plein.
    if printf x 2>/dev/null >donnee/sonde; then exit 93; fi
    rm -f donnee/sonde
fi
"$magasin" <"$entree" >"$sortie" 2>"$erreurs"
echo $? >"$statut"
rm -f donnee/remplissage
mkdir "$apres"/donnee && cp -a donnee/. "$apres"/donnee/ || exit 94
)";

class PanneDisquePlein : public ::testing::TestWithParam<std::tuple<Session, bool>> {};

TEST_P(PanneDisquePlein, Session) {
    const std::string raison = sondeTmpfs();
    if (!raison.empty())
        GTEST_SKIP() << raison;
    const auto [session, plein] = GetParam();

    DossierJetable d;
    ASSERT_FALSE(d.chemin().empty());
    const fs::path travail = d.chemin() / "travail";
    const fs::path entree = d.chemin() / "entree";
    const fs::path reserve = d.chemin() / "reserve";
    const fs::path apres = d.chemin() / "apres";
    for (const auto &p : {travail, reserve, apres})
        fs::create_directory(p);
    ASSERT_TRUE(ecrireFichier(entree, entreeSession(session)));
    poserJeu(travail);
    Releve attendu = releverDossier(travail);
    if (!plein)
        for (const auto &ch : changementsSession(session))
            remplacer(attendu, ch.chemin, ch.octets, ch.mode);

    const fs::path sortie = d.chemin() / "sortie";
    const fs::path erreurs = d.chemin() / "erreurs";
    const fs::path statut = d.chemin() / "statut";
    const Execution script =
        executer({"unshare", "-m", "sh", "-c", kScriptDisquePlein, "sh", MAGASIN_BIN,
                  entree.string(), sortie.string(), erreurs.string(), statut.string(),
                  reserve.string(), apres.string(), plein ? "1" : "0"},
                 travail, "/dev/null");
    ASSERT_TRUE(script.echec.empty()) << script.echec;
    ASSERT_FALSE(script.delaiDepasse) << "timeout: the tmpfs script did not end";
    ASSERT_EQ("exit 0", statutTexte(script.statut))
        << "the tmpfs script failed (90-92: copy or mount, 93: tmpfs not full, 94: copy out)\n"
        << script.sortie << script.erreurs;

    Execution r;
    r.sortie = lireFichier(sortie).value_or("(no stdout file)");
    r.erreurs = lireFichier(erreurs).value_or("(no stderr file)");
    const int code = std::atoi(lireFichier(statut).value_or("-1").c_str());
    r.statut = code << 8; // forme de waitpid pour une fin normale
    verifierExecution(r, sortieSession(session, !plein),
                      erreursSession(session, plein ? "No space left on device" : ""), 0);
    comparer("files after the run", decrire(attendu), decrire(releverDossier(apres)));
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, PanneDisquePlein,
                         ::testing::Combine(::testing::Values(Session::Responsable, Session::Client,
                                                              Session::MotDePasse),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Session, bool>> &info) {
                             return std::string(nomSession(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_Plein" : "_Temoin");
                         });

// ---------------------------------------------------------------------------
// SIGKILL à des instants tirés au hasard dans une longue suite de sessions
// qui réécrivent chacune un fichier : chaque fichier est toujours l'ancienne
// version entière ou la nouvelle entière ; un temporaire ne reste qu'après un arrêt.

constexpr int kIterations = 200;
constexpr std::size_t kEchauffement = 5;
constexpr auto kBudgetTemps = std::chrono::seconds(25);
constexpr int kRecaps = 600; // pour que le processus vive quelques millisecondes

// Lance le programme sans attendre : sortie jetée, erreurs dans un fichier.
pid_t demarrer(const fs::path &travail, const fs::path &entree, const fs::path &erreurs) {
    const std::string rep = travail.string();
    const std::string ent = entree.string();
    const std::string err = erreurs.string();
    std::vector<std::string> args = {MAGASIN_BIN};
    std::vector<char *> argv = argvDe(args);
    const pid_t pid = fork();
    if (pid == 0) {
        preparerEnfant();
        const int in = open(ent.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || e < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(e, 2) < 0)
            _exit(127);
        if (chdir(rep.c_str()) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Attend la fin du processus ; au-delà du délai, il est tué et la réponse est faux.
bool attendre(pid_t pid, int &statut) {
    const auto limite = std::chrono::steady_clock::now() + kDelaiMax;
    while (waitpid(pid, &statut, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limite) {
            kill(pid, SIGKILL);
            waitpid(pid, &statut, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

std::string lignesClients(int cagnotte, int nombre) {
    std::string s;
    for (int n = 1; n <= nombre; ++n)
        s += std::to_string(n) + " " + (n == 1 ? std::to_string(cagnotte) : "0") + ".00 0\n";
    return s;
}

std::string ligneArticle(int ref, const char *poids, const char *volume, const char *prix) {
    return "\t " + std::to_string(ref) + "\t  " + poids + "\t " + volume + "\t " + prix + "\n";
}

// Pour le message d'échec : ce qui cloche dans un fichier qui n'est ni l'ancien ni le nouveau.
std::string diagnostic(const std::string &octets) {
    const auto lignes = std::count(octets.begin(), octets.end(), '\n');
    std::string s = std::to_string(octets.size()) + " bytes, " + std::to_string(lignes) + " lines";
    if (!octets.empty() && octets.back() != '\n')
        s += ", last line cut";
    return s + ": \"" + echappe(octets.substr(octets.size() > 300 ? octets.size() - 300 : 0)) +
           "\"";
}

struct Bilan {
    int lancees = 0;
    int terminees = 0;
    int tuees = 0;
    int tueesApresRemplacement = 0; // au moins un fichier déjà dans sa nouvelle version
    int tueesAvecTemporaire = 0;
    std::chrono::microseconds duree{0};
};

// Une variante : ce que la session tape, et l'état des fichiers qu'elle laisse.
struct Variante {
    std::function<std::string(int)> entree; // selon le numéro de l'itération
    std::function<void(int)> avancer;       // la session i s'est achevée
    std::function<Releve(int, bool)> etat;  // état de donnee/ avant (false) ou après (true) i
    std::function<void(const fs::path &)> reposer; // remet le jeu de départ si besoin
};

void boucleArrets(const Variante &v, Bilan &bilan) {
    DossierJetable d;
    ASSERT_FALSE(d.chemin().empty());
    const fs::path travail = d.chemin() / "travail";
    const fs::path entree = d.chemin() / "entree";
    const fs::path erreurs = d.chemin() / "erreurs";
    fs::create_directory(travail);

    std::random_device source;
    const unsigned graine = source();
    SCOPED_TRACE("random seed " + std::to_string(graine));
    std::mt19937 hasard(graine);

    const auto debut = std::chrono::steady_clock::now();
    std::vector<std::chrono::microseconds> durees;
    std::chrono::microseconds dureeType{0};
    for (int i = 0; i < kIterations && std::chrono::steady_clock::now() - debut < kBudgetTemps;
         ++i) {
        SCOPED_TRACE("iteration " + std::to_string(i));
        v.reposer(travail);
        ASSERT_TRUE(ecrireFichier(entree, v.entree(i)));
        const Releve ancien = v.etat(i, false);
        const Releve nouveau = v.etat(i, true);
        if (!comparer("files before the run", decrire(ancien),
                      decrire(releverDossier(travail / "donnee"))))
            return;

        // Les premières sessions, puis une sur dix, vont à leur terme et donnent la
        // durée type (médiane des dernières, le cache se réchauffe en route) ; pour
        // les autres l'arrêt tombe n'importe où, ou plus souvent vers la fin.
        const bool echauffement = i < static_cast<int>(kEchauffement) || i % 10 == 0;
        std::chrono::microseconds delai{0};
        if (!echauffement) {
            const double t = static_cast<double>(dureeType.count());
            std::uniform_real_distribution<double> partout(0.0, 1.1 * t);
            std::uniform_real_distribution<double> fin(0.6 * t, 1.0 * t);
            delai = std::chrono::microseconds(
                static_cast<long long>(i % 2 == 0 ? partout(hasard) : fin(hasard)));
        }
        SCOPED_TRACE(echauffement ? std::string("run to completion")
                                  : "killed after " + std::to_string(delai.count()) + " us");
        const auto lancement = std::chrono::steady_clock::now();
        const pid_t pid = demarrer(travail, entree, erreurs);
        ASSERT_GT(pid, 0) << "fork: " << std::strerror(errno);
        ++bilan.lancees;
        int statut = 0;
        if (!echauffement) {
            std::this_thread::sleep_for(delai);
            kill(pid, SIGKILL);
            waitpid(pid, &statut, 0);
        } else {
            ASSERT_TRUE(attendre(pid, statut)) << "the session did not end";
            const auto duree = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - lancement);
            durees.push_back(duree);
            if (durees.size() > kEchauffement)
                durees.erase(durees.begin());
            std::vector<std::chrono::microseconds> triees = durees;
            std::sort(triees.begin(), triees.end());
            dureeType = triees[triees.size() / 2];
            bilan.duree = dureeType;
        }

        const Releve obtenu = releverDossier(travail / "donnee");
        if (WIFEXITED(statut)) {
            ASSERT_EQ(0, WEXITSTATUS(statut)) << "exit status";
            if (!comparer("stderr", "", lireFichier(erreurs).value_or("")))
                return;
            // Session achevée : la nouvelle version partout, aucun temporaire.
            if (!comparer("files after a session that completed", decrire(nouveau),
                          decrire(obtenu)))
                return;
            ++bilan.terminees;
            v.avancer(i);
            continue;
        }
        ASSERT_TRUE(WIFSIGNALED(statut) && WTERMSIG(statut) == SIGKILL) << statutTexte(statut);
        ++bilan.tuees;
        bool remplace = false;
        bool temporaire = false;
        for (const auto &[nom, e] : obtenu) {
            if (!nom.empty() && nom[0] == '.') {
                temporaire = true;
                continue;
            }
            const auto a = ancien.find(nom);
            ASSERT_TRUE(a != ancien.end()) << "unexpected file donnee/" << nom;
            const auto n = nouveau.find(nom);
            const bool estAncien = e.octets == a->second.octets;
            const bool estNouveau = n != nouveau.end() && e.octets == n->second.octets;
            ASSERT_TRUE(estAncien || estNouveau)
                << "donnee/" << nom
                << " is neither the old nor the new version: " << diagnostic(e.octets);
            ASSERT_EQ(a->second.mode, e.mode) << "mode of donnee/" << nom;
            remplace = remplace || (estNouveau && !estAncien);
        }
        for (const auto &[nom, e] : ancien)
            ASSERT_TRUE(obtenu.count(nom) != 0) << "donnee/" << nom << " has disappeared";
        bilan.tueesApresRemplacement += remplace ? 1 : 0;
        bilan.tueesAvecTemporaire += temporaire ? 1 : 0;
        // Un arrêt peut laisser un temporaire : on l'enlève pour que la session
        // suivante, si elle s'achève, se juge sur un dossier propre.
        for (const auto &[nom, e] : obtenu)
            if (!nom.empty() && nom[0] == '.')
                fs::remove(travail / "donnee" / nom);
        // La session a pu aller jusqu'au bout des réécritures avant l'arrêt.
        if (decrire(releverDossier(travail / "donnee")) == decrire(nouveau))
            v.avancer(i);
    }
}

void rapporter(const char *quoi, const Bilan &b) {
    std::printf("[ pannes   ] %s: %d runs, %d completed, %d killed (%d after a file was "
                "replaced, %d leaving a temporary file); median full run %lld us\n",
                quoi, b.lancees, b.terminees, b.tuees, b.tueesApresRemplacement,
                b.tueesAvecTemporaire, static_cast<long long>(b.duree.count()));
    ::testing::Test::RecordProperty("runs", b.lancees);
    ::testing::Test::RecordProperty("killed", b.tuees);
    ::testing::Test::RecordProperty("killed_with_temporary", b.tueesAvecTemporaire);
}

TEST(PanneArret, SessionsClientTueesAuHasard) {
    // Chaque session achevée ajoute une ligne de 10.00 : la cagnotte du client 1
    // gagne 1.00 et donnee/client.txt (50 clients) est réécrit.
    constexpr int kClients = 50;
    int cagnotte = 0;
    std::string frappe = "2\n1\n0\n10\n10\n2\n1\n1\n";
    for (int k = 0; k < kRecaps; ++k)
        frappe += "1\n";
    frappe += "9\n0\n";
    const std::string articles = "1 2.5 4 10\n";
    auto etat = [&](int, bool apres) {
        Releve r;
        remplacer(r, "articles.txt", articles, 0664);
        remplacer(r, "client.txt", lignesClients(cagnotte + (apres ? 1 : 0), kClients), 0640);
        return r;
    };
    bool pose = false;
    Variante v{[&](int) { return frappe; }, [&](int) { ++cagnotte; }, etat,
               [&](const fs::path &travail) {
                   if (!pose)
                       poserDonnee(travail, {{"articles.txt", articles, 0664},
                                             {"client.txt", lignesClients(0, kClients), 0640}});
                   pose = true;
               }};
    Bilan bilan;
    boucleArrets(v, bilan);
    rapporter("customer sessions", bilan);
    EXPECT_GT(bilan.tuees, 0) << "no run was killed: the test proved nothing";
    EXPECT_GT(bilan.terminees, 0);
}

TEST(PanneArret, SessionsResponsableTueesAuHasard) {
    // Chaque session achevée ajoute l'article 1000+i : donnee/articles.txt gagne
    // une ligne, puis donnee/client.txt est réécrit à l'identique.
    const std::string base = ligneArticle(1, "2.50", "4.00", "10.00");
    const std::string clients = lignesClients(0, 20);
    std::string articles = base;
    int nombre = 1;
    auto entree = [](int i) {
        std::string s = "1\nHello\n5\n" + std::to_string(1000 + i) + "\n1.5\n2\n3.25\n";
        for (int k = 0; k < kRecaps; ++k)
            s += "1\n";
        return s + "12\n";
    };
    auto etat = [&](int i, bool apres) {
        Releve r;
        remplacer(r, "articles.txt",
                  articles + (apres ? ligneArticle(1000 + i, "1.50", "2.00", "3.25") : ""), 0664);
        remplacer(r, "client.txt", clients, 0640);
        remplacer(r, "mdp.txt", "Khoor 3", 0600);
        return r;
    };
    bool pose = false;
    Variante v{entree,
               [&](int i) {
                   articles += ligneArticle(1000 + i, "1.50", "2.00", "3.25");
                   ++nombre;
               },
               etat,
               [&](const fs::path &travail) {
                   // Loin de la capacité de 100 : on repart du catalogue d'une ligne.
                   if (!pose || nombre >= 90) {
                       articles = base;
                       nombre = 1;
                       std::error_code ec;
                       fs::remove_all(travail / "donnee", ec);
                       poserDonnee(travail, {{"articles.txt", base, 0664},
                                             {"client.txt", clients, 0640},
                                             {"mdp.txt", "Khoor 3", 0600}});
                   }
                   pose = true;
               }};
    Bilan bilan;
    boucleArrets(v, bilan);
    rapporter("manager sessions", bilan);
    EXPECT_GT(bilan.tuees, 0) << "no run was killed: the test proved nothing";
    EXPECT_GT(bilan.terminees, 0);
}

// ---------------------------------------------------------------------------
// Sessions client simultanées : chacune écrit son propre temporaire, le
// registre final est la version entière de l'une d'elles (ou d'une session qui
// a lu après une autre), jamais un mélange, et aucun temporaire ne reste.

TEST(PanneConcurrence, SessionsClientSimultanees) {
    constexpr int kSessions = 4;
    constexpr int kTours = 25;
    DossierJetable d;
    ASSERT_FALSE(d.chemin().empty());
    const fs::path travail = d.chemin() / "travail";
    fs::create_directory(travail);
    std::string zeros;
    for (int n = 1; n <= kSessions; ++n)
        zeros += std::to_string(n) + " 0.00 0\n";
    for (int n = 1; n <= kSessions; ++n) {
        // Le client n ajoute une ligne de 10.00 : sa cagnotte passe à 1.00.
        std::string frappe = "2\n" + std::to_string(n) + "\n0\n10\n10\n2\n1\n1\n";
        for (int k = 0; k < kRecaps; ++k)
            frappe += "1\n";
        ASSERT_TRUE(ecrireFichier(d.chemin() / ("entree" + std::to_string(n)), frappe + "9\n0\n"));
    }
    for (int tour = 0; tour < kTours; ++tour) {
        SCOPED_TRACE("round " + std::to_string(tour));
        poserDonnee(travail, {{"articles.txt", "1 2.5 4 10\n", 0664}, {"client.txt", zeros, 0640}});
        std::vector<pid_t> pids;
        for (int n = 1; n <= kSessions; ++n) {
            const pid_t pid = demarrer(travail, d.chemin() / ("entree" + std::to_string(n)),
                                       d.chemin() / ("erreurs" + std::to_string(n)));
            ASSERT_GT(pid, 0) << "fork: " << std::strerror(errno);
            pids.push_back(pid);
        }
        for (int n = 1; n <= kSessions; ++n) {
            int statut = 0;
            ASSERT_TRUE(attendre(pids[static_cast<std::size_t>(n - 1)], statut))
                << "session of client " << n << " did not end";
            EXPECT_EQ("exit 0", statutTexte(statut)) << "session of client " << n;
            comparer("stderr of client " + std::to_string(n), "",
                     lireFichier(d.chemin() / ("erreurs" + std::to_string(n))).value_or(""));
        }
        const Releve obtenu = releverDossier(travail / "donnee");
        std::string noms;
        for (const auto &[nom, e] : obtenu)
            noms += nom + " ";
        ASSERT_EQ("articles.txt client.txt ", noms) << "files in donnee/ after the sessions";
        const Element &registre = obtenu.at("client.txt");
        EXPECT_EQ(0640u, registre.mode) << "mode of donnee/client.txt";
        // Chaque client garde 0.00 ou gagne 1.00 ; au moins une session a écrit.
        std::istringstream lignes(registre.octets);
        std::string ligne;
        int n = 0;
        bool credite = false;
        while (std::getline(lignes, ligne)) {
            ++n;
            const std::string numero = std::to_string(n);
            EXPECT_TRUE(ligne == numero + " 0.00 0" || ligne == numero + " 1.00 0")
                << "record " << n << " of donnee/client.txt: \"" << echappe(ligne) << "\"";
            credite = credite || ligne == numero + " 1.00 0";
        }
        EXPECT_EQ(kSessions, n) << "records in donnee/client.txt: " << diagnostic(registre.octets);
        EXPECT_TRUE(!registre.octets.empty() && registre.octets.back() == '\n')
            << diagnostic(registre.octets);
        EXPECT_TRUE(credite) << "no session wrote donnee/client.txt: "
                             << diagnostic(registre.octets);
        if (::testing::Test::HasFailure())
            return;
    }
}

} // namespace
