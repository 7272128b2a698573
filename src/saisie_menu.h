// Menus : le cadre commun aux deux interfaces, et un menu décrit par le tableau de ses
// options, qui donne à la fois son texte, les choix acceptés et leur exécution.
#pragma once

#include <cstddef>

/// Accueil et cadre communs aux deux menus, jusqu'à la ligne de la question.
void ecrireEnteteMenu();
/// Ligne d'une option : "||\t" numéro " : " libellé "||".
void ecrireOptionMenu(int numero, const char *libelle);
/// Bas du cadre des menus.
void ecrirePiedMenu();

/// Une option d'un menu : son numéro, son libellé tel qu'écrit (avec les tabulations qui
/// l'alignent ; nullptr : acceptée mais pas montrée) et ce qu'elle fait. Le tableau des
/// options donne à la fois le texte du menu, les choix acceptés et leur exécution.
template <class Action> struct OptionMenu {
    int numero;
    const char *libelle;
    Action action;
};

/// Le menu entier : en-tête, options montrées dans l'ordre du tableau, bas du cadre.
template <class Action, std::size_t N> void ecrireMenu(const OptionMenu<Action> (&options)[N]) {
    ecrireEnteteMenu();
    for (const OptionMenu<Action> &o : options) {
        if (o.libelle != nullptr) {
            ecrireOptionMenu(o.numero, o.libelle);
        }
    }
    ecrirePiedMenu();
}

/// L'option qui porte ce numéro, ou nullptr : le choix n'est pas accepté.
template <class Action, std::size_t N>
constexpr const OptionMenu<Action> *optionDuMenu(const OptionMenu<Action> (&options)[N],
                                                 int numero) {
    for (const OptionMenu<Action> &o : options) {
        if (o.numero == numero) {
            return &o;
        }
    }
    return nullptr;
}
