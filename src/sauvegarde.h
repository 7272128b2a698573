// Le fichier d'une table, chargé puis enregistré à côté des autres sessions : aucune ne perd
// ce qu'une autre a enregistré depuis son chargement, et aucune ne crée ni ne détruit d'argent.
//
// Contrat de la sauvegarde (enregistrer), une seule transaction sous le verrou (verrou.h) :
//  1. Le verrou pris, les temporaires des sauvegardes tuées de ce fichier sont retirés, puis le
//     fichier est relu, en silence, pour la capacité de la session.
//  2. Au départ d'une caisse (AuDepart), la ligne identifiée est d'abord ramenée sur le fichier
//     relu (la session prend le fichier pour chargement), puis decider() dit, sur elle, ce que
//     le départ y change : deux caisses ne dépensent jamais le même solde.
//  3. Une seule décision : la session ou le fichier relu n'a pas été lu en entier, rien n'est
//     écrit ; le fichier relu est octet pour octet celui du chargement, ou manque toujours, ou a
//     été ôté depuis, la table s'écrit telle quelle ; sinon les changements de la session sont
//     appliqués aux lignes du fichier (fusion.h), sans dépasser la capacité.
//  4. Le résultat remplace le fichier (remplacement.h), qui redemande le verrou et regarde le
//     nom juste avant le renommage : perdu (une machine figée puis revenue), tout recommence
//     depuis la prise du verrou, ESSAIS_SAUVEGARDE fois au plus.
// Rien ne s'écrit sur la console ici : la fin est rendue, et l'appelant la dit une fois le
// verrou rendu. Une session qui ne réécrira pas sa table ne prend pas le verrou pour elle.
#pragma once

#include <cstddef>
#include <type_traits>

#include "chargement.h"
#include "flux.h"
#include "lignes.h"
#include "remplacement.h"
#include "resultat.h"
#include "tables.h"
#include "tampon.h"
#include "verrou.h"

constexpr int ESSAIS_SAUVEGARDE = 3;

/// La forme du fichier d'une table.
template <class Table> struct FichierDeTable {
    const char *nom;    // dans le dossier des données : "client.txt"
    const char *chemin; // tel que les messages le nomment : "donnee/client.txt"
    /// Lit une ligne ; Fin seulement quand le fichier s'achève proprement avant elle.
    Lecture (*lireLigne)(Flux &flux, LigneDe<Table> &ligne);
    /// Écrit la ligne i telle que le fichier la tient.
    void (*ecrireLigne)(Tampon &t, const Table &table, int i);
    /// Le tampon du fichier entier, assez grand pour la capacité.
    char *octets;
    std::size_t taille;
};

/// Charge la table depuis son fichier pour la session (table.capacite lignes au plus) :
/// nombre de lignes lues, ou -1 s'il ne s'ouvre pas. Chaque ligne se souvient de sa place au
/// chargement (origine). vu : ce qui est à dire.
template <class Table>
int chargerDuFichier(Table &table, const FichierDeTable<Table> &fichier,
                     const AnnoncesDuVerrou &annonces, Chargement &vu);

/// Le départ d'une caisse : la ligne chargée que la session a identifiée, et ce que le départ
/// y fait, sous le verrou, sur le registre ramené au fichier (ligne : sa suite, ou
/// INTROUVABLE ; sur : faux quand aucun solde du fichier n'est sûr). Appelé à chaque essai de
/// la sauvegarde, sur la session telle qu'elle était avant le départ.
template <class Table> struct AuDepart {
    int ligne;
    void (*decider)(void *contexte, Table &session, int ligne, bool sur);
    void *contexte;
};

/// La sauvegarde entière de la table (voir plus haut) ; depart : nullptr hors d'un départ.
template <class Table>
Sauvegarde enregistrer(const Table &session, const Table &auChargement,
                       const FichierDeTable<Table> &fichier, const AnnoncesDuVerrou &annonces,
                       std::type_identity_t<const AuDepart<Table> *> depart);

/// Un fichier qui n'est pas une table (le mot de passe), remplacé sous le verrou : ses
/// temporaires laissés par des sauvegardes tuées retirés d'abord, le verrou et le nom vérifiés
/// avant le renommage. Fait, ou la raison de l'échec.
Resultat remplacerSousLeVerrou(const char *nom, const Tampon &contenu, Droits droits,
                               const AnnoncesDuVerrou &annonces);

/// Vrai quand deux lectures ont reçu les mêmes octets (même taille, même empreinte), ou que
/// le fichier manquait les deux fois.
bool memesOctets(const EtatFichier &auChargement, const EtatFichier &relu);

enum class Decision {
    NonReecrit, // la session ou le fichier relu n'a pas été lu en entier
    TelleQuelle,
    Fusion,
};

/// La décision de la sauvegarde, d'après ce que la session, son chargement et la relecture
/// ont vu du fichier.
Decision decisionDeLaSauvegarde(const EtatFichier &session, const EtatFichier &auChargement,
                                const EtatFichier &relu);

extern template int chargerDuFichier(TableArticles &, const FichierDeTable<TableArticles> &,
                                     const AnnoncesDuVerrou &, Chargement &);
extern template int chargerDuFichier(TableClients &, const FichierDeTable<TableClients> &,
                                     const AnnoncesDuVerrou &, Chargement &);
extern template Sauvegarde enregistrer(const TableArticles &, const TableArticles &,
                                       const FichierDeTable<TableArticles> &,
                                       const AnnoncesDuVerrou &, const AuDepart<TableArticles> *);
extern template Sauvegarde enregistrer(const TableClients &, const TableClients &,
                                       const FichierDeTable<TableClients> &,
                                       const AnnoncesDuVerrou &, const AuDepart<TableClients> *);
