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

#include <cerrno>
#include <climits>
#include <sys/stat.h>

#include "dossier.h"
#include "tampon.h"
#include "verrou.h"

// Droits du nouveau fichier : ceux de l'ancien, ou toujours lecture-écriture au seul propriétaire.
enum class Droits { Conserves, Proprietaire };

/// Le temporaire d'un remplacement, créé avant le verrou des sauvegardes (sa création et son
/// propre verrou ne font pas attendre les autres sessions) : son nom, son descripteur, celui
/// qui garde son verrou jusqu'après le renommage, et ce que la création a donné.
struct Temporaire {
    char nom[NAME_MAX + 1] = {};
    int fd = -1;
    int garde = -1;
    Resultat cree = echec(Sorte::Echec, EBADF);
    struct stat etat {}; // tel que créé : droits, propriétaire
};

/// Verrou tenu : ce que le nom désigne maintenant, tel que le serveur le voit, noté pour que
/// le remplacement vérifie qu'il le désigne encore. Fait, ou l'échec du regard.
Resultat noterLeNom(const char *nom, EtatDuNom &note);

/// Avant le verrou : le temporaire du fichier nom, créé et verrouillé, avec les droits que
/// l'ancien fichier, tel que le dossier le montre maintenant, lui donnerait. Un échec reste
/// dans t.cree, que le remplacement rendra.
void preparerTemporaire(Temporaire &t, const char *nom, Droits droits);
/// Le temporaire préparé qui ne sert pas, retiré.
void abandonnerTemporaire(Temporaire &t, Verrou &verrou);

/// Le fichier nom (dans le dossier des données) remplacé par le contenu, par le temporaire
/// préparé t, qui est ensuite retiré ou renommé.
///  - verrou tenu, avec attendu (ce que le nom désignait à la relecture sous ce verrou) :
///    juste avant le renommage, le verrou est redemandé et le nom doit désigner encore le même
///    fichier (ou manquer encore) ; sinon rien n'est renommé et le résultat est Pris (une autre
///    session a pu enregistrer depuis : à recommencer, verrou repris et fichier relu) ;
///  - sans cela, le nom est regardé ici même.
/// Perime : à recommencer de même. Echec : l'ancien fichier est intact, la raison dite.
Resultat remplacerFichier(Temporaire &t, const char *nom, const Tampon &contenu, Droits droits,
                          Verrou &verrou, const EtatDuNom *attendu);

// Les temporaires d'un fichier que le dossier montrait juste avant la prise du verrou, et ceux
// que des sauvegardes tuées ont laissés : le verrou de leur temporaire est mort avec elles ; on
// le prend aussitôt et on le garde, le verrou des sauvegardes attendu, jusqu'à les retirer sous
// lui. Le regard se fait avant la prise : sur un volume partagé, chaque appel sous le verrou est
// un aller-retour que les autres sessions attendent, et les temporaires des sessions qui
// attendent le verrou sont là.
constexpr int TEMPORAIRES_REPERES = 32;
struct TemporairesReperes {
    char noms[TEMPORAIRES_REPERES][NAME_MAX + 1] = {};
    int tenus[TEMPORAIRES_REPERES] = {}; // abandonné : son verrou tenu par ce descripteur ; -1
    int n = 0;
    bool deborde = false; // plus de temporaires que de places : le dossier se relit
};

/// Avant le verrou : les temporaires du fichier nom que le dossier montre, ceux qu'aucune
/// sauvegarde vivante ne tient déjà pris.
void repererTemporaires(TemporairesReperes &reperes, const char *nom);
/// Verrou tenu : retire les temporaires abandonnés ; sans lui, aucun. Relâche les autres.
void oterTemporaires(Verrou &verrou, TemporairesReperes &reperes, const char *nom);

/// Vrai quand nom ("\.client.txt.Xb3kQ9") est le nom d'un temporaire du fichier base
/// ("client.txt").
bool estTemporaireDe(const char *nom, const char *base);
