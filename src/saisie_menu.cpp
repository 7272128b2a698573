// Le cadre que les menus du responsable et du client ont en commun.
#include "saisie_menu.h"

#include "saisie_sortie.h"
#include "textes.h"

void ecrireEnteteMenu() { ecrirePrompt(textes::ENTETE_MENU); }

void ecrireOptionMenu(int numero, const char *libelle) {
    ecrire("||\t", numero, " : ", libelle, "||\n");
}

void ecrirePiedMenu() { ecrirePrompt(textes::PIED_MENU); }
