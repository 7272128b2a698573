// Les résultats du programme face à ses fichiers, en une seule forme : celui d'un appel au
// système, classé une fois là où il est fait (dossier.h), et la fin d'une sauvegarde. Ni texte
// ni message : l'appelant qui connaît les mots de son lecteur les dit.
#pragma once

/// La sorte d'un résultat :
///  - Absent : ENOENT, et lui seul : le nom n'existe pas ;
///  - Perime : ESTALE, un fichier qu'une autre machine a remplacé sur un volume partagé ; ce
///    qui en dépend recommence, comme pour un nom remplacé pendant un chargement ;
///  - Pris   : une demande de verrou refusée parce qu'un autre le tient ;
///  - Echec  : toute autre erreur, avec la raison du système.
enum class Sorte : unsigned char { Fait, Absent, Perime, Pris, Echec };

/// Ce qu'un appel a donné : Fait avec sa valeur (un descripteur, un nombre d'octets), ou la
/// sorte de son échec et son errno.
struct Resultat {
    Sorte sorte = Sorte::Fait;
    int erreur = 0;
    long valeur = 0;
};

inline bool fait(const Resultat &r) { return r.sorte == Sorte::Fait; }

/// Le classement d'un retour d'appel (errno lu quand il est négatif) ; EINTR est à redemander
/// par l'appelant avant.
Resultat classer(long retour);
/// Un échec d'une sorte voulue, avec sa raison.
inline Resultat echec(Sorte sorte, int erreur) { return {sorte, erreur, -1}; }

/// Comment une sauvegarde de table a fini.
enum class FinSauvegarde {
    Ecrite,        // le fichier a été remplacé
    NonLuEnEntier, // la session ou le fichier relu sous le verrou ne l'a pas été en entier
    TropDeLignes,  // avec les autres sessions, elle dépasserait la capacité
    Echouee,       // le remplacement a échoué ; l'ancien fichier est intact
    VerrouPerdu,   // le verrou perdu avant chaque renommage
};

struct Sauvegarde {
    FinSauvegarde fin = FinSauvegarde::Ecrite;
    /// Echouee : la raison du système ; NonLuEnEntier : celle de l'appel qui a arrêté la
    /// relecture (0 : aucun appel n'a échoué).
    int erreur = 0;
    /// TropDeLignes : la capacité de la session.
    int capacite = 0;
};
