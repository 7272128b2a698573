// Remplacer un fichier de données sans jamais le laisser à moitié écrit : le contenu va dans
// un temporaire voisin (".client.txt.Xb3kQ9", un nom qu'aucune autre sauvegarde n'a au même
// moment), écrit, synchronisé et fermé ; seul un renommage réussi remplace l'ancien, puis le
// dossier est synchronisé (au mieux). Tout échec retire le temporaire et laisse l'ancien
// fichier tel qu'il était. Ce qui n'est pas un fichier ordinaire (lien, dossier, tube…) n'est
// jamais remplacé : rien ne s'écrit hors du dossier. Le nouveau fichier garde les droits et,
// au mieux, le propriétaire de l'ancien.
#pragma once

#include "dossier.h"
#include "saisie_sortie.h"

// Droits du nouveau fichier : ceux de l'ancien, ou toujours lecture-écriture au seul propriétaire.
enum class Droits { Conserves, Proprietaire };

/// Remplace le fichier chemin par le contenu, tout nommé depuis le dossier ouvert (nullptr :
/// le dossier courant). ancien : ce que le nom désignait quand il vient d'être relu sous le
/// verrou (nullptr ou inconnu : demandé ici). 0, ou -1 avec errno et l'ancien fichier intact.
int remplacerFichier(const DossierOuvert *dossier, const char *chemin, const Tampon &contenu,
                     Droits droits, const EtatDuNom *ancien);

/// Vrai quand nom ("\.client.txt.Xb3kQ9") est le nom d'un temporaire du fichier base
/// ("client.txt").
bool estTemporaireDe(const char *nom, const char *base);
/// Vrai quand nom est celui du temporaire d'un fichier quelconque : ".NOM.Xb3kQ9".
bool ressembleATemporaire(const char *nom);
