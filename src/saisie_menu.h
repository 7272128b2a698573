// Menus : le cadre commun aux deux interfaces, et un menu décrit par le tableau de ses
// options, qui donne à la fois son texte, les choix acceptés et leur exécution.
#pragma once

#include <cstddef>

#include "textes.h"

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

// ---------------------------------------------------------------------------
// Alignement des options sur le cadre. Sur un terminal (tabulations de 8 colonnes, une
// colonne par caractère UTF-8), le "||" qui ferme une option tombe sous le dernier "+" du
// cadre. Les libellés du menu sont donnés avec leurs blancs, tels qu'ils s'écrivent ; un
// libellé nouveau se complète par libelleCadre() au lieu de compter ses tabulations.

constexpr int LARGEUR_TABULATION = 8;

/// La colonne d'après un texte commencé à la colonne donnée.
constexpr int colonneApres(const char *texte, int colonne) {
    for (const char *c = texte; *c != '\0'; ++c) {
        if (*c == '\t') {
            colonne = (colonne / LARGEUR_TABULATION + 1) * LARGEUR_TABULATION;
        } else if ((static_cast<unsigned char>(*c) & 0xC0U) != 0x80U) {
            ++colonne; // le premier octet d'un caractère
        }
    }
    return colonne;
}

/// La colonne du "||" qui ferme une option : celle du dernier "+" du cadre, moins un.
constexpr int COLONNE_BORD_MENU = colonneApres(textes::PIED_MENU, 0) - 3;

/// La colonne où commence le libellé de l'option : après "||\t", le numéro et " : ".
constexpr int colonneDuLibelle(int numero) {
    int colonne = colonneApres("||\t", 0);
    for (int n = numero; n >= 10; n /= 10) {
        ++colonne;
    }
    return colonneApres(" : ", colonne + 1);
}

/// Vrai quand la ligne de l'option se ferme sous le bord du cadre.
constexpr bool optionAlignee(int numero, const char *libelle) {
    return libelle == nullptr ||
           colonneApres(libelle, colonneDuLibelle(numero)) == COLONNE_BORD_MENU;
}

/// Vrai quand toutes les options montrées du menu se ferment sous le bord du cadre.
template <class Action, std::size_t N>
constexpr bool menuAligne(const OptionMenu<Action> (&options)[N]) {
    for (const OptionMenu<Action> &o : options) {
        if (!optionAlignee(o.numero, o.libelle)) {
            return false;
        }
    }
    return true;
}

/// Un libellé complété de tabulations jusqu'au bord du cadre.
template <std::size_t N> struct LibelleCadre {
    char texte[N + COLONNE_BORD_MENU / LARGEUR_TABULATION] = {};
};

/// Le libellé de l'option numero, complété pour que sa ligne se ferme sous le bord du cadre.
template <std::size_t N> constexpr LibelleCadre<N> libelleCadre(int numero, const char (&mot)[N]) {
    LibelleCadre<N> l;
    std::size_t i = 0;
    for (; i + 1 < N; ++i) {
        l.texte[i] = mot[i];
    }
    for (int colonne = colonneApres(mot, colonneDuLibelle(numero)); colonne < COLONNE_BORD_MENU;
         colonne = (colonne / LARGEUR_TABULATION + 1) * LARGEUR_TABULATION) {
        l.texte[i++] = '\t';
    }
    l.texte[i] = '\0';
    return l;
}
