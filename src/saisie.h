// Console et lecture des données : formes d'écriture, aides de lecture, boucles de saisie.
// Seul ce module analyse ce qui est lu (console comme fichiers de données) : la grammaire
// des nombres y est unique. La sortie standard est un tampon à nous, vidé seulement quand
// une lecture doit attendre ; les nombres y sont formés en place, sans analyse de format.
//
// Quatre fichiers, un par tâche : saisie_lecture.cpp (lecture par blocs et grammaire des
// nombres), saisie_sortie.cpp (tampons d'écriture, nombres, flux d'erreur, statut de sortie
// et descripteurs standard), saisie_terminal.cpp (écho du terminal, signaux, image mémoire),
// saisie_menu.cpp (le cadre et les lignes d'option des deux menus).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Lecture

// Un flux d'octets lu par blocs sur un descripteur, avec regard en avant.
constexpr int TAILLE_TAMPON_FLUX = 4096;

struct Flux {
    int fd = -1;
    bool console = false; // la sortie standard est vidée avant d'attendre
    bool fin = false;     // fin atteinte (ou erreur de lecture)
    bool erreur = false;  // une lecture a échoué (autre chose que la fin)
    int raison = 0;       // et le errno de cet échec
    int debut = 0;
    int finDonnees = 0;
    // Octets reçus du descripteur et leur empreinte : un fichier relu se compare ainsi
    // à celui qui a été chargé, sans en garder une copie.
    std::uint64_t octetsRecus = 0;
    std::uint64_t empreinte = 0;
    char octets[TAILLE_TAMPON_FLUX];
};

// Résultat d'une conversion.
enum class Lecture {
    Ok,    // une valeur a été lue
    Echec, // texte qui n'est pas une valeur acceptable (laissé, ou chiffres consommés)
    Fin,   // fin des données avant toute valeur
};

/// Prépare un flux sur un descripteur déjà ouvert.
void initialiserFlux(Flux &flux, int fd, bool console);

/// Le flux de l'entrée standard.
Flux &entree();

/// "%d" : entier signé 32 bits ; hors bornes = Echec (chiffres consommés).
Lecture lireEntier(Flux &flux, int &valeur);
/// "%f" : réel simple précision, arrondi juste quelle que soit la longueur du texte ;
/// dépassement vers l'infini = Echec.
Lecture lireReel(Flux &flux, float &valeur);
/// "%lf" : réel double précision, mêmes règles.
Lecture lireDouble(Flux &flux, double &valeur);
/// "%s" : un mot lu en entier ; garde au plus taille-1 octets. refuse devient vrai quand
/// le mot est plus long, ou contient un octet nul (qui n'est pas un blanc).
Lecture lireMot(Flux &flux, char *mot, std::size_t taille, bool &refuse);

// Nombres d'un fichier de table : la même grammaire, mais le nombre doit être suivi d'un
// blanc ou de la fin du fichier, sans quoi l'enregistrement est mal formé (Echec).
Lecture lireEntierDeFichier(Flux &flux, int &valeur);
Lecture lireReelDeFichier(Flux &flux, float &valeur);
/// Mot d'un fichier : comme lireMot, mais la lecture s'arrête dès que le mot est refusé
/// (la suite ne compte plus, et le fichier peut être un périphérique sans fin).
Lecture lireMotDeFichier(Flux &flux, char *mot, std::size_t taille, bool &refuse);
/// Reçoit le reste du fichier, jusqu'à sa fin ou jusqu'à limite octets reçus en tout, sans
/// rien en lire : son empreinte couvre alors ce qui n'a pas été lu.
void recevoirLeReste(Flux &flux, std::uint64_t limite);
/// Cagnotte du registre : de plus, "inf", "-inf", "nan" et "-nan", tels que la sauvegarde
/// écrit une cagnotte devenue non finie.
Lecture lireCagnotteDeFichier(Flux &flux, float &valeur);

// Lectures simples sur l'entrée standard : la variable garde sa valeur en cas d'échec.
Lecture lire(int &valeur);
Lecture lire(float &valeur);
Lecture lire(double &valeur);

/// Lit un mot sur l'entrée standard ; sur un terminal, sans écho (puis un saut de ligne).
Lecture lireMotSecret(char *mot, std::size_t taille, bool &refuse);

/// Jette les caractères jusqu'au prochain saut de ligne inclus ; rend la main en fin d'entrée.
void viderLigne();

/// Fin de l'entrée dans une boucle de saisie : message, rien n'est enregistré, statut 2.
[[noreturn]] void finDeSaisie();

// ---------------------------------------------------------------------------
// Écriture

// Un tampon d'écriture sur un tableau fixe. Quand la place manque, liberer() le vide
// (sortie standard) ou refuse (nullptr) : le tampon est alors marqué débordé.
struct Tampon {
    char *octets;
    std::size_t capacite;
    std::size_t taille = 0;
    bool deborde = false;
    bool (*liberer)(Tampon &) = nullptr;
};

/// Un tampon fixe de N octets, qui refuse d'aller au-delà.
template <std::size_t N> struct TexteFixe {
    char octets[N];
    Tampon tampon{octets, N};
    TexteFixe() = default;
    TexteFixe(const TexteFixe &) = delete;
    TexteFixe &operator=(const TexteFixe &) = delete;
};

// Morceaux d'un texte formé : du texte tel quel, un entier ("%d"), un réel à deux
// décimales ("%.2f") ou à six ("%f", "%lf"). Un float est élargi en double d'abord.
struct DeuxDecimales {
    double valeur;
};
struct SixDecimales {
    double valeur;
};
inline DeuxDecimales deuxDecimales(float v) { return {static_cast<double>(v)}; }
inline SixDecimales sixDecimales(float v) { return {static_cast<double>(v)}; }
inline SixDecimales sixDecimales(double v) { return {v}; }

// Plus longs textes de nombres : signe et chiffres de la plus grande valeur.
constexpr std::size_t LONGUEUR_MAX_ENTIER = 11;         // -2147483648
constexpr std::size_t LONGUEUR_MAX_DEUX_DECIMALES = 43; // -3.4e38 : 39 chiffres, ".00"
constexpr std::size_t LONGUEUR_MAX_DOUBLE_SIX = 317;    // -1.8e308 : 309 chiffres, 7 de plus

/// Longueur d'un texte, calculable à la compilation (tailles des tampons).
constexpr std::size_t longueurTexte(const char *s) {
    std::size_t n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

void ajouterOctets(Tampon &t, const char *octets, std::size_t n);
// En ligne : la longueur d'un texte littéral se calcule à la compilation.
inline void ajouterMorceau(Tampon &t, const char *texte) {
    ajouterOctets(t, texte, std::strlen(texte));
}
void ajouterMorceau(Tampon &t, int v);
void ajouterMorceau(Tampon &t, DeuxDecimales v);
void ajouterMorceau(Tampon &t, SixDecimales v);

/// Ajoute les morceaux dans l'ordre.
template <class... Morceaux> void ajouter(Tampon &t, const Morceaux &...morceaux) {
    (ajouterMorceau(t, morceaux), ...);
}

/// Écrit les n octets sur le descripteur, jusqu'au dernier ; 0, ou la raison de l'échec.
/// Un descripteur non bloquant plein est attendu ; rien d'écrit sans erreur est un échec.
int toutEcrire(int fd, const char *octets, std::size_t n);

/// Le tampon de la sortie standard.
Tampon &sortieStandard();

// Formes d'écriture sur la sortie standard.
void ecrireLigne(const char *texte);
void ecrirePrompt(const char *texte);
/// Écriture formée de morceaux, dans l'ordre.
template <class... Morceaux> void ecrire(const Morceaux &...morceaux) {
    ajouter(sortieStandard(), morceaux...);
}

/// Écrit ce qui attend dans le tampon de la sortie standard.
void viderSortie();

/// Vide la sortie standard, puis retient tout ce qui s'écrit ensuite, sur la sortie standard
/// comme sur le flux d'erreur, jusqu'à libererSorties() : un terminal figé ou un tube plein
/// ne doit pas faire attendre les autres sessions derrière le verrou des sauvegardes.
void retenirSorties();
/// Écrit ce qui a été retenu, dans l'ordre où cela a été écrit, et cesse de retenir.
void libererSorties();

/// Texte tel quel sur le flux d'erreur, après ce qui attend sur la sortie standard.
void ecrireErreur(const char *texte);
/// Le texte formé dans un tampon, de même.
void ecrireErreur(const Tampon &texte);
/// Le même, précédé d'un saut de ligne si le flux d'erreur n'est pas en début de ligne.
void ecrireErreurEnDebutDeLigne(const Tampon &texte);
/// "fopen: " + la raison donnée par le système + saut de ligne, sur le flux d'erreur.
void ecrireErreurSysteme(int numeroErreur);

/// Vide la sortie standard et rend le statut de sortie : 4 après le message d'erreur
/// quand la sortie standard n'a pas pu être écrite, sinon le statut donné.
int statutFinal(int statut);
/// Termine le programme avec statutFinal(statut).
[[noreturn]] void terminerProgramme(int statut);

/// Accueil et cadre communs aux deux menus, jusqu'à la ligne de la question.
void ecrireEnteteMenu();
/// Ligne d'une option : "||\t" numéro " : " libellé "||".
void ecrireOptionMenu(int numero, const char *libelle);
/// Bas du cadre des menus.
void ecrirePiedMenu();

// ---------------------------------------------------------------------------
// Processus

/// À appeler au démarrage : rouvre sur /dev/null un descripteur standard fermé, pour
/// qu'aucun fichier de données ne le prenne, et ignore SIGXFSZ (un fichier trop grand
/// fait échouer l'écriture au lieu de tuer le programme en pleine sauvegarde).
void preparerProcessus();
/// Interdit tout fichier core à partir de maintenant : il pourrait contenir le mot de passe.
void interdireImageMemoire();

// ---------------------------------------------------------------------------
// Boucles de saisie

enum class Forme { Ligne, Prompt };

template <class T> using Condition = bool (*)(T);

template <class T> bool sansCondition(T) { return true; }

// Conditions des réponses, communes aux deux interfaces.
inline bool positif(int v) { return v > 0; }
inline bool positifOuNul(int v) { return v >= 0; }
inline bool positifReel(float v) { return v > 0.0F; }
/// Les confirmations se répondent par 0 ou 1 ; chaque interface dit lequel veut dire oui.
inline bool ouiOuNon(int v) { return v == 0 || v == 1; }

// ---------------------------------------------------------------------------
// Menus

/// Une option d'un menu : son numéro, son libellé tel qu'écrit (avec les tabulations qui
/// l'alignent ; nullptr : acceptée mais pas montrée) et ce qu'elle fait. Le tableau des
/// options donne à la fois le texte du menu, les choix acceptés et leur exécution.
template <class Action> struct OptionMenu {
    int numero;
    const char *libelle;
    Action action;
};

/// Le menu entier : en-tête, options montrées dans l'ordre du tableau, bas du cadre.
template <class Action, std::size_t N> void ecrireMenu(const OptionMenu<Action> (&options)[N]) {
    ecrireEnteteMenu();
    for (const OptionMenu<Action> &o : options) {
        if (o.libelle != nullptr) {
            ecrireOptionMenu(o.numero, o.libelle);
        }
    }
    ecrirePiedMenu();
}

/// L'option qui porte ce numéro, ou nullptr : le choix n'est pas accepté.
template <class Action, std::size_t N>
constexpr const OptionMenu<Action> *optionDuMenu(const OptionMenu<Action> (&options)[N],
                                                 int numero) {
    for (const OptionMenu<Action> &o : options) {
        if (o.numero == numero) {
            return &o;
        }
    }
    return nullptr;
}

/// Lit jusqu'à une valeur qui remplit la condition ; refuser() suit chaque refus.
/// La fin de l'entrée arrête le programme au lieu de recommencer.
template <class T, class Refus> void lireJusquA(T &valeur, Condition<T> condition, Refus refuser) {
    for (;;) {
        T lu = valeur;
        const Lecture r = lire(lu);
        if (r == Lecture::Ok && condition(lu)) {
            valeur = lu;
            return;
        }
        if (r == Lecture::Fin) {
            finDeSaisie();
        }
        refuser();
    }
}

/// Plainte écrite pendant que la ligne refusée est encore là, puis ligne jetée.
template <class T>
void lireAvecPlainte(T &valeur, Condition<T> condition, const char *plainte, Forme forme) {
    lireJusquA(valeur, condition, [&] {
        if (forme == Forme::Ligne) {
            ecrireLigne(plainte);
        } else {
            ecrirePrompt(plainte);
        }
        viderLigne();
    });
}

/// Ligne refusée jetée d'abord, puis la plainte en invite : la réponse suit la plainte.
template <class T> void lireAvecReprise(T &valeur, Condition<T> condition, const char *plainte) {
    lireJusquA(valeur, condition, [&] {
        viderLigne();
        ecrirePrompt(plainte);
    });
}
