// Textes des nombres écrits par le programme : ceux de printf, octet pour octet ("%d", "%.2f"
// et "%f" d'un float élargi en double, "%lf" du budget). Une table de valeurs limites, un
// échantillon pseudo-aléatoire comparé à snprintf, et les nombres qui tombent au bord du
// tampon de 64 Kio de la sortie standard, qui doivent sortir entiers.
// La vérification de tous les motifs de 32 bits est hors intégration continue
// (bench/formats_exhaustifs.sh).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "commun.h"
#include "saisie_sortie.h"
#include "textes.h"

namespace {

enum class Format { Entier, DeuxDecimalesFloat, SixDecimalesFloat, SixDecimalesDouble };

const char *formatPrintf(Format f) {
    switch (f) {
    case Format::Entier: return "%d";
    case Format::DeuxDecimalesFloat: return "%.2f";
    case Format::SixDecimalesFloat: return "%f";
    case Format::SixDecimalesDouble: return "%lf";
    }
    return "";
}

// Le texte que le programme forme, par le même chemin que la sortie standard.
template <class Morceau> std::string texteDe(const Morceau &m) {
    TexteFixe<LONGUEUR_MAX_DOUBLE_SIX + 8> t;
    ajouterMorceau(t.tampon, m);
    if (t.tampon.deborde) {
        return "<débordé>";
    }
    return std::string(t.octets, t.tampon.taille);
}

std::string texteProgramme(Format f, double v) {
    switch (f) {
    case Format::Entier: return texteDe(static_cast<int>(v));
    case Format::DeuxDecimalesFloat: return texteDe(deuxDecimales(static_cast<float>(v)));
    case Format::SixDecimalesFloat: return texteDe(sixDecimales(static_cast<float>(v)));
    case Format::SixDecimalesDouble: return texteDe(sixDecimales(v));
    }
    return "";
}

// snprintf reçoit ce que printf recevrait : un float passe en double, un int reste un int.
std::string textePrintf(Format f, double v) {
    char texte[LONGUEUR_MAX_DOUBLE_SIX + 8];
    int n = 0;
    switch (f) {
    case Format::Entier: n = std::snprintf(texte, sizeof texte, "%d", static_cast<int>(v)); break;
    case Format::DeuxDecimalesFloat:
        n = std::snprintf(texte, sizeof texte, "%.2f", static_cast<double>(static_cast<float>(v)));
        break;
    case Format::SixDecimalesFloat:
        n = std::snprintf(texte, sizeof texte, "%f", static_cast<double>(static_cast<float>(v)));
        break;
    case Format::SixDecimalesDouble: n = std::snprintf(texte, sizeof texte, "%lf", v); break;
    }
    return n < 0 ? "<erreur>" : std::string(texte, static_cast<std::size_t>(n));
}

// ---------------------------------------------------------------------------
// Valeurs limites : le texte attendu est écrit en clair, et snprintf doit le confirmer.

struct CasLimite {
    std::string nom;
    Format format;
    double valeur; // converti en float ou en int selon le format
    std::string attendu;
};

void PrintTo(const CasLimite &c, std::ostream *o) { *o << c.nom; }

const float kAuDessusDe0005 = std::nextafter(0.005F, 1.0F);
const float kAuDessousDe0005 = std::nextafter(0.005F, 0.0F);
const double kNanNegatif = -std::numeric_limits<double>::quiet_NaN();
const std::string kFltMaxEntier = "340282346638528859811704183484516925440";

const CasLimite casLimites[] = {
    // Entiers.
    {"d_zero", Format::Entier, 0, "0"},
    {"d_moins_un", Format::Entier, -1, "-1"},
    {"d_int_max", Format::Entier, INT_MAX, "2147483647"},
    {"d_int_min", Format::Entier, INT_MIN, "-2147483648"},
    // Milieux exacts à la troisième décimale : au pair le plus proche, comme printf.
    {"deux_0_125_au_pair_0_12", Format::DeuxDecimalesFloat, 0.125, "0.12"},
    {"deux_0_375_au_pair_0_38", Format::DeuxDecimalesFloat, 0.375, "0.38"},
    {"deux_0_625_au_pair_0_62", Format::DeuxDecimalesFloat, 0.625, "0.62"},
    {"deux_moins_0_875_au_pair", Format::DeuxDecimalesFloat, -0.875, "-0.88"},
    {"deux_1_125_au_pair_1_12", Format::DeuxDecimalesFloat, 1.125, "1.12"},
    // Faux milieux : la valeur du float est juste au-dessous ou au-dessus du milieu.
    {"deux_2_675f_sous_le_milieu", Format::DeuxDecimalesFloat, 2.675, "2.67"},
    {"deux_1_005f_sous_le_milieu", Format::DeuxDecimalesFloat, 1.005, "1.00"},
    {"deux_0_025f_au_dessus", Format::DeuxDecimalesFloat, 0.025, "0.03"},
    {"deux_999_995f_sous_le_milieu", Format::DeuxDecimalesFloat, 999.995, "999.99"},
    // 0.005 : le float est sous le milieu, son voisin au-dessus ; le double est au-dessus.
    {"deux_0_005f", Format::DeuxDecimalesFloat, 0.005, "0.00"},
    {"deux_0_005f_voisin_haut", Format::DeuxDecimalesFloat, kAuDessusDe0005, "0.01"},
    {"deux_0_005f_voisin_bas", Format::DeuxDecimalesFloat, kAuDessousDe0005, "0.00"},
    {"deux_moins_0_005f", Format::DeuxDecimalesFloat, -0.005, "-0.00"},
    {"deux_moins_0_005f_voisin", Format::DeuxDecimalesFloat, -kAuDessusDe0005, "-0.01"},
    {"six_0_005f", Format::SixDecimalesFloat, 0.005, "0.005000"},
    {"lf_0_005", Format::SixDecimalesDouble, 0.005, "0.005000"},
    // Milieux exacts à la septième décimale.
    {"six_2_puissance_moins_7_au_pair", Format::SixDecimalesFloat, 0.0078125, "0.007812"},
    {"six_3_sur_128_au_pair", Format::SixDecimalesFloat, 0.0234375, "0.023438"},
    {"six_0_9999995f_arrondi_a_1", Format::SixDecimalesFloat, 0.9999995, "1.000000"},
    {"lf_0_9999995_au_dessus", Format::SixDecimalesDouble, 0.9999995, "1.000000"},
    {"lf_5e_7_sous_le_milieu", Format::SixDecimalesDouble, 5e-7, "0.000000"},
    {"lf_1_5e_6_au_dessus", Format::SixDecimalesDouble, 1.5e-6, "0.000002"},
    // Zéros et sous-normaux : le signe reste, même quand tout s'arrondit à zéro.
    {"deux_zero", Format::DeuxDecimalesFloat, 0.0, "0.00"},
    {"deux_zero_negatif", Format::DeuxDecimalesFloat, -0.0, "-0.00"},
    {"six_zero_negatif", Format::SixDecimalesFloat, -0.0, "-0.000000"},
    {"lf_zero_negatif", Format::SixDecimalesDouble, -0.0, "-0.000000"},
    {"deux_moins_0_004", Format::DeuxDecimalesFloat, -0.004, "-0.00"},
    {"deux_plus_petit_sous_normal", Format::DeuxDecimalesFloat, FLT_TRUE_MIN, "0.00"},
    {"deux_moins_plus_petit_sous_normal", Format::DeuxDecimalesFloat, -FLT_TRUE_MIN, "-0.00"},
    {"six_plus_petit_normal", Format::SixDecimalesFloat, FLT_MIN, "0.000000"},
    {"lf_moins_plus_petit_sous_normal", Format::SixDecimalesDouble, -DBL_TRUE_MIN, "-0.000000"},
    // Très grands : tous les chiffres de la valeur exacte.
    {"deux_flt_max", Format::DeuxDecimalesFloat, FLT_MAX, kFltMaxEntier + ".00"},
    {"deux_moins_flt_max", Format::DeuxDecimalesFloat, -FLT_MAX, "-" + kFltMaxEntier + ".00"},
    {"six_flt_max", Format::SixDecimalesFloat, FLT_MAX, kFltMaxEntier + ".000000"},
    {"deux_2_puissance_24_plus_2", Format::DeuxDecimalesFloat, 16777218.0, "16777218.00"},
    {"deux_262144_01f_sans_centimes", Format::DeuxDecimalesFloat, 262144.01, "262144.00"},
    {"deux_1e10f", Format::DeuxDecimalesFloat, 1e10, "10000000000.00"},
    {"lf_flt_max_en_double", Format::SixDecimalesDouble, static_cast<double>(FLT_MAX),
     kFltMaxEntier + ".000000"},
    {"lf_1e22", Format::SixDecimalesDouble, 1e22, "10000000000000000000000.000000"},
    {"lf_1e23", Format::SixDecimalesDouble, 1e23, "99999999999999991611392.000000"},
    {"lf_dbl_max_309_chiffres", Format::SixDecimalesDouble, DBL_MAX,
     "179769313486231570814527423731704356798070567525844996598917476803157260780028538760"
     "589558632766878171540458953514382464234321326889464182768467546703537516986049910576"
     "551282076245490090389328944075868508455133942304583236903222948165808559332123348274"
     "797826204144723168738177180919299881250404026184124858368.000000"},
    // Le budget absent, et des montants tapés.
    {"lf_budget_absent", Format::SixDecimalesDouble, -1.0, "-1.000000"},
    {"lf_montant_19_99", Format::SixDecimalesDouble, 19.99, "19.990000"},
    {"six_19_99f", Format::SixDecimalesFloat, 19.99, "19.990000"},
    {"six_0_1f", Format::SixDecimalesFloat, 0.1, "0.100000"},
    // Non finis : les textes de glibc, signe compris.
    {"deux_inf", Format::DeuxDecimalesFloat, INFINITY, "inf"},
    {"deux_moins_inf", Format::DeuxDecimalesFloat, -INFINITY, "-inf"},
    {"deux_nan", Format::DeuxDecimalesFloat, NAN, "nan"},
    {"deux_nan_negatif", Format::DeuxDecimalesFloat, kNanNegatif, "-nan"},
    {"six_inf", Format::SixDecimalesFloat, INFINITY, "inf"},
    {"six_nan_negatif", Format::SixDecimalesFloat, kNanNegatif, "-nan"},
    {"lf_moins_inf", Format::SixDecimalesDouble, -INFINITY, "-inf"},
    {"lf_nan", Format::SixDecimalesDouble, NAN, "nan"},
    {"lf_nan_negatif", Format::SixDecimalesDouble, kNanNegatif, "-nan"},
};

class ValeursLimites : public ::testing::TestWithParam<CasLimite> {};

TEST_P(ValeursLimites, TexteDePrintf) {
    const CasLimite &c = GetParam();
    // La conversion en float garde le signe d'un NaN : le cas "-nan" reste négatif.
    ASSERT_EQ(textePrintf(c.format, c.valeur), c.attendu) << "attendu mal écrit dans la table";
    EXPECT_EQ(texteProgramme(c.format, c.valeur), c.attendu) << formatPrintf(c.format);
}

INSTANTIATE_TEST_SUITE_P(Cas, ValeursLimites, ::testing::ValuesIn(casLimites), NomDuCas());

// ---------------------------------------------------------------------------
// Échantillon pseudo-aléatoire, graine fixe : motifs de bits quelconques (tous les
// exposants, NaN compris) et valeurs d'ordre de grandeur courant.

struct Ecarts {
    std::size_t nombre = 0;
    std::string premiers;

    void comparer(Format f, std::uint64_t motif, double v) {
        const std::string attendu = textePrintf(f, v);
        const std::string obtenu = texteProgramme(f, v);
        if (attendu == obtenu) {
            return;
        }
        if (++nombre <= 10) {
            char m[32];
            (void)std::snprintf(m, sizeof m, "0x%llx", static_cast<unsigned long long>(motif));
            premiers += std::string(formatPrintf(f)) + " motif " + m + " : attendu « " + attendu +
                        " », obtenu « " + obtenu + " »\n";
        }
    }
};

TEST(Echantillon, FloatsQuelconquesCommeSnprintf) {
    std::mt19937 hasard(20261222);
    Ecarts ecarts;
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t motif = hasard();
        const double v = static_cast<double>(std::bit_cast<float>(motif));
        ecarts.comparer(Format::DeuxDecimalesFloat, motif, v);
        ecarts.comparer(Format::SixDecimalesFloat, motif, v);
    }
    EXPECT_EQ(ecarts.nombre, 0U) << ecarts.premiers;
}

TEST(Echantillon, MontantsCourantsCommeSnprintf) {
    // Centimes tapés (n / 100) et valeurs de 10^-3 à 10^7, là où tombent les arrondis.
    std::mt19937 hasard(4242);
    std::uniform_int_distribution<int> centimes(-100000000, 100000000);
    std::uniform_real_distribution<double> exposant(-3.0, 7.0);
    Ecarts ecarts;
    for (int i = 0; i < 100000; ++i) {
        const float tape = static_cast<float>(centimes(hasard)) / 100.0F;
        const float courant = static_cast<float>(std::pow(10.0, exposant(hasard)));
        for (const float f : {tape, courant}) {
            const double v = static_cast<double>(f);
            ecarts.comparer(Format::DeuxDecimalesFloat, std::bit_cast<std::uint32_t>(f), v);
            ecarts.comparer(Format::SixDecimalesFloat, std::bit_cast<std::uint32_t>(f), v);
        }
    }
    EXPECT_EQ(ecarts.nombre, 0U) << ecarts.premiers;
}

TEST(Echantillon, DoublesEtEntiersCommeSnprintf) {
    std::mt19937_64 hasard(7);
    Ecarts ecarts;
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t motif = hasard();
        ecarts.comparer(Format::SixDecimalesDouble, motif, std::bit_cast<double>(motif));
        // Mantisse quelconque, exposant de 2^-30 à 2^60 : budgets et montants possibles.
        const std::uint64_t courant =
            (motif & 0x800fffffffffffffULL) | ((1023 - 30 + (motif >> 52) % 91) << 52);
        ecarts.comparer(Format::SixDecimalesDouble, courant, std::bit_cast<double>(courant));
        const auto entier = static_cast<std::uint32_t>(motif);
        ecarts.comparer(Format::Entier, entier, std::bit_cast<int>(entier));
    }
    EXPECT_EQ(ecarts.nombre, 0U) << ecarts.premiers;
}

// ---------------------------------------------------------------------------
// Bord du tampon de la sortie standard : un nombre qui n'a plus la place d'entrer fait
// vider le tampon d'abord, il n'est ni coupé ni perdu.

// La sortie standard dirigée vers un fichier le temps d'un test, puis rendue.
class SortieVersFichier {
  public:
    explicit SortieVersFichier(const fs::path &chemin) {
        (void)std::fflush(stdout);
        viderSortie();
        sauvegarde_ = dup(STDOUT_FILENO);
        const int fd = open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (sauvegarde_ < 0 || fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
            erreur_ = std::strerror(errno);
        }
        if (fd >= 0) {
            (void)close(fd);
        }
    }
    ~SortieVersFichier() { rendre(); }
    SortieVersFichier(const SortieVersFichier &) = delete;
    SortieVersFichier &operator=(const SortieVersFichier &) = delete;

    void rendre() {
        if (sauvegarde_ < 0) {
            return;
        }
        viderSortie();
        (void)dup2(sauvegarde_, STDOUT_FILENO);
        (void)close(sauvegarde_);
        sauvegarde_ = -1;
    }
    const std::string &erreur() const { return erreur_; }

  private:
    int sauvegarde_ = -1;
    std::string erreur_;
};

// Premier écart entre deux longs textes, sans tout afficher : des mégaoctets de points ne
// diraient rien.
std::string premierEcart(const std::string &attendu, const std::string &obtenu) {
    const auto ecart = std::mismatch(attendu.begin(), attendu.end(), obtenu.begin(), obtenu.end());
    const auto a = static_cast<std::size_t>(ecart.first - attendu.begin());
    return "tailles " + std::to_string(attendu.size()) + " et " + std::to_string(obtenu.size()) +
           ", premier écart à l'octet " + std::to_string(a) + " : attendu « " +
           attendu.substr(a, 60) + " », obtenu « " + obtenu.substr(a, 60) + " »";
}

// Les nombres les plus longs de chaque forme, et quelques courts.
struct NombreAuBord {
    void (*ecrireLe)();
    std::string texte;
};

TEST(BordDuTampon, NombreQuiNEntrePlusSortEntier) {
    const NombreAuBord nombres[] = {
        {[] { ecrire(INT_MIN); }, "-2147483648"},
        {[] { ecrire(deuxDecimales(-FLT_MAX)); }, "-" + kFltMaxEntier + ".00"},
        {[] { ecrire(sixDecimales(-FLT_MAX)); }, "-" + kFltMaxEntier + ".000000"},
        {[] { ecrire(deuxDecimales(static_cast<float>(kNanNegatif))); }, "-nan"},
        {[] { ecrire(deuxDecimales(0.125F)); }, "0.12"},
        {[] { ecrire(sixDecimales(-DBL_MAX)); }, textePrintf(Format::SixDecimalesDouble, -DBL_MAX)},
        {[] { ecrire(sixDecimales(-1.0)); }, "-1.000000"},
    };
    // Chaque place restante de 0 à 48 (le bord tombe avant, dans et après le texte des
    // nombres courts), puis autour de la place qu'il faut réserver pour un double.
    std::vector<std::size_t> restes;
    for (std::size_t reste = 0; reste <= 48; ++reste) {
        restes.push_back(reste);
    }
    for (std::size_t reste = LONGUEUR_MAX_DOUBLE_SIX - 3; reste <= LONGUEUR_MAX_DOUBLE_SIX + 2;
         ++reste) {
        restes.push_back(reste);
    }

    DossierJetable d("magasin_formats");
    ASSERT_TRUE(d.erreur().empty()) << d.erreur();
    const fs::path fichier = d.chemin() / "sortie";
    Tampon &t = sortieStandard();
    const std::string remplissage(2 * t.capacite, '.');
    std::string attendu;
    // Rien n'est vérifié tant que la sortie va au fichier : un message d'échec y finirait.
    std::string probleme;
    bool deborde = false;
    {
        SortieVersFichier redirection(fichier);
        ASSERT_TRUE(redirection.erreur().empty()) << redirection.erreur();
        for (const std::size_t reste : restes) {
            for (const NombreAuBord &n : nombres) {
                // Moins de place que voulu : le remplissage passe le bord et vide le tampon.
                const std::size_t libre = t.capacite - t.taille;
                const std::size_t avant =
                    libre >= reste ? libre - reste : libre + t.capacite - reste;
                ajouterOctets(t, remplissage.data(), avant);
                attendu.append(avant, '.');
                if (t.capacite - t.taille != reste && probleme.empty()) {
                    probleme = "place restante " + std::to_string(t.capacite - t.taille) +
                               " au lieu de " + std::to_string(reste) + " avant " + n.texte;
                }
                n.ecrireLe();
                ecrire("|");
                attendu += n.texte + "|";
            }
        }
        deborde = t.deborde;
    }
    EXPECT_TRUE(probleme.empty()) << probleme;
    EXPECT_FALSE(deborde);
    // Lu d'un bloc : des dizaines de mégaoctets, lus octet par octet, seraient lents sous ASan.
    std::string obtenu(attendu.size() + 1, '\0');
    std::ifstream f(fichier, std::ios::binary);
    f.read(obtenu.data(), static_cast<std::streamsize>(obtenu.size()));
    obtenu.resize(static_cast<std::size_t>(f.gcount()));
    EXPECT_TRUE(obtenu == attendu) << premierEcart(attendu, obtenu);
}

// Le vrai programme : la liste des articles, pleine de longs nombres, affichée assez de fois
// pour que la sortie fasse des dizaines de tampons. Chaque liste doit être celle d'une
// session qui ne l'affiche qu'une fois (et qui tient dans un seul tampon).
std::string lancerListes(const fs::path &dossier, int listes) {
    std::string entree = "1\nHello\n";
    for (int i = 0; i < listes; ++i) {
        entree += "1\n";
    }
    entree += "12\n";
    const fs::path chemin = dossier / ("entree_" + std::to_string(listes));
    if (!ecrire_fichier(chemin, entree)) {
        return "<entrée non écrite>";
    }
    const Execution r = executer({MAGASIN_BIN}, dossier, chemin);
    if (!termine_avec(r, 0)) {
        return "<statut " + statut_texte(r.statut) + " " + r.echec + ">";
    }
    return r.sortie;
}

TEST(BordDuTampon, ListesRepeteesDuProgrammeIdentiques) {
    DossierJetable d("magasin_formats");
    ASSERT_TRUE(d.erreur().empty()) << d.erreur();
    ASSERT_TRUE(fs::create_directory(d.chemin() / "donnee"));
    // Cent articles aux nombres de 4 à 40 chiffres : un bord de tampon tombe le plus
    // souvent sur un nombre.
    std::string articles;
    std::vector<std::string> nombres;
    for (int k = 0; k < 100; ++k) {
        const float poids =
            static_cast<float>((k * 7919) % 1000 + 1) * std::pow(10.0F, static_cast<float>(k % 36));
        const float volume = FLT_MAX / static_cast<float>(k + 1);
        const float prix = static_cast<float>(k) + 0.125F;
        char ligne[256];
        (void)std::snprintf(ligne, sizeof ligne, "\t %d\t  %.2f\t %.2f\t %.2f\n", 1000 + k,
                            static_cast<double>(poids), static_cast<double>(volume),
                            static_cast<double>(prix));
        articles += ligne;
        nombres.push_back(textePrintf(Format::DeuxDecimalesFloat, poids));
    }
    ASSERT_TRUE(ecrire_fichier(d.chemin() / "donnee/articles.txt", articles));
    ASSERT_TRUE(ecrire_fichier(d.chemin() / "donnee/client.txt", "1 0.00 0\n"));
    ASSERT_TRUE(ecrire_fichier(d.chemin() / "donnee/mdp.txt", "Khoor 3"));

    const std::string une = lancerListes(d.chemin(), 1);
    ASSERT_LT(une.size(), sortieStandard().capacite) << une.substr(0, 200);
    for (const std::string &n : nombres) {
        ASSERT_NE(une.find(n), std::string::npos) << n << " absent de la liste";
    }
    // une = début, choix, liste et menu, choix, fin : la répétition reproduit le milieu.
    const std::string choix = textes::DEMANDE_CHOIX;
    const std::size_t premier = une.find(choix);
    ASSERT_NE(premier, std::string::npos);
    const std::size_t second = une.find(choix, premier + choix.size());
    ASSERT_NE(second, std::string::npos);
    const std::string debut = une.substr(0, premier + choix.size());
    const std::string milieu = une.substr(premier + choix.size(), second - premier);
    const std::string fin = une.substr(second + choix.size());

    constexpr int kListes = 400;
    std::string attendu = debut;
    for (int i = 0; i < kListes; ++i) {
        attendu += milieu;
    }
    attendu += fin;
    ASSERT_GT(attendu.size(), 30 * sortieStandard().capacite);

    const std::string toutes = lancerListes(d.chemin(), kListes);
    EXPECT_TRUE(toutes == attendu) << premierEcart(attendu, toutes);
}

} // namespace
