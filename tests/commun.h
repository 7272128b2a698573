// Outils communs des tests qui lancent le vrai programme : dossier jetable,
// lecture et écriture de fichiers entiers, lancement avec entrée, sorties
// capturées et délai maximal ; relevé d'un arbre de fichiers pour comparer
// « avant » et « après », et textes rendus lisibles dans les messages d'échec.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace fs = std::filesystem;

constexpr auto kDelaiMax = std::chrono::seconds(20);
// Une boucle folle ne doit pas remplir la mémoire : au-delà, on jette.
constexpr std::size_t kSortieMax = 16u << 20;

/// Contenu entier d'un fichier, ou rien s'il ne se lit pas.
std::optional<std::string> lire_fichier(const fs::path &chemin);
/// Remplace le contenu d'un fichier ; faux en cas d'échec.
bool ecrire_fichier(const fs::path &chemin, const std::string &contenu);
/// Rend tout l'arbre parcourable et modifiable : un cas peut avoir retiré des droits.
void rendre_accessible(const fs::path &p);
/// Copie du programme testé dans dossier, exécutable par tous : un test qui le lance sous
/// un autre compte ne dépend pas des droits du dossier de construction. Vide en cas d'échec.
fs::path copie_du_programme(const fs::path &dossier);

/// Nom de test GoogleTest tiré d'un nom de cas : ce qui n'est ni lettre ni chiffre devient _.
std::string nom_de_test(const std::string &nom);

/// Générateur de noms des tests paramétrés dont chaque cas a un champ nom.
struct NomDuCas {
    template <class Info> std::string operator()(const Info &info) const {
        return nom_de_test(info.param.nom);
    }
};

// Dossier jetable, effacé même quand le test échoue ; le préfixe dit quel
// fichier de tests l'a laissé s'il reste. Dans parent s'il est donné, sinon sous TMPDIR.
class DossierJetable {
  public:
    explicit DossierJetable(const char *prefixe = "magasin_cas", const fs::path &parent = {}) {
        const char *tmp = std::getenv("TMPDIR");
        const std::string base = !parent.empty()                  ? parent.string()
                                 : tmp != nullptr && *tmp != '\0' ? tmp
                                                                  : "/tmp";
        std::string modele = base + "/" + prefixe + "_XXXXXX";
        std::vector<char> tampon(modele.begin(), modele.end());
        tampon.push_back('\0');
        if (mkdtemp(tampon.data()) != nullptr)
            chemin_ = tampon.data();
        else
            erreur_ = modele + ": " + std::strerror(errno);
    }
    ~DossierJetable() {
        if (chemin_.empty())
            return;
        rendre_accessible(chemin_);
        std::error_code ec;
        fs::remove_all(chemin_, ec);
    }
    DossierJetable(const DossierJetable &) = delete;
    DossierJetable &operator=(const DossierJetable &) = delete;

    const fs::path &chemin() const { return chemin_; }
    const std::string &erreur() const { return erreur_; }

  private:
    fs::path chemin_;
    std::string erreur_;
};

struct Execution {
    bool lance = false;
    std::string echec; // pourquoi il n'a pas pu être lancé
    bool delai_depasse = false;
    int statut = 0; // au sens de waitpid
    std::string sortie;
    std::string erreurs;
};

/// Statut au sens de waitpid, en texte lisible ("0", "signal 11 (...)").
std::string statut_texte(int statut);
/// Vrai quand le processus a été lancé, a fini dans le délai et est sorti avec ce code.
bool termine_avec(const Execution &r, int code);

/// Côté enfant, avant exec : groupe à part, signaux par défaut, masque 022.
void preparer_enfant();
/// Côté enfant, quand un appel échoue avant exec : « quoi: raison » sur l'erreur
/// standard par write seul (rien d'autre n'est sûr après fork), puis sortie 127.
[[noreturn]] void mourir_enfant(const char *quoi);

/// Lance args dans le dossier repertoire, le fichier entree sur l'entrée standard ; sorties
/// capturées par des tubes.
Execution executer(const std::vector<std::string> &args, const fs::path &repertoire,
                   const fs::path &entree);

// ---------------------------------------------------------------------------
// Un processus mené pas à pas : descripteurs standard, compte et limite de taille réglés
// juste avant exec ; l'entrée tapée par morceaux, les sorties lues au fil de l'eau.

/// L'utilisateur et le groupe ordinaires (nobody, nogroup) que root prend pour un autre.
constexpr uid_t kAutreUtilisateur = 65534;
constexpr gid_t kAutreGroupe = 65534;

enum class Entree { Tube, Fermee };
/// NonBloquante : un tube dont le côté du programme est en O_NONBLOCK ; Pleine : /dev/full ;
/// SansLecteur : un tube dont personne ne lit.
enum class Sortie { Tube, NonBloquante, Fermee, Pleine, SansLecteur };
enum class Erreurs { Tube, Fermees };

struct Reglages {
    Entree entree = Entree::Tube;
    Sortie sortie = Sortie::Tube;
    Erreurs erreurs = Erreurs::Tube;
    bool autreUtilisateur = false;     // lancé sous kAutreUtilisateur (root seulement)
    std::optional<rlim_t> tailleMax{}; // RLIMIT_FSIZE, en octets
};

struct Fin {
    std::string sortie;
    std::string erreurs;
    int statut = 0; // au sens de waitpid
    bool delaiDepasse = false;
};

/// Le code de sortie, ou 128 + le numéro du signal qui l'a tué.
int code_de_sortie(const Fin &fin);

class Processus {
  public:
    /// Lance args (programme puis arguments) dans dossier (vide : celui du test). Sous un
    /// autre compte, le programme est lancé d'une copie dans dossier.
    Processus(std::vector<std::string> args, const fs::path &dossier, const Reglages &reglages);
    /// Le programme testé, sans argument.
    Processus(const fs::path &dossier, const Reglages &reglages)
        : Processus({MAGASIN_BIN}, dossier, reglages) {}
    ~Processus();
    Processus(const Processus &) = delete;
    Processus &operator=(const Processus &) = delete;

    /// Pourquoi il n'a pas pu être lancé ; vide sinon.
    const std::string &echec() const { return echec_; }
    pid_t pid() const { return pid_; }

    /// Écrit sur son entrée ; faux quand tout n'a pas pu l'être.
    bool taper(const std::string &texte);
    /// Ferme son entrée.
    void finirEntree() { fermer(entree_); }
    /// Lit la sortie jusqu'à y voir le texte ; faux au délai dépassé ou à sa fin.
    bool attendreSortie(const std::string &texte);
    /// Lit les deux sorties jusqu'à voir le texte sur le flux d'erreur ; faux au délai dépassé
    /// ou à sa fin.
    bool attendreErreurs(const std::string &texte);
    /// Lit la sortie jusqu'à en avoir voulu octets ou jusqu'au délai ; ce qui est lu.
    const std::string &lireSortie(std::size_t voulu, std::chrono::milliseconds delai);
    /// Attend, sans rien lire, qu'il soit arrêté dans poll sans délai : le tube de sa sortie,
    /// non bloquant, refuse ses octets et il attend la place (/proc/PID/syscall, lisible tant
    /// qu'aucun mot de passe n'a été demandé). Faux au délai ou s'il n'est plus là.
    bool attendreArretSurLaSortie();
    /// Ferme l'entrée, lit tout, attend la fin ; au délai dépassé, le groupe est tué.
    Fin terminer();

  private:
    static void fermer(int &fd);
    bool lireUnPeu(std::chrono::steady_clock::time_point limite);

    pid_t pid_ = -1;
    int entree_ = -1;
    int sortie_ = -1;
    int erreurs_ = -1;
    std::string echec_;
    Fin fin_;
};

// ---------------------------------------------------------------------------
// Textes lisibles dans les messages d'échec

/// Rendu de visible() : ligne pour ligne, ou tout sur une seule ligne.
enum class Rendu { Lignes, UneLigne };

/// Forme façon cat -A : tabulation ^I, fin de ligne $, autres contrôles ^X, DEL ^? ; les
/// octets UTF-8 restent tels quels pour que le français se lise. En Lignes, chaque $ est
/// suivi d'un saut de ligne et une dernière ligne incomplète en reçoit un (sans $).
std::string visible(const std::string &s, Rendu rendu = Rendu::Lignes);

/// Vide quand les textes sont égaux ; sinon le premier octet différent (ligne, colonne,
/// tailles) puis le diff ligne à ligne de leurs formes visibles : « - » attendu, « + » obtenu.
std::string ecart_textes(const std::string &attendu, const std::string &obtenu);

/// Échec non fatal avec ecart_textes quand les textes diffèrent ; vrai s'ils sont égaux.
bool comparer_textes(const std::string &quoi, const std::string &attendu,
                     const std::string &obtenu);

// ---------------------------------------------------------------------------
// Relevé d'un arbre de fichiers : genre, droits, octets ou cible de chaque entrée

enum class Genre { Fichier, Dossier, Lien, Tube, Autre };

/// Le genre en clair, pour les messages : "regular file", "directory"…
const char *nom_du_genre(Genre genre);

struct Noeud {
    Genre genre = Genre::Autre;
    unsigned mode = 0;     // bits de droits (07777)
    std::string contenu;   // octets d'un fichier, cible d'un lien
    std::string illisible; // pourquoi le contenu ou la liste manque ; vide quand tout est lu
};

/// Chemin relatif à la racine, parties séparées par « / » ("donnee/client.txt") → entrée.
using Releve = std::map<std::string, Noeud>;

/// Le verrou des sauvegardes, donnee/.verrou : chaque sauvegarde le crée vide et il n'est
/// jamais retiré, ce n'est donc pas un changement. Caché tant qu'il est un fichier ordinaire
/// vide ; non vide ou d'un autre genre, il est relevé comme le reste.
enum class VerrouVide { Cache, Montre };

/// Tout ce qui est sous racine, racine exclue ; un lien est noté, jamais suivi, et un tube
/// n'est pas ouvert. Vide si racine n'est pas un dossier lisible.
Releve relever(const fs::path &racine, VerrouVide verrou = VerrouVide::Cache);

/// Une ligne par entrée : chemin, genre, droits, puis octets ou cible sur une ligne (forme
/// visible). Deux descriptions égales : mêmes entrées, mêmes genres, droits et octets.
std::string decrire(const Releve &releve);

/// Noms des entrées posées directement sous la racine du relevé, dans l'ordre.
std::vector<std::string> noms_en_tete(const Releve &releve);

// ---------------------------------------------------------------------------
// Écrans formés par le programme lui-même

/// Ce qu'ecrire() forme dans le tampon de la sortie standard du programme, retiré du tampon
/// sans être écrit : un menu tel que le programme l'écrit, sans en garder de copie.
std::string ecran_du_programme(void (*ecrire)());

// ---------------------------------------------------------------------------
// Messages attendus, formés des textes du programme (textes.h)

/// Le texte suivi d'un saut de ligne, comme ecrireLigne l'écrit.
std::string ligne(const char *texte);
/// Le rapport du système quand un fichier ne s'ouvre pas : "fopen: " et la raison.
std::string echec_systeme(int numero_erreur);
/// "Fichier CHEMIN non réécrit : il n'a pas été lu en entier."
std::string non_reecrit(const std::string &chemin);
/// "Fichier CHEMIN : lecture incomplète, il ne sera pas réécrit."
std::string lecture_incomplete(const std::string &chemin);
/// "Fichier CHEMIN non réécrit : plus de N enregistrements avec les autres sessions."
std::string trop_d_enregistrements(const std::string &chemin, int capacite);
/// "Verrou donnee/.verrou inutilisable : RAISON ; enregistrement sans verrou."
std::string verrou_inutilisable(const std::string &raison);

// ---------------------------------------------------------------------------
// Attendus tirés des constantes du programme (tables.h)

/// Le crédit de la cagnotte pour une ligne de ce prix : TAUX_CAGNOTTE du prix.
double credit_de(double prix_ligne);
/// "%.2f" de la valeur, comme les fichiers et les écrans l'écrivent.
std::string deux_decimales(double valeur);
/// La cagnotte telle que le registre l'écrit quand une session relit solde (tel que le
/// fichier l'écrit), le crédite d'une ligne de ce prix, en déduit le montant deduit (tel que
/// le client le tape ; vide : aucune déduction) et enregistre. Le crédit est celui du
/// programme (crediter_cagnotte, TAUX_CAGNOTTE), la déduction aussi, en float : tout solde
/// attendu qui suit le taux se forme ici.
std::string solde_credite(const std::string &solde, float prix_ligne,
                          const std::string &deduit = "");
