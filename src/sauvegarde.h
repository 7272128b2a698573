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

#include <cstddef>

#include "chargement.h"
#include "dossier.h"
#include "fichier_table.h"
#include "fusion.h"
#include "tables.h"
#include "verrou.h"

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
template <class Table, std::size_t N>
void relireSousVerrou(Verrou &verrou, const Table &session, Relecture<Table> &relue,
                      const FichierDeTable<Table, N> &fichier) {
    oterTemporaires(verrou, fichier.chemin);
    relue.table.capacite = session.capacite;
    (void)chargerDuFichier(relue.table, fichier,
                           {fichier.chemin, session.capacite, false, &verrou, &relue.nom});
    relue.faite = true;
}

/// Étapes 1 à 3, sous le verrou déjà pris : relit le fichier (sauf si relue vient de l'être),
/// décide, écrit. ECRIT, ou NON_ECRIT après le message.
template <class Table, std::size_t N>
int enregistrerSousVerrou(Verrou &verrou, const Table &session, const Table &auChargement,
                          Relecture<Table> &relue, const FichierDeTable<Table, N> &fichier) {
    if (!relue.faite) {
        relireSousVerrou(verrou, session, relue, fichier);
    }
    switch (issueDeLaSauvegarde(session.etatFichier, auChargement.etatFichier,
                                relue.table.etatFichier)) {
    case Issue::NonReecrit: signalerNonLuEnEntier(fichier.chemin); return NON_ECRIT;
    case Issue::TelleQuelle: return ecrireDansLeFichier(session, fichier, verrou, relue.nom);
    case Issue::Fusion: break;
    }
    Table resultat;
    if (!fichier.fusionner(auChargement, session, relue.table, resultat)) {
        signalerTropDEnregistrements(fichier.chemin, session.capacite);
        return NON_ECRIT;
    }
    return ecrireDansLeFichier(resultat, fichier, verrou, relue.nom);
}

/// La sauvegarde entière d'une table : le verrou pris pour elle seule, puis rendu.
template <class Table, std::size_t N>
int enregistrerTable(const Table &session, const Table &auChargement,
                     const FichierDeTable<Table, N> &fichier) {
    if (!session.etatFichier.luEnEntier) {
        signalerNonLuEnEntier(fichier.chemin);
        return NON_ECRIT;
    }
    Verrou verrou;
    prendreVerrou(verrou);
    Relecture<Table> relue;
    const int r = enregistrerSousVerrou(verrou, session, auChargement, relue, fichier);
    rendreVerrou(verrou);
    return r;
}

/// Sous le verrou déjà pris, avant une sauvegarde qui dépend des valeurs du fichier (la
/// cagnotte d'une caisse) : relit le fichier dans relue et y ramène la session, qui le prend
/// pour chargement ; ligne, une ligne chargée de la session, devient celle qui en est la suite
/// (INTROUVABLE : une autre session l'a supprimée). Faux quand aucune valeur du fichier n'est
/// sûre : le fichier relu ne se lit pas en entier, ou la session ne l'avait pas lu en entier
/// et il a changé depuis. Rien ne change alors, et la sauvegarde le dira.
template <class Table, std::size_t N>
bool rafraichirTable(Verrou &verrou, Table &session, Table &auChargement, Relecture<Table> &relue,
                     const FichierDeTable<Table, N> &fichier, int &ligne) {
    relireSousVerrou(verrou, session, relue, fichier);
    const EtatFichier &relu = relue.table.etatFichier;
    if (!session.etatFichier.luEnEntier) {
        // Elle n'écrira pas ; ce qu'elle a chargé vaut encore si le fichier n'a pas bougé.
        return memesOctets(auChargement.etatFichier, relu);
    }
    switch (issueDeLaSauvegarde(session.etatFichier, auChargement.etatFichier, relu)) {
    case Issue::NonReecrit: return false;
    case Issue::TelleQuelle: return true;
    case Issue::Fusion: break;
    }
    Table resultat;
    // Trop de lignes : la session reste telle quelle, et la sauvegarde le dira.
    if (fichier.fusionner(auChargement, session, relue.table, resultat)) {
        ligne = ligneSuivie(auChargement, session, relue.table, resultat, ligne);
        session = resultat;
        auChargement = relue.table;
    }
    return true;
}
