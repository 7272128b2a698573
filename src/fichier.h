// Remplacement atomique d'un fichier de données : fichier temporaire dans le même
// dossier, écrit, synchronisé, fermé, puis renommé par-dessus l'ancien.
#pragma once

#include <cstddef>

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
