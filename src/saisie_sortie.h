// Écriture sur la console : sortie standard tamponnée (vidée seulement quand une lecture doit
// attendre, ou avant le verrou des sauvegardes), flux d'erreur et statut de sortie. Les
// textes se forment dans les tampons de tampon.h.
#pragma once

#include "tampon.h"

/// Le tampon de la sortie standard.
Tampon &sortieStandard();

// Formes d'écriture sur la sortie standard.
void ecrireLigne(const char *texte);
void ecrirePrompt(const char *texte);
/// Écriture formée de morceaux, dans l'ordre.
template <class... Morceaux> void ecrire(const Morceaux &...morceaux) {
    ajouter(sortieStandard(), morceaux...);
}

/// Écrit ce qui attend dans le tampon de la sortie standard.
void viderSortie();

/// Texte tel quel sur le flux d'erreur, après ce qui attend sur la sortie standard.
void ecrireErreur(const char *texte);
/// Le texte formé dans un tampon, de même.
void ecrireErreur(const Tampon &texte);
/// Le même, précédé d'un saut de ligne si le flux d'erreur n'est pas en début de ligne.
void ecrireErreurEnDebutDeLigne(const Tampon &texte);
/// "fopen: " + la raison donnée par le système + saut de ligne, sur le flux d'erreur.
void ecrireErreurSysteme(int numeroErreur);

/// Vide la sortie standard et rend le statut de sortie : 4 après le message d'erreur
/// quand la sortie standard n'a pas pu être écrite, sinon le statut donné.
int statutFinal(int statut);
/// Termine le programme avec statutFinal(statut).
[[noreturn]] void terminerProgramme(int statut);

/// Une sortie standard fermée au démarrage compte comme une sortie qui ne s'écrit pas
/// ("Bad file descriptor"), même une fois /dev/null à sa place.
void noterSortieFermee();
