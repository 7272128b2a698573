// Remplacement atomique d'un fichier de données : fichier temporaire dans le même
// dossier, écrit, synchronisé, fermé, puis renommé par-dessus l'ancien.
#pragma once

#include <cstddef>

#include "saisie.h"

constexpr int TAILLE_CONTENU_MAX = 32768;

// Contenu complet d'un fichier, préparé en mémoire avant l'écriture.
struct Contenu {
    char octets[TAILLE_CONTENU_MAX];
    std::size_t taille = 0;
    bool deborde = false;
};

/// Ajoute un texte formaté au contenu ; marque le débordement au lieu de couper.
void ajouterFormat(Contenu &contenu, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Droits du nouveau fichier : ceux de l'ancien, ou toujours lecture-écriture au seul propriétaire.
enum class Droits { Conserves, Proprietaire };

/// Remplace le fichier par le contenu ; 0, ou -1 avec errno et l'ancien fichier intact.
int remplacerFichier(const char *chemin, const Contenu &contenu, Droits droits);

/// Ouvre un fichier de données en lecture ; -1 avec errno en cas d'échec.
int ouvrirLecture(const char *chemin);

/// Ferme un descripteur ouvert par ouvrirLecture.
void fermer(int fd);

// Chargement d'une table, enregistrement par enregistrement. luEnEntier devient faux
// dès que le fichier ne peut plus être réécrit sans perte.
struct Chargement {
    int fd = -1;
    Flux flux;
};

/// Ouvre le fichier d'une table ; faux après le rapport d'erreur du système.
bool ouvrirTable(Chargement &chargement, const char *chemin, bool &luEnEntier);
/// Après la lecture d'un enregistrement : vrai s'il faut le ranger en ligne nb.
bool aRanger(Lecture lecture, int nb, int limite, bool &luEnEntier);
/// Ferme le fichier ; une erreur de lecture rend la table non réécrivable.
void fermerTable(Chargement &chargement, bool &luEnEntier);
