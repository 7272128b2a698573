// Plusieurs sessions du vrai programme en même temps sur un seul dossier donnee/ : de
// vrais processus, chacun avec son entrée (un tube que le test remplit), amenés jusqu'à
// leur dernière question puis relâchés tous ensemble pour qu'ils enregistrent dans la
// même milliseconde. Ce qu'une session a enregistré ne doit jamais être perdu, le verrou
// ne doit jamais être tenu pendant qu'une session attend une réponse, et un verrou
// inutilisable ou tenu par un processus tué ne doit rien changer ni rien bloquer.

#include <gtest/gtest.h>

#include "catalogue.h"
#include "client.h"
#include "commun.h"
#include "responsable.h"
#include "sessions.h"
#include "textes.h"
#include "verrou.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

const std::string ARTICLES = "\t 101\t  1.00\t 1.00\t 10.00\n"
                             "\t 102\t  1.00\t 1.00\t 5.00\n";
const std::string MDP = "Khoor 3"; // "Hello", décalage 3

const std::string QUESTION_DEDUCTION = textes::DEMANDE_DEDUCTION;
const std::string QUESTION_MONTANT = textes::DEMANDE_MONTANT;
const std::string MENU_RESPONSABLE = textes::DEMANDE_CHOIX;
const std::string DEDUIT = ligne(textes::MONTANT_DEDUIT);
const std::string INSUFFISANT = ligne(textes::CAGNOTTE_INSUFFISANTE);
const std::string AU_REVOIR = ligne(textes::AU_REVOIR);

// Une cagnotte telle que le fichier l'écrit.
std::string deuxDecimales(double x) {
    char t[64];
    (void)std::snprintf(t, sizeof t, "%.2f", x);
    return t;
}

// La moitié du crédit d'une unité de l'article 101 (10.00) : la déduction d'une caisse.
const std::string DEMI_CREDIT = deuxDecimales(credit_de(10.0) / 2);

// Ce qu'un client tape jusqu'à la question de la déduction : identification, sans budget,
// puis une ligne de quantite fois l'article ref (quantite 0 : aucune ligne).
std::string clientJusquAuDepart(int numero, int ref = 101, int quantite = 1) {
    std::string s = "2\n" + std::to_string(numero) + "\n0\n1000\n1000\n";
    if (quantite > 0) {
        s += "2\n" + std::to_string(ref) + "\n" + std::to_string(quantite) + "\n";
    }
    return s + "9\n";
}

using Sessions = std::vector<std::unique_ptr<Session>>;

// Relâche toutes les sessions d'un coup : chacune reçoit sa dernière réponse dans la même
// boucle, sans attente entre deux.
void relacher(Sessions &sessions, const std::string &reponse) {
    for (auto &s : sessions) {
        EXPECT_TRUE(s->ecrire(reponse));
    }
}

// Un seul délai pour tout le groupe : une session bloquée fait échouer vite, pas une fois
// par session.
void attendreToutes(Sessions &sessions, const std::string &texte, std::size_t fois = 1) {
    const auto limite = Horloge::now() + ATTENTE;
    for (auto &s : sessions) {
        EXPECT_TRUE(s->attendreTexte(texte, fois, limite)) << s->sortie() << s->erreurs();
    }
}

void finiesProprement(Sessions &sessions) {
    const auto limite = Horloge::now() + ATTENTE;
    for (auto &s : sessions) {
        EXPECT_TRUE(s->finieProprement(limite));
    }
}

// Les fils d'exécution du processus, lus dans /proc/PID/status, que chacun lit même quand le
// processus n'est plus copiable (une fois le mot de passe demandé) ; 0 s'il n'est plus là.
int filsDExecution(pid_t pid) {
    const std::string etat = lire_fichier("/proc/" + std::to_string(pid) + "/status").value_or("");
    const std::size_t p = etat.find("\nThreads:");
    return p == std::string::npos ? 0 : std::atoi(etat.c_str() + p + 9);
}

// Le programme lancé avec regard.cpp (LD_PRELOAD), qui note de l'intérieur ses descripteurs à
// chaque lecture de l'entrée standard et chacune de ses écritures sur ses sorties, dans les
// journaux donnés (un chemin vide : pas ce journal).
std::vector<std::string> sousLeRegard(const fs::path &descripteurs, const fs::path &ecritures) {
    std::vector<std::string> prefixe = {"/usr/bin/env",
                                        std::string("LD_PRELOAD=") + MAGASIN_REGARD};
    if (!descripteurs.empty()) {
        prefixe.push_back("MAGASIN_JOURNAL_DESCRIPTEURS=" + descripteurs.string());
    }
    if (!ecritures.empty()) {
        prefixe.push_back("MAGASIN_JOURNAL_ECRITURES=" + ecritures.string());
    }
    // Le contrôle de l'ordre des bibliothèques d'AddressSanitizer refuserait celle-ci.
    const char *asan = std::getenv("ASAN_OPTIONS");
    prefixe.push_back(
        "ASAN_OPTIONS=" + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
        "verify_asan_link_order=0");
    return prefixe;
}

// Les lignes d'un journal de regard.cpp.
std::vector<std::string> lignesDe(const fs::path &journal) {
    std::vector<std::string> lignes;
    const std::string texte = lire_fichier(journal).value_or("");
    for (std::size_t debut = 0; debut < texte.size();) {
        const std::size_t fin = texte.find('\n', debut);
        lignes.push_back(texte.substr(debut, fin - debut));
        debut = fin == std::string::npos ? texte.size() : fin + 1;
    }
    return lignes;
}

// Vrai quand le processus attend le verrou : bloqué dans fcntl ou, sur FUSE où il le redemande
// après de courtes pauses (nanosleep, ou poll sur son réveil), dans l'une ou dans l'autre, et
// jamais dans un autre appel. Une
// machine chargée peut le montrer prêt à reprendre (« running ») ou arrêté hors de tout appel
// (« -1 », une faute de page) à tout instant : dix relevés sur 200 ms, dont deux au moins
// dans l'attente.
std::string appelInattendu; // pour le message d'échec : le relevé qui a tout arrêté

bool attendLeVerrou(pid_t pid) {
    appelInattendu.clear();
    int dans = 0;
    for (int releve = 0; releve < 10; ++releve) {
        // Un seul relevé par instant : deux lectures peuvent voir deux appels.
        const std::string appel =
            lire_fichier("/proc/" + std::to_string(pid) + "/syscall").value_or("");
        const auto dansCetAppel = [&appel](long numero) {
            return appel.rfind(std::to_string(numero) + " ", 0) == 0;
        };
        if (dansCetAppel(SYS_fcntl) || dansCetAppel(SYS_clock_nanosleep) ||
            dansCetAppel(SYS_nanosleep) || dansCetAppel(SYS_poll) || dansCetAppel(SYS_ppoll)) {
            ++dans;
        } else if (appel != "running\n" && appel.rfind("-1 ", 0) != 0) {
            appelInattendu = appel;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return dans >= 2;
}

// ---------------------------------------------------------------------------
// Deux machines sur un dossier partagé (tests/deux_machines.sh) : deux montages d'un même
// volume réseau, nommés par l'environnement. Vides sur une seule machine.

struct DeuxMachines {
    fs::path a;
    fs::path b;
};

DeuxMachines deuxMachines() {
    const char *a = std::getenv("MAGASIN_MACHINE_A");
    const char *b = std::getenv("MAGASIN_MACHINE_B");
    if (a == nullptr || b == nullptr || *a == '\0' || *b == '\0') {
        return {};
    }
    return {a, b};
}

// ---------------------------------------------------------------------------
// Le magasin : un dossier jetable où tournent les sessions, avec donnee/, et à côté les
// sorties de chaque session.

class PlusieursCaisses : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(jetable_.chemin().empty()) << jetable_.erreur();
        // Une session qui meurt avant sa dernière réponse ne doit pas tuer le test.
        (void)signal(SIGPIPE, SIG_IGN);
        magasin_ = jetable_.chemin() / "magasin";
        postes_[0] = postes_[1] = magasin_;
        const DeuxMachines machines = deuxMachines();
        if (!machines.a.empty()) {
            // Le même dossier vu par chacune des deux machines.
            partage_.emplace("magasin_concurrence", machines.a);
            ASSERT_FALSE(partage_->chemin().empty()) << partage_->erreur();
            magasin_ = partage_->chemin() / "magasin";
            postes_[0] = magasin_;
            postes_[1] = machines.b / partage_->chemin().filename() / "magasin";
        }
        sorties_ = jetable_.chemin() / "sorties";
        fs::create_directories(magasin_ / "donnee");
        fs::create_directories(sorties_);
        ASSERT_TRUE(ecrire_fichier(donnee("articles.txt"), ARTICLES));
        ASSERT_TRUE(ecrire_fichier(donnee("mdp.txt"), MDP));
    }

    fs::path donnee(const std::string &nom) const { return magasin_ / "donnee" / nom; }
    std::string fichier(const std::string &nom) const {
        return lire_fichier(donnee(nom)).value_or("<absent>");
    }

    // Le dossier où tourne la session suivante : sur deux machines, la k-ième session du
    // test tourne sur la machine k mod 2 (caisses alternées, premier responsable sur A,
    // second sur B, deux caisses qui se suivent toujours sur deux machines).
    const fs::path &poste() { return postes_[suivant_++ % 2]; }

    Session &nouvelle(const std::string &nom) {
        sessions_.push_back(std::make_unique<Session>(poste(), sorties_, nom));
        return *sessions_.back();
    }

    // Lance n clients jusqu'à leur question de départ ; numero(i), quantite(i) de l'article 101.
    template <class Numero, class Quantite>
    Sessions clientsAuDepart(int n, Numero numero, Quantite quantite) {
        Sessions caisses;
        for (int i = 0; i < n; ++i) {
            caisses.push_back(
                std::make_unique<Session>(poste(), sorties_, "caisse" + std::to_string(i)));
            EXPECT_TRUE(caisses.back()->lancer(clientJusquAuDepart(numero(i), 101, quantite(i))));
        }
        attendreToutes(caisses, QUESTION_DEDUCTION);
        return caisses;
    }

    DossierJetable jetable_{"magasin_concurrence"};
    std::optional<DossierJetable> partage_; // sur deux machines : le magasin, sur A
    fs::path magasin_;
    fs::path postes_[2];
    unsigned suivant_ = 0;
    fs::path sorties_;
    Sessions sessions_;
};

// Dix clients, trois caisses chacun : une, deux et trois unités de l'article 101 (10.00).
constexpr int CLIENTS = 10;
constexpr int CAISSES = 3 * CLIENTS;

std::string registreDepart() {
    std::string r;
    for (int k = 1; k <= CLIENTS; ++k) {
        r += std::to_string(k) + " " + deuxDecimales(k * 0.25) + " 0\n";
    }
    return r;
}

std::string registreCredite() {
    std::string r;
    for (int k = 1; k <= CLIENTS; ++k) {
        r += std::to_string(k) + " " +
             solde_credite(solde_credite(solde_credite(deuxDecimales(k * 0.25), 10.0F), 20.0F),
                           30.0F) +
             " 0\n";
    }
    return r;
}

int numeroDeLaCaisse(int i) { return i % CLIENTS + 1; }
int quantiteDeLaCaisse(int i) { return i / CLIENTS + 1; }

TEST_F(PlusieursCaisses, TousLesCreditsRestent) {
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    auto caisses = clientsAuDepart(CAISSES, numeroDeLaCaisse, quantiteDeLaCaisse);
    ASSERT_FALSE(HasFailure()) << "les caisses ne sont pas toutes arrivées au départ";
    relacher(caisses, "0\n");
    finiesProprement(caisses);
    EXPECT_EQ(fichier("client.txt"), registreCredite());
    EXPECT_EQ(fichier("articles.txt"), ARTICLES);
}

// Le responsable charge avant les caisses, ajoute un article et un client, suspend le
// client 20 (qu'une caisse crédite) et supprime le client 21 (qu'une autre crédite), puis
// enregistre après elles.
TEST_F(PlusieursCaisses, ResponsableAvantEtApresLesCaisses) {
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart() + "20 0.00 0\n21 2.00 0\n"));
    Session &responsable = nouvelle("responsable");
    ASSERT_TRUE(responsable.lancer("1\nHello\n"
                                   "5\n200\n2\n3\n4\n"
                                   "8\n30\n"
                                   "9\n20\n0\n"
                                   "10\n21\n0\n"));
    ASSERT_TRUE(responsable.attendreTexte(MENU_RESPONSABLE, 5)) << responsable.sortie();

    auto caisses = clientsAuDepart(
        CAISSES + 2, [](int i) { return i < CAISSES ? numeroDeLaCaisse(i) : 20 + (i - CAISSES); },
        [](int i) { return i < CAISSES ? quantiteDeLaCaisse(i) : 1; });
    ASSERT_FALSE(HasFailure()) << "les caisses ne sont pas toutes arrivées au départ";
    relacher(caisses, "0\n");
    finiesProprement(caisses);
    // Les clients 20 et 21 achètent une unité chacun.
    const std::string credites =
        "20 " + solde_credite("0.00", 10.0F) + " 0\n21 " + solde_credite("2.00", 10.0F) + " 0\n";
    EXPECT_EQ(fichier("client.txt"), registreCredite() + credites);

    ASSERT_TRUE(responsable.ecrire("12\n"));
    ASSERT_TRUE(responsable.finieProprement());
    EXPECT_NE(responsable.sortie().find(ligne(textes::ARTICLES_SAUVES) +
                                        ligne(textes::CLIENTS_SAUVES) + AU_REVOIR),
              std::string::npos);
    EXPECT_EQ(fichier("client.txt"),
              registreCredite() + "20 " + solde_credite("0.00", 10.0F) + " 1\n30 0.00 0\n");
    EXPECT_EQ(fichier("articles.txt"), ARTICLES + "\t 200\t  2.00\t 3.00\t 4.00\n");
}

// Le responsable suspend un client et enregistre pendant que ce client fait ses courses :
// la sortie du client garde la suspension, et son crédit.
TEST_F(PlusieursCaisses, SuspensionEnregistreePendantLesCoursesDuClient) {
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    Session &client = nouvelle("client");
    ASSERT_TRUE(client.lancer(clientJusquAuDepart(5, 102, 3)));
    ASSERT_TRUE(client.attendreTexte(QUESTION_DEDUCTION)) << client.sortie();
    Session &responsable = nouvelle("responsable");
    ASSERT_TRUE(responsable.lancer("1\nHello\n9\n5\n0\n12\n"));
    ASSERT_TRUE(responsable.finieProprement());
    ASSERT_TRUE(client.ecrire("0\n"));
    ASSERT_TRUE(client.finieProprement());
    std::string attendu = registreDepart();
    // Trois unités de l'article 102 (5.00).
    attendu.replace(attendu.find("5 1.25 0\n"), 9, "5 " + solde_credite("1.25", 15.0F) + " 1\n");
    EXPECT_EQ(fichier("client.txt"), attendu);
}

// Deux responsables enregistrent en même temps, chacun avec ses changements du catalogue.
TEST_F(PlusieursCaisses, DeuxResponsablesGardentLeursArticles) {
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    Sessions bureaux;
    const std::string saisies[] = {"1\nHello\n5\n201\n1\n1\n1\n",
                                   "1\nHello\n5\n202\n2\n2\n2\n6\n102\n"};
    for (const std::string &s : saisies) {
        bureaux.push_back(std::make_unique<Session>(poste(), sorties_,
                                                    "bureau" + std::to_string(bureaux.size())));
        ASSERT_TRUE(bureaux.back()->lancer(s));
    }
    EXPECT_TRUE(bureaux[0]->attendreTexte(MENU_RESPONSABLE, 2));
    EXPECT_TRUE(bureaux[1]->attendreTexte(MENU_RESPONSABLE, 3));
    relacher(bureaux, "12\n");
    finiesProprement(bureaux);
    // L'ordre des deux ajouts dépend de qui a enregistré le premier.
    const std::string catalogue = fichier("articles.txt");
    const std::string a101 = "\t 101\t  1.00\t 1.00\t 10.00\n";
    const std::string a201 = "\t 201\t  1.00\t 1.00\t 1.00\n";
    const std::string a202 = "\t 202\t  2.00\t 2.00\t 2.00\n";
    EXPECT_TRUE(catalogue == a101 + a201 + a202 || catalogue == a101 + a202 + a201) << catalogue;
    EXPECT_EQ(fichier("client.txt"), registreDepart());
}

// Huit caisses du même client veulent chacune 5 d'une cagnotte de 12.50 : deux seulement
// passent, les autres trouvent la cagnotte déjà dépensée.
TEST_F(PlusieursCaisses, UneCagnotteNeSeDepensePasDeuxFois) {
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), "1 0.00 0\n2 12.50 0\n"));
    auto caisses = clientsAuDepart(
        8, [](int) { return 2; }, [](int) { return 0; });
    ASSERT_FALSE(HasFailure()) << "les caisses ne sont pas toutes arrivées au départ";
    relacher(caisses, "1\n");
    attendreToutes(caisses, QUESTION_MONTANT);
    relacher(caisses, "5\n");
    int deduites = 0;
    int refusees = 0;
    finiesProprement(caisses);
    for (auto &c : caisses) {
        const std::string s = c->sortie();
        deduites += static_cast<int>(occurrences(s, DEDUIT));
        refusees += static_cast<int>(occurrences(s, INSUFFISANT));
    }
    EXPECT_EQ(deduites, 2);
    EXPECT_EQ(refusees, 6);
    EXPECT_EQ(fichier("client.txt"), "1 0.00 0\n2 2.50 0\n");
}

// ---------------------------------------------------------------------------
// Une session qui attend une réponse ne tient pas le verrou.

struct CasAttente {
    std::string nom;
    std::string jusquA;  // ce que la session en attente a tapé
    std::string attente; // le texte affiché quand elle attend
    std::size_t fois;
    std::string fin; // ce qu'elle tape ensuite pour finir
};

std::ostream &operator<<(std::ostream &os, const CasAttente &cas) { return os << cas.nom; }

const CasAttente CAS_ATTENTE[] = {
    {"client_a_la_question_de_la_deduction", clientJusquAuDepart(1), QUESTION_DEDUCTION, 1, "0\n"},
    {"client_au_montant_a_deduire", clientJusquAuDepart(1) + "1\n", QUESTION_MONTANT, 1, "0.5\n"},
    {"responsable_apres_un_changement_de_mot_de_passe", "1\nHello\n11\n0\nSecret\nSecret\n4\n",
     MENU_RESPONSABLE, 2, "12\n"},
    {"responsable_au_milieu_d_un_ajout", "1\nHello\n5\n300\n1\n1\n", textes::DEMANDE_PRIX_NOUVEAU,
     1, "1\n12\n"},
};

class SessionEnAttente : public PlusieursCaisses,
                         public ::testing::WithParamInterface<CasAttente> {};

TEST_P(SessionEnAttente, NeBloquePasLesAutres) {
    const CasAttente &cas = GetParam();
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    Session &attente = nouvelle("attente");
    ASSERT_TRUE(attente.lancer(cas.jusquA));
    ASSERT_TRUE(attente.attendreTexte(cas.attente, cas.fois)) << attente.sortie();

    // Une autre caisse fait toute sa session et enregistre pendant ce temps.
    Session &autre = nouvelle("autre");
    ASSERT_TRUE(autre.lancer(clientJusquAuDepart(2) + "0\n"));
    ASSERT_TRUE(autre.finieProprement()) << "la session en attente a bloqué l'enregistrement";
    EXPECT_FALSE(attente.terminee());
    // Le client 2 (0.50 au départ) a acheté une unité de l'article 101.
    const std::string client2 = "2 " + solde_credite("0.50", 10.0F) + " 0\n";
    EXPECT_NE(fichier("client.txt").find(client2), std::string::npos);

    ASSERT_TRUE(attente.ecrire(cas.fin));
    ASSERT_TRUE(attente.finieProprement());
    EXPECT_NE(fichier("client.txt").find(client2), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Verrou, SessionEnAttente, ::testing::ValuesIn(CAS_ATTENTE), NomDuCas());

// ---------------------------------------------------------------------------
// Un fichier de verrou qu'on ne peut ni créer ni ouvrir : la session fait ce qu'elle ferait
// avec un verrou utilisable, au même octet près.

enum class Obstacle {
    LienCasse,           // donnee/.verrou est un lien vers un nom qui n'existe pas
    LienVersUnFichier,   // un lien vers un fichier hors de donnee/, qui ne doit pas changer
    Dossier,             // un dossier à sa place
    FichierLectureSeule, // un fichier de root en 0444, la session sous un autre compte
    FichierEtranger,     // un fichier de root en 0644, la session sous un autre compte
    DossierLectureSeule, // donnee/ de root en 0555, la session sous un autre compte
};

// Le processus qui tient un verrou, tué au plus tard à la fin du test.
struct Tenant {
    pid_t pid;
    ~Tenant() { (void)tuer(); }
    Tenant(pid_t p) : pid(p) {}
    Tenant(Tenant &&autre) noexcept : pid(autre.pid) { autre.pid = -1; }
    Tenant(const Tenant &) = delete;
    Tenant &operator=(const Tenant &) = delete;
    Tenant &operator=(Tenant &&) = delete;
    // Une seule fois : le numéro d'un processus ramassé peut resservir.
    bool tuer() {
        const pid_t p = pid;
        pid = -1;
        return p > 0 && kill(p, SIGKILL) == 0 && waitpid(p, nullptr, 0) == p;
    }
};

// Un processus qui pose un verrou exclusif sur chemin (créé au besoin) et le garde jusqu'à
// être tué ; rend son numéro une fois le verrou posé, -1 en cas d'échec.
pid_t tenirVerrou(const fs::path &chemin) {
    int tube[2];
    if (pipe2(tube, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(chemin.c_str(), O_RDWR | O_CREAT, 0644);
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
    if (!pose && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return pose ? pid : -1;
}

struct CasVerrouInutilisable {
    std::string nom;
    Obstacle obstacle;
    bool responsable;   // sinon une caisse
    std::string raison; // ce que le système dit du verrou
};

// La ligne d'un verrou inutilisable, une par sauvegarde.
std::string verrouInutilisable(const std::string &raison) { return verrou_inutilisable(raison); }

std::ostream &operator<<(std::ostream &os, const CasVerrouInutilisable &cas) {
    return os << cas.nom;
}

const std::string LIEN = "Too many levels of symbolic links";
const std::string REFUS = "Permission denied";

const CasVerrouInutilisable CAS_VERROU[] = {
    {"lien_casse_caisse", Obstacle::LienCasse, false, LIEN},
    {"lien_casse_responsable", Obstacle::LienCasse, true, LIEN},
    {"lien_vers_un_fichier_tenu_caisse", Obstacle::LienVersUnFichier, false, LIEN},
    {"dossier_responsable", Obstacle::Dossier, true, "Is a directory"},
    {"fichier_en_lecture_seule_caisse", Obstacle::FichierLectureSeule, false, REFUS},
    {"fichier_en_lecture_seule_responsable", Obstacle::FichierLectureSeule, true, REFUS},
    {"fichier_etranger_caisse", Obstacle::FichierEtranger, false, REFUS},
    {"donnee_en_lecture_seule_caisse", Obstacle::DossierLectureSeule, false, REFUS},
};

constexpr const char *PERSONNE = "65534";

class VerrouInutilisable : public ::testing::TestWithParam<CasVerrouInutilisable> {};

struct Resultat {
    int statut;
    std::string sortie;
    std::string erreurs;
    std::string clients;
    std::string articles;
    std::string mdp;
};

// Joue la session dans dossier, avec le préfixe donné (setpriv) ; les fichiers d'après.
Resultat jouer(const fs::path &dossier, const std::string &saisie,
               const std::vector<std::string> &prefixe) {
    Session s(dossier, dossier.parent_path(), dossier.filename().string());
    const fs::path programme =
        prefixe.empty() ? fs::path(MAGASIN_BIN) : copie_du_programme(dossier.parent_path());
    EXPECT_TRUE(s.lancer(saisie, prefixe, -1, programme));
    EXPECT_TRUE(s.attendreFin()) << s.sortie();
    auto lire = [&](const char *nom) {
        return lire_fichier(dossier / "donnee" / nom).value_or("<absent>");
    };
    return {s.statut(),         s.sortie(),           s.erreurs(),
            lire("client.txt"), lire("articles.txt"), lire("mdp.txt")};
}

TEST_P(VerrouInutilisable, LaSauvegardeSeFaitSansLui) {
    const CasVerrouInutilisable &cas = GetParam();
    const bool autreCompte = cas.obstacle == Obstacle::FichierLectureSeule ||
                             cas.obstacle == Obstacle::FichierEtranger ||
                             cas.obstacle == Obstacle::DossierLectureSeule;
    std::vector<std::string> prefixe;
    if (autreCompte) {
        if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
            GTEST_SKIP() << "il faut root et setpriv pour jouer la session sous un autre compte";
        }
        prefixe = {"/usr/bin/setpriv", std::string("--reuid=") + PERSONNE,
                   std::string("--regid=") + PERSONNE, "--clear-groups"};
    }
    DossierJetable jetable("magasin_verrou");
    ASSERT_FALSE(jetable.chemin().empty()) << jetable.erreur();
    // Le compte sans privilèges doit pouvoir traverser le dossier jetable.
    ASSERT_EQ(chmod(jetable.chemin().c_str(), 0755), 0);
    const std::string saisie =
        cas.responsable
            ? "1\nHello\n5\n200\n2\n3\n4\n8\n30\n11\n0\nSecret\nSecret\n"
              "4\n12\n"
            // La moitié du crédit de son achat : le solde change.
            : clientJusquAuDepart(2) + "1\n" + deuxDecimales(credit_de(10.0) / 2) + "\n";
    const std::string clients = registreDepart();

    // Deux magasins identiques : l'un avec un verrou utilisable, l'autre avec l'obstacle.
    const fs::path temoin = jetable.chemin() / "temoin";
    const fs::path essai = jetable.chemin() / "essai";
    for (const fs::path &m : {temoin, essai}) {
        fs::create_directories(m / "donnee");
        ASSERT_TRUE(ecrire_fichier(m / "donnee" / "articles.txt", ARTICLES));
        ASSERT_TRUE(ecrire_fichier(m / "donnee" / "client.txt", clients));
        ASSERT_TRUE(ecrire_fichier(m / "donnee" / "mdp.txt", MDP));
        if (autreCompte) {
            for (const char *nom : {"", "articles.txt", "client.txt", "mdp.txt"}) {
                const fs::path p = m / "donnee" / nom;
                ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0) << p;
            }
        }
    }
    const fs::path verrou = essai / "donnee" / ".verrou";
    const fs::path cible = jetable.chemin() / "cible";
    switch (cas.obstacle) {
    case Obstacle::LienCasse: ASSERT_EQ(symlink("nulle-part", verrou.c_str()), 0); break;
    case Obstacle::LienVersUnFichier:
        ASSERT_TRUE(ecrire_fichier(cible, "à ne pas toucher\n"));
        ASSERT_EQ(symlink(cible.c_str(), verrou.c_str()), 0);
        break;
    case Obstacle::Dossier: ASSERT_EQ(mkdir(verrou.c_str(), 0755), 0); break;
    case Obstacle::FichierLectureSeule:
    case Obstacle::FichierEtranger:
        ASSERT_TRUE(ecrire_fichier(verrou, ""));
        ASSERT_EQ(chown(verrou.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(verrou.c_str(), cas.obstacle == Obstacle::FichierEtranger ? 0644 : 0444),
                  0);
        break;
    case Obstacle::DossierLectureSeule:
        for (const fs::path &m : {temoin, essai}) {
            ASSERT_EQ(chown((m / "donnee").c_str(), 0, 0), 0);
            ASSERT_EQ(chmod((m / "donnee").c_str(), 0555), 0);
        }
        break;
    }
    // La cible du lien est verrouillée par un autre processus : suivre le lien bloquerait la
    // sauvegarde jusqu'à la fin du test.
    std::optional<Tenant> tenant;
    if (cas.obstacle == Obstacle::LienVersUnFichier) {
        tenant.emplace(Tenant{tenirVerrou(cible)});
        ASSERT_GT(tenant->pid, 0);
    }

    const Resultat attendu = jouer(temoin, saisie, prefixe);
    const Resultat obtenu = jouer(essai, saisie, prefixe);
    EXPECT_EQ(obtenu.statut, attendu.statut);
    EXPECT_EQ(obtenu.sortie, attendu.sortie);
    EXPECT_EQ(obtenu.clients, attendu.clients);
    EXPECT_EQ(obtenu.articles, attendu.articles);
    EXPECT_EQ(obtenu.mdp, attendu.mdp);

    // Une ligne par sauvegarde : le mot de passe, puis les deux tables, pour le responsable.
    const int sauvegardes = cas.responsable ? 3 : 1;
    std::string lignes;
    for (int i = 0; i < sauvegardes; ++i) {
        lignes += verrouInutilisable(cas.raison);
    }
    if (cas.obstacle == Obstacle::DossierLectureSeule) {
        // Rien ne s'écrit dans un dossier en lecture seule, verrou compris.
        EXPECT_EQ(attendu.erreurs, lignes + "fopen: Permission denied\n");
        EXPECT_EQ(obtenu.erreurs, attendu.erreurs);
        EXPECT_EQ(attendu.clients, clients);
        EXPECT_FALSE(fs::exists(fs::symlink_status(temoin / "donnee" / ".verrou")));
    } else {
        // La session a bien enregistré, dans les deux magasins.
        EXPECT_EQ(attendu.erreurs, "");
        EXPECT_EQ(obtenu.erreurs, lignes);
        EXPECT_NE(attendu.clients, clients);
        EXPECT_TRUE(fs::exists(temoin / "donnee" / ".verrou"));
    }
    // L'obstacle est toujours là, tel quel ; un lien n'a pas été suivi.
    struct stat s {};
    ASSERT_EQ(lstat(verrou.c_str(), &s) == 0, cas.obstacle != Obstacle::DossierLectureSeule);
    switch (cas.obstacle) {
    case Obstacle::LienCasse:
        EXPECT_TRUE(S_ISLNK(s.st_mode));
        EXPECT_FALSE(fs::exists(essai / "donnee" / "nulle-part"));
        break;
    case Obstacle::LienVersUnFichier:
        EXPECT_TRUE(S_ISLNK(s.st_mode));
        EXPECT_EQ(lire_fichier(cible), "à ne pas toucher\n");
        break;
    case Obstacle::Dossier: EXPECT_TRUE(S_ISDIR(s.st_mode)); break;
    case Obstacle::FichierLectureSeule:
    case Obstacle::FichierEtranger:
        EXPECT_TRUE(S_ISREG(s.st_mode));
        EXPECT_EQ(s.st_mode & 07777, cas.obstacle == Obstacle::FichierEtranger ? 0644U : 0444U);
        break;
    case Obstacle::DossierLectureSeule: break;
    }
}

INSTANTIATE_TEST_SUITE_P(Verrou, VerrouInutilisable, ::testing::ValuesIn(CAS_VERROU), NomDuCas());

// ---------------------------------------------------------------------------
// Un processus qui tient le verrou puis est tué : la sauvegarde qui l'attendait passe aussitôt.

TEST_F(PlusieursCaisses, VerrouDUnProcessusTue) {
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    // Prend le verrou comme une sauvegarde, puis attend d'être tué.
    Tenant tenant{tenirVerrou(poste() / "donnee" / ".verrou")};
    ASSERT_GT(tenant.pid, 0) << "le processus n'a pas pris le verrou";

    Session &client = nouvelle("client");
    ASSERT_TRUE(client.lancer(clientJusquAuDepart(3)));
    ASSERT_TRUE(client.attendreTexte(QUESTION_DEDUCTION));
    ASSERT_TRUE(client.ecrire("0\n"));
    // La caisse attend le verrou, sans avoir rien écrit.
    const auto limite = Horloge::now() + ATTENTE;
    while (!attendLeVerrou(client.pid()) && !client.terminee() && Horloge::now() < limite) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(attendLeVerrou(client.pid())) << appelInattendu;
    EXPECT_FALSE(client.terminee());
    EXPECT_EQ(fichier("client.txt"), registreDepart());

    const auto avant = Horloge::now();
    ASSERT_TRUE(tenant.tuer());
    ASSERT_TRUE(client.finieProprement());
    const auto duree =
        std::chrono::duration_cast<std::chrono::milliseconds>(Horloge::now() - avant);
    // Aucun délai d'attente dans le programme : la fin suit la mort du processus.
    EXPECT_LT(duree.count(), 5000);
    std::string attendu = registreDepart();
    attendu.replace(attendu.find("3 0.75 0\n"), 9, "3 " + solde_credite("0.75", 10.0F) + " 0\n");
    EXPECT_EQ(fichier("client.txt"), attendu);
}

// ---------------------------------------------------------------------------
// Le responsable suspend ou supprime un client pendant ses courses : au départ, sous le
// verrou, la caisse voit le registre d'aujourd'hui et ne dépense plus la cagnotte.

struct CasChangeDuResponsable {
    std::string nom;
    std::string changement; // ce que le responsable tape, mot de passe passé
    std::string refus;      // la ligne de la caisse à la place de la déduction
    std::string client5;    // la ligne du client 5 dans le registre d'après ; vide : ôtée
};

std::ostream &operator<<(std::ostream &os, const CasChangeDuResponsable &cas) {
    return os << cas.nom;
}

const CasChangeDuResponsable CAS_CHANGE_DU_RESPONSABLE[] = {
    // La suspension et le crédit de la caisse restent tous les deux.
    {"suspendu", "9\n5\n0\n", ligne(textes::CAGNOTTE_SUSPENDUE),
     "5 " + solde_credite("1.25", 15.0F) + " 1\n"},
    // Le crédit part avec la ligne supprimée.
    {"supprime", "10\n5\n0\n", ligne(textes::CLIENT_NON_TROUVE), ""},
};

class ChangeDuResponsable : public PlusieursCaisses,
                            public ::testing::WithParamInterface<CasChangeDuResponsable> {};

TEST_P(ChangeDuResponsable, LaCaisseNeDepensePlusLaCagnotte) {
    const CasChangeDuResponsable &cas = GetParam();
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    // Le client a déjà dit vouloir déduire : seul le montant reste à lire.
    Session &client = nouvelle("client");
    ASSERT_TRUE(client.lancer(clientJusquAuDepart(5, 102, 3) + "1\n"));
    ASSERT_TRUE(client.attendreTexte(QUESTION_MONTANT)) << client.sortie();
    Session &responsable = nouvelle("responsable");
    ASSERT_TRUE(responsable.lancer("1\nHello\n" + cas.changement + "12\n"));
    ASSERT_TRUE(responsable.finieProprement());

    ASSERT_TRUE(client.ecrire("1\n"));
    ASSERT_TRUE(client.finieProprement());
    const std::string fin = QUESTION_MONTANT + cas.refus + AU_REVOIR;
    const std::string sortie = client.sortie();
    ASSERT_GE(sortie.size(), fin.size());
    EXPECT_EQ(sortie.substr(sortie.size() - fin.size()), fin);
    std::string attendu = registreDepart();
    attendu.replace(attendu.find("5 1.25 0\n"), 9, cas.client5);
    EXPECT_EQ(fichier("client.txt"), attendu);
}

INSTANTIATE_TEST_SUITE_P(Verrou, ChangeDuResponsable,
                         ::testing::ValuesIn(CAS_CHANGE_DU_RESPONSABLE), NomDuCas());

// ---------------------------------------------------------------------------
// Le registre change sous une caisse qui attend sa dernière réponse : un responsable
// enregistre, ou quelqu'un le récrit à la main. Au départ, la caisse ne dépense et ne
// compare au budget que la ligne qu'elle a identifiée (jamais une autre ligne du même
// numéro), et rien d'un registre qui a changé depuis un chargement incomplet. Les textes
// sont écrits ici en entier, tels que le client les lit.

struct CasSousLaCaisse {
    std::string nom;
    std::string registre;    // au chargement de la caisse
    std::string jusquA;      // ce que la caisse tape avant d'attendre
    std::string attente;     // sa dernière question
    std::string responsable; // ce que tape un responsable pendant ce temps ; vide : aucun
    std::optional<std::string> aLaMain; // le registre récrit à la main pendant ce temps
    std::string fin;                    // sa dernière réponse
    std::string sortie;                 // la fin de sa sortie
    std::string erreurs;                // son flux d'erreur
    std::string apres;                  // le registre d'après
};

std::ostream &operator<<(std::ostream &os, const CasSousLaCaisse &cas) { return os << cas.nom; }

const std::string DEMANDE_MONTANT_TEXTE = "Entrez le montant à déduire de votre cagnotte : ";
const std::string DEMANDE_DEDUCTION_TEXTE =
    "Voulez-vous déduire de votre cagnotte avant de quitter ? (1 pour Oui, 0 pour Non) : ";
const std::string LECTURE_INCOMPLETE_CLIENTS =
    "Fichier donnee/client.txt : lecture incomplète, il ne sera pas réécrit.\n";
const std::string NON_REECRIT_CLIENTS =
    "Fichier donnee/client.txt non réécrit : il n'a pas été lu en entier.\n";
// Le client 5, une unité de l'article 101 (10.00), puis il veut déduire.
const std::string CLIENT_5_DEDUIT = "2\n5\n0\n1000\n1000\n2\n101\n1\n9\n1\n";
// Le client 5 avec un budget de 3, sans rien acheter, jusqu'à la question de la déduction.
const std::string CLIENT_5_BUDGET_3 = "2\n5\n1\n3\n1000\n1000\n9\n";

const CasSousLaCaisse CAS_SOUS_LA_CAISSE[] = {
    // Le responsable supprime le premier client 5, celui que la caisse a identifié : son
    // crédit part avec lui, et l'autre client 5 garde sa cagnotte.
    {"cle_repetee_identifie_supprime", "5 10.00 0\n5 20.00 0\n", CLIENT_5_DEDUIT,
     DEMANDE_MONTANT_TEXTE, "1\nHello\n10\n5\n0\n12\n", std::nullopt, "3\n",
     DEMANDE_MONTANT_TEXTE + "Client non trouvé. Impossible de déduire la cagnotte.\nAu revoir !\n",
     "", "5 20.00 0\n"},
    {"cle_repetee_identifie_supprime_budget", "5 10.00 0\n5 20.00 0\n", CLIENT_5_BUDGET_3,
     DEMANDE_DEDUCTION_TEXTE, "1\nHello\n10\n5\n0\n12\n", std::nullopt, "0\n",
     DEMANDE_DEDUCTION_TEXTE + "Au revoir !\n", "", "5 20.00 0\n"},
    // L'autre client 5 ôté à la main : la caisse dépense bien la ligne identifiée.
    {"cle_repetee_autre_supprime", "5 10.00 0\n5 20.00 0\n", CLIENT_5_DEDUIT, DEMANDE_MONTANT_TEXTE,
     "", "5 10.00 0\n", "3\n",
     DEMANDE_MONTANT_TEXTE + "Le montant a été déduit de votre cagnotte.\nAu revoir !\n", "",
     "5 " + solde_credite("10.00", 10.0F, "3") + " 0\n"},
    {"cle_repetee_autre_supprime_budget", "5 10.00 0\n5 20.00 0\n", CLIENT_5_BUDGET_3,
     DEMANDE_DEDUCTION_TEXTE, "", "5 10.00 0\n", "0\n",
     DEMANDE_DEDUCTION_TEXTE +
         "Attention : Votre budget est dépassé, mais vous avez suffisamment dans votre cagnotte "
         "pour payer.\nAu revoir !\n",
     "", "5 10.00 0\n"},
    // Chargé en partie (la ligne du client 6 est mal formée), puis changé à la main, toujours
    // mal formé : aucune cagnotte n'est sûre, rien n'est déduit ni écrit.
    {"incomplet_puis_change", "5 10.00 0\n6 abc 0\n", CLIENT_5_DEDUIT, DEMANDE_MONTANT_TEXTE, "",
     "5 10.00 0\n6 abc 0\n7 1.00 0\n", "3\n",
     DEMANDE_MONTANT_TEXTE +
         "Cagnotte indisponible. Impossible de déduire la cagnotte.\nAu revoir !\n",
     LECTURE_INCOMPLETE_CLIENTS + NON_REECRIT_CLIENTS, "5 10.00 0\n6 abc 0\n7 1.00 0\n"},
    // Octet pour octet le même : la session ne le réécrira pas, une déduction serait annoncée
    // sans être enregistrée ; elle est refusée.
    {"incomplet_inchange", "5 10.00 0\n6 abc 0\n", CLIENT_5_DEDUIT, DEMANDE_MONTANT_TEXTE, "",
     std::nullopt, "3\n",
     DEMANDE_MONTANT_TEXTE +
         "Cagnotte indisponible. Impossible de déduire la cagnotte.\nAu revoir !\n",
     LECTURE_INCOMPLETE_CLIENTS + NON_REECRIT_CLIENTS, "5 10.00 0\n6 abc 0\n"},
    // Les refus dans leur ordre : un registre qui n'est pas sûr avant un client ôté, un client
    // suspendu avant une cagnotte insuffisante.
    {"incomplet_puis_client_ote", "5 10.00 0\n6 abc 0\n", CLIENT_5_DEDUIT, DEMANDE_MONTANT_TEXTE,
     "", "6 abc 0\n", "3\n",
     DEMANDE_MONTANT_TEXTE +
         "Cagnotte indisponible. Impossible de déduire la cagnotte.\nAu revoir !\n",
     LECTURE_INCOMPLETE_CLIENTS + NON_REECRIT_CLIENTS, "6 abc 0\n"},
    {"suspendu_et_insuffisant", "5 10.00 0\n", CLIENT_5_DEDUIT, DEMANDE_MONTANT_TEXTE,
     "1\nHello\n9\n5\n0\n12\n", std::nullopt, "100\n",
     DEMANDE_MONTANT_TEXTE +
         "Cagnotte suspendue. Impossible de déduire la cagnotte.\nAu revoir !\n",
     "", "5 " + solde_credite("10.00", 10.0F) + " 1\n"},
    // Le montant refusé passe avant tout le reste, même un registre qui a changé.
    {"incomplet_puis_change_montant_invalide", "5 10.00 0\n6 abc 0\n", CLIENT_5_DEDUIT,
     DEMANDE_MONTANT_TEXTE, "", "5 10.00 0\n6 abc 1\n", "-1\n",
     DEMANDE_MONTANT_TEXTE + "Montant invalide. Impossible de déduire la cagnotte.\nAu revoir !\n",
     LECTURE_INCOMPLETE_CLIENTS + NON_REECRIT_CLIENTS, "5 10.00 0\n6 abc 1\n"},
};

class SousLaCaisse : public PlusieursCaisses,
                     public ::testing::WithParamInterface<CasSousLaCaisse> {};

TEST_P(SousLaCaisse, LaCaisseNeDepenseQueCeQuElleAIdentifie) {
    const CasSousLaCaisse &cas = GetParam();
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), cas.registre));
    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(cas.jusquA));
    ASSERT_TRUE(caisse.attendreTexte(cas.attente)) << caisse.sortie() << caisse.erreurs();
    if (!cas.responsable.empty()) {
        Session &responsable = nouvelle("responsable");
        ASSERT_TRUE(responsable.lancer(cas.responsable));
        ASSERT_TRUE(responsable.finieProprement());
    }
    if (cas.aLaMain) {
        ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), *cas.aLaMain));
    }
    ASSERT_TRUE(caisse.ecrire(cas.fin));
    ASSERT_TRUE(caisse.attendreFin());
    EXPECT_TRUE(WIFEXITED(caisse.statut()) && WEXITSTATUS(caisse.statut()) == 0)
        << statut_texte(caisse.statut());
    const std::string sortie = caisse.sortie();
    ASSERT_GE(sortie.size(), cas.sortie.size()) << sortie;
    EXPECT_EQ(sortie.substr(sortie.size() - cas.sortie.size()), cas.sortie);
    EXPECT_EQ(horsAttentes(caisse.erreurs()), cas.erreurs);
    EXPECT_EQ(fichier("client.txt"), cas.apres);
}

INSTANTIATE_TEST_SUITE_P(Verrou, SousLaCaisse, ::testing::ValuesIn(CAS_SOUS_LA_CAISSE), NomDuCas());

// Le responsable supprime le dernier client et en ajoute un, une caisse enregistre pendant
// ce temps : à la sauvegarde du responsable, le client ajouté reste, le supprimé ne revient
// pas, et le crédit de la caisse est gardé.
TEST_F(PlusieursCaisses, DernierSupprimeEtUnAjoutPendantUneCaisse) {
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), "1 0.25 0\n2 0.50 0\n3 0.75 0\n"));
    Session &responsable = nouvelle("responsable");
    ASSERT_TRUE(responsable.lancer("1\nHello\n10\n3\n0\n8\n30\n"));
    ASSERT_TRUE(responsable.attendreTexte(MENU_RESPONSABLE, 3)) << responsable.sortie();
    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(clientJusquAuDepart(1) + "0\n"));
    ASSERT_TRUE(caisse.finieProprement());
    const std::string client1 = "1 " + solde_credite("0.25", 10.0F) + " 0\n";
    EXPECT_EQ(fichier("client.txt"), client1 + "2 0.50 0\n3 0.75 0\n");
    ASSERT_TRUE(responsable.ecrire("12\n"));
    ASSERT_TRUE(responsable.finieProprement());
    EXPECT_EQ(fichier("client.txt"), client1 + "2 0.50 0\n30 0.00 0\n");
}

// ---------------------------------------------------------------------------
// Un fichier ôté à la main pendant qu'une session tourne seule : la sauvegarde le récrit
// en entier, tel que la session le tient (son crédit et ses changements compris).

struct CasFichierOte {
    std::string nom;
    std::string jusquA;  // ce que la session tape avant qu'on ôte les fichiers
    std::string attente; // le texte affiché quand elle attend
    std::size_t fois;
    std::vector<std::string> otes; // les fichiers de donnee/ ôtés à la main
    std::string fin;               // ce qu'elle tape ensuite pour finir
    std::string clients;           // donnee/client.txt d'après
    std::string articles;          // donnee/articles.txt d'après
};

std::ostream &operator<<(std::ostream &os, const CasFichierOte &cas) { return os << cas.nom; }

// Le registre de départ où la ligne avant devient apres.
std::string registreDepartAvec(const std::string &avant, const std::string &apres) {
    std::string r = registreDepart();
    r.replace(r.find(avant), avant.size(), apres);
    return r;
}

const CasFichierOte CAS_FICHIER_OTE[] = {
    // Chargé à 0.75, le crédit d'une unité de l'article 101, la moitié déduite.
    {"caisse",
     clientJusquAuDepart(3),
     QUESTION_DEDUCTION,
     1,
     {"client.txt"},
     "1\n" + DEMI_CREDIT + "\n",
     registreDepartAvec("3 0.75 0\n", "3 " + solde_credite("0.75", 10.0F, DEMI_CREDIT) + " 0\n"),
     ARTICLES},
    {"responsable",
     "1\nHello\n5\n200\n2\n3\n4\n8\n30\n9\n5\n0\n",
     MENU_RESPONSABLE,
     4,
     {"client.txt", "articles.txt"},
     "12\n",
     registreDepartAvec("5 1.25 0\n", "5 1.25 1\n") + "30 0.00 0\n",
     ARTICLES + "\t 200\t  2.00\t 3.00\t 4.00\n"},
};

class FichierOte : public PlusieursCaisses, public ::testing::WithParamInterface<CasFichierOte> {};

TEST_P(FichierOte, LaSessionSeuleLeRecritEnEntier) {
    const CasFichierOte &cas = GetParam();
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    Session &session = nouvelle("seule");
    ASSERT_TRUE(session.lancer(cas.jusquA));
    ASSERT_TRUE(session.attendreTexte(cas.attente, cas.fois)) << session.sortie();
    for (const std::string &nom : cas.otes) {
        ASSERT_TRUE(fs::remove(donnee(nom))) << nom;
    }
    ASSERT_TRUE(session.ecrire(cas.fin));
    ASSERT_TRUE(session.finieProprement());
    EXPECT_EQ(fichier("client.txt"), cas.clients);
    EXPECT_EQ(fichier("articles.txt"), cas.articles);
}

INSTANTIATE_TEST_SUITE_P(Verrou, FichierOte, ::testing::ValuesIn(CAS_FICHIER_OTE), NomDuCas());

// ---------------------------------------------------------------------------
// Un autre processus tient le verrou deux fois et demie le délai de l'annonce : la caisse le
// dit une seule fois, n'écrit rien d'autre en attendant, puis enregistre dès qu'il est rendu.

// Des durées en multiples du délai de l'annonce.
std::chrono::milliseconds delaisDAnnonce(double fois) {
    return std::chrono::milliseconds(static_cast<long>(fois * DELAI_ANNONCE_MS));
}

TEST_F(PlusieursCaisses, LongueAttenteDuVerrouAnnonceeUneFois) {
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    Tenant tenant{tenirVerrou(poste() / "donnee" / ".verrou")};
    ASSERT_GT(tenant.pid, 0);
    Session &client = nouvelle("client");
    ASSERT_TRUE(client.lancer(clientJusquAuDepart(3) + "1\n"));
    ASSERT_TRUE(client.attendreTexte(QUESTION_MONTANT)) << client.sortie();
    ASSERT_TRUE(client.ecrire(DEMI_CREDIT + "\n"));
    std::this_thread::sleep_for(delaisDAnnonce(2.5));

    // Toujours en attente : la ligne, une fois, et rien de ce qui se fait sous le verrou.
    EXPECT_FALSE(client.terminee());
    EXPECT_TRUE(attendLeVerrou(client.pid())) << appelInattendu;
    EXPECT_EQ(client.erreurs(), LIGNE_ATTENTE);
    const std::string avant = client.sortie();
    EXPECT_EQ(avant.substr(avant.size() - QUESTION_MONTANT.size()), QUESTION_MONTANT);
    EXPECT_EQ(fichier("client.txt"), registreDepart());

    ASSERT_TRUE(tenant.tuer());
    ASSERT_TRUE(client.attendreFin());
    EXPECT_TRUE(WIFEXITED(client.statut()) && WEXITSTATUS(client.statut()) == 0)
        << statut_texte(client.statut());
    EXPECT_EQ(client.erreurs(), LIGNE_ATTENTE);
    EXPECT_EQ(client.sortie(), avant + DEDUIT + AU_REVOIR);
    EXPECT_EQ(fichier("client.txt"),
              registreDepartAvec("3 0.75 0\n",
                                 "3 " + solde_credite("0.75", 10.0F, DEMI_CREDIT) + " 0\n"));
}

// Le verrou obtenu avant la seconde : l'alarme qui aurait fait dire l'attente est arrêtée
// aussitôt. Plus tard, aucune annonce ne vient, aucun fil d'exécution n'est né, et aucun
// descripteur ne reste ouvert. Le mot de passe changé, le responsable revient au menu. La
// sauvegarde est tenue juste avant sa demande qui attend (panne.cpp) : c'est là que le verrou
// est rendu ; les descripteurs, le programme les note lui-même à chaque question
// (regard.cpp).

TEST_F(PlusieursCaisses, VerrouObtenuAvantLaSecondeSansAnnonceNiReste) {
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    const fs::path journal = sorties_ / "descripteurs";
    const fs::path tenue = sorties_ / "attente";
    std::vector<std::string> prefixe = sousLeRegard(journal, {});
    prefixe[1] += std::string(" ") + MAGASIN_PANNE;
    prefixe.insert(prefixe.end(),
                   {"MAGASIN_PANNE_APPEL=fcntl", "MAGASIN_PANNE_CIBLE=.verrou",
                    "MAGASIN_PANNE_RANG=2", "MAGASIN_PANNE_ATTENDRE=" + tenue.string()});
    Session &responsable = nouvelle("responsable");
    ASSERT_TRUE(responsable.lancer("1\nHello\n", prefixe));
    ASSERT_TRUE(responsable.attendreTexte(MENU_RESPONSABLE)) << responsable.sortie();
    const int fils = filsDExecution(responsable.pid());
    ASSERT_GT(fils, 0);

    Tenant tenant{tenirVerrou(donnee(".verrou"))};
    ASSERT_GT(tenant.pid, 0);
    // La sauvegarde ne peut pas commencer avant sa dernière réponse.
    const auto debut = Horloge::now();
    ASSERT_TRUE(responsable.ecrire("11\n0\nWorld\nWorld\n4\n"));
    // Le verrou refusé, la sauvegarde va l'attendre : la voici à sa demande qui attend.
    const auto limite = debut + ATTENTE;
    while (!fs::exists(fs::path(tenue.string() + ".atteint")) && Horloge::now() < limite) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fs::exists(fs::path(tenue.string() + ".atteint"))) << "pas d'attente";
    EXPECT_EQ(filsDExecution(responsable.pid()), fils);
    // Rendu dès que la sauvegarde l'attend.
    ASSERT_TRUE(tenant.tuer());
    ASSERT_TRUE(ecrire_fichier(tenue, ""));
    ASSERT_TRUE(responsable.attendreTexte(MENU_RESPONSABLE, 2)) << responsable.sortie();
    if (Horloge::now() - debut > delaisDAnnonce(0.9)) {
        GTEST_SKIP() << "machine trop chargée : verrou obtenu trop tard pour le vérifier";
    }
    // L'alarme, si elle n'était pas arrêtée, aurait fait parler au bout du délai.
    std::this_thread::sleep_for(delaisDAnnonce(1.5));
    EXPECT_EQ(responsable.erreurs(), "");
    EXPECT_EQ(filsDExecution(responsable.pid()), fils);
    EXPECT_EQ(lire_fichier(donnee("mdp.txt")), "Asvph 4");

    ASSERT_TRUE(responsable.ecrire("12\n"));
    EXPECT_TRUE(responsable.finieProprement());
    EXPECT_EQ(responsable.erreurs(), "");
    // À chaque question, avant comme après la sauvegarde, les mêmes descripteurs.
    const std::vector<std::string> releves = lignesDe(journal);
    ASSERT_GE(releves.size(), 3U) << lire_fichier(journal).value_or("<absent>");
    for (const std::string &r : releves) {
        EXPECT_EQ(r, releves.front());
    }
}

// ---------------------------------------------------------------------------
// Une session dont l'affichage est figé (ses deux sorties vont à un tube de 4 Kio plein que
// personne ne lit) reste bloquée à écrire ; une autre caisse enregistre pendant ce temps,
// sans attendre. Relue ensuite, la sortie de la première est entière et dans l'ordre.

// Un descripteur fermé en fin de portée, même quand le test échoue.
struct Descripteur {
    int fd = -1;
    ~Descripteur() { fermer(); }
    void fermer() {
        if (fd >= 0) {
            close(fd);
        }
        fd = -1;
    }
};

// Lit le tube jusqu'à y trouver fois le texte (texte vide : jusqu'à sa fermeture) ; faux à
// la limite.
bool lireTube(int fd, std::string &lu, const std::string &texte, std::size_t fois,
              Horloge::time_point limite) {
    while (texte.empty() || occurrences(lu, texte) < fois) {
        const auto reste =
            std::chrono::duration_cast<std::chrono::milliseconds>(limite - Horloge::now());
        pollfd p{fd, POLLIN, 0};
        if (reste.count() <= 0 || poll(&p, 1, static_cast<int>(reste.count())) < 0) {
            return false;
        }
        char t[4096];
        const ssize_t n = (p.revents & (POLLIN | POLLHUP)) != 0 ? read(fd, t, sizeof t) : -1;
        if (n == 0) {
            return texte.empty();
        }
        if (n > 0) {
            lu.append(t, static_cast<std::size_t>(n));
        }
    }
    return true;
}

struct CasSortieFigee {
    std::string nom;
    std::string registre; // donnee/client.txt au chargement de la session figée
    std::string articles; // donnee/articles.txt au chargement de la session figée
    std::string jusquA;   // ce qu'elle tape avant que le tube soit plein
    std::string attente;  // le texte affiché quand elle attend
    std::size_t fois;
    std::string derniere; // sa dernière réponse, tube plein
    std::string fin;      // sa sortie après la dernière réponse
    std::string pendant;  // donnee/client.txt quand l'autre caisse a fini
    std::string apres;    // donnee/client.txt à la fin des deux sessions
};

std::ostream &operator<<(std::ostream &os, const CasSortieFigee &cas) { return os << cas.nom; }

// Client 2 crédité par l'autre caisse d'une unité de l'article 101.
const std::string CLIENT_2_CREDITE = "2 " + solde_credite("0.50", 10.0F) + " 0\n";
const std::string REGISTRE_AUTRE = registreDepartAvec("2 0.50 0\n", CLIENT_2_CREDITE);
// Client 1 aussi, par la caisse figée, qui en déduit la moitié du crédit.
const std::string REGISTRE_DEUX =
    registreDepartAvec("1 0.25 0\n2 0.50 0\n", "1 " + solde_credite("0.25", 10.0F, DEMI_CREDIT) +
                                                   " 0\n" + CLIENT_2_CREDITE);

// Un fichier mal formé au chargement (remis en état avant l'autre caisse) ajoute la ligne de
// sa sauvegarde refusée.
const CasSortieFigee CAS_SORTIE_FIGEE[] = {
    {"caisse", registreDepart(), ARTICLES, clientJusquAuDepart(1) + "1\n", QUESTION_MONTANT, 1,
     DEMI_CREDIT + "\n", DEDUIT + AU_REVOIR, REGISTRE_DEUX, REGISTRE_DEUX},
    // Au départ, cette ligne est faite sous le verrou ; le registre a changé depuis un
    // chargement incomplet : aucune cagnotte n'est sûre.
    {"caisse_registre_incomplet", registreDepart() + "x\n", ARTICLES,
     clientJusquAuDepart(1) + "1\n", QUESTION_MONTANT, 1, DEMI_CREDIT + "\n",
     ligne(textes::CAGNOTTE_INDISPONIBLE) + non_reecrit(CHEMIN_CLIENTS) + AU_REVOIR, REGISTRE_AUTRE,
     REGISTRE_AUTRE},
    // Le responsable reste bloqué entre ses deux sauvegardes, sans tenir le verrou ; la
    // seconde se fait une fois le tube relu.
    {"responsable_catalogue_incomplet", registreDepart(), ARTICLES + "x\n", "1\nHello\n8\n30\n",
     MENU_RESPONSABLE, 2, "12\n",
     non_reecrit(CHEMIN_ARTICLES) + ligne(textes::CLIENTS_SAUVES) + AU_REVOIR, REGISTRE_AUTRE,
     REGISTRE_AUTRE + "30 0.00 0\n"},
};

class SortieFigee : public PlusieursCaisses,
                    public ::testing::WithParamInterface<CasSortieFigee> {};

TEST_P(SortieFigee, NeRetardePasLesAutresCaisses) {
    const CasSortieFigee &cas = GetParam();
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), cas.registre));
    ASSERT_TRUE(ecrire_fichier(donnee("articles.txt"), cas.articles));
    int tube[2];
    ASSERT_EQ(pipe2(tube, O_CLOEXEC), 0);
    Descripteur lecture{tube[0]};
    Descripteur ecriture{tube[1]};
    ASSERT_EQ(fcntl(ecriture.fd, F_SETPIPE_SZ, 4096), 4096);
    // Une ouverture à part pour remplir le tube sans attendre : le mode non bloquant ne
    // touche pas le descripteur que la caisse partage.
    Descripteur remplissage{
        open(("/proc/self/fd/" + std::to_string(ecriture.fd)).c_str(), O_WRONLY | O_NONBLOCK)};
    ASSERT_GE(remplissage.fd, 0);

    const fs::path ecritures = sorties_ / "ecritures";
    Session &figee = nouvelle("figee");
    ASSERT_TRUE(figee.lancer(cas.jusquA, sousLeRegard({}, ecritures), ecriture.fd));
    ecriture.fermer();
    std::string lu;
    ASSERT_TRUE(lireTube(lecture.fd, lu, cas.attente, cas.fois, Horloge::now() + ATTENTE)) << lu;
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    ASSERT_TRUE(ecrire_fichier(donnee("articles.txt"), ARTICLES));
    // Le tube plein : la caisse ne peut plus rien écrire.
    const std::string bourre(4096, '#');
    std::size_t rempli = 0;
    for (;;) {
        const ssize_t n = write(remplissage.fd, bourre.data(), bourre.size());
        if (n <= 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        rempli += static_cast<std::size_t>(n);
    }
    ASSERT_GT(rempli, 0U);
    remplissage.fermer();
    // Sa sortie vidée, elle attend sa dernière réponse ; sa première écriture ensuite bute
    // sur le tube plein. Elle se voit à son journal (regard.cpp).
    const std::size_t ecrites = lignesDe(ecritures).size();
    ASSERT_TRUE(figee.ecrire(cas.derniere));
    const auto limite = Horloge::now() + ATTENTE;
    while (lignesDe(ecritures).size() == ecrites && !figee.terminee() && Horloge::now() < limite) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(lignesDe(ecritures).size(), ecrites) << "aucune écriture après la dernière réponse";

    // L'autre caisse fait toute sa session pendant ce temps, sans attendre le verrou.
    Session &autre = nouvelle("autre");
    ASSERT_TRUE(autre.lancer(clientJusquAuDepart(2) + "0\n"));
    EXPECT_TRUE(autre.finieProprement());
    EXPECT_FALSE(figee.terminee());
    EXPECT_EQ(fichier("client.txt"), cas.pendant);

    // Tube relu : le bourrage, puis tout le reste, dans l'ordre.
    std::string reste;
    ASSERT_TRUE(lireTube(lecture.fd, reste, "", 0, Horloge::now() + ATTENTE)) << reste;
    ASSERT_TRUE(figee.attendreFin());
    EXPECT_TRUE(WIFEXITED(figee.statut()) && WEXITSTATUS(figee.statut()) == 0)
        << statut_texte(figee.statut());
    EXPECT_EQ(reste, std::string(rempli, '#') + cas.fin);
    EXPECT_EQ(fichier("client.txt"), cas.apres);
    EXPECT_EQ(fichier("articles.txt"), ARTICLES);
}

INSTANTIATE_TEST_SUITE_P(Verrou, SortieFigee, ::testing::ValuesIn(CAS_SORTIE_FIGEE), NomDuCas());

// ---------------------------------------------------------------------------
// Les droits du verrou suivent le dossier, jamais le masque de la session : lecture-écriture
// au propriétaire, et au groupe quand donnee/ lui permet d'écrire. Un compte qui ne peut pas
// enregistrer ne peut ni l'ouvrir ni le tenir, pas même en lecture seule (un verrou partagé
// suffirait à figer toutes les sauvegardes) ; un verrou qui a plus d'un lien n'est jamais
// changé.

// Le groupe du magasin dans ces essais : un numéro que rien d'autre n'utilise.
constexpr gid_t GROUPE_MAGASIN = 4242;

// Sous le compte nobody, membre du groupe du magasin ou non : ouvre chemin avec ces drapeaux
// et y pose un verrou, partagé en lecture seule, exclusif sinon. 0 quand il est posé, sinon
// le errno de l'échec.
int essaiEtranger(const fs::path &chemin, int drapeaux, bool duGroupe = false) {
    const pid_t pid = fork();
    if (pid == 0) {
        constexpr uid_t NOBODY = 65534;
        const gid_t groupes[] = {GROUPE_MAGASIN};
        if (setgroups(duGroupe ? 1 : 0, groupes) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
            setresuid(NOBODY, NOBODY, NOBODY) != 0) {
            _exit(255);
        }
        const int fd = open(chemin.c_str(), drapeaux | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            _exit(errno);
        }
        struct flock verrou {};
        verrou.l_type = (drapeaux & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
        verrou.l_whence = SEEK_SET;
        _exit(fcntl(fd, F_SETLK, &verrou) == 0 ? 0 : errno);
    }
    int statut = 0;
    if (pid < 0 || waitpid(pid, &statut, 0) != pid || !WIFEXITED(statut)) {
        return -1;
    }
    return WEXITSTATUS(statut);
}

struct CasDroitsDuVerrou {
    std::string nom;
    unsigned dossier;   // les droits de donnee/, du groupe du magasin
    std::string masque; // le umask de la session
    int existant;       // les droits d'un .verrou déjà là, du compte de la session ; -1 : aucun
    unsigned attendu;   // ses droits après la session
};

std::ostream &operator<<(std::ostream &os, const CasDroitsDuVerrou &cas) { return os << cas.nom; }

const CasDroitsDuVerrou CAS_DROITS_DU_VERROU[] = {
    {"dossier_0755_cree_masque_022", 0755, "022", -1, 0600},
    {"dossier_0755_cree_masque_002", 0755, "002", -1, 0600},
    {"dossier_0755_cree_masque_077", 0755, "077", -1, 0600},
    {"dossier_0755_existant_0666", 0755, "022", 0666, 0600},
    {"dossier_0755_existant_0660", 0755, "002", 0660, 0600},
    {"dossier_0755_existant_0640", 0755, "077", 0640, 0600},
    // Le groupe lit les données mais n'enregistre pas : il ne doit pas pouvoir figer les
    // sauvegardes par un verrou partagé.
    {"dossier_2750_cree_masque_022", 02750, "022", -1, 0600},
    {"dossier_2750_existant_0640", 02750, "022", 0640, 0600},
    {"dossier_2770_cree_masque_022", 02770, "022", -1, 0660},
    {"dossier_2770_cree_masque_002", 02770, "002", -1, 0660},
    {"dossier_2770_cree_masque_077", 02770, "077", -1, 0660},
    {"dossier_2770_existant_0640", 02770, "022", 0640, 0660},
    {"dossier_2770_existant_0600", 02770, "077", 0600, 0660},
    {"dossier_2770_existant_0666", 02770, "002", 0666, 0660},
};

class DroitsDuVerrou : public PlusieursCaisses,
                       public ::testing::WithParamInterface<CasDroitsDuVerrou> {};

TEST_P(DroitsDuVerrou, SuiventLeDossierPasLeMasque) {
    const CasDroitsDuVerrou &cas = GetParam();
    if (geteuid() != 0) {
        GTEST_SKIP() << "il faut root pour essayer le verrou sous d'autres comptes";
    }
    // Les comptes essayés traversent les dossiers : seul .verrou doit leur résister.
    for (const fs::path &p : {jetable_.chemin(), magasin_}) {
        ASSERT_EQ(chmod(p.c_str(), 0755), 0) << p;
    }
    const fs::path dossier = magasin_ / "donnee";
    ASSERT_EQ(chown(dossier.c_str(), 0, GROUPE_MAGASIN), 0);
    ASSERT_EQ(chmod(dossier.c_str(), cas.dossier), 0);
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    const fs::path verrou = donnee(".verrou");
    if (cas.existant >= 0) {
        ASSERT_TRUE(ecrire_fichier(verrou, ""));
        ASSERT_EQ(chmod(verrou.c_str(), static_cast<mode_t>(cas.existant)), 0);
    }

    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(clientJusquAuDepart(2) + "0\n",
                              {"/bin/sh", "-c", "umask " + cas.masque + " && exec \"$0\""}));
    ASSERT_TRUE(caisse.finieProprement());
    EXPECT_EQ(fichier("client.txt"), registreDepartAvec("2 0.50 0\n", CLIENT_2_CREDITE));

    struct stat s {};
    ASSERT_EQ(lstat(verrou.c_str(), &s), 0);
    EXPECT_TRUE(S_ISREG(s.st_mode));
    EXPECT_EQ(s.st_mode & 07777, cas.attendu);
    EXPECT_EQ(s.st_uid, geteuid());
    // Sous le dossier à bit setgid, le verrou est du groupe du magasin.
    if ((cas.dossier & S_ISGID) != 0) {
        EXPECT_EQ(s.st_gid, GROUPE_MAGASIN);
    }
    const bool groupeEnregistre = (cas.dossier & S_IWGRP) != 0;
    for (const int drapeaux : {O_WRONLY, O_RDWR, O_RDONLY}) {
        EXPECT_EQ(essaiEtranger(verrou, drapeaux), EACCES) << "drapeaux " << drapeaux;
        // Un membre du groupe ne le tient que s'il peut enregistrer.
        EXPECT_EQ(essaiEtranger(verrou, drapeaux, true), groupeEnregistre ? 0 : EACCES)
            << "membre du groupe, drapeaux " << drapeaux;
    }
}

INSTANTIATE_TEST_SUITE_P(Verrou, DroitsDuVerrou, ::testing::ValuesIn(CAS_DROITS_DU_VERROU),
                         NomDuCas());

// Plusieurs comptes dans un groupe : le premier lancement, par le propriétaire sous le masque
// habituel, ne prive pas les caisses d'un autre compte du verrou, quel que soit leur masque.
TEST_F(PlusieursCaisses, CaissesDeDeuxComptesDuGroupe) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "il faut root et setpriv pour jouer des sessions sous d'autres comptes";
    }
    for (const fs::path &p : {jetable_.chemin(), magasin_}) {
        ASSERT_EQ(chmod(p.c_str(), 0755), 0) << p;
    }
    const fs::path dossier = magasin_ / "donnee";
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    for (const char *nom : {"", "articles.txt", "client.txt", "mdp.txt"}) {
        const fs::path p = dossier / nom;
        ASSERT_EQ(chown(p.c_str(), 0, GROUPE_MAGASIN), 0) << p;
        ASSERT_EQ(chmod(p.c_str(), *nom == '\0' ? 02770 : 0660), 0) << p;
    }
    Session &patron = nouvelle("patron");
    ASSERT_TRUE(patron.lancer(clientJusquAuDepart(1) + "0\n",
                              {"/bin/sh", "-c", "umask 022 && exec \"$0\""}));
    ASSERT_TRUE(patron.finieProprement());
    // Une caisse d'un autre compte du groupe, sous un masque qui ne laisse rien au groupe.
    const fs::path dossierProgramme = jetable_.chemin() / "programme";
    fs::create_directory(dossierProgramme);
    ASSERT_EQ(chmod(dossierProgramme.c_str(), 0755), 0);
    const fs::path programme = copie_du_programme(dossierProgramme);
    ASSERT_FALSE(programme.empty());
    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(clientJusquAuDepart(2) + "0\n",
                              {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                               "--groups=" + std::to_string(GROUPE_MAGASIN), "/bin/sh", "-c",
                               "umask 077 && exec \"$0\""},
                              -1, programme));
    ASSERT_TRUE(caisse.finieProprement());
    EXPECT_EQ(caisse.erreurs(), "");
    EXPECT_EQ(fichier("client.txt"),
              registreDepartAvec("1 0.25 0\n2 0.50 0\n",
                                 "1 " + solde_credite("0.25", 10.0F) + " 0\n" + CLIENT_2_CREDITE));
    struct stat s {};
    ASSERT_EQ(lstat(donnee(".verrou").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0660U);
}

// Un lien dur posé à la place du verrou vers un fichier de la session hors de donnee/ : le
// verrou sert tel quel, et ni lui ni ce fichier ne changent de droits.
TEST_F(PlusieursCaisses, VerrouLieAUnFichierDAilleurs) {
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    const fs::path dehors = magasin_.parent_path() / "dehors";
    ASSERT_TRUE(ecrire_fichier(dehors, "à ne pas toucher\n"));
    ASSERT_EQ(chmod(dehors.c_str(), 0666), 0);
    ASSERT_EQ(link(dehors.c_str(), donnee(".verrou").c_str()), 0);
    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(clientJusquAuDepart(2) + "0\n"));
    ASSERT_TRUE(caisse.finieProprement());
    EXPECT_EQ(caisse.erreurs(), "");
    EXPECT_EQ(fichier("client.txt"), registreDepartAvec("2 0.50 0\n", CLIENT_2_CREDITE));
    struct stat s {};
    ASSERT_EQ(stat(dehors.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0666U);
    EXPECT_EQ(s.st_nlink, 2U);
    EXPECT_EQ(lire_fichier(dehors), "à ne pas toucher\n");
}

// ---------------------------------------------------------------------------
// Les temporaires qu'une sauvegarde tuée a laissés : ceux de la table enregistrée partent,
// sous le verrou ; ceux d'une autre table et les autres noms restent. Sans verrou, rien ne
// part : une autre session pourrait être en train d'écrire le sien.

struct CasTemporaires {
    std::string nom;
    bool responsable;              // sinon une caisse
    bool verrouDossier;            // donnee/.verrou est un dossier : le verrou est inutilisable
    std::vector<std::string> otes; // ce qui doit disparaître
    std::string erreurs;           // le flux d'erreur attendu
    int enPlus = 0; // d'autres temporaires du registre, plus qu'une session n'en note
};

std::ostream &operator<<(std::ostream &os, const CasTemporaires &cas) { return os << cas.nom; }

// Le n-ième des temporaires en plus : ".client.txt.Tue10x", ".client.txt.Tue11x"…
std::string temporaireEnPlus(int n) { return ".client.txt.Tue" + std::to_string(10 + n) + "x"; }

const CasTemporaires CAS_TEMPORAIRES[] = {
    {"caisse", false, false, {".client.txt.Ab12Cd"}, ""},
    {"responsable", true, false, {".client.txt.Ab12Cd", ".articles.txt.Ab12Cd"}, ""},
    {"caisse_sans_verrou", false, true, {}, verrouInutilisable("Is a directory")},
    {"caisse_apres_beaucoup_de_sauvegardes_tuees", false, false, {".client.txt.Ab12Cd"}, "", 40},
};

class Temporaires : public PlusieursCaisses,
                    public ::testing::WithParamInterface<CasTemporaires> {};

// Les noms sous donnee/, triés.
std::vector<std::string> nomsSous(const fs::path &dossier) {
    std::vector<std::string> noms;
    for (const fs::directory_entry &e : fs::directory_iterator(dossier)) {
        noms.push_back(e.path().filename().string());
    }
    std::sort(noms.begin(), noms.end());
    return noms;
}

TEST_P(Temporaires, CeuxDeLaTableEnregistreePartent) {
    const CasTemporaires &cas = GetParam();
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    for (const char *nom : {".client.txt.Ab12Cd", ".articles.txt.Ab12Cd", ".client.txt.toolong7",
                            ".client.txt.ab1", "client.txt.Ab12Cd"}) {
        ASSERT_TRUE(ecrire_fichier(donnee(nom), "reste d'une sauvegarde\n")) << nom;
    }
    // Des noms de temporaire sur ce qui n'est pas un fichier ordinaire.
    ASSERT_EQ(mkdir(donnee(".client.txt.Xy34Zw").c_str(), 0755), 0);
    ASSERT_EQ(symlink("client.txt", donnee(".client.txt.Lk56Mn").c_str()), 0);
    std::vector<std::string> otes = cas.otes;
    for (int n = 0; n < cas.enPlus; ++n) {
        ASSERT_TRUE(ecrire_fichier(donnee(temporaireEnPlus(n)), "reste\n"));
        otes.push_back(temporaireEnPlus(n));
    }
    if (cas.verrouDossier) {
        ASSERT_EQ(mkdir(donnee(".verrou").c_str(), 0755), 0);
    } else {
        ASSERT_TRUE(ecrire_fichier(donnee(".verrou"), ""));
    }
    std::vector<std::string> attendus;
    for (const std::string &nom : nomsSous(magasin_ / "donnee")) {
        if (std::find(otes.begin(), otes.end(), nom) == otes.end()) {
            attendus.push_back(nom);
        }
    }

    Session &session = nouvelle("session");
    ASSERT_TRUE(
        session.lancer(cas.responsable ? "1\nHello\n8\n30\n12\n" : clientJusquAuDepart(2) + "0\n"));
    ASSERT_TRUE(session.attendreFin());
    EXPECT_TRUE(WIFEXITED(session.statut()) && WEXITSTATUS(session.statut()) == 0)
        << statut_texte(session.statut());
    EXPECT_EQ(session.erreurs(), cas.erreurs);
    // La sauvegarde a bien eu lieu, et n'a rien laissé d'autre.
    EXPECT_EQ(fichier("client.txt"), cas.responsable
                                         ? registreDepart() + "30 0.00 0\n"
                                         : registreDepartAvec("2 0.50 0\n", CLIENT_2_CREDITE));
    EXPECT_EQ(nomsSous(magasin_ / "donnee"), attendus);
    EXPECT_EQ(lire_fichier(donnee(".client.txt.toolong7")), "reste d'une sauvegarde\n");
}

INSTANTIATE_TEST_SUITE_P(Verrou, Temporaires, ::testing::ValuesIn(CAS_TEMPORAIRES), NomDuCas());

// ---------------------------------------------------------------------------
// Un chargement que d'autres sauvegardes devancent à chaque essai : une bibliothèque chargée
// avant le programme remplace donnee/client.txt juste après chacune de ses ouvertures hors du
// verrou. Le dernier essai se fait sous le verrou, où aucune sauvegarde ne le remplace : la
// session n'est pas refusée. Seul un fichier remplacé même sous le verrou (à la main) n'est
// pas lu en entier ; le fichier ouvert, qui n'est plus celui du nom, ne sert alors pas : le
// numéro qu'il contient est refusé, comme s'il était vide.

struct CasNomRemplace {
    std::string nom;
    bool sousLeVerrou; // remplacé aussi sous le verrou
    bool verrouTenu;   // un autre processus tient le verrou quand le dernier essai le demande
};

std::ostream &operator<<(std::ostream &os, const CasNomRemplace &cas) { return os << cas.nom; }

const CasNomRemplace CAS_NOM_REMPLACE[] = {
    {"dernier_essai_sous_le_verrou", false, false},
    {"dernier_essai_apres_une_longue_attente", false, true},
    {"remplace_meme_sous_le_verrou", true, false},
};

class NomRemplace : public PlusieursCaisses,
                    public ::testing::WithParamInterface<CasNomRemplace> {};

TEST_P(NomRemplace, AChaqueEssaiDuChargement) {
    const CasNomRemplace &cas = GetParam();
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    const std::string saisie = "2\n7\n";
    // Sans remplacement, le client 7 est reconnu.
    Session &temoin = nouvelle("temoin");
    ASSERT_TRUE(temoin.lancer(saisie));
    temoin.fermerEntree();
    ASSERT_TRUE(temoin.attendreFin());
    const std::string question = "Veuillez saisir votre numéro de client : ";
    const std::string debut = temoin.sortie().substr(0, temoin.sortie().find(question));
    const std::string reconnu =
        "Voulez-vous définir un budget à ne pas dépasser ? (1 pour Oui, 0 pour Non) : ";
    ASSERT_EQ(temoin.sortie(), debut + question + reconnu);

    std::optional<Tenant> tenant;
    if (cas.verrouTenu) {
        tenant.emplace(Tenant{tenirVerrou(donnee(".verrou"))});
        ASSERT_GT(tenant->pid, 0);
    }
    const char *asan = std::getenv("ASAN_OPTIONS");
    const fs::path journal = sorties_ / "remplacements";
    // Le contrôle de l'ordre des bibliothèques d'AddressSanitizer refuserait celle-ci.
    const std::vector<std::string> prefixe = {
        "/usr/bin/env", std::string("LD_PRELOAD=") + MAGASIN_NOM_REMPLACE,
        "MAGASIN_JOURNAL_REMPLACEMENTS=" + journal.string(),
        std::string("MAGASIN_REMPLACER_SOUS_VERROU=") + (cas.sousLeVerrou ? "1" : "0"),
        "ASAN_OPTIONS=" + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0"};
    Session &essai = nouvelle("essai");
    ASSERT_TRUE(essai.lancer(saisie, prefixe));
    if (tenant) {
        // Le dernier essai attend le verrou, et le dit au bout d'une seconde.
        const auto limite = Horloge::now() + ATTENTE;
        while (occurrences(essai.erreurs(), LIGNE_ATTENTE) == 0 && !essai.terminee() &&
               Horloge::now() < limite) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(attendLeVerrou(essai.pid())) << appelInattendu;
        EXPECT_EQ(essai.erreurs(), LIGNE_ATTENTE);
        EXPECT_EQ(essai.sortie().find(question), std::string::npos) << essai.sortie();
        ASSERT_TRUE(tenant->tuer());
    }
    essai.fermerEntree();
    ASSERT_TRUE(essai.attendreFin());
    // Huit essais remplacés, puis le dernier, sous le verrou.
    const std::string remplacements = lire_fichier(journal).value_or("");
    EXPECT_EQ(occurrences(remplacements, "remplacé\n"), cas.sousLeVerrou ? 9U : 8U);
    EXPECT_EQ(occurrences(remplacements, "ouvert sous le verrou\n"), cas.sousLeVerrou ? 0U : 1U);
    EXPECT_EQ(essai.statut(), temoin.statut());
    const std::string fin = "\nFin de saisie : session interrompue sans sauvegarde.\n";
    ASSERT_EQ(temoin.erreurs(), fin);
    if (cas.sousLeVerrou) {
        EXPECT_EQ(essai.erreurs(),
                  "Fichier donnee/client.txt : lecture incomplète, il ne sera pas réécrit.\n" +
                      fin);
        EXPECT_EQ(essai.sortie(),
                  debut + question + "ERREUR : Veuillez entrer un numéro de client valide : ");
    } else {
        EXPECT_EQ(essai.erreurs(), (cas.verrouTenu ? LIGNE_ATTENTE : "") + fin);
        EXPECT_EQ(essai.sortie(), debut + question + reconnu);
    }
    // Les mêmes octets, et rien d'autre à côté que le verrou.
    EXPECT_EQ(fichier("client.txt"), registreDepart());
    EXPECT_EQ(nomsSous(magasin_ / "donnee"),
              (std::vector<std::string>{".verrou", "articles.txt", "client.txt", "mdp.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Chargement, NomRemplace, ::testing::ValuesIn(CAS_NOM_REMPLACE),
                         NomDuCas());

// ---------------------------------------------------------------------------
// Sur un volume partagé, une autre machine a remplacé le registre : une ouverture, un état
// ou une lecture (après un premier bloc partiel, des lignes déjà rangées) échoue une fois
// avec ESTALE. Le chargement recommence depuis le début : le registre est lu en entier, sans
// aucune ligne deux fois.

class Perime : public PlusieursCaisses, public ::testing::WithParamInterface<std::string> {};

TEST_P(Perime, LeChargementRecommenceSansLigneEnDouble) {
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    const char *asan = std::getenv("ASAN_OPTIONS");
    const fs::path journal = sorties_ / "perime";
    const std::vector<std::string> prefixe = {
        "/usr/bin/env", std::string("LD_PRELOAD=") + MAGASIN_PERIME, "MAGASIN_PERIME=" + GetParam(),
        "MAGASIN_JOURNAL_PERIME=" + journal.string(),
        "ASAN_OPTIONS=" + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0"};
    Session &caisse = nouvelle("caisse");
    ASSERT_TRUE(caisse.lancer(clientJusquAuDepart(7) + "0\n", prefixe));
    ASSERT_TRUE(caisse.finieProprement());
    EXPECT_EQ(lire_fichier(journal), "périmé\n") << "l'échec n'a pas été provoqué";
    EXPECT_EQ(caisse.erreurs(), "");
    EXPECT_EQ(fichier("client.txt"),
              registreDepartAvec("7 1.75 0\n", "7 " + solde_credite("1.75", 10.0F) + " 0\n"));
}

INSTANTIATE_TEST_SUITE_P(Chargement, Perime, ::testing::Values("openat", "fstatat", "read"));

// ---------------------------------------------------------------------------
// Huit caisses attendent le verrou, sur les deux machines, pendant qu'un processus de la
// machine B le tient ; quatre sont tuées (SIGKILL, ou SIGHUP : un terminal fermé). Sur un
// volume FUSE, une demande de verrou en attente qu'un signal interrompt peut ne jamais
// recevoir de réponse : les tuées ne doivent pas y rester, ni bloquer les autres. Elles
// disparaissent, le verrou rendu les quatre autres enregistrent, puis une nouvelle caisse sur
// chaque machine. Le blocage ne vient pas à chaque fois : l'essai se répète.

class CaissesTuees : public PlusieursCaisses,
                     public ::testing::WithParamInterface<std::tuple<int, int>> {
  protected:
    int signal() const { return std::get<0>(GetParam()); }
};

TEST_P(CaissesTuees, EnAttendantLeVerrouNeBloquentRien) {
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), registreDepart()));
    Tenant tenant{tenirVerrou(postes_[1] / "donnee" / ".verrou")};
    ASSERT_GT(tenant.pid, 0);
    auto caisses = clientsAuDepart(
        8, [](int i) { return i + 1; }, [](int) { return 1; });
    ASSERT_FALSE(HasFailure()) << "les caisses ne sont pas toutes arrivées au départ";
    relacher(caisses, "0\n");
    // Toutes attendent le verrou depuis plus d'une seconde.
    const auto limite = Horloge::now() + ATTENTE;
    for (auto &c : caisses) {
        while (c->attentes() == 0 && !c->terminee() && Horloge::now() < limite) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(c->attentes(), 1U) << c->erreurs();
    }
    // Les quatre premières : deux sur chaque machine.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(kill(caisses[i]->pid(), signal()), 0);
    }
    const auto tuees = Horloge::now() + std::chrono::seconds(2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(caisses[i]->attendreFin(tuees)) << "caisse " << i << " encore là";
        EXPECT_TRUE(WIFSIGNALED(caisses[i]->statut()) && WTERMSIG(caisses[i]->statut()) == signal())
            << statut_texte(caisses[i]->statut());
    }
    ASSERT_TRUE(tenant.tuer());
    for (int i = 4; i < 8; ++i) {
        EXPECT_TRUE(caisses[i]->finieProprement());
    }
    // Le volume sert encore, depuis les deux machines.
    for (int numero : {9, 10}) {
        Session &nouvelle_caisse = nouvelle("nouvelle" + std::to_string(numero));
        ASSERT_TRUE(nouvelle_caisse.lancer(clientJusquAuDepart(numero) + "0\n"));
        EXPECT_TRUE(nouvelle_caisse.finieProprement());
    }
    // Les clients des caisses tuées n'ont rien reçu ; tous les autres, une unité de 101.
    std::string attendu;
    for (int k = 1; k <= CLIENTS; ++k) {
        const std::string depart = deuxDecimales(k * 0.25);
        attendu +=
            std::to_string(k) + " " + (k > 4 ? solde_credite(depart, 10.0F) : depart) + " 0\n";
    }
    EXPECT_EQ(fichier("client.txt"), attendu);
}

INSTANTIATE_TEST_SUITE_P(Verrou, CaissesTuees,
                         ::testing::Combine(::testing::Values(SIGKILL, SIGHUP),
                                            ::testing::Range(1, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
                             return std::string(std::get<0>(info.param) == SIGKILL ? "SIGKILL_"
                                                                                   : "SIGHUP_") +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------
// Seize caisses enchaînent des sessions entières, sur les deux machines : aucune n'est
// refusée au chargement (la lecture incomplète d'un registre que les autres sauvegardes
// remplacent), et tous les crédits restent.

TEST_F(PlusieursCaisses, SeizeCaissesAucuneRefuseeAuChargement) {
    constexpr int EN_MEME_TEMPS = 16;
    constexpr int PAR_CLIENT = 19; // 304 sessions en tout
    constexpr int SESSIONS = EN_MEME_TEMPS * PAR_CLIENT;
    std::string depart;
    for (int k = 1; k <= EN_MEME_TEMPS; ++k) {
        depart += std::to_string(k) + " " + deuxDecimales(k * 0.25) + " 0\n";
    }
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), depart));
    std::vector<std::unique_ptr<Session>> enCours(EN_MEME_TEMPS);
    std::vector<int> duClient(EN_MEME_TEMPS, 0);
    int lancees = 0;
    int refusees = 0;
    const auto limite = Horloge::now() + std::chrono::seconds(300);
    // Chaque place a son client : une session y remplace la précédente, finie, jusqu'à
    // PAR_CLIENT sessions.
    for (int finies = 0; finies < SESSIONS && Horloge::now() < limite;) {
        for (int place = 0; place < EN_MEME_TEMPS; ++place) {
            std::unique_ptr<Session> &s = enCours[place];
            if (s && !s->terminee()) {
                continue;
            }
            if (s) {
                ++finies;
                if (!s->finieProprement()) {
                    ++refusees;
                    ADD_FAILURE() << "session refusée : " << s->erreurs();
                }
                s.reset();
            }
            if (duClient[place] < PAR_CLIENT) {
                s = std::make_unique<Session>(poste(), sorties_,
                                              "caisse" + std::to_string(lancees));
                ASSERT_TRUE(s->lancer(clientJusquAuDepart(place + 1) + "0\n"));
                ++duClient[place];
                ++lancees;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(lancees, SESSIONS);
    EXPECT_EQ(refusees, 0);
    std::string attendu;
    for (int k = 1; k <= EN_MEME_TEMPS; ++k) {
        std::string solde = deuxDecimales(k * 0.25);
        for (int c = 0; c < PAR_CLIENT; ++c) {
            solde = solde_credite(solde, 10.0F);
        }
        attendu += std::to_string(k) + " " + solde + " 0\n";
    }
    EXPECT_EQ(fichier("client.txt"), attendu);
}

} // namespace

// ---------------------------------------------------------------------------
// Une machine coupée du volume pendant que sa caisse enregistre (tests/deux_machines.sh
// --coupure) : la caisse X de la machine B a pris le verrou et relu le registre, puis reste
// figée avant d'écrire son temporaire (la bibliothèque tests/panne.cpp la tient là) ; le réseau de
// B est coupé assez longtemps pour que le serveur la tienne pour morte et rende son verrou ; la
// caisse Y de A enregistre son crédit ; le réseau revient, puis X repart. Avant de renommer,
// X redemande son verrou et regarde le nom : il a été perdu, l'enregistrement recommence sur
// le registre de Y. Les deux crédits restent, ou X dit que le verrou a été perdu et celui de
// Y reste ; jamais un crédit perdu sans un mot.

// Attend que f() soit vrai, au plus limite.
template <class F> bool attendreQue(F f, std::chrono::seconds limite) {
    const auto fin = Horloge::now() + limite;
    while (!f()) {
        if (Horloge::now() >= fin) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST_F(PlusieursCaisses, MachineCoupeePendantSaSauvegarde) {
    const char *couper = std::getenv("MAGASIN_COUPER");
    const char *retablir = std::getenv("MAGASIN_RETABLIR");
    if (couper == nullptr || retablir == nullptr || postes_[0] == postes_[1]) {
        GTEST_SKIP() << "sans machine B à couper (tests/deux_machines.sh --coupure)";
    }
    ASSERT_TRUE(ecrire_fichier(donnee("client.txt"), "1 0.25 0\n2 0.50 0\n"));
    const fs::path tenue = sorties_ / "relache";
    const fs::path atteinte = sorties_ / "relache.atteint";
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> tenir = {
        "/usr/bin/env",
        std::string("LD_PRELOAD=") + MAGASIN_PANNE,
        "MAGASIN_PANNE_APPEL=write",
        "MAGASIN_PANNE_CIBLE=temporaire",
        "MAGASIN_PANNE_SOUS_VERROU=1",
        "MAGASIN_PANNE_ATTENDRE=" + tenue.string(),
        "ASAN_OPTIONS=" + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0"};
    Session x(postes_[1], sorties_, "x");
    ASSERT_TRUE(x.lancer(clientJusquAuDepart(1) + "0\n", tenir));
    ASSERT_TRUE(attendreQue([&] { return fs::exists(atteinte); }, std::chrono::seconds(20)))
        << x.sortie() << x.erreurs();

    ASSERT_EQ(std::system(couper), 0) << couper;
    // Rendu par le serveur une fois B tenue pour morte, le verrou vient à Y.
    Session y(postes_[0], sorties_, "y");
    ASSERT_TRUE(y.lancer(clientJusquAuDepart(2) + "0\n"));
    const bool yFinie = y.finieProprement(Horloge::now() + std::chrono::seconds(90));
    ASSERT_EQ(std::system(retablir), 0) << retablir;
    ASSERT_TRUE(yFinie) << y.erreurs();
    const std::string deY = fichier("client.txt");
    const std::string deuxCredite = "2 " + solde_credite("0.50", 10.0F) + " 0\n";
    EXPECT_EQ(deY, "1 0.25 0\n" + deuxCredite);
    // B revenue et qui voit le registre de Y, X repart.
    const fs::path vuDeB = postes_[1] / "donnee" / "client.txt";
    EXPECT_TRUE(attendreQue([&] { return lire_fichier(vuDeB) == deY; }, std::chrono::seconds(60)));
    ASSERT_TRUE(ecrire_fichier(tenue, ""));
    ASSERT_TRUE(x.attendreFin(Horloge::now() + std::chrono::seconds(90))) << x.sortie();
    EXPECT_TRUE(WIFEXITED(x.statut()) && WEXITSTATUS(x.statut()) == 0) << statut_texte(x.statut());
    const std::string perdu =
        "Fichier donnee/client.txt non réécrit : le verrou donnee/.verrou a été perdu.\n";
    const std::string erreursDeX = horsAttentes(x.erreurs());
    if (erreursDeX.empty()) {
        EXPECT_EQ(fichier("client.txt"),
                  "1 " + solde_credite("0.25", 10.0F) + " 0\n" + deuxCredite);
    } else {
        EXPECT_EQ(erreursDeX, perdu);
        EXPECT_EQ(fichier("client.txt"), deY);
    }
}
