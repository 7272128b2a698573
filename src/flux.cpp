// Lecture par blocs avec regard en avant, et la grammaire unique des nombres, pour la console
// comme pour les fichiers de données. Une conversion ne consomme que ce qu'elle accepte : le
// reste de la ligne attend la lecture suivante. Les réels sont ramenés à un texte normalisé
// (au plus 800 chiffres significatifs, un chiffre témoin au-delà, un exposant saturé) que
// strtof ou strtod convertit : l'arrondi est juste pour un nombre de n'importe quelle longueur.
#include "flux.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int FIN = -1;

bool estBlanc(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool estChiffre(int c) { return c >= '0' && c <= '9'; }

// Empreinte FNV-1a sur 64 bits des octets reçus.
void prendreEmpreinte(Flux &flux, const char *octets, std::size_t n) {
    std::uint64_t h = flux.empreinte;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(octets[i]);
        h *= 1099511628211ULL;
    }
    flux.empreinte = h;
    flux.octetsRecus += n;
}

// Ajoute des octets au tampon ; faux quand plus rien ne viendra.
bool remplir(Flux &flux) {
    if (flux.fin) {
        return false;
    }
    if (flux.debut > 0) {
        const int reste = flux.finDonnees - flux.debut;
        std::memmove(flux.octets, flux.octets + flux.debut, static_cast<std::size_t>(reste));
        flux.debut = 0;
        flux.finDonnees = reste;
    }
    if (flux.finDonnees == TAILLE_TAMPON_FLUX) {
        return true;
    }
    if (flux.avantAttente != nullptr) {
        flux.avantAttente(flux.fd);
    }
    for (;;) {
        char *vers = flux.octets + flux.finDonnees;
        const ssize_t n =
            read(flux.fd, vers, static_cast<std::size_t>(TAILLE_TAMPON_FLUX - flux.finDonnees));
        if (n > 0) {
            if (flux.avantAttente == nullptr) {
                prendreEmpreinte(flux, vers, static_cast<std::size_t>(n));
            }
            flux.finDonnees += static_cast<int>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Une erreur de lecture se traite comme la fin des données.
        flux.erreur = n < 0;
        flux.raison = n < 0 ? errno : 0;
        flux.fin = true;
        return false;
    }
}

// Le k-ième octet à venir, sans le consommer (k < TAILLE_TAMPON_FLUX).
int voir(Flux &flux, int k) {
    while (flux.finDonnees - flux.debut <= k) {
        if (!remplir(flux)) {
            return FIN;
        }
    }
    return static_cast<unsigned char>(flux.octets[flux.debut + k]);
}

void avancer(Flux &flux) { ++flux.debut; }

// Faux si la fin arrive avant un octet non blanc.
bool sauterBlancs(Flux &flux) {
    for (;;) {
        const int c = voir(flux, 0);
        if (c == FIN) {
            return false;
        }
        if (!estBlanc(c)) {
            return true;
        }
        avancer(flux);
    }
}

// Un signe suivi d'un chiffre, ou un chiffre : 1 ou 2 octets de regard.
bool debutEntier(Flux &flux) {
    const int c = voir(flux, 0);
    if (c == '+' || c == '-') {
        return estChiffre(voir(flux, 1));
    }
    return estChiffre(c);
}

bool debutReel(Flux &flux) {
    int k = 0;
    const int c = voir(flux, 0);
    if (c == '+' || c == '-') {
        k = 1;
    }
    const int d = voir(flux, k);
    if (estChiffre(d)) {
        return true;
    }
    return d == '.' && estChiffre(voir(flux, k + 1));
}

// Texte normalisé d'un réel : chiffres significatifs puis exposant décimal.
constexpr int MAX_SIGNIFICATIFS = 800;
// Bien au-delà de tout exposant qui compte : les additions restent sans débordement.
constexpr long long EXPOSANT_SATURE = 1LL << 60;
// Avec au plus 801 chiffres, un exposant de ±100000 donne déjà l'infini ou zéro.
constexpr long long EXPOSANT_TEXTE_MAX = 100000;

struct TexteReel {
    char texte[MAX_SIGNIFICATIFS + 32];
};

long long saturer(long long v) {
    if (v > EXPOSANT_SATURE) {
        return EXPOSANT_SATURE;
    }
    if (v < -EXPOSANT_SATURE) {
        return -EXPOSANT_SATURE;
    }
    return v;
}

// Chiffres de l'exposant écrit ("e-12") ; saturé au-delà de EXPOSANT_SATURE.
long long lireExposant(Flux &flux) {
    long long e = 0;
    int c;
    while (estChiffre(c = voir(flux, 0))) {
        avancer(flux);
        e = e > EXPOSANT_SATURE / 10 ? EXPOSANT_SATURE : saturer(e * 10 + (c - '0'));
    }
    return e;
}

// Met "chiffres[1]e<exposant>" (ou "0") dans r, avec le signe.
void ecrireTexteReel(TexteReel &r, bool negatif, const char *chiffres, int nb, bool temoin,
                     long long exposant) {
    char *p = r.texte;
    if (negatif) {
        *p++ = '-';
    }
    if (nb == 0) {
        *p++ = '0';
        *p = '\0';
        return;
    }
    std::memcpy(p, chiffres, static_cast<std::size_t>(nb));
    p += nb;
    if (temoin) {
        // Le 1 témoin ajoute un chiffre : l'exposant recule d'autant.
        *p++ = '1';
        exposant = saturer(exposant - 1);
    }
    *p++ = 'e';
    if (exposant > EXPOSANT_TEXTE_MAX) {
        exposant = EXPOSANT_TEXTE_MAX;
    } else if (exposant < -EXPOSANT_TEXTE_MAX) {
        exposant = -EXPOSANT_TEXTE_MAX;
    }
    p = std::to_chars(p, r.texte + sizeof r.texte - 1, exposant).ptr;
    *p = '\0';
}

// Consomme un réel de la grammaire : signe, chiffres, partie décimale, exposant.
void analyserReel(Flux &flux, TexteReel &r) {
    char significatifs[MAX_SIGNIFICATIFS];
    int nb = 0;
    long long exposant = 0;
    bool negatif = false;
    // Des chiffres non nuls laissés au-delà de la limite : un 1 final garde l'arrondi juste.
    bool temoin = false;
    int c = voir(flux, 0);
    if (c == '+' || c == '-') {
        negatif = c == '-';
        avancer(flux);
    }
    while (estChiffre(c = voir(flux, 0))) {
        avancer(flux);
        if (nb == 0 && c == '0') {
            continue;
        }
        if (nb < MAX_SIGNIFICATIFS) {
            significatifs[nb++] = static_cast<char>(c);
        } else {
            exposant = saturer(exposant + 1);
            temoin = temoin || c != '0';
        }
    }
    if (c == '.') {
        avancer(flux);
        while (estChiffre(c = voir(flux, 0))) {
            avancer(flux);
            if (nb == 0 && c == '0') {
                exposant = saturer(exposant - 1);
            } else if (nb < MAX_SIGNIFICATIFS) {
                significatifs[nb++] = static_cast<char>(c);
                exposant = saturer(exposant - 1);
            } else {
                temoin = temoin || c != '0';
            }
        }
    }
    if (c == 'e' || c == 'E') {
        const int s = voir(flux, 1);
        const bool signe = s == '+' || s == '-';
        if (estChiffre(signe ? voir(flux, 2) : s)) {
            avancer(flux);
            if (signe) {
                avancer(flux);
            }
            const long long e = lireExposant(flux);
            exposant = saturer(exposant + (s == '-' ? -e : e));
        }
    }
    ecrireTexteReel(r, negatif, significatifs, nb, temoin, exposant);
}

Lecture preparerReel(Flux &flux, TexteReel &r) {
    if (!sauterBlancs(flux)) {
        return Lecture::Fin;
    }
    if (!debutReel(flux)) {
        return Lecture::Echec;
    }
    analyserReel(flux, r);
    return Lecture::Ok;
}

// Le texte normalisé est converti dans la précision voulue ; l'infini est refusé.
template <class T>
Lecture lireFlottant(Flux &flux, T &valeur, T (*convertir)(const char *, char **)) {
    TexteReel r;
    const Lecture l = preparerReel(flux, r);
    if (l != Lecture::Ok) {
        return l;
    }
    const T v = convertir(r.texte, nullptr);
    if (std::isinf(v)) {
        return Lecture::Echec;
    }
    valeur = v;
    return Lecture::Ok;
}

// Un mot exact suivi d'un blanc ou de la fin, à partir du k-ième octet à venir.
bool motSuivant(Flux &flux, int k, const char *mot) {
    for (; *mot != '\0'; ++mot, ++k) {
        if (voir(flux, k) != static_cast<unsigned char>(*mot)) {
            return false;
        }
    }
    const int c = voir(flux, k);
    return c == FIN || estBlanc(c);
}

// Dans un fichier de table, un nombre lu doit être suivi d'un blanc ou de la fin.
Lecture suiviDUnBlanc(Flux &flux, Lecture l) {
    if (l != Lecture::Ok) {
        return l;
    }
    const int c = voir(flux, 0);
    return c == FIN || estBlanc(c) ? Lecture::Ok : Lecture::Echec;
}

// Le mot, gardé sur au plus taille-1 octets ; lu jusqu'au bout ou, sinon, arrêté dès qu'il
// est refusé.
Lecture lireMotJusque(Flux &flux, char *mot, std::size_t taille, bool &refuse, bool jusquAuBout) {
    refuse = false;
    if (!sauterBlancs(flux)) {
        return Lecture::Fin;
    }
    std::size_t n = 0;
    for (int c = voir(flux, 0); c != FIN && !estBlanc(c); c = voir(flux, 0)) {
        avancer(flux);
        // Un octet nul n'est pas un blanc : il appartient au mot, qui ne se compare plus.
        if (c == '\0') {
            refuse = true;
        }
        if (n + 1 < taille) {
            mot[n++] = static_cast<char>(c);
        } else {
            refuse = true;
        }
        if (refuse && !jusquAuBout) {
            break;
        }
    }
    if (taille > 0) {
        mot[n] = '\0';
    }
    return Lecture::Ok;
}

} // namespace

void initialiserFlux(Flux &flux, int fd, void (*avantAttente)(int fd)) {
    flux.fd = fd;
    flux.avantAttente = avantAttente;
    flux.fin = false;
    flux.erreur = false;
    flux.raison = 0;
    flux.debut = 0;
    flux.finDonnees = 0;
    flux.octetsRecus = 0;
    flux.empreinte = 14695981039346656037ULL;
}

Lecture lireEntier(Flux &flux, int &valeur) {
    if (!sauterBlancs(flux)) {
        return Lecture::Fin;
    }
    if (!debutEntier(flux)) {
        return Lecture::Echec;
    }
    bool negatif = false;
    int c = voir(flux, 0);
    if (c == '+' || c == '-') {
        negatif = c == '-';
        avancer(flux);
    }
    // Les chiffres d'un nombre trop grand sont consommés, puis il est refusé.
    long long absolu = 0;
    while (estChiffre(c = voir(flux, 0))) {
        avancer(flux);
        if (absolu <= static_cast<long long>(INT_MAX) + 1) {
            absolu = absolu * 10 + (c - '0');
        }
    }
    const long long v = negatif ? -absolu : absolu;
    if (v < INT_MIN || v > INT_MAX) {
        return Lecture::Echec;
    }
    valeur = static_cast<int>(v);
    return Lecture::Ok;
}

Lecture lireReel(Flux &flux, float &valeur) { return lireFlottant(flux, valeur, std::strtof); }

Lecture lireDouble(Flux &flux, double &valeur) { return lireFlottant(flux, valeur, std::strtod); }

Lecture lireEntierDeFichier(Flux &flux, int &valeur) {
    return suiviDUnBlanc(flux, lireEntier(flux, valeur));
}

Lecture lireReelDeFichier(Flux &flux, float &valeur) {
    return suiviDUnBlanc(flux, lireReel(flux, valeur));
}

Lecture lireCagnotteDeFichier(Flux &flux, float &valeur) {
    if (!sauterBlancs(flux)) {
        return Lecture::Fin;
    }
    const int signe = voir(flux, 0) == '-' ? 1 : 0;
    static constexpr const char *NON_FINIS[] = {"inf", "nan"};
    for (const char *mot : NON_FINIS) {
        if (motSuivant(flux, signe, mot)) {
            for (int k = 0; k < signe + 3; ++k) {
                avancer(flux);
            }
            const float v = mot[0] == 'i' ? HUGE_VALF : NAN;
            valeur = signe != 0 ? -v : v;
            return Lecture::Ok;
        }
    }
    return lireReelDeFichier(flux, valeur);
}

Lecture lireMot(Flux &flux, char *mot, std::size_t taille, bool &refuse) {
    return lireMotJusque(flux, mot, taille, refuse, true);
}

Lecture lireMotDeFichier(Flux &flux, char *mot, std::size_t taille, bool &refuse) {
    return lireMotJusque(flux, mot, taille, refuse, false);
}

void sauterLigne(Flux &flux) {
    for (int c = voir(flux, 0); c != FIN; c = voir(flux, 0)) {
        avancer(flux);
        if (c == '\n') {
            return;
        }
    }
}
