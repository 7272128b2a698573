// Le tampon d'octets et ses nombres : "%.2f" d'un float, le plus fréquent, par un calcul exact
// sur entiers ; le reste par std::to_chars. L'écriture entière attend un descripteur non
// bloquant plein.
#include "tampon.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <poll.h>
#include <unistd.h>

namespace {

// Forme un nombre en place ; sans place (tampon fixe plein), le tampon est débordé.
template <class Former> void ajouterNombre(Tampon &t, std::size_t maximum, Former former) {
    if (t.deborde) {
        return;
    }
    if (t.capacite - t.taille < maximum && t.liberer != nullptr) {
        t.liberer(t);
    }
    const std::to_chars_result r = former(t.octets + t.taille, t.octets + t.capacite);
    if (r.ec != std::errc{}) {
        t.deborde = true;
        return;
    }
    t.taille = static_cast<std::size_t>(r.ptr - t.octets);
}

// "%.2f" d'un float élargi en double, sans passer par le cas général de to_chars : un float
// vaut M·2^E (M < 2^24), donc 100·v = 25M·2^(E+2) est un entier exact décalé, et l'arrondi au
// centième se fait sur des entiers, au pair le plus proche pour un milieu exact, comme printf.
// Rend nullptr quand la valeur n'est pas un float fini de moins de 2^56, ou sans la place.
constexpr std::size_t LONGUEUR_MAX_CENTIEMES = 21; // -, 17 chiffres, ".00"
constexpr int DECALAGE_MAX_CENTIEMES = 34;         // 25M·2^34 < 2^63

char *centiemesDeFloat(char *debut, char *fin, double valeur) {
    // NaN (comparaison fausse), infinis, très grands : cas général, avant toute conversion.
    if (!(valeur > -0x1p56 && valeur < 0x1p56) ||
        fin - debut < static_cast<std::ptrdiff_t>(LONGUEUR_MAX_CENTIEMES)) {
        return nullptr;
    }
    const auto f = static_cast<float>(valeur);
    if (static_cast<double>(f) != valeur) {
        return nullptr; // un double qui n'est pas un float élargi
    }
    const auto bits = std::bit_cast<std::uint32_t>(f);
    const std::uint32_t champExposant = (bits >> 23) & 0xFFU;
    const std::uint32_t fraction = bits & 0x7FFFFFU;
    const std::uint64_t mantisse = champExposant == 0 ? fraction : (fraction | 0x800000U);
    const int decalage = (champExposant == 0 ? 1 : static_cast<int>(champExposant)) - 150 + 2;
    if (decalage > DECALAGE_MAX_CENTIEMES) {
        return nullptr;
    }
    const std::uint64_t n25 = 25 * mantisse; // moins de 2^29
    std::uint64_t centiemes = 0;
    if (decalage >= 0) {
        centiemes = n25 << decalage;
    } else if (decalage > -30) {
        // Au-delà de 29 bits jetés, le reste est sous la moitié : zéro centième.
        const int jetes = -decalage;
        const std::uint64_t reste = n25 & ((std::uint64_t{1} << jetes) - 1);
        const std::uint64_t moitie = std::uint64_t{1} << (jetes - 1);
        centiemes = n25 >> jetes;
        if (reste > moitie || (reste == moitie && (centiemes & 1) != 0)) {
            ++centiemes;
        }
    }
    char *p = debut;
    if ((bits >> 31) != 0) {
        *p++ = '-'; // -0.00 aussi, comme printf
    }
    p = std::to_chars(p, fin, centiemes / 100).ptr;
    const auto c = static_cast<unsigned>(centiemes % 100);
    p[0] = '.';
    p[1] = static_cast<char>('0' + c / 10);
    p[2] = static_cast<char>('0' + c % 10);
    return p + 3;
}

} // namespace

int toutEcrire(int fd, const char *octets, std::size_t n) {
    while (n > 0) {
        const ssize_t k = write(fd, octets, n);
        if (k > 0) {
            octets += k;
            n -= static_cast<std::size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            (void)poll(&p, 1, -1);
            continue;
        }
        return k == 0 ? EIO : errno;
    }
    return 0;
}

void ajouterOctets(Tampon &t, const char *octets, std::size_t n) {
    if (t.deborde) {
        return;
    }
    while (n > t.capacite - t.taille) {
        if (t.liberer == nullptr) {
            t.deborde = true;
            return;
        }
        const std::size_t morceau = t.capacite - t.taille;
        std::memcpy(t.octets + t.taille, octets, morceau);
        t.taille += morceau;
        octets += morceau;
        n -= morceau;
        t.liberer(t);
    }
    std::memcpy(t.octets + t.taille, octets, n);
    t.taille += n;
}

void ajouterMorceau(Tampon &t, int v) {
    ajouterNombre(t, LONGUEUR_MAX_ENTIER,
                  [v](char *debut, char *fin) { return std::to_chars(debut, fin, v); });
}

void ajouterMorceau(Tampon &t, DeuxDecimales v) {
    ajouterNombre(t, LONGUEUR_MAX_DOUBLE_SIX, [v](char *debut, char *fin) {
        if (char *p = centiemesDeFloat(debut, fin, v.valeur)) {
            return std::to_chars_result{p, std::errc{}};
        }
        return std::to_chars(debut, fin, v.valeur, std::chars_format::fixed, 2);
    });
}

void ajouterMorceau(Tampon &t, SixDecimales v) {
    ajouterNombre(t, LONGUEUR_MAX_DOUBLE_SIX, [v](char *debut, char *fin) {
        return std::to_chars(debut, fin, v.valeur, std::chars_format::fixed, 6);
    });
}
