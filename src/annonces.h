// Ce que les fichiers de données et le verrou font dire sur le flux d'erreur, dans les mots
// du magasin : les chargements et les sauvegardes rendent ce qui leur est arrivé, sans rien
// écrire, et c'est dit ici, une fois le verrou rendu ; seules l'attente du verrou et son
// impossibilité se disent pendant sa prise, quand il n'est pas tenu.
#pragma once

#include "resultat.h"
#include "tables.h"
#include "verrou.h"

/// Les lignes de la prise du verrou : l'attente annoncée, le verrou inutilisable.
extern const AnnoncesDuVerrou ANNONCES_DU_VERROU;

/// Après un chargement : "Tableau plein" quand il s'est arrêté à la capacité, puis le rapport
/// du système quand un appel a échoué (erreur non nulle).
void annoncerChargement(bool plein, int erreur);

/// Dès le chargement : annonce qu'un fichier qui n'a pas été lu en entier ne sera pas réécrit.
void annoncerLectureIncomplete(const char *chemin, const EtatFichier &etat);

/// La fin d'une sauvegarde du fichier chemin, dite ; echouee(erreur) dit l'échec du
/// remplacement dans les mots de ce fichier. ECRIT, ou NON_ECRIT.
int direSauvegarde(const char *chemin, const Sauvegarde &fin, void (*echouee)(int erreur));
