// La ligne de commande du vrai programme : options, refus, dossier de travail et dossier donnee.
// Chaque cas lance le programme dans un dossier jetable qui tient un magasin (magasin/donnee,
// copie des données d'exemple), un dossier vide, un donnee qui est un fichier et un donnee qui
// est un lien cassé ; puis compare sortie, erreurs, statut et tout l'arbre, octet par octet.

#include <gtest/gtest.h>

#include "commun.h"
#include "textes.h"

#include <regex>
#include <string>
#include <vector>

namespace {

const fs::path kSource = MAGASIN_SOURCE_DIR;
// La session client de démonstration : frappes, sortie et registre attendus.
const fs::path kSession = kSource / "packaging" / "session";

const std::string kAide = textes::AIDE;

const std::string kChoix = ligne(textes::CHOIX_INTERFACE) + ligne(textes::INTERFACE_RESPONSABLE) +
                           ligne(textes::INTERFACE_CLIENT) + textes::DEMANDE_INTERFACE;

const std::string kFinDeSaisie = textes::FIN_DE_SAISIE;

std::string inconnu(const std::string &argument) {
    return textes::ARGUMENT_INCONNU + argument + textes::ESSAYEZ_AIDE;
}

std::string pasDeDonnee(const std::string &dossier) {
    return textes::PAS_DE_DONNEE + dossier + textes::LANCEZ_DEPUIS;
}

std::string impossible(const std::string &dossier, const std::string &raison) {
    return textes::DOSSIER_INACCESSIBLE + dossier + " : " + raison + "\n";
}

// La version telle que project() la donne dans CMakeLists.txt.
std::string versionDuProjet() {
    const std::string texte = lire_fichier(kSource / "CMakeLists.txt").value_or("");
    std::smatch m;
    if (!std::regex_search(texte, m, std::regex(R"(project\(magasin VERSION ([0-9.]+))")))
        return "<version introuvable dans CMakeLists.txt>";
    return m[1].str();
}

// Entrée et sortie de la session de démonstration, lues dans packaging/session.
constexpr const char *kSessionClient = "<session client>";

struct Cas {
    std::string nom;
    std::string depart; // dossier de lancement, relatif au dossier jetable
    std::vector<std::string> arguments;
    std::string entree;
    std::string sortie;
    std::string erreurs; // « @ » : le chemin absolu du dossier jetable
    int statut;
};

void PrintTo(const Cas &c, std::ostream *o) { *o << c.nom; }

std::vector<Cas> cas() {
    const std::string version = "magasin " + versionDuProjet() + "\n";
    const std::string absent = "No such file or directory";
    return {
        // Sans argument : la session, ou l'arrêt avant toute question sans donnee.
        {"sans_argument_dans_le_magasin", "magasin", {}, "", kChoix, kFinDeSaisie, 2},
        {"sans_argument_sans_donnee_client", ".", {}, "2\n1\n", "", pasDeDonnee("@"), 3},
        {"sans_argument_sans_donnee_responsable",
         ".",
         {},
         "1\nMagasin\n12\n",
         "",
         pasDeDonnee("@"),
         3},
        // Un fichier ou un lien cassé nommé donnee suit le chemin habituel.
        {"donnee_est_un_fichier", "avec_fichier", {}, "", kChoix, kFinDeSaisie, 2},
        {"donnee_est_un_lien_casse", "avec_lien_casse", {}, "", kChoix, kFinDeSaisie, 2},

        // -C et --dossier : toute une session dans le magasin désigné.
        {"C_session_client", ".", {"-C", "magasin"}, kSessionClient, kSessionClient, "", 0},
        {"dossier_egal", ".", {"--dossier=magasin"}, "", kChoix, kFinDeSaisie, 2},
        {"dossier_valeur_separee", ".", {"--dossier", "magasin"}, "", kChoix, kFinDeSaisie, 2},
        {"C_valeur_collee", ".", {"-Cmagasin"}, "", kChoix, kFinDeSaisie, 2},
        {"C_chemin_absolu", "vide", {"-C", "@/magasin"}, "", kChoix, kFinDeSaisie, 2},
        // Chaque -C part du dossier où le précédent a mené.
        {"C_deux_fois",
         ".",
         {"-C", "magasin", "-C", "donnee"},
         "",
         "",
         pasDeDonnee("@/magasin/donnee"),
         3},
        {"C_dossier_absent",
         "magasin",
         {"-C", "absent"},
         "1\n",
         "",
         impossible("absent", absent),
         3},
        {"C_sur_un_fichier",
         ".",
         {"-C", "magasin/donnee/mdp.txt"},
         "",
         "",
         impossible("magasin/donnee/mdp.txt", "Not a directory"),
         3},
        {"C_dossier_sans_donnee", ".", {"-C", "vide"}, "2\n1\n", "", pasDeDonnee("@/vide"), 3},
        {"dossier_vide", "magasin", {"--dossier="}, "", "", impossible("", absent), 3},
        // Lu de gauche à droite : le premier argument qui arrête le programme l'emporte.
        {"C_absent_puis_aide",
         ".",
         {"-C", "absent", "--help"},
         "",
         "",
         impossible("absent", absent),
         3},

        // Aide et version : sur la sortie standard, même hors d'un magasin.
        {"aide", ".", {"--help"}, "", kAide, "", 0},
        {"aide_courte", ".", {"-h"}, "", kAide, "", 0},
        {"aide_avant_un_inconnu", ".", {"--help", "--inconnu"}, "", kAide, "", 0},
        {"version", ".", {"--version"}, "", version, "", 0},
        {"version_apres_C", ".", {"-C", "magasin", "--version"}, "", version, "", 0},
        // Une option longue s'abrège tant qu'elle reste sans ambiguïté, comme getopt_long le veut.
        {"option_longue_abregee", ".", {"--vers"}, "", version, "", 0},

        // Tout le reste : refusé tel qu'il est écrit, avant de regarder le dossier.
        {"C_sans_valeur", "magasin", {"-C"}, "", "", inconnu("-C"), 64},
        {"dossier_sans_valeur", "magasin", {"--dossier"}, "", "", inconnu("--dossier"), 64},
        {"option_longue_inconnue", "magasin", {"--aide"}, "", "", inconnu("--aide"), 64},
        {"option_courte_inconnue", "magasin", {"-x"}, "", "", inconnu("-x"), 64},
        {"grappe_commencant_par_un_inconnu", "magasin", {"-xh"}, "", "", inconnu("-xh"), 64},
        {"version_avec_valeur", "magasin", {"--version=2"}, "", "", inconnu("--version=2"), 64},
        {"argument_simple", ".", {"client"}, "", "", inconnu("client"), 64},
        // Les options ne se lisent pas après un argument qui n'en est pas une.
        {"argument_avant_version", ".", {"foo", "--version"}, "", "", inconnu("foo"), 64},
        {"argument_apres_C", ".", {"-C", "magasin", "en-trop"}, "", "", inconnu("en-trop"), 64},
        {"inconnu_avant_aide", ".", {"--inconnu", "--help"}, "", "", inconnu("--inconnu"), 64},
        {"tiret_seul", "magasin", {"-"}, "", "", inconnu("-"), 64},
        // « -- » termine les options : rien après, la session ; une option après, refusée.
        {"double_tiret", "magasin", {"--"}, "", kChoix, kFinDeSaisie, 2},
        {"double_tiret_puis_aide", "magasin", {"--", "--help"}, "", "", inconnu("--help"), 64},
    };
}

// Chaque « @ » devient le chemin absolu du dossier jetable.
std::string remplacer(std::string texte, const std::string &racine) {
    for (auto p = texte.find('@'); p != std::string::npos; p = texte.find('@', p + racine.size()))
        texte.replace(p, 1, racine);
    return texte;
}

class LigneDeCommande : public ::testing::TestWithParam<Cas> {};

TEST_P(LigneDeCommande, SortiesStatutEtFichiers) {
    const Cas &c = GetParam();
    DossierJetable d("magasin_ligne");
    ASSERT_FALSE(d.chemin().empty()) << "mkdtemp: " << d.erreur();
    const fs::path racine = fs::canonical(d.chemin()) / "racine";
    fs::create_directories(racine / "magasin");
    fs::copy(kSource / "donnee", racine / "magasin" / "donnee", fs::copy_options::recursive);
    fs::create_directory(racine / "vide");
    fs::create_directory(racine / "avec_fichier");
    ASSERT_TRUE(ecrire_fichier(racine / "avec_fichier" / "donnee", "1 0.00 0\n"));
    fs::create_directory(racine / "avec_lien_casse");
    fs::create_symlink("absent", racine / "avec_lien_casse" / "donnee");

    const bool session = c.entree == kSessionClient;
    const fs::path entree = d.chemin() / "entree";
    ASSERT_TRUE(
        ecrire_fichier(entree, session ? lire_fichier(kSession / "stdin").value_or("") : c.entree));
    Releve attendu = relever(racine);
    if (session)
        attendu["magasin/donnee/client.txt"].contenu =
            lire_fichier(kSession / "after" / "donnee" / "client.txt").value_or("<absent>");

    std::vector<std::string> args = {MAGASIN_BIN};
    for (const auto &a : c.arguments)
        args.push_back(remplacer(a, racine.string()));
    const Execution r = executer(args, racine / c.depart, entree);
    ASSERT_TRUE(r.echec.empty()) << r.echec;
    ASSERT_FALSE(r.delai_depasse) << "timeout; stderr: " << visible(r.erreurs);
    comparer_textes("stderr", remplacer(c.erreurs, racine.string()), r.erreurs);
    comparer_textes("stdout",
                    session ? lire_fichier(kSession / "stdout").value_or("<absent>") : c.sortie,
                    r.sortie);
    EXPECT_EQ(std::to_string(c.statut), statut_texte(r.statut)) << "exit status";
    comparer_textes("files after the run", decrire(attendu), decrire(relever(racine)));
}

INSTANTIATE_TEST_SUITE_P(Cas, LigneDeCommande, ::testing::ValuesIn(cas()), NomDuCas());

} // namespace
