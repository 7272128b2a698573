// Choix de l'interface, puis la session correspondante ; une seule session par lancement.
#include "principal.h"

#include "interface_client.h"
#include "interface_resp.h"
#include "responsable.h"
#include "saisie.h"

namespace {

constexpr int INTERFACE_RESPONSABLE = 1;
constexpr int INTERFACE_CLIENT = 2;

bool interfaceValide(int v) { return v == INTERFACE_RESPONSABLE || v == INTERFACE_CLIENT; }

} // namespace

int choixInterface() {
    ecrireLigne("Choix de l'interface: ");
    ecrireLigne("1. Interface 'responsable': Pour les responsables");
    ecrireLigne("2. Interface 'Client'     : Pour les clients");
    int choix = 0;
    ecrirePrompt("Vous choisissez l'interface n°: ");
    lireJusquA(choix, interfaceValide, [] {
        ecrirePrompt("ERREUR : Veuillez entrer un choix valide (1 ou 2) : ");
        viderLigne();
        ecrirePrompt("Vous choisissez l'interface n°: ");
    });
    ecrireLigne(choix == INTERFACE_RESPONSABLE ? "Vous avez choisi l'interface responsable."
                                               : "Vous avez choisi l'interface client.");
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
