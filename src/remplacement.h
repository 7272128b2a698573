// Remplacer un fichier de données sans jamais le laisser à moitié écrit : le contenu va dans
// un temporaire voisin (".client.txt.Xb3kQ9", un nom qu'aucune autre sauvegarde n'a au même
// moment), écrit, synchronisé et fermé ; seul un renommage réussi remplace l'ancien, puis le
// dossier est synchronisé (au mieux). Tout échec retire le temporaire et laisse l'ancien
// fichier tel qu'il était. Ce qui n'est pas un fichier ordinaire (lien, dossier, tube…) n'est
// jamais remplacé : rien ne s'écrit hors du dossier. Le nouveau fichier garde les droits et,
// au mieux, le propriétaire de l'ancien.
//
// Chaque sauvegarde tient un verrou sur son propre temporaire, de sa création à son
// renommage : le nettoyage des temporaires laissés par des sauvegardes tuées (sous le verrou
// des sauvegardes) passe ceux qu'il ne peut pas verrouiller aussitôt, les temporaires
// vivants, même d'une sauvegarde qui se fait sans le verrou des sauvegardes.
#pragma once

#include <sys/stat.h>

#include "dossier.h"
#include "tampon.h"
#include "verrou.h"

// Droits du nouveau fichier : ceux de l'ancien, ou toujours lecture-écriture au seul propriétaire.
enum class Droits { Conserves, Proprietaire };

/// Le fichier nom (dans le dossier des données) remplacé par le contenu.
///  - verrou tenu, avec attendu (ce que le nom désignait à la relecture sous ce verrou) :
///    juste avant le renommage, le verrou est redemandé et le nom doit désigner encore le même
///    fichier (ou manquer encore) ; sinon rien n'est renommé et le résultat est Pris (une autre
///    session a pu enregistrer depuis : à recommencer, verrou repris et fichier relu) ;
///  - sans cela, le nom est regardé ici même.
/// Perime : à recommencer de même. Echec : l'ancien fichier est intact, la raison dite.
Resultat remplacerFichier(const char *nom, const Tampon &contenu, Droits droits, Verrou &verrou,
                          const EtatDuNom *attendu);

// Les temporaires d'un fichier que le dossier montrait juste avant la prise du verrou : sous
// le verrou, on ne regarde qu'eux, sans relire le dossier (un aller-retour de moins sur un
// volume partagé pendant que les autres sessions attendent).
constexpr int TEMPORAIRES_REPERES = 8;
struct TemporairesReperes {
    char noms[TEMPORAIRES_REPERES][NAME_MAX + 1] = {};
    int n = 0;
    bool deborde = false; // plus de temporaires que de places : le dossier se relit
};

/// Avant le verrou : les temporaires du fichier nom que le dossier montre.
void repererTemporaires(TemporairesReperes &reperes, const char *nom);
/// Verrou tenu : retire, parmi eux, ceux que des sauvegardes tuées ont laissés (ceux qui se
/// verrouillent aussitôt).
void oterTemporaires(Verrou &verrou, const TemporairesReperes &reperes, const char *nom);

/// Vrai quand nom ("\.client.txt.Xb3kQ9") est le nom d'un temporaire du fichier base
/// ("client.txt").
bool estTemporaireDe(const char *nom, const char *base);
