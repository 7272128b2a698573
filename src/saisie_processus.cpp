// Le processus : descripteurs standard rouverts et SIGXFSZ ignoré au démarrage ; pendant la
// saisie du mot de passe, écho du terminal coupé et rétabli quoi qu'il arrive, même sur un
// signal ; et pas d'image mémoire qui pourrait le contenir.
#include "saisie_processus.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include "saisie_sortie.h"

namespace {

termios modesTerminal;
termios modesSansEcho;
bool echoCoupe = false;

void rendreEcho() {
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
    // Le fil interrompu retrouve son errno : il peut être au milieu d'un appel qui échoue.
    const int erreur = errno;
    tcsetattr(STDIN_FILENO, TCSANOW, &modesTerminal);
    struct sigaction defaut {};
    defaut.sa_handler = SIG_DFL;
    sigaction(signal, &defaut, nullptr);
    (void)raise(signal);
    detournerSignal(signal);
    tcsetattr(STDIN_FILENO, TCSANOW, &modesSansEcho);
    errno = erreur;
}

void couperLEcho() {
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

bool couperEcho() {
    if (!isatty(STDIN_FILENO)) {
        return false;
    }
    couperLEcho();
    return true;
}

void retablirEcho() {
    rendreEcho();
    remettreSignaux();
}

void preparerProcessus() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Les descripteurs plus petits sont ouverts : open prend celui-ci.
        const int nul = open("/dev/null", O_RDWR);
        if (nul >= 0 && nul != fd) {
            (void)dup2(nul, fd);
            (void)close(nul);
        }
        if (fd == STDOUT_FILENO) {
            noterSortieFermee();
        }
    }
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

void interdireImageMemoire() {
    // Au mieux : sans ce réglage, le programme marche pareil.
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
