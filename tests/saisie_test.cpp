// Aides de lecture : conversions sur un flux en mémoire, décalage des lettres,
// règle de la cagnotte, et les deux boucles de saisie lancées dans un vrai
// processus (pilote_saisie) pour voir l'ordre des sorties et la fin de l'entrée.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue.h"
#include "client.h"
#include "interface_client.h"
#include "responsable.h"
#include "saisie_lecture.h"
#include "saisie_menu.h"
#include "tables.h"
#include "verrou.h"

#include "commun.h"
#include "textes.h"

// Résultats lisibles dans les messages d'échec.
static void PrintTo(Lecture l, std::ostream *os) {
    switch (l) {
    case Lecture::Ok: *os << "Ok"; break;
    case Lecture::Echec: *os << "Echec"; break;
    case Lecture::Fin: *os << "Fin"; break;
    }
}

namespace {

// Un cas de table se montre par son nom dans les messages d'échec.
template <class Cas> auto operator<<(std::ostream &os, const Cas &cas) -> decltype(cas.nom, os) {
    return os << cas.nom;
}

// ---------------------------------------------------------------------------
// Un flux sur un texte en mémoire (memfd : pas de limite de tube).

class FluxTexte {
  public:
    explicit FluxTexte(const std::string &texte) {
        fd_ = memfd_create("saisie_test", MFD_CLOEXEC);
        if (fd_ < 0) {
            ADD_FAILURE() << "memfd_create : " << std::strerror(errno);
            return;
        }
        std::size_t fait = 0;
        while (fait < texte.size()) {
            const ssize_t n = write(fd_, texte.data() + fait, texte.size() - fait);
            if (n <= 0) {
                ADD_FAILURE() << "écriture du texte : " << std::strerror(errno);
                return;
            }
            fait += static_cast<std::size_t>(n);
        }
        (void)lseek(fd_, 0, SEEK_SET);
        initialiserFlux(flux, fd_, nullptr);
    }
    ~FluxTexte() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FluxTexte(const FluxTexte &) = delete;
    FluxTexte &operator=(const FluxTexte &) = delete;

    // Tout ce qui n'a pas encore été consommé : tampon du flux puis suite du fichier.
    std::string reste() {
        std::string r(flux.octets + flux.debut, flux.octets + flux.finDonnees);
        char bloc[4096];
        for (;;) {
            const ssize_t n = read(fd_, bloc, sizeof bloc);
            if (n <= 0) {
                break;
            }
            r.append(bloc, static_cast<std::size_t>(n));
        }
        return r;
    }

    Flux flux;

  private:
    int fd_ = -1;
};

// Valeurs de départ : elles doivent survivre à un échec ou à la fin des données.
constexpr int ENTIER_AVANT = 777;
constexpr float REEL_AVANT = 77.5F;
constexpr double DOUBLE_AVANT = 77.25;

const std::optional<std::string> NON_VERIFIE = std::nullopt;

// Un texte lu par une des conversions de nombres ("%d", "%f", "%lf").
template <class T> struct CasNombre {
    std::string nom;
    std::string texte;
    Lecture attendu;
    T valeur; // valeur attendue quand Ok
    std::optional<std::string> reste;
};

// La variable garde sa valeur de départ sauf quand la lecture réussit.
template <class T>
void verifierLecture(const CasNombre<T> &cas, Lecture (*lire)(Flux &, T &), T avant) {
    FluxTexte f(cas.texte);
    T v = avant;
    EXPECT_EQ(lire(f.flux, v), cas.attendu);
    EXPECT_EQ(v, cas.attendu == Lecture::Ok ? cas.valeur : avant);
    if (cas.reste) {
        EXPECT_EQ(f.reste(), *cas.reste);
    }
}

// ---------------------------------------------------------------------------
// "%d"

using CasEntier = CasNombre<int>;

class LireEntier : public ::testing::TestWithParam<CasEntier> {};

TEST_P(LireEntier, ConsommeCeQueLaConversionAccepte) {
    verifierLecture(GetParam(), lireEntier, ENTIER_AVANT);
}

const CasEntier casEntiers[] = {
    {"nombre_puis_lettres", "12abc\n", Lecture::Ok, 12, "abc\n"},
    {"decimal_coupe_au_point", "3.5\n", Lecture::Ok, 3, ".5\n"},
    {"blancs_et_tabulation_avant", "  \t 7\n", Lecture::Ok, 7, "\n"},
    {"lignes_vides_sautees", "\n\n  \n42\n", Lecture::Ok, 42, "\n"},
    {"negatif", "-3", Lecture::Ok, -3, ""},
    {"signe_plus", "+5 x", Lecture::Ok, 5, " x"},
    {"zeros_en_tete", "000000000000000000042\n", Lecture::Ok, 42, "\n"},
    {"plus_grand_entier", "2147483647\n", Lecture::Ok, INT_MAX, "\n"},
    {"plus_petit_entier", "-2147483648\n", Lecture::Ok, INT_MIN, "\n"},
    {"un_de_trop", "2147483648 9", Lecture::Echec, 0, " 9"},
    {"onze_chiffres", "99999999999x", Lecture::Echec, 0, "x"},
    {"un_de_trop_negatif", "-2147483649\n", Lecture::Echec, 0, "\n"},
    {"quarante_chiffres", std::string(40, '9') + "\n", Lecture::Echec, 0, "\n"},
    // Aucune limite de longueur : tout est lu, la valeur seule décide.
    {"million_de_zeros_en_tete", std::string(1000000, '0') + "42\n", Lecture::Ok, 42, "\n"},
    {"million_de_chiffres", std::string(1000000, '9') + " x", Lecture::Echec, 0, " x"},
    {"moins_million_de_zeros_puis_int_min", "-" + std::string(1000000, '0') + "2147483648\n",
     Lecture::Ok, INT_MIN, "\n"},
    {"lettres", "abc\n", Lecture::Echec, 0, "abc\n"},
    {"lettres_apres_blancs", "  abc\n", Lecture::Echec, 0, "abc\n"},
    {"moins_sans_chiffre", "-x\n", Lecture::Echec, 0, NON_VERIFIE},
    {"plus_seul", "+", Lecture::Echec, 0, NON_VERIFIE},
    {"vide", "", Lecture::Fin, 0, ""},
    {"que_des_blancs", "   \n", Lecture::Fin, 0, ""},
    {"hexadecimal", "0x10\n", Lecture::Ok, 0, "x10\n"},
    // Un nombre à cheval sur deux remplissages du tampon du flux.
    {"a_cheval_sur_le_tampon", std::string(TAILLE_TAMPON_FLUX - 2, ' ') + "12345 x", Lecture::Ok,
     12345, " x"},
    {"signe_en_fin_de_tampon", std::string(TAILLE_TAMPON_FLUX - 1, ' ') + "+5\n", Lecture::Ok, 5,
     "\n"},
};

INSTANTIATE_TEST_SUITE_P(Cas, LireEntier, ::testing::ValuesIn(casEntiers), NomDuCas());

// Ce que la première lecture laisse est bien ce que rencontrent les suivantes.
TEST(LireEntierPuisSuite, LesLettresRestentPourLesLecturesSuivantes) {
    FluxTexte f("12abc\n");
    int v = ENTIER_AVANT;
    ASSERT_EQ(lireEntier(f.flux, v), Lecture::Ok);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(lireEntier(f.flux, v), Lecture::Echec);
    EXPECT_EQ(v, 12);
    char mot[16] = "avant";
    bool tropLong = true;
    ASSERT_EQ(lireMot(f.flux, mot, sizeof mot, tropLong), Lecture::Ok);
    EXPECT_STREQ(mot, "abc");
    EXPECT_FALSE(tropLong);
    EXPECT_EQ(lireEntier(f.flux, v), Lecture::Fin);
    EXPECT_EQ(v, 12);
}

TEST(LireEntierPuisSuite, ChiffresTropGrandsConsommesPuisNombreSuivant) {
    FluxTexte f("99999999999 8\n");
    int v = ENTIER_AVANT;
    EXPECT_EQ(lireEntier(f.flux, v), Lecture::Echec);
    EXPECT_EQ(v, ENTIER_AVANT);
    EXPECT_EQ(lireEntier(f.flux, v), Lecture::Ok);
    EXPECT_EQ(v, 8);
}

// ---------------------------------------------------------------------------
// "%f"

using CasReel = CasNombre<float>;

class LireReel : public ::testing::TestWithParam<CasReel> {};

TEST_P(LireReel, ConsommeCeQueLaConversionAccepte) {
    verifierLecture(GetParam(), lireReel, REEL_AVANT);
}

const std::string MILLE_CINQ_CENTS_ZEROS(1500, '0');
const std::string CINQ_MILLE_ZEROS(5000, '0');

// 1 + 2^-24, à mi-chemin exact entre 1 et le réel suivant, puis 800 zéros : le texte
// dépasse les chiffres gardés, et un 1 au-delà fait pencher l'arrondi vers le haut.
const std::string MI_CHEMIN_REEL = "1.000000059604644775390625" + std::string(800, '0');
// 1 + 2^-53 pour la double précision ; 2^53 + 1 dans la partie entière.
const std::string MI_CHEMIN_DOUBLE =
    "1.00000000000000011102230246251565404236316680908203125" + std::string(800, '0');
const std::string MI_CHEMIN_ENTIER_DOUBLE = "9007199254740993" + std::string(800, '0');

const CasReel casReels[] = {
    {"deux_et_demi", "2.5\n", Lecture::Ok, 2.5F, "\n"},
    {"negatif", "-0.5", Lecture::Ok, -0.5F, ""},
    {"sans_partie_entiere", ".5\n", Lecture::Ok, 0.5F, "\n"},
    {"point_final", "5. x", Lecture::Ok, 5.0F, " x"},
    {"exposant", "1e3\n", Lecture::Ok, 1000.0F, "\n"},
    {"exposant_majuscule_negatif", "1E-2\n", Lecture::Ok, 0.01F, "\n"},
    {"proche_du_maximum", "3.4e38\n", Lecture::Ok, 3.4e38F, "\n"},
    {"plus_grand_reel", "3.4028234e38\n", Lecture::Ok, FLT_MAX, "\n"},
    {"nombre_puis_lettres", "12.5abc\n", Lecture::Ok, 12.5F, "abc\n"},
    {"exposant_signe_plus", "2.5e+3x", Lecture::Ok, 2500.0F, "x"},
    {"zero_grand_exposant", "0e99999\n", Lecture::Ok, 0.0F, "\n"},
    {"exposant_enorme", "1e999999999999 x", Lecture::Echec, 0.0F, " x"},
    {"exposant_enorme_negatif", "1e-999999999999\n", Lecture::Ok, 0.0F, "\n"},
    {"lignes_vides_sautees", "\n \n\t2.5\n", Lecture::Ok, 2.5F, "\n"},
    // Arrondi au plus proche, à égalité vers le pair.
    {"arrondi_au_pair_bas", "16777217\n", Lecture::Ok, 16777216.0F, "\n"},
    {"arrondi_au_pair_haut", "16777219\n", Lecture::Ok, 16777220.0F, "\n"},
    {"depassement", "1e39 x", Lecture::Echec, 0.0F, " x"},
    {"grand_depassement", "1e50", Lecture::Echec, 0.0F, ""},
    {"depassement_negatif", "-1e39\n", Lecture::Echec, 0.0F, "\n"},
    {"deux_mille_chiffres", std::string(2000, '9') + " z", Lecture::Echec, 0.0F, " z"},
    {"inf", "inf\n", Lecture::Echec, 0.0F, "inf\n"},
    {"nan", "nan\n", Lecture::Echec, 0.0F, "nan\n"},
    {"INF", "INF\n", Lecture::Echec, 0.0F, "INF\n"},
    {"NaN", "NaN\n", Lecture::Echec, 0.0F, "NaN\n"},
    {"infinity", "infinity\n", Lecture::Echec, 0.0F, "infinity\n"},
    {"moins_inf", "-inf\n", Lecture::Echec, 0.0F, NON_VERIFIE},
    {"lettres", "abc", Lecture::Echec, 0.0F, "abc"},
    {"hexadecimal", "0x1p3\n", Lecture::Ok, 0.0F, "x1p3\n"},
    {"vide", "", Lecture::Fin, 0.0F, ""},
    {"que_des_blancs", "   \n", Lecture::Fin, 0.0F, ""},
    {"sous_depassement_vers_zero", "1e-50\n", Lecture::Ok, 0.0F, "\n"},
    {"sous_normal", "1e-40\n", Lecture::Ok, 1e-40F, "\n"},
    {"mille_cinq_cents_zeros_apres_la_virgule", "0." + MILLE_CINQ_CENTS_ZEROS + "1\n", Lecture::Ok,
     0.0F, "\n"},
    {"mille_zeros_en_tete", std::string(1000, '0') + "7\n", Lecture::Ok, 7.0F, "\n"},
    {"zeros_en_tete_au_dela_du_tampon", CINQ_MILLE_ZEROS + "7\n", Lecture::Ok, 7.0F, "\n"},
    // Le long décalage de la virgule est repris par l'exposant.
    {"longue_fraction_et_exposant", "0." + CINQ_MILLE_ZEROS + "1e5001\n", Lecture::Ok, 1.0F, "\n"},
    {"longue_partie_entiere_et_exposant", "1" + std::string(2000, '0') + "e-2000\n", Lecture::Ok,
     1.0F, "\n"},
    {"mi_chemin_puis_un_loin_derriere", MI_CHEMIN_REEL + "1\n", Lecture::Ok, 0x1.000002p+0F, "\n"},
    {"mi_chemin_puis_zeros_seulement", MI_CHEMIN_REEL + "\n", Lecture::Ok, 1.0F, "\n"},
};

INSTANTIATE_TEST_SUITE_P(Cas, LireReel, ::testing::ValuesIn(casReels), NomDuCas());

TEST(LireReelSousNormal, ValeurNonNulleSousLeMinimumNormal) {
    FluxTexte f("1e-40");
    float v = REEL_AVANT;
    ASSERT_EQ(lireReel(f.flux, v), Lecture::Ok);
    EXPECT_GT(v, 0.0F);
    EXPECT_LT(v, FLT_MIN);
}

// ---------------------------------------------------------------------------
// "%lf"

using CasDouble = CasNombre<double>;

class LireDouble : public ::testing::TestWithParam<CasDouble> {};

TEST_P(LireDouble, ConsommeCeQueLaConversionAccepte) {
    verifierLecture(GetParam(), lireDouble, DOUBLE_AVANT);
}

const CasDouble casDoubles[] = {
    {"au_dela_du_simple", "1e39\n", Lecture::Ok, 1e39, "\n"},
    {"moins_un_six_decimales", "-1.000000\n", Lecture::Ok, -1.0, "\n"},
    {"plus_grand_double", "1.7976931348623157e308\n", Lecture::Ok, DBL_MAX, "\n"},
    {"arrondi_au_pair", "9007199254740993\n", Lecture::Ok, 9007199254740992.0, "\n"},
    {"depassement", "1e400 x", Lecture::Echec, 0.0, " x"},
    {"depassement_negatif", "-1e400", Lecture::Echec, 0.0, ""},
    {"sous_depassement_vers_zero", "1e-400\n", Lecture::Ok, 0.0, "\n"},
    {"plus_petit_sous_normal", "4.9e-324\n", Lecture::Ok, 4.9e-324, "\n"},
    {"inf", "inf\n", Lecture::Echec, 0.0, "inf\n"},
    {"nan", "nan\n", Lecture::Echec, 0.0, "nan\n"},
    {"hexadecimal", "0x10\n", Lecture::Ok, 0.0, "x10\n"},
    {"vide", "", Lecture::Fin, 0.0, ""},
    {"que_des_blancs", " \n\t\n", Lecture::Fin, 0.0, ""},
    {"mi_chemin_puis_un_loin_derriere", MI_CHEMIN_DOUBLE + "1\n", Lecture::Ok, 0x1.0000000000001p+0,
     "\n"},
    {"mi_chemin_puis_zeros_seulement", MI_CHEMIN_DOUBLE + "\n", Lecture::Ok, 1.0, "\n"},
    {"entier_mi_chemin_puis_un_loin_derriere", MI_CHEMIN_ENTIER_DOUBLE + "1e-801\n", Lecture::Ok,
     9007199254740994.0, "\n"},
    {"entier_mi_chemin_puis_zeros_seulement", MI_CHEMIN_ENTIER_DOUBLE + "0e-801\n", Lecture::Ok,
     9007199254740992.0, "\n"},
};

INSTANTIATE_TEST_SUITE_P(Cas, LireDouble, ::testing::ValuesIn(casDoubles), NomDuCas());

// Les valeurs attendues des textes trop longs sont bien celles de strtof et strtod
// sur le texte entier, au bit près.
template <class T> bool memesBits(T a, T b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(TextesTropLongs, MemesValeursQueLaConversionDuTexteEntier) {
    EXPECT_TRUE(memesBits(std::strtof((MI_CHEMIN_REEL + "1").c_str(), nullptr), 0x1.000002p+0F));
    EXPECT_TRUE(memesBits(std::strtof(MI_CHEMIN_REEL.c_str(), nullptr), 1.0F));
    EXPECT_TRUE(
        memesBits(std::strtod((MI_CHEMIN_DOUBLE + "1").c_str(), nullptr), 0x1.0000000000001p+0));
    EXPECT_TRUE(memesBits(std::strtod(MI_CHEMIN_DOUBLE.c_str(), nullptr), 1.0));
    EXPECT_TRUE(memesBits(std::strtod((MI_CHEMIN_ENTIER_DOUBLE + "1e-801").c_str(), nullptr),
                          9007199254740994.0));
    EXPECT_TRUE(memesBits(std::strtod((MI_CHEMIN_ENTIER_DOUBLE + "0e-801").c_str(), nullptr),
                          9007199254740992.0));
}

// Nombres de n'importe quelle longueur : aucune limite sur les chiffres ni sur l'exposant
// ne change la valeur. Chaque texte donne, au bit près, ce que strtof et strtod donnent du
// texte entier ; l'infini (ici INFINITY) est refusé, chiffres consommés. Les textes sont
// formés dans le test seulement : un million d'octets ne pèse pas sur les autres tests.
constexpr std::size_t UN_MILLION = 1000000;

std::string zeros(std::size_t n) { return std::string(n, '0'); }

// 2^-k écrit en décimal, exactement : 5^k derrière la virgule, à sa place.
std::string puissanceDeDeuxNegative(int k) {
    std::string chiffres = "1"; // 5^k, chiffre des unités en premier
    for (int i = 0; i < k; ++i) {
        int retenue = 0;
        for (char &c : chiffres) {
            const int v = (c - '0') * 5 + retenue;
            c = static_cast<char>('0' + v % 10);
            retenue = v / 10;
        }
        if (retenue > 0) {
            chiffres += static_cast<char>('0' + retenue);
        }
    }
    return "0." + zeros(static_cast<std::size_t>(k) - chiffres.size()) +
           std::string(chiffres.rbegin(), chiffres.rend());
}

// À mi-chemin entre FLT_MAX et 2^128 : 2^128 - 2^103.
const char MI_CHEMIN_MAX_REEL[] = "340282356779733661637539395458142568448";
const char SOUS_MI_CHEMIN_MAX_REEL[] = "340282356779733661637539395458142568447";

struct CasLong {
    std::string nom;
    std::string (*texte)();
    float simple;    // strtof du texte ; INFINITY : refusé
    double enDouble; // strtod du texte ; INFINITY : refusé
};

class NombresDeToutesLongueurs : public ::testing::TestWithParam<CasLong> {};

template <class T>
void verifierLong(const std::string &texte, T attendu, T (*reference)(const char *, char **),
                  Lecture (*lire)(Flux &, T &), T avant) {
    // La valeur attendue est d'abord celle de la conversion du texte entier.
    const T r = reference(texte.c_str(), nullptr);
    EXPECT_TRUE(memesBits(r, attendu)) << "reference " << r << ", table " << attendu;
    FluxTexte f(texte + " suite");
    T v = avant;
    if (std::isinf(attendu)) {
        EXPECT_EQ(lire(f.flux, v), Lecture::Echec);
        EXPECT_TRUE(memesBits(v, avant)) << v;
    } else {
        EXPECT_EQ(lire(f.flux, v), Lecture::Ok);
        EXPECT_TRUE(memesBits(v, attendu)) << "lu " << v << ", attendu " << attendu;
    }
    // Tout le nombre est consommé, quelle que soit sa longueur.
    EXPECT_EQ(f.reste(), " suite");
}

TEST_P(NombresDeToutesLongueurs, MemeValeurQueLaConversionDuTexteEntier) {
    const CasLong &cas = GetParam();
    const std::string texte = cas.texte();
    {
        SCOPED_TRACE("%f");
        verifierLong(texte, cas.simple, std::strtof, lireReel, REEL_AVANT);
    }
    {
        SCOPED_TRACE("%lf");
        verifierLong(texte, cas.enDouble, std::strtod, lireDouble, DOUBLE_AVANT);
    }
}

const CasLong casLongs[] = {
    // Un million de zéros décalent la virgule ; l'exposant la ramène.
    {"million_de_zeros_apres_la_virgule_puis_e1000005",
     [] { return "0." + zeros(UN_MILLION) + "1e1000005"; }, 1e4F, 1e4},
    {"million_de_chiffres_entiers_puis_e_moins_1000000",
     [] { return "1" + zeros(UN_MILLION) + "e-1000000"; }, 1.0F, 1.0},
    {"million_de_neuf", [] { return std::string(UN_MILLION, '9'); }, INFINITY, INFINITY},
    {"million_de_neuf_puis_e_moins_1000000",
     [] { return std::string(UN_MILLION, '9') + "e-1000000"; }, 1.0F, 1.0},
    {"million_de_zeros_apres_la_virgule_sans_exposant",
     [] { return "0." + zeros(UN_MILLION) + "7"; }, 0.0F, 0.0},
    {"moins_million_de_zeros_apres_la_virgule", [] { return "-0." + zeros(UN_MILLION) + "1"; },
     -0.0F, -0.0},
    // Exposants de trente chiffres : saturés, jamais repliés.
    {"exposant_de_trente_neuf", [] { return "1e" + std::string(30, '9'); }, INFINITY, INFINITY},
    {"exposant_negatif_de_trente_neuf", [] { return "1e-" + std::string(30, '9'); }, 0.0F, 0.0},
    {"zero_exposant_de_trente_neuf", [] { return "0e" + std::string(30, '9'); }, 0.0F, 0.0},
    {"exposant_de_trente_chiffres_valant_un", [] { return "2.5e" + zeros(29) + "1"; }, 25.0F, 25.0},
    {"exposant_apres_un_million_de_zeros", [] { return "3e" + zeros(UN_MILLION) + "2"; }, 300.0F,
     300.0},
    {"fraction_longue_et_exposant_de_trente_chiffres",
     [] { return "0." + zeros(UN_MILLION) + "5e" + zeros(23) + "1000002"; }, 50.0F, 50.0},
    // À mi-chemin de deux valeurs voisines : un chiffre non nul un million de places plus
    // loin fait monter l'arrondi ; des zéros seuls le laissent au pair.
    {"mi_chemin_reel_puis_un_apres_un_million_de_zeros",
     [] { return "1.000000059604644775390625" + zeros(UN_MILLION) + "1"; }, 0x1.000002p+0F,
     0x1.000001p+0},
    {"mi_chemin_reel_puis_un_million_de_zeros",
     [] { return "1.000000059604644775390625" + zeros(UN_MILLION); }, 1.0F, 0x1.000001p+0},
    {"mi_chemin_double_puis_un_apres_un_million_de_zeros",
     [] {
         return "1.00000000000000011102230246251565404236316680908203125" + zeros(UN_MILLION) + "1";
     },
     1.0F, 0x1.0000000000001p+0},
    {"entier_mi_chemin_double_million_de_zeros",
     [] { return "9007199254740993" + zeros(UN_MILLION) + "e-1000000"; }, 0x1p53F,
     9007199254740992.0},
    {"entier_mi_chemin_double_million_de_zeros_puis_un",
     [] { return "9007199254740993" + zeros(UN_MILLION) + "1e-1000001"; }, 0x1p53F,
     9007199254740994.0},
    // Au bord du plus grand réel simple : juste dessous, exactement au milieu, juste dessus.
    {"juste_sous_le_milieu_de_flt_max_et_2_puissance_128",
     [] { return SOUS_MI_CHEMIN_MAX_REEL + ("." + std::string(UN_MILLION, '9')); }, FLT_MAX,
     0x1.ffffffp+127},
    {"milieu_de_flt_max_et_2_puissance_128",
     [] { return MI_CHEMIN_MAX_REEL + ("." + zeros(UN_MILLION)); }, INFINITY, 0x1.ffffffp+127},
    {"juste_sur_le_milieu_de_flt_max_et_2_puissance_128",
     [] { return MI_CHEMIN_MAX_REEL + ("." + zeros(UN_MILLION) + "1"); }, INFINITY,
     0x1.ffffffp+127},
    // Au bord de zéro : la moitié du plus petit sous-normal, puis un peu plus.
    {"moitie_du_plus_petit_sous_normal_reel", [] { return puissanceDeDeuxNegative(150); }, 0.0F,
     0x1p-150},
    {"moitie_du_plus_petit_sous_normal_reel_puis_un",
     [] { return puissanceDeDeuxNegative(150) + zeros(UN_MILLION) + "1"; }, 0x1p-149F, 0x1p-150},
    {"moitie_du_plus_petit_sous_normal_double", [] { return puissanceDeDeuxNegative(1075); }, 0.0F,
     0.0},
    {"moitie_du_plus_petit_sous_normal_double_puis_un",
     [] { return puissanceDeDeuxNegative(1075) + zeros(UN_MILLION) + "1"; }, 0.0F, 0x1p-1074},
};

INSTANTIATE_TEST_SUITE_P(Cas, NombresDeToutesLongueurs, ::testing::ValuesIn(casLongs), NomDuCas());

// ---------------------------------------------------------------------------
// "%s" : tampon d'un mot de passe (LONGUEUR_MDP_MAX octets au plus), avec une garde derrière.

struct CasMot {
    std::string nom;
    std::string texte;
    Lecture attendu;
    std::optional<std::string> mot; // mot gardé quand il n'est pas trop long
    bool tropLong;
    std::string reste;
};

class LireMot : public ::testing::TestWithParam<CasMot> {};

TEST_P(LireMot, LitLeMotEnEntier) {
    const CasMot &cas = GetParam();
    constexpr std::size_t taille = LONGUEUR_MDP_MAX + 1;
    constexpr char garde = '#';
    char tampon[taille + 16];
    std::memset(tampon, garde, sizeof tampon);
    std::memcpy(tampon, "avant", 6);
    FluxTexte f(cas.texte);
    bool tropLong = !cas.tropLong;
    EXPECT_EQ(lireMot(f.flux, tampon, taille, tropLong), cas.attendu);
    if (cas.attendu == Lecture::Ok) {
        EXPECT_EQ(tropLong, cas.tropLong);
    }
    if (cas.mot) {
        EXPECT_STREQ(tampon, cas.mot->c_str());
    } else {
        // Trop long : rien au-delà de la place donnée.
        EXPECT_NE(std::memchr(tampon, '\0', taille), nullptr);
    }
    for (std::size_t i = taille; i < sizeof tampon; ++i) {
        EXPECT_EQ(tampon[i], garde) << "octet " << i << " écrasé";
    }
    EXPECT_EQ(f.reste(), cas.reste);
}

std::string repeter(const std::string &motif, int fois) {
    std::string r;
    for (int i = 0; i < fois; ++i) {
        r += motif;
    }
    return r;
}

// Le plus long mot accepté, et un octet de plus.
constexpr std::size_t MAX_MDP = LONGUEUR_MDP_MAX;
const std::string PLUS_LONG(MAX_MDP, 'a');
const std::string UN_OCTET_DE_TROP(MAX_MDP + 1, 'a');
// Le plus long en octets accentués (deux octets chacun), un « a » devant si la limite est
// impaire : les octets comptent, pas les lettres.
const std::string ACCENTS_PLUS_LONG =
    std::string(MAX_MDP % 2, 'a') + repeter("é", static_cast<int>(MAX_MDP / 2));

const CasMot casMots[] = {
    {"mot_puis_suite", "mot suite\n", Lecture::Ok, "mot", false, " suite\n"},
    {"blancs_avant", "\t\n  mot\tx", Lecture::Ok, "mot", false, "\tx"},
    {"mot_jusqu_a_la_fin", "mot", Lecture::Ok, "mot", false, ""},
    {"le_plus_long", PLUS_LONG + "\n", Lecture::Ok, PLUS_LONG, false, "\n"},
    {"un_octet_de_trop", UN_OCTET_DE_TROP + " x", Lecture::Ok, std::nullopt, true, " x"},
    {"cinq_mille_octets", std::string(5000, 'b') + " x", Lecture::Ok, std::nullopt, true, " x"},
    {"accents_le_plus_long", ACCENTS_PLUS_LONG + "\n", Lecture::Ok, ACCENTS_PLUS_LONG, false, "\n"},
    {"accents_un_octet_de_trop", "a" + ACCENTS_PLUS_LONG + "\n", Lecture::Ok, std::nullopt, true,
     "\n"},
    {"vide", "", Lecture::Fin, "avant", false, ""},
    {"que_des_blancs", "  \n\t", Lecture::Fin, "avant", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Cas, LireMot, ::testing::ValuesIn(casMots), NomDuCas());

// ---------------------------------------------------------------------------
// Décalage des lettres : reste ramené dans 0..25, arithmétique exacte.

struct CasDecalage {
    std::string nom;
    std::string texte;
    int decalage;
    std::string attendu;
};

class Decalage : public ::testing::TestWithParam<CasDecalage> {};

TEST_P(Decalage, ChiffrerEtDechiffrerDecalentPareil) {
    const CasDecalage &cas = GetParam();
    std::vector<char> a(cas.texte.begin(), cas.texte.end());
    a.push_back('\0');
    std::vector<char> b = a;
    chiffrementCesar(a.data(), cas.decalage);
    dechiffrerCesar(b.data(), cas.decalage);
    EXPECT_STREQ(a.data(), cas.attendu.c_str());
    EXPECT_STREQ(b.data(), cas.attendu.c_str());
}

// INT_MAX = 26 × 82595524 + 23 ; INT_MIN = 26 × (−82595525) + 2.
const CasDecalage casDecalages[] = {
    {"un", "abc", 1, "bcd"},
    {"fin_de_l_alphabet", "xyz", 3, "abc"},
    {"majuscules", "Hello", 3, "Khoor"},
    {"majuscules_fin_d_alphabet", "XYZ", 3, "ABC"},
    {"chiffres_et_ponctuation", "abc123!", 1, "bcd123!"},
    {"zero", "Hello", 0, "Hello"},
    {"vingt_six", "Hello", 26, "Hello"},
    {"cinquante_deux", "Hello", 52, "Hello"},
    {"vingt_neuf", "Hello", 29, "Khoor"},
    {"moins_trois", "Khoor", -3, "Hello"},
    {"moins_un", "aA", -1, "zZ"},
    {"moins_vingt_sept", "abc", -27, "zab"},
    {"int_max", "Hello", INT_MAX, "Ebiil"},
    {"int_min", "Hello", INT_MIN, "Jgnnq"},
    {"int_min_fin_d_alphabet", "xyz", INT_MIN, "zab"},
    {"accents_inchanges", "café é", 1, "dbgé é"},
    {"accents_inchanges_negatif", "Été", -5, "Éoé"},
    {"vide", "", 5, ""},
};

INSTANTIATE_TEST_SUITE_P(Cas, Decalage, ::testing::ValuesIn(casDecalages), NomDuCas());

// ---------------------------------------------------------------------------
// Cagnotte : TAUX_CAGNOTTE du prix de la ligne, calcul en double, arrondi en simple.

std::string texteDeuxDecimales(float v) {
    char tampon[64];
    (void)std::snprintf(tampon, sizeof tampon, "%.2f", static_cast<double>(v));
    return tampon;
}

float regleCredit(float solde, float prixLigne) {
    return static_cast<float>(static_cast<double>(solde) +
                              TAUX_CAGNOTTE * static_cast<double>(prixLigne));
}

float regleRetrait(float solde, float prixLigne) {
    return static_cast<float>(static_cast<double>(solde) -
                              TAUX_CAGNOTTE * static_cast<double>(prixLigne));
}

// Le seul test qui fixe le taux : la cagnotte gagne 10 % du prix de la ligne. Les autres
// tests suivent TAUX_CAGNOTTE.
TEST(ValeursExigees, LaCagnotteGagneDixPourCentDuPrix) {
    EXPECT_EQ(TAUX_CAGNOTTE, 0.1);
    float c = 0.0F;
    crediter_cagnotte(c, 10.0F);
    EXPECT_EQ(c, 1.0F);
    // Un crédit juste sous 2 (19.99 en simple précision) s'affiche 2.00.
    float d = 0.0F;
    crediter_cagnotte(d, 19.99F);
    EXPECT_LT(d, 2.0F);
    EXPECT_NEAR(d, 1.999, 1e-6);
    EXPECT_EQ(texteDeuxDecimales(d), "2.00");
}

// Le seul test qui fixe les limites : le catalogue, le registre et le panier tiennent 100
// lignes. Les autres tests suivent CAPACITE et CAPACITE_PANIER.
TEST(ValeursExigees, CatalogueRegistreEtPanierDeCentLignes) {
    EXPECT_EQ(CAPACITE, 100);
    EXPECT_EQ(CAPACITE_PANIER, 100);
}

// Le seul test qui fixe les choix du menu du client : 0 à 5 et 9 ; 6, 7 et 8 sont refusés
// comme tout nombre hors du menu. Une option ajoutée change ce que disent les transcriptions
// qui tapent ces numéros : elles se régénèrent, et ce test dit pourquoi.
TEST(ValeursExigees, MenuDuClientRefuseSixSeptEtHuit) {
    DossierJetable d("magasin_menu");
    ASSERT_FALSE(d.chemin().empty()) << d.erreur();
    fs::create_directory(d.chemin() / "donnee");
    for (const char *nom : {"articles.txt", "client.txt", "mdp.txt"}) {
        fs::copy_file(fs::path(MAGASIN_SOURCE_DIR) / "donnee" / nom, d.chemin() / "donnee" / nom);
    }
    const fs::path entree = d.chemin() / "entree";
    ASSERT_TRUE(ecrire_fichier(entree, "2\n1\n0\n5\n5\n6\n7\n8\n0\n"));
    const Execution r = executer({MAGASIN_BIN}, d.chemin(), entree);
    const std::string refus = "ERREUR : Veuillez entrer un choix valide : ";
    // Trois refus à la suite, puis 0 accepté : le menu revient.
    const std::string menu = ecran_du_programme(affiche_client) + "Vous choisissez: ";
    const std::size_t p = r.sortie.find(menu);
    ASSERT_NE(p, std::string::npos) << r.sortie;
    EXPECT_EQ(r.sortie.substr(p + menu.size(), 3 * refus.size() + menu.size()),
              refus + refus + refus + menu);
}

// Le seul test qui fixe la longueur : un mot de passe a au plus 20 octets. Les autres tests
// suivent LONGUEUR_MDP_MAX (les transcriptions par @MOT_TROP_LONG@).
TEST(ValeursExigees, MotDePasseDeVingtOctetsAuPlus) { EXPECT_EQ(LONGUEUR_MDP_MAX, 20); }

// Le seul test qui fixe le délai : l'attente du verrou s'annonce au bout d'une seconde. Les
// autres tests, et l'essai en charge, suivent DELAI_ANNONCE_MS.
TEST(ValeursExigees, AttenteDuVerrouAnnonceeAuBoutDUneSeconde) {
    EXPECT_EQ(DELAI_ANNONCE_MS, 1000);
}

TEST(Cagnotte, CreditEnDoubleArrondiEnSimple) {
    float c = 0.0F;
    crediter_cagnotte(c, 19.99F);
    EXPECT_EQ(c, regleCredit(0.0F, 19.99F));
}

TEST(Cagnotte, PrixDeLigneEnSimplePrecision) {
    EXPECT_EQ(prix_ligne(3, 0.07F), 3.0F * 0.07F);
    EXPECT_EQ(prix_ligne(-2, 10.0F), -20.0F);
    EXPECT_EQ(prix_ligne(0, 99.99F), 0.0F);
}

struct CasAllerRetour {
    std::string nom;
    float solde;
    int quantite;
    float prix;
};

class CagnotteAllerRetour : public ::testing::TestWithParam<CasAllerRetour> {};

// Ajouter puis retirer la même ligne rend le solde, à l'arrondi simple près.
TEST_P(CagnotteAllerRetour, RetirerRendLeSolde) {
    const CasAllerRetour &cas = GetParam();
    const float prix = prix_ligne(cas.quantite, cas.prix);
    float c = cas.solde;
    crediter_cagnotte(c, prix);
    const float credite = c;
    EXPECT_EQ(credite, regleCredit(cas.solde, prix));
    retirer_cagnotte(c, prix);
    EXPECT_EQ(c, regleRetrait(credite, prix));
    // Exact quand le solde crédité est, en double, exactement le résultat du calcul.
    const double somme = static_cast<double>(cas.solde) + TAUX_CAGNOTTE * static_cast<double>(prix);
    if (static_cast<double>(credite) == somme) {
        EXPECT_EQ(c, cas.solde);
    } else {
        const float ecart =
            std::nextafter(std::fmax(std::fabs(credite), std::fabs(cas.solde)), INFINITY) -
            std::fmax(std::fabs(credite), std::fabs(cas.solde));
        std::cout << "[ arrondi  ] solde " << texteDeuxDecimales(cas.solde) << " ("
                  << static_cast<double>(cas.solde) << ") -> crédité "
                  << static_cast<double>(credite) << " -> repris " << static_cast<double>(c)
                  << "\n";
        EXPECT_LE(std::fabs(c - cas.solde), ecart) << "avant " << cas.solde << ", après " << c;
    }
}

const CasAllerRetour casAllersRetours[] = {
    {"zero_dix", 0.0F, 1, 10.0F},       {"cinq_deux_fois_dix", 5.0F, 2, 10.0F},
    {"zero_1999", 0.0F, 1, 19.99F},     {"solde_1234_trois_fois_007", 12.34F, 3, 0.07F},
    {"cent_12345", 100.0F, 1, 123.45F}, {"quantite_negative", 0.0F, -2, 10.0F},
    {"sept_fois_333", 1.5F, 7, 3.33F},  {"grand_solde_petit_prix", 1e6F, 1, 0.01F},
};

INSTANTIATE_TEST_SUITE_P(Cas, CagnotteAllerRetour, ::testing::ValuesIn(casAllersRetours),
                         NomDuCas());

// Une quantité qui baisse reprend le crédit de la différence ; qui remonte, le rend.
TEST(Cagnotte, QuantiteChangeeAjusteDeLaDifference) {
    float c = 5.0F;
    ajuster_cagnotte(c, 3, 1, 10.0F);
    const float baisse = regleRetrait(5.0F, 2.0F * 10.0F);
    EXPECT_EQ(c, baisse);
    EXPECT_LT(c, 5.0F);
    ajuster_cagnotte(c, 1, 3, 10.0F);
    EXPECT_EQ(c, regleRetrait(baisse, -2.0F * 10.0F));
    float d = 1.0F;
    ajuster_cagnotte(d, 2, 5, 19.99F);
    EXPECT_EQ(d, regleRetrait(1.0F, (2.0F - 5.0F) * 19.99F));
}

// Catalogue et registre de départ des tests de panier.
struct Magasin {
    TableArticles articles;
    TableClients clients;
    Panier panier;

    void article(int ref, float prix) {
        const int i = articles.nbArticles++;
        articles.ref[i] = ref;
        articles.poids[i] = 1.0F;
        articles.volume[i] = 1.0F;
        articles.prix[i] = prix;
    }
    void client(int numero, float cagnotte) {
        const int i = clients.nbClients++;
        clients.numero[i] = numero;
        clients.cagnotte[i] = cagnotte;
        clients.etat[i] = ACTIF;
    }
    void ligne(int ref, int quantite) {
        const int i = panier.nbLignes++;
        panier.ref[i] = ref;
        panier.quantite[i] = quantite;
        panier.article[i] = trouver_index_article(ref, articles.ref, articles.nbArticles);
    }
};

TEST(RetraitsDuPanier, ReinitialiserRetireTouteLaCagnotteDesLignes) {
    Magasin m;
    m.article(1, 10.0F);
    m.article(2, 20.0F);
    m.article(3, 30.0F);
    m.client(8, 10.0F);
    m.ligne(1, 1);
    m.ligne(2, 1);
    m.ligne(3, 1);
    reinitialiser_panier(m.panier, 8, m.clients, m.articles);
    EXPECT_EQ(m.panier.nbLignes, 0);
    const float reste = regleRetrait(regleRetrait(regleRetrait(10.0F, 10.0F), 20.0F), 30.0F);
    EXPECT_EQ(m.clients.cagnotte[0], reste);
    EXPECT_LT(m.clients.cagnotte[0], 10.0F);
}

// L'ordre compte : chaque retrait est arrondi ; la ligne 0 part à chaque fois.
TEST(RetraitsDuPanier, ReinitialiserRetireLaLigneZeroAChaqueFois) {
    Magasin m;
    m.article(10, 19.99F);
    m.article(11, 19.99F);
    m.article(12, 0.07F);
    m.client(3, 50.0F);
    float solde = 0.0F;
    solde = regleCredit(solde, 19.99F);
    solde = regleCredit(solde, 19.99F);
    solde = regleCredit(solde, 0.07F);
    m.client(8, solde);
    m.ligne(10, 1);
    m.ligne(11, 1);
    m.ligne(12, 1);
    const float dansLOrdre = regleRetrait(regleRetrait(regleRetrait(solde, 19.99F), 19.99F), 0.07F);
    const float aLEnvers = regleRetrait(regleRetrait(regleRetrait(solde, 0.07F), 19.99F), 19.99F);
    ASSERT_NE(dansLOrdre, aLEnvers) << "le cas ne distinguerait pas l'ordre";
    reinitialiser_panier(m.panier, 8, m.clients, m.articles);
    EXPECT_EQ(m.panier.nbLignes, 0);
    EXPECT_EQ(m.clients.cagnotte[1], dansLOrdre);
    EXPECT_EQ(m.clients.cagnotte[0], 50.0F);
}

TEST(RetraitsDuPanier, SupprimerNeRetireQueLaPremiereLigneDeLaReference) {
    Magasin m;
    m.article(5, 10.0F);
    m.article(7, 2.5F);
    m.client(8, 10.0F);
    m.client(8, 20.0F); // doublon : seule la première ligne du registre compte
    m.ligne(5, 1);
    m.ligne(7, 2);
    m.ligne(5, 3);
    supprimer_article(m.panier, 5, 8, m.clients, m.articles);
    ASSERT_EQ(m.panier.nbLignes, 2);
    EXPECT_EQ(m.panier.ref[0], 7);
    EXPECT_EQ(m.panier.quantite[0], 2);
    EXPECT_EQ(m.panier.ref[1], 5);
    EXPECT_EQ(m.panier.quantite[1], 3);
    const float reste = regleRetrait(10.0F, 10.0F);
    EXPECT_EQ(m.clients.cagnotte[0], reste);
    EXPECT_EQ(m.clients.cagnotte[1], 20.0F);

    // Une référence absente du panier ne change rien.
    supprimer_article(m.panier, 99, 8, m.clients, m.articles);
    EXPECT_EQ(m.panier.nbLignes, 2);
    EXPECT_EQ(m.clients.cagnotte[0], reste);
}

TEST(RetraitsDuPanier, SupprimerUneQuantiteNegativeRendLaCagnotte) {
    Magasin m;
    m.article(5, 10.0F);
    m.client(8, 3.0F);
    m.ligne(5, -2);
    supprimer_article(m.panier, 5, 8, m.clients, m.articles);
    EXPECT_EQ(m.panier.nbLignes, 0);
    EXPECT_EQ(m.clients.cagnotte[0], regleRetrait(3.0F, -20.0F));
    EXPECT_GT(m.clients.cagnotte[0], 3.0F);
}

// ---------------------------------------------------------------------------
// Les boucles de saisie dans un vrai processus.

std::string cheminPilote() {
    return (std::filesystem::path(MAGASIN_BIN).parent_path() / "tests" / "pilote" / "pilote_saisie")
        .string();
}

// Le pilote d'une boucle pour un type ; l'entrée peut être donnée par morceaux, et ce qui
// est déjà écrit relevé entre deux.
Processus lancerPilote(const std::string &boucle, const std::string &type) {
    return Processus({cheminPilote(), boucle, type}, {}, Reglages{});
}

class BouclesDeSaisie : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(access(cheminPilote().c_str(), X_OK), 0)
            << cheminPilote() << " : pilote_saisie n'est pas construit";
    }
};

const std::string FIN_DE_SAISIE = textes::FIN_DE_SAISIE;

// Une entrée, et la sortie attendue pour chaque forme : la plainte en ligne, et la
// plainte en invite (lireAvecPlainte en invite et lireAvecReprise écrivent les
// mêmes octets ; seul le moment où la plainte paraît les distingue, voir plus bas).
struct CasBoucle {
    std::string nom;
    std::string type;
    std::string entree;
    std::string sortieLigne;
    std::string sortieInvite;
    std::string erreurs;
    int statut;
};

class BouclesDeSaisieTable : public BouclesDeSaisie,
                             public ::testing::WithParamInterface<CasBoucle> {};

TEST_P(BouclesDeSaisieTable, SortiesEtStatutExacts) {
    const CasBoucle &cas = GetParam();
    struct Forme {
        const char *boucle;
        const std::string &sortie;
    };
    const Forme formes[] = {{"plainte-ligne", cas.sortieLigne},
                            {"plainte-prompt", cas.sortieInvite},
                            {"reprise", cas.sortieInvite}};
    for (const Forme &forme : formes) {
        SCOPED_TRACE(forme.boucle);
        Processus p = lancerPilote(forme.boucle, cas.type);
        ASSERT_EQ(p.echec(), "");
        p.taper(cas.entree);
        const Fin r = p.terminer();
        EXPECT_FALSE(r.delaiDepasse);
        EXPECT_EQ(r.sortie, forme.sortie);
        EXPECT_EQ(r.erreurs, cas.erreurs);
        EXPECT_EQ(code_de_sortie(r), cas.statut);
    }
}

const CasBoucle casBoucles[] = {
    {"lettres_puis_cinq", "int", "abc\n5\n", "PLAINTE\nvaleur=5\nreste=<fin>\n",
     "PLAINTEvaleur=5\nreste=<fin>\n", "", 0},
    {"toute_la_ligne_refusee_est_jetee", "int", "abc def\n5 suite\n",
     "PLAINTE\nvaleur=5\nreste=suite\n", "PLAINTEvaleur=5\nreste=suite\n", "", 0},
    {"negatif_puis_zero_puis_sept", "int", "-3\n0\n7\n",
     "PLAINTE\nPLAINTE\nvaleur=7\nreste=<fin>\n", "PLAINTEPLAINTEvaleur=7\nreste=<fin>\n", "", 0},
    {"nombre_puis_lettres", "int", "12abc\n", "valeur=12\nreste=abc\n", "valeur=12\nreste=abc\n",
     "", 0},
    {"decimal_pour_un_entier", "int", "3.5\n", "valeur=3\nreste=.5\n", "valeur=3\nreste=.5\n", "",
     0},
    {"lignes_blanches_sans_plainte", "int", "   \n\n 7\n", "valeur=7\nreste=<fin>\n",
     "valeur=7\nreste=<fin>\n", "", 0},
    {"hors_bornes_comme_des_lettres", "int", "2147483648\n9\n", "PLAINTE\nvaleur=9\nreste=<fin>\n",
     "PLAINTEvaleur=9\nreste=<fin>\n", "", 0},
    {"fin_apres_des_lettres", "int", "abc", "PLAINTE\n", "PLAINTE", FIN_DE_SAISIE, 2},
    {"fin_apres_une_ligne_refusee", "int", "-3\n", "PLAINTE\n", "PLAINTE", FIN_DE_SAISIE, 2},
    {"entree_vide", "int", "", "", "", FIN_DE_SAISIE, 2},
    {"que_des_lignes_blanches", "int", "  \n\n", "", "", FIN_DE_SAISIE, 2},
    {"reel", "float", "2.5\n", "valeur=2.5\nreste=<fin>\n", "valeur=2.5\nreste=<fin>\n", "", 0},
    {"reel_inf_refuse", "float", "inf\n0.5\n", "PLAINTE\nvaleur=0.5\nreste=<fin>\n",
     "PLAINTEvaleur=0.5\nreste=<fin>\n", "", 0},
    {"reel_depassement_refuse", "float", "1e39\n4\n", "PLAINTE\nvaleur=4\nreste=<fin>\n",
     "PLAINTEvaleur=4\nreste=<fin>\n", "", 0},
    {"reel_fin_apres_lettres", "float", "abc", "PLAINTE\n", "PLAINTE", FIN_DE_SAISIE, 2},
    {"double_au_dela_du_simple", "double", "1e39\n", "valeur=1e+39\nreste=<fin>\n",
     "valeur=1e+39\nreste=<fin>\n", "", 0},
    {"double_depassement_refuse", "double", "1e400\nnan\n3\n",
     "PLAINTE\nPLAINTE\nvaleur=3\nreste=<fin>\n", "PLAINTEPLAINTEvaleur=3\nreste=<fin>\n", "", 0},
    {"double_entree_vide", "double", "", "", "", FIN_DE_SAISIE, 2},
};

INSTANTIATE_TEST_SUITE_P(Cas, BouclesDeSaisieTable, ::testing::ValuesIn(casBoucles), NomDuCas());

// La plainte de lireAvecPlainte paraît pendant que la ligne refusée est encore dans
// l'entrée ; celle de lireAvecReprise seulement une fois la ligne jetée.
struct CasOrdre {
    std::string nom; // la boucle lancée
    std::string avantFinDeLigne;
    std::string sortie;
};

class OrdrePlainteEtLigneJetee : public BouclesDeSaisie,
                                 public ::testing::WithParamInterface<CasOrdre> {};

TEST_P(OrdrePlainteEtLigneJetee, PlainteVisibleAvantOuApresLaFinDeLaLigne) {
    const CasOrdre &cas = GetParam();
    Processus p = lancerPilote(cas.nom, "int");
    ASSERT_EQ(p.echec(), "");
    p.taper("abc");
    const std::string attendu = cas.avantFinDeLigne;
    // Rien de plus ne doit venir : on attend la plainte, ou un peu pour l'absence.
    const std::string vu =
        p.lireSortie(attendu.empty() ? 1 : attendu.size(),
                     attendu.empty() ? std::chrono::milliseconds(500) : std::chrono::seconds(10));
    EXPECT_EQ(vu, attendu);
    p.taper("\n5\n");
    const Fin r = p.terminer();
    EXPECT_FALSE(r.delaiDepasse);
    EXPECT_EQ(r.sortie, cas.sortie);
    EXPECT_EQ(r.erreurs, "");
    EXPECT_EQ(code_de_sortie(r), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cas, OrdrePlainteEtLigneJetee,
    ::testing::Values(CasOrdre{"plainte-ligne", "PLAINTE\n", "PLAINTE\nvaleur=5\nreste=<fin>\n"},
                      CasOrdre{"plainte-prompt", "PLAINTE", "PLAINTEvaleur=5\nreste=<fin>\n"},
                      CasOrdre{"reprise", "", "PLAINTEvaleur=5\nreste=<fin>\n"}),
    NomDuCas());

// ---------------------------------------------------------------------------
// Menus : une ligne d'option se ferme sous le bord du cadre ; un libellé nouveau se complète
// de tabulations jusqu'à lui.

TEST(Menus, LibelleCompleteJusquAuBordDuCadre) {
    constexpr auto solde = libelleCadre(6, "Afficher ma cagnotte.");
    EXPECT_STREQ(solde.texte, "Afficher ma cagnotte.\t\t\t\t");
    EXPECT_TRUE(optionAlignee(6, solde.texte));
    // Un numéro à deux chiffres décale le libellé d'une colonne.
    constexpr auto long_ = libelleCadre(12, "Quittez.");
    EXPECT_STREQ(long_.texte, "Quittez.\t\t\t\t\t\t");
    // Les libellés donnés tels quels : une tabulation de trop ou de moins se voit.
    EXPECT_TRUE(optionAlignee(1, "Afficher le récapitulatif du panier.\t \t"));
    EXPECT_FALSE(optionAlignee(1, "Afficher le récapitulatif du panier.\t"));
    EXPECT_FALSE(optionAlignee(1, "Afficher le récapitulatif du panier.\t\t\t"));
    // Les lettres accentuées comptent une colonne, pas deux octets.
    EXPECT_TRUE(optionAlignee(5, "Réinitialiser le panier.\t\t\t\t"));
}

} // namespace
