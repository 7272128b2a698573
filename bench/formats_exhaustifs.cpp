// Vérification exhaustive, hors intégration continue, des nombres que le programme écrit :
// pour chacun des 2^32 motifs de bits d'un float, les textes "%.2f" et "%f" du programme
// (ajouterMorceau de deuxDecimales / sixDecimales dans un TexteFixe) sont ceux de snprintf ;
// de même "%d" pour chacun des 2^32 int ; pour "%lf", les valeurs limites puis un grand
// échantillon pseudo-aléatoire de doubles (déterministe : la même graine donne les mêmes
// valeurs).
//
// Usage : formats_exhaustifs [FILS [DOUBLES [MOTIFS]]]
//   FILS : fils de calcul (par défaut, un par cœur) ;
//   DOUBLES : taille de l'échantillon de doubles (1e9 par défaut, 0 pour s'en passer) ;
//   MOTIFS : ne parcourt que les MOTIFS premiers motifs de bits (2^32 par défaut), pour un
//   essai rapide de l'outil lui-même.
// Statut : 0 si tout concorde, 1 à la première série d'écarts (les 20 premiers sont
// affichés), 2 pour des arguments inutilisables.
#include <atomic>
#include <bit>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "saisie_lecture.h"
#include "saisie_sortie.h"

namespace {

constexpr std::uint64_t TOUS_LES_MOTIFS = std::uint64_t{1} << 32;
// Un morceau de travail : assez grand pour que le compteur partagé ne coûte rien.
constexpr std::uint64_t TAILLE_MORCEAU = std::uint64_t{1} << 20;
constexpr int ECARTS_AFFICHES = 20;

std::mutex verrouEcarts;
std::atomic<std::uint64_t> ecarts{0};

enum class Format { DeuxDecimales, SixDecimales, Entier };

const char *nomFormat(Format f) {
    switch (f) {
    case Format::DeuxDecimales: return "%.2f";
    case Format::SixDecimales: return "%f";
    case Format::Entier: return "%d";
    }
    return "?";
}

// Le texte du programme, tel qu'il part dans le tampon de la sortie standard.
template <class Morceau> std::size_t texteProgramme(Morceau m, char *sortie) {
    TexteFixe<LONGUEUR_MAX_DOUBLE_SIX + 8> t;
    ajouterMorceau(t.tampon, m);
    if (t.tampon.deborde) {
        return SIZE_MAX;
    }
    std::memcpy(sortie, t.octets, t.tampon.taille);
    return t.tampon.taille;
}

void signalerEcart(Format f, std::uint64_t motif, const char *attendu, const char *obtenu,
                   std::size_t n) {
    const std::uint64_t rang = ecarts.fetch_add(1);
    if (rang >= ECARTS_AFFICHES) {
        return;
    }
    const std::lock_guard<std::mutex> garde(verrouEcarts);
    if (n == SIZE_MAX) {
        std::fprintf(stderr, "ÉCART %s motif 0x%016llx : attendu « %s », tampon débordé\n",
                     nomFormat(f), static_cast<unsigned long long>(motif), attendu);
    } else {
        std::fprintf(stderr, "ÉCART %s motif 0x%016llx : attendu « %s », obtenu « %.*s »\n",
                     nomFormat(f), static_cast<unsigned long long>(motif), attendu,
                     static_cast<int>(n), obtenu);
    }
}

bool memeTexte(const char *attendu, int longueur, const char *obtenu, std::size_t n) {
    return longueur >= 0 && n == static_cast<std::size_t>(longueur) &&
           std::memcmp(attendu, obtenu, n) == 0;
}

void verifierDouble(double d, Format f, std::uint64_t motif) {
    char attendu[LONGUEUR_MAX_DOUBLE_SIX + 8];
    char obtenu[LONGUEUR_MAX_DOUBLE_SIX + 8];
    int longueur = 0;
    std::size_t n = 0;
    if (f == Format::DeuxDecimales) {
        longueur = std::snprintf(attendu, sizeof attendu, "%.2f", d);
        n = texteProgramme(DeuxDecimales{d}, obtenu);
    } else {
        longueur = std::snprintf(attendu, sizeof attendu, "%f", d);
        n = texteProgramme(SixDecimales{d}, obtenu);
    }
    if (!memeTexte(attendu, longueur, obtenu, n)) {
        signalerEcart(f, motif, attendu, obtenu, n);
    }
}

// Les 2^32 motifs d'un float, "%.2f" et "%f", puis les 2^32 int.
void parcourirMotifs(std::atomic<std::uint64_t> &suivant, std::uint64_t motifs,
                     std::atomic<std::uint64_t> &faits) {
    for (;;) {
        const std::uint64_t debut = suivant.fetch_add(TAILLE_MORCEAU);
        if (debut >= motifs) {
            return;
        }
        const std::uint64_t fin = debut + TAILLE_MORCEAU < motifs ? debut + TAILLE_MORCEAU : motifs;
        for (std::uint64_t m = debut; m < fin; ++m) {
            const auto bits = static_cast<std::uint32_t>(m);
            const double d = static_cast<double>(std::bit_cast<float>(bits));
            verifierDouble(d, Format::DeuxDecimales, m);
            verifierDouble(d, Format::SixDecimales, m);

            const int v = std::bit_cast<int>(bits);
            char attendu[16];
            char obtenu[LONGUEUR_MAX_DOUBLE_SIX + 8];
            const int longueur = std::snprintf(attendu, sizeof attendu, "%d", v);
            const std::size_t n = texteProgramme(v, obtenu);
            if (!memeTexte(attendu, longueur, obtenu, n)) {
                signalerEcart(Format::Entier, m, attendu, obtenu, n);
            }
        }
        faits.fetch_add(fin - debut);
    }
}

// splitmix64 : un générateur sur 64 bits, reproductible et rapide.
std::uint64_t melanger(std::uint64_t &etat) {
    std::uint64_t z = (etat += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Un double de l'échantillon : un quart de motifs de bits quelconques (surtout des
// exposants extrêmes), un quart de montants tapés (entier / 10^k), un quart de milieux
// exacts ou presque entre deux textes à six décimales, un quart de valeurs d'ordre de
// grandeur courant (10^-9 à 10^18) à mantisse quelconque.
double tirerDouble(std::uint64_t &etat) {
    static constexpr double puissances[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
    const std::uint64_t r = melanger(etat);
    const std::uint64_t a = melanger(etat);
    const double signe = (r & 4) != 0 ? -1.0 : 1.0;
    switch (r & 3) {
    case 0: return std::bit_cast<double>(a);
    case 1: return signe * static_cast<double>(a % 1000000000000ULL) / puissances[(r >> 3) % 11];
    case 2: {
        // (2m+1) / (2·10^6), puis un pas d'un ulp d'un côté ou de l'autre, ou aucun.
        const double milieu = static_cast<double>(2 * (a % 4000000000000ULL) + 1) / 2e6;
        const int pas = static_cast<int>((r >> 3) % 3) - 1;
        const double d = pas == 0 ? milieu : std::nextafter(milieu, pas * INFINITY);
        return signe * d;
    }
    default: {
        const std::uint64_t exposant = 1023 - 30 + (r >> 3) % 91; // 2^-30 à 2^60
        return std::bit_cast<double>(((r & 4) << 61) | (exposant << 52) |
                                     (a & 0x000fffffffffffffULL));
    }
    }
}

void parcourirEchantillon(std::atomic<std::uint64_t> &suivant, std::uint64_t total,
                          std::atomic<std::uint64_t> &faits) {
    for (;;) {
        const std::uint64_t debut = suivant.fetch_add(TAILLE_MORCEAU);
        if (debut >= total) {
            return;
        }
        const std::uint64_t fin = debut + TAILLE_MORCEAU < total ? debut + TAILLE_MORCEAU : total;
        // Une graine par morceau : l'échantillon ne dépend pas du nombre de fils.
        std::uint64_t etat = 0x6d61676173696eULL ^ debut;
        for (std::uint64_t k = debut; k < fin; ++k) {
            const double d = tirerDouble(etat);
            verifierDouble(d, Format::SixDecimales, std::bit_cast<std::uint64_t>(d));
        }
        faits.fetch_add(fin - debut);
    }
}

void verifierValeurDouble(double d) {
    verifierDouble(d, Format::SixDecimales, std::bit_cast<std::uint64_t>(d));
}

// Valeurs limites du "%lf", et leurs voisines immédiates.
std::uint64_t verifierLimitesDouble() {
    std::vector<double> valeurs = {0.0,
                                   DBL_MIN,
                                   DBL_TRUE_MIN,
                                   DBL_MAX,
                                   INFINITY,
                                   NAN,
                                   -1.0,
                                   FLT_MAX,
                                   FLT_MIN,
                                   1e-6,
                                   5e-7,
                                   1.5e-6,
                                   0.9999995,
                                   9.9999995,
                                   0.0000005,
                                   0.5,
                                   1.0,
                                   2.0,
                                   9007199254740992.0,
                                   9007199254740993.0,
                                   1e15,
                                   1e16,
                                   1e17,
                                   1e21,
                                   1e22,
                                   1e23,
                                   18446744073709551616.0,
                                   1e300,
                                   1e308,
                                   262144.005,
                                   16777216.0,
                                   4294967296.0};
    std::uint64_t n = 0;
    for (const double v : valeurs) {
        for (const double s : {v, -v}) {
            verifierValeurDouble(s);
            verifierValeurDouble(std::nextafter(s, INFINITY));
            verifierValeurDouble(std::nextafter(s, -INFINITY));
            n += 3;
        }
    }
    // NaN aux charges quelconques, des deux signes.
    for (std::uint64_t charge : {1ULL, 2ULL, 0x0007ffffffffffffULL, 0x0008000000000001ULL}) {
        for (std::uint64_t signe : {0ULL, 1ULL << 63}) {
            verifierValeurDouble(std::bit_cast<double>(signe | 0x7ff0000000000000ULL | charge));
            ++n;
        }
    }
    // Autour de chaque puissance de dix, mille ulp de chaque côté.
    for (int k = -20; k <= 30; ++k) {
        double d = std::pow(10.0, k);
        for (int i = 0; i < 1000; ++i) {
            d = std::nextafter(d, -INFINITY);
        }
        for (int i = 0; i < 2001; ++i, d = std::nextafter(d, INFINITY)) {
            verifierValeurDouble(d);
            verifierValeurDouble(-d);
            n += 2;
        }
    }
    // Chaque milieu (m + 1/2)·10^-6 pour m < 10^6, et ses deux voisins.
    for (std::uint64_t m = 0; m < 1000000; ++m) {
        const double milieu = static_cast<double>(2 * m + 1) / 2e6;
        verifierValeurDouble(milieu);
        verifierValeurDouble(std::nextafter(milieu, INFINITY));
        verifierValeurDouble(std::nextafter(milieu, -INFINITY));
        n += 3;
    }
    return n;
}

bool lireNombre(const char *texte, std::uint64_t &valeur) {
    char *fin = nullptr;
    errno = 0;
    const double d = std::strtod(texte, &fin);
    if (fin == texte || *fin != '\0' || errno != 0 || !(d >= 0) || d > 1.9e19) {
        return false;
    }
    valeur = static_cast<std::uint64_t>(d);
    return true;
}

double secondesDepuis(std::chrono::steady_clock::time_point debut) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
}

// Lance la tâche sur tous les fils et montre l'avancement toutes les 30 s environ.
template <class Tache>
void lancer(const char *nom, unsigned fils, std::uint64_t total, Tache tache) {
    std::atomic<std::uint64_t> suivant{0};
    std::atomic<std::uint64_t> faits{0};
    const auto debut = std::chrono::steady_clock::now();
    std::vector<std::thread> ouvriers;
    for (unsigned i = 0; i < fils; ++i) {
        ouvriers.emplace_back([&] { tache(suivant, total, faits); });
    }
    auto dernier = debut;
    while (faits.load() < total) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (std::chrono::steady_clock::now() - dernier > std::chrono::seconds(30)) {
            dernier = std::chrono::steady_clock::now();
            std::fprintf(stderr, "  %s : %.1f %% en %.0f s\n", nom,
                         100.0 * static_cast<double>(faits.load()) / static_cast<double>(total),
                         secondesDepuis(debut));
        }
    }
    for (std::thread &t : ouvriers) {
        t.join();
    }
    std::printf("%s : %llu valeurs en %.1f s, écarts jusqu'ici : %llu\n", nom,
                static_cast<unsigned long long>(total), secondesDepuis(debut),
                static_cast<unsigned long long>(ecarts.load()));
    (void)std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    std::uint64_t fils = std::thread::hardware_concurrency();
    std::uint64_t doubles = 1000000000;
    std::uint64_t motifs = TOUS_LES_MOTIFS;
    if (argc > 4 || (argc > 1 && !lireNombre(argv[1], fils)) ||
        (argc > 2 && !lireNombre(argv[2], doubles)) || (argc > 3 && !lireNombre(argv[3], motifs)) ||
        fils == 0 || fils > 1024 || motifs > TOUS_LES_MOTIFS) {
        std::fputs("usage : formats_exhaustifs [FILS [DOUBLES [MOTIFS]]]\n", stderr);
        return 2;
    }
    const auto debut = std::chrono::steady_clock::now();
    std::printf("formats_exhaustifs : %llu fils\n", static_cast<unsigned long long>(fils));
    (void)std::fflush(stdout);

    const std::uint64_t limites = verifierLimitesDouble();
    std::printf("%%lf, valeurs limites et voisines : %llu valeurs, écarts : %llu\n",
                static_cast<unsigned long long>(limites),
                static_cast<unsigned long long>(ecarts.load()));
    (void)std::fflush(stdout);

    lancer("%.2f, %f (float) et %d, motifs de 32 bits", static_cast<unsigned>(fils), motifs,
           parcourirMotifs);
    if (doubles > 0) {
        lancer("%lf, échantillon de doubles", static_cast<unsigned>(fils), doubles,
               parcourirEchantillon);
    }

    const std::uint64_t total = ecarts.load();
    std::printf("%s : %llu écart(s), %.1f s en tout\n", total == 0 ? "RÉUSSI" : "ÉCHEC",
                static_cast<unsigned long long>(total), secondesDepuis(debut));
    return total == 0 ? 0 : 1;
}
