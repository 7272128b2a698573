// La console : la sortie standard est un tampon de 64 Kio à nous, un seul appel write par
// attente de saisie ; le flux d'erreur s'écrit tout de suite, après ce qui attend sur la
// sortie standard. Une sortie standard qui ne s'écrit plus n'arrête pas le dialogue : la
// raison est gardée et annoncée à la fin, avec le statut 4.
#include "saisie_sortie.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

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

bool viderTamponSortie(Tampon &t) {
    ecrireSortie(t.octets, t.taille);
    t.taille = 0;
    return true;
}

char octetsSortie[1 << 16];
Tampon sortie{octetsSortie, sizeof octetsSortie, 0, false, viderTamponSortie};

void ecrireSurErreur(const char *octets, std::size_t n) {
    viderSortie();
    // Le flux d'erreur n'a personne à qui signaler son propre échec.
    (void)toutEcrire(STDERR_FILENO, octets, n);
    if (n > 0) {
        erreurEnDebutDeLigne = octets[n - 1] == '\n';
    }
}

} // namespace

Tampon &sortieStandard() { return sortie; }

void ecrireLigne(const char *texte) { ecrire(texte, "\n"); }

void ecrirePrompt(const char *texte) { ecrire(texte); }

void viderSortie() { viderTamponSortie(sortie); }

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
