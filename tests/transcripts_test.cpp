// Transcriptions de bout en bout : chaque dossier de tests/cas est une session
// entiere du programme (frappes, sorties attendues, statut, fichiers apres).
// Le vrai programme tourne dans un dossier jetable ; tout est compare octet par octet.
//
// Un dossier de cas : stdin, stdout, stderr, status (obligatoires) ; donnee/ (fichiers
// de depart, absent = pas de dossier donnee) ; after/donnee/ (fichiers que la session
// change) ; avant (script sh lance dans le dossier avant le programme, pour les droits,
// dossiers et liens que git ne garde pas) ; lancer (script sh qui remplace le lancement
// direct, $MAGASIN = le programme) ; modes (lignes "chemin mode-octal") ; ignorer
// (raison d'un echec connu, le cas est saute).

#include <gtest/gtest.h>

#include "commun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Petits outils

std::string sans_blancs_autour(const std::string &s) {
    const auto debut = s.find_first_not_of(" \t\r\n");
    if (debut == std::string::npos)
        return "";
    const auto fin = s.find_last_not_of(" \t\r\n");
    return s.substr(debut, fin - debut + 1);
}

// Forme lisible facon cat -A : tabulations ^I, fin de ligne $, controles ^X.
// Les octets UTF-8 restent tels quels pour que le francais reste lisible.
std::string visible(const std::string &s) {
    std::string r;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            r += "$\n";
        } else if (u < 0x20) {
            r += '^';
            r += static_cast<char>(u + 0x40);
        } else if (u == 0x7f) {
            r += "^?";
        } else {
            r += c;
        }
    }
    // Derniere ligne sans fin de ligne : pas de $, mais on passe a la ligne
    // pour que diff ne la signale pas en plus.
    if (!s.empty() && s.back() != '\n')
        r += '\n';
    return r;
}

std::string premiere_difference(const std::string &a, const std::string &b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    const std::size_t ligne = 1 + static_cast<std::size_t>(std::count(
                                      a.begin(), a.begin() + static_cast<std::ptrdiff_t>(i), '\n'));
    const auto nl = i == 0 ? std::string::npos : a.rfind('\n', i - 1);
    const std::size_t colonne = nl == std::string::npos ? i + 1 : i - nl;
    std::ostringstream o;
    o << "first difference at byte " << i << " (line " << ligne << ", column " << colonne
      << "); expected " << a.size() << " bytes, got " << b.size() << " bytes";
    return o.str();
}

std::string nom_de_fichier(const std::string &s) {
    std::string r = s;
    for (char &c : r)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return r.empty() ? std::string("_") : r;
}

// ---------------------------------------------------------------------------
// Comparaison lisible

// Diff unifie des formes visibles ; a defaut de diff, les deux textes entiers.
std::string diff_lisible(const std::string &nom, const std::string &attendu,
                         const std::string &obtenu, const fs::path &sorties) {
    const fs::path a = sorties / ("attendu_" + nom_de_fichier(nom));
    const fs::path b = sorties / ("obtenu_" + nom_de_fichier(nom));
    std::string texte = premiere_difference(attendu, obtenu) + "\n";
    if (ecrire_fichier(a, visible(attendu)) && ecrire_fichier(b, visible(obtenu))) {
        const Execution d = executer({"diff", "-u", "--label", "expected " + nom, "--label",
                                      "actual " + nom, a.string(), b.string()},
                                     sorties, "/dev/null");
        if (d.lance && !d.delai_depasse && WIFEXITED(d.statut) && WEXITSTATUS(d.statut) == 1)
            return texte + "(tabs shown as ^I, line ends as $)\n" + d.sortie;
    }
    return texte + "--- expected " + nom + "\n" + visible(attendu) + "--- actual " + nom + "\n" +
           visible(obtenu);
}

void comparer_texte(const std::string &nom, const std::string &attendu, const std::string &obtenu,
                    const fs::path &sorties) {
    if (attendu == obtenu)
        return;
    ADD_FAILURE() << nom << " differs from the expected text\n"
                  << diff_lisible(nom, attendu, obtenu, sorties);
}

// ---------------------------------------------------------------------------
// Releve d'un arbre de fichiers

struct Entree {
    char genre = '?';      // 'f' fichier, 'd' dossier, 'l' lien, 'a' autre
    std::string contenu;   // octets du fichier ou cible du lien
    std::string illisible; // raison quand le contenu n'a pas pu etre lu
};
using Etat = std::map<std::string, Entree>;

const char *nom_du_genre(char g) {
    switch (g) {
    case 'f': return "regular file";
    case 'd': return "directory";
    case 'l': return "symbolic link";
    default: return "device, socket or pipe";
    }
}

// Note base/rel sous la cle rel, puis son contenu s'il s'agit d'un dossier.
void relever(const fs::path &base, const std::string &rel, Etat &etat) {
    const fs::path p = base / rel;
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0)
        return;
    Entree e;
    if (S_ISREG(st.st_mode)) {
        e.genre = 'f';
        if (auto c = lire_fichier(p))
            e.contenu = std::move(*c);
        else
            e.illisible = "cannot be read";
    } else if (S_ISLNK(st.st_mode)) {
        e.genre = 'l';
        std::error_code ec;
        e.contenu = fs::read_symlink(p, ec).string();
    } else if (S_ISDIR(st.st_mode)) {
        e.genre = 'd';
    } else {
        e.genre = 'a';
    }
    etat[rel] = e;
    if (e.genre != 'd')
        return;
    std::error_code ec;
    std::vector<std::string> noms;
    for (fs::directory_iterator it(p, ec), fin; !ec && it != fin; it.increment(ec))
        noms.push_back(it->path().filename().string());
    if (ec)
        etat[rel].illisible = "cannot be listed: " + ec.message();
    for (const auto &n : noms)
        relever(base, std::string(rel).append("/").append(n), etat);
}

Etat relever_dossier(const fs::path &racine) {
    Etat etat;
    std::error_code ec;
    for (fs::directory_iterator it(racine, ec), fin; !ec && it != fin; it.increment(ec))
        relever(racine, it->path().filename().string(), etat);
    return etat;
}

// Copie du contenu seul : git ne garde pas les droits, les cas qui en
// dependent les posent dans leur script "avant".
std::string copier_arbre(const fs::path &source, const fs::path &cible) {
    std::error_code ec;
    const auto st = fs::symlink_status(source, ec);
    if (ec)
        return source.string() + ": " + ec.message();
    if (fs::is_symlink(st)) {
        fs::copy_symlink(source, cible, ec);
    } else if (fs::is_directory(st)) {
        fs::create_directory(cible, ec);
        if (ec)
            return cible.string() + ": " + ec.message();
        for (fs::directory_iterator it(source, ec), fin; !ec && it != fin; it.increment(ec)) {
            std::string erreur = copier_arbre(it->path(), cible / it->path().filename());
            if (!erreur.empty())
                return erreur;
        }
        if (!ec)
            fs::permissions(cible, static_cast<fs::perms>(0755), ec);
    } else {
        fs::copy_file(source, cible, ec);
        if (!ec)
            fs::permissions(cible, static_cast<fs::perms>(0644), ec);
    }
    return ec ? cible.string() + ": " + ec.message() : std::string();
}

// Compare les arbres entree par entree : manquantes, en trop, changees.
void comparer_etats(const Etat &attendu, const Etat &obtenu, const std::set<std::string> &modifies,
                    const fs::path &sorties) {
    std::set<std::string> cles;
    for (const auto &[k, v] : attendu)
        cles.insert(k);
    for (const auto &[k, v] : obtenu)
        cles.insert(k);
    for (const auto &k : cles) {
        const auto a = attendu.find(k);
        const auto o = obtenu.find(k);
        if (o == obtenu.end()) {
            ADD_FAILURE() << k << ": missing after the run (expected a "
                          << nom_du_genre(a->second.genre) << ")";
        } else if (a == attendu.end()) {
            std::string detail;
            if (o->second.genre == 'f')
                detail = o->second.contenu.empty()
                             ? " (empty)"
                             : ", content:\n" + visible(o->second.contenu.substr(0, 2000));
            ADD_FAILURE() << k << ": unexpected " << nom_du_genre(o->second.genre)
                          << " left after the run" << detail;
        } else if (a->second.genre != o->second.genre) {
            ADD_FAILURE() << k << ": expected a " << nom_du_genre(a->second.genre) << ", found a "
                          << nom_du_genre(o->second.genre);
        } else if (a->second.illisible != o->second.illisible) {
            ADD_FAILURE() << k << ": "
                          << (o->second.illisible.empty() ? "became readable"
                                                          : o->second.illisible);
        } else if (a->second.contenu != o->second.contenu) {
            const std::string role = modifies.count(k) != 0 ? " (expected content from after/)"
                                                            : " (must be left unchanged)";
            if (a->second.genre == 'l')
                ADD_FAILURE() << k << ": link target changed from " << a->second.contenu << " to "
                              << o->second.contenu;
            else
                ADD_FAILURE() << k << " differs" << role << "\n"
                              << diff_lisible(k, a->second.contenu, o->second.contenu, sorties);
        }
    }
}

// Lignes "chemin mode-octal" : droits attendus apres l'execution.
void verifier_modes(const std::string &texte, const fs::path &travail) {
    std::istringstream lignes(texte);
    std::string ligne;
    while (std::getline(lignes, ligne)) {
        const std::string l = sans_blancs_autour(ligne);
        if (l.empty() || l[0] == '#')
            continue;
        std::istringstream champs(l);
        std::string chemin;
        std::string mode;
        std::string reste;
        champs >> chemin >> mode >> reste;
        char *fin = nullptr;
        const unsigned long voulu = mode.empty() ? 0 : std::strtoul(mode.c_str(), &fin, 8);
        if (mode.empty() || *fin != '\0' || voulu > 07777 || !reste.empty()) {
            ADD_FAILURE() << "modes: malformed line \"" << l << "\" (expected: path octal-mode)";
            continue;
        }
        struct stat st {};
        if (lstat((travail / chemin).c_str(), &st) != 0) {
            ADD_FAILURE() << "modes: " << chemin << " does not exist after the run";
            continue;
        }
        const unsigned long vu = st.st_mode & 07777;
        if (vu != voulu)
            ADD_FAILURE() << "permission bits of " << chemin << ": expected " << std::oct << voulu
                          << ", got " << vu << std::dec;
    }
}

// ---------------------------------------------------------------------------
// Les cas

struct Cas {
    std::string nom; // nom de test lisible
    fs::path dossier;
};

void PrintTo(const Cas &c, std::ostream *o) { *o << c.dossier.string(); }

std::vector<Cas> trouver_cas() {
    std::vector<fs::path> dossiers;
    std::error_code ec;
    for (fs::directory_iterator it(MAGASIN_CAS_DIR, ec), fin; !ec && it != fin; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        std::error_code ec2;
        if (!n.empty() && n[0] != '.' && it->is_directory(ec2))
            dossiers.push_back(fs::absolute(it->path()));
    }
    std::sort(dossiers.begin(), dossiers.end());
    std::vector<Cas> liste;
    std::set<std::string> pris;
    for (const auto &d : dossiers) {
        std::string nom = nom_de_fichier(d.filename().string());
        // Deux dossiers qui ne different que par la ponctuation gardent chacun leur test.
        for (int i = 2; pris.count(nom) != 0; ++i)
            nom = nom_de_fichier(d.filename().string()) + "_" + std::to_string(i);
        pris.insert(nom);
        liste.push_back({nom, d});
    }
    return liste;
}

class Transcription : public ::testing::TestWithParam<Cas> {};

TEST_P(Transcription, Session) {
    const fs::path cas = GetParam().dossier;
    if (const auto raison = lire_fichier(cas / "ignorer"))
        GTEST_SKIP() << sans_blancs_autour(*raison);

    const int acces = access(MAGASIN_BIN, X_OK) == 0 ? 0 : errno;
    ASSERT_EQ(acces, 0) << "program not found or not executable: " << MAGASIN_BIN << " ("
                        << std::strerror(acces) << "); build the target magasin";

    std::map<std::string, std::string> attendu;
    for (const char *nom : {"stdin", "stdout", "stderr", "status"}) {
        auto contenu = lire_fichier(cas / nom);
        ASSERT_TRUE(contenu.has_value()) << "case " << cas << " has no readable file " << nom;
        attendu[nom] = std::move(*contenu);
    }

    DossierJetable jetable;
    ASSERT_FALSE(jetable.chemin().empty()) << "mkdtemp: " << jetable.erreur();
    const fs::path travail = jetable.chemin() / "travail";
    const fs::path sorties = jetable.chemin() / "sorties";
    std::error_code ec;
    fs::create_directory(travail, ec);
    ASSERT_FALSE(ec) << travail << ": " << ec.message();
    fs::create_directory(sorties, ec);
    ASSERT_FALSE(ec) << sorties << ": " << ec.message();

    if (fs::exists(cas / "donnee")) {
        const std::string erreur = copier_arbre(cas / "donnee", travail / "donnee");
        ASSERT_TRUE(erreur.empty()) << "copy of donnee/: " << erreur;
    }

    setenv("MAGASIN", MAGASIN_BIN, 1); // pour les scripts avant et lancer
    if (fs::exists(cas / "avant")) {
        const Execution avant =
            executer({"/bin/sh", (cas / "avant").string()}, travail, "/dev/null");
        ASSERT_TRUE(avant.lance) << "avant: " << avant.echec;
        ASSERT_FALSE(avant.delai_depasse) << "timeout: the avant script did not end";
        ASSERT_EQ("0", statut_texte(avant.statut)) << "the avant script failed:\n"
                                                   << avant.sortie << avant.erreurs;
    }

    // Reference des fichiers : ce que le programme trouve en demarrant.
    const Etat etat_avant = relever_dossier(travail);

    const bool par_script = fs::exists(cas / "lancer");
    const std::vector<std::string> commande =
        par_script ? std::vector<std::string>{"/bin/sh", (cas / "lancer").string()}
                   : std::vector<std::string>{MAGASIN_BIN};
    const Execution r = executer(commande, travail, cas / "stdin");
    ASSERT_TRUE(r.lance) << r.echec;
    if (r.delai_depasse) {
        const std::string fin =
            r.sortie.size() > 1500 ? r.sortie.substr(r.sortie.size() - 1500) : r.sortie;
        FAIL() << "timeout: the program did not end within " << kDelaiMax.count()
               << " s (process group killed)\nend of its stdout:\n"
               << visible(fin) << "its stderr:\n"
               << visible(r.erreurs.substr(0, 1500));
    }

    comparer_texte("stdout", attendu["stdout"], r.sortie, sorties);
    comparer_texte("stderr", attendu["stderr"], r.erreurs, sorties);
    EXPECT_EQ(sans_blancs_autour(attendu["status"]), statut_texte(r.statut)) << "exit status";

    // Attendu : l'etat de depart, ou after/donnee remplace ce que la session change.
    Etat etat_attendu = etat_avant;
    std::set<std::string> modifies;
    if (fs::exists(cas / "after" / "donnee")) {
        Etat apres;
        relever(cas / "after", "donnee", apres);
        for (auto &[k, e] : apres) {
            const auto deja = etat_attendu.find(k);
            if (e.genre == 'd' && deja != etat_attendu.end() && deja->second.genre == 'd')
                continue;
            etat_attendu[k] = e;
            modifies.insert(k);
        }
    }
    // Le verrou des sauvegardes, créé vide et jamais retiré, n'est pas un fichier de données.
    Etat etat_apres = relever_dossier(travail);
    const auto verrou = etat_apres.find("donnee/.verrou");
    if (verrou != etat_apres.end() && etat_attendu.count("donnee/.verrou") == 0 &&
        verrou->second.genre == 'f' && verrou->second.contenu.empty())
        etat_apres.erase(verrou);
    comparer_etats(etat_attendu, etat_apres, modifies, sorties);

    if (const auto modes = lire_fichier(cas / "modes"))
        verifier_modes(*modes, travail);
}

INSTANTIATE_TEST_SUITE_P(Cas, Transcription, ::testing::ValuesIn(trouver_cas()),
                         [](const ::testing::TestParamInfo<Cas> &info) { return info.param.nom; });
// Un dossier de cas vide ou introuvable est signale par le test ci-dessous.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Transcription);

TEST(Transcriptions, DossierDesCasTrouve) {
    EXPECT_TRUE(fs::is_directory(MAGASIN_CAS_DIR)) << "cases folder not found: " << MAGASIN_CAS_DIR;
    EXPECT_FALSE(trouver_cas().empty()) << "no case folder in " << MAGASIN_CAS_DIR;
}

} // namespace
