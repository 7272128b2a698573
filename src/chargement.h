// Le chargement d'une table, enregistrement par enregistrement, et ses nouveaux essais.
//
// Contrat :
//  - Le fichier s'ouvre sans attendre ; seul le fichier régulier du nom même se lit en entier
//    et pourra être réécrit. Un lien, un tube, un périphérique, un dossier se lit mais ne sera
//    jamais remplacé ; un fichier présent qui ne s'ouvre pas non plus (sauf « n'existe pas »).
//  - Le nom remplacé pendant un essai (une autre session a enregistré entre l'ouverture et sa
//    vérification, ou une autre machine : ESTALE) fait recommencer depuis le début, lignes
//    comprises, ESSAIS_CHARGEMENT fois au plus. Hors d'une sauvegarde, un dernier essai se fait
//    alors sous le verrou, où aucune sauvegarde ne peut le remplacer ; un fichier encore
//    remplacé là (ou un verrou inutilisable) n'est pas lu en entier.
//  - Le premier chargement d'une session parle (rapport d'erreur du système, "Tableau plein") ;
//    une relecture sous le verrou se tait.
//  - L'empreinte des octets reçus dit plus tard si le fichier a changé ; un fichier qui ne sera
//    pas réécrit est tout de même reçu jusqu'au bout, dans la limite d'EMPREINTE_MAX.
#pragma once

#include <cstdint>

#include "dossier.h"
#include "saisie_lecture.h"
#include "tables.h"
#include "verrou.h"

constexpr int ESSAIS_CHARGEMENT = 8;
constexpr std::uint64_t EMPREINTE_MAX = 1U << 20U;

/// Où et comment charger une table.
struct Source {
    const char *chemin;
    int limite;     // lignes au plus : la capacité de la table
    bool signaler;  // premier chargement de la session
    Verrou *verrou; // la sauvegarde en cours (verrou tenu ou inutilisable) ; nullptr : aucune
    EtatDuNom *nom; // verrou tenu : reçoit ce que le nom désigne ; nullptr : inutile
};

// Un essai de chargement : le fichier ouvert et son flux.
struct Essai {
    bool dernier = false; // un fichier encore remplacé ne se lit pas en entier
    int fd = -1;
    bool ordinaire = false; // le fichier régulier du nom même
    Flux flux;
};

// Ce qu'une étape d'un essai a constaté.
enum class Constat {
    Ouvert,      // le fichier est ouvert, à lire
    Lu,          // il a été lu (en entier ou non)
    NeSOuvrePas, // absent, ou présent mais illisible
    Remplace,    // le nom a été remplacé : à recommencer
};

/// Ouvre le fichier d'un essai ; NeSOuvrePas après le rapport d'erreur (premier chargement).
Constat ouvrirEssai(const Source &source, Essai &essai, EtatFichier &etat);
/// Après la lecture d'un enregistrement : vrai s'il faut le ranger en ligne nb.
bool aRanger(const Source &source, Lecture lecture, int nb, EtatFichier &etat);
/// Reçoit le reste d'un fichier arrêté avant sa fin, le ferme et note son empreinte ; une
/// erreur de lecture le rend non réécrivable.
Constat fermerEssai(const Source &source, Essai &essai, EtatFichier &etat);

/// Prend le verrou pour le dernier essai d'un chargement hors sauvegarde ; faux (le verrou
/// rendu, la ligne écrite) quand il est inutilisable : le fichier n'est pas lu en entier.
bool prendreVerrouDuChargement(Verrou &verrou, EtatFichier &etat);

/// Un essai entier : ouvrir, lire, ranger, fermer.
template <class Enregistrement, class Lire, class Ranger>
Constat essayerDeCharger(const Source &source, bool dernier, int &nb, EtatFichier &etat, Lire &lire,
                         Ranger &ranger) {
    // Les lignes d'un essai précédent ne comptent plus.
    nb = 0;
    Essai essai;
    essai.dernier = dernier;
    if (const Constat c = ouvrirEssai(source, essai, etat); c != Constat::Ouvert) {
        return c;
    }
    for (;;) {
        Enregistrement e{};
        const Lecture l = lire(essai.flux, e);
        if (!aRanger(source, l, nb, etat)) {
            break;
        }
        ranger(e, nb);
        ++nb;
    }
    return fermerEssai(source, essai, etat);
}

/// Charge un fichier de table : lire(flux, e) lit un enregistrement dans e, ranger(e, i) le
/// met en ligne i, et nb (le nombre de lignes de la table) devient le nombre de lignes
/// rangées. Rend nb, ou -1 si le fichier ne s'ouvre pas : la table est alors vide.
template <class Enregistrement, class Lire, class Ranger>
int chargerTable(const Source &source, int &nb, EtatFichier &etat, Lire lire, Ranger ranger) {
    Constat c = Constat::Remplace;
    for (int essai = 1; essai <= ESSAIS_CHARGEMENT && c == Constat::Remplace; ++essai) {
        const bool dernier = source.verrou != nullptr && essai == ESSAIS_CHARGEMENT;
        c = essayerDeCharger<Enregistrement>(source, dernier, nb, etat, lire, ranger);
    }
    if (c == Constat::Remplace) {
        // Remplacé à chaque essai, hors d'une sauvegarde : une fois encore, sous le verrou.
        Verrou verrou;
        if (!prendreVerrouDuChargement(verrou, etat)) {
            nb = 0;
            return -1;
        }
        Source sousLeVerrou = source;
        sousLeVerrou.verrou = &verrou;
        c = essayerDeCharger<Enregistrement>(sousLeVerrou, true, nb, etat, lire, ranger);
        rendreVerrou(verrou);
    }
    return c == Constat::NeSOuvrePas ? -1 : nb;
}

/// Dès le chargement : annonce qu'un fichier qui n'a pas été lu en entier ne sera pas réécrit.
void annoncerLectureIncomplete(const char *chemin, const EtatFichier &etat);
