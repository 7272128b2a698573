// Le cadre que les menus du responsable et du client ont en commun.
#include "saisie.h"

void ecrireEnteteMenu() {
    ecrirePrompt("\n"
                 "+-------------+\n"
                 "|| Bonjour ! ||\n"
                 "+-------------+\n"
                 "\n"
                 "+----------------------------------------------------------------+\n"
                 "|| Que voulez-vous faire ?\t\t\t\t\t||\n");
}

void ecrireOptionMenu(int numero, const char *libelle) {
    ecrire("||\t", numero, " : ", libelle, "||\n");
}

void ecrirePiedMenu() {
    ecrirePrompt("+----------------------------------------------------------------+\n");
}
