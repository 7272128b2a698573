// Lecture sur la console : le flux de l'entrée standard, les lectures simples, le mot de passe
// sans écho, et les boucles de saisie qui redemandent jusqu'à une réponse acceptée. La
// grammaire des nombres et des mots est celle de flux.h, la même que pour les fichiers.
#pragma once

#include <cstddef>

#include "flux.h"
#include "saisie_sortie.h"

/// Le flux de l'entrée standard.
Flux &entree();
/// Le reprend à zéro quand l'entrée standard a été remplacée (un nouveau dialogue).
void reprendreEntree();

// Lectures simples sur l'entrée standard : la variable garde sa valeur en cas d'échec.
Lecture lire(int &valeur);
Lecture lire(float &valeur);
Lecture lire(double &valeur);

/// Lit un mot sur l'entrée standard ; sur un terminal, sans écho (puis un saut de ligne).
Lecture lireMotSecret(char *mot, std::size_t taille, bool &refuse);

/// Jette les caractères jusqu'au prochain saut de ligne inclus ; rend la main en fin d'entrée.
void viderLigne();

/// Fin de l'entrée dans une boucle de saisie : message, rien n'est enregistré, statut 2.
[[noreturn]] void finDeSaisie();

// ---------------------------------------------------------------------------
// Boucles de saisie

enum class Forme { Ligne, Prompt };

template <class T> using Condition = bool (*)(T);

template <class T> bool sansCondition(T) { return true; }

// Conditions des réponses, communes aux deux interfaces.
inline bool positif(int v) { return v > 0; }
inline bool positifOuNul(int v) { return v >= 0; }
inline bool positifReel(float v) { return v > 0.0F; }
/// Les confirmations se répondent par 0 ou 1 ; chaque interface dit lequel veut dire oui.
inline bool ouiOuNon(int v) { return v == 0 || v == 1; }

/// Lit jusqu'à une valeur qui remplit la condition ; refuser() suit chaque refus.
/// La fin de l'entrée arrête le programme au lieu de recommencer.
template <class T, class Refus> void lireJusquA(T &valeur, Condition<T> condition, Refus refuser) {
    for (;;) {
        T lu = valeur;
        const Lecture r = lire(lu);
        if (r == Lecture::Ok && condition(lu)) {
            valeur = lu;
            return;
        }
        if (r == Lecture::Fin) {
            finDeSaisie();
        }
        refuser();
    }
}

/// Plainte écrite pendant que la ligne refusée est encore là, puis ligne jetée.
template <class T>
void lireAvecPlainte(T &valeur, Condition<T> condition, const char *plainte, Forme forme) {
    lireJusquA(valeur, condition, [&] {
        if (forme == Forme::Ligne) {
            ecrireLigne(plainte);
        } else {
            ecrirePrompt(plainte);
        }
        viderLigne();
    });
}

/// Ligne refusée jetée d'abord, puis la plainte en invite : la réponse suit la plainte.
template <class T> void lireAvecReprise(T &valeur, Condition<T> condition, const char *plainte) {
    lireJusquA(valeur, condition, [&] {
        viderLigne();
        ecrirePrompt(plainte);
    });
}
