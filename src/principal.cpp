// Choix de l'interface, puis la session correspondante ; une seule session par lancement.
#include "principal.h"

#include "interface_client.h"
#include "interface_resp.h"
#include "responsable.h"
#include "saisie.h"
#include "textes.h"

namespace {

constexpr int INTERFACE_RESPONSABLE = 1;
constexpr int INTERFACE_CLIENT = 2;

bool interfaceValide(int v) { return v == INTERFACE_RESPONSABLE || v == INTERFACE_CLIENT; }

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
    if (choixInterface() == INTERFACE_RESPONSABLE) {
        if (affichageConnexion() == MDP_OK) {
            global_resp();
        }
    } else {
        global_client();
    }
    return statutFinal(0);
}
