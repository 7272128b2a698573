// Tampons d'écriture et flux d'erreur. La sortie standard est un tampon de 64 Kio à nous :
// un seul appel write par attente de saisie, et les nombres y sont formés en place par
// std::to_chars, qui donne exactement le texte de printf ("%d", "%.2f", "%f"), sans analyse
// de format ; le "%.2f" d'un float, le plus fréquent, par un calcul exact sur entiers. Une sortie
// standard qui ne s'écrit plus n'arrête pas le dialogue : la raison est gardée et annoncée à la
// fin, avec le statut 4.
#include <bit>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "saisie_sortie.h"

#include "textes.h"

namespace {

constexpr int STATUT_SORTIE_ILLISIBLE = 4;

// Première raison d'un échec d'écriture sur la sortie standard ; 0 tant que tout va bien.
int erreurSortie = 0;
// Le flux d'erreur est-il en début de ligne ? Vrai tant que rien n'y a été écrit.
bool erreurEnDebutDeLigne = true;

// Écrit sur la sortie standard ; après un échec, le reste du dialogue est jeté.
void ecrireSortie(const char *octets, std::size_t n) {
    if (n > 0 && erreurSortie == 0) {
        erreurSortie = toutEcrire(STDOUT_FILENO, octets, n);
    }
}

bool viderTamponSortie(Tampon &t);

char octetsSortie[1 << 16];
Tampon sortie{octetsSortie, sizeof octetsSortie, 0, false, viderTamponSortie};

// Sorties retenues pendant que le verrou des sauvegardes est tenu. La sortie standard reste
// dans son tampon, vidé juste avant ; chaque message d'erreur est gardé ici avec la place de
// la sortie standard où il est venu, pour tout rendre dans l'ordre. Sous le verrou ne
// s'écrivent que quelques lignes : les limites ne servent que de garde-fou, et les dépasser
// fait écrire ce qui est retenu plus tôt, dans le même ordre.
constexpr std::size_t TAILLE_ERREURS_RETENUES = 4096;
constexpr int MESSAGES_RETENUS = 32;

struct Retenue {
    bool active = false;
    char octets[TAILLE_ERREURS_RETENUES];
    std::size_t taille = 0;
    int n = 0;
    std::size_t placeSortie[MESSAGES_RETENUS]; // dans le tampon de la sortie standard
    std::size_t finMessage[MESSAGES_RETENUS];  // dans octets
};

Retenue retenue;

// Écrit les messages retenus entre les morceaux de la sortie standard qui les précédaient ;
// ce qui suit le dernier reste dans le tampon.
void ecrireRetenu() {
    std::size_t sortieEcrite = 0;
    std::size_t debutMessage = 0;
    for (int i = 0; i < retenue.n; ++i) {
        ecrireSortie(sortie.octets + sortieEcrite, retenue.placeSortie[i] - sortieEcrite);
        sortieEcrite = retenue.placeSortie[i];
        // Le flux d'erreur n'a personne à qui signaler son propre échec.
        (void)toutEcrire(STDERR_FILENO, retenue.octets + debutMessage,
                         retenue.finMessage[i] - debutMessage);
        debutMessage = retenue.finMessage[i];
    }
    std::memmove(sortie.octets, sortie.octets + sortieEcrite, sortie.taille - sortieEcrite);
    sortie.taille -= sortieEcrite;
    retenue.n = 0;
    retenue.taille = 0;
}

// Garde un message d'erreur pour plus tard ; faux s'il est trop long pour l'être.
bool retenirErreur(const char *octets, std::size_t n) {
    if (retenue.n == MESSAGES_RETENUS || n > TAILLE_ERREURS_RETENUES - retenue.taille) {
        ecrireRetenu();
    }
    if (n > TAILLE_ERREURS_RETENUES) {
        return false;
    }
    std::memcpy(retenue.octets + retenue.taille, octets, n);
    retenue.taille += n;
    retenue.placeSortie[retenue.n] = sortie.taille;
    retenue.finMessage[retenue.n] = retenue.taille;
    ++retenue.n;
    return true;
}

// Vide le tampon de la sortie standard (ce qui est retenu d'abord, dans l'ordre).
bool viderTamponSortie(Tampon &t) {
    if (retenue.active) {
        ecrireRetenu();
    }
    ecrireSortie(t.octets, t.taille);
    t.taille = 0;
    return true;
}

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

void ecrireSurErreur(const char *octets, std::size_t n) {
    if (!retenue.active || !retenirErreur(octets, n)) {
        viderSortie();
        // Le flux d'erreur n'a personne à qui signaler son propre échec.
        (void)toutEcrire(STDERR_FILENO, octets, n);
    }
    if (n > 0) {
        erreurEnDebutDeLigne = octets[n - 1] == '\n';
    }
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

Tampon &sortieStandard() { return sortie; }

void ecrireLigne(const char *texte) { ecrire(texte, "\n"); }

void ecrirePrompt(const char *texte) { ecrire(texte); }

void viderSortie() { viderTamponSortie(sortie); }

void retenirSorties() {
    viderSortie();
    retenue.active = true;
}

void libererSorties() {
    ecrireRetenu();
    retenue.active = false;
}

void ecrireErreur(const char *texte) { ecrireSurErreur(texte, std::strlen(texte)); }

void ecrireErreur(const Tampon &texte) { ecrireSurErreur(texte.octets, texte.taille); }

void ecrireErreurEnDebutDeLigne(const Tampon &texte) {
    if (!erreurEnDebutDeLigne) {
        ecrireErreur("\n");
    }
    ecrireErreur(texte);
}

void ecrireErreurSysteme(int numeroErreur) {
    TexteFixe<256> message;
    ajouter(message.tampon, textes::ECHEC_OUVERTURE, std::strerror(numeroErreur), "\n");
    ecrireErreur(message.tampon);
}

int statutFinal(int statut) {
    viderSortie();
    if (erreurSortie == 0) {
        return statut;
    }
    TexteFixe<256> message;
    ajouter(message.tampon, textes::SORTIE_ILLISIBLE, std::strerror(erreurSortie), "\n");
    ecrireErreur(message.tampon);
    return STATUT_SORTIE_ILLISIBLE;
}

void terminerProgramme(int statut) { std::exit(statutFinal(statut)); }

void noterSortieFermee() { erreurSortie = EBADF; }
