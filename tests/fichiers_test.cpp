// Chargements et sauvegardes des trois fichiers de données, dans un dossier jetable
// par test : enregistrements lus, messages exacts, fichier jamais réécrit quand il
// n'a pas été lu en entier, remplacement atomique et droits du nouveau fichier.

#include <gtest/gtest.h>

#include "commun.h"
#include "textes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "client.h"
#include "dossier.h"
#include "responsable.h"
#include "saisie_sortie.h"
#include "tables.h"

namespace {

// Un cas de table se montre par son nom dans les messages d'échec.
template <class Cas> auto operator<<(std::ostream &os, const Cas &cas) -> decltype(cas.nom, os) {
    // The trailing decltype(cas.nom, os) names a member nom, so this overload drops out of
    // resolution for types that have none and leaves their usual printing alone. The comma
    // expression yields os, which makes the return type std::ostream &.
    return os << cas.nom;
}

// ---------------------------------------------------------------------------
// Petits outils

// Pose un fichier avec ces octets et ces droits.
void poserFichier(const std::string &chemin, const std::string &contenu, mode_t droits = 0644) {
    // ASSERT in a helper leaves this helper alone: the calling test goes on, already marked as
    // failed.
    ASSERT_TRUE(ecrire_fichier(chemin, contenu)) << chemin;
    // The explicit chmod is what makes the rights exact. Under the fixture's mask 027, asking for
    // 0644 at creation would give 0640.
    ASSERT_EQ(chmod(chemin.c_str(), droits), 0) << chemin;
}

// On a stat failure the result is all ones, which no value masked with 07777 can equal, so a
// missing file cannot pass for one with the expected rights.
mode_t droitsDe(const std::string &chemin) {
    struct stat s {};
    if (stat(chemin.c_str(), &s) != 0) {
        return static_cast<mode_t>(-1);
    }
    // The mask drops the file type and keeps the nine permission bits plus setuid, setgid and
    // sticky.
    return s.st_mode & 07777;
}

// Rights are compared as text so that a failure shows 0640 rather than 416.
std::string octal(mode_t m) {
    char t[16];
    (void)std::snprintf(t, sizeof t, "%04o", static_cast<unsigned>(m));
    return t;
}

// Dossier jetable qui devient le dossier courant le temps de sa vie.
class DossierCourant {
  public:
    DossierCourant() : ancien_(fs::current_path()) {
        if (jetable_.chemin().empty()) {
            ADD_FAILURE() << "mkdtemp : " << jetable_.erreur();
            return;
        }
        fs::current_path(jetable_.chemin());
        // Le dossier des données s'ouvre de nouveau, dans ce dossier-ci, à son premier besoin.
        oublierDonnees();
    }
    // Le dossier courant revient avant que le jetable soit effacé.
    ~DossierCourant() {
        std::error_code e;
        fs::current_path(ancien_, e);
        oublierDonnees();
    }
    DossierCourant(const DossierCourant &) = delete;
    DossierCourant &operator=(const DossierCourant &) = delete;

  private:
    // Keep this order: members are built from top to bottom and destroyed from bottom to top,
    // after the destructor's body has run.
    fs::path ancien_;
    DossierJetable jetable_{"magasin_fichiers"};
};

// Sorties standard et d'erreur détournées vers des fichiers en mémoire.
struct Sorties {
    std::string sortie;
    std::string erreurs;
};

// Redirects descriptors 1 and 2 themselves, so text written through stdio, streams or a raw write
// is caught alike. Index i of both arrays stands for descriptor i + 1. finir gives the text back;
// the destructor restores the outputs when finir was never reached.
class Capture {
  public:
    Capture() {
        // Both streams are flushed before the switch, otherwise text buffered earlier would come
        // out later inside the capture.
        viderSortie();
        (void)std::fflush(stderr);
        for (int i = 0; i < 2; ++i) {
            // A memory file has no name in the test directory, so snapshots taken with relever do
            // not see it, and unlike a pipe it needs no reader to accept long output.
            memoire_[i] = memfd_create("capture", MFD_CLOEXEC);
            // The real output must be duplicated before dup2 overwrites its number.
            sauve_[i] = dup(i + 1);
            (void)dup2(memoire_[i], i + 1);
        }
    }
    ~Capture() { retablir(); }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    Sorties finir() {
        // Restoring comes first because it flushes the last buffered text into the memory files
        // that are read just below.
        retablir();
        Sorties s;
        s.sortie = relire(memoire_[0]);
        s.erreurs = relire(memoire_[1]);
        return s;
    }

  private:
    void retablir() {
        // finir and then the destructor both come through here. Without the flag the second pass
        // would reuse descriptor numbers already closed, which may belong to another file by then.
        if (actif_) {
            // The flush has to happen while 1 and 2 still lead to the memory files, or the end of
            // the captured text would go to the real outputs.
            viderSortie();
            (void)std::fflush(stderr);
            for (int i = 0; i < 2; ++i) {
                (void)dup2(sauve_[i], i + 1);
                close(sauve_[i]);
            }
            actif_ = false;
        }
    }
    // Reads a memory file from its start and closes it. The rewind just below is needed because
    // the duplicated descriptors share one offset, left at the end by the writes. The reference
    // lets the caller's number be set to -1 once closed.
    static std::string relire(int &fd) {
        std::string r;
        (void)lseek(fd, 0, SEEK_SET);
        char bloc[4096];
        ssize_t n;
        while ((n = read(fd, bloc, sizeof bloc)) > 0) {
            r.append(bloc, static_cast<std::size_t>(n));
        }
        close(fd);
        fd = -1;
        return r;
    }

    int memoire_[2] = {-1, -1};
    int sauve_[2] = {-1, -1};
    bool actif_ = true;
};

// Runs f with both outputs captured and returns what it wrote. If f throws, the destructor of c
// still puts the outputs back.
template <class F> Sorties capturer(F &&f) {
    Capture c;
    f();
    return c.finir();
}

// Chaque test dans son dossier, avec un masque connu (027 : une création
// ordinaire donne 0640, ce qui distingue des droits conservés).
constexpr mode_t MASQUE = 027;

class FichiersDeDonnees : public ::testing::Test {
  protected:
    void SetUp() override {
        // The mask is set before the directory is made, and TearDown undoes the two in reverse
        // order. Tests that call umask themselves need no cleanup: TearDown returns to the value
        // saved here.
        ancienMasque_ = umask(MASQUE);
        dossier_.emplace();
    }
    void TearDown() override {
        dossier_.reset();
        umask(ancienMasque_);
    }

  private:
    mode_t ancienMasque_ = 022;
    // Optional so that the directory is created in SetUp, under the known mask, and removed at a
    // chosen moment in TearDown instead of when the fixture is destroyed.
    std::optional<DossierCourant> dossier_;
};

const std::string NON_RELU_ARTICLES = non_reecrit(CHEMIN_ARTICLES);
const std::string NON_RELU_CLIENTS = non_reecrit(CHEMIN_CLIENTS);
const std::string ECHEC_ARTICLES = textes::ARTICLES_NON_ECRITS;
const std::string ECHEC_MDP = textes::MDP_NON_ECRIT;
const std::string ABSENT = echec_systeme(ENOENT);
const std::string VERROU_ABSENT = verrou_inutilisable(std::strerror(ENOENT));
// Un dossier en lecture seule refuse aussi la création du verrou.
const std::string VERROU_REFUSE = verrou_inutilisable(std::strerror(EACCES));
const std::string TABLEAU_PLEIN = textes::TABLEAU_PLEIN;

// ---------------------------------------------------------------------------
// Chargement puis sauvegarde : ce qui est lu, et si le fichier peut être réécrit.

enum class Table { Articles, Clients };

enum class Preparation {
    Contenu,            // le fichier avec le contenu donné
    Absent,             // donnee/ sans le fichier
    Dossier,            // un dossier non vide à la place du fichier
    DonneeEstUnFichier, // "donnee" est un fichier ordinaire
    Illisible,          // droits 000
    Tube,               // un tube nommé sans écrivain à la place du fichier
};

// resultat and nbLignes differ when the file cannot be opened: the call returns -1 and the table
// holds 0 rows. In reecrit an empty string and an absent value are opposites: "" means the save
// succeeded and left an empty file, absent means it refused to write.
struct CasChargement {
    std::string nom;
    Table table;
    Preparation preparation;
    std::string contenu;
    int resultat;
    std::string erreurs;
    int nbLignes;
    int derniereCle; // clé de la dernière ligne lue (vérifiée si nbLignes > 0)
    std::optional<std::string> reecrit; // octets après la sauvegarde ; absent = non réécrit
};

// Avec du bourrage, le fichier dépasse le tampon de lecture : des enregistrements
// se trouvent à cheval sur deux remplissages.
std::string articlesGeneres(int n, int bourrage = 1) {
    const std::string blanc(static_cast<std::size_t>(bourrage), ' ');
    std::string r;
    for (int i = 1; i <= n; ++i) {
        // With 30 blanks per gap, the line for i = 1 takes 100 bytes: 10 for the fields and the
        // line end, 90 for the blanks.
        r += std::to_string(i) + blanc + "1.5" + blanc + "2.25" + blanc + "3\n";
    }
    return r;
}

// What a save must write for the n rows of articlesGeneres. The texts 1.50, 2.25 and 3.00 are the
// generator's constants at two decimals, so a change in one function must be carried into the
// other.
std::string articlesSauves(int n) {
    std::string r;
    for (int i = 1; i <= n; ++i) {
        r += "\t " + std::to_string(i) + "\t  1.50\t 2.25\t 3.00\n";
    }
    return r;
}

std::string clientsGeneres(int n, int bourrage = 1) {
    const std::string blanc(static_cast<std::size_t>(bourrage), ' ');
    std::string r;
    for (int i = 1; i <= n; ++i) {
        r += std::to_string(i) + blanc + "0.5" + blanc + "0\n";
    }
    return r;
}

// Counterpart of clientsGeneres: 0.5 comes back as 0.50, and the state 0 stays an integer.
std::string clientsSauves(int n) {
    std::string r;
    for (int i = 1; i <= n; ++i) {
        r += std::to_string(i) + " 0.50 0\n";
    }
    return r;
}

const char *cheminDe(Table t) { return t == Table::Articles ? CHEMIN_ARTICLES : CHEMIN_CLIENTS; }

class ChargementPuisSauvegarde : public FichiersDeDonnees,
                                 public ::testing::WithParamInterface<CasChargement> {};

// Each case prepares the disk, loads, then saves the table unchanged. The point is the link
// between the two calls: a table that was not read to its end must make the save refuse, leaving
// the directory as the snapshot shows it.
TEST_P(ChargementPuisSauvegarde, LuEtReecritSeulementSiLuEnEntier) {
    const CasChargement &cas = GetParam();
    const std::string chemin = cheminDe(cas.table);
    switch (cas.preparation) {
    case Preparation::Contenu:
    case Preparation::Illisible:
        ASSERT_EQ(mkdir("donnee", 0755), 0);
        // Rights 0 make the file unreadable to its owner, but root bypasses them, hence the skip
        // that follows.
        poserFichier(chemin, cas.contenu, cas.preparation == Preparation::Illisible ? 0 : 0644);
        if (cas.preparation == Preparation::Illisible && geteuid() == 0) {
            GTEST_SKIP() << "root lit un fichier 000 : cas couvert sans privilèges ailleurs";
        }
        break;
    case Preparation::Absent: ASSERT_EQ(mkdir("donnee", 0755), 0); break;
    case Preparation::Dossier:
        ASSERT_EQ(mkdir("donnee", 0755), 0);
        ASSERT_EQ(mkdir(chemin.c_str(), 0755), 0);
        // The file inside gives the snapshot some content to compare, so a save that removed or
        // replaced the directory would show.
        poserFichier(chemin + "/garde", "garde\n");
        break;
    // With a plain file named donnee, the path below it fails with ENOTDIR rather than ENOENT. The
    // first forbids the later save, the second allows it.
    case Preparation::DonneeEstUnFichier: poserFichier("donnee", "pas un dossier\n"); break;
    case Preparation::Tube:
        ASSERT_EQ(mkdir("donnee", 0755), 0);
        // Opening a named pipe for reading blocks until a writer comes, unless the open is made
        // non-blocking. A load that waits here would hang the test.
        ASSERT_EQ(mkfifo(chemin.c_str(), 0644), 0) << std::strerror(errno);
        break;
    }
    // Taken once the disk is ready and before the load, so that the comparison at the end covers
    // both the load and the save.
    const std::string avant = decrire(relever("."));

    TableArticles articles;
    TableClients clients;
    int resultat = 0;
    const Sorties chargement = capturer([&] {
        resultat = cas.table == Table::Articles ? chargementArticles(articles, CAPACITE)
                                                : charger_clients(clients, CAPACITE);
    });
    EXPECT_EQ(resultat, cas.resultat);
    EXPECT_EQ(chargement.sortie, "");
    EXPECT_EQ(chargement.erreurs, cas.erreurs);
    // The count is read from the table as well as from the return value, since the two are
    // expected to differ on failure (-1 and 0).
    const int nb = cas.table == Table::Articles ? articles.nbArticles : clients.nbClients;
    EXPECT_EQ(nb, cas.nbLignes);
    // The last key is read only when the count is the expected one, so a wrong count gives one
    // clear failure instead of a second one about an unrelated row. With nb at least 1, the index
    // nb - 1 is valid.
    if (cas.nbLignes > 0 && nb == cas.nbLignes) {
        EXPECT_EQ(cas.table == Table::Articles ? articles.ref[nb - 1] : clients.numero[nb - 1],
                  cas.derniereCle);
    }

    int ecrit = 0;
    const Sorties sauvegarde = capturer([&] {
        // The same table is passed as current state and as loaded state: this session changed
        // nothing, so the save has only the loaded rows to write.
        ecrit = cas.table == Table::Articles ? sauvegardArticles(articles, articles)
                                             : sauvegarde_clients(clients, clients);
    });
    EXPECT_EQ(sauvegarde.sortie, "");
    // An absent value is false here while an empty string is true: the empty and missing files
    // take this branch and expect an empty file.
    if (cas.reecrit) {
        EXPECT_EQ(ecrit, ECRIT);
        EXPECT_EQ(sauvegarde.erreurs, "");
        EXPECT_EQ(lire_fichier(chemin), *cas.reecrit);
        // A new file gets 0666 & ~027 = 0640. An existing one keeps 0644, a mode that a plain
        // creation under this mask could not give, so the check proves the rights were carried
        // over.
        const mode_t attendu = cas.preparation == Preparation::Absent ? (0666 & ~MASQUE) : 0644;
        EXPECT_EQ(octal(droitsDe(chemin)), octal(attendu));
        // Ni fichier temporaire restant, ni autre fichier.
        EXPECT_EQ(noms_en_tete(relever("donnee")),
                  std::vector<std::string>{fs::path(chemin).filename().string()});
    } else {
        EXPECT_EQ(ecrit, NON_ECRIT);
        // The refusal has the same text whatever spoiled the load: malformed record, full table,
        // directory, pipe or failed open.
        EXPECT_EQ(sauvegarde.erreurs,
                  cas.table == Table::Articles ? NON_RELU_ARTICLES : NON_RELU_CLIENTS);
        EXPECT_EQ(decrire(relever(".")), avant);
    }
}

// A full table followed by an incomplete record. The case expects no "table full" message, since
// no complete record was left out, yet the file is not rewritten because its end was not
// understood.
const std::string PARTIEL_APRES_CAPACITE =
    articlesGeneres(CAPACITE) + std::to_string(CAPACITE + 1) + " 1.5\n";
// The only finite amount already has two decimals, so the save must reproduce these bytes exactly,
// signs of nan and inf included.
const std::string CAGNOTTES_NON_FINIES = "1 inf 0\n2 4.00 0\n3 -nan 0\n4 -inf 1\n5 nan 0\n";

// Reading stops at the first bad record: in articles_troisieme_malforme two rows are kept and the
// valid row 4 is not reached. Line ends do not delimit records: articles_disposition_libre reads
// 7, 1.5, 2.25, 10 as one and 8, 0, 0, 0 as the next, hence a last key of 8. The value 1e39
// exceeds the largest float, about 3.4e38, and 2147483648 is one more than the largest 32-bit int.
// Both spoil their record, so none is kept.
const CasChargement casChargements[] = {
    // Catalogue.
    {"articles_au_dela_de_la_capacite", Table::Articles, Preparation::Contenu,
     articlesGeneres(CAPACITE + 1), CAPACITE, TABLEAU_PLEIN, CAPACITE, CAPACITE, std::nullopt},
    {"articles_capacite_tout_juste", Table::Articles, Preparation::Contenu,
     articlesGeneres(CAPACITE, 30), CAPACITE, "", CAPACITE, CAPACITE, articlesSauves(CAPACITE)},
    {"articles_capacite_puis_partiel", Table::Articles, Preparation::Contenu,
     PARTIEL_APRES_CAPACITE, CAPACITE, "", CAPACITE, CAPACITE, std::nullopt},
    {"articles_troisieme_malforme", Table::Articles, Preparation::Contenu,
     "1 1 1 1\n2 2 2 2\n3 3 abc 3\n4 4 4 4\n", 2, "", 2, 2, std::nullopt},
    {"articles_dernier_partiel", Table::Articles, Preparation::Contenu, "1 1 1 1\n2 2 2\n", 1, "",
     1, 1, std::nullopt},
    {"articles_vide", Table::Articles, Preparation::Contenu, "", 0, "", 0, 0, ""},
    {"articles_blancs_apres_le_dernier", Table::Articles, Preparation::Contenu,
     "1 1 1 1\n  \n\t\n\n", 1, "", 1, 1, "\t 1\t  1.00\t 1.00\t 1.00\n"},
    {"articles_disposition_libre", Table::Articles, Preparation::Contenu,
     "  7\n1.5\t2.25\n\n10 8 0 0 0", 2, "", 2, 8,
     "\t 7\t  1.50\t 2.25\t 10.00\n\t 8\t  0.00\t 0.00\t 0.00\n"},
    {"articles_prix_inf", Table::Articles, Preparation::Contenu, "1 1 1 1\n2 1 1 inf\n", 1, "", 1,
     1, std::nullopt},
    {"articles_prix_trop_grand", Table::Articles, Preparation::Contenu, "1 1 1 1e39\n", 0, "", 0, 0,
     std::nullopt},
    {"articles_reference_hors_bornes", Table::Articles, Preparation::Contenu, "2147483648 1 1 1\n",
     0, "", 0, 0, std::nullopt},
    {"articles_absent", Table::Articles, Preparation::Absent, "", -1, ABSENT, 0, 0, ""},
    {"articles_dossier_a_la_place", Table::Articles, Preparation::Dossier, "", 0, "", 0, 0,
     std::nullopt},
    {"articles_donnee_est_un_fichier", Table::Articles, Preparation::DonneeEstUnFichier, "", -1,
     echec_systeme(ENOTDIR), 0, 0, std::nullopt},
    {"articles_illisible", Table::Articles, Preparation::Illisible, "1 1 1 1\n", -1,
     echec_systeme(EACCES), 0, 0, std::nullopt},
    {"articles_tube_nomme_a_la_place", Table::Articles, Preparation::Tube, "", 0, "", 0, 0,
     std::nullopt},
    // Registre.
    {"clients_au_dela_de_la_capacite", Table::Clients, Preparation::Contenu,
     clientsGeneres(CAPACITE + 1, 30), CAPACITE, TABLEAU_PLEIN, CAPACITE, CAPACITE, std::nullopt},
    {"clients_capacite_tout_juste", Table::Clients, Preparation::Contenu, clientsGeneres(CAPACITE),
     CAPACITE, "", CAPACITE, CAPACITE, clientsSauves(CAPACITE)},
    {"clients_troisieme_malforme", Table::Clients, Preparation::Contenu, "1 0 0\n2 0 0\n3 x 0\n", 2,
     "", 2, 2, std::nullopt},
    {"clients_dernier_partiel", Table::Clients, Preparation::Contenu, "1 0 0\n2 0.5\n", 1, "", 1, 1,
     std::nullopt},
    // Un nombre se termine par un blanc : "1.5" n'est pas un état.
    {"clients_etat_decimal", Table::Clients, Preparation::Contenu, "1 2.5 1.5\n", 0, "", 0, 0,
     std::nullopt},
    {"clients_vide", Table::Clients, Preparation::Contenu, "", 0, "", 0, 0, ""},
    {"clients_blancs_apres_le_dernier", Table::Clients, Preparation::Contenu, "4 1 0\n\n  \n", 1,
     "", 1, 4, "4 1.00 0\n"},
    {"clients_etat_deux", Table::Clients, Preparation::Contenu, "5 1 2\n", 1, "", 1, 5,
     "5 1.00 2\n"},
    // Une cagnotte devenue non finie est écrite telle que "%.2f" l'écrit, et relue.
    {"clients_cagnottes_non_finies", Table::Clients, Preparation::Contenu, CAGNOTTES_NON_FINIES, 5,
     "", 5, 5, CAGNOTTES_NON_FINIES},
    // Une cagnotte se termine aussi par un blanc. Ce qui la suit serait sinon un état
    // valable : le chargement irait plus loin.
    {"clients_cagnotte_suivie_d_un_signe", Table::Clients, Preparation::Contenu,
     "1 0 0\n2 2.5-1 0\n", 1, "", 1, 1, std::nullopt},
    {"clients_cagnotte_inf_suivie_d_un_chiffre", Table::Clients, Preparation::Contenu,
     "1 0 0\n2 inf5 0\n", 1, "", 1, 1, std::nullopt},
    {"clients_cagnotte_nan_suivie_d_un_chiffre", Table::Clients, Preparation::Contenu,
     "1 0 0\n2 -nan5 0\n", 1, "", 1, 1, std::nullopt},
    {"clients_cagnotte_in", Table::Clients, Preparation::Contenu, "1 0 0\n2 in 0\n", 1, "", 1, 1,
     std::nullopt},
    {"clients_absent", Table::Clients, Preparation::Absent, "", -1, ABSENT, 0, 0, ""},
    {"clients_dossier_a_la_place", Table::Clients, Preparation::Dossier, "", 0, "", 0, 0,
     std::nullopt},
    {"clients_donnee_est_un_fichier", Table::Clients, Preparation::DonneeEstUnFichier, "", -1,
     echec_systeme(ENOTDIR), 0, 0, std::nullopt},
    {"clients_illisible", Table::Clients, Preparation::Illisible, "1 0 0\n", -1,
     echec_systeme(EACCES), 0, 0, std::nullopt},
    {"clients_tube_nomme_a_la_place", Table::Clients, Preparation::Tube, "", 0, "", 0, 0,
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cas, ChargementPuisSauvegarde, ::testing::ValuesIn(casChargements),
                         NomDuCas());

// Le vrai programme, session responsable quittée par 12, un tube nommé sans écrivain à
// la place du registre : le chargement n'attend pas, et le tube reste un tube.
TEST_F(FichiersDeDonnees, SessionResponsableLaisseLeTubeNommeEnPlace) {
    ASSERT_EQ(mkdir("donnee", 0755), 0);
    // Already in the exact format a save writes, so rewriting the catalogue leaves the bytes
    // unchanged and the two snapshots can be compared whole.
    poserFichier(CHEMIN_ARTICLES, "\t 1\t  2.50\t 4.00\t 10.00\n");
    // Hello with each letter moved by 3, followed by the shift: the word typed in the input file
    // opens the session.
    poserFichier(CHEMIN_MDP, "Khoor 3", 0600);
    ASSERT_EQ(mkfifo(CHEMIN_CLIENTS, 0644), 0) << std::strerror(errno);
    // The input file lies in the directory being compared, so it must exist before the snapshot is
    // taken.
    poserFichier("entree", "1\nHello\n12\n");
    const std::string avant = decrire(relever("."));

    const Execution r = executer({MAGASIN_BIN}, fs::current_path(), "entree");
    ASSERT_TRUE(r.lance) << r.echec;
    // Stops here because after a timeout the status and the outputs would say nothing useful.
    ASSERT_FALSE(r.delai_depasse) << "le programme reste bloqué sur le tube nommé";
    EXPECT_TRUE(termine_avec(r, 0)) << statut_texte(r.statut);
    // Two messages in this order: the load reports the registry as incomplete, then the save on
    // leaving refuses to replace it.
    EXPECT_EQ(r.erreurs, lecture_incomplete(CHEMIN_CLIENTS) + NON_RELU_CLIENTS);
    // Seule la sauvegarde réussie est annoncée.
    const std::string fin =
        textes::DEMANDE_CHOIX + ligne(textes::ARTICLES_SAUVES) + ligne(textes::AU_REVOIR);
    // The size is checked first: with an output shorter than fin, the subtraction would wrap to a
    // huge position and compare would throw.
    EXPECT_TRUE(r.sortie.size() >= fin.size() &&
                r.sortie.compare(r.sortie.size() - fin.size(), fin.size(), fin) == 0)
        << r.sortie;
    // Le catalogue réécrit à l'identique, le tube toujours là, rien d'autre.
    EXPECT_EQ(decrire(relever(".")), avant);
}

// La capacité reçue au chargement vaut partout : au chargement même, à la relecture sous le
// verrou, pour la fusion avec les autres sessions et dans son message.
TEST_F(FichiersDeDonnees, LaCapaciteDuChargementVautJusquALaSauvegarde) {
    ASSERT_EQ(mkdir("donnee", 0755), 0);
    poserFichier(CHEMIN_CLIENTS, "1 0.00 0\n2 0.00 0\n3 0.00 0\n");
    TableClients plein;
    const Sorties chargementPlein = capturer([&] { EXPECT_EQ(charger_clients(plein, 2), 2); });
    EXPECT_EQ(chargementPlein.erreurs, TABLEAU_PLEIN);
    EXPECT_FALSE(plein.etatFichier.luEnEntier);

    poserFichier(CHEMIN_CLIENTS, "1 0.00 0\n2 0.00 0\n");
    TableClients clients;
    (void)capturer([&] { EXPECT_EQ(charger_clients(clients, 3), 2); });
    const TableClients charge = clients;
    // Une autre session ajoute le client 3 ; celle-ci ajoute le 9 : quatre lignes pour trois.
    poserFichier(CHEMIN_CLIENTS, "1 0.00 0\n2 0.00 0\n3 0.00 0\n");
    clients.numero[2] = 9;
    clients.cagnotte[2] = 0.0F;
    clients.etat[2] = ACTIF;
    clients.origine[2] = AJOUTEE;
    clients.nbClients = 3;
    const Sorties sauvegarde =
        capturer([&] { EXPECT_EQ(sauvegarde_clients(clients, charge), NON_ECRIT); });
    EXPECT_EQ(sauvegarde.erreurs, trop_d_enregistrements(CHEMIN_CLIENTS, 3));
    EXPECT_EQ(lire_fichier(CHEMIN_CLIENTS), "1 0.00 0\n2 0.00 0\n3 0.00 0\n");
}

// Un fichier que les autres sessions ont porté au-delà de la capacité ne se relit pas en
// entier sous le verrou : il n'est pas réécrit.
TEST_F(FichiersDeDonnees, FichierDevenuTropGrandPourLaCapaciteNonRelu) {
    ASSERT_EQ(mkdir("donnee", 0755), 0);
    poserFichier(CHEMIN_CLIENTS, "1 0.00 0\n");
    TableClients clients;
    (void)capturer([&] { EXPECT_EQ(charger_clients(clients, 2), 1); });
    const TableClients charge = clients;
    // A real change in this session, so the refusal cannot be put down to having nothing to save.
    clients.cagnotte[0] = 5.0F;
    const std::string autres = "1 0.00 0\n2 0.00 0\n3 0.00 0\n";
    poserFichier(CHEMIN_CLIENTS, autres);
    const Sorties sauvegarde =
        capturer([&] { EXPECT_EQ(sauvegarde_clients(clients, charge), NON_ECRIT); });
    // The message differs from that of the previous test: here the reread already overflows, 3
    // records for a capacity of 2, so the merge is never reached. Above, the reread fitted exactly
    // and the merge was too large.
    EXPECT_EQ(sauvegarde.erreurs, NON_RELU_CLIENTS);
    EXPECT_EQ(lire_fichier(CHEMIN_CLIENTS), autres);
}

// Une autre session qui enregistre sans cesse le registre (un temporaire renommé à sa place,
// et, variante, le fichier ôté puis remis) pendant que cette session le charge : chaque
// chargement lit un fichier entier, jamais un fichier qu'il croirait ne pas pouvoir réécrire.
struct CasRemplacement {
    std::string nom;
    // When set, the other session also removes the file on odd rounds, so a load may rightly find
    // no file at all.
    bool oterAussi;
};

class ChargementPendantUneSauvegarde : public FichiersDeDonnees,
                                       public ::testing::WithParamInterface<CasRemplacement> {};

TEST_P(ChargementPendantUneSauvegarde, ToujoursLuEnEntier) {
    ASSERT_EQ(mkdir("donnee", 0755), 0);
    const std::string registre = "1 0.00 0\n2 1.50 0\n3 0.00 1\n";
    poserFichier(CHEMIN_CLIENTS, registre);
    std::atomic<bool> fini{false};
    std::thread autreSession([&] {
        for (int n = 0; !fini.load(); ++n) {
            const std::string temporaire = "donnee/.client.txt.autre";
            if (!ecrire_fichier(temporaire, registre) ||
                rename(temporaire.c_str(), CHEMIN_CLIENTS) != 0) {
                return;
            }
            if (GetParam().oterAussi && n % 2 == 1) {
                (void)unlink(CHEMIN_CLIENTS);
            }
        }
    });
    // La fenêtre où le fichier revient entre l'ouverture manquée et le contrôle du nom est
    // étroite : quelques chargements sur mille y tombent. Une seconde de chargements (des
    // centaines de milliers, des dizaines de milliers sous les sanitizers) la trouve à
    // chaque passage, même sur une machine chargée.
    constexpr int kChargementsMax = 300000;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int incomplets = 0;
    int absents = 0;
    std::string premierEcart;
    const Sorties s = capturer([&] {
        for (int i = 0; i < kChargementsMax && std::chrono::steady_clock::now() < limite; ++i) {
            TableClients clients;
            const int nb = charger_clients(clients, CAPACITE);
            absents += nb == -1 ? 1 : 0;
            if (!clients.etatFichier.luEnEntier || (nb != 3 && nb != -1)) {
                if (incomplets++ == 0) {
                    premierEcart = "chargement " + std::to_string(i) + " : " + std::to_string(nb) +
                                   " enregistrements, lu en entier : " +
                                   (clients.etatFichier.luEnEntier ? "oui" : "non");
                }
            }
        }
    });
    fini = true;
    autreSession.join();
    EXPECT_EQ(incomplets, 0) << premierEcart;
    if (!GetParam().oterAussi) {
        EXPECT_EQ(absents, 0);
        EXPECT_EQ(s.erreurs, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cas, ChargementPendantUneSauvegarde,
                         ::testing::Values(CasRemplacement{"fichier_remplace", false},
                                           CasRemplacement{"fichier_ote_puis_remis", true}),
                         [](const ::testing::TestParamInfo<CasRemplacement> &i) {
                             return i.param.nom;
                         });

// ---------------------------------------------------------------------------
// Formats, arrondis, recherches.

TableArticles catalogue(std::initializer_list<std::vector<float>> lignes) {
    // Each inner list gives reference, weight, volume and price in that order, and must hold four
    // values since they are read without a check. The reference passes through a float, which is
    // exact up to 16777216: enough for the small numbers used here.
    TableArticles t;
    for (const std::vector<float> &l : lignes) {
        const int i = t.nbArticles++;
        t.ref[i] = static_cast<int>(l[0]);
        t.poids[i] = l[1];
        t.volume[i] = l[2];
        t.prix[i] = l[3];
    }
    return t;
}

// Adds a row at the end. The number is an int, so 2147483647 arrives intact where a float would
// round it. The caller must keep nbClients below the table's size.
void inscrire(TableClients &t, int numero, float cagnotte, int etat) {
    const int i = t.nbClients++;
    t.numero[i] = numero;
    t.cagnotte[i] = cagnotte;
    t.etat[i] = etat;
}

// Les deux sauvegardes, chacune réussie ; ce qu'elles ont écrit sur les sorties.
Sorties sauverLesDeux(const TableArticles &articles, const TableClients &clients) {
    return capturer([&] {
        // The table serves as its own loaded state, and the file does not exist yet in the tests
        // that use this helper: the save creates it.
        EXPECT_EQ(sauvegardArticles(articles, articles), ECRIT);
        EXPECT_EQ(sauvegarde_clients(clients, clients), ECRIT);
    });
}

// Les deux chargements, avec le nombre d'enregistrements attendu pour chacun.
Sorties chargerLesDeux(TableArticles &articles, TableClients &clients, int nbArticles,
                       int nbClients) {
    return capturer([&] {
        EXPECT_EQ(chargementArticles(articles, CAPACITE), nbArticles);
        EXPECT_EQ(charger_clients(clients, CAPACITE), nbClients);
    });
}

TEST_F(FichiersDeDonnees, FormatsExactsDesEnregistrements) {
    ASSERT_EQ(mkdir("donnee", 0755), 0);
    // The values are picked for the format: a negative reference, a volume wider than its usual
    // width, and 99.999, which rounds up to 100.00 and gains a digit.
    const TableArticles articles =
        catalogue({{-3, 0.5F, 1234.5F, 0.0F}, {7, 10.0F, 0.25F, 99.999F}});
    TableClients clients;
    inscrire(clients, 7, -1.5F, 1);
    inscrire(clients, 2147483647, 0.0F, 2);
    const Sorties s = sauverLesDeux(articles, clients);
    EXPECT_EQ(s.sortie, "");
    EXPECT_EQ(s.erreurs, "");
    EXPECT_EQ(lire_fichier(CHEMIN_ARTICLES),
              "\t -3\t  0.50\t 1234.50\t 0.00\n\t 7\t  10.00\t 0.25\t 100.00\n");
    EXPECT_EQ(lire_fichier(CHEMIN_CLIENTS), "7 -1.50 1\n2147483647 0.00 2\n");
}

TEST_F(FichiersDeDonnees, ArrondiAuCentiemeALaSauvegardeEtAuRechargement) {
    ASSERT_EQ(mkdir("donnee", 0755), 0);
    // The float nearest to 12.345 lies slightly above it, about 12.3450003, so two decimals give
    // 12.35. 0.004 falls to 0.00 and 3.456 rises to 3.46.
    const TableArticles articles = catalogue({{1, 12.345F, 0.004F, 3.456F}});
    TableClients clients;
    inscrire(clients, 4, 12.345F, 0);
    inscrire(clients, 5, 3.456F, 0);
    const Sorties s = sauverLesDeux(articles, clients);
    EXPECT_EQ(s.erreurs, "");
    EXPECT_EQ(lire_fichier(CHEMIN_ARTICLES), "\t 1\t  12.35\t 0.00\t 3.46\n");
    EXPECT_EQ(lire_fichier(CHEMIN_CLIENTS), "4 12.35 0\n5 3.46 0\n");

    TableArticles relu;
    TableClients reluClients;
    const Sorties r = chargerLesDeux(relu, reluClients, 1, 2);
    EXPECT_EQ(r.erreurs, "");
    // Exact equality is right here: the text 12.35 read from the file and the literal 12.35F both
    // give the float nearest to that number. The digits dropped by the save do not come back.
    EXPECT_EQ(relu.poids[0], 12.35F);
    EXPECT_EQ(relu.volume[0], 0.0F);
    EXPECT_EQ(relu.prix[0], 3.46F);
    EXPECT_EQ(reluClients.cagnotte[0], 12.35F);
    EXPECT_EQ(reluClients.cagnotte[1], 3.46F);
}

TEST_F(FichiersDeDonnees, DoublonsTrouvesALeurPremiereLigne) {
    ASSERT_EQ(mkdir("donnee", 0755), 0);
    // Reference 5 appears twice, with different values. The load keeps both rows without a
    // message, and searches settle on the first one.
    poserFichier(CHEMIN_ARTICLES, "5 1 1 1\n6 2 2 2\n5 3 3 3\n");
    poserFichier(CHEMIN_CLIENTS, "3 1 0\n4 2 0\n3 5 1\n");
    TableArticles articles;
    TableClients clients;
    const Sorties chargement = chargerLesDeux(articles, clients, 3, 3);
    EXPECT_EQ(chargement.erreurs, "");

    EXPECT_EQ(trouver_index_article(5, articles.ref, articles.nbArticles), 0);
    EXPECT_EQ(trouver_index_article(6, articles.ref, articles.nbArticles), 1);
    EXPECT_EQ(trouver_index_article(9, articles.ref, articles.nbArticles), INTROUVABLE);
    // Seules les n premières entrées comptent.
    EXPECT_EQ(trouver_index_article(6, articles.ref, 1), INTROUVABLE);
    EXPECT_EQ(trouver_index_client(3, clients.numero, clients.nbClients), 0);
    EXPECT_EQ(trouver_index_client(4, clients.numero, clients.nbClients), 1);
    EXPECT_EQ(trouver_index_client(9, clients.numero, clients.nbClients), INTROUVABLE);
    EXPECT_EQ(trouver_index_client(4, clients.numero, 1), INTROUVABLE);

    // 42 is neither a valid index here nor INTROUVABLE, so a search that forgot to set index would
    // be noticed.
    int index = 42;
    const Sorties trouve =
        capturer([&] { rechercheRefArticle(articles.ref, 5, index, articles.nbArticles); });
    EXPECT_EQ(index, 0);
    EXPECT_EQ(trouve.sortie, "");
    EXPECT_EQ(trouve.erreurs, "");

    index = 42;
    const Sorties absent =
        capturer([&] { rechercheRefArticle(articles.ref, 9, index, articles.nbArticles); });
    // Unlike trouver_index_article, this search also prints a message on failure, and it
    // overwrites the previous index.
    EXPECT_EQ(index, INTROUVABLE);
    EXPECT_EQ(absent.sortie, "");
    EXPECT_EQ(absent.erreurs, textes::ARTICLE_NON_TROUVE);
}

// ---------------------------------------------------------------------------
// Droits du fichier réécrit.

enum class Fichier { Articles, Clients, Mdp };

const char *cheminDe(Fichier f) {
    switch (f) {
    case Fichier::Articles: return CHEMIN_ARTICLES;
    case Fichier::Clients: return CHEMIN_CLIENTS;
    case Fichier::Mdp: return CHEMIN_MDP;
    }
    // Reached only for a value outside the enumerators, since the switch returns for each of them.
    return "";
}

// Ancien contenu bien formé de chaque fichier : la sauvegarde peut le remplacer.
const char *ancienContenu(Fichier f) {
    switch (f) {
    case Fichier::Articles: return "\t 9\t  9.00\t 9.00\t 9.00\n";
    case Fichier::Clients: return "9 9.00 0\n";
    case Fichier::Mdp: return "Ancien 1";
    }
    return "";
}

// Chargement d'une table dont les messages ne comptent pas.
template <class Table, class Charger> Table chargeeEnSilence(Charger charger) {
    // Inside this template the name Table means the type parameter and hides the enum of the same
    // name. The caller gives the table type explicitly and the loader is deduced.
    Table t;
    (void)capturer([&] { (void)charger(t, CAPACITE); });
    return t;
}

// Le fichier est chargé, puis remplacé par une petite table en mémoire ; son résultat.
int sauverUnePetiteTable(Fichier f) {
    switch (f) {
    case Fichier::Articles: {
        const TableArticles charge = chargeeEnSilence<TableArticles>(chargementArticles);
        TableArticles t = catalogue({{1, 1.0F, 1.0F, 1.0F}});
        t.etatFichier = charge.etatFichier;
        return sauvegardArticles(t, charge);
    }
    case Fichier::Clients: {
        const TableClients charge = chargeeEnSilence<TableClients>(charger_clients);
        TableClients t;
        inscrire(t, 1, 0.0F, 0);
        t.etatFichier = charge.etatFichier;
        return sauvegarde_clients(t, charge);
    }
    case Fichier::Mdp: {
        char mot[] = "Hello";
        return enregistrerMotDePasse(mot, 3);
    }
    }
    return -99;
}

const char *contenuPetiteTable(Fichier f) {
    switch (f) {
    case Fichier::Articles: return "\t 1\t  1.00\t 1.00\t 1.00\n";
    case Fichier::Clients: return "1 0.00 0\n";
    case Fichier::Mdp: return "Khoor 3";
    }
    return "";
}

struct CasDroits {
    std::string nom;
    Fichier fichier;
    std::optional<mode_t> ancien; // absent : le fichier n'existe pas encore
    mode_t masque;
    mode_t attendu;
    bool aclParDefaut = false; // donnee/ porte une ACL par défaut u::rw, g::r, o::--- (0640)
};

// Pose sur le dossier une ACL par défaut u::rw, g::r, o::--- : une création y prend 0640,
// quel que soit le masque. Faux si le système de fichiers n'en a pas.
bool poserAclParDefaut(const char *dossier) {
    // The attribute's binary form: a 4-byte version, then entries of 8 bytes each, 28 bytes in
    // total without padding. The field sizes and order are those the kernel reads, so they must
    // not change.
    struct Entree {
        std::uint16_t etiquette;
        std::uint16_t droits;
        std::uint32_t id;
    };
    struct Acl {
        std::uint32_t version = 2;
        // Owner, group and others with rights 6, 4 and 0, which make 0640. The all-ones id means
        // that the entry names no particular user or group.
        Entree entrees[3] = {{1, 6, ~0U}, {4, 4, ~0U}, {0x20, 0, ~0U}};
    } acl;
    return setxattr(dossier, "system.posix_acl_default", &acl, sizeof acl, 0) == 0;
}

class DroitsDuFichierReecrit : public FichiersDeDonnees,
                               public ::testing::WithParamInterface<CasDroits> {};

TEST_P(DroitsDuFichierReecrit, DroitsGardesOuProprietaireSeul) {
    const CasDroits &cas = GetParam();
    const std::string chemin = cheminDe(cas.fichier);
    ASSERT_EQ(mkdir("donnee", 0755), 0);
    // The ACL is placed before any file is created, and errno is still that of setxattr when the
    // skip message is built.
    if (cas.aclParDefaut && !poserAclParDefaut("donnee")) {
        GTEST_SKIP() << "pas d'ACL ici : " << std::strerror(errno);
    }
    // The old file is posed first: its chmod fixes the rights whatever the mask or the ACL gave at
    // creation.
    if (cas.ancien) {
        poserFichier(chemin, ancienContenu(cas.fichier), *cas.ancien);
    }
    // The case's own mask applies from here on, so it bears on the save and not on the
    // preparation.
    umask(cas.masque);
    int r = -99;
    const Sorties s = capturer([&] { r = sauverUnePetiteTable(cas.fichier); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(s.erreurs, "");
    // The content is checked along with the rights: an old file left in place would have kept its
    // rights too.
    EXPECT_EQ(lire_fichier(chemin), contenuPetiteTable(cas.fichier));
    EXPECT_EQ(octal(droitsDe(chemin)), octal(cas.attendu));
    EXPECT_EQ(noms_en_tete(relever("donnee")),
              std::vector<std::string>{fs::path(chemin).filename().string()});
}

// The tables keep the old rights even where the mask would remove them: 0666 under 077 stays 0666,
// while a creation would give 0600. New tables follow the mask: 0666 & ~022 = 0644. The password
// file ends at 0600 in each case, whether it is new under mask 0 or was readable by others before.
const CasDroits casDroits[] = {
    {"articles_0640_garde", Fichier::Articles, 0640, 027, 0640},
    {"articles_0666_garde_malgre_le_masque", Fichier::Articles, 0666, 027, 0666},
    {"articles_0604_garde", Fichier::Articles, 0604, 022, 0604},
    {"articles_0751_garde", Fichier::Articles, 0751, 022, 0751},
    {"articles_nouveau_masque_027", Fichier::Articles, std::nullopt, 027, 0640},
    {"articles_nouveau_masque_022", Fichier::Articles, std::nullopt, 022, 0644},
    {"articles_nouveau_sans_masque", Fichier::Articles, std::nullopt, 0, 0666},
    {"clients_0640_garde", Fichier::Clients, 0640, 022, 0640},
    {"clients_0666_garde_malgre_le_masque", Fichier::Clients, 0666, 077, 0666},
    {"clients_nouveau_masque_022", Fichier::Clients, std::nullopt, 022, 0644},
    {"mdp_nouveau_sans_masque", Fichier::Mdp, std::nullopt, 0, 0600},
    {"mdp_0644_devient_0600", Fichier::Mdp, 0644, 022, 0600},
    {"mdp_0666_devient_0600", Fichier::Mdp, 0666, 0, 0600},
    // L'ACL ne décide que des droits d'une création : le fichier réécrit garde les siens.
    {"clients_0666_garde_malgre_une_acl_par_defaut", Fichier::Clients, 0666, 0, 0666, true},
    {"articles_nouveau_masque_022_malgre_une_acl_par_defaut", Fichier::Articles, std::nullopt, 022,
     0644, true},
};

INSTANTIATE_TEST_SUITE_P(Cas, DroitsDuFichierReecrit, ::testing::ValuesIn(casDroits), NomDuCas());

// ---------------------------------------------------------------------------
// Sauvegarde qui ne peut pas aboutir : l'ancien fichier reste tel quel.

enum class Empechement {
    TailleLimitee,  // RLIMIT_FSIZE à 0 : toute écriture dans un fichier échoue
    DossierNonVide, // un dossier non vide à la place : le renommage échoue
    SansDossier,    // pas de dossier donnee du tout
    DossierProtege, // donnee en 0555 (sans effet pour root)
};

struct CasEchec {
    std::string nom;
    Fichier fichier;
    Empechement empechement;
    std::string erreurs;
};

class SauvegardeImpossible : public FichiersDeDonnees,
                             public ::testing::WithParamInterface<CasEchec> {};

struct Enfant {
    // Stays at -1 if the pipes cannot be made, a value no exit code can take.
    int statut = -1;
    std::string sortie;
    std::string erreurs;
};

std::string toutLire(int fd) {
    std::string r;
    char bloc[4096];
    ssize_t n;
    // A read interrupted by a signal is tried again. The loop ends on 0, which a pipe returns only
    // once each copy of its write end is closed.
    while ((n = read(fd, bloc, sizeof bloc)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            r.append(bloc, static_cast<std::size_t>(n));
        }
    }
    return r;
}

// La sauvegarde tourne dans un processus fils (la limite de taille ne touche que
// lui) ; ses sorties passent par des tubes, que la limite ne concerne pas.
Enfant sauverDansUnFils(Fichier f, bool limiterTaille) {
    Enfant e;
    int sortie[2];
    int erreurs[2];
    if (pipe(sortie) != 0 || pipe(erreurs) != 0) {
        ADD_FAILURE() << "pipe : " << std::strerror(errno);
        return e;
    }
    (void)std::fflush(nullptr);
    // The flush just above empties the stdio buffers before they are duplicated; otherwise the
    // child would print a second copy of the parent's pending text.
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(sortie[1], 1);
        dup2(erreurs[1], 2);
        close(sortie[0]);
        close(erreurs[0]);
        if (limiterTaille) {
            // Going past the size limit sends SIGXFSZ, which kills the process by default. Once it
            // is ignored, the write fails with EFBIG instead, the error that the clients case
            // expects to read in its message.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit zero{0, 0};
            setrlimit(RLIMIT_FSIZE, &zero);
        }
        const int r = sauverUnePetiteTable(f);
        (void)std::fflush(nullptr);
        // The save's result becomes an exit code: -1 gives 10, 0 gives 0, anything else 20. _exit
        // skips the exit handlers and static destructors inherited from the test program; it does
        // not flush stdio either, hence the flush before it.
        _exit(r == -1 ? 10 : r == 0 ? 0 : 20);
    }
    // The parent gives up its own write ends, or toutLire would never reach the end of the data.
    close(sortie[1]);
    close(erreurs[1]);
    // Messages courts : ils tiennent dans les tubes, on lit après la fin du fils.
    int statut = 0;
    waitpid(pid, &statut, 0);
    // A child killed by a signal gives 128 plus its number, for example 139 for signal 11, which
    // cannot be mistaken for 0, 10 or 20.
    e.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
    e.sortie = toutLire(sortie[0]);
    e.erreurs = toutLire(erreurs[0]);
    close(sortie[0]);
    close(erreurs[0]);
    return e;
}

TEST_P(SauvegardeImpossible, AncienFichierIntactEtMessageDuFichier) {
    const CasEchec &cas = GetParam();
    const std::string chemin = cheminDe(cas.fichier);
    switch (cas.empechement) {
    case Empechement::TailleLimitee:
        // The file must be written here, in the parent and before the limit exists: the child
        // could no longer create its content.
        ASSERT_EQ(mkdir("donnee", 0755), 0);
        poserFichier(chemin, ancienContenu(cas.fichier), 0640);
        break;
    case Empechement::DossierNonVide:
        ASSERT_EQ(mkdir("donnee", 0755), 0);
        ASSERT_EQ(mkdir(chemin.c_str(), 0750), 0);
        poserFichier(chemin + "/garde", "garde\n");
        break;
    // Nothing is created, so both the lock and the file itself run into the missing directory.
    case Empechement::SansDossier: break;
    case Empechement::DossierProtege:
        if (geteuid() == 0) {
            GTEST_SKIP() << "root écrit dans un dossier 0555";
        }
        ASSERT_EQ(mkdir("donnee", 0755), 0);
        poserFichier(chemin, ancienContenu(cas.fichier), 0640);
        // The directory is closed last, since the old file could not be placed in it afterwards.
        // The file stays readable, so the load succeeds and it is the save that fails.
        ASSERT_EQ(chmod("donnee", 0555), 0);
        break;
    }
    const std::string avant = decrire(relever("."));
    // The size limit is requested for the one case that needs it; the others fail through the
    // state of the disk alone.
    const Enfant e = sauverDansUnFils(cas.fichier, cas.empechement == Empechement::TailleLimitee);
    EXPECT_EQ(e.statut, 10) << "la sauvegarde devait rendre -1 (10), ou réussir (0)";
    EXPECT_EQ(e.sortie, "");
    EXPECT_EQ(e.erreurs, cas.erreurs);
    // Mêmes octets, mêmes droits, et aucun fichier temporaire resté.
    EXPECT_EQ(decrire(relever(".")), avant);
}

const std::string ECHEC_CLIENTS_TAILLE = echec_systeme(EFBIG);

const CasEchec casEchecs[] = {
    {"articles_taille_limitee", Fichier::Articles, Empechement::TailleLimitee, ECHEC_ARTICLES},
    // Un dossier à la place d'une table ne se lit pas en entier : il n'est pas remplacé.
    {"articles_dossier_non_vide", Fichier::Articles, Empechement::DossierNonVide,
     NON_RELU_ARTICLES},
    // Sans dossier, le verrou non plus ne peut pas être créé : la sauvegarde le dit d'abord.
    {"articles_sans_dossier", Fichier::Articles, Empechement::SansDossier,
     VERROU_ABSENT + ECHEC_ARTICLES},
    {"articles_dossier_protege", Fichier::Articles, Empechement::DossierProtege,
     VERROU_REFUSE + ECHEC_ARTICLES},
    {"clients_taille_limitee", Fichier::Clients, Empechement::TailleLimitee, ECHEC_CLIENTS_TAILLE},
    {"clients_dossier_non_vide", Fichier::Clients, Empechement::DossierNonVide, NON_RELU_CLIENTS},
    {"clients_sans_dossier", Fichier::Clients, Empechement::SansDossier, VERROU_ABSENT + ABSENT},
    {"clients_dossier_protege", Fichier::Clients, Empechement::DossierProtege,
     VERROU_REFUSE + echec_systeme(EACCES)},
    {"mdp_taille_limitee", Fichier::Mdp, Empechement::TailleLimitee, ECHEC_MDP},
    {"mdp_dossier_non_vide", Fichier::Mdp, Empechement::DossierNonVide, ECHEC_MDP},
    {"mdp_sans_dossier", Fichier::Mdp, Empechement::SansDossier, VERROU_ABSENT + ECHEC_MDP},
    {"mdp_dossier_protege", Fichier::Mdp, Empechement::DossierProtege, VERROU_REFUSE + ECHEC_MDP},
};

INSTANTIATE_TEST_SUITE_P(Cas, SauvegardeImpossible, ::testing::ValuesIn(casEchecs), NomDuCas());

// ---------------------------------------------------------------------------
// Mot de passe.

enum class FichierMdp { Contenu, Absent, Dossier, Illisible };

// An absent tapeApres means that the buffer is not checked afterwards, not that it must be
// unchanged.
struct CasMdp {
    std::string nom;
    FichierMdp fichier;
    std::string contenu;
    std::string tape;
    int attendu;
    std::optional<std::string> tapeApres; // le mot tapé, chiffré sur place
};

class DecodageMDP : public FichiersDeDonnees, public ::testing::WithParamInterface<CasMdp> {};

// Le mot tel que la lecture le rend : LONGUEUR_MDP_MAX octets au plus, refusé au-delà ou avec
// un octet nul.
MotDePasse motTape(const std::string &tape) {
    MotDePasse mot;
    // The last byte of the buffer is kept for the terminator and the copy is cut to what fits.
    // With 21 letters typed and room for 20, n is 20 and the word is marked as refused by the size
    // comparison below.
    const std::size_t n = std::min(tape.size(), sizeof mot.texte - 1);
    std::memcpy(mot.texte, tape.data(), n);
    mot.texte[n] = '\0';
    mot.refuse = tape.size() > n || tape.find('\0') != std::string::npos;
    return mot;
}

TEST_P(DecodageMDP, CompareLeMotChiffreAuFichier) {
    const CasMdp &cas = GetParam();
    // In the absent case the whole donnee directory is missing, not just the file.
    if (cas.fichier != FichierMdp::Absent) {
        ASSERT_EQ(mkdir("donnee", 0755), 0);
    }
    switch (cas.fichier) {
    case FichierMdp::Contenu: poserFichier(CHEMIN_MDP, cas.contenu, 0600); break;
    case FichierMdp::Absent: break;
    case FichierMdp::Dossier: ASSERT_EQ(mkdir(CHEMIN_MDP, 0700), 0); break;
    case FichierMdp::Illisible:
        if (geteuid() == 0) {
            GTEST_SKIP() << "root lit un fichier 000";
        }
        poserFichier(CHEMIN_MDP, cas.contenu, 0);
        break;
    }
    const std::string avant = decrire(relever("."));
    MotDePasse mot = motTape(cas.tape);
    int r = -99;
    const Sorties s = capturer([&] { r = decodageMDP(mot); });
    EXPECT_EQ(r, cas.attendu);
    EXPECT_EQ(s.sortie, "");
    EXPECT_EQ(s.erreurs, "");
    // Checked when the case gives a value: the comparison encrypts the typed word in its own
    // buffer with the shift read from the file.
    if (cas.tapeApres) {
        EXPECT_STREQ(mot.texte, cas.tapeApres->c_str());
    }
    // Checking a password must leave the disk alone, whatever the outcome.
    EXPECT_EQ(decrire(relever(".")), avant);
}

// Le plus long mot de passe accepté, et un octet de plus.
const std::string PLUS_LONG_A(LONGUEUR_MDP_MAX, 'a');
const std::string PLUS_LONG_B(LONGUEUR_MDP_MAX, 'b');
const std::string TROP_LONG_A(LONGUEUR_MDP_MAX + 1, 'a');
const std::string TROP_LONG_B(LONGUEUR_MDP_MAX + 1, 'b');

const CasMdp casMdp[] = {
    {"absent", FichierMdp::Absent, "", "Hello", MDP_FICHIER_ABSENT, std::nullopt},
    {"absent_mot_trop_long", FichierMdp::Absent, "", TROP_LONG_A, MDP_FICHIER_ABSENT, std::nullopt},
    {"egal", FichierMdp::Contenu, "Khoor 3", "Hello", MDP_OK, "Khoor"},
    {"egal_saut_de_ligne_final", FichierMdp::Contenu, "Khoor 3\n", "Hello", MDP_OK, "Khoor"},
    {"casse_differente", FichierMdp::Contenu, "Khoor 3", "hello", MDP_DIFFERENT, "khoor"},
    {"mot_chiffre_tape_tel_quel", FichierMdp::Contenu, "Khoor 3", "Khoor", MDP_DIFFERENT,
     std::nullopt},
    {"decalage_zero", FichierMdp::Contenu, "Hello 0", "Hello", MDP_OK, "Hello"},
    {"decalage_vingt_six", FichierMdp::Contenu, "Hello 26", "Hello", MDP_OK, "Hello"},
    {"decalage_negatif", FichierMdp::Contenu, "Ebiil -3", "Hello", MDP_OK, "Ebiil"},
    {"decalage_int_max", FichierMdp::Contenu, "Ebiil 2147483647", "Hello", MDP_OK, "Ebiil"},
    {"chiffres_et_ponctuation", FichierMdp::Contenu, "bcd123! 1", "abc123!", MDP_OK, "bcd123!"},
    {"le_plus_long", FichierMdp::Contenu, PLUS_LONG_B + " 1", PLUS_LONG_A, MDP_OK, PLUS_LONG_B},
    // Tapé un octet trop long : son début chiffré serait égal au mot enregistré.
    {"tape_un_octet_de_trop", FichierMdp::Contenu, PLUS_LONG_B + " 1", TROP_LONG_A, MDP_DIFFERENT,
     std::nullopt},
    // Enregistré un octet trop long : le même mot tapé ne correspond pas.
    {"stocke_un_octet_de_trop", FichierMdp::Contenu, TROP_LONG_B + " 1", TROP_LONG_A, MDP_DIFFERENT,
     std::nullopt},
    {"stocke_trop_long_mot_court", FichierMdp::Contenu, TROP_LONG_B + " 1", "a", MDP_DIFFERENT,
     std::nullopt},
    {"sans_decalage", FichierMdp::Contenu, "Khoor", "Hello", MDP_DIFFERENT, std::nullopt},
    {"decalage_en_lettres", FichierMdp::Contenu, "Khoor abc", "Hello", MDP_DIFFERENT, std::nullopt},
    {"decalage_hors_bornes", FichierMdp::Contenu, "Khoor 99999999999", "Hello", MDP_DIFFERENT,
     std::nullopt},
    {"fichier_vide", FichierMdp::Contenu, "", "Hello", MDP_DIFFERENT, std::nullopt},
    {"fichier_vide_mot_vide", FichierMdp::Contenu, "", "", MDP_DIFFERENT, std::nullopt},
    {"dossier_a_la_place", FichierMdp::Dossier, "", "Hello", MDP_DIFFERENT, std::nullopt},
    {"illisible", FichierMdp::Illisible, "Khoor 3", "Hello", MDP_FICHIER_ABSENT, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cas, DecodageMDP, ::testing::ValuesIn(casMdp), NomDuCas());

struct CasEnregistrement {
    std::string nom;
    std::string mot;
    int decalage;
    std::string fichier;
};

class EnregistrerMotDePasse : public FichiersDeDonnees,
                              public ::testing::WithParamInterface<CasEnregistrement> {};

TEST_P(EnregistrerMotDePasse, MotChiffreEspaceDecalageSansFinDeLigne) {
    const CasEnregistrement &cas = GetParam();
    ASSERT_EQ(mkdir("donnee", 0755), 0);
    // With no mask at all, the 0600 checked below can come only from the save itself.
    umask(0);
    // A writable copy with its terminator, since the function works on a C string and changes it
    // in place.
    std::vector<char> mot(cas.mot.begin(), cas.mot.end());
    mot.push_back('\0');
    int r = -99;
    const Sorties s = capturer([&] { r = enregistrerMotDePasse(mot.data(), cas.decalage); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(s.sortie, "");
    EXPECT_EQ(s.erreurs, "");
    EXPECT_EQ(lire_fichier(CHEMIN_MDP), cas.fichier);
    EXPECT_EQ(octal(droitsDe(CHEMIN_MDP)), "0600");
    EXPECT_EQ(noms_en_tete(relever("donnee")), std::vector<std::string>{"mdp.txt"});
    // Le mot est chiffré sur place : c'est lui qui est écrit.
    EXPECT_EQ(std::string(mot.data()) + " " + std::to_string(cas.decalage), cas.fichier);

    // Et le même mot tapé ensuite est accepté.
    MotDePasse tape = motTape(cas.mot);
    // The word is taken from the case again because mot now holds its encrypted form. This closes
    // the loop: what one function writes, the other must accept.
    EXPECT_EQ(decodageMDP(tape), MDP_OK);
}

const CasEnregistrement casEnregistrements[] = {
    {"trois", "Hello", 3, "Khoor 3"},
    {"zero", "Hello", 0, "Hello 0"},
    {"vingt_neuf_garde_tel_quel", "Zebre", 29, "Cheuh 29"},
    {"chiffres_et_ponctuation", "abc123!", 1, "bcd123! 1"},
    {"le_plus_long", PLUS_LONG_A, 1, PLUS_LONG_B + " 1"},
};

INSTANTIATE_TEST_SUITE_P(Cas, EnregistrerMotDePasse, ::testing::ValuesIn(casEnregistrements),
                         NomDuCas());

TEST_F(FichiersDeDonnees, ConfirmationDifferenteNEcritRien) {
    ASSERT_EQ(mkdir("donnee", 0755), 0);
    poserFichier(CHEMIN_MDP, "Khoor 3", 0600);
    const std::string avant = decrire(relever("."));
    char nouveau[] = "abc";
    int r = -99;
    // The two words differ in their last letter. The check must fail before anything is encrypted
    // into the file, so the old password stays valid.
    const Sorties s = capturer([&] { r = verifModifMDP(nouveau, "abd", 1); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(s.sortie, "");
    EXPECT_EQ(s.erreurs, textes::MDP_DIFFERENTS);
    EXPECT_EQ(decrire(relever(".")), avant);
}

} // namespace
