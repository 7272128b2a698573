// La fin d'une sauvegarde de table, telle que la transaction la rend (sauvegarde.h) : ni texte
// ni message, l'appelant qui connaît les mots de son lecteur la dit. Un appel au système a son
// propre résultat, classé là où il est fait (dossier.h).
#pragma once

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
