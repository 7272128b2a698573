// Ligne de commande, choix de l'interface, puis la session correspondante ; une seule session
// par lancement.
#include "principal.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "copie.h"
#include "interface_client.h"
#include "interface_resp.h"
#include "responsable.h"
#include "saisie_lecture.h"
#include "saisie_processus.h"
#include "saisie_sortie.h"
#include "textes.h"

namespace {

constexpr int INTERFACE_RESPONSABLE = 1;
constexpr int INTERFACE_CLIENT = 2;

bool interfaceValide(int v) { return v == INTERFACE_RESPONSABLE || v == INTERFACE_CLIENT; }

// ---------------------------------------------------------------------------
// Ligne de commande. getopt_long se tait (opterr = 0) : tous les textes sont ici. La version
// vient de la construction (project() de CMakeLists.txt).

constexpr int STATUT_DOSSIER = 3;
constexpr int STATUT_USAGE = 64; // EX_USAGE de sysexits.h

constexpr const char *VERSION = "magasin " MAGASIN_VERSION "\n";

// Hors de l'espace des caractères : ces options n'ont pas de forme courte.
constexpr int OPTION_VERSION = 256;
constexpr int OPTION_SAUVEGARDER = 257;
constexpr int OPTION_RESTAURER = 258;
// « + » : la première opérande arrête la lecture (pas de permutation) ; « : » en tête : un
// argument manquant se distingue d'une option inconnue, mais l'un et l'autre sont refusés.
constexpr const char *OPTIONS_COURTES = "+:C:h";
constexpr option OPTIONS_LONGUES[] = {
    {"dossier", required_argument, nullptr, 'C'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {"sauvegarder", required_argument, nullptr, OPTION_SAUVEGARDER},
    {"restaurer", required_argument, nullptr, OPTION_RESTAURER},
    {nullptr, 0, nullptr, 0},
};

void refuserArgument(const char *argument) {
    ecrireErreur(textes::ARGUMENT_INCONNU);
    ecrireErreur(argument);
    ecrireErreur(textes::ESSAYEZ_AIDE);
}

bool allerDans(const char *dossier) {
    if (chdir(dossier) == 0) {
        return true;
    }
    const int raison = errno;
    ecrireErreur(textes::DOSSIER_INACCESSIBLE);
    ecrireErreur(dossier);
    ecrireErreur(" : ");
    ecrireErreur(std::strerror(raison));
    ecrireErreur("\n");
    return false;
}

// Une copie ou une remise, une seule fois et pas les deux ; COPIE repérée dès maintenant,
// depuis le dossier où mènent les -C déjà lus. Faux après le refus.
bool retenirCopie(Copie &copie, SensCopie sens, const char *nom) {
    if (copie.sens != SensCopie::Aucun) {
        ecrireErreur(textes::UNE_SEULE_COPIE);
        return false;
    }
    repererCopie(copie, sens, nom);
    return true;
}

// Lit les arguments de gauche à droite ; -C change de dossier aussitôt. Vrai quand la suite
// doit venir (la session, ou la copie ou la remise retenue dans copie), sinon statut reçoit
// le statut de sortie (aide, version ou refus déjà écrits).
bool lireLigneDeCommande(int argc, char **argv, int &statut, Copie &copie) {
    opterr = 0;
    for (;;) {
        // L'élément en cours : getopt_long n'avance optind qu'après son dernier caractère.
        const int element = optind;
        const int option = getopt_long(argc, argv, OPTIONS_COURTES, OPTIONS_LONGUES, nullptr);
        switch (option) {
        case -1:
            if (optind < argc) {
                refuserArgument(argv[optind]);
                statut = STATUT_USAGE;
                return false;
            }
            return true;
        case 'C':
            if (!allerDans(optarg)) {
                statut = STATUT_DOSSIER;
                return false;
            }
            break;
        case 'h':
            ecrire(textes::AIDE);
            statut = 0;
            return false;
        case OPTION_VERSION:
            ecrire(VERSION);
            statut = 0;
            return false;
        case OPTION_SAUVEGARDER:
        case OPTION_RESTAURER:
            if (!retenirCopie(copie,
                              option == OPTION_SAUVEGARDER ? SensCopie::Sauvegarder
                                                           : SensCopie::Restaurer,
                              optarg)) {
                statut = STATUT_USAGE;
                return false;
            }
            break;
        default: // option inconnue, ou sans la valeur qu'elle exige
            refuserArgument(argv[element]);
            statut = STATUT_USAGE;
            return false;
        }
    }
}

// Sans entrée « donnee » dans le dossier de travail, le magasin n'est pas là : rien ne sert de
// demander l'interface. Un fichier ou un lien cassé de ce nom suit le chemin habituel, de même
// une entrée qu'on ne peut pas voir (dossier de travail non parcourable).
bool dossierDonneePresent() {
    struct stat st {};
    if (lstat("donnee", &st) == 0 || errno != ENOENT) {
        return true;
    }
    char dossier[PATH_MAX];
    // Un dossier de travail supprimé n'a plus de chemin.
    const char *chemin = getcwd(dossier, sizeof dossier) != nullptr ? dossier : ".";
    ecrireErreur(textes::PAS_DE_DONNEE);
    ecrireErreur(chemin);
    ecrireErreur(textes::LANCEZ_DEPUIS);
    return false;
}

int session() {
    if (choixInterface() == INTERFACE_RESPONSABLE) {
        if (affichageConnexion() == MDP_OK) {
            global_resp();
        }
    } else {
        global_client();
    }
    return statutFinal(0);
}

} // namespace

int choixInterface() {
    ecrireLigne(textes::CHOIX_INTERFACE);
    ecrireLigne(textes::INTERFACE_RESPONSABLE);
    ecrireLigne(textes::INTERFACE_CLIENT);
    int choix = 0;
    ecrirePrompt(textes::DEMANDE_INTERFACE);
    lireJusquA(choix, interfaceValide, [] {
        ecrirePrompt(textes::INTERFACE_REFUSEE);
        viderLigne();
        ecrirePrompt(textes::DEMANDE_INTERFACE);
    });
    ecrireLigne(choix == INTERFACE_RESPONSABLE ? textes::RESPONSABLE_CHOISI
                                               : textes::CLIENT_CHOISI);
    return choix;
}

int magasin() {
    preparerProcessus();
    return session();
}

int magasin(int argc, char **argv) {
    // D'abord les descripteurs standard : l'aide ou un refus peut avoir à les écrire.
    preparerProcessus();
    int statut = 0;
    Copie copie;
    if (!lireLigneDeCommande(argc, argv, statut, copie)) {
        return statutFinal(statut);
    }
    if (!dossierDonneePresent()) {
        return statutFinal(STATUT_DOSSIER);
    }
    if (copie.sens != SensCopie::Aucun) {
        return statutFinal(faireCopie(copie));
    }
    return session();
}
