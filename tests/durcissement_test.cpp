// Le programme dans un environnement hostile : sauvegarde faite par root sur les fichiers
// d'un autre, limite de taille des fichiers, sortie standard pleine, fermée ou sans
// lecteur, descripteurs standard fermés au démarrage, et image mémoire interdite avant la
// saisie du mot de passe. Chaque session tourne dans un vrai processus dont le test règle
// les descripteurs, l'utilisateur et les limites juste avant de le lancer.

#include <gtest/gtest.h>

#include "client.h"
#include "commun.h"
#include "textes.h"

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

namespace t = textes;

std::string ligne(const char *texte) { return std::string(texte) + "\n"; }
// Le message de fin d'une sortie standard qui n'a pas pu être écrite, pour cette raison.
std::string sortieIllisible(int raison) {
    return t::SORTIE_ILLISIBLE + std::string(std::strerror(raison)) + "\n";
}

const std::string kFinDeSaisie = t::FIN_DE_SAISIE;
const std::string kSortiePleine = sortieIllisible(ENOSPC);
const std::string kSortieFermee = sortieIllisible(EBADF);
const std::string kDemandeInterface = t::DEMANDE_INTERFACE;
const std::string kDemandeMdp = t::DEMANDE_MDP;
const std::string kRefus = ligne(t::BORD_REFUS) + ligne(t::REFUS_MDP) + ligne(t::BORD_REFUS);
const std::string kFinDeSession =
    ligne(t::ARTICLES_SAUVES) + ligne(t::CLIENTS_SAUVES) + ligne(t::AU_REVOIR);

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

const std::string kAnnonceRegistre =
    lecture_incomplete(CHEMIN_CLIENTS) + non_reecrit(CHEMIN_CLIENTS);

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

// Une sortie standard non bloquante dont le lecteur tarde : le tube se remplit, write
// répond EAGAIN, et le programme doit attendre la place au lieu d'y voir une panne. Le
// lecteur ne lit qu'une fois le programme arrêté sur le tube plein ; la session produit
// plusieurs fois ce que le tube et le tampon de la sortie tiennent ensemble.
TEST(SortieNonBloquante, LecteurLentToutEstEcritStatutZero) {
    std::string entree = "2\n1\n0\n5\n5\n";
    for (int i = 0; i < 600; ++i)
        entree += "0\n";
    entree += "9\n0\n";

    DossierJetable normal("magasin_durci");
    ASSERT_FALSE(normal.chemin().empty()) << normal.erreur();
    ASSERT_NO_FATAL_FAILURE(preparer(normal.chemin(), kDonnees));
    const Fin reference = jouer(normal.chemin(), entree, Reglages{});
    ASSERT_EQ(statut_texte(reference.statut), "0") << reference.erreurs;
    ASSERT_GT(reference.sortie.size(), std::size_t{4} << 16) << "the session is too short";

    DossierJetable dossier("magasin_durci");
    ASSERT_FALSE(dossier.chemin().empty()) << dossier.erreur();
    ASSERT_NO_FATAL_FAILURE(preparer(dossier.chemin(), kDonnees));
    Processus p(dossier.chemin(), sortie(Sortie::NonBloquante));
    ASSERT_EQ(p.echec(), "");
    ASSERT_TRUE(p.taper(entree));
    ASSERT_TRUE(p.attendreArretSurLaSortie()) << "the program never waited on its full output";
    const Fin r = p.terminer();
    ASSERT_FALSE(r.delaiDepasse);
    EXPECT_EQ(statut_texte(r.statut), "0");
    EXPECT_EQ(r.erreurs, "");
    EXPECT_TRUE(r.sortie == reference.sortie)
        << r.sortie.size() << " bytes written instead of " << reference.sortie.size();
    EXPECT_EQ(releverDonnee(dossier.chemin()), releverDonnee(normal.chemin()));
}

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
     t::MDP_NON_ECRIT + std::string(t::ARTICLES_NON_ECRITS) + echec_systeme(EFBIG),
     t::DEMANDE_CHOIX + ligne(t::AU_REVOIR), kGrandCatalogue},
    {"cinq_cent_douze_octets", 512, t::ARTICLES_NON_ECRITS,
     t::DEMANDE_CHOIX + ligne(t::CLIENTS_SAUVES) + ligne(t::AU_REVOIR), apresLimite512()},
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
    EXPECT_NE(r.sortie.find(kFinDeSession), std::string::npos) << r.sortie;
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
