// Fichiers de données : remplacement atomique, verrou des sauvegardes, étapes communes du
// chargement d'une table, et la sauvegarde d'une table qui garde ce que les autres sessions
// ont enregistré depuis son chargement.
#pragma once

#include <cstdint>

#include "fusion.h"
#include "saisie_lecture.h"
#include "saisie_sortie.h"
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

/// Prend le verrou exclusif des sauvegardes (CHEMIN_VERROU), en attendant qu'il se libère
/// (une ligne le dit après une seconde) ; s'il est inutilisable, une ligne le dit et la
/// sauvegarde se fait sans lui. La sortie standard est vidée avant, et tout ce qui s'écrit
/// ensuite est retenu jusqu'à la libération. Les prises s'emboîtent : le verrou est rendu à la
/// dernière libération.
void prendreVerrou();
/// Rend une prise du verrou ; à la dernière, écrit ce qui a été retenu.
void rendreVerrou();
/// Verrou tenu : retire les fichiers temporaires que des sauvegardes tuées de ce fichier (un
/// fichier du dossier du verrou) ont laissés ("donnee/.client.txt.Xb3kQ9"), tels que le
/// dossier les montrait juste avant la prise du verrou. Sans le verrou, rien : ce pourrait
/// être ceux d'une sauvegarde en cours.
void oterTemporaires(const char *chemin);

// ---------------------------------------------------------------------------
// Chargement d'une table, enregistrement par enregistrement. Une relecture sous le verrou
// est silencieuse : ni rapport d'erreur du système, ni "Tableau plein". Un fichier remplacé
// pendant qu'on l'ouvre ou le lit (la sauvegarde d'une autre session, ou d'une autre machine
// sur un système de fichiers en réseau : ESTALE) se rouvre, un nombre limité de fois ; hors
// d'une sauvegarde, le dernier essai se fait sous le verrou, où aucune sauvegarde ne peut le
// remplacer.

constexpr int ESSAIS_CHARGEMENT = 8;
// Un fichier qui ne sera pas réécrit est tout de même reçu jusqu'au bout (pour reconnaître
// plus tard qu'il a changé), dans cette limite.
constexpr std::uint64_t EMPREINTE_MAX = 1U << 20U;

struct Chargement {
    int fd = -1;
    bool signaler = true;
    bool dernier = false;   // dernier essai : un fichier encore remplacé ne se lit pas en entier
    bool ordinaire = false; // le fichier régulier du nom même
    Flux flux;
};

enum class Ouverture { Ouverte, Echec, Reessayer };

/// Ouvre le fichier d'une table ; Echec après le rapport d'erreur s'il ne s'ouvre pas.
Ouverture ouvrirTable(Chargement &chargement, const char *chemin, EtatFichier &etat);
/// Après la lecture d'un enregistrement : vrai s'il faut le ranger en ligne nb.
bool aRanger(const Chargement &chargement, Lecture lecture, int nb, int limite, EtatFichier &etat);
/// Ferme le fichier et note son empreinte ; une erreur de lecture le rend non réécrivable.
/// Vrai quand il faut le relire (remplacé pendant la lecture).
bool fermerTable(Chargement &chargement, EtatFichier &etat);

/// Vrai quand le dernier essai d'un chargement se fait tel quel : une sauvegarde est en
/// cours (le verrou est pris, ou inutilisable). Sinon, le verrou est pris pour lui.
bool dernierEssaiSansPrise();
/// Prend le verrou pour le dernier essai d'un chargement ; faux (le verrou rendu) quand il
/// est inutilisable : le fichier n'est alors pas lu en entier.
bool prendreVerrouDuChargement(EtatFichier &etat);

// Un essai de chargement : Reessayer quand le nom a été remplacé pendant l'essai.
template <class Enregistrement, class Lire, class Ranger>
Ouverture essayerDeCharger(const char *chemin, int limite, Chargement &chargement, int &nb,
                           EtatFichier &etat, Lire &lire, Ranger &ranger) {
    const Ouverture ouverture = ouvrirTable(chargement, chemin, etat);
    if (ouverture == Ouverture::Reessayer) {
        return ouverture;
    }
    // Les lignes d'un essai précédent ne comptent plus.
    nb = 0;
    if (ouverture == Ouverture::Echec) {
        return ouverture;
    }
    for (;;) {
        Enregistrement e{};
        const Lecture l = lire(chargement.flux, e);
        if (!aRanger(chargement, l, nb, limite, etat)) {
            break;
        }
        ranger(e, nb);
        ++nb;
    }
    return fermerTable(chargement, etat) ? Ouverture::Reessayer : Ouverture::Ouverte;
}

/// Charge un fichier de table : lire(flux, e) lit un enregistrement dans e, ranger(e, i) le
/// met en ligne i, et nb (le nombre de lignes de la table) devient le nombre de lignes
/// rangées. Rend nb, ou -1 si le fichier ne s'ouvre pas : la table est alors vide.
template <class Enregistrement, class Lire, class Ranger>
int chargerTable(const char *chemin, int limite, bool signaler, int &nb, EtatFichier &etat,
                 Lire lire, Ranger ranger) {
    const bool telQuel = dernierEssaiSansPrise();
    Ouverture ouverture = Ouverture::Reessayer;
    for (int essai = 1; essai <= ESSAIS_CHARGEMENT && ouverture == Ouverture::Reessayer; ++essai) {
        Chargement chargement;
        chargement.signaler = signaler;
        chargement.dernier = telQuel && essai == ESSAIS_CHARGEMENT;
        ouverture =
            essayerDeCharger<Enregistrement>(chemin, limite, chargement, nb, etat, lire, ranger);
    }
    if (ouverture == Ouverture::Reessayer) {
        // Remplacé à chaque essai : une fois encore, sous le verrou.
        nb = 0;
        if (!prendreVerrouDuChargement(etat)) {
            return -1;
        }
        Chargement chargement;
        chargement.signaler = signaler;
        chargement.dernier = true;
        ouverture =
            essayerDeCharger<Enregistrement>(chemin, limite, chargement, nb, etat, lire, ranger);
        rendreVerrou();
    }
    return ouverture == Ouverture::Echec ? -1 : nb;
}

/// Dès le chargement : annonce qu'un fichier qui n'a pas été lu en entier ne sera pas réécrit.
void annoncerLectureIncomplete(const char *chemin, const EtatFichier &etat);

// ---------------------------------------------------------------------------
// Sauvegarde d'une table à côté des autres sessions.

// Ce que chaque table fournit à la sauvegarde commune.
template <class Table> struct RegleTable {
    const char *chemin;
    /// Relit le fichier, en silence, pour la capacité de la table reçue.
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
/// "Fichier CHEMIN non réécrit : plus de capacite enregistrements avec les autres sessions."
void signalerTropDEnregistrements(const char *chemin, int capacite);

/// Sous le verrou : retire les temporaires laissés par des sauvegardes tuées, puis relit
/// pour la capacité de la session.
template <class Table>
void relireSousVerrou(const RegleTable<Table> &regle, const Table &session, Table &fichier) {
    oterTemporaires(regle.chemin);
    fichier.capacite = session.capacite;
    regle.relire(fichier);
}

/// Vrai quand la table de la session s'écrit telle quelle : le fichier est celui qu'elle a
/// chargé (ou manque toujours), ou il a été ôté depuis (elle l'écrit alors de nouveau).
inline bool tableTelleQuelle(const EtatFichier &charge, const EtatFichier &relu) {
    return memeFichier(charge, relu) || (charge.present && !relu.present);
}

/// La session (telle qu'elle a évolué depuis charge) ramenée sur le fichier d'aujourd'hui ;
/// NON_ECRIT, message écrit, quand le fichier relu ne se réécrit pas.
template <class Table>
int ramenerSurFichier(const Table &charge, const Table &session, const Table &fichier,
                      const RegleTable<Table> &regle, Table &resultat) {
    if (!fichier.fichier.luEnEntier) {
        signalerNonLuEnEntier(regle.chemin);
        return NON_ECRIT;
    }
    if (tableTelleQuelle(charge.fichier, fichier.fichier)) {
        resultat = session;
        return ECRIT;
    }
    if (!regle.fusionner(charge, session, fichier, resultat)) {
        signalerTropDEnregistrements(regle.chemin, session.capacite);
        return NON_ECRIT;
    }
    return ECRIT;
}

/// Sous le verrou, fichier venant d'être relu : y applique les changements de la session
/// s'il a changé depuis le chargement, puis le réécrit. ECRIT, ou NON_ECRIT après le message.
template <class Table>
int enregistrerSurRelu(const Table &session, const Table &charge, const Table &fichier,
                       const RegleTable<Table> &regle) {
    if (!session.fichier.luEnEntier) {
        signalerNonLuEnEntier(regle.chemin);
        return NON_ECRIT;
    }
    Table resultat;
    const int r = ramenerSurFichier(charge, session, fichier, regle, resultat);
    return r == ECRIT ? regle.ecrireFichier(resultat) : r;
}

/// Prend le verrou, relit le fichier, l'enregistre comme enregistrerSurRelu, rend le verrou.
template <class Table>
int enregistrerTable(const Table &session, const Table &charge, const RegleTable<Table> &regle) {
    if (!session.fichier.luEnEntier) {
        signalerNonLuEnEntier(regle.chemin);
        return NON_ECRIT;
    }
    prendreVerrou();
    Table fichier;
    relireSousVerrou(regle, session, fichier);
    const int r = enregistrerSurRelu(session, charge, fichier, regle);
    rendreVerrou();
    return r;
}

/// Sous le verrou déjà pris : relit le fichier (dans fichier, pour la sauvegarde qui suit) et
/// y ramène la session, qui le prend pour chargement ; ligne, une ligne chargée de la session,
/// devient celle qui en est la suite (INTROUVABLE : une autre session l'a supprimée). Faux
/// quand aucune valeur du fichier n'est sûre : le fichier relu ne se lit pas en entier, ou la
/// session ne l'avait pas lu en entier et il a changé depuis. Rien ne change alors, et la
/// sauvegarde le dira.
template <class Table>
bool rafraichirTable(Table &session, Table &charge, Table &fichier, const RegleTable<Table> &regle,
                     int &ligne) {
    relireSousVerrou(regle, session, fichier);
    if (!session.fichier.luEnEntier) {
        // Elle n'écrira pas ; ce qu'elle a chargé vaut encore si le fichier n'a pas bougé.
        return memeFichier(charge.fichier, fichier.fichier);
    }
    if (!fichier.fichier.luEnEntier) {
        return false;
    }
    if (tableTelleQuelle(charge.fichier, fichier.fichier)) {
        return true;
    }
    Table resultat;
    // Trop de lignes : la session reste telle quelle, et la sauvegarde le dira.
    if (regle.fusionner(charge, session, fichier, resultat)) {
        ligne = ligneSuivie(charge, session, fichier, resultat, ligne);
        session = resultat;
        charge = fichier;
    }
    return true;
}
