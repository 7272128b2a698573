// Lecture par blocs avec regard en avant, grammaire des nombres, formes d'écriture.
#include "saisie.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int FIN = -1;

// Tampon de la sortie standard : une seule écriture système par attente de saisie.
char tamponSortie[1 << 16];

Flux fluxEntree;
bool fluxEntreePret = false;

bool estBlanc(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool estChiffre(int c) { return c >= '0' && c <= '9'; }

// Vide la sortie standard seulement si la lecture qui suit devrait attendre.
void viderSortieAvantAttente(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
        (void)std::fflush(stdout);
    }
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
    if (flux.console) {
        viderSortieAvantAttente(flux.fd);
    }
    for (;;) {
        const ssize_t n = read(flux.fd, flux.octets + flux.finDonnees,
                               static_cast<std::size_t>(TAILLE_TAMPON_FLUX - flux.finDonnees));
        if (n > 0) {
            flux.finDonnees += static_cast<int>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Une erreur de lecture se traite comme la fin des données.
        flux.erreur = n < 0;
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

// Texte normalisé d'un réel : chiffres significatifs puis exposant décimal.
constexpr int MAX_SIGNIFICATIFS = 800;
constexpr long long MAX_EXPOSANT = 1000000;

struct TexteReel {
    char texte[MAX_SIGNIFICATIFS + 32];
};

long long borner(long long v) {
    if (v > MAX_EXPOSANT) {
        return MAX_EXPOSANT;
    }
    if (v < -MAX_EXPOSANT) {
        return -MAX_EXPOSANT;
    }
    return v;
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

// Consomme un réel de la grammaire : signe, chiffres, partie décimale, exposant.
void analyserReel(Flux &flux, TexteReel &r) {
    char significatifs[MAX_SIGNIFICATIFS];
    int nb = 0;
    long long exposant = 0;
    bool negatif = false;
    // Des chiffres non nuls laissés au-delà de la limite : un 1 final garde l'arrondi juste.
    bool tronque = false;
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
            exposant = borner(exposant + 1);
            tronque = tronque || c != '0';
        }
    }
    if (c == '.') {
        avancer(flux);
        while (estChiffre(c = voir(flux, 0))) {
            avancer(flux);
            if (nb == 0 && c == '0') {
                exposant = borner(exposant - 1);
            } else if (nb < MAX_SIGNIFICATIFS) {
                significatifs[nb++] = static_cast<char>(c);
                exposant = borner(exposant - 1);
            } else {
                tronque = tronque || c != '0';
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
            long long e = 0;
            while (estChiffre(c = voir(flux, 0))) {
                avancer(flux);
                e = borner(e * 10 + (c - '0'));
            }
            exposant = borner(exposant + (s == '-' ? -e : e));
        }
    }
    if (nb == 0) {
        (void)std::snprintf(r.texte, sizeof r.texte, "%s0", negatif ? "-" : "");
    } else {
        (void)std::snprintf(r.texte, sizeof r.texte, "%s%.*s%se%lld", negatif ? "-" : "", nb,
                            significatifs, tronque ? "1" : "", tronque ? exposant - 1 : exposant);
    }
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

// Écho du terminal coupé pendant la lecture d'un secret, rétabli même sur un signal.
termios modesTerminal;
termios modesSansEcho;
bool echoCoupe = false;

void retablirEcho() {
    if (echoCoupe) {
        tcsetattr(STDIN_FILENO, TCSANOW, &modesTerminal);
        echoCoupe = false;
    }
}

constexpr int SIGNAUX_ARRET[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr std::size_t NB_SIGNAUX = sizeof SIGNAUX_ARRET / sizeof SIGNAUX_ARRET[0];
struct sigaction actionsAnciennes[NB_SIGNAUX];
bool signalDetourne[NB_SIGNAUX];

extern "C" void surSignalPendantSecret(int signal);

void detournerSignal(int signal) {
    struct sigaction action {};
    action.sa_handler = surSignalPendantSecret;
    // Sans report : le signal relancé par le gestionnaire agit tout de suite.
    action.sa_flags = SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Le terminal retrouve l'écho, puis le signal fait son effet ordinaire ; après un
// arrêt (Ctrl-Z) suivi d'une reprise, l'écho est coupé de nouveau.
extern "C" void surSignalPendantSecret(int signal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &modesTerminal);
    struct sigaction defaut {};
    defaut.sa_handler = SIG_DFL;
    sigaction(signal, &defaut, nullptr);
    (void)raise(signal);
    detournerSignal(signal);
    tcsetattr(STDIN_FILENO, TCSANOW, &modesSansEcho);
}

void couperEcho() {
    if (tcgetattr(STDIN_FILENO, &modesTerminal) != 0) {
        return;
    }
    for (std::size_t i = 0; i < NB_SIGNAUX; ++i) {
        sigaction(SIGNAUX_ARRET[i], nullptr, &actionsAnciennes[i]);
        // Un signal ignoré par le lanceur le reste.
        signalDetourne[i] = actionsAnciennes[i].sa_handler != SIG_IGN;
        if (signalDetourne[i]) {
            detournerSignal(SIGNAUX_ARRET[i]);
        }
    }
    modesSansEcho = modesTerminal;
    modesSansEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    echoCoupe = tcsetattr(STDIN_FILENO, TCSANOW, &modesSansEcho) == 0;
}

void remettreSignaux() {
    for (std::size_t i = 0; i < NB_SIGNAUX; ++i) {
        if (signalDetourne[i]) {
            sigaction(SIGNAUX_ARRET[i], &actionsAnciennes[i], nullptr);
        }
    }
}

} // namespace

void initialiserFlux(Flux &flux, int fd, bool console) {
    flux.fd = fd;
    flux.console = console;
    flux.fin = false;
    flux.erreur = false;
    flux.debut = 0;
    flux.finDonnees = 0;
}

Flux &entree() {
    if (!fluxEntreePret) {
        initialiserFlux(fluxEntree, STDIN_FILENO, true);
        fluxEntreePret = true;
    }
    return fluxEntree;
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

Lecture lireReelEnregistre(Flux &flux, float &valeur) {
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
    return lireReel(flux, valeur);
}

Lecture lireMot(Flux &flux, char *mot, std::size_t taille, bool &tropLong) {
    tropLong = false;
    if (!sauterBlancs(flux)) {
        return Lecture::Fin;
    }
    std::size_t n = 0;
    for (int c = voir(flux, 0); c != FIN && !estBlanc(c); c = voir(flux, 0)) {
        avancer(flux);
        if (n + 1 < taille) {
            mot[n++] = static_cast<char>(c);
        } else {
            tropLong = true;
        }
    }
    if (taille > 0) {
        mot[n] = '\0';
    }
    return Lecture::Ok;
}

Lecture lire(int &valeur) { return lireEntier(entree(), valeur); }
Lecture lire(float &valeur) { return lireReel(entree(), valeur); }
Lecture lire(double &valeur) { return lireDouble(entree(), valeur); }

Lecture lireMotSecret(char *mot, std::size_t taille, bool &tropLong) {
    if (!isatty(STDIN_FILENO)) {
        return lireMot(entree(), mot, taille, tropLong);
    }
    couperEcho();
    const Lecture r = lireMot(entree(), mot, taille, tropLong);
    retablirEcho();
    remettreSignaux();
    // L'utilisateur n'a pas vu son propre retour à la ligne.
    ecrirePrompt("\n");
    return r;
}

void viderLigne() {
    Flux &flux = entree();
    for (int c = voir(flux, 0); c != FIN; c = voir(flux, 0)) {
        avancer(flux);
        if (c == '\n') {
            return;
        }
    }
}

void finDeSaisie() {
    ecrireErreur("\nFin de saisie : session interrompue sans sauvegarde.\n");
    std::exit(2);
}

// Une écriture ratée sur la console n'a personne à qui être signalée : le
// terminal disparu se voit à la lecture suivante, qui rencontre la fin de l'entrée.
void ecrireLigne(const char *texte) {
    (void)std::fputs(texte, stdout);
    (void)std::fputc('\n', stdout);
}

void ecrirePrompt(const char *texte) { (void)std::fputs(texte, stdout); }

void ecrire(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    (void)std::vfprintf(stdout, format, arguments);
    va_end(arguments);
}

void ecrireErreur(const char *texte) {
    (void)std::fflush(stdout);
    (void)std::fputs(texte, stderr);
}

void ecrireErreurSysteme(int numeroErreur) {
    (void)std::fflush(stdout);
    (void)std::fprintf(stderr, "fopen: %s\n", std::strerror(numeroErreur));
}

void ecrireEnteteMenu() {
    ecrirePrompt("\n"
                 "+-------------+\n"
                 "|| Bonjour ! ||\n"
                 "+-------------+\n"
                 "\n"
                 "+----------------------------------------------------------------+\n"
                 "|| Que voulez-vous faire ?\t\t\t\t\t||\n");
}

void initialiserConsole() {
    // Une seule fois : setvbuf n'est permis qu'avant toute écriture.
    static bool fait = false;
    if (!fait) {
        // En cas d'échec, le tampon par défaut de la bibliothèque reste en place.
        (void)std::setvbuf(stdout, tamponSortie, _IOFBF, sizeof tamponSortie);
        fait = true;
    }
}
