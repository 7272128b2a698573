// Le programme sur un vrai terminal (pseudo-terminal) : les mots de passe se tapent
// sans écho, un retour à la ligne suit chaque saisie cachée, et l'écho revient
// ensuite, y compris quand l'entrée se termine pendant la saisie.
//
// Le test garde son propre descripteur de l'esclave ouvert : les réglages du
// terminal restent lisibles pendant la session et après la fin du programme.
//
// Un signal reçu pendant une saisie cachée rend l'écho avant d'agir ; le programme
// lancé ici est seul dans sa session (groupe orphelin), un arrêt y est donc sans
// effet et la saisie reprend, écho coupé de nouveau.

#include <gtest/gtest.h>

#include "commun.h"
#include "interface_resp.h"
#include "textes.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Horloge = std::chrono::steady_clock;
constexpr auto kDelai = std::chrono::seconds(10);

namespace t = textes;

const std::string kDemandeInterface = t::DEMANDE_INTERFACE;
const std::string kDemandeMdp = t::DEMANDE_MDP;
const std::string kBienvenue =
    ligne(t::BORD_BIENVENUE) + ligne(t::BIENVENUE) + ligne(t::BORD_BIENVENUE);
const std::string kRefus = ligne(t::BORD_REFUS) + ligne(t::REFUS_MDP) + ligne(t::BORD_REFUS);
const std::string kDemandeMenu = t::DEMANDE_CHOIX;
const std::string kFinDeSaisie = t::FIN_DE_SAISIE;
const std::string kNouveauMot = t::NOUVEAU_MDP;
const std::string kConfirmation = ligne(t::CONFIRMATION_MDP);
const std::string kDecalage = ligne(t::NOUVEAU_DECALAGE);
const std::string kMdpModifie = ligne(t::MDP_MODIFIE);
// Le menu du responsable tel que le programme l'écrit.
const std::string kMenu = ecran_du_programme(affiche_resp);

// Le programme lancé sur un pseudo-terminal ; tout ce qu'il affiche (échos du
// terminal compris) s'accumule dans sortie(), sans les \r ajoutés par le terminal.
class SessionTerminal {
  public:
    ~SessionTerminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (maitre_ >= 0)
            close(maitre_);
        if (esclave_ >= 0)
            close(esclave_);
    }

    // Faux quand aucun pseudo-terminal n'a pu être ouvert.
    bool ouvrir() {
        if (openpty(&maitre_, &esclave_, nullptr, nullptr, nullptr) != 0) {
            maitre_ = esclave_ = -1;
            return false;
        }
        (void)fcntl(maitre_, F_SETFD, FD_CLOEXEC);
        (void)fcntl(esclave_, F_SETFD, FD_CLOEXEC);
        return true;
    }

    // ignores : signaux que le lanceur ignore, hérités tels quels par le programme.
    bool lancer(const fs::path &dossier, const std::vector<int> &ignores) {
        const std::string rep = dossier.string();
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            setsid();
            (void)ioctl(esclave_, TIOCSCTTY, 0);
            if (dup2(esclave_, 0) < 0 || dup2(esclave_, 1) < 0 || dup2(esclave_, 2) < 0)
                _exit(127);
            if (chdir(rep.c_str()) != 0)
                _exit(127);
            for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGPIPE})
                (void)signal(sig, SIG_DFL);
            for (const int sig : ignores)
                (void)signal(sig, SIG_IGN);
            execl(MAGASIN_BIN, MAGASIN_BIN, static_cast<char *>(nullptr));
            _exit(127);
        }
        return true;
    }

    void taper(const std::string &texte) {
        std::size_t fait = 0;
        while (fait < texte.size()) {
            const ssize_t n = write(maitre_, texte.data() + fait, texte.size() - fait);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            fait += static_cast<std::size_t>(n);
        }
    }

    // Lit jusqu'à voir le texte après la position depuis ; faux au délai dépassé.
    bool attendre_texte(const std::string &texte, std::size_t depuis = 0) {
        const auto limite = Horloge::now() + kDelai;
        while (sortie_.find(texte, depuis) == std::string::npos) {
            if (!lire_un_peu(limite))
                return sortie_.find(texte, depuis) != std::string::npos;
        }
        return true;
    }

    // Attend que l'écho du terminal soit dans l'état voulu ; faux au délai dépassé.
    bool attendre_echo(bool allume) {
        const auto limite = Horloge::now() + kDelai;
        while (Horloge::now() < limite) {
            if (echo_allume() == allume)
                return true;
            lire_un_peu(Horloge::now() + std::chrono::milliseconds(10));
        }
        return echo_allume() == allume;
    }

    bool signaler(int sig) const { return kill(pid_, sig) == 0; }

    // Attend que le programme dorme de nouveau (dans sa lecture) sans signal en
    // attente : un signal envoyé a alors fini d'être traité. Faux s'il est mort, ou
    // au délai dépassé.
    bool attendre_repos() {
        const auto limite = Horloge::now() + kDelai;
        int de_suite = 0;
        while (Horloge::now() < limite) {
            const std::string etat = status();
            const std::string vu = champ(etat, "State");
            if (vu.empty() || vu[0] == 'Z' || vu[0] == 'X')
                return false;
            const bool repos =
                vu[0] == 'S' && masque(etat, "SigPnd") == 0 && masque(etat, "ShdPnd") == 0;
            // Deux relevés de suite : pas un passage entre deux appels système.
            de_suite = repos ? de_suite + 1 : 0;
            if (de_suite == 2)
                return true;
            lire_un_peu(Horloge::now() + std::chrono::milliseconds(10));
        }
        return false;
    }

    bool signal_ignore(int sig) const { return dans_masque("SigIgn", sig); }
    bool signal_capte(int sig) const { return dans_masque("SigCgt", sig); }

    // État et signaux du processus tels que le noyau les montre, pour les messages d'échec.
    std::string etat_processus() const {
        const std::string etat = status();
        std::string r;
        for (const char *nom : {"State", "SigPnd", "ShdPnd", "SigBlk", "SigIgn", "SigCgt"})
            r += std::string(nom) + ": " + champ(etat, nom) + "\n";
        return r;
    }

    bool echo_allume() const {
        termios t{};
        if (tcgetattr(esclave_, &t) != 0)
            return false;
        return (t.c_lflag & ECHO) != 0;
    }

    // Attend la fin du programme, puis relève ce qui reste à lire.
    // Rend le statut de sortie, ou -1 (tué au délai dépassé, ou mort par signal) ;
    // statut() garde le statut entier au sens de waitpid.
    int attendre_fin() {
        const auto limite = Horloge::now() + kDelai;
        int &statut = statut_;
        while (true) {
            const pid_t r = waitpid(pid_, &statut, WNOHANG);
            if (r == pid_)
                break;
            if (Horloge::now() >= limite) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &statut, 0);
                pid_ = -1;
                return -1;
            }
            lire_un_peu(Horloge::now() + std::chrono::milliseconds(20));
        }
        pid_ = -1;
        while (lire_un_peu(Horloge::now() + std::chrono::milliseconds(50))) {
        }
        return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
    }

    const std::string &sortie() const { return sortie_; }
    int statut() const { return statut_; }

  private:
    std::string status() const {
        return lire_fichier("/proc/" + std::to_string(pid_) + "/status").value_or("");
    }
    // Valeur d'un champ "Nom:\tvaleur" de /proc/<pid>/status ; vide s'il manque.
    static std::string champ(const std::string &etat, const std::string &nom) {
        const std::size_t debut = etat.find("\n" + nom + ":\t");
        if (debut == std::string::npos)
            return "";
        const std::size_t valeur = debut + nom.size() + 3;
        return etat.substr(valeur, etat.find('\n', valeur) - valeur);
    }
    bool dans_masque(const std::string &nom, int sig) const {
        return ((masque(status(), nom) >> (sig - 1)) & 1U) != 0;
    }
    // Masque de signaux en hexadécimal ; tout à 1 quand il manque.
    static unsigned long long masque(const std::string &etat, const std::string &nom) {
        const std::string v = champ(etat, nom);
        return v.empty() ? ~0ULL : std::strtoull(v.c_str(), nullptr, 16);
    }

    // Une lecture au plus ; faux quand rien n'est arrivé avant la limite.
    bool lire_un_peu(Horloge::time_point limite) {
        const auto reste =
            std::chrono::duration_cast<std::chrono::milliseconds>(limite - Horloge::now());
        pollfd p{maitre_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<long long>(reste.count(), 0))) <= 0)
            return false;
        char tampon[4096];
        const ssize_t n = read(maitre_, tampon, sizeof tampon);
        if (n <= 0)
            return false;
        for (ssize_t k = 0; k < n; ++k)
            if (tampon[k] != '\r')
                sortie_ += tampon[k];
        return true;
    }

    int maitre_ = -1;
    int esclave_ = -1;
    pid_t pid_ = -1;
    int statut_ = 0;
    std::string sortie_;
};

// Chaque test part d'une session arrivée à la question du mot de passe, écho coupé.
class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dossier.chemin().empty()) << "mkdtemp: " << dossier.erreur();
        // Les trois fichiers de données, dans un dossier de travail jetable.
        const fs::path donnee = dossier.chemin() / "donnee";
        ASSERT_TRUE(fs::create_directory(donnee)) << donnee;
        ASSERT_TRUE(ecrire_fichier(donnee / "articles.txt", "\t 1\t  2.50\t 4.00\t 10.00\n"));
        ASSERT_TRUE(ecrire_fichier(donnee / "client.txt", "1 3.00 0\n"));
        ASSERT_TRUE(ecrire_fichier(donnee / "mdp.txt", "Khoor 3"));
        if (!session.ouvrir())
            GTEST_SKIP() << "no pseudo-terminal available: " << std::strerror(errno);
        ASSERT_TRUE(session.lancer(dossier.chemin(), ignores)) << "fork: " << std::strerror(errno);
        ASSERT_TRUE(session.attendre_texte(kDemandeInterface)) << session.sortie();
        session.taper("1\n");
        ASSERT_TRUE(session.attendre_texte(kDemandeMdp)) << session.sortie();
        ASSERT_TRUE(session.attendre_echo(false)) << "echo still on while the password is read\n"
                                                  << session.sortie();
    }

    // Connexion acceptée, puis option 11 jusqu'à la question du nouveau mot, écho coupé.
    void aller_au_nouveau_mot() {
        session.taper("Hello\n");
        ASSERT_TRUE(session.attendre_texte(kDemandeMenu)) << session.sortie();
        ASSERT_TRUE(session.attendre_echo(true));
        session.taper("11\n");
        ASSERT_TRUE(session.attendre_texte("sinon entrez 1\n")) << session.sortie();
        session.taper("0\n");
        ASSERT_TRUE(session.attendre_texte(kNouveauMot)) << session.sortie();
        ASSERT_TRUE(session.attendre_echo(false)) << "echo on while the new password is read";
    }

    std::string mdp() const {
        return lire_fichier(dossier.chemin() / "donnee" / "mdp.txt").value_or("<absent>");
    }

    DossierJetable dossier{"magasin_pty"};
    SessionTerminal session;
    std::vector<int> ignores; // fixé par le constructeur d'un dérivé, avant SetUp
};

// Le lanceur ignore SIGINT (comme un shell pour une commande lancée en arrière-plan).
class TerminalSansInterruption : public Terminal {
  protected:
    TerminalSansInterruption() { ignores = {SIGINT}; }
};

TEST_F(Terminal, MotDePasseTapeSansEchoPuisEchoRetabli) {
    session.taper("Hello\n");
    ASSERT_TRUE(session.attendre_texte(kDemandeMenu)) << session.sortie();

    const std::string &s = session.sortie();
    EXPECT_EQ(s.find("Hello"), std::string::npos) << "the password was echoed:\n" << s;
    // Le retour à la ligne que l'utilisateur n'a pas vu est écrit par le programme.
    EXPECT_NE(s.find(std::string(kDemandeMdp) + "\n" + kBienvenue), std::string::npos) << s;
    EXPECT_TRUE(session.echo_allume()) << "echo not restored after the password";

    // Écho revenu : la réponse au menu s'affiche telle qu'elle est tapée.
    const std::size_t avant = s.size();
    session.taper("12\n");
    EXPECT_TRUE(session.attendre_texte(ligne(t::AU_REVOIR), avant)) << session.sortie();
    EXPECT_EQ(session.attendre_fin(), 0);
    EXPECT_NE(session.sortie().find(kMenu + kDemandeMenu + "12\n" + ligne(t::ARTICLES_SAUVES)),
              std::string::npos)
        << session.sortie();
    EXPECT_TRUE(session.echo_allume());
}

TEST_F(Terminal, FinDeSaisieAuMotDePasseRetablitEcho) {
    session.taper("\x04"); // ^D en début de ligne : fin de l'entrée
    EXPECT_EQ(session.attendre_fin(), 0);
    // Mot vide : refus ordinaire, précédé du retour à la ligne.
    EXPECT_NE(session.sortie().find(std::string(kDemandeMdp) + "\n" + kRefus), std::string::npos)
        << session.sortie();
    EXPECT_TRUE(session.echo_allume()) << "echo left off after the end of input";
    EXPECT_EQ(mdp(), "Khoor 3");
}

TEST_F(Terminal, ChangementDeMotDePasseSansEcho) {
    ASSERT_NO_FATAL_FAILURE(aller_au_nouveau_mot());
    session.taper("Secret\n");
    ASSERT_TRUE(session.attendre_texte(kConfirmation)) << session.sortie();
    ASSERT_TRUE(session.attendre_echo(false)) << "echo on while the confirmation is read";
    session.taper("Secret\n");
    ASSERT_TRUE(session.attendre_texte(kDecalage)) << session.sortie();
    ASSERT_TRUE(session.attendre_echo(true)) << "echo not restored for the shift";
    session.taper("4\n");
    ASSERT_TRUE(session.attendre_texte(kMdpModifie)) << session.sortie();
    ASSERT_TRUE(session.attendre_texte(kDemandeMenu, session.sortie().find(kMdpModifie)))
        << session.sortie();
    session.taper("12\n");
    EXPECT_EQ(session.attendre_fin(), 0);

    const std::string &s = session.sortie();
    EXPECT_EQ(s.find("Secret"), std::string::npos) << "a password was echoed:\n" << s;
    // Un retour à la ligne après chacune des deux saisies cachées ; le décalage,
    // lui, s'affiche à la frappe.
    EXPECT_NE(
        s.find("0\n" + kNouveauMot + "\n" + kConfirmation + "\n" + kDecalage + "4\n" + kMdpModifie),
        std::string::npos)
        << s;
    EXPECT_EQ(mdp(), "Wigvix 4");
}

TEST_F(Terminal, FinDeSaisiePendantLeNouveauMotRetablitEcho) {
    ASSERT_NO_FATAL_FAILURE(aller_au_nouveau_mot());
    session.taper("\x04");
    EXPECT_EQ(session.attendre_fin(), 2);
    // Le terminal reçoit sortie et erreurs mêlées : le retour à la ligne de la
    // saisie cachée, puis le message de fin.
    EXPECT_NE(session.sortie().find(std::string(kNouveauMot) + "\n" + kFinDeSaisie),
              std::string::npos)
        << session.sortie();
    EXPECT_TRUE(session.echo_allume()) << "echo left off after the end of input";
    EXPECT_EQ(mdp(), "Khoor 3");
}

// Le mot tapé après un arrêt (Ctrl-Z) resté sans effet, puis une reprise, reste caché.
TEST_F(Terminal, ArretPendantLeMotDePasseRecoupeEcho) {
    ASSERT_TRUE(session.signaler(SIGTSTP)) << std::strerror(errno);
    ASSERT_TRUE(session.attendre_repos()) << "SIGTSTP not handled:\n" << session.etat_processus();
    EXPECT_FALSE(session.echo_allume()) << "echo left on after SIGTSTP";
    // Le gestionnaire est remis en place pour un arrêt suivant.
    EXPECT_TRUE(session.signal_capte(SIGTSTP)) << session.etat_processus();
    ASSERT_TRUE(session.signaler(SIGCONT)) << std::strerror(errno);
    ASSERT_TRUE(session.attendre_repos()) << "not at rest after SIGCONT:\n"
                                          << session.etat_processus();
    session.taper("Hello\n");
    ASSERT_TRUE(session.attendre_texte(kDemandeMenu)) << session.sortie();

    const std::string &s = session.sortie();
    EXPECT_EQ(s.find("Hello"), std::string::npos) << "the password was echoed:\n" << s;
    EXPECT_NE(s.find(std::string(kDemandeMdp) + "\n" + kBienvenue), std::string::npos) << s;
    EXPECT_TRUE(session.echo_allume()) << "echo not restored after the password";
    session.taper("12\n");
    EXPECT_EQ(session.attendre_fin(), 0);
    EXPECT_TRUE(session.echo_allume());
}

// Un signal ignoré par le lanceur n'est pas détourné pendant la saisie cachée : il
// ne tue pas le programme, et il est encore ignoré ensuite.
TEST_F(TerminalSansInterruption, SignalIgnoreResteIgnorePendantLeMotDePasse) {
    EXPECT_TRUE(session.signal_ignore(SIGINT)) << "SIGINT caught during the read:\n"
                                               << session.etat_processus();
    ASSERT_TRUE(session.signaler(SIGINT)) << std::strerror(errno);
    ASSERT_TRUE(session.attendre_repos()) << "the program did not survive SIGINT:\n"
                                          << session.etat_processus();
    EXPECT_FALSE(session.echo_allume()) << "echo turned on by SIGINT";
    session.taper("Hello\n");
    ASSERT_TRUE(session.attendre_texte(kDemandeMenu)) << session.sortie();

    const std::string &s = session.sortie();
    EXPECT_EQ(s.find("Hello"), std::string::npos) << "the password was echoed:\n" << s;
    EXPECT_NE(s.find(std::string(kDemandeMdp) + "\n" + kBienvenue), std::string::npos) << s;
    EXPECT_TRUE(session.signal_ignore(SIGINT)) << "SIGINT no longer ignored after the read";
    session.taper("12\n");
    EXPECT_EQ(session.attendre_fin(), 0);
}

// SIGTERM pendant la saisie cachée : le programme meurt de ce signal, écho rendu.
TEST_F(Terminal, TerminaisonPendantLeMotDePasseRetablitEcho) {
    ASSERT_TRUE(session.signaler(SIGTERM)) << std::strerror(errno);
    EXPECT_EQ(session.attendre_fin(), -1);
    EXPECT_TRUE(WIFSIGNALED(session.statut()) && WTERMSIG(session.statut()) == SIGTERM)
        << statut_texte(session.statut());
    EXPECT_TRUE(session.echo_allume()) << "echo left off after SIGTERM";
    EXPECT_EQ(mdp(), "Khoor 3");
}

// Un signal qui termine le programme, reçu pendant l'une des trois saisies cachées :
// le programme en meurt, l'écho est rendu au terminal et le mot de passe n'a pas changé.
enum class SaisieCachee { Connexion, NouveauMot, Confirmation };

struct CasSignal {
    std::string nom;
    int signal;
    SaisieCachee saisie;
};

class SignalPendantSaisieCachee : public Terminal, public ::testing::WithParamInterface<CasSignal> {
  protected:
    // Amène la session jusqu'à la saisie voulue, écho coupé.
    void aller_a_la_saisie(SaisieCachee saisie) {
        if (saisie == SaisieCachee::Connexion)
            return; // SetUp s'arrête à la question du mot de passe
        ASSERT_NO_FATAL_FAILURE(aller_au_nouveau_mot());
        if (saisie == SaisieCachee::NouveauMot)
            return;
        session.taper("Secret\n");
        ASSERT_TRUE(session.attendre_texte(kConfirmation)) << session.sortie();
        ASSERT_TRUE(session.attendre_echo(false)) << "echo on while the confirmation is read";
    }
};

TEST_P(SignalPendantSaisieCachee, EchoRetabliPuisMortParLeSignal) {
    const CasSignal &cas = GetParam();
    ASSERT_NO_FATAL_FAILURE(aller_a_la_saisie(cas.saisie));
    ASSERT_TRUE(session.signaler(cas.signal)) << std::strerror(errno);
    EXPECT_EQ(session.attendre_fin(), -1) << session.sortie();
    EXPECT_TRUE(WIFSIGNALED(session.statut()) && WTERMSIG(session.statut()) == cas.signal)
        << statut_texte(session.statut());
    EXPECT_TRUE(session.echo_allume()) << "echo left off after " << strsignal(cas.signal);
    EXPECT_EQ(mdp(), "Khoor 3");
}

const CasSignal casSignaux[] = {
    {"interruption_a_la_connexion", SIGINT, SaisieCachee::Connexion},
    {"interruption_au_nouveau_mot", SIGINT, SaisieCachee::NouveauMot},
    {"interruption_a_la_confirmation", SIGINT, SaisieCachee::Confirmation},
    {"raccrochage_a_la_connexion", SIGHUP, SaisieCachee::Connexion},
    {"raccrochage_au_nouveau_mot", SIGHUP, SaisieCachee::NouveauMot},
    {"raccrochage_a_la_confirmation", SIGHUP, SaisieCachee::Confirmation},
    {"abandon_a_la_connexion", SIGQUIT, SaisieCachee::Connexion},
    {"abandon_au_nouveau_mot", SIGQUIT, SaisieCachee::NouveauMot},
    {"abandon_a_la_confirmation", SIGQUIT, SaisieCachee::Confirmation},
    {"terminaison_au_nouveau_mot", SIGTERM, SaisieCachee::NouveauMot},
    {"terminaison_a_la_confirmation", SIGTERM, SaisieCachee::Confirmation},
};

INSTANTIATE_TEST_SUITE_P(Cas, SignalPendantSaisieCachee, ::testing::ValuesIn(casSignaux),
                         NomDuCas());

} // namespace
