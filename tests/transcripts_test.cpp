// Transcriptions de bout en bout : chaque dossier de tests/cas est une session
// entière du programme (frappes, sorties attendues, statut, fichiers après).
// Le vrai programme tourne dans un dossier jetable ; tout est comparé octet par octet.
//
// Un dossier de cas : stdin, stdout, stderr, status (obligatoires) ; donnee/ (fichiers
// de départ, absent = pas de dossier donnee) ; after/donnee/ (fichiers que la session
// change) ; avant (script sh lancé dans le dossier avant le programme, pour les droits,
// dossiers et liens que git ne garde pas) ; lancer (script sh qui remplace le lancement
// direct, $MAGASIN = le programme ; $MAGASIN_CAPACITE et $MAGASIN_CAPACITE_PANIER, les
// capacités des tables et du panier, pour les deux scripts) ; modes (lignes "chemin mode-octal") ;
// ignorer (raison d'un échec connu, le cas est sauté). Dans stdin, @MOT_TROP_LONG@ tient lieu
// d'un mot d'un octet de plus que le plus long mot de passe accepté (LONGUEUR_MDP_MAX) : le cas
// suit la limite du programme.
//
// Régénérer les attendus après un changement de texte relu : scripts/regenerer_cas.sh
// [--ecrire] [CAS...]. Il lance ces mêmes tests avec MAGASIN_REGENERER=DOSSIER, une copie
// de tests/cas : chaque cas y est joué exactement comme ici (même dossier neuf, mêmes
// scripts avant et lancer, masque 022, signaux par défaut), puis, au lieu de comparer,
// ses stdout, stderr, status et after/ sont réécrits dans DOSSIER/<cas>/. after/donnee
// reçoit les fichiers que la session a changés, plus ceux qu'il listait déjà (avec leur
// nouveau contenu) ; jamais le verrou des sauvegardes. Ce que after/ ne peut pas dire
// (fichier supprimé, changement hors de donnee/, tube, dossier vide) fait échouer le cas.
// Le script montre ensuite le diff, et n'écrit dans tests/cas qu'avec --ecrire. Le
// fichier modes n'est jamais réécrit : il reste vérifié.

#include <gtest/gtest.h>

#include "commun.h"
#include "tables.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string sans_blancs_autour(const std::string &s) {
    const auto debut = s.find_first_not_of(" \t\r\n");
    if (debut == std::string::npos)
        return "";
    const auto fin = s.find_last_not_of(" \t\r\n");
    return s.substr(debut, fin - debut + 1);
}

// Copie du contenu seul : git ne garde pas les droits, les cas qui en
// dépendent les posent dans leur script « avant ».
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

// Les droits ne comptent pas ici : ceux d'after/ sont ceux de l'extraction git ;
// le fichier modes les vérifie à part.
bool meme_entree(const Noeud &a, const Noeud &b) {
    return a.genre == b.genre && a.illisible == b.illisible && a.contenu == b.contenu;
}

// Compare les arbres entrée par entrée : manquantes, en trop, changées.
void comparer_etats(const Releve &attendu, const Releve &obtenu,
                    const std::set<std::string> &modifies) {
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
            if (o->second.genre == Genre::Fichier)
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
            if (a->second.genre == Genre::Lien)
                ADD_FAILURE() << k << ": link target changed from " << a->second.contenu << " to "
                              << o->second.contenu;
            else
                ADD_FAILURE() << k << " differs" << role << "\n"
                              << ecart_textes(a->second.contenu, o->second.contenu);
        }
    }
}

// Lignes "chemin mode-octal" : droits attendus après l'exécution.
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
// Régénération des attendus (MAGASIN_REGENERER=DOSSIER)

// Le dossier où réécrire les attendus, ou vide pour comparer.
fs::path dossier_regenere() {
    const char *d = std::getenv("MAGASIN_REGENERER");
    return d != nullptr && *d != '\0' ? fs::absolute(d) : fs::path();
}

// Écrit dans cible (le dossier du cas sous MAGASIN_REGENERER) ce que la session vient
// de produire. avant : l'arbre au démarrage du programme ; apres : à la fin.
void regenerer(const fs::path &cas, const fs::path &cible, const Execution &r, const Releve &avant,
               const Releve &apres) {
    std::error_code ec;
    fs::create_directories(cible, ec);
    ASSERT_FALSE(ec) << cible << ": " << ec.message();
    ASSERT_TRUE(ecrire_fichier(cible / "stdout", r.sortie)) << cible / "stdout";
    ASSERT_TRUE(ecrire_fichier(cible / "stderr", r.erreurs)) << cible / "stderr";
    // Le statut n'est réécrit que s'il change : sa mise en forme reste celle du cas.
    const auto statut = lire_fichier(cible / "status");
    if (!statut || sans_blancs_autour(*statut) != statut_texte(r.statut)) {
        ASSERT_TRUE(ecrire_fichier(cible / "status", statut_texte(r.statut) + "\n"));
    }

    // Ce que la session a changé, et ce qu'after/ listait déjà et qui existe encore.
    std::set<std::string> gardes;
    for (const auto &[k, e] : apres) {
        const auto a = avant.find(k);
        if (a == avant.end() || !meme_entree(a->second, e))
            gardes.insert(k);
    }
    for (const auto &[k, e] : relever(cas / "after", VerrouVide::Montre))
        if (e.genre != Genre::Dossier && apres.count(k) != 0)
            gardes.insert(k);
    for (const auto &[k, e] : avant)
        if (apres.count(k) == 0)
            ADD_FAILURE() << k << ": removed by the session; after/ cannot say so";

    std::vector<std::string> ecrits;
    for (const auto &k : gardes) {
        const Noeud &e = apres.at(k);
        if (k == "donnee/.verrou") {
            ADD_FAILURE() << k << ": the lock file is not an empty regular file ("
                          << nom_du_genre(e.genre) << "); not written into after/";
        } else if (!e.illisible.empty()) {
            ADD_FAILURE() << k << ": " << e.illisible << " after the run; after/ cannot say so";
        } else if (k.rfind("donnee/", 0) != 0) {
            if (k != "donnee" || e.genre != Genre::Dossier)
                ADD_FAILURE() << k << ": changed outside donnee/; after/ cannot say so";
        } else if (e.genre == Genre::Fichier || e.genre == Genre::Lien) {
            ecrits.push_back(k);
        } else if (e.genre != Genre::Dossier) {
            ADD_FAILURE() << k << ": a " << nom_du_genre(e.genre) << " cannot be kept in after/";
        }
    }
    // Git ne garde pas un dossier vide : un dossier créé doit contenir un fichier écrit.
    for (const auto &k : gardes) {
        if (apres.at(k).genre != Genre::Dossier)
            continue;
        const bool rempli = std::any_of(ecrits.begin(), ecrits.end(), [&k](const std::string &e) {
            return e.rfind(k + "/", 0) == 0;
        });
        if (!rempli)
            ADD_FAILURE() << k << ": empty directory created by the session; git cannot keep it";
    }
    if (::testing::Test::HasFailure())
        return;

    fs::remove_all(cible / "after", ec);
    ASSERT_FALSE(ec) << cible / "after"
                     << ": " << ec.message();
    for (const auto &k : ecrits) {
        const fs::path p = cible / "after" / k;
        fs::create_directories(p.parent_path(), ec);
        ASSERT_FALSE(ec) << p.parent_path() << ": " << ec.message();
        const Noeud &e = apres.at(k);
        if (e.genre == Genre::Lien)
            fs::create_symlink(e.contenu, p, ec);
        else if (!ecrire_fichier(p, e.contenu))
            ec = std::make_error_code(std::errc::io_error);
        ASSERT_FALSE(ec) << p << ": " << ec.message();
    }
}

// ---------------------------------------------------------------------------
// Les cas

struct Cas {
    std::string nom; // nom de test lisible
    fs::path dossier;
    fs::path donnee; // les fichiers de départ, s'il existe
    std::string cle; // son nom dans la copie que la régénération réécrit
};

// La courte session que l'intégration continue joue sur le programme installé et sur le
// script de démarrage : un cas comme les autres, sur les données d'exemple du dépôt.
constexpr const char *kSessionDuPaquet = "packaging_session";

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
        std::string nom = nom_de_test(d.filename().string());
        // Deux dossiers qui ne diffèrent que par la ponctuation gardent chacun leur test.
        for (int i = 2; pris.count(nom) != 0; ++i)
            nom = nom_de_test(d.filename().string()) + "_" + std::to_string(i);
        pris.insert(nom);
        liste.push_back({nom, d, d / "donnee", d.filename().string()});
    }
    const fs::path source = MAGASIN_SOURCE_DIR;
    liste.push_back(
        {kSessionDuPaquet, source / "packaging" / "session", source / "donnee", kSessionDuPaquet});
    return liste;
}

// L'entrée d'un cas, ses mots trop longs formés d'après la limite du programme.
std::string entree_du_cas(std::string texte) {
    const std::string marque = "@MOT_TROP_LONG@";
    const std::string mot(static_cast<std::size_t>(LONGUEUR_MDP_MAX) + 1, 'a');
    for (std::size_t p = texte.find(marque); p != std::string::npos; p = texte.find(marque, p))
        texte.replace(p, marque.size(), mot);
    return texte;
}

class Transcription : public ::testing::TestWithParam<Cas> {};

TEST_P(Transcription, Session) {
    const fs::path cas = GetParam().dossier;
    const fs::path donnee = GetParam().donnee;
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
    std::error_code ec;
    fs::create_directory(travail, ec);
    ASSERT_FALSE(ec) << travail << ": " << ec.message();

    if (fs::exists(donnee)) {
        const std::string erreur = copier_arbre(donnee, travail / "donnee");
        ASSERT_TRUE(erreur.empty()) << "copy of donnee/: " << erreur;
    }

    setenv("MAGASIN", MAGASIN_BIN, 1); // pour les scripts avant et lancer
    // Un cas dont les données ou l'entrée suivent une capacité les forme avec celle du
    // programme : ses attendus se régénèrent quand elle change.
    setenv("MAGASIN_CAPACITE", std::to_string(CAPACITE).c_str(), 1);
    setenv("MAGASIN_CAPACITE_PANIER", std::to_string(CAPACITE_PANIER).c_str(), 1);
    if (fs::exists(cas / "avant")) {
        const Execution avant =
            executer({"/bin/sh", (cas / "avant").string()}, travail, "/dev/null");
        ASSERT_TRUE(avant.lance) << "avant: " << avant.echec;
        ASSERT_FALSE(avant.delai_depasse) << "timeout: the avant script did not end";
        ASSERT_EQ("0", statut_texte(avant.statut)) << "the avant script failed:\n"
                                                   << avant.sortie << avant.erreurs;
    }

    // Référence des fichiers : ce que le programme trouve en démarrant, verrou compris.
    const Releve etat_avant = relever(travail, VerrouVide::Montre);

    const bool par_script = fs::exists(cas / "lancer");
    const std::vector<std::string> commande =
        par_script ? std::vector<std::string>{"/bin/sh", (cas / "lancer").string()}
                   : std::vector<std::string>{MAGASIN_BIN};
    const fs::path entree = jetable.chemin() / "stdin";
    ASSERT_TRUE(ecrire_fichier(entree, entree_du_cas(attendu["stdin"])));
    const Execution r = executer(commande, travail, entree);
    ASSERT_TRUE(r.lance) << r.echec;
    if (r.delai_depasse) {
        const std::string fin =
            r.sortie.size() > 1500 ? r.sortie.substr(r.sortie.size() - 1500) : r.sortie;
        FAIL() << "timeout: the program did not end within " << kDelaiMax.count()
               << " s (process group killed)\nend of its stdout:\n"
               << visible(fin) << "its stderr:\n"
               << visible(r.erreurs.substr(0, 1500));
    }

    // Le verrou des sauvegardes n'est caché que si le cas ne l'a pas posé lui-même.
    const Releve etat_apres = relever(
        travail, etat_avant.count("donnee/.verrou") != 0 ? VerrouVide::Montre : VerrouVide::Cache);
    const fs::path regenere = dossier_regenere();
    if (!regenere.empty()) {
        regenerer(cas, regenere / GetParam().cle, r, etat_avant, etat_apres);
    } else {
        comparer_textes("stdout", attendu["stdout"], r.sortie);
        comparer_textes("stderr", attendu["stderr"], r.erreurs);
        EXPECT_EQ(sans_blancs_autour(attendu["status"]), statut_texte(r.statut)) << "exit status";

        // Attendu : l'état de départ, où after/donnee remplace ce que la session change.
        Releve etat_attendu = etat_avant;
        std::set<std::string> modifies;
        if (fs::exists(cas / "after" / "donnee")) {
            for (auto &[k, e] : relever(cas / "after", VerrouVide::Montre)) {
                if (k != "donnee" && k.rfind("donnee/", 0) != 0)
                    continue;
                const auto deja = etat_attendu.find(k);
                if (e.genre == Genre::Dossier && deja != etat_attendu.end() &&
                    deja->second.genre == Genre::Dossier)
                    continue;
                etat_attendu[k] = e;
                modifies.insert(k);
            }
        }
        comparer_etats(etat_attendu, etat_apres, modifies);
    }

    if (const auto modes = lire_fichier(cas / "modes"))
        verifier_modes(*modes, travail);
}

INSTANTIATE_TEST_SUITE_P(Cas, Transcription, ::testing::ValuesIn(trouver_cas()),
                         [](const ::testing::TestParamInfo<Cas> &info) { return info.param.nom; });
// Un dossier de cas vide ou introuvable est signalé par le test ci-dessous.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Transcription);

TEST(Transcriptions, DossierDesCasTrouve) {
    EXPECT_TRUE(fs::is_directory(MAGASIN_CAS_DIR)) << "cases folder not found: " << MAGASIN_CAS_DIR;
    EXPECT_FALSE(trouver_cas().empty()) << "no case folder in " << MAGASIN_CAS_DIR;
}

// La régénération ne sert qu'après un changement de texte : sans ce test, elle ne
// tournerait jamais. Rejouée sur le programme actuel, elle doit redonner les attendus
// tels quels, after/ compris (fichiers changés, fichier relisté à l'identique, aucun), et
// de même pour la session du paquet.
TEST(Transcriptions, RegenerationRedonneLesAttendusActuels) {
    const std::vector<std::string> noms = {
        "customer_full_session",                     // after/ change
        "client_quitter_montant_illisible",          // after/ liste un fichier inchangé
        "choix_interface_vide",                      // pas d'after/
        "resp_session_complete_articles_et_clients", // script avant, droits vérifiés
        "resp_sauvegarde_ecriture_impossible",       // script lancer
    };
    std::string filtre = std::string("Cas/Transcription.Session/") + kSessionDuPaquet;
    for (const auto &n : noms) {
        if (!fs::is_directory(fs::path(MAGASIN_CAS_DIR) / n))
            GTEST_SKIP() << "case " << n << " not found in " << MAGASIN_CAS_DIR;
        filtre += ":Cas/Transcription.Session/" + nom_de_test(n);
    }
    DossierJetable jetable("magasin_regenere");
    ASSERT_FALSE(jetable.chemin().empty()) << "mkdtemp: " << jetable.erreur();
    setenv("MAGASIN_REGENERER", jetable.chemin().c_str(), 1);
    const Execution r = executer({"/proc/self/exe", "--gtest_filter=" + filtre, "--gtest_brief=1"},
                                 jetable.chemin(), "/dev/null");
    unsetenv("MAGASIN_REGENERER");
    ASSERT_TRUE(termine_avec(r, 0)) << statut_texte(r.statut) << "\n" << r.sortie << r.erreurs;

    // Les attendus de chaque cas, droits mis à part (ceux de l'extraction git).
    auto attendus = [](const fs::path &dossier) {
        Releve releve;
        for (auto [k, e] : relever(dossier, VerrouVide::Montre)) {
            if (k == "stdout" || k == "stderr" || k == "status" || k.rfind("after", 0) == 0) {
                e.mode = 0;
                releve[k] = e;
            }
        }
        return decrire(releve);
    };
    for (const auto &n : noms)
        comparer_textes(n + ": regenerated files", attendus(fs::path(MAGASIN_CAS_DIR) / n),
                        attendus(jetable.chemin() / n));
    comparer_textes("packaging/session: regenerated files",
                    attendus(fs::path(MAGASIN_SOURCE_DIR) / "packaging" / "session"),
                    attendus(jetable.chemin() / kSessionDuPaquet));
}

// ---------------------------------------------------------------------------
// Les outils de comparaison eux-mêmes : un relevé qui ne voit pas un fichier, ou un
// diff qui tait une ligne, rendraient muettes les comparaisons de tous les tests.

TEST(OutilsDeComparaison, VisibleFaconCatA) {
    struct {
        const char *nom;
        std::string texte;
        std::string lignes;
        std::string une_ligne;
    } const cas[] = {
        {"vide", "", "", ""},
        {"tabulation_et_fin_de_ligne", "a\tb\n", "a^Ib$\n", "a^Ib$"},
        {"derniere_ligne_incomplete", "a\nb", "a$\nb\n", "a$b"},
        {"controles_et_del", "\x01\x1b[\x7f\r\n", "^A^[[^?^M$\n", "^A^[[^?^M$"},
        {"octet_nul", std::string("a\0b", 3), "a^@b\n", "a^@b"},
        {"utf8_tel_quel", "Référence : 5\n", "Référence : 5$\n", "Référence : 5$"},
    };
    for (const auto &c : cas) {
        SCOPED_TRACE(c.nom);
        EXPECT_EQ(visible(c.texte), c.lignes);
        EXPECT_EQ(visible(c.texte, Rendu::UneLigne), c.une_ligne);
    }
}

// Lignes "l1\n" à "ln\n", la ligne i remplacée par autre quand i est dans remplacees.
std::string lignes_numerotees(int n, const std::map<int, std::string> &remplacees = {}) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
        const auto r = remplacees.find(i);
        s += (r != remplacees.end() ? r->second : "l" + std::to_string(i)) + "\n";
    }
    return s;
}

TEST(OutilsDeComparaison, EcartTextesMontreChaqueChangementAvecSonContexte) {
    const std::string legende = "(- expected, + actual; tabs ^I, line ends $, controls ^X)\n";
    struct {
        const char *nom;
        std::string attendu;
        std::string obtenu;
        std::string ecart;
    } const cas[] = {
        {"egaux", lignes_numerotees(5), lignes_numerotees(5), ""},
        {"une_ligne_au_milieu", lignes_numerotees(20), lignes_numerotees(20, {{10, "L10"}}),
         "first difference at byte 27 (line 10, column 1); expected 71 bytes, got 71 bytes\n" +
             legende + "@@ -8,5 +8,5 @@\n  l8$\n  l9$\n- l10$\n+ L10$\n  l11$\n  l12$\n"},
        {"derniere_ligne", lignes_numerotees(20), lignes_numerotees(20, {{20, "x"}}),
         "first difference at byte 67 (line 20, column 1); expected 71 bytes, got 69 bytes\n" +
             legende + "@@ -18,3 +18,3 @@\n  l18$\n  l19$\n- l20$\n+ x$\n"},
        {"premiere_ligne_tabulation", "a\tb\nc\n", "a b\nc\n",
         "first difference at byte 1 (line 1, column 2); expected 6 bytes, got 6 bytes\n" +
             legende + "@@ -1,2 +1,2 @@\n- a^Ib$\n+ a b$\n  c$\n"},
        {"ajout_sans_fin_de_ligne", "a\n", "a\nb",
         "first difference at byte 2 (line 2, column 1); expected 2 bytes, got 3 bytes\n" +
             legende + "@@ -1,1 +1,2 @@\n  a$\n+ b\n"},
        // Quatre lignes communes entre deux changements : un seul bloc ; cinq : deux.
        {"changements_proches", lignes_numerotees(12), lignes_numerotees(12, {{3, "x"}, {8, "y"}}),
         "first difference at byte 6 (line 3, column 1); expected 39 bytes, got 37 bytes\n" +
             legende +
             "@@ -1,10 +1,10 @@\n  l1$\n  l2$\n- l3$\n+ x$\n  l4$\n  l5$\n  l6$\n  l7$\n- l8$\n"
             "+ y$\n  l9$\n  l10$\n"},
        {"changements_eloignes", lignes_numerotees(12), lignes_numerotees(12, {{3, "x"}, {9, "y"}}),
         "first difference at byte 6 (line 3, column 1); expected 39 bytes, got 37 bytes\n" +
             legende +
             "@@ -1,5 +1,5 @@\n  l1$\n  l2$\n- l3$\n+ x$\n  l4$\n  l5$\n"
             "@@ -7,5 +7,5 @@\n  l7$\n  l8$\n- l9$\n+ y$\n  l10$\n  l11$\n"},
    };
    for (const auto &c : cas) {
        SCOPED_TRACE(c.nom);
        EXPECT_EQ(ecart_textes(c.attendu, c.obtenu), c.ecart);
    }
}

// Deux textes sans ligne commune, trop longs pour la sous-suite commune : tout l'attendu
// puis tout l'obtenu, aucune ligne perdue.
TEST(OutilsDeComparaison, EcartTextesTropLongMontreToutEnBloc) {
    std::string attendu;
    std::string obtenu;
    constexpr int kLignes = 2100;
    for (int i = 0; i < kLignes; ++i) {
        attendu += "a" + std::to_string(i) + "\n";
        obtenu += "b" + std::to_string(i) + "\n";
    }
    std::istringstream ecart(ecart_textes(attendu, obtenu));
    std::string ligne;
    std::string genres;
    while (std::getline(ecart, ligne))
        if (ligne.size() > 1 && ligne[1] == ' ')
            genres += ligne[0];
    EXPECT_EQ(genres, std::string(kLignes, '-') + std::string(kLignes, '+'));
}

// Un arbre avec un exemplaire de chaque genre, et le verrou des sauvegardes à sa place.
class Releves : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(jetable_.chemin().empty()) << "mkdtemp: " << jetable_.erreur();
        for (const char *d : {"donnee", "donnee/sous", "autre"}) {
            ASSERT_TRUE(fs::create_directory(racine() / d)) << d;
            ASSERT_EQ(chmod((racine() / d).c_str(), 0755), 0) << d;
        }
        poser("donnee/a.txt", "1 0.50 0\n\tx", 0640);
        poser("donnee/.verrou", "", 0644);
        poser("donnee/sous/.verrou", "", 0644);
        poser("autre/.verrou", "", 0600);
        ASSERT_EQ(symlink("a.txt", (racine() / "donnee/lien").c_str()), 0);
        ASSERT_EQ(mkfifo((racine() / "donnee/tube").c_str(), 0600), 0);
        ASSERT_EQ(chmod((racine() / "donnee/tube").c_str(), 0600), 0);
    }
    void poser(const char *rel, const std::string &octets, mode_t mode) {
        ASSERT_TRUE(ecrire_fichier(racine() / rel, octets)) << rel;
        ASSERT_EQ(chmod((racine() / rel).c_str(), mode), 0) << rel;
    }
    fs::path racine() const { return jetable_.chemin(); }

  private:
    DossierJetable jetable_{"magasin_releve"};
};

TEST_F(Releves, ChaqueGenreDroitsEtOctetsLeVerrouVideCache) {
    const std::string sans_verrou = "autre  directory 0755\n"
                                    "autre/.verrou  regular file 0600  \"\"\n"
                                    "donnee  directory 0755\n";
    const std::string reste = "donnee/a.txt  regular file 0640  \"1 0.50 0$^Ix\"\n"
                              "donnee/lien  symbolic link 0777  -> \"a.txt\"\n"
                              "donnee/sous  directory 0755\n"
                              "donnee/sous/.verrou  regular file 0644  \"\"\n"
                              "donnee/tube  named pipe 0600\n";
    EXPECT_EQ(decrire(relever(racine())), sans_verrou + reste);
    EXPECT_EQ(decrire(relever(racine(), VerrouVide::Montre)),
              sans_verrou + "donnee/.verrou  regular file 0644  \"\"\n" + reste);
    // Relevé depuis donnee/ même : les clés partent de là, le verrou reste caché.
    EXPECT_EQ(decrire(relever(racine() / "donnee")), "a.txt  regular file 0640  \"1 0.50 0$^Ix\"\n"
                                                     "lien  symbolic link 0777  -> \"a.txt\"\n"
                                                     "sous  directory 0755\n"
                                                     "sous/.verrou  regular file 0644  \"\"\n"
                                                     "tube  named pipe 0600\n");
    EXPECT_EQ(noms_en_tete(relever(racine())), (std::vector<std::string>{"autre", "donnee"}));
    EXPECT_TRUE(relever(racine() / "absent").empty());
    EXPECT_TRUE(relever(racine() / "donnee/a.txt").empty());
}

TEST_F(Releves, VerrouNonVideOuDAutreGenreToujoursVu) {
    const fs::path verrou = racine() / "donnee/.verrou";
    fs::remove(verrou);
    struct {
        const char *nom;
        std::function<bool()> poser;
        std::string ligne;
    } const cas[] = {
        {"non_vide",
         [&] { return ecrire_fichier(verrou, "x") && chmod(verrou.c_str(), 0644) == 0; },
         "donnee/.verrou  regular file 0644  \"x\""},
        {"dossier",
         [&] { return mkdir(verrou.c_str(), 0700) == 0 && chmod(verrou.c_str(), 0700) == 0; },
         "donnee/.verrou  directory 0700"},
        {"lien", [&] { return symlink("a.txt", verrou.c_str()) == 0; },
         "donnee/.verrou  symbolic link 0777  -> \"a.txt\""},
    };
    for (const auto &c : cas) {
        SCOPED_TRACE(c.nom);
        ASSERT_TRUE(c.poser()) << std::strerror(errno);
        const std::string d = decrire(relever(racine()));
        EXPECT_NE(d.find(c.ligne + "\n"), std::string::npos) << d;
        std::error_code ec;
        fs::remove_all(verrou, ec);
    }
}

} // namespace
