// Le verrou des sauvegardes : un verrou fcntl exclusif sur donnee/.verrou, un fichier qui
// n'est jamais remplacé (un verrou appartient à un inode : posé sur le fichier renommé, il ne
// protégerait rien). Il meurt avec le processus. Les sauvegardes de plusieurs sessions, sur une
// machine ou sur plusieurs qui partagent le dossier, passent ainsi l'une après l'autre.
//
// Contrat :
//  - Celui qui enregistre tient un Verrou, de prendreVerrou à rendreVerrou, dans une seule
//    portée, et le passe à ce qui travaille sous lui. Jamais de verrou tenu pendant qu'une
//    réponse est attendue, et rien ne s'écrit pendant qu'il est tenu : ce qui s'y décide est
//    rendu à l'appelant, qui l'écrit une fois le verrou rendu.
//  - Pas accordé dans la seconde (DELAI_ANNONCE_MS) : annonces.attente() est appelée une fois
//    par sauvegarde, du fil principal, pendant l'attente (le verrou n'est pas encore tenu).
//    Inutilisable (un lien, un dossier, pas le droit de l'ouvrir en écriture, le verrou
//    refusé par le système de fichiers) : annonces.inutilisable(raison), et la sauvegarde se
//    fait sans lui.
//  - Ses droits suivent le dossier, jamais le masque : lecture-écriture au propriétaire, et au
//    groupe quand le dossier lui permet d'écrire ; rien aux autres.
//  - Un fichier ouvert sous le verrou se ferme après lui (fermerApresLeVerrou) : un lien dur
//    de .verrou vers lui perdrait sinon le verrou à sa fermeture, et sur un volume partagé une
//    fermeture attend le serveur.
#pragma once

#include <sys/stat.h>

inline constexpr const char *CHEMIN_VERROU = "donnee/.verrou";
inline constexpr const char *NOM_VERROU = ".verrou";

/// Le délai au-delà duquel l'attente du verrou s'annonce.
constexpr int DELAI_ANNONCE_MS = 1000;

/// Ce que l'appelant fait et dit pendant la prise, dans ses mots : avant (la sortie standard
/// vidée : un terminal figé ou un tube plein ne fait attendre que cette session), l'attente
/// qui dure, le verrou inutilisable.
struct AnnoncesDuVerrou {
    void (*avant)();
    void (*attente)();
    void (*inutilisable)(int raison);
};

enum class EtatVerrou { Libre, Tenu, Inutilisable };

constexpr int FERMETURES_DIFFEREES = 48;

struct Verrou {
    EtatVerrou etat = EtatVerrou::Libre;
    int fd = -1;
    // L'attente et le verrou inutilisable se disent une fois par sauvegarde, même reprise.
    bool attenteAnnoncee = false;
    bool inutilisableAnnonce = false;
    int aFermer[FERMETURES_DIFFEREES] = {};
    int nbAFermer = 0;
    bool dossierASynchroniser = false;
};

inline bool verrouTenu(const Verrou &verrou) { return verrou.etat == EtatVerrou::Tenu; }

/// Prend le verrou, en attendant qu'il se libère ; inutilisable, la sauvegarde se fera sans
/// lui (etat Inutilisable).
void prendreVerrou(Verrou &verrou, const AnnoncesDuVerrou &annonces);
/// Vrai quand le verrou est encore tenu : redemandé sans attendre sur son descripteur (tenu,
/// il est accordé de nouveau aussitôt). Une machine coupée d'un volume partagé peut l'avoir
/// perdu pendant qu'elle était figée.
bool verrouToujoursTenu(const Verrou &verrou);
/// Rend le verrou, puis ferme ce qui attendait sa libération et synchronise le dossier si un
/// renommage l'attend.
void rendreVerrou(Verrou &verrou);
/// Verrou tenu : fd sera fermé quand il sera rendu ; sinon (ou sans place), fermé tout de suite.
void fermerApresLeVerrou(Verrou &verrou, int fd);
/// Un renommage vient de se faire : le dossier se synchronise (au mieux) quand le verrou est
/// rendu, sans faire attendre les autres sessions ; tout de suite s'il n'est pas tenu.
void synchroniserApresLeVerrou(Verrou &verrou);
