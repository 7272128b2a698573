// Rejeu du corpus de fuzzing et des reproducteurs enregistrés sur le vrai
// programme : chaque entrée doit se terminer, avec le statut 0, 1 ou 2, sans
// fichier temporaire restant, et sans toucher aux tables quand le statut n'est pas 0.
// Une entrée : articles.txt, client.txt, mdp.txt et l'entrée standard, séparés
// par "\n~~~\n" ("-" = fichier absent) ; sinon l'entrée standard seule.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "commun.h"

namespace {

const std::string kSeparateur = "\n~~~\n";
const std::array<const char *, 3> kFichiers = {"articles.txt", "client.txt", "mdp.txt"};
const std::array<const char *, 3> kParDefaut = {
    "\t 1\t  2.50\t 4.00\t 10.00\n\t 5\t  4.00\t 3.00\t 19.99\n\t 7\t  1.25\t 0.50\t 3.46\n",
    "1 0.00 0\n2 15.50 1\n3 12.35 0\n8 1.00 2\n",
    "Khoor 3",
};

struct Entree {
    fs::path chemin;
};

void PrintTo(const Entree &e, std::ostream *o) { *o << e.chemin.string(); }

std::vector<Entree> trouver_entrees() {
    std::vector<Entree> entrees;
    for (const char *dossier : {"fuzz/corpus", "fuzz/reproducteurs"}) {
        const fs::path d = fs::path(MAGASIN_SOURCE_DIR) / dossier;
        std::error_code ec;
        for (fs::directory_iterator it(d, ec), fin; !ec && it != fin; it.increment(ec)) {
            if (it->is_regular_file() && it->path().filename().string()[0] != '.') {
                entrees.push_back({it->path()});
            }
        }
    }
    std::sort(entrees.begin(), entrees.end(),
              [](const Entree &a, const Entree &b) { return a.chemin < b.chemin; });
    return entrees;
}

// Les quatre parties, ou l'entrée entière comme entrée standard et les fichiers par défaut.
std::array<std::string, 4> decouper(const std::string &donnees) {
    std::array<std::string, 4> parties;
    std::size_t debut = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t p = donnees.find(kSeparateur, debut);
        if (p == std::string::npos) {
            return {kParDefaut[0], kParDefaut[1], kParDefaut[2], donnees};
        }
        parties[static_cast<std::size_t>(i)] = donnees.substr(debut, p - debut);
        debut = p + kSeparateur.size();
    }
    parties[3] = donnees.substr(debut);
    return parties;
}

std::string nom_lisible(const ::testing::TestParamInfo<Entree> &info) {
    return nom_de_test(info.param.chemin.parent_path().filename().string() + "_" +
                       info.param.chemin.filename().string());
}

class Corpus : public ::testing::TestWithParam<Entree> {};

TEST_P(Corpus, SeTermineSansDegats) {
    const auto donnees = lire_fichier(GetParam().chemin);
    ASSERT_TRUE(donnees.has_value());
    const auto parties = decouper(*donnees);
    DossierJetable dossier;
    ASSERT_TRUE(dossier.erreur().empty()) << dossier.erreur();
    const fs::path travail = dossier.chemin() / "travail";
    fs::create_directories(travail / "donnee");
    for (std::size_t i = 0; i < 3; ++i) {
        if (parties[i] != "-") {
            ASSERT_TRUE(ecrire_fichier(travail / "donnee" / kFichiers[i], parties[i]));
        }
    }
    const fs::path entree = dossier.chemin() / "stdin";
    ASSERT_TRUE(ecrire_fichier(entree, parties[3]));

    const Execution r = executer({MAGASIN_BIN}, travail, entree);
    ASSERT_TRUE(r.lance) << r.echec;
    ASSERT_FALSE(r.delai_depasse) << "timeout: the program did not end";
    ASSERT_TRUE(WIFEXITED(r.statut)) << statut_texte(r.statut) << "\n" << r.erreurs;
    const int statut = WEXITSTATUS(r.statut);
    EXPECT_TRUE(statut == 0 || statut == 1 || statut == 2) << statut << "\n" << r.erreurs;

    // Le verrou des sauvegardes reste, vide, et n'est pas relevé ; tout autre nom en
    // point est un temporaire.
    for (const std::string &nom : noms_en_tete(relever(travail / "donnee")))
        EXPECT_NE(nom[0], '.') << "temporary file left: " << nom;
    if (statut != 0) {
        for (std::size_t i = 0; i < 2; ++i) {
            const auto apres = lire_fichier(travail / "donnee" / kFichiers[i]);
            if (parties[i] == "-") {
                EXPECT_FALSE(apres.has_value()) << kFichiers[i] << " created";
            } else {
                EXPECT_EQ(apres.value_or("<absent>"), parties[i]) << kFichiers[i] << " changed";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Corpus, ::testing::ValuesIn(trouver_entrees()), nom_lisible);

TEST(CorpusDeFuzzing, NonVide) { EXPECT_FALSE(trouver_entrees().empty()); }

} // namespace
