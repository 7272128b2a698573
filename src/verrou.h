// Le verrou des sauvegardes : un verrou fcntl exclusif sur donnee/.verrou, un fichier qui
// n'est jamais remplacé (un verrou appartient à un inode : posé sur le fichier renommé, il ne
// protégerait rien). Il meurt avec le processus. Les sauvegardes de plusieurs sessions, sur une
// machine ou sur plusieurs qui partagent le dossier, passent ainsi l'une après l'autre.
//
// Contrat :
//  - Celui qui enregistre tient un Verrou, de prendreVerrou à rendreVerrou, dans une seule
//    portée, et le passe à ce qui en a besoin : il porte le dossier des données ouvert juste
//    avant la prise (tout se nomme depuis lui, verrou tenu ou non), les temporaires que le
//    dossier montrait alors, et les fichiers relus à fermer une fois le verrou rendu.
//  - Jamais de verrou tenu pendant qu'une réponse est attendue ; rien ne s'écrit pendant qu'il
//    est tenu : tout est retenu et écrit à la libération, dans l'ordre.
//  - Pas accordé dans la seconde (DELAI_ANNONCE_MS) : une ligne le dit, une fois, et l'attente
//    continue. Inutilisable (un lien, un dossier, pas le droit de l'ouvrir en écriture, le
//    verrou refusé par le système de fichiers) : une ligne le dit, et la sauvegarde se fait
//    sans lui.
//  - Ses droits suivent le dossier, jamais le masque : lecture-écriture au propriétaire, et au
//    groupe quand le dossier lui permet d'écrire ; rien aux autres.
#pragma once

#include <climits>

#include "dossier.h"

inline constexpr const char *CHEMIN_VERROU = "donnee/.verrou";

/// Le délai au-delà duquel l'attente du verrou s'annonce.
constexpr int DELAI_ANNONCE_MS = 1000;

enum class EtatVerrou { Libre, Tenu, Inutilisable };

// Les temporaires que le dossier montrait juste avant la prise : sous le verrou, on ne retire
// qu'eux, sans relire le dossier (un aller-retour de moins sur un dossier partagé).
constexpr int TEMPORAIRES_REPERES = 8;
struct TemporairesReperes {
    char noms[TEMPORAIRES_REPERES][NAME_MAX + 1] = {};
    int n = 0;
    bool deborde = false; // plus de temporaires que de places : le dossier se relit
};

// Les fichiers relus sous le verrou sont fermés après lui : sur un système de fichiers en
// réseau, une fermeture attend la réponse du serveur.
constexpr int FERMETURES_DIFFEREES = 4;

struct Verrou {
    EtatVerrou etat = EtatVerrou::Libre;
    int fd = -1;
    DossierOuvert dossier;
    TemporairesReperes temporaires;
    int aFermer[FERMETURES_DIFFEREES] = {};
    int nbAFermer = 0;
};

inline bool verrouTenu(const Verrou &verrou) { return verrou.etat == EtatVerrou::Tenu; }

/// Prend le verrou, en attendant qu'il se libère ; s'il est inutilisable, la sauvegarde se
/// fera sans lui (etat Inutilisable). La sortie standard est vidée avant, et tout ce qui
/// s'écrit ensuite est retenu jusqu'à rendreVerrou.
void prendreVerrou(Verrou &verrou);
/// Rend le verrou, ferme ce qui restait ouvert pour lui, écrit ce qui a été retenu.
void rendreVerrou(Verrou &verrou);

/// Verrou tenu : retire les temporaires que des sauvegardes tuées de ce fichier (un fichier du
/// dossier des données) ont laissés. Sans le verrou, rien : ce pourrait être ceux d'une
/// sauvegarde en cours.
void oterTemporaires(const Verrou &verrou, const char *chemin);

/// Verrou tenu : fd sera fermé quand le verrou sera rendu ; faux (à fermer tout de suite)
/// sans verrou ou sans place.
bool fermerApresLeVerrou(Verrou &verrou, int fd);
