// Fichiers de données : remplacement atomique, verrou des sauvegardes, étapes communes du
// chargement d'une table, et la sauvegarde d'une table qui garde ce que les autres sessions
// ont enregistré depuis son chargement.
#pragma once

#include "saisie.h"
#include "tables.h"

inline constexpr const char *CHEMIN_VERROU = "donnee/.verrou";

// Droits du nouveau fichier : ceux de l'ancien, ou toujours lecture-écriture au seul propriétaire.
enum class Droits { Conserves, Proprietaire };

/// Remplace le fichier par le contenu (fichier temporaire voisin, synchronisé, renommé) ;
/// 0, ou -1 avec errno et l'ancien fichier intact. Ce qui n'est pas un fichier ordinaire
/// (lien, dossier, tube…) n'est jamais remplacé. Le propriétaire de l'ancien est gardé.
int remplacerFichier(const char *chemin, const Tampon &contenu, Droits droits);

/// Ouvre un fichier de données en lecture, sans attendre ; -1 avec errno en cas d'échec.
int ouvrirLecture(const char *chemin);

/// Ferme un descripteur ouvert par ouvrirLecture.
void fermer(int fd);

/// Prend le verrou exclusif des sauvegardes (CHEMIN_VERROU), en attendant qu'il se libère ;
/// s'il ne peut être ni ouvert ni pris, la sauvegarde se fait sans lui. Les prises
/// s'emboîtent : le verrou est rendu à la dernière libération.
void prendreVerrou();
/// Rend une prise du verrou.
void rendreVerrou();

// ---------------------------------------------------------------------------
// Chargement d'une table, enregistrement par enregistrement. Une relecture sous le verrou
// est silencieuse : ni rapport d'erreur du système, ni "Tableau plein".

struct Chargement {
    int fd = -1;
    bool signaler = true;
    Flux flux;
};

/// Ouvre le fichier d'une table ; faux (après le rapport d'erreur) s'il ne s'ouvre pas.
bool ouvrirTable(Chargement &chargement, const char *chemin, EtatFichier &etat);
/// Après la lecture d'un enregistrement : vrai s'il faut le ranger en ligne nb.
bool aRanger(const Chargement &chargement, Lecture lecture, int nb, int limite, EtatFichier &etat);
/// Ferme le fichier et note son empreinte ; une erreur de lecture le rend non réécrivable.
void fermerTable(Chargement &chargement, EtatFichier &etat);

/// Charge un fichier de table : lire(flux, e) lit un enregistrement dans e, ranger(e, i) le
/// met en ligne i. Nombre de lignes rangées, ou -1 si le fichier ne s'ouvre pas.
template <class Enregistrement, class Lire, class Ranger>
int chargerTable(const char *chemin, int limite, bool signaler, EtatFichier &etat, Lire lire,
                 Ranger ranger) {
    Chargement chargement;
    chargement.signaler = signaler;
    if (!ouvrirTable(chargement, chemin, etat)) {
        return -1;
    }
    int nb = 0;
    for (;;) {
        Enregistrement e{};
        const Lecture l = lire(chargement.flux, e);
        if (!aRanger(chargement, l, nb, limite, etat)) {
            break;
        }
        ranger(e, nb++);
    }
    fermerTable(chargement, etat);
    return nb;
}

/// Dès le chargement : annonce qu'un fichier qui n'a pas été lu en entier ne sera pas réécrit.
void annoncerLectureIncomplete(const char *chemin, const EtatFichier &etat);

// ---------------------------------------------------------------------------
// Sauvegarde d'une table à côté des autres sessions.

// Ce que chaque table fournit à la sauvegarde commune.
template <class Table> struct RegleTable {
    const char *chemin;
    /// Relit le fichier, en silence.
    void (*relire)(Table &fichier);
    /// Applique aux lignes du fichier les changements de la session depuis son chargement ;
    /// faux quand le résultat dépasserait la capacité.
    bool (*fusionner)(const Table &charge, const Table &session, const Table &fichier,
                      Table &resultat);
    /// Écrit la table dans son fichier ; ECRIT, ou NON_ECRIT après le message d'échec.
    int (*ecrireFichier)(const Table &table);
};

/// Vrai quand le fichier relu est celui que la session a chargé (ou manque toujours).
bool memeFichier(const EtatFichier &charge, const EtatFichier &relu);

/// "Fichier CHEMIN non réécrit : il n'a pas été lu en entier."
void signalerNonLuEnEntier(const char *chemin);
/// "Fichier CHEMIN non réécrit : plus de 100 enregistrements avec les autres sessions."
void signalerTropDEnregistrements(const char *chemin);

/// La session (telle qu'elle a évolué depuis charge) ramenée sur le fichier d'aujourd'hui ;
/// NON_ECRIT, message écrit, quand le fichier relu ne se réécrit pas.
template <class Table>
int ramenerSurFichier(const Table &charge, const Table &session, const Table &fichier,
                      const RegleTable<Table> &regle, Table &resultat) {
    if (!fichier.fichier.luEnEntier) {
        signalerNonLuEnEntier(regle.chemin);
        return NON_ECRIT;
    }
    if (memeFichier(charge.fichier, fichier.fichier)) {
        resultat = session;
        return ECRIT;
    }
    if (!regle.fusionner(charge, session, fichier, resultat)) {
        signalerTropDEnregistrements(regle.chemin);
        return NON_ECRIT;
    }
    return ECRIT;
}

/// Sous le verrou : relit le fichier, y applique les changements de la session s'il a
/// changé depuis le chargement, puis le réécrit. ECRIT, ou NON_ECRIT après le message.
template <class Table>
int enregistrerTable(const Table &session, const Table &charge, const RegleTable<Table> &regle) {
    if (!session.fichier.luEnEntier) {
        signalerNonLuEnEntier(regle.chemin);
        return NON_ECRIT;
    }
    prendreVerrou();
    Table fichier;
    regle.relire(fichier);
    Table resultat;
    int r = ramenerSurFichier(charge, session, fichier, regle, resultat);
    if (r == ECRIT) {
        r = regle.ecrireFichier(resultat);
    }
    rendreVerrou();
    return r;
}

/// Sous le verrou déjà pris : ramène la session sur le fichier tel qu'il est maintenant, qui
/// devient son chargement. Rien ne change quand le fichier relu ne pourrait être réécrit :
/// la sauvegarde qui suit le dira.
template <class Table>
void rafraichirTable(Table &session, Table &charge, const RegleTable<Table> &regle) {
    if (!session.fichier.luEnEntier) {
        return;
    }
    Table fichier;
    regle.relire(fichier);
    if (!fichier.fichier.luEnEntier || memeFichier(charge.fichier, fichier.fichier)) {
        return;
    }
    Table resultat;
    if (!regle.fusionner(charge, session, fichier, resultat)) {
        return;
    }
    session = resultat;
    charge = fichier;
}
