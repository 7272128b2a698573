// Copie et remise du dossier des données par le vrai programme (--sauvegarder, --restaurer).
// Chaque cas lance le programme dans un dossier jetable qui tient un magasin (magasin/donnee,
// magasin/copie : une copie valable) et un dossier vide, puis compare sortie, erreurs, statut
// et tout l'arbre, octet par octet et droit par droit. Puis les cas à plusieurs sessions : une
// caisse ouverte pendant une remise garde son crédit, une copie attend le verrou et prend un
// seul instant des fichiers.

#include <gtest/gtest.h>

#include "commun.h"
#include "copie.h"
#include "textes.h"
#include "verrou.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Horloge = std::chrono::steady_clock;

// Le magasin : un seul article (le catalogue tient sous la limite de taille d'un cas, le
// registre non), un client suspendu.
const std::string ARTICLES = "\t 101\t  1.00\t 1.00\t 10.00\n";
const std::string REGISTRE = "1 0.25 0\n2 0.50 0\n3 0.75 0\n4 1.00 1\n";
const std::string MDP = "Khoor 3"; // "Hello", décalage 3

// La copie : d'autres valeurs, une cagnotte infinie que le registre relit (comme il l'écrit).
const std::string ARTICLES_COPIE = "\t 101\t  1.00\t 1.00\t 12.00\n\t 103\t  2.00\t 3.00\t 4.00\n";
const std::string REGISTRE_COPIE = "1 4.00 0\n3 5.00 0\n4 inf 1\n5 2.00 0\n";
const std::string MDP_COPIE = "Zruog 3"; // "World"

const std::vector<std::string> FICHIERS = {"articles.txt", "client.txt", "mdp.txt"};

const std::string LIGNE_ATTENTE = textes::EN_ATTENTE_DU_VERROU + std::string(CHEMIN_VERROU) + ".\n";

std::string raison(int numero) { return std::strerror(numero); }

std::string faite(const std::string &copie) { return textes::COPIE_FAITE + copie + ".\n"; }
std::string remis(const std::string &copie) { return textes::REMISE_FAITE + copie + ".\n"; }
std::string copieImpossible(const std::string &copie, const std::string &pourquoi) {
    return textes::COPIE_IMPOSSIBLE + copie + " : " + pourquoi + "\n";
}
std::string remiseImpossible(const std::string &copie, const std::string &pourquoi) {
    return textes::REMISE_IMPOSSIBLE + copie + " : " + pourquoi + "\n";
}
// La remise refuse ce fichier de la copie.
std::string illisible(const std::string &copie, const std::string &fichier) {
    return remiseImpossible(copie, copie + "/" + fichier + textes::NE_SE_LIT_PAS_EN_ENTIER);
}
std::string inconnu(const std::string &argument) {
    return textes::ARGUMENT_INCONNU + argument + textes::ESSAYEZ_AIDE;
}

// Un registre de n clients, tous actifs à 1.00.
std::string registreDe(int n) {
    std::string r;
    for (int k = 1; k <= n; ++k)
        r += std::to_string(k) + " 1.00 0\n";
    return r;
}

bool poser(const fs::path &chemin, const std::string &contenu, mode_t droits) {
    return ecrire_fichier(chemin, contenu) && chmod(chemin.c_str(), droits) == 0;
}

// Le magasin de départ, sous racine ; les droits diffèrent d'un fichier à l'autre, pour voir
// lesquels la copie et la remise gardent.
::testing::AssertionResult preparerMagasin(const fs::path &racine) {
    const fs::path donnee = racine / "magasin" / "donnee";
    const fs::path copie = racine / "magasin" / "copie";
    fs::create_directories(donnee);
    fs::create_directories(copie);
    fs::create_directory(racine / "vide");
    const bool ok = poser(donnee / "articles.txt", ARTICLES, 0644) &&
                    poser(donnee / "client.txt", REGISTRE, 0640) &&
                    poser(donnee / "mdp.txt", MDP, 0640) &&
                    poser(copie / "articles.txt", ARTICLES_COPIE, 0604) &&
                    poser(copie / "client.txt", REGISTRE_COPIE, 0604) &&
                    poser(copie / "mdp.txt", MDP_COPIE, 0600) && chmod(copie.c_str(), 0700) == 0;
    return ok ? ::testing::AssertionSuccess()
              : ::testing::AssertionFailure() << "fixture: " << std::strerror(errno);
}

// ---------------------------------------------------------------------------
// Ce que chaque cas change dans l'arbre relevé avant lui

using Changement = std::function<void(Releve &)>;

const Changement AUCUN = [](Releve &) {};

// Une copie neuve dans dossier (relatif à la racine) des fichiers de donnee/, avec leurs droits.
Changement copieDans(const std::string &dossier, const std::string &donnee = "magasin/donnee") {
    return [=](Releve &r) {
        r[dossier] = Noeud{Genre::Dossier, 0700, "", ""};
        for (const std::string &f : FICHIERS) {
            if (r.count(donnee + "/" + f) != 0)
                r[dossier + "/" + f] = r[donnee + "/" + f];
        }
    };
}

// Les fichiers de donnee/ reçoivent les octets de la copie, gardent leurs droits, sauf le mot
// de passe, toujours au seul propriétaire ; les n premiers seulement.
Changement remiseDepuis(const std::string &copie, std::size_t n = 3) {
    return [=](Releve &r) {
        for (std::size_t i = 0; i < n; ++i) {
            r["magasin/donnee/" + FICHIERS[i]].contenu = r[copie + "/" + FICHIERS[i]].contenu;
        }
        if (n == 3)
            r["magasin/donnee/mdp.txt"].mode = 0600;
    };
}

Changement puis(Changement a, Changement b) {
    return [=](Releve &r) {
        a(r);
        b(r);
    };
}

Changement sans(const std::string &cle) {
    return [=](Releve &r) { r.erase(cle); };
}

// ---------------------------------------------------------------------------
// Les cas

using Preparation = std::function<bool(const fs::path &racine)>;

const Preparation RIEN = [](const fs::path &) { return true; };

Preparation fichier(const std::string &chemin, const std::string &contenu, mode_t droits = 0644) {
    return [=](const fs::path &racine) { return poser(racine / chemin, contenu, droits); };
}

Preparation oter(const std::string &chemin) {
    return [=](const fs::path &racine) { return fs::remove(racine / chemin); };
}

// chemin devient un lien vers cible.
Preparation lien(const std::string &chemin, const std::string &cible) {
    return [=](const fs::path &racine) {
        fs::remove(racine / chemin);
        fs::create_symlink(cible, racine / chemin);
        return true;
    };
}

Preparation dossier(const std::string &chemin) {
    return [=](const fs::path &racine) {
        fs::remove(racine / chemin);
        return fs::create_directory(racine / chemin);
    };
}

// Le temporaire qu'une sauvegarde tuée aurait laissé.
const std::string TEMPORAIRE_PERIME = "magasin/donnee/.client.txt.Ab3kQ9";

struct Cas {
    std::string nom;
    std::string depart; // dossier de lancement, relatif à la racine
    std::vector<std::string> arguments;
    Preparation preparer;
    std::string sortie;
    std::string erreurs; // « @ » : le chemin absolu de la racine
    int statut;
    Changement changements;
    std::optional<rlim_t> tailleMax{};
};

void PrintTo(const Cas &c, std::ostream *o) { *o << c.nom; }

std::vector<Cas> cas() {
    const std::string aide = textes::AIDE;
    return {
        // Sauvegarde : chaque fichier avec ses octets et ses droits, COPIE en 0700.
        {"sauvegarde",
         "magasin",
         {"--sauvegarder", "neuve"},
         RIEN,
         faite("neuve"),
         "",
         0,
         copieDans("magasin/neuve")},
        {"sauvegarde_registre_absent",
         "magasin",
         {"--sauvegarder", "neuve"},
         oter("magasin/donnee/client.txt"),
         faite("neuve"),
         "",
         0,
         copieDans("magasin/neuve")},
        {"sauvegarde_copie_existante",
         "magasin",
         {"--sauvegarder", "copie"},
         RIEN,
         "",
         copieImpossible("copie", raison(EEXIST)),
         STATUT_COPIE,
         AUCUN},
        {"sauvegarde_dossier_parent_absent",
         "magasin",
         {"--sauvegarder", "absent/neuve"},
         RIEN,
         "",
         copieImpossible("absent/neuve", raison(ENOENT)),
         STATUT_COPIE,
         AUCUN},
        // Un échec en cours de copie ne laisse rien, pas même le catalogue déjà copié.
        {"sauvegarde_registre_dossier",
         "magasin",
         {"--sauvegarder", "neuve"},
         dossier("magasin/donnee/client.txt"),
         "",
         copieImpossible("neuve", "donnee/client.txt : " + raison(EISDIR)),
         STATUT_COPIE,
         AUCUN},
        {"sauvegarde_registre_lien",
         "magasin",
         {"--sauvegarder", "neuve"},
         lien("magasin/donnee/client.txt", "../copie/client.txt"),
         "",
         copieImpossible("neuve", "donnee/client.txt : " + raison(ELOOP)),
         STATUT_COPIE,
         AUCUN},
        {"sauvegarde_taille_limitee",
         "magasin",
         {"--sauvegarder", "neuve"},
         RIEN,
         "",
         copieImpossible("neuve", "neuve/client.txt : " + raison(EFBIG)),
         STATUT_COPIE,
         AUCUN,
         ARTICLES.size()},
        {"sauvegarde_verrou_inutilisable",
         "magasin",
         {"--sauvegarder", "neuve"},
         dossier("magasin/donnee/.verrou"),
         faite("neuve"),
         verrou_inutilisable(raison(EISDIR)),
         0,
         copieDans("magasin/neuve")},

        // Remise : les octets de la copie, les droits de donnee/, les temporaires périmés ôtés.
        {"remise",
         "magasin",
         {"--restaurer", "copie"},
         fichier(TEMPORAIRE_PERIME, "1 9.00 0\n"),
         remis("copie"),
         "",
         0,
         puis(remiseDepuis("magasin/copie"), sans(TEMPORAIRE_PERIME))},
        // Sans verrou, aucun temporaire ne part : ce pourrait être celui d'une sauvegarde en cours.
        {"remise_verrou_inutilisable",
         "magasin",
         {"--restaurer", "copie"},
         [](const fs::path &r) {
             return dossier("magasin/donnee/.verrou")(r) &&
                    fichier(TEMPORAIRE_PERIME, "1 9.00 0\n")(r);
         },
         remis("copie"),
         verrou_inutilisable(raison(EISDIR)),
         0,
         remiseDepuis("magasin/copie")},
        {"remise_registre_plein",
         "magasin",
         {"--restaurer", "copie"},
         fichier("magasin/copie/client.txt", registreDe(100)),
         remis("copie"),
         "",
         0,
         remiseDepuis("magasin/copie")},
        // Refusée : rien ne change, et rien d'autre ne s'écrit que la ligne du refus.
        {"remise_registre_mal_forme",
         "magasin",
         {"--restaurer", "copie"},
         fichier("magasin/copie/client.txt", "1 4.00 0\n3 2,50 0\n"),
         "",
         illisible("copie", "client.txt"),
         STATUT_COPIE,
         AUCUN},
        {"remise_registre_trop_plein",
         "magasin",
         {"--restaurer", "copie"},
         fichier("magasin/copie/client.txt", registreDe(101)),
         "",
         illisible("copie", "client.txt"),
         STATUT_COPIE,
         AUCUN},
        {"remise_catalogue_et_registre_mal_formes",
         "magasin",
         {"--restaurer", "copie"},
         [](const fs::path &r) {
             return fichier("magasin/copie/articles.txt", "\t 101\t  1.00\n")(r) &&
                    fichier("magasin/copie/client.txt", "x\n")(r);
         },
         "",
         illisible("copie", "articles.txt"),
         STATUT_COPIE,
         AUCUN},
        {"remise_registre_lien",
         "magasin",
         {"--restaurer", "copie"},
         lien("magasin/copie/client.txt", "../donnee/client.txt"),
         "",
         illisible("copie", "client.txt"),
         STATUT_COPIE,
         AUCUN},
        {"remise_registre_dossier",
         "magasin",
         {"--restaurer", "copie"},
         dossier("magasin/copie/client.txt"),
         "",
         illisible("copie", "client.txt"),
         STATUT_COPIE,
         AUCUN},
        {"remise_sans_mdp",
         "magasin",
         {"--restaurer", "copie"},
         oter("magasin/copie/mdp.txt"),
         "",
         illisible("copie", "mdp.txt"),
         STATUT_COPIE,
         AUCUN},
        {"remise_mdp_trop_long",
         "magasin",
         {"--restaurer", "copie"},
         fichier("magasin/copie/mdp.txt", "Abcdefghijklmnopqrstuv 3"),
         "",
         illisible("copie", "mdp.txt"),
         STATUT_COPIE,
         AUCUN},
        {"remise_copie_absente",
         "magasin",
         {"--restaurer", "absente"},
         RIEN,
         "",
         remiseImpossible("absente", raison(ENOENT)),
         STATUT_COPIE,
         AUCUN},
        {"remise_copie_fichier",
         "magasin",
         {"--restaurer", "donnee/mdp.txt"},
         RIEN,
         "",
         remiseImpossible("donnee/mdp.txt", raison(ENOTDIR)),
         STATUT_COPIE,
         AUCUN},
        // Un échec en remplaçant arrête là : le catalogue est remis, le reste tel qu'il était.
        {"remise_registre_du_magasin_lien",
         "magasin",
         {"--restaurer", "copie"},
         lien("magasin/donnee/client.txt", "../copie/client.txt"),
         "",
         remiseImpossible("copie", "donnee/client.txt : " + raison(ELOOP)),
         STATUT_COPIE,
         remiseDepuis("magasin/copie", 1)},

        // Les formes de la ligne de commande ; COPIE part du dossier atteint quand elle est lue.
        {"sauvegarde_egal",
         "magasin",
         {"--sauvegarder=neuve"},
         RIEN,
         faite("neuve"),
         "",
         0,
         copieDans("magasin/neuve")},
        {"sauvegarde_abregee",
         "magasin",
         {"--sauv", "neuve"},
         RIEN,
         faite("neuve"),
         "",
         0,
         copieDans("magasin/neuve")},
        {"sauvegarde_apres_C",
         ".",
         {"-C", "magasin", "--sauvegarder", "neuve"},
         RIEN,
         faite("neuve"),
         "",
         0,
         copieDans("magasin/neuve")},
        {"sauvegarde_avant_C",
         ".",
         {"--sauvegarder", "neuve", "-C", "magasin"},
         RIEN,
         faite("neuve"),
         "",
         0,
         copieDans("neuve")},
        {"remise_abregee_avant_C",
         ".",
         {"--rest=magasin/copie", "-C", "magasin"},
         RIEN,
         remis("magasin/copie"),
         "",
         0,
         remiseDepuis("magasin/copie")},
        {"remise_chemin_absolu",
         "vide",
         {"-C", "../magasin", "--restaurer", "@/magasin/copie/"},
         RIEN,
         remis("@/magasin/copie/"),
         "",
         0,
         remiseDepuis("magasin/copie")},
        // COPIE donnée avec une barre finale : le fichier refusé est nommé sans la doubler.
        {"remise_refusee_chemin_avec_barre",
         "magasin",
         {"--restaurer=copie/"},
         oter("magasin/copie/mdp.txt"),
         "",
         remiseImpossible("copie/", std::string("copie/mdp.txt") + textes::NE_SE_LIT_PAS_EN_ENTIER),
         STATUT_COPIE,
         AUCUN},

        // Les refus de la ligne de commande : rien n'est créé ni remis.
        {"deux_options",
         "magasin",
         {"--sauvegarder", "neuve", "--restaurer", "copie"},
         RIEN,
         "",
         textes::UNE_SEULE_COPIE,
         64,
         AUCUN},
        {"sauvegarde_deux_fois",
         "magasin",
         {"--sauv=a", "--sauvegarder=b"},
         RIEN,
         "",
         textes::UNE_SEULE_COPIE,
         64,
         AUCUN},
        {"remise_deux_fois",
         "magasin",
         {"--restaurer", "copie", "--restaurer", "copie"},
         RIEN,
         "",
         textes::UNE_SEULE_COPIE,
         64,
         AUCUN},
        {"sauvegarde_sans_valeur",
         "magasin",
         {"--sauvegarder"},
         RIEN,
         "",
         inconnu("--sauvegarder"),
         64,
         AUCUN},
        {"sauvegarde_puis_argument",
         "magasin",
         {"--sauvegarder", "neuve", "en-trop"},
         RIEN,
         "",
         inconnu("en-trop"),
         64,
         AUCUN},
        {"aide_apres_sauvegarde",
         "magasin",
         {"--sauvegarder", "neuve", "--help"},
         RIEN,
         aide,
         "",
         0,
         AUCUN},
        {"sauvegarde_hors_magasin",
         "vide",
         {"--sauvegarder", "neuve"},
         RIEN,
         "",
         textes::PAS_DE_DONNEE + std::string("@/vide") + textes::LANCEZ_DEPUIS,
         3,
         AUCUN},
        {"remise_hors_magasin",
         "vide",
         {"--restaurer", "../magasin/copie"},
         RIEN,
         "",
         textes::PAS_DE_DONNEE + std::string("@/vide") + textes::LANCEZ_DEPUIS,
         3,
         AUCUN},
    };
}

// Chaque « @ » devient le chemin absolu de la racine.
std::string remplacer(std::string texte, const std::string &racine) {
    for (auto p = texte.find('@'); p != std::string::npos; p = texte.find('@', p + racine.size()))
        texte.replace(p, 1, racine);
    return texte;
}

class CopieEtRemise : public ::testing::TestWithParam<Cas> {};

TEST_P(CopieEtRemise, SortiesStatutEtFichiers) {
    const Cas &c = GetParam();
    DossierJetable d("magasin_copie");
    ASSERT_FALSE(d.chemin().empty()) << d.erreur();
    const fs::path racine = fs::canonical(d.chemin());
    ASSERT_TRUE(preparerMagasin(racine));
    ASSERT_TRUE(c.preparer(racine)) << "fixture of the case";
    // La limite de taille laisse passer le catalogue, pas le registre.
    ASSERT_LT(ARTICLES.size(), REGISTRE.size());
    Releve attendu = relever(racine);
    c.changements(attendu);

    std::vector<std::string> args = {MAGASIN_BIN};
    for (const auto &a : c.arguments)
        args.push_back(remplacer(a, racine.string()));
    Reglages reglages;
    reglages.tailleMax = c.tailleMax;
    Processus p(args, racine / c.depart, reglages);
    ASSERT_TRUE(p.echec().empty()) << p.echec();
    const Fin fin = p.terminer();
    ASSERT_FALSE(fin.delaiDepasse) << "timeout; stderr: " << visible(fin.erreurs);
    comparer_textes("stderr", remplacer(c.erreurs, racine.string()), fin.erreurs);
    comparer_textes("stdout", remplacer(c.sortie, racine.string()), fin.sortie);
    EXPECT_EQ(c.statut, code_de_sortie(fin)) << "exit status";
    comparer_textes("files after the run", decrire(attendu), decrire(relever(racine)));
}

INSTANTIATE_TEST_SUITE_P(Cas, CopieEtRemise, ::testing::ValuesIn(cas()), NomDuCas());

// L'aide nomme les deux options, avec leur valeur.
TEST(CopieEtRemiseAide, NommeLesDeuxOptions) {
    DossierJetable d("magasin_copie");
    ASSERT_FALSE(d.chemin().empty()) << d.erreur();
    Processus p({MAGASIN_BIN, "--help"}, d.chemin(), {});
    ASSERT_TRUE(p.echec().empty()) << p.echec();
    const Fin fin = p.terminer();
    EXPECT_EQ(0, code_de_sortie(fin));
    EXPECT_NE(fin.sortie.find("--sauvegarder=COPIE"), std::string::npos) << fin.sortie;
    EXPECT_NE(fin.sortie.find("--restaurer=COPIE"), std::string::npos) << fin.sortie;
}

// Une remise faite par root rend à chaque fichier son propriétaire (celui du magasin).
TEST(CopieEtRemiseProprietaire, RemiseGardeLeProprietaire) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another account";
    DossierJetable d("magasin_copie");
    ASSERT_FALSE(d.chemin().empty()) << d.erreur();
    const fs::path racine = fs::canonical(d.chemin());
    ASSERT_TRUE(preparerMagasin(racine));
    for (const std::string &f : FICHIERS)
        ASSERT_EQ(
            0, chown((racine / "magasin" / "donnee" / f).c_str(), kAutreUtilisateur, kAutreGroupe));
    Processus p({MAGASIN_BIN, "--restaurer", "copie"}, racine / "magasin", {});
    ASSERT_TRUE(p.echec().empty()) << p.echec();
    const Fin fin = p.terminer();
    EXPECT_EQ(0, code_de_sortie(fin)) << fin.erreurs;
    for (const std::string &f : FICHIERS) {
        struct stat etat {};
        ASSERT_EQ(0, stat((racine / "magasin" / "donnee" / f).c_str(), &etat));
        EXPECT_EQ(kAutreUtilisateur, etat.st_uid) << f;
        EXPECT_EQ(kAutreGroupe, etat.st_gid) << f;
    }
    EXPECT_EQ(lire_fichier(racine / "magasin" / "donnee" / "client.txt"), REGISTRE_COPIE);
}

// ---------------------------------------------------------------------------
// Avec d'autres sessions

class CopieEtSessions : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(jetable_.chemin().empty()) << jetable_.erreur();
        racine_ = fs::canonical(jetable_.chemin());
        ASSERT_TRUE(preparerMagasin(racine_));
        magasin_ = racine_ / "magasin";
    }

    fs::path donnee(const std::string &nom) const { return magasin_ / "donnee" / nom; }
    std::string fichier(const fs::path &chemin) const {
        return lire_fichier(chemin).value_or("<absent>");
    }

    DossierJetable jetable_{"magasin_copie"};
    fs::path racine_;
    fs::path magasin_;
};

// Une caisse a chargé le registre, puis la copie est remise : à son départ, son crédit
// s'ajoute à la cagnotte remise, pas à celle qu'elle avait chargée.
TEST_F(CopieEtSessions, CaisseOuverteGardeSonCreditSurLaCagnotteRemise) {
    Processus caisse({MAGASIN_BIN}, magasin_, {});
    ASSERT_TRUE(caisse.echec().empty()) << caisse.echec();
    // Client 3 (0.75), sans budget, une unité de l'article 101 (10.00), puis le départ.
    ASSERT_TRUE(caisse.taper("2\n3\n0\n1000\n1000\n2\n101\n1\n9\n"));
    ASSERT_TRUE(caisse.attendreSortie(textes::DEMANDE_DEDUCTION));

    Processus remise({MAGASIN_BIN, "--restaurer", "copie"}, magasin_, {});
    ASSERT_TRUE(remise.echec().empty()) << remise.echec();
    const Fin finRemise = remise.terminer();
    EXPECT_EQ(0, code_de_sortie(finRemise)) << finRemise.erreurs;
    EXPECT_EQ(remis("copie"), finRemise.sortie);
    EXPECT_EQ(REGISTRE_COPIE, fichier(donnee("client.txt")));

    ASSERT_TRUE(caisse.taper("0\n"));
    const Fin finCaisse = caisse.terminer();
    EXPECT_EQ(0, code_de_sortie(finCaisse)) << finCaisse.erreurs;
    EXPECT_EQ("", finCaisse.erreurs);
    const std::string auRevoir = ligne(textes::AU_REVOIR);
    ASSERT_GE(finCaisse.sortie.size(), auRevoir.size());
    EXPECT_EQ(auRevoir, finCaisse.sortie.substr(finCaisse.sortie.size() - auRevoir.size()));
    // Les autres lignes telles que la copie les tient ; le catalogue remis ne change rien au
    // prix que la caisse a chargé.
    EXPECT_EQ("1 4.00 0\n3 " + solde_credite("5.00", 10.0F) + " 0\n4 inf 1\n5 2.00 0\n",
              fichier(donnee("client.txt")));
    EXPECT_EQ(ARTICLES_COPIE, fichier(donnee("articles.txt")));
}

// Le verrou tenu par un autre : la copie l'attend, le dit au bout d'une seconde, ne copie
// rien en attendant ; l'autre enregistre les deux tables sous le verrou puis le rend : la
// copie prend les deux nouvelles, jamais l'une sans l'autre.
TEST_F(CopieEtSessions, SauvegardeAttendLeVerrouEtPrendUnSeulInstant) {
    const int verrou = open(donnee(".verrou").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(verrou, 0) << std::strerror(errno);
    struct flock pose {};
    pose.l_type = F_WRLCK;
    pose.l_whence = SEEK_SET;
    ASSERT_EQ(0, fcntl(verrou, F_SETLK, &pose)) << std::strerror(errno);

    const auto debut = Horloge::now();
    Processus sauvegarde({MAGASIN_BIN, "--sauvegarder", "neuve"}, magasin_, {});
    ASSERT_TRUE(sauvegarde.echec().empty()) << sauvegarde.echec();
    ASSERT_TRUE(sauvegarde.attendreErreurs(LIGNE_ATTENTE));
    EXPECT_GE(Horloge::now() - debut, std::chrono::milliseconds(DELAI_ANNONCE_MS));
    EXPECT_TRUE(fs::is_empty(magasin_ / "neuve"));

    // Une sauvegarde d'une autre session : chaque table renommée sur l'ancienne.
    const std::string articles = ARTICLES + "\t 102\t  1.00\t 1.00\t 5.00\n";
    const std::string registre = REGISTRE + "6 0.00 0\n";
    ASSERT_TRUE(ecrire_fichier(donnee(".articles.txt.Nv1234"), articles));
    ASSERT_EQ(0, rename(donnee(".articles.txt.Nv1234").c_str(), donnee("articles.txt").c_str()));
    ASSERT_TRUE(ecrire_fichier(donnee(".client.txt.Nv1234"), registre));
    ASSERT_EQ(0, rename(donnee(".client.txt.Nv1234").c_str(), donnee("client.txt").c_str()));
    close(verrou);

    const Fin fin = sauvegarde.terminer();
    EXPECT_EQ(0, code_de_sortie(fin)) << fin.erreurs;
    EXPECT_EQ(faite("neuve"), fin.sortie);
    EXPECT_EQ(LIGNE_ATTENTE, fin.erreurs);
    EXPECT_EQ(articles, fichier(magasin_ / "neuve" / "articles.txt"));
    EXPECT_EQ(registre, fichier(magasin_ / "neuve" / "client.txt"));
    EXPECT_EQ(MDP, fichier(magasin_ / "neuve" / "mdp.txt"));
}

} // namespace
