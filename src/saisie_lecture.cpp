// Les lectures de la console : le flux de l'entrée standard (la sortie standard vidée avant
// toute attente), les lectures simples, le mot de passe sans écho, et la fin de saisie.
#include "saisie_lecture.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "saisie_processus.h"
#include "textes.h"

namespace {

Flux fluxEntree;
bool fluxEntreePret = false;

// Vide la sortie standard seulement si la lecture qui suit devrait attendre.
void viderSortieAvantAttente(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
        viderSortie();
    }
}

} // namespace

Flux &entree() {
    if (!fluxEntreePret) {
        initialiserFlux(fluxEntree, STDIN_FILENO, viderSortieAvantAttente);
        fluxEntreePret = true;
    }
    return fluxEntree;
}

void reprendreEntree() {
    initialiserFlux(fluxEntree, STDIN_FILENO, viderSortieAvantAttente);
    fluxEntreePret = true;
}

Lecture lire(int &valeur) { return lireEntier(entree(), valeur); }
Lecture lire(float &valeur) { return lireReel(entree(), valeur); }
Lecture lire(double &valeur) { return lireDouble(entree(), valeur); }

Lecture lireMotSecret(char *mot, std::size_t taille, bool &refuse) {
    if (!couperEcho()) {
        return lireMot(entree(), mot, taille, refuse);
    }
    const Lecture r = lireMot(entree(), mot, taille, refuse);
    retablirEcho();
    // L'utilisateur n'a pas vu son propre retour à la ligne.
    ecrirePrompt("\n");
    return r;
}

void viderLigne() { sauterLigne(entree()); }

void finDeSaisie() {
    ecrireErreur(textes::FIN_DE_SAISIE);
    terminerProgramme(2);
}
