// Le programme dans un environnement hostile : sauvegarde faite par root sur les fichiers
// d'un autre, limite de taille des fichiers, sortie standard pleine, fermée ou sans
// lecteur, descripteurs standard fermés au démarrage, et image mémoire interdite avant la
// saisie du mot de passe. Chaque session tourne dans un vrai processus dont le test règle
// les descripteurs, l'utilisateur et les limites juste avant de le lancer.

#include <gtest/gtest.h>

#include "commun.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace {

using Horloge = std::chrono::steady_clock;

// Un cas de table se montre par son nom dans les messages d'échec.
template <class Cas> auto operator<<(std::ostream &os, const Cas &cas) -> decltype(cas.nom, os) {
    return os << cas.nom;
}

// L'utilisateur et le groupe ordinaires (nobody, nogroup) que root prend pour un autre.
constexpr uid_t kAutreUtilisateur = 65534;
constexpr gid_t kAutreGroupe = 65534;

const char kFinDeSaisie[] = "\nFin de saisie : session interrompue sans sauvegarde.\n";
const char kSortiePleine[] = "Erreur d'écriture sur la sortie standard : No space left on device\n";
const char kSortieFermee[] = "Erreur d'écriture sur la sortie standard : Bad file descriptor\n";
const char kDemandeInterface[] = "Vous choisissez l'interface n°: ";
const char kDemandeMdp[] = "Entrer le mot de passe responsable : ";
const char kRefus[] = "+--------------------------------------------------+\n"
                      "|| \tMot de passe incorrect, Au revoir ! \t||\n"
                      "+--------------------------------------------------+\n";

// ---------------------------------------------------------------------------
// Un lancement réglé : ce que deviennent les trois descripteurs standard, l'utilisateur,
// la limite de taille des fichiers.

enum class Entree { Tube, Fermee };
enum class Sortie { Tube, Fermee, Pleine, SansLecteur };
enum class Erreurs { Tube, Fermees };

struct Reglages {
    Entree entree = Entree::Tube;
    Sortie sortie = Sortie::Tube;
    Erreurs erreurs = Erreurs::Tube;
    bool autreUtilisateur = false;     // lancé sous kAutreUtilisateur (root seulement)
    std::optional<rlim_t> tailleMax{}; // RLIMIT_FSIZE, en octets
};

struct Fin {
    std::string sortie;
    std::string erreurs;
    int statut = 0; // au sens de waitpid
    bool delaiDepasse = false;
};

// Côté enfant : un descripteur au-dessus des trois standard, fermé à l'exec.
int horsDesStandards(int fd) {
    if (fd < 0)
        return -1;
    const int haut = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return haut;
}

class Processus {
  public:
    Processus(const fs::path &dossier, const Reglages &reglages) {
        int entree[2] = {-1, -1};
        int sortie[2] = {-1, -1};
        int erreurs[2] = {-1, -1};
        if (pipe2(entree, O_CLOEXEC) != 0 || pipe2(sortie, O_CLOEXEC) != 0 ||
            pipe2(erreurs, O_CLOEXEC) != 0) {
            echec_ = std::string("pipe2: ") + std::strerror(errno);
            return;
        }
        const std::string rep = dossier.string();
        // Sous un autre compte, le programme est lancé d'une copie à côté : le dossier de
        // construction peut ne pas lui être accessible.
        std::string programme = MAGASIN_BIN;
        if (reglages.autreUtilisateur) {
            programme = copie_du_programme(dossier).string();
            struct stat st {};
            if (programme.empty() || stat(rep.c_str(), &st) != 0 ||
                chmod(rep.c_str(), (st.st_mode & 07777) | 0111) != 0) {
                echec_ =
                    "copy of the program for another user: " + std::string(std::strerror(errno));
                return;
            }
        }
        pid_ = fork();
        if (pid_ < 0) {
            echec_ = std::string("fork: ") + std::strerror(errno);
            for (const int fd :
                 {entree[0], entree[1], sortie[0], sortie[1], erreurs[0], erreurs[1]})
                close(fd);
            return;
        }
        if (pid_ == 0)
            enfant(rep, programme, reglages, entree[0], sortie[1], erreurs[1]);
        setpgid(pid_, pid_);
        close(entree[0]);
        close(sortie[1]);
        close(erreurs[1]);
        entree_ = entree[1];
        sortie_ = sortie[0];
        erreurs_ = erreurs[0];
        // L'entrée ne doit pas nous tuer si le programme est déjà parti.
        (void)signal(SIGPIPE, SIG_IGN);
    }
    ~Processus() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {entree_, sortie_, erreurs_})
            if (fd >= 0)
                close(fd);
    }
    Processus(const Processus &) = delete;
    Processus &operator=(const Processus &) = delete;

    const std::string &echec() const { return echec_; }
    pid_t pid() const { return pid_; }

    void taper(const std::string &texte) {
        std::size_t fait = 0;
        while (entree_ >= 0 && fait < texte.size()) {
            const ssize_t n = write(entree_, texte.data() + fait, texte.size() - fait);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            fait += static_cast<std::size_t>(n);
        }
    }

    // Lit la sortie jusqu'à y voir le texte ; faux au délai dépassé ou à sa fin.
    bool attendreSortie(const std::string &texte) {
        const auto limite = Horloge::now() + kDelaiMax;
        while (fin_.sortie.find(texte) == std::string::npos) {
            if (sortie_ < 0 || !lireUnPeu(limite))
                return fin_.sortie.find(texte) != std::string::npos;
        }
        return true;
    }

    // Ferme l'entrée, lit tout, attend la fin ; au délai dépassé, le groupe est tué.
    Fin terminer() {
        fermer(entree_);
        const auto limite = Horloge::now() + kDelaiMax;
        while ((sortie_ >= 0 || erreurs_ >= 0) && lireUnPeu(limite)) {
        }
        while (pid_ > 0) {
            if (waitpid(pid_, &fin_.statut, WNOHANG) == pid_) {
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

  private:
    [[noreturn]] static void enfant(const std::string &rep, const std::string &programme,
                                    const Reglages &r, int entree, int sortie, int erreurs) {
        preparer_enfant();
        // Les descripteurs de remplacement d'abord, loin de 0, 1 et 2.
        int remplacant = -1;
        if (r.sortie == Sortie::Pleine) {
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
        if (r.sortie == Sortie::Tube && dup2(sortie, 1) < 0)
            mourir_enfant("dup2");
        if (remplacant >= 0 && dup2(remplacant, 1) < 0)
            mourir_enfant("dup2");
        if (r.erreurs == Erreurs::Tube && dup2(erreurs, 2) < 0)
            mourir_enfant("dup2");
        if (chdir(rep.c_str()) != 0)
            mourir_enfant("chdir");
        if (r.tailleMax) {
            const rlimit limite{*r.tailleMax, *r.tailleMax};
            if (setrlimit(RLIMIT_FSIZE, &limite) != 0)
                mourir_enfant("setrlimit");
        }
        if (r.autreUtilisateur &&
            (setgroups(0, nullptr) != 0 ||
             setresgid(kAutreGroupe, kAutreGroupe, kAutreGroupe) != 0 ||
             setresuid(kAutreUtilisateur, kAutreUtilisateur, kAutreUtilisateur) != 0))
            mourir_enfant("setresuid");
        // Les fermetures en dernier : plus rien ne doit ouvrir de descripteur ensuite.
        if (r.entree == Entree::Fermee)
            close(0);
        if (r.sortie == Sortie::Fermee)
            close(1);
        if (r.erreurs == Erreurs::Fermees)
            close(2);
        execl(programme.c_str(), programme.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }

    static void fermer(int &fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    // Une lecture au plus sur les tubes encore ouverts ; faux au délai dépassé.
    bool lireUnPeu(Horloge::time_point limite) {
        const auto reste =
            std::chrono::duration_cast<std::chrono::milliseconds>(limite - Horloge::now());
        if (reste.count() <= 0)
            return false;
        pollfd p[2] = {{sortie_, POLLIN, 0}, {erreurs_, POLLIN, 0}};
        if (poll(p, 2, static_cast<int>(reste.count())) <= 0)
            return false;
        lireDe(p[0], sortie_, fin_.sortie);
        lireDe(p[1], erreurs_, fin_.erreurs);
        return true;
    }

    static void lireDe(const pollfd &p, int &fd, std::string &vers) {
        if (fd < 0 || p.revents == 0)
            return;
        char tampon[65536];
        const ssize_t n = read(fd, tampon, sizeof tampon);
        if (n > 0)
            vers.append(tampon, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            fermer(fd);
    }

    pid_t pid_ = -1;
    int entree_ = -1;
    int sortie_ = -1;
    int erreurs_ = -1;
    std::string echec_;
    Fin fin_;
};

// Lance une session entière : l'entrée donnée d'un coup, puis la fin.
Fin jouer(const fs::path &dossier, const std::string &entree, const Reglages &reglages) {
    Processus p(dossier, reglages);
    EXPECT_TRUE(p.echec().empty()) << p.echec();
    p.taper(entree);
    return p.terminer();
}

// ---------------------------------------------------------------------------
// Fichiers de données

using Fichiers = std::map<std::string, std::string>;

const Fichiers kDonnees = {
    {"articles.txt", "\t 1\t  2.50\t 4.00\t 10.00\n"},
    {"client.txt", "1 0.00 0\n2 12.50 0\n"},
    {"mdp.txt", "Khoor 3"},
};

// Le dossier de travail et son donnee/, avec ces fichiers.
void preparer(const fs::path &dossier, const Fichiers &fichiers) {
    const fs::path donnee = dossier / "donnee";
    ASSERT_TRUE(fs::create_directory(donnee)) << donnee;
    for (const auto &[nom, contenu] : fichiers)
        ASSERT_TRUE(ecrire_fichier(donnee / nom, contenu)) << nom;
}

// Tout ce que contient donnee/ après la session : un fichier temporaire resté, ou du
// texte écrit dans le verrou, s'y verrait.
Fichiers releverDonnee(const fs::path &dossier) {
    Fichiers r;
    std::error_code ec;
    for (fs::directory_iterator it(dossier / "donnee", ec), fin; !ec && it != fin;
         it.increment(ec)) {
        const std::string nom = it->path().filename().string();
        r[nom] = it->is_regular_file() ? lire_fichier(it->path()).value_or("<illisible>")
                                       : "<pas un fichier ordinaire>";
    }
    return r;
}

// Le verrou des sauvegardes est créé vide et le reste.
Fichiers avecVerrou(Fichiers f) {
    f[".verrou"] = "";
    return f;
}

std::string lignesArticles(int nombre) {
    std::string r;
    for (int i = 1; i <= nombre; ++i)
        r += "\t " + std::to_string(i) + "\t  1.00\t 1.00\t 1.00\n";
    return r;
}

// Connexion, changement du mot de passe (Neuf, décalage 2), un article 90 et un client 7
// ajoutés, enregistrement.
const char kSessionComplete[] = "1\nHello\n11\n0\nNeuf\nNeuf\n2\n5\n90\n1\n1\n1\n8\n7\n12\n";
const char kArticle90[] = "\t 90\t  1.00\t 1.00\t 1.00\n";
const char kClient7[] = "7 0.00 0\n";
const char kMdpNeuf[] = "Pgwh 2";

mode_t droits(const fs::path &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// ---------------------------------------------------------------------------
// Sortie standard qui ne s'écrit pas, descripteurs standard fermés au démarrage.
// Chaque session est jouée deux fois : normalement, puis ainsi réglée ; le dialogue
// continue comme écrit, donc les fichiers finissent pareil.

struct Session {
    Fichiers fichiers;
    std::string entree;
    std::string statutNormal;
};

// Le responsable enregistre un article et un client.
const Session kResponsableEnregistre = {kDonnees, "1\nHello\n5\n90\n1\n1\n1\n8\n7\n12\n", "0"};
// Fin de l'entrée dans le menu du responsable : rien n'est écrit.
const Session kFinDansLeMenu = {kDonnees, "1\nHello\n1\n", "2"};
const Session kClientSuspendu = {
    {{"articles.txt", "\t 1\t  2.50\t 4.00\t 10.00\n"}, {"client.txt", "1 0.00 0\n3 0.00 1\n"}},
    "2\n3\n",
    "1"};
// Registre mal formé : annoncé au chargement, puis non réécrit sous le verrou, pendant que
// la déduction attend encore dans le tampon de la sortie.
const Session kClientRegistreIncomplet = {{{"articles.txt", "\t 1\t  2.50\t 4.00\t 10.00\n"},
                                           {"client.txt", "1 5.00 0\n2 12.50\n3 0.00 1\n"}},
                                          "2\n1\n0\n50\n50\n9\n1\n2\n",
                                          "0"};
const Session kRienATaper = {kDonnees, "", "2"};

const char kAnnonceRegistre[] =
    "Fichier donnee/client.txt : lecture incomplète, il ne sera pas réécrit.\n"
    "Fichier donnee/client.txt non réécrit : il n'a pas été lu en entier.\n";

struct CasSortie {
    std::string nom;
    const Session *session;
    Reglages reglages;
    std::string statut;  // statut_texte attendu
    std::string erreurs; // flux d'erreur attendu, quand il est capturé
};

class SortieIllisible : public ::testing::TestWithParam<CasSortie> {};

TEST_P(SortieIllisible, DialogueCompletPuisStatutQuatre) {
    const CasSortie &cas = GetParam();
    if (cas.reglages.sortie == Sortie::Pleine && access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full not available: " << std::strerror(errno);

    DossierJetable normal("magasin_durci");
    ASSERT_FALSE(normal.chemin().empty()) << normal.erreur();
    ASSERT_NO_FATAL_FAILURE(preparer(normal.chemin(), cas.session->fichiers));
    const Fin reference = jouer(normal.chemin(), cas.session->entree, Reglages{});
    ASSERT_FALSE(reference.delaiDepasse);
    ASSERT_EQ(statut_texte(reference.statut), cas.session->statutNormal) << reference.erreurs;

    DossierJetable dossier("magasin_durci");
    ASSERT_FALSE(dossier.chemin().empty()) << dossier.erreur();
    ASSERT_NO_FATAL_FAILURE(preparer(dossier.chemin(), cas.session->fichiers));
    const Fin r = jouer(dossier.chemin(), cas.session->entree, cas.reglages);
    ASSERT_FALSE(r.delaiDepasse) << "timeout; stderr:\n" << r.erreurs;

    EXPECT_EQ(statut_texte(r.statut), cas.statut);
    if (cas.reglages.erreurs == Erreurs::Tube) {
        EXPECT_EQ(r.erreurs, cas.erreurs);
    }
    if (cas.reglages.sortie == Sortie::Tube) {
        EXPECT_EQ(r.sortie, reference.sortie);
    }
    // Mêmes fichiers que la session normale : rien dans le verrou, aucun temporaire.
    EXPECT_EQ(releverDonnee(dossier.chemin()), releverDonnee(normal.chemin()));
}

// Au sens de waitpid, « tué par le signal » se code par le numéro du signal lui-même.
std::string mortPar(int signal) { return statut_texte(signal); }

Reglages sortie(Sortie s) {
    Reglages r;
    r.sortie = s;
    return r;
}

Reglages tousFermes() {
    Reglages r;
    r.entree = Entree::Fermee;
    r.sortie = Sortie::Fermee;
    r.erreurs = Erreurs::Fermees;
    return r;
}

const CasSortie casSorties[] = {
    {"sortie_pleine_enregistrements_faits", &kResponsableEnregistre, sortie(Sortie::Pleine), "4",
     kSortiePleine},
    {"sortie_fermee_enregistrements_faits", &kResponsableEnregistre, sortie(Sortie::Fermee), "4",
     kSortieFermee},
    {"sortie_pleine_apres_fin_de_saisie", &kFinDansLeMenu, sortie(Sortie::Pleine), "4",
     std::string(kFinDeSaisie) + kSortiePleine},
    {"sortie_fermee_client_suspendu", &kClientSuspendu, sortie(Sortie::Fermee), "4", kSortieFermee},
    {"sortie_fermee_messages_sous_le_verrou", &kClientRegistreIncomplet, sortie(Sortie::Fermee),
     "4", std::string(kAnnonceRegistre) + kSortieFermee},
    {"erreurs_fermees_messages_sous_le_verrou", &kClientRegistreIncomplet,
     Reglages{Entree::Tube, Sortie::Tube, Erreurs::Fermees}, "0", ""},
    {"entree_fermee_fin_de_saisie", &kRienATaper, Reglages{Entree::Fermee}, "2", kFinDeSaisie},
    {"trois_descripteurs_fermes", &kRienATaper, tousFermes(), "4", ""},
    // Un lecteur parti : le programme meurt du signal, comme le système le veut.
    {"sortie_sans_lecteur_signal_du_tube", &kRienATaper, sortie(Sortie::SansLecteur),
     mortPar(SIGPIPE), ""},
};

INSTANTIATE_TEST_SUITE_P(Cas, SortieIllisible, ::testing::ValuesIn(casSorties), NomDuCas());

// Un descripteur standard fermé au démarrage est rouvert sur /dev/null avant toute autre
// ouverture : pendant que le programme attend le choix de l'interface, il est déjà là.
// (Sans cela, le premier fichier ouvert prendrait sa place et recevrait le dialogue.)
std::string cibleDuDescripteur(pid_t pid, int fd) {
    std::error_code ec;
    const fs::path cible =
        fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    return ec ? "<" + ec.message() + ">" : cible.string();
}

struct CasDescripteur {
    std::string nom;
    int fd;
    Reglages reglages;
};

class DescripteurFerme : public ::testing::TestWithParam<CasDescripteur> {};

TEST_P(DescripteurFerme, RouvertSurDevNullAvantLaPremiereQuestion) {
    const CasDescripteur &cas = GetParam();
    DossierJetable dossier("magasin_durci");
    ASSERT_FALSE(dossier.chemin().empty()) << dossier.erreur();
    ASSERT_NO_FATAL_FAILURE(preparer(dossier.chemin(), kDonnees));
    Processus p(dossier.chemin(), cas.reglages);
    ASSERT_TRUE(p.echec().empty()) << p.echec();
    // Rien n'est tapé : le programme reste à la première question.
    const auto limite = Horloge::now() + std::chrono::seconds(10);
    std::string vu = cibleDuDescripteur(p.pid(), cas.fd);
    while (vu != "/dev/null" && Horloge::now() < limite) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        vu = cibleDuDescripteur(p.pid(), cas.fd);
    }
    EXPECT_EQ(vu, "/dev/null") << "descriptor " << cas.fd;
    const Fin r = p.terminer();
    ASSERT_FALSE(r.delaiDepasse);
}

const CasDescripteur casDescripteurs[] = {
    {"sortie", 1, Reglages{Entree::Tube, Sortie::Fermee, Erreurs::Tube}},
    {"erreurs", 2, Reglages{Entree::Tube, Sortie::Tube, Erreurs::Fermees}},
};

INSTANTIATE_TEST_SUITE_P(Cas, DescripteurFerme, ::testing::ValuesIn(casDescripteurs), NomDuCas());

// ---------------------------------------------------------------------------
// Limite de taille des fichiers : SIGXFSZ, que le lanceur laisse à son effet par défaut,
// ne tue pas le programme ; l'écriture refusée fait échouer la sauvegarde avec son
// message, l'ancien fichier reste entier et le temporaire disparaît.

struct CasLimite {
    std::string nom;
    rlim_t octets;
    std::string erreurs;
    std::string finSortie; // dernières lignes de la sortie
    Fichiers apres;
};

class LimiteDeTaille : public ::testing::TestWithParam<CasLimite> {};

// 40 articles : plus de 512 octets, le catalogue est coupé en pleine écriture.
const Fichiers kGrandCatalogue = {
    {"articles.txt", lignesArticles(40)},
    {"client.txt", "1 0.00 0\n2 12.50 0\n"},
    {"mdp.txt", "Khoor 3"},
};

TEST_P(LimiteDeTaille, SauvegardeRefuseeSansMourir) {
    const CasLimite &cas = GetParam();
    DossierJetable dossier("magasin_durci");
    ASSERT_FALSE(dossier.chemin().empty()) << dossier.erreur();
    ASSERT_NO_FATAL_FAILURE(preparer(dossier.chemin(), kGrandCatalogue));
    Reglages reglages;
    reglages.tailleMax = cas.octets;
    const Fin r = jouer(dossier.chemin(), kSessionComplete, reglages);
    ASSERT_FALSE(r.delaiDepasse);
    EXPECT_EQ(statut_texte(r.statut), "0");
    EXPECT_EQ(r.erreurs, cas.erreurs);
    EXPECT_GE(r.sortie.size(), cas.finSortie.size());
    EXPECT_EQ(r.sortie.substr(r.sortie.size() - std::min(r.sortie.size(), cas.finSortie.size())),
              cas.finSortie);
    EXPECT_EQ(releverDonnee(dossier.chemin()), avecVerrou(cas.apres));
}

Fichiers apresLimite512() {
    Fichiers f = kGrandCatalogue;
    f["client.txt"] += kClient7;
    f["mdp.txt"] = kMdpNeuf;
    return f;
}

const CasLimite casLimites[] = {
    {"aucun_octet", 0,
     "Erreur lors de l'ouverture du fichier.\n\n Problème ouverture ficher\n"
     "fopen: File too large\n",
     "Vous choisissez: Au revoir !\n", kGrandCatalogue},
    {"cinq_cent_douze_octets", 512, "\n Problème ouverture ficher\n",
     "Vous choisissez: Sauvegarde des clients effectuée.\nAu revoir !\n", apresLimite512()},
};

INSTANTIATE_TEST_SUITE_P(Cas, LimiteDeTaille, ::testing::ValuesIn(casLimites), NomDuCas());

// ---------------------------------------------------------------------------
// Propriétaire gardé : une sauvegarde faite par root rend au fichier remplacé son
// propriétaire et son groupe ; refusé à un utilisateur ordinaire, l'essai n'empêche rien.

struct Proprietaire {
    uid_t uid;
    gid_t gid;
};

Proprietaire proprietaire(const fs::path &p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0)
        return {static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    return {st.st_uid, st.st_gid};
}

// Les trois fichiers après kSessionComplete.
void verifierContenus(const fs::path &donnee) {
    EXPECT_EQ(lire_fichier(donnee / "articles.txt"), kDonnees.at("articles.txt") + kArticle90);
    EXPECT_EQ(lire_fichier(donnee / "client.txt"), kDonnees.at("client.txt") + kClient7);
    EXPECT_EQ(lire_fichier(donnee / "mdp.txt"), kMdpNeuf);
}

struct CasProprietaire {
    std::string nom;
    Proprietaire avant;
};

class ProprietaireGarde : public ::testing::TestWithParam<CasProprietaire> {};

TEST_P(ProprietaireGarde, SauvegardeDeRootRendProprietaireGroupeEtDroits) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: only root can save over another user's files";
    const CasProprietaire &cas = GetParam();
    DossierJetable dossier("magasin_durci");
    ASSERT_FALSE(dossier.chemin().empty()) << dossier.erreur();
    ASSERT_NO_FATAL_FAILURE(preparer(dossier.chemin(), kDonnees));
    const fs::path donnee = dossier.chemin() / "donnee";
    const std::map<std::string, mode_t> modes = {
        {"articles.txt", 0640}, {"client.txt", 0604}, {"mdp.txt", 0640}};
    for (const auto &[nom, mode] : modes) {
        ASSERT_EQ(chown((donnee / nom).c_str(), cas.avant.uid, cas.avant.gid), 0)
            << nom << ": " << std::strerror(errno);
        ASSERT_EQ(chmod((donnee / nom).c_str(), mode), 0) << nom << ": " << std::strerror(errno);
    }

    const Fin r = jouer(dossier.chemin(), kSessionComplete, Reglages{});
    ASSERT_FALSE(r.delaiDepasse);
    EXPECT_EQ(statut_texte(r.statut), "0");
    EXPECT_EQ(r.erreurs, "");
    ASSERT_NO_FATAL_FAILURE(verifierContenus(donnee));
    for (const auto &[nom, mode] : modes) {
        const Proprietaire apres = proprietaire(donnee / nom);
        EXPECT_EQ(apres.uid, cas.avant.uid) << nom;
        EXPECT_EQ(apres.gid, cas.avant.gid) << nom;
    }
    EXPECT_EQ(droits(donnee / "articles.txt"), 0640U);
    EXPECT_EQ(droits(donnee / "client.txt"), 0604U);
    // Le mot de passe, lui, est toujours au seul propriétaire.
    EXPECT_EQ(droits(donnee / "mdp.txt"), 0600U);
    EXPECT_EQ(releverDonnee(dossier.chemin()).size(), 4U) << "a temporary file was left";
}

const CasProprietaire casProprietaires[] = {
    {"autre_utilisateur_et_autre_groupe", {kAutreUtilisateur, kAutreGroupe}},
    {"autre_groupe_seulement", {0, kAutreGroupe}},
    {"autre_utilisateur_seulement", {kAutreUtilisateur, 0}},
};

INSTANTIATE_TEST_SUITE_P(Cas, ProprietaireGarde, ::testing::ValuesIn(casProprietaires), NomDuCas());

// Le dossier appartient à l'utilisateur ordinaire, les fichiers à root : le changement de
// propriétaire lui est refusé, la sauvegarde se fait quand même, à son nom.
TEST(ProprietaireGardeAuMieux, RefusAUnUtilisateurOrdinaireSansEffetSurLaSauvegarde) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the files to root and run as another user";
    DossierJetable dossier("magasin_durci");
    ASSERT_FALSE(dossier.chemin().empty()) << dossier.erreur();
    ASSERT_NO_FATAL_FAILURE(preparer(dossier.chemin(), kDonnees));
    const fs::path donnee = dossier.chemin() / "donnee";
    for (const fs::path &p : {dossier.chemin(), donnee})
        ASSERT_EQ(chown(p.c_str(), kAutreUtilisateur, kAutreGroupe), 0) << std::strerror(errno);
    for (const char *nom : {"articles.txt", "client.txt", "mdp.txt"}) {
        ASSERT_EQ(chown((donnee / nom).c_str(), 0, 0), 0) << std::strerror(errno);
        ASSERT_EQ(chmod((donnee / nom).c_str(), 0644), 0) << std::strerror(errno);
    }

    Reglages reglages;
    reglages.autreUtilisateur = true;
    const Fin r = jouer(dossier.chemin(), kSessionComplete, reglages);
    ASSERT_FALSE(r.delaiDepasse);
    EXPECT_EQ(statut_texte(r.statut), "0") << r.erreurs;
    EXPECT_EQ(r.erreurs, "");
    const std::string fin = "Sauvegarde des articles effectuée.\n"
                            "Sauvegarde des clients effectuée.\nAu revoir !\n";
    EXPECT_NE(r.sortie.find(fin), std::string::npos) << r.sortie;
    ASSERT_NO_FATAL_FAILURE(verifierContenus(donnee));
    for (const char *nom : {"articles.txt", "client.txt", "mdp.txt"}) {
        const Proprietaire apres = proprietaire(donnee / nom);
        EXPECT_EQ(apres.uid, kAutreUtilisateur) << nom;
        EXPECT_EQ(apres.gid, kAutreGroupe) << nom;
    }
    EXPECT_EQ(droits(donnee / "articles.txt"), 0644U);
    EXPECT_EQ(droits(donnee / "mdp.txt"), 0600U);
}

// Le verrou créé par une session de root appartient au propriétaire du dossier : les
// sessions du compte du magasin l'ouvrent encore en écriture, et se verrouillent.
TEST(VerrouCreeParRoot, AuProprietaireDuDossier) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    DossierJetable dossier("magasin_durci");
    ASSERT_FALSE(dossier.chemin().empty()) << dossier.erreur();
    ASSERT_NO_FATAL_FAILURE(preparer(dossier.chemin(), kDonnees));
    const fs::path donnee = dossier.chemin() / "donnee";
    ASSERT_EQ(chown(donnee.c_str(), kAutreUtilisateur, kAutreGroupe), 0) << std::strerror(errno);

    const Fin r = jouer(dossier.chemin(), kSessionComplete, Reglages{});
    ASSERT_FALSE(r.delaiDepasse);
    EXPECT_EQ(statut_texte(r.statut), "0") << r.erreurs;
    const Proprietaire verrou = proprietaire(donnee / ".verrou");
    EXPECT_EQ(verrou.uid, kAutreUtilisateur);
    EXPECT_EQ(verrou.gid, kAutreGroupe);
    // Le compte du magasin peut l'ouvrir comme le fait une sauvegarde.
    EXPECT_EQ(droits(donnee / ".verrou") & 0600U, 0600U);
}

// ---------------------------------------------------------------------------
// Image mémoire : le processus devient non copiable (plus d'image mémoire, /proc/PID à
// root) avant que le mot de passe soit lu, pas avant. On le voit au propriétaire de
// /proc/PID/status, relevé pendant que le programme attend chaque réponse.

uid_t proprietaireDuStatus(pid_t pid) {
    struct stat st {};
    const std::string chemin = "/proc/" + std::to_string(pid) + "/status";
    return stat(chemin.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

TEST(ImageMemoire, InterditeALaQuestionDuMotDePasseSeulement) {
    // Lancé par root, le programme tourne sous un utilisateur ordinaire : sans cela le
    // propriétaire serait root dans les deux cas.
    const bool root = geteuid() == 0;
    const uid_t utilisateur = root ? kAutreUtilisateur : geteuid();
    DossierJetable dossier("magasin_durci");
    ASSERT_FALSE(dossier.chemin().empty()) << dossier.erreur();
    ASSERT_NO_FATAL_FAILURE(preparer(dossier.chemin(), kDonnees));
    if (root) {
        ASSERT_EQ(chown(dossier.chemin().c_str(), kAutreUtilisateur, kAutreGroupe), 0)
            << std::strerror(errno);
    }

    Reglages reglages;
    reglages.autreUtilisateur = root;
    Processus p(dossier.chemin(), reglages);
    ASSERT_TRUE(p.echec().empty()) << p.echec();
    ASSERT_TRUE(p.attendreSortie(kDemandeInterface)) << "the interface choice never came";
    EXPECT_EQ(proprietaireDuStatus(p.pid()), utilisateur)
        << "not dumpable before the login: the test cannot tell who does it";
    p.taper("1\n");
    ASSERT_TRUE(p.attendreSortie(kDemandeMdp)) << "the password prompt never came";
    EXPECT_EQ(proprietaireDuStatus(p.pid()), 0U)
        << "still dumpable while the password is read: a core file could hold it";

    const Fin r = p.terminer();
    ASSERT_FALSE(r.delaiDepasse);
    EXPECT_EQ(statut_texte(r.statut), "0") << r.erreurs;
    EXPECT_NE(r.sortie.find(std::string(kDemandeMdp) + kRefus), std::string::npos) << r.sortie;
}

} // namespace
