// Le chargement d'une table depuis son fichier, et ses nouveaux essais.
//
// Contrat :
//  - Le fichier s'ouvre sans attendre ; seul le fichier régulier du nom même se lit en entier
//    et pourra être réécrit. Un lien, un tube, un périphérique, un dossier se lit mais ne sera
//    jamais remplacé ; un fichier présent qui ne s'ouvre pas non plus (sauf « n'existe pas »).
//  - Un nom remplacé pendant un essai (une autre session a enregistré entre l'ouverture et sa
//    vérification, ou une autre machine : ESTALE à n'importe quel appel) fait recommencer
//    depuis le début, lignes comprises, ESSAIS_CHARGEMENT fois au plus. Hors d'une
//    sauvegarde, un dernier essai se fait alors sous le verrou, où aucune sauvegarde ne peut le
//    remplacer ; un fichier encore remplacé là (ou un verrou inutilisable) n'est pas lu en
//    entier, et la table reste vide.
//  - Tout autre échec d'un appel arrête le chargement : le fichier n'est pas lu en entier, et
//    la raison du système est rendue pour que l'appelant la dise. Rien ne s'écrit ici.
//  - L'empreinte des octets reçus dit plus tard, à la sauvegarde, si le fichier a changé.
#pragma once

#include "dossier.h"
#include "flux.h"
#include "tables.h"
#include "verrou.h"

constexpr int ESSAIS_CHARGEMENT = 8;

/// Où et comment charger une table.
struct Source {
    const char *nom; // dans le dossier des données : "client.txt"
    int limite;      // lignes au plus : la capacité de la table
    /// La sauvegarde en cours (verrou tenu ou inutilisable) ; nullptr hors d'une sauvegarde.
    Verrou *verrou;
    /// Ce que dit la prise du verrou du dernier essai, hors d'une sauvegarde.
    const AnnoncesDuVerrou *annonces;
};

/// Ce que le chargement a vu, à dire par l'appelant (rien quand tout va bien).
struct Chargement {
    int erreur = 0;     // la raison du système d'un appel qui a échoué ("fopen: ...")
    bool plein = false; // arrêté à la capacité, des enregistrements restant
    EtatDuNom nom;      // sous le verrou tenu : ce que le nom désignait
};

/// Lit les enregistrements du flux dans une table : range chacun en ligne 0, 1…, au plus
/// limite ; rend le nombre rangé, et note dans etat ce qui l'a arrêté avant la fin (un
/// enregistrement mal formé ; plein : la capacité atteinte, des enregistrements restant).
struct Lecteur {
    int (*lire)(void *table, Flux &flux, int limite, EtatFichier &etat, bool &plein);
    void *table;
};

/// Charge le fichier : rend le nombre de lignes rangées, ou -1 s'il ne s'ouvre pas (la table
/// est alors vide). etat : s'il a été lu en entier, et de quoi reconnaître ses octets.
int chargerTable(const Source &source, Lecteur lecteur, EtatFichier &etat, Chargement &vu);
