// La sauvegarde d'une table à côté des autres sessions : aucune ne perd ce qu'une autre a
// enregistré depuis son chargement, et aucune ne crée ni ne détruit d'argent.
//
// Contrat, sous le verrou (verrou.h) :
//  1. Les temporaires des sauvegardes tuées de ce fichier sont retirés, puis le fichier est
//     relu, en silence, pour la capacité de la session.
//  2. Une seule décision (issueDeLaSauvegarde) :
//     - la session ou le fichier relu n'a pas été lu en entier : rien n'est écrit, une ligne
//       le dit ;
//     - le fichier relu est octet pour octet celui du chargement, ou manque toujours, ou a été
//       ôté depuis : la table de la session s'écrit telle quelle ;
//     - sinon les changements de la session sont appliqués aux lignes du fichier (fusion.h) ;
//       plus de lignes que la capacité : rien n'est écrit, une ligne le dit.
//  3. Le résultat remplace le fichier (remplacement.h), nommé depuis le dossier du verrou.
// Une session qui ne réécrira pas sa table ne prend pas le verrou pour elle.
#pragma once

#include "chargement.h"
#include "dossier.h"
#include "fusion.h"
#include "tables.h"
#include "verrou.h"

// Les opérations de chaque table dont la sauvegarde commune a besoin.
template <class Table> struct OperationsTable {
    const char *chemin;
    /// Relit le fichier dans relue, en silence, pour la capacité qu'elle porte, sous ce verrou ;
    /// nom reçoit ce que le nom désigne.
    void (*relire)(Table &relue, Verrou &verrou, EtatDuNom &nom);
    /// Applique aux lignes du fichier les changements de la session depuis son chargement ;
    /// faux quand le résultat dépasserait la capacité.
    bool (*fusionner)(const Table &auChargement, const Table &session, const Table &relue,
                      Table &resultat);
    /// Écrit la table dans son fichier, nommé depuis le dossier du verrou (nom : ce qu'il
    /// désignait à la relecture) ; ECRIT, ou NON_ECRIT après le message d'échec.
    int (*ecrire)(const Table &table, const Verrou &verrou, const EtatDuNom &nom);
};

// Le fichier relu sous le verrou, et ce que son nom désignait.
template <class Table> struct Relecture {
    bool faite = false;
    Table table;
    EtatDuNom nom;
};

/// Vrai quand deux lectures ont reçu les mêmes octets (même taille, même empreinte), ou que
/// le fichier manquait les deux fois.
bool memesOctets(const EtatFichier &auChargement, const EtatFichier &relu);

enum class Issue {
    NonReecrit, // la session ou le fichier relu n'a pas été lu en entier
    TelleQuelle,
    Fusion,
};

/// La décision de la sauvegarde, d'après ce que la session, son chargement et la relecture
/// ont vu du fichier.
Issue issueDeLaSauvegarde(const EtatFichier &session, const EtatFichier &auChargement,
                          const EtatFichier &relu);

/// "Fichier CHEMIN non réécrit : il n'a pas été lu en entier."
void signalerNonLuEnEntier(const char *chemin);
/// "Fichier CHEMIN non réécrit : plus de capacite enregistrements avec les autres sessions."
void signalerTropDEnregistrements(const char *chemin, int capacite);

/// Étape 1 : sous le verrou, les temporaires retirés, le fichier relu.
template <class Table>
void relireSousVerrou(Verrou &verrou, const Table &session, Relecture<Table> &relue,
                      const OperationsTable<Table> &ops) {
    oterTemporaires(verrou, ops.chemin);
    relue.table.capacite = session.capacite;
    ops.relire(relue.table, verrou, relue.nom);
    relue.faite = true;
}

/// Étapes 1 à 3, sous le verrou déjà pris : relit le fichier (sauf si relue vient de l'être),
/// décide, écrit. ECRIT, ou NON_ECRIT après le message.
template <class Table>
int enregistrerSousVerrou(Verrou &verrou, const Table &session, const Table &auChargement,
                          Relecture<Table> &relue, const OperationsTable<Table> &ops) {
    if (!relue.faite) {
        relireSousVerrou(verrou, session, relue, ops);
    }
    switch (issueDeLaSauvegarde(session.etatFichier, auChargement.etatFichier,
                                relue.table.etatFichier)) {
    case Issue::NonReecrit: signalerNonLuEnEntier(ops.chemin); return NON_ECRIT;
    case Issue::TelleQuelle: return ops.ecrire(session, verrou, relue.nom);
    case Issue::Fusion: break;
    }
    Table resultat;
    if (!ops.fusionner(auChargement, session, relue.table, resultat)) {
        signalerTropDEnregistrements(ops.chemin, session.capacite);
        return NON_ECRIT;
    }
    return ops.ecrire(resultat, verrou, relue.nom);
}

/// La sauvegarde entière d'une table : le verrou pris pour elle seule, puis rendu.
template <class Table>
int enregistrerTable(const Table &session, const Table &auChargement,
                     const OperationsTable<Table> &ops) {
    if (!session.etatFichier.luEnEntier) {
        signalerNonLuEnEntier(ops.chemin);
        return NON_ECRIT;
    }
    Verrou verrou;
    prendreVerrou(verrou);
    Relecture<Table> relue;
    const int r = enregistrerSousVerrou(verrou, session, auChargement, relue, ops);
    rendreVerrou(verrou);
    return r;
}

/// Sous le verrou déjà pris, avant une sauvegarde qui dépend des valeurs du fichier (la
/// cagnotte d'une caisse) : relit le fichier dans relue et y ramène la session, qui le prend
/// pour chargement ; ligne, une ligne chargée de la session, devient celle qui en est la suite
/// (INTROUVABLE : une autre session l'a supprimée). Faux quand aucune valeur du fichier n'est
/// sûre : le fichier relu ne se lit pas en entier, ou la session ne l'avait pas lu en entier
/// et il a changé depuis. Rien ne change alors, et la sauvegarde le dira.
template <class Table>
bool rafraichirTable(Verrou &verrou, Table &session, Table &auChargement, Relecture<Table> &relue,
                     const OperationsTable<Table> &ops, int &ligne) {
    relireSousVerrou(verrou, session, relue, ops);
    const EtatFichier &relu = relue.table.etatFichier;
    if (!session.etatFichier.luEnEntier) {
        // Elle n'écrira pas ; ce qu'elle a chargé vaut encore si le fichier n'a pas bougé.
        return memesOctets(auChargement.etatFichier, relu);
    }
    if (!relu.luEnEntier) {
        return false;
    }
    if (issueDeLaSauvegarde(session.etatFichier, auChargement.etatFichier, relu) ==
        Issue::TelleQuelle) {
        return true;
    }
    Table resultat;
    // Trop de lignes : la session reste telle quelle, et la sauvegarde le dira.
    if (ops.fusionner(auChargement, session, relue.table, resultat)) {
        ligne = ligneSuivie(auChargement, session, relue.table, resultat, ligne);
        session = resultat;
        auChargement = relue.table;
    }
    return true;
}
