// Les chemins du chargement, du verrou et de la sauvegarde qu'aucun autre test n'empruntait :
// un registre relu mal formé au départ, un nom remplacé à chaque essai sous un verrou
// inutilisable, un lien cassé ou glissé à la place du registre, un descripteur de relecture qui
// tient le verrou, un dossier de travail qu'on ne peut pas traverser, les droits spéciaux, le
// temporaire créé en exclusivité et reconnu à son nom, les restes d'une sauvegarde tuée, un
// verrou d'un autre compte ou en tube nommé, l'attente dans le noyau, la sortie vidée avant le
// verrou, « Tableau plein » une fois, le groupe gardé, les temporaires du mot de passe, le
// temporaire d'une sauvegarde vivante, et donnee/ remplacé pendant la session. Chaque test
// joue le vrai programme ; rien n'attend au hasard : on attend un fichier, une sortie, un état.

#include <gtest/gtest.h>

#include "commun.h"
#include "sessions.h"
#include "tables.h"
#include "textes.h"
#include "verrou.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string ARTICLES = "\t 101\t  1.00\t 1.00\t 10.00\n";
constexpr float PRIX_101 = 10.0F;
const std::string MDP = "Khoor 3"; // "Hello", décalage 3
const std::string SOLDE_1 = "0.25";
const std::string SOLDE_2 = "0.50";
const std::string CLIENTS = "1 " + SOLDE_1 + " 0\n2 " + SOLDE_2 + " 0\n";

const std::string REGISTRE = "donnee/client.txt";
const std::string QUESTION_DEDUCTION = textes::DEMANDE_DEDUCTION;
const std::string QUESTION_MONTANT = textes::DEMANDE_MONTANT;
const std::string MENU = textes::DEMANDE_CHOIX;
const std::string AU_REVOIR = ligne(textes::AU_REVOIR);

// Ce que tape le client numero jusqu'à la question de la déduction : sans budget, une unité
// de l'article 101.
std::string jusquAuDepart(int numero) {
    return "2\n" + std::to_string(numero) + "\n0\n1000\n1000\n2\n101\n1\n9\n";
}

// Le registre de départ, les clients nommés crédités d'une unité de l'article 101.
std::string clientsCredites(bool premier, bool second) {
    return "1 " + (premier ? solde_credite(SOLDE_1, PRIX_101) : SOLDE_1) + " 0\n2 " +
           (second ? solde_credite(SOLDE_2, PRIX_101) : SOLDE_2) + " 0\n";
}

bool finitPar(const std::string &texte, const std::string &fin) {
    return texte.size() >= fin.size() &&
           texte.compare(texte.size() - fin.size(), fin.size(), fin) == 0;
}

// Le flux d'erreur sans les annonces d'attente du verrou, chacune une ligne entière : sur
// une machine chargée, une sauvegarde peut attendre plus d'une seconde.

// Attend que la condition soit vraie, jusqu'à la limite.
template <class Condition>
bool attendreQue(Condition condition, Horloge::time_point limite = Horloge::now() + ATTENTE) {
    while (!condition()) {
        if (Horloge::now() >= limite) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool existe(const fs::path &p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Le processus attend un verrou dans le noyau (fcntl F_SETLKW) : /proc/locks le montre parmi
// les demandes bloquées (« -> »). Lisible par tous, même quand le processus s'est rendu
// non copiable en mémoire, ce qui ferme son /proc/PID/syscall aux autres comptes que root.
bool attendVerrouDansLeNoyau(pid_t pid) {
    std::istringstream lignes(lire_fichier("/proc/locks").value_or(""));
    std::string ligne;
    while (std::getline(lignes, ligne)) {
        std::istringstream champs(ligne);
        std::string rang;
        std::string fleche;
        std::string genre;
        std::string force;
        std::string type;
        std::string numero;
        champs >> rang >> fleche >> genre >> force >> type >> numero;
        if (fleche == "->" && genre == "POSIX" && numero == std::to_string(pid)) {
            return true;
        }
    }
    return false;
}

// Les noms sous dossier qui commencent par prefixe, triés.
std::vector<std::string> nomsQuiCommencentPar(const fs::path &dossier, const std::string &prefixe) {
    std::vector<std::string> noms;
    for (const fs::directory_entry &e : fs::directory_iterator(dossier)) {
        const std::string nom = e.path().filename().string();
        if (nom.rfind(prefixe, 0) == 0) {
            noms.push_back(nom);
        }
    }
    std::sort(noms.begin(), noms.end());
    return noms;
}

// ---------------------------------------------------------------------------
// Les bibliothèques chargées avant le programme (tests/panne.cpp, tests/nom_remplace.cpp).

// env, la bibliothèque, ses variables, puis de quoi la faire accepter par AddressSanitizer,
// qui refuserait une bibliothèque chargée avant la sienne.
std::vector<std::string> avecBibliotheque(const char *bibliotheque,
                                          const std::vector<std::string> &variables) {
    std::vector<std::string> args = {"/usr/bin/env", std::string("LD_PRELOAD=") + bibliotheque};
    args.insert(args.end(), variables.begin(), variables.end());
    const char *asan = std::getenv("ASAN_OPTIONS");
    args.push_back(
        "ASAN_OPTIONS=" + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
        "verify_asan_link_order=0");
    return args;
}

// Un appel choisi du programme : en panne (erreur), ou tenu jusqu'à ce que le fichier
// attendre existe (erreur 0) ; hasard : les noms des temporaires se devinent.
struct Panne {
    std::string appel;
    std::string cible;
    int rang = 1;
    bool sousVerrou = false;
    int erreur = 0;
    fs::path attendre;
    fs::path journal;
    bool hasard = false;
};

std::vector<std::string> avecPanne(const Panne &p) {
    std::vector<std::string> v = {
        "MAGASIN_PANNE_APPEL=" + p.appel, "MAGASIN_PANNE_CIBLE=" + p.cible,
        "MAGASIN_PANNE_RANG=" + std::to_string(p.rang),
        std::string("MAGASIN_PANNE_SOUS_VERROU=") + (p.sousVerrou ? "1" : "0"),
        "MAGASIN_PANNE_ERREUR=" + std::to_string(p.erreur)};
    if (!p.attendre.empty()) {
        v.push_back("MAGASIN_PANNE_ATTENDRE=" + p.attendre.string());
    }
    if (!p.journal.empty()) {
        v.push_back("MAGASIN_PANNE_JOURNAL=" + p.journal.string());
    }
    if (p.hasard) {
        v.emplace_back("MAGASIN_PANNE_HASARD=1");
    }
    return avecBibliotheque(MAGASIN_PANNE, v);
}

// Le programme tenu au pas choisi : le fichier qui le relâche, et celui qui dit qu'il y est.
struct Retenue {
    fs::path relache;
    fs::path atteint() const { return relache.string() + ".atteint"; }
    bool relacher() const { return ecrire_fichier(relache, ""); }
};

// ---------------------------------------------------------------------------
// Une session du programme : entrée par un tube, sorties dans des fichiers que le test relit
// quand il veut, même pendant que la session attend le verrou.

// Un autre processus qui tient le verrou exclusif sur chemin jusqu'à être tué (au plus tard à
// la fin du test).
class Tenant {
  public:
    explicit Tenant(const fs::path &chemin) {
        int tube[2];
        if (pipe2(tube, O_CLOEXEC) != 0) {
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(chemin.c_str(), O_RDWR | O_CREAT, 0600);
            struct flock verrou {};
            verrou.l_type = F_WRLCK;
            verrou.l_whence = SEEK_SET;
            if (fd < 0 || fcntl(fd, F_SETLKW, &verrou) != 0 || write(tube[1], "v", 1) != 1) {
                _exit(1);
            }
            for (;;) {
                pause();
            }
        }
        close(tube[1]);
        char c = 0;
        const bool pose = pid > 0 && read(tube[0], &c, 1) == 1;
        close(tube[0]);
        pid_ = pid;
        if (!pose) {
            (void)rendre();
        }
    }
    ~Tenant() { (void)rendre(); }
    Tenant(const Tenant &) = delete;
    Tenant &operator=(const Tenant &) = delete;

    bool tient() const { return pid_ > 0; }
    // Une seule fois : le numéro d'un processus ramassé peut resservir.
    bool rendre() {
        const pid_t p = pid_;
        pid_ = -1;
        return p > 0 && kill(p, SIGKILL) == 0 && waitpid(p, nullptr, 0) == p;
    }

  private:
    pid_t pid_ = -1;
};

bool avecRoot() { return geteuid() == 0; }
bool avecSetpriv() { return access("/usr/bin/setpriv", X_OK) == 0; }

// ---------------------------------------------------------------------------
// Le magasin : un dossier jetable où tournent les sessions, avec donnee/, et à côté les
// sorties de chaque session.

class Chemins : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(jetable_.chemin().empty()) << jetable_.erreur();
        // Une session qui meurt avant sa dernière réponse ne doit pas tuer le test.
        (void)signal(SIGPIPE, SIG_IGN);
        // Un autre compte doit pouvoir traverser le dossier jetable.
        ASSERT_EQ(chmod(jetable_.chemin().c_str(), 0755), 0);
        magasin_ = jetable_.chemin() / "magasin";
        sorties_ = jetable_.chemin() / "sorties";
        fs::create_directories(magasin_ / "donnee");
        fs::create_directories(sorties_);
        ASSERT_TRUE(ecrire_fichier(donnee("articles.txt"), ARTICLES));
        ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), CLIENTS));
        ASSERT_TRUE(ecrire_fichier(donnee("mdp.txt"), MDP));
    }

    fs::path donnee() const { return magasin_ / "donnee"; }
    fs::path donnee(const std::string &nom) const { return donnee() / nom; }
    std::string fichier(const std::string &nom) const {
        return lire_fichier(donnee(nom)).value_or("<absent>");
    }
    Retenue retenue(const std::string &nom) const { return {sorties_ / nom}; }

    Session &nouvelle(const std::string &nom) {
        sessions_.push_back(std::make_unique<Session>(magasin_, sorties_, nom));
        return *sessions_.back();
    }

    // La copie du programme qu'un autre compte peut lancer.
    fs::path programmePartage() {
        const fs::path dossier = jetable_.chemin() / "programme";
        fs::create_directories(dossier);
        EXPECT_EQ(chmod(dossier.c_str(), 0755), 0);
        return copie_du_programme(dossier);
    }

    DossierJetable jetable_{"magasin_chemins"};
    fs::path magasin_;
    fs::path sorties_;
    std::vector<std::unique_ptr<Session>> sessions_;
};

// ---------------------------------------------------------------------------
// Un registre lu en entier au chargement, mal formé quand le départ le relit sous le verrou
// (récrit à la main pendant que la caisse attend le montant) : aucune cagnotte n'en est sûre,
// la déduction est refusée, et le fichier reste tel qu'il a été écrit.

struct CasRelu {
    std::string nom;
    std::string aLaMain; // le registre récrit pendant que la caisse attend
};

std::ostream &operator<<(std::ostream &os, const CasRelu &cas) { return os << cas.nom; }

const CasRelu CAS_RELU[] = {
    {"ligne_illisible", "2 12.50 0\nXX\n"},
    {"numero_seul_a_la_fin", "2 12.50 0\n3\n"},
    {"champ_manquant_a_la_fin", "2 12.50 0\n3 1.00\n"},
};

class RelectureAuDepart : public Chemins, public ::testing::WithParamInterface<CasRelu> {};

TEST_P(RelectureAuDepart, MalFormeeLaDeductionEstRefusee) {
    const CasRelu &cas = GetParam();
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), "2 12.50 0\n"));
    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(jusquAuDepart(2) + "1\n"));
    ASSERT_TRUE(caisse.attendreTexte(QUESTION_MONTANT)) << caisse.sortie() << caisse.erreurs();
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), cas.aLaMain));
    ASSERT_TRUE(caisse.ecrire("1\n"));
    ASSERT_TRUE(caisse.finieAvec(0));
    EXPECT_TRUE(finitPar(caisse.sortie(),
                         QUESTION_MONTANT + ligne(textes::CAGNOTTE_INDISPONIBLE) + AU_REVOIR))
        << visible(caisse.sortie());
    EXPECT_EQ(horsAttentes(caisse.erreurs()), non_reecrit(REGISTRE));
    EXPECT_EQ(fichier("client.txt"), cas.aLaMain);
}

INSTANTIATE_TEST_SUITE_P(Chemins, RelectureAuDepart, ::testing::ValuesIn(CAS_RELU), NomDuCas());

// ---------------------------------------------------------------------------
// Le nom du registre remplacé après chaque ouverture (tests/nom_remplace.cpp), et le verrou du
// dernier essai inutilisable (donnee/.verrou est un dossier) : le verrou se dit inutilisable,
// puis le registre pas lu en entier.

TEST_F(Chemins, NomRemplaceAChaqueEssaiEtVerrouInutilisable) {
    ASSERT_EQ(mkdir(donnee(".verrou").c_str(), 0755), 0);
    const fs::path journal = sorties_ / "remplacements";
    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(
        "2\n1\n",
        avecBibliotheque(MAGASIN_NOM_REMPLACE, {"MAGASIN_JOURNAL_REMPLACEMENTS=" + journal.string(),
                                                "MAGASIN_REMPLACER_SOUS_VERROU=0"})));
    caisse.fermerEntree();
    // La table reste vide : le numéro est refusé, puis l'entrée finit.
    ASSERT_TRUE(caisse.finieAvec(2));
    EXPECT_EQ(caisse.erreurs(), verrou_inutilisable(std::strerror(EISDIR)) +
                                    lecture_incomplete(REGISTRE) + textes::FIN_DE_SAISIE);
    EXPECT_TRUE(finitPar(caisse.sortie(), textes::NUMERO_CLIENT_REFUSE))
        << visible(caisse.sortie());
    EXPECT_EQ(occurrences(lire_fichier(journal).value_or(""), "remplacé\n"),
              static_cast<std::size_t>(8));
    EXPECT_EQ(fichier("client.txt"), CLIENTS);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(donnee(".verrou"))));
}

// ---------------------------------------------------------------------------
// Un lien qui ne mène nulle part à la place du registre : son chargement dit « n'existe pas »
// et ne le lira pas en entier, sans prendre le verrou (ce n'est pas un nom que d'autres
// sauvegardes remplacent) ; il n'est jamais remplacé par un fichier.

struct CasLienCasse {
    std::string nom;
    std::string saisie;
    int statut;
    std::string erreurs;
    bool verrouCree; // une sauvegarde a eu lieu (le catalogue) : donnee/.verrou existe
};

std::ostream &operator<<(std::ostream &os, const CasLienCasse &cas) { return os << cas.nom; }

const CasLienCasse CAS_LIEN_CASSE[] = {
    // Elle ne fait que charger : la fin de l'entrée l'arrête au numéro du client.
    {"caisse_qui_ne_fait_que_charger", "2\n", 2,
     echec_systeme(ENOENT) + lecture_incomplete(REGISTRE) + textes::FIN_DE_SAISIE, false},
    {"responsable_qui_enregistre", "1\nHello\n12\n", 0,
     echec_systeme(ENOENT) + lecture_incomplete(REGISTRE) + non_reecrit(REGISTRE), true},
};

class LienCasse : public Chemins, public ::testing::WithParamInterface<CasLienCasse> {};

TEST_P(LienCasse, NiVerrouNiRemplacement) {
    const CasLienCasse &cas = GetParam();
    ASSERT_TRUE(fs::remove(donnee("client.txt")));
    ASSERT_EQ(symlink("../absent.txt", donnee("client.txt").c_str()), 0);
    Session &session = nouvelle("session");
    ASSERT_TRUE(session.lancer(cas.saisie));
    session.fermerEntree();
    ASSERT_TRUE(session.finieAvec(cas.statut));
    EXPECT_EQ(session.erreurs(), cas.erreurs);
    EXPECT_EQ(existe(donnee(".verrou")), cas.verrouCree);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(donnee("client.txt"))));
    EXPECT_EQ(fs::read_symlink(donnee("client.txt")), "../absent.txt");
    EXPECT_FALSE(existe(magasin_ / "absent.txt"));
}

INSTANTIATE_TEST_SUITE_P(Chemins, LienCasse, ::testing::ValuesIn(CAS_LIEN_CASSE), NomDuCas());

// ---------------------------------------------------------------------------
// Sans verrou (donnee/.verrou est un dossier), un lien vers un fichier hors de donnee/ glissé
// à la place du registre après sa relecture : le remplacement regarde le nom lui-même, juste
// avant d'écrire, et refuse le lien. Le programme est tenu au quatrième état du nom
// client.txt (chargement, préparation du temporaire, relecture, remplacement) pendant qu'on
// glisse le lien.

TEST_F(Chemins, LienGlisseApresLaRelectureSansVerrou) {
    ASSERT_EQ(mkdir(donnee(".verrou").c_str(), 0755), 0);
    const fs::path ailleurs = jetable_.chemin() / "ailleurs";
    fs::create_directories(ailleurs);
    const std::string partage = "9 99.00 0\n";
    ASSERT_TRUE(ecrire_fichier(ailleurs / "registre.txt", partage));
    const Retenue r = retenue("troisieme_etat");
    Panne p;
    p.appel = "fstatat";
    p.cible = "client.txt";
    p.rang = 4;
    p.attendre = r.relache;
    Session &responsable = nouvelle("responsable");
    ASSERT_TRUE(responsable.lancer("1\nHello\n8\n30\n12\n", avecPanne(p)));
    ASSERT_TRUE(attendreQue([&] { return existe(r.atteint()) || responsable.terminee(); }));
    ASSERT_TRUE(existe(r.atteint())) << "le remplacement n'a pas regardé le nom lui-même\n"
                                     << visible(responsable.erreurs());
    const fs::path lien = donnee("lien.tmp");
    ASSERT_EQ(symlink("../../ailleurs/registre.txt", lien.c_str()), 0);
    ASSERT_EQ(rename(lien.c_str(), donnee("client.txt").c_str()), 0);
    ASSERT_TRUE(r.relacher());
    ASSERT_TRUE(responsable.finieAvec(0));

    const std::string inutilisable = verrou_inutilisable(std::strerror(EISDIR));
    EXPECT_EQ(responsable.erreurs(), inutilisable + inutilisable + echec_systeme(ELOOP));
    EXPECT_TRUE(finitPar(responsable.sortie(), ligne(textes::ARTICLES_SAUVES) + AU_REVOIR))
        << visible(responsable.sortie());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(donnee("client.txt"))));
    EXPECT_EQ(fs::read_symlink(donnee("client.txt")), "../../ailleurs/registre.txt");
    EXPECT_EQ(lire_fichier(ailleurs / "registre.txt"), partage);
    EXPECT_EQ(nomsQuiCommencentPar(donnee(), ".client.txt."), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// donnee/.verrou est un lien dur du registre : fermer, sous le verrou, le descripteur de la
// relecture (le même fichier) rendrait le verrou. La caisse A est tenue verrou pris, à
// l'écriture de son temporaire ; la caisse B qui enregistre pendant ce temps attend le verrou
// dans le noyau. A relâchée, les deux crédits restent.

TEST_F(Chemins, LaRelectureNeRendPasLeVerrouLieAuRegistre) {
    ASSERT_EQ(link(donnee("client.txt").c_str(), donnee(".verrou").c_str()), 0);
    const Retenue r = retenue("ecriture_du_temporaire");
    Panne p;
    p.appel = "write";
    p.cible = "temporaire";
    p.sousVerrou = true;
    p.attendre = r.relache;
    Session &a = nouvelle("a");
    ASSERT_TRUE(a.lancer(jusquAuDepart(1), avecPanne(p)));
    Session &b = nouvelle("b");
    ASSERT_TRUE(b.lancer(jusquAuDepart(2)));
    ASSERT_TRUE(a.attendreTexte(QUESTION_DEDUCTION)) << a.sortie();
    ASSERT_TRUE(b.attendreTexte(QUESTION_DEDUCTION)) << b.sortie();

    ASSERT_TRUE(a.ecrire("0\n"));
    ASSERT_TRUE(attendreQue([&] { return existe(r.atteint()) || a.terminee(); }));
    ASSERT_TRUE(existe(r.atteint())) << visible(a.erreurs());
    ASSERT_TRUE(b.ecrire("0\n"));
    // B trouve le verrou tenu : elle l'attend dans le noyau, et ne finit pas.
    EXPECT_TRUE(attendreQue([&] { return attendVerrouDansLeNoyau(b.pid()) || b.terminee(); }));
    EXPECT_FALSE(b.terminee()) << "B a enregistré pendant que A tenait le verrou\n"
                               << visible(b.erreurs());
    ASSERT_TRUE(r.relacher());
    ASSERT_TRUE(a.finieAvec(0));
    ASSERT_TRUE(b.finieAvec(0));
    EXPECT_EQ(a.erreurs(), "");
    EXPECT_EQ(horsAttentes(b.erreurs()), "");
    EXPECT_EQ(fichier("client.txt"), clientsCredites(true, true));
}

// ---------------------------------------------------------------------------
// Un dossier de travail que le compte ne peut pas traverser (droits 0 sur le dossier qui tient
// donnee/) : donnee existe, la session a lieu, et ses chargements disent pourquoi ils ne se
// font pas. Sous root, le programme tourne sous un autre compte, que les droits arrêtent.

TEST_F(Chemins, DossierDeTravailQuOnNePeutPasTraverser) {
    std::vector<std::string> args = {"/bin/sh", "-c", "chmod 0 . && exec \"$@\"", "sh"};
    fs::path programme = MAGASIN_BIN;
    if (avecRoot()) {
        if (!avecSetpriv()) {
            GTEST_SKIP()
                << "sous root, il faut setpriv pour lancer la session sous un autre compte";
        }
        programme = programmePartage();
        ASSERT_FALSE(programme.empty());
        args.insert(args.end(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    args.push_back(programme.string());
    const fs::path entree = sorties_ / "entree";
    ASSERT_TRUE(ecrire_fichier(entree, "2\n"));
    const Execution r = executer(args, magasin_, entree);
    ASSERT_EQ(chmod(magasin_.c_str(), 0755), 0);
    ASSERT_TRUE(r.lance) << r.echec;
    EXPECT_TRUE(termine_avec(r, 2)) << statut_texte(r.statut) << "\n" << visible(r.erreurs);
    EXPECT_EQ(r.erreurs, echec_systeme(EACCES) + echec_systeme(EACCES) +
                             lecture_incomplete(REGISTRE) + textes::FIN_DE_SAISIE);
    EXPECT_TRUE(finitPar(r.sortie, textes::DEMANDE_NUMERO_CLIENT)) << visible(r.sortie);
    EXPECT_EQ(fichier("client.txt"), CLIENTS);
}

// ---------------------------------------------------------------------------
// Les bits set-user-ID, set-group-ID et sticky de l'ancien registre ne passent jamais au
// nouveau : seuls la lecture, l'écriture et l'exécution sont gardées.

struct CasDroitsSpeciaux {
    std::string nom;
    mode_t avant;
    mode_t apres;
};

std::ostream &operator<<(std::ostream &os, const CasDroitsSpeciaux &cas) { return os << cas.nom; }

// Hors de root, le noyau retire de lui-même set-user-ID et set-group-ID à la première écriture
// du temporaire : sous un compte ordinaire, seul le bit sticky montre qu'ils seraient gardés.
const CasDroitsSpeciaux CAS_DROITS_SPECIAUX[] = {
    {"tous_07755", 07755, 0755},   {"setuid_setgid_06755", 06755, 0755},
    {"setuid_04755", 04755, 0755}, {"setgid_02775", 02775, 0775},
    {"sticky_01644", 01644, 0644},
};

class DroitsSpeciaux : public Chemins, public ::testing::WithParamInterface<CasDroitsSpeciaux> {};

TEST_P(DroitsSpeciaux, JamaisGardes) {
    const CasDroitsSpeciaux &cas = GetParam();
    ASSERT_EQ(chmod(donnee("client.txt").c_str(), cas.avant), 0);
    struct stat s {};
    ASSERT_EQ(stat(donnee("client.txt").c_str(), &s), 0);
    ASSERT_EQ(s.st_mode & 07777, cas.avant) << "le système n'a pas posé ces droits";
    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(jusquAuDepart(1) + "0\n"));
    ASSERT_TRUE(caisse.finieAvec(0));
    EXPECT_EQ(horsAttentes(caisse.erreurs()), "");
    EXPECT_EQ(fichier("client.txt"), clientsCredites(true, false));
    ASSERT_EQ(stat(donnee("client.txt").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, cas.apres) << std::oct << (s.st_mode & 07777);
}

INSTANTIATE_TEST_SUITE_P(Chemins, DroitsSpeciaux, ::testing::ValuesIn(CAS_DROITS_SPECIAUX),
                         NomDuCas());

// ---------------------------------------------------------------------------
// Le temporaire se crée en exclusivité : les noms tirés se devinent (MAGASIN_PANNE_HASARD), et
// un lien posé d'avance sous ce nom mène hors de donnee/. La sauvegarde échoue (le nom existe
// toujours), rien ne s'écrit par le lien, et l'ancien registre reste.

struct CasTemporairePiege {
    std::string nom;
    bool cibleExiste;
};

std::ostream &operator<<(std::ostream &os, const CasTemporairePiege &cas) { return os << cas.nom; }

const CasTemporairePiege CAS_TEMPORAIRE_PIEGE[] = {
    {"lien_vers_un_fichier", true},
    {"lien_vers_un_nom_absent", false},
};

class TemporairePiege : public Chemins, public ::testing::WithParamInterface<CasTemporairePiege> {};

TEST_P(TemporairePiege, JamaisOuvertATraversUnLien) {
    const CasTemporairePiege &cas = GetParam();
    const fs::path cible = jetable_.chemin() / "cible.txt";
    const std::string temoin = "à ne pas toucher\n";
    if (cas.cibleExiste) {
        ASSERT_TRUE(ecrire_fichier(cible, temoin));
    }
    const fs::path piege = donnee(".client.txt.AAAAAA");
    ASSERT_EQ(symlink(cible.c_str(), piege.c_str()), 0);
    Panne p;
    p.hasard = true;
    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(jusquAuDepart(1) + "0\n", avecPanne(p)));
    ASSERT_TRUE(caisse.finieAvec(0));
    EXPECT_EQ(horsAttentes(caisse.erreurs()), echec_systeme(EEXIST));
    EXPECT_EQ(fichier("client.txt"), CLIENTS);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(piege)));
    EXPECT_EQ(fs::read_symlink(piege), cible);
    EXPECT_EQ(lire_fichier(cible),
              cas.cibleExiste ? std::optional<std::string>(temoin) : std::nullopt);
    EXPECT_EQ(nomsQuiCommencentPar(donnee(), ".client.txt."),
              std::vector<std::string>{".client.txt.AAAAAA"});
}

INSTANTIATE_TEST_SUITE_P(Chemins, TemporairePiege, ::testing::ValuesIn(CAS_TEMPORAIRE_PIEGE),
                         NomDuCas());

// ---------------------------------------------------------------------------
// Le nom d'un temporaire : un point, le nom du fichier, un point, six lettres ou chiffres.
// Les noms qui n'en diffèrent que d'un point, ou d'une lettre, ne sont pas des restes.

TEST_F(Chemins, SosiesDesTemporairesRestent) {
    const std::vector<std::string> sosies = {"Xclient.txt.Ab12Cd", ".client.txtXAb12Cd",
                                             ".client.txt.Ab12C", "client.txt.Ab12Cd"};
    for (const std::string &nom : sosies) {
        ASSERT_TRUE(ecrire_fichier(donnee(nom), "pas un reste\n")) << nom;
    }
    ASSERT_TRUE(ecrire_fichier(donnee(".client.txt.Ab12Cd"), "reste d'une sauvegarde tuée\n"));
    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(jusquAuDepart(1) + "0\n"));
    ASSERT_TRUE(caisse.finieAvec(0));
    EXPECT_EQ(horsAttentes(caisse.erreurs()), "");
    EXPECT_EQ(fichier("client.txt"), clientsCredites(true, false));
    EXPECT_FALSE(existe(donnee(".client.txt.Ab12Cd")));
    for (const std::string &nom : sosies) {
        EXPECT_EQ(lire_fichier(donnee(nom)), "pas un reste\n") << nom;
    }
}

// ---------------------------------------------------------------------------
// Une sauvegarde tuée (SIGKILL) après avoir créé son temporaire, pendant qu'elle est tenue à
// son écriture, laisse un reste sous le nom qu'elle a tiré ; la sauvegarde suivante le retire
// d'elle-même. Seize fois, sous seize noms tirés au hasard, chacun de la forme qu'un
// nettoyage reconnaît : un point, le nom, un point, six lettres ou chiffres.

bool formeDeTemporaire(const std::string &nom, const std::string &base) {
    const std::string debut = "." + base + ".";
    return nom.size() == debut.size() + 6 && nom.rfind(debut, 0) == 0 &&
           std::all_of(nom.begin() + static_cast<std::ptrdiff_t>(debut.size()), nom.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

TEST_F(Chemins, ResteDUneSauvegardeTueeOteParLaSuivante) {
    std::string precedent;
    for (int fois = 0; fois < 16; ++fois) {
        SCOPED_TRACE("sauvegarde tuée " + std::to_string(fois + 1));
        const Retenue r = retenue("ecriture" + std::to_string(fois));
        Panne p;
        p.appel = "write";
        p.cible = "temporaire";
        p.attendre = r.relache;
        Session &tuee = nouvelle("tuee" + std::to_string(fois));
        ASSERT_TRUE(tuee.lancer(jusquAuDepart(1) + "0\n", avecPanne(p)));
        ASSERT_TRUE(attendreQue([&] { return existe(r.atteint()) || tuee.terminee(); }));
        ASSERT_TRUE(existe(r.atteint())) << visible(tuee.erreurs());
        ASSERT_EQ(kill(tuee.pid(), SIGKILL), 0);
        ASSERT_TRUE(tuee.attendreFin());
        EXPECT_TRUE(WIFSIGNALED(tuee.statut()) && WTERMSIG(tuee.statut()) == SIGKILL)
            << statut_texte(tuee.statut());
        // Son reste, et lui seul : celui de la précédente est parti à cette sauvegarde-ci.
        const std::vector<std::string> restes = nomsQuiCommencentPar(donnee(), ".client.txt.");
        ASSERT_EQ(restes.size(), 1U) << ::testing::PrintToString(restes);
        EXPECT_NE(restes[0], precedent);
        EXPECT_TRUE(formeDeTemporaire(restes[0], "client.txt")) << restes[0];
        precedent = restes[0];
        EXPECT_EQ(fichier("client.txt"), CLIENTS);
    }
    Session &suivante = nouvelle("suivante");
    ASSERT_TRUE(suivante.lancer(jusquAuDepart(2) + "0\n"));
    ASSERT_TRUE(suivante.finieAvec(0));
    EXPECT_EQ(horsAttentes(suivante.erreurs()), "");
    EXPECT_EQ(nomsQuiCommencentPar(donnee(), ".client.txt."), std::vector<std::string>{});
    EXPECT_EQ(fichier("client.txt"), clientsCredites(false, true));
}

// ---------------------------------------------------------------------------
// Un verrou qui existe déjà et appartient à un autre compte : ses droits ne changent jamais.

TEST_F(Chemins, VerrouDUnAutreCompteJamaisChange) {
    if (!avecRoot()) {
        GTEST_SKIP() << "il faut root pour poser un verrou d'un autre compte";
    }
    ASSERT_TRUE(ecrire_fichier(donnee(".verrou"), ""));
    ASSERT_EQ(chown(donnee(".verrou").c_str(), kAutreUtilisateur, kAutreGroupe), 0);
    ASSERT_EQ(chmod(donnee(".verrou").c_str(), 0640), 0);
    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(jusquAuDepart(1) + "0\n"));
    ASSERT_TRUE(caisse.finieAvec(0));
    EXPECT_EQ(horsAttentes(caisse.erreurs()), "");
    EXPECT_EQ(fichier("client.txt"), clientsCredites(true, false));
    struct stat s {};
    ASSERT_EQ(lstat(donnee(".verrou").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0640U) << std::oct << (s.st_mode & 07777);
    EXPECT_EQ(s.st_uid, kAutreUtilisateur);
}

// Un tube nommé sans lecteur à la place du verrou : il ne s'ouvre pas (sans attendre), la
// sauvegarde se fait sans lui et le dit.
TEST_F(Chemins, VerrouEnTubeNommeNeFigeRien) {
    ASSERT_EQ(mkfifo(donnee(".verrou").c_str(), 0600), 0);
    const fs::path entree = sorties_ / "entree";
    ASSERT_TRUE(ecrire_fichier(entree, jusquAuDepart(1) + "0\n"));
    const Execution r = executer({MAGASIN_BIN}, magasin_, entree);
    ASSERT_TRUE(r.lance) << r.echec;
    ASSERT_FALSE(r.delai_depasse) << "la session est restée figée sur le tube";
    EXPECT_TRUE(termine_avec(r, 0)) << statut_texte(r.statut);
    EXPECT_EQ(r.erreurs, verrou_inutilisable(std::strerror(ENXIO)));
    EXPECT_EQ(fichier("client.txt"), clientsCredites(true, false));
    struct stat s {};
    ASSERT_EQ(lstat(donnee(".verrou").c_str(), &s), 0);
    EXPECT_TRUE(S_ISFIFO(s.st_mode));
}

// ---------------------------------------------------------------------------
// Hors de FUSE, l'attente du verrou se fait dans le noyau (F_SETLKW) : une poignée de
// demandes pendant plus d'une seconde d'attente, pas des centaines, et l'attente dite une fois.

bool surFuse(const fs::path &dossier) {
    struct statfs fs {};
    return statfs(dossier.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == 0x65735546;
}

TEST_F(Chemins, AttenteDuVerrouDansLeNoyau) {
    if (access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "il faut strace pour compter les demandes de verrou";
    }
    if (surFuse(donnee())) {
        GTEST_SKIP() << "sur FUSE, le verrou se redemande exprès";
    }
    const fs::path essai = sorties_ / "essai.strace";
    const Execution e = executer({"/usr/bin/strace", "-qq", "-o", essai.string(), "/bin/true"},
                                 jetable_.chemin(), "/dev/null");
    if (!termine_avec(e, 0)) {
        GTEST_SKIP() << "strace ne peut pas suivre un processus ici : " << e.erreurs;
    }
    Tenant tenant(donnee(".verrou"));
    ASSERT_TRUE(tenant.tient());
    const fs::path trace = sorties_ / "caisse.strace";
    // Le détecteur de fuites d'AddressSanitizer ne tourne pas sous ptrace : il s'arrête.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string sansFuites =
        "ASAN_OPTIONS=" + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
        "detect_leaks=0";
    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(jusquAuDepart(1) + "0\n",
                              {"/usr/bin/env", sansFuites, "/usr/bin/strace", "-qq", "-o",
                               trace.string(), "-e", "trace=fcntl"}));
    // Tenu jusqu'à l'annonce de l'attente, plus d'une seconde après la première demande.
    ASSERT_TRUE(attendreQue([&] { return caisse.erreurs() == LIGNE_ATTENTE || caisse.terminee(); }))
        << visible(caisse.erreurs());
    EXPECT_FALSE(caisse.terminee());
    ASSERT_TRUE(tenant.rendre());
    ASSERT_TRUE(caisse.finieAvec(0));
    EXPECT_EQ(caisse.erreurs(), LIGNE_ATTENTE);
    EXPECT_EQ(fichier("client.txt"), clientsCredites(true, false));
    const std::string appels = lire_fichier(trace).value_or("");
    const std::size_t demandes =
        occurrences(appels, "F_SETLK") + occurrences(appels, "F_OFD_SETLK");
    EXPECT_GT(demandes, 0U) << appels;
    EXPECT_LT(demandes, 10U) << appels;
}

// ---------------------------------------------------------------------------
// La sortie standard est vidée avant la prise du verrou : un responsable dont toute l'entrée
// est déjà là (aucune lecture n'attend, rien ne la vide) attend le verrou qu'un autre tient ;
// sa sortie tient déjà chaque écran jusqu'au dernier « Vous choisissez: ». Au bout d'une
// seconde, l'annonce de l'attente la viderait aussi : on regarde avant elle.

TEST_F(Chemins, SortieVideeAvantLeVerrou) {
    const std::string saisie = "1\nHello\n4\n12\n";
    const fs::path entree = sorties_ / "entree";
    ASSERT_TRUE(ecrire_fichier(entree, saisie));
    // Sans personne d'autre, la même session d'un bout à l'autre.
    const Execution seule = executer({MAGASIN_BIN}, magasin_, entree);
    ASSERT_TRUE(termine_avec(seule, 0)) << statut_texte(seule.statut);
    ASSERT_EQ(seule.erreurs, "");
    const std::size_t dernier = seule.sortie.rfind(MENU);
    ASSERT_NE(dernier, std::string::npos);
    const std::string avantLeVerrou = seule.sortie.substr(0, dernier + MENU.size());

    Tenant tenant(donnee(".verrou"));
    ASSERT_TRUE(tenant.tient());
    // Toute l'entrée d'un seul coup, dans le tube.
    Session &responsable = nouvelle("responsable");
    ASSERT_TRUE(responsable.lancer(saisie));
    ASSERT_TRUE(attendreQue(
        [&] { return attendVerrouDansLeNoyau(responsable.pid()) || responsable.terminee(); }));
    ASSERT_FALSE(responsable.terminee()) << "la sauvegarde n'a pas attendu le verrou";
    // La sortie d'abord, le flux d'erreur ensuite : vide, il montre que l'annonce n'a pas encore
    // vidé la sortie quand on l'a lue.
    const std::string sortie = responsable.sortie();
    if (!responsable.erreurs().empty()) {
        GTEST_SKIP() << "machine trop chargée : l'attente s'est annoncée avant le relevé";
    }
    EXPECT_EQ(sortie, avantLeVerrou) << visible(sortie.substr(sortie.size() / 2));
    ASSERT_TRUE(tenant.rendre());
    ASSERT_TRUE(responsable.finieAvec(0));
    EXPECT_EQ(responsable.sortie(), seule.sortie);
    EXPECT_EQ(horsAttentes(responsable.erreurs()), "");
}

// ---------------------------------------------------------------------------
// Un registre d'un client de plus que la capacité, dont la première lecture échoue une fois
// (ESTALE) : le chargement recommence, et « Tableau plein » n'est dit qu'une fois, suivi de la
// lecture incomplète sur une ligne à elle.

struct CasTableauPlein {
    std::string nom;
    std::string saisie;
};

std::ostream &operator<<(std::ostream &os, const CasTableauPlein &cas) { return os << cas.nom; }

const CasTableauPlein CAS_TABLEAU_PLEIN[] = {
    {"caisse", "2\n"},
    {"responsable", "1\nHello\n"},
};

class TableauPlein : public Chemins, public ::testing::WithParamInterface<CasTableauPlein> {};

TEST_P(TableauPlein, UneFoisParChargement) {
    std::string registre;
    for (int k = 1; k <= CAPACITE + 1; ++k) {
        registre += std::to_string(k) + " 1.00 0\n";
    }
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registre));
    Panne p;
    p.appel = "read";
    p.cible = "client.txt";
    p.erreur = ESTALE;
    p.journal = sorties_ / "journal";
    Session &session = nouvelle("session");
    ASSERT_TRUE(session.lancer(GetParam().saisie, avecPanne(p)));
    session.fermerEntree();
    ASSERT_TRUE(session.finieAvec(2));
    EXPECT_EQ(lire_fichier(p.journal), "read\n") << "l'échec n'a pas été provoqué";
    EXPECT_EQ(session.erreurs(), std::string(textes::TABLEAU_PLEIN) + "\n" +
                                     lecture_incomplete(REGISTRE) + textes::FIN_DE_SAISIE);
    EXPECT_EQ(fichier("client.txt"), registre);
}

INSTANTIATE_TEST_SUITE_P(Chemins, TableauPlein, ::testing::ValuesIn(CAS_TABLEAU_PLEIN), NomDuCas());

// ---------------------------------------------------------------------------
// Le propriétaire gardé au mieux : un compte membre du groupe de l'ancien registre, qui ne
// peut pas le donner à root, lui garde au moins son groupe.

TEST_F(Chemins, LeGroupeGardeParUnMembreDuGroupe) {
    if (!avecRoot() || !avecSetpriv()) {
        GTEST_SKIP() << "il faut root et setpriv pour enregistrer sous un autre compte";
    }
    constexpr gid_t GROUPE = 4242;
    ASSERT_EQ(chmod(magasin_.c_str(), 0755), 0);
    ASSERT_EQ(chown(donnee().c_str(), kAutreUtilisateur, kAutreGroupe), 0);
    ASSERT_EQ(chmod(donnee().c_str(), 0755), 0);
    ASSERT_EQ(chown(donnee("client.txt").c_str(), 0, GROUPE), 0);
    ASSERT_EQ(chmod(donnee("client.txt").c_str(), 0664), 0);
    const fs::path programme = programmePartage();
    ASSERT_FALSE(programme.empty());
    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(jusquAuDepart(1) + "0\n",
                              {"/usr/bin/setpriv", "--reuid=" + std::to_string(kAutreUtilisateur),
                               "--regid=" + std::to_string(kAutreGroupe),
                               "--groups=" + std::to_string(GROUPE)},
                              -1, programme));
    ASSERT_TRUE(caisse.finieAvec(0));
    EXPECT_EQ(horsAttentes(caisse.erreurs()), "");
    EXPECT_EQ(fichier("client.txt"), clientsCredites(true, false));
    struct stat s {};
    ASSERT_EQ(lstat(donnee("client.txt").c_str(), &s), 0);
    EXPECT_EQ(s.st_uid, kAutreUtilisateur);
    EXPECT_EQ(s.st_gid, GROUPE);
    EXPECT_EQ(s.st_mode & 07777, 0664U) << std::oct << (s.st_mode & 07777);
}

// ---------------------------------------------------------------------------
// Les temporaires du mot de passe qu'une sauvegarde tuée a laissés (le mot chiffré dedans)
// partent au changement du mot de passe, sous le verrou ; un sosie reste. Le retrait tenté
// verrou tenu se voit à la panne qui ne frappe que sous lui.

struct CasTemporairesDuMdp {
    std::string nom;
    bool panneSousLeVerrou; // le retrait échoue (EIO) s'il est tenté verrou tenu
};

std::ostream &operator<<(std::ostream &os, const CasTemporairesDuMdp &cas) { return os << cas.nom; }

const CasTemporairesDuMdp CAS_TEMPORAIRES_DU_MDP[] = {
    {"retire", false},
    {"tente_sous_le_verrou", true},
};

class TemporairesDuMdp : public Chemins,
                         public ::testing::WithParamInterface<CasTemporairesDuMdp> {};

TEST_P(TemporairesDuMdp, PartentAuChangement) {
    const CasTemporairesDuMdp &cas = GetParam();
    const std::string reste = ".mdp.txt.Ab12Cd";
    ASSERT_TRUE(ecrire_fichier(donnee(reste), "Zruog 3"));
    ASSERT_TRUE(ecrire_fichier(donnee(".mdp.txt.Ab12C"), "pas un reste\n"));
    Panne p;
    p.appel = "unlinkat";
    p.cible = reste;
    p.sousVerrou = true;
    p.erreur = EIO;
    p.journal = sorties_ / "journal";
    Session &responsable = nouvelle("responsable");
    ASSERT_TRUE(
        responsable.lancer("1\nHello\n11\n0\nWorld\nWorld\n4\n12\n",
                           cas.panneSousLeVerrou ? avecPanne(p) : std::vector<std::string>{}));
    ASSERT_TRUE(responsable.finieAvec(0));
    EXPECT_EQ(horsAttentes(responsable.erreurs()), "");
    EXPECT_NE(responsable.sortie().find(textes::MDP_MODIFIE), std::string::npos);
    EXPECT_EQ(fichier("mdp.txt"), "Asvph 4");
    EXPECT_EQ(fichier(".mdp.txt.Ab12C"), "pas un reste\n");
    if (cas.panneSousLeVerrou) {
        EXPECT_EQ(lire_fichier(p.journal), "unlinkat\n")
            << "le retrait n'a pas été tenté sous le verrou";
        EXPECT_TRUE(existe(donnee(reste)));
    } else {
        EXPECT_FALSE(existe(donnee(reste)));
    }
    const std::vector<std::string> restent = cas.panneSousLeVerrou
                                                 ? std::vector<std::string>{".mdp.txt.Ab12C", reste}
                                                 : std::vector<std::string>{".mdp.txt.Ab12C"};
    EXPECT_EQ(nomsQuiCommencentPar(donnee(), ".mdp.txt."), restent);
}

INSTANTIATE_TEST_SUITE_P(Chemins, TemporairesDuMdp, ::testing::ValuesIn(CAS_TEMPORAIRES_DU_MDP),
                         NomDuCas());

// ---------------------------------------------------------------------------
// Le temporaire d'une sauvegarde vivante n'est jamais retiré. La caisse A enregistre sans le
// verrou des sauvegardes (donnee/.verrou est alors un dossier) et est tenue à l'écriture de
// son temporaire ; le dossier ôté, la caisse B enregistre avec le verrou, et son nettoyage
// laisse le temporaire de A. A relâchée, son renommage se fait et son crédit est dans le
// registre.

TEST_F(Chemins, LeTemporaireDUneSauvegardeVivanteReste) {
    ASSERT_EQ(mkdir(donnee(".verrou").c_str(), 0755), 0);
    const Retenue r = retenue("ecriture");
    Panne p;
    p.appel = "write";
    p.cible = "temporaire";
    p.attendre = r.relache;
    Session &a = nouvelle("a");
    ASSERT_TRUE(a.lancer(jusquAuDepart(1), avecPanne(p)));
    Session &b = nouvelle("b");
    ASSERT_TRUE(b.lancer(jusquAuDepart(2)));
    ASSERT_TRUE(a.attendreTexte(QUESTION_DEDUCTION)) << a.sortie();
    ASSERT_TRUE(b.attendreTexte(QUESTION_DEDUCTION)) << b.sortie();

    ASSERT_TRUE(a.ecrire("0\n"));
    ASSERT_TRUE(attendreQue([&] { return existe(r.atteint()) || a.terminee(); }));
    ASSERT_TRUE(existe(r.atteint())) << visible(a.erreurs());
    const std::vector<std::string> temporaire = nomsQuiCommencentPar(donnee(), ".client.txt.");
    ASSERT_EQ(temporaire.size(), 1U);
    ASSERT_EQ(rmdir(donnee(".verrou").c_str()), 0);

    ASSERT_TRUE(b.ecrire("0\n"));
    ASSERT_TRUE(b.finieAvec(0));
    EXPECT_EQ(horsAttentes(b.erreurs()), "");
    EXPECT_EQ(fichier("client.txt"), clientsCredites(false, true));
    EXPECT_EQ(nomsQuiCommencentPar(donnee(), ".client.txt."), temporaire)
        << "le temporaire de A a été retiré";

    ASSERT_TRUE(r.relacher());
    ASSERT_TRUE(a.finieAvec(0));
    EXPECT_EQ(a.erreurs(), verrou_inutilisable(std::strerror(EISDIR)));
    EXPECT_TRUE(finitPar(a.sortie(), QUESTION_DEDUCTION + AU_REVOIR)) << visible(a.sortie());
    EXPECT_NE(fichier("client.txt").find("1 " + solde_credite(SOLDE_1, PRIX_101) + " 0\n"),
              std::string::npos)
        << fichier("client.txt");
    EXPECT_EQ(nomsQuiCommencentPar(donnee(), ".client.txt."), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// donnee remplacé pendant la session, par un lien vers un autre dossier ou par un autre
// dossier, chacun avec d'autres données : la session enregistre dans le dossier qu'elle a
// ouvert au début (devenu donnee.avant), et rien ne change dans l'autre.

struct CasDonneeRemplace {
    std::string nom;
    bool parUnLien; // sinon un autre dossier à sa place
    std::string jusquA;
    std::string attente;
    std::size_t fois;
    std::string fin;
    std::string clients;  // donnee.avant/client.txt d'après
    std::string articles; // donnee.avant/articles.txt d'après
};

std::ostream &operator<<(std::ostream &os, const CasDonneeRemplace &cas) { return os << cas.nom; }

const CasDonneeRemplace CAS_DONNEE_REMPLACE[] = {
    {"responsable_par_un_lien", true, "1\nHello\n8\n30\n", MENU, 2, "12\n", CLIENTS + "30 0.00 0\n",
     ARTICLES},
    {"responsable_par_un_dossier", false, "1\nHello\n8\n30\n", MENU, 2, "12\n",
     CLIENTS + "30 0.00 0\n", ARTICLES},
    {"caisse_par_un_lien", true, jusquAuDepart(1), QUESTION_DEDUCTION, 1, "0\n",
     clientsCredites(true, false), ARTICLES},
};

class DonneeRemplace : public Chemins, public ::testing::WithParamInterface<CasDonneeRemplace> {};

TEST_P(DonneeRemplace, RienNeChangePourLaSession) {
    const CasDonneeRemplace &cas = GetParam();
    Session &session = nouvelle("session");
    ASSERT_TRUE(session.lancer(cas.jusquA));
    ASSERT_TRUE(session.attendreTexte(cas.attente, cas.fois)) << session.sortie();

    const fs::path avant = magasin_ / "donnee.avant";
    const fs::path autre = cas.parUnLien ? jetable_.chemin() / "autre" : donnee();
    ASSERT_EQ(rename(donnee().c_str(), avant.c_str()), 0);
    fs::create_directories(autre);
    ASSERT_TRUE(ecrire_fichier(autre / "articles.txt", "\t 999\t  9.00\t 9.00\t 99.00\n"));
    ASSERT_TRUE(ecrire_fichier(autre / "client.txt", "77 7.00 0\n"));
    ASSERT_TRUE(ecrire_fichier(autre / "mdp.txt", MDP));
    if (cas.parUnLien) {
        ASSERT_EQ(symlink(autre.c_str(), donnee().c_str()), 0);
    }
    const std::string autreAvant = decrire(relever(autre, VerrouVide::Montre));

    ASSERT_TRUE(session.ecrire(cas.fin));
    ASSERT_TRUE(session.finieAvec(0));
    EXPECT_EQ(horsAttentes(session.erreurs()), "");
    EXPECT_TRUE(finitPar(session.sortie(), AU_REVOIR));
    EXPECT_EQ(lire_fichier(avant / "client.txt"), cas.clients);
    EXPECT_EQ(lire_fichier(avant / "articles.txt"), cas.articles);
    comparer_textes("l'autre dossier", autreAvant, decrire(relever(autre, VerrouVide::Montre)));
}

INSTANTIATE_TEST_SUITE_P(Chemins, DonneeRemplace, ::testing::ValuesIn(CAS_DONNEE_REMPLACE),
                         NomDuCas());

} // namespace
