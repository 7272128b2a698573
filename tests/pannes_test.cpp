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

#include "commun.h"
#include "interface_client.h"
#include "interface_resp.h"
#include "tables.h"
#include "textes.h"
#include "verrou.h"

#include <fcntl.h>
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
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Préfixe des dossiers jetables de ce fichier.
constexpr const char *kPrefixe = "magasin_panne";

// ---------------------------------------------------------------------------
// Textes du dialogue, tels que le programme doit les écrire

using namespace std::string_literals;
namespace t = textes;

const std::string kChoix = ligne(t::CHOIX_INTERFACE) + ligne(t::INTERFACE_RESPONSABLE) +
                           ligne(t::INTERFACE_CLIENT) + t::DEMANDE_INTERFACE;
const std::string kChoixResp = kChoix + ligne(t::RESPONSABLE_CHOISI);
const std::string kChoixClient = kChoix + ligne(t::CLIENT_CHOISI);

const std::string kDemandeMdp = t::DEMANDE_MDP;
const std::string kConnexion =
    kDemandeMdp + ligne(t::BORD_BIENVENUE) + ligne(t::BIENVENUE) + ligne(t::BORD_BIENVENUE);
const std::string kMdpIllisible = ligne(t::MDP_ILLISIBLE);

// Les menus tels que le programme les écrit, puis la question.
const std::string kMenuResp = ecran_du_programme(affiche_resp) + t::DEMANDE_CHOIX;
const std::string kMenuClient = ecran_du_programme(affiche_client) + t::DEMANDE_CHOIX;

const std::string kDemandeNumero = t::DEMANDE_NUMERO_CLIENT;
const std::string kNumeroRefuse = t::NUMERO_CLIENT_REFUSE;
// Client 1, pas de budget, 10 litres, 10 kg.
const std::string kConfigClient =
    kDemandeNumero + t::DEMANDE_AVEC_BUDGET + t::DEMANDE_VOLUME + t::DEMANDE_CHARGE;
const std::string kFinClient = "-1.000000\n0.000000\n"s + t::DEMANDE_DEDUCTION;

const std::string kModifMdp = ligne(t::MODIF_MDP_ENTREE) + ligne(t::MODIF_MDP_QUESTION) +
                              t::NOUVEAU_MDP + ligne(t::CONFIRMATION_MDP) +
                              ligne(t::NOUVEAU_DECALAGE);
const std::string kMdpModifie = ligne(t::MDP_MODIFIE);
const std::string kMdpEchec = ligne(t::MDP_NON_MODIFIE);

const std::string kAnnonceArticles = ligne(t::ARTICLES_SAUVES);
const std::string kAnnonceClients = ligne(t::CLIENTS_SAUVES);
const std::string kAuRevoir = ligne(t::AU_REVOIR);

const std::string kListeClientsVide =
    ligne(t::LISTE_CLIENTS) + ligne(t::COLONNES_CLIENTS) + ligne(t::FIN_LISTE_CLIENTS);
const std::string kListeArticlesVide = ligne(t::LISTE_ARTICLES) + ligne(t::COLONNES_ARTICLES);

const std::string kEchecArticles = t::ARTICLES_NON_ECRITS;
const std::string kEchecMdp = t::MDP_NON_ECRIT;
const std::string kFinDeSaisie = t::FIN_DE_SAISIE;
std::string echecSysteme(const std::string &raison) { return t::ECHEC_OUVERTURE + raison + "\n"; }
std::string nonReecrit(const std::string &chemin) { return non_reecrit(chemin); }
std::string lectureIncomplete(const std::string &chemin) { return lecture_incomplete(chemin); }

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

// Entrée attendue : un fichier ordinaire avec ces octets et ces droits.
void remplacer(Releve &releve, const std::string &nom, const std::string &octets, unsigned mode) {
    Noeud e;
    e.genre = Genre::Fichier;
    e.mode = mode;
    e.contenu = octets;
    releve[nom] = e;
}

// Pose donnee/ (droits 0755) et les fichiers donnés, avec leurs droits.
void poserDonnee(const fs::path &travail, const std::vector<FichierDonnee> &fichiers) {
    const fs::path donnee = travail / "donnee";
    fs::create_directory(donnee);
    ASSERT_EQ(chmod(donnee.c_str(), 0755), 0) << donnee << ": " << std::strerror(errno);
    for (const auto &f : fichiers) {
        const fs::path p = donnee / f.nom;
        ASSERT_TRUE(ecrire_fichier(p, f.octets)) << p;
        ASSERT_EQ(chmod(p.c_str(), f.mode), 0) << p << ": " << std::strerror(errno);
    }
}

// Une exécution terminée : ses sorties, son statut, les fichiers après.
void verifierExecution(const Execution &r, const std::string &sortie, const std::string &erreurs,
                       int statut) {
    ASSERT_TRUE(r.echec.empty()) << r.echec;
    ASSERT_FALSE(r.delai_depasse) << "timeout: the program did not end within " << kDelaiMax.count()
                                  << " s\nstderr: " << visible(r.erreurs);
    comparer_textes("stderr", erreurs, r.erreurs);
    comparer_textes("stdout", sortie, r.sortie);
    EXPECT_EQ(std::to_string(statut), statut_texte(r.statut)) << "exit status";
}

// ---------------------------------------------------------------------------
// Les trois sessions qui écrivent des fichiers, et ce qu'elles disent

struct Changement {
    std::string chemin; // relatif au dossier de travail
    std::string octets;
    unsigned mode;
};

const Changement kArticlesChanges = {"donnee/articles.txt", kArticlesReecrits, 0664};
const Changement kClientsChanges = {"donnee/client.txt", kClientsReecrits, 0640};
const Changement kMdpChange = {"donnee/mdp.txt", kMdpReecrit, 0600};

const std::string kDebutResp = kChoixResp + kConnexion + kMenuResp;
const std::string kDebutMdp = kDebutResp + kModifMdp;
const std::string kAnnonces = kAnnonceArticles + kAnnonceClients;
const std::string kDialogueClient =
    kChoixClient + kConfigClient + kMenuClient + kFinClient + kAuRevoir;

struct Session {
    std::string nom;
    std::string entree;
    std::string sortie;                  // toutes les sauvegardes réussissent
    std::string sortieEchec;             // toutes échouent
    std::vector<std::string> plaintes;   // une par sauvegarde avant celle du registre, quand
                                         // toutes échouent (le registre a le message du système)
    std::vector<Changement> changements; // fichiers réécrits quand toutes réussissent

    std::string erreurs(const std::string &raison) const { return erreursAvant("", raison); }
    // Chaque sauvegarde précédée de avant (la ligne d'un verrou inutilisable).
    std::string erreursAvant(const std::string &avant, const std::string &raison) const {
        std::string r;
        for (const std::string &p : plaintes) {
            r += avant + p;
        }
        return r + avant + echecSysteme(raison);
    }
};

void PrintTo(const Session &s, std::ostream *o) { *o << s.nom; }

const Session kQuitterResponsable = {
    .nom = "QuitterResponsable",
    .entree = "1\nHello\n12\n",
    .sortie = kDebutResp + kAnnonces + kAuRevoir,
    .sortieEchec = kDebutResp + kAuRevoir,
    .plaintes = {kEchecArticles},
    .changements = {kArticlesChanges, kClientsChanges},
};
const Session kQuitterClient = {
    .nom = "QuitterClient",
    .entree = "2\n1\n0\n10\n10\n9\n0\n",
    .sortie = kDialogueClient,
    .sortieEchec = kDialogueClient,
    .plaintes = {},
    .changements = {kClientsChanges},
};
const Session kChangerMotDePasse = {
    .nom = "ChangerMotDePasse",
    .entree = "1\nHello\n11\n0\nWorld\nWorld\n4\n12\n",
    .sortie = kDebutMdp + kMdpModifie + kMenuResp + kAnnonces + kAuRevoir,
    .sortieEchec = kDebutMdp + kMdpEchec + kMenuResp + kAuRevoir,
    .plaintes = {kEchecMdp, kEchecArticles},
    .changements = {kMdpChange, kArticlesChanges, kClientsChanges},
};
const std::vector<Session> kSessions = {kQuitterResponsable, kQuitterClient, kChangerMotDePasse};

// ---------------------------------------------------------------------------
// Sondes des outils : une raison de sauter, ou vide

std::string sondeStrace() {
    static const std::string raison = [] {
        const std::string strace = chercherOutil("strace");
        if (strace.empty())
            return std::string("strace not found in PATH: cannot inject fsync or rename errors");
        DossierJetable d(kPrefixe);
        const Execution r = executer(
            {strace, "-f", "-o", "/dev/null", "-e", "inject=fsync:error=EIO", "--", "/bin/true"},
            d.chemin(), "/dev/null");
        if (!termine_avec(r, 0))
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
        DossierJetable d(kPrefixe);
        const Execution r =
            executer({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=16k tmpfs \"$1\"", "sh",
                      d.chemin().string()},
                     d.chemin(), "/dev/null");
        if (!termine_avec(r, 0))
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
        DossierJetable d(kPrefixe);
        const fs::path ferme = d.chemin() / "ferme";
        if (!ecrire_fichier(ferme, "x\n") || chmod(ferme.c_str(), 0) != 0)
            return std::string("cannot prepare the probe file");
        std::vector<std::string> args = prefixeSansDroits();
        args.insert(args.end(), {"cat", ferme.string()});
        const Execution r = executer(args, d.chemin(), "/dev/null");
        if (!r.lance || r.delai_depasse)
            return "cannot run the probe: " + r.echec;
        if (termine_avec(r, 0))
            return std::string("a file in mode 000 stays readable here (capabilities not dropped)");
        return std::string();
    }();
    return raison;
}

// ---------------------------------------------------------------------------
// Cas à fichiers préparés : dossier absent, fichiers ou dossier sans droits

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
    DossierJetable d(kPrefixe);
    ASSERT_FALSE(d.chemin().empty()) << "mkdtemp: " << d.erreur();
    const fs::path travail = d.chemin() / "travail";
    const fs::path entree = d.chemin() / "entree";
    fs::create_directory(travail);
    ASSERT_TRUE(ecrire_fichier(entree, c.entree));
    c.preparer(travail);
    if (::testing::Test::HasFatalFailure())
        return;

    Releve attendu = relever(travail);
    for (const auto &ch : c.changements)
        remplacer(attendu, ch.chemin, ch.octets, ch.mode);

    // « @travail » dans les erreurs attendues : le chemin absolu du dossier de travail.
    std::string erreurs = c.erreurs;
    const std::string marque = "@travail";
    if (const auto p = erreurs.find(marque); p != std::string::npos)
        erreurs.replace(p, marque.size(), fs::canonical(travail).string());

    std::vector<std::string> args = prefixe(travail);
    args.emplace_back(MAGASIN_BIN);
    const Execution r = executer(args, travail, entree);
    verifierExecution(r, c.sortie, erreurs, c.statut);
    comparer_textes("files after the run", decrire(attendu), decrire(relever(travail)));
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
    // Sans entrée donnee, le programme s'arrête avant toute question, sans rien créer.
    const std::string pasDeDonnee = t::PAS_DE_DONNEE + "@travail"s + t::LANCEZ_DEPUIS;
    return {
        {"ClientSansDossier", [](const fs::path &) {}, "2\n1\n", "", pasDeDonnee, 3, {}},
        {"ResponsableSansDossier",
         [](const fs::path &) {},
         "1\nHello\n12\n",
         "",
         pasDeDonnee,
         3,
         {}},
        {"ResponsableSansTables",
         [](const fs::path &t) {
             poserDonnee(t, {{"mdp.txt", "Khoor 3", 0600}});
         },
         "1\nHello\n12\n",
         kDebutResp + kAnnonces + kAuRevoir,
         absent + absent,
         0,
         // Créés pour la première fois : 0666 moins le masque 022.
         {{"donnee/articles.txt", "", 0644}, {"donnee/client.txt", "", 0644}}},
        {"ClientDonneeEstUnFichier",
         [](const fs::path &t) {
             ASSERT_TRUE(ecrire_fichier(t / "donnee", "1 12.5 0\n"));
             ASSERT_EQ(chmod((t / "donnee").c_str(), 0644), 0);
         },
         "2\n1\n",
         kChoixClient + kDemandeNumero + kNumeroRefuse,
         pasUnDossier + pasUnDossier + lectureIncomplete("donnee/client.txt") + kFinDeSaisie,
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
         kDebutResp + kListeClientsVide + kMenuResp + kAnnonceArticles + kAuRevoir,
         refuse + lectureIncomplete("donnee/client.txt") + nonReecrit("donnee/client.txt"),
         0,
         {kArticlesChanges}},
        {"ArticlesIllisiblesResponsable",
         jeuAvecDroits("donnee/articles.txt", 0),
         "1\nHello\n1\n12\n",
         kDebutResp + kListeArticlesVide + kMenuResp + kAnnonceClients + kAuRevoir,
         refuse + lectureIncomplete("donnee/articles.txt") + nonReecrit("donnee/articles.txt"),
         0,
         {kClientsChanges}},
        {"ClientsIllisiblesClient",
         jeuAvecDroits("donnee/client.txt", 0),
         "2\n1\n",
         kChoixClient + kDemandeNumero + kNumeroRefuse,
         refuse + lectureIncomplete("donnee/client.txt") + kFinDeSaisie,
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
    for (const Session &s : kSessions)
        cas.push_back(
            {"DossierLectureSeule" + s.nom,
             jeuAvecDroits("donnee", 0555),
             s.entree,
             s.sortieEchec,
             // Le verrou ne peut pas y être créé non plus : chaque sauvegarde le dit.
             s.erreursAvant(verrou_inutilisable("Permission denied"), "Permission denied"),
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
// son fichier puis le dossier).

struct CasStrace {
    Cas cas;
    std::vector<std::string> options; // "@x" : chemin absolu de x dans le dossier de travail
};

void PrintTo(const CasStrace &c, std::ostream *o) { *o << c.cas.nom; }

std::vector<CasStrace> casStrace() {
    const std::string eio = "Input/output error";
    const std::string renommage = "inject=rename,renameat,renameat2:error=EIO";
    std::vector<CasStrace> cas;
    // Tous partent du jeu de départ et finissent avec le statut 0.
    auto ajouter = [&cas](const std::string &nom, const std::string &entree,
                          const std::string &sortie, const std::string &erreurs,
                          const std::vector<Changement> &changements,
                          const std::vector<std::string> &options) {
        cas.push_back({{nom, poserJeu, entree, sortie, erreurs, 0, changements}, options});
    };
    for (const Session &s : kSessions) {
        ajouter(s.nom + "_SansPanne", s.entree, s.sortie, "", s.changements, {});
        ajouter(s.nom + "_SyncRefuse", s.entree, s.sortieEchec, s.erreurs(eio), {},
                {"-e", "inject=fsync,fdatasync:error=EIO"});
        ajouter(s.nom + "_RenommageRefuse", s.entree, s.sortieEchec, s.erreurs(eio), {},
                {"-e", renommage});
        // Le deuxième fsync est celui du dossier après le premier renommage : au
        // mieux seulement, la sauvegarde reste réussie.
        ajouter(s.nom + "_SyncDossierRefuse", s.entree, s.sortie, "", s.changements,
                {"-e", "inject=fsync:error=EIO:when=2"});
    }
    // Le verrou refusé par le système de fichiers (ENOLCK) : chaque sauvegarde le dit et se
    // fait sans lui. Sans verrou, les temporaires d'une sauvegarde tuée restent : une autre
    // session pourrait être en train d'écrire le sien.
    const auto avecTemporaires = [](const fs::path &travail) {
        poserJeu(travail);
        for (const char *nom : {"donnee/.client.txt.Ab12Cd", "donnee/.articles.txt.Ab12Cd"})
            ASSERT_TRUE(ecrire_fichier(travail / nom, "reste d'une sauvegarde\n")) << nom;
    };
    for (const Session &s : kSessions) {
        std::string lignes;
        for (std::size_t i = 0; i <= s.plaintes.size(); ++i)
            lignes += "Verrou donnee/.verrou inutilisable : No locks available ; enregistrement "
                      "sans verrou.\n";
        cas.push_back({{s.nom + "_VerrouRefuse", avecTemporaires, s.entree, s.sortie, lignes, 0,
                        s.changements},
                       {"-e", "inject=fcntl:error=ENOLCK"}});
    }
    const std::string &resp = kQuitterResponsable.entree;
    ajouter("QuitterResponsable_RenommageArticlesRefuse", resp,
            kDebutResp + kAnnonceClients + kAuRevoir, kEchecArticles, {kClientsChanges},
            {"-e", renommage + ":when=1"});
    ajouter("QuitterResponsable_RenommageClientsRefuse", resp,
            kDebutResp + kAnnonceArticles + kAuRevoir, echecSysteme(eio), {kArticlesChanges},
            {"-e", renommage + ":when=2"});
    ajouter("QuitterResponsable_SyncClientsRefuse", resp, kDebutResp + kAnnonceArticles + kAuRevoir,
            echecSysteme(eio), {kArticlesChanges}, {"-e", "inject=fsync:error=EIO:when=3"});
    ajouter("ChangerMotDePasse_RenommageMdpRefuse", kChangerMotDePasse.entree,
            kDebutMdp + kMdpEchec + kMenuResp + kAnnonces + kAuRevoir, kEchecMdp,
            {kArticlesChanges, kClientsChanges}, {"-e", renommage + ":when=1"});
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
// Erreur de lecture au chargement : chaque lecture d'un seul fichier échoue avec EIO
// (panne.cpp, par LD_PRELOAD, qui suit le fichier de son ouverture à sa fermeture) : la
// première lecture échoue, et le chargement s'arrête là. La
// table reste vide et son fichier n'est pas réécrit ; le chargeur dit la raison du système.
// Le responsable charge après le mot de passe, quand plus
// rien ne lit ses descripteurs de dehors sans root : strace -P n'y trouverait pas le fichier.

struct CasLecture {
    Cas cas;
    std::string fichier; // tel que le programme l'ouvre
};

void PrintTo(const CasLecture &c, std::ostream *o) { *o << c.cas.nom; }

const CasLecture kCasLecture[] = {
    {{"LectureClientsEnErreur",
      poserJeu,
      "1\nHello\n4\n12\n",
      kDebutResp + kListeClientsVide + kMenuResp + kAnnonceArticles + kAuRevoir,
      echecSysteme("Input/output error") + lectureIncomplete("donnee/client.txt") +
          nonReecrit("donnee/client.txt"),
      0,
      {kArticlesChanges}},
     "donnee/client.txt"},
    {{"LectureArticlesEnErreur",
      poserJeu,
      "1\nHello\n1\n12\n",
      kDebutResp + kListeArticlesVide + kMenuResp + kAnnonceClients + kAuRevoir,
      echecSysteme("Input/output error") + lectureIncomplete("donnee/articles.txt") +
          nonReecrit("donnee/articles.txt"),
      0,
      {kClientsChanges}},
     "donnee/articles.txt"},
};

class PanneDeLecture : public ::testing::TestWithParam<CasLecture> {};

TEST_P(PanneDeLecture, Session) {
    const std::string fichier = GetParam().fichier;
    derouler(GetParam().cas, [&fichier](const fs::path &) {
        // Le contrôle de l'ordre des bibliothèques d'AddressSanitizer refuserait celle-ci.
        const char *asan = std::getenv("ASAN_OPTIONS");
        return std::vector<std::string>{
            "/usr/bin/env",
            std::string("LD_PRELOAD=") + MAGASIN_PANNE,
            "MAGASIN_PANNE_APPEL=read",
            "MAGASIN_PANNE_ERREUR=" + std::to_string(EIO),
            "MAGASIN_PANNE_CIBLE=" + fs::path(fichier).filename().string(),
            "ASAN_OPTIONS=" + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0"};
    });
}

INSTANTIATE_TEST_SUITE_P(Preload, PanneDeLecture, ::testing::ValuesIn(kCasLecture),
                         [](const ::testing::TestParamInfo<CasLecture> &info) {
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
    const auto &[session, plein] = GetParam();

    DossierJetable d(kPrefixe);
    ASSERT_FALSE(d.chemin().empty()) << "mkdtemp: " << d.erreur();
    const fs::path travail = d.chemin() / "travail";
    const fs::path entree = d.chemin() / "entree";
    const fs::path reserve = d.chemin() / "reserve";
    const fs::path apres = d.chemin() / "apres";
    for (const auto &p : {travail, reserve, apres})
        fs::create_directory(p);
    ASSERT_TRUE(ecrire_fichier(entree, session.entree));
    poserJeu(travail);
    Releve attendu = relever(travail);
    if (!plein)
        for (const auto &ch : session.changements)
            remplacer(attendu, ch.chemin, ch.octets, ch.mode);

    const fs::path sortie = d.chemin() / "sortie";
    const fs::path erreurs = d.chemin() / "erreurs";
    const fs::path statut = d.chemin() / "statut";
    const Execution script =
        executer({"unshare", "-m", "sh", "-c", kScriptDisquePlein, "sh", MAGASIN_BIN,
                  entree.string(), sortie.string(), erreurs.string(), statut.string(),
                  reserve.string(), apres.string(), plein ? "1" : "0"},
                 travail, "/dev/null");
    ASSERT_TRUE(script.lance) << script.echec;
    ASSERT_FALSE(script.delai_depasse) << "timeout: the tmpfs script did not end";
    ASSERT_EQ("0", statut_texte(script.statut))
        << "the tmpfs script failed (90-92: copy or mount, 93: tmpfs not full, 94: copy out)\n"
        << script.sortie << script.erreurs;

    Execution r;
    r.sortie = lire_fichier(sortie).value_or("(no stdout file)");
    r.erreurs = lire_fichier(erreurs).value_or("(no stderr file)");
    const int code = std::atoi(lire_fichier(statut).value_or("-1").c_str());
    r.statut = code << 8; // forme de waitpid pour une fin normale
    verifierExecution(r, plein ? session.sortieEchec : session.sortie,
                      plein ? session.erreurs("No space left on device") : "", 0);
    comparer_textes("files after the run", decrire(attendu), decrire(relever(apres)));
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, PanneDisquePlein,
                         ::testing::Combine(::testing::ValuesIn(kSessions), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Session, bool>> &info) {
                             return std::get<0>(info.param).nom +
                                    (std::get<1>(info.param) ? "_Plein" : "_Temoin");
                         });

// ---------------------------------------------------------------------------
// SIGKILL à des instants tirés au hasard dans une longue suite de sessions
// qui réécrivent chacune un fichier : chaque fichier est toujours l'ancienne
// version entière ou la nouvelle entière ; un temporaire ne reste qu'après un arrêt.

constexpr int kIterations = 200;
constexpr std::size_t kEchauffement = 5;
constexpr auto kBudgetTemps = std::chrono::seconds(25);
constexpr int kRecaps = 600;

// L'option 1 tapée kRecaps fois : le processus vit quelques millisecondes.
std::string recapitulatifs() {
    std::string s;
    for (int k = 0; k < kRecaps; ++k)
        s += "1\n";
    return s;
}

// Lance le programme sans attendre : sortie jetée, erreurs dans un fichier.
pid_t demarrer(const fs::path &travail, const fs::path &entree, const fs::path &erreurs) {
    const std::string rep = travail.string();
    const std::string ent = entree.string();
    const std::string err = erreurs.string();
    const pid_t pid = fork();
    if (pid == 0) {
        preparer_enfant();
        const int in = open(ent.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || e < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(e, 2) < 0)
            _exit(127);
        if (chdir(rep.c_str()) != 0)
            _exit(127);
        execl(MAGASIN_BIN, MAGASIN_BIN, static_cast<char *>(nullptr));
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

// Le registre de nombre clients ; le premier a cette cagnotte (telle que le fichier l'écrit).
std::string lignesClients(const std::string &cagnotte, int nombre) {
    std::string s;
    for (int n = 1; n <= nombre; ++n)
        s += std::to_string(n) + " " + (n == 1 ? cagnotte : "0.00") + " 0\n";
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
    return s + ": \"" +
           visible(octets.substr(octets.size() > 300 ? octets.size() - 300 : 0), Rendu::UneLigne) +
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
    DossierJetable d(kPrefixe);
    ASSERT_FALSE(d.chemin().empty()) << "mkdtemp: " << d.erreur();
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
        ASSERT_TRUE(ecrire_fichier(entree, v.entree(i)));
        const Releve ancien = v.etat(i, false);
        const Releve nouveau = v.etat(i, true);
        if (!comparer_textes("files before the run", decrire(ancien),
                             decrire(relever(travail / "donnee"))))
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

        const Releve obtenu = relever(travail / "donnee");
        if (WIFEXITED(statut)) {
            ASSERT_EQ(0, WEXITSTATUS(statut)) << "exit status";
            if (!comparer_textes("stderr", "", lire_fichier(erreurs).value_or("")))
                return;
            // Session achevée : la nouvelle version partout, aucun temporaire.
            if (!comparer_textes("files after a session that completed", decrire(nouveau),
                                 decrire(obtenu)))
                return;
            ++bilan.terminees;
            v.avancer(i);
            continue;
        }
        ASSERT_TRUE(WIFSIGNALED(statut) && WTERMSIG(statut) == SIGKILL) << statut_texte(statut);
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
            const bool estAncien = e.contenu == a->second.contenu;
            const bool estNouveau = n != nouveau.end() && e.contenu == n->second.contenu;
            ASSERT_TRUE(estAncien || estNouveau)
                << "donnee/" << nom
                << " is neither the old nor the new version: " << diagnostic(e.contenu);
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
        if (decrire(relever(travail / "donnee")) == decrire(nouveau))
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

// Toute la série ; elle ne prouve quelque chose que si des arrêts sont tombés
// et si des sessions sont allées au bout.
void arreterAuHasard(const char *quoi, const Variante &v) {
    Bilan bilan;
    boucleArrets(v, bilan);
    rapporter(quoi, bilan);
    // Une série interrompue par une faute l'a déjà dite : le compte des arrêts n'y ajoute
    // qu'un message trompeur.
    if (::testing::Test::HasFailure())
        return;
    EXPECT_GT(bilan.tuees, 0) << "no run was killed: the test proved nothing";
    EXPECT_GT(bilan.terminees, 0);
}

TEST(PanneArret, SessionsClientTueesAuHasard) {
    // Chaque session achevée ajoute une ligne de 10.00 : la cagnotte du client 1 en gagne
    // le crédit et donnee/client.txt (50 clients) est réécrit.
    constexpr int kClients = 50;
    std::string cagnotte = "0.00";
    const std::string frappe = "2\n1\n0\n10\n10\n2\n1\n1\n" + recapitulatifs() + "9\n0\n";
    const std::string articles = "1 2.5 4 10\n";
    auto etat = [&](int, bool apres) {
        Releve r;
        remplacer(r, "articles.txt", articles, 0664);
        remplacer(r, "client.txt",
                  lignesClients(apres ? solde_credite(cagnotte, 10.0F) : cagnotte, kClients), 0640);
        return r;
    };
    bool pose = false;
    Variante v{
        [&](int) { return frappe; }, [&](int) { cagnotte = solde_credite(cagnotte, 10.0F); }, etat,
        [&](const fs::path &travail) {
            if (!pose)
                poserDonnee(travail, {{"articles.txt", articles, 0664},
                                      {"client.txt", lignesClients("0.00", kClients), 0640}});
            pose = true;
        }};
    arreterAuHasard("customer sessions", v);
}

TEST(PanneArret, SessionsResponsableTueesAuHasard) {
    // Chaque session achevée ajoute l'article 1000+i : donnee/articles.txt gagne
    // une ligne, puis donnee/client.txt est réécrit à l'identique.
    const std::string base = ligneArticle(1, "2.50", "4.00", "10.00");
    const std::string clients = lignesClients("0.00", 20);
    std::string articles = base;
    int nombre = 1;
    auto entree = [](int i) {
        return "1\nHello\n5\n" + std::to_string(1000 + i) + "\n1.5\n2\n3.25\n" + recapitulatifs() +
               "12\n";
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
                   // Loin de la capacité : on repart du catalogue d'une ligne.
                   if (!pose || nombre >= CAPACITE - 10) {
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
    arreterAuHasard("manager sessions", v);
}

// ---------------------------------------------------------------------------
// Sessions client simultanées : chacune écrit son propre temporaire, l'une après
// l'autre sous le verrou, et garde le crédit des autres : à la fin chaque client a le
// sien, et aucun temporaire ne reste.

TEST(PanneConcurrence, SessionsClientSimultanees) {
    constexpr int kSimultanees = 4;
    constexpr int kTours = 25;
    DossierJetable d(kPrefixe);
    ASSERT_FALSE(d.chemin().empty()) << "mkdtemp: " << d.erreur();
    const fs::path travail = d.chemin() / "travail";
    fs::create_directory(travail);
    std::string zeros;
    for (int n = 1; n <= kSimultanees; ++n)
        zeros += std::to_string(n) + " 0.00 0\n";
    for (int n = 1; n <= kSimultanees; ++n) {
        // Le client n ajoute une ligne de 10.00 : sa cagnotte en reçoit le crédit.
        const std::string frappe =
            "2\n" + std::to_string(n) + "\n0\n10\n10\n2\n1\n1\n" + recapitulatifs() + "9\n0\n";
        ASSERT_TRUE(ecrire_fichier(d.chemin() / ("entree" + std::to_string(n)), frappe));
    }
    for (int tour = 0; tour < kTours; ++tour) {
        SCOPED_TRACE("round " + std::to_string(tour));
        poserDonnee(travail, {{"articles.txt", "1 2.5 4 10\n", 0664}, {"client.txt", zeros, 0640}});
        std::vector<pid_t> pids;
        for (int n = 1; n <= kSimultanees; ++n) {
            const pid_t pid = demarrer(travail, d.chemin() / ("entree" + std::to_string(n)),
                                       d.chemin() / ("erreurs" + std::to_string(n)));
            ASSERT_GT(pid, 0) << "fork: " << std::strerror(errno);
            pids.push_back(pid);
        }
        for (int n = 1; n <= kSimultanees; ++n) {
            int statut = 0;
            ASSERT_TRUE(attendre(pids[static_cast<std::size_t>(n - 1)], statut))
                << "session of client " << n << " did not end";
            EXPECT_EQ("0", statut_texte(statut)) << "session of client " << n;
            comparer_textes(
                "stderr of client " + std::to_string(n), "",
                lire_fichier(d.chemin() / ("erreurs" + std::to_string(n))).value_or(""));
        }
        const Releve obtenu = relever(travail / "donnee");
        ASSERT_EQ((std::vector<std::string>{"articles.txt", "client.txt"}), noms_en_tete(obtenu))
            << "files in donnee/ after the sessions";
        const Noeud &registre = obtenu.at("client.txt");
        EXPECT_EQ(0640u, registre.mode) << "mode of donnee/client.txt";
        // Chaque client a gagné son crédit : aucune session n'a effacé celui d'une autre.
        std::istringstream lignes(registre.contenu);
        std::string ligne;
        int n = 0;
        while (std::getline(lignes, ligne)) {
            ++n;
            const std::string numero = std::to_string(n);
            EXPECT_EQ(numero + " " + solde_credite("0.00", 10.0F) + " 0", ligne)
                << "record " << n << " of donnee/client.txt: \"" << visible(ligne, Rendu::UneLigne)
                << "\"";
        }
        EXPECT_EQ(kSimultanees, n)
            << "records in donnee/client.txt: " << diagnostic(registre.contenu);
        EXPECT_TRUE(!registre.contenu.empty() && registre.contenu.back() == '\n')
            << diagnostic(registre.contenu);
        if (::testing::Test::HasFailure())
            return;
    }
}

} // namespace
