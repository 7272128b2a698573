// Lecture : flux d'octets lus par blocs, grammaire des nombres, mots, et les boucles de saisie
// qui redemandent jusqu'à une réponse acceptée. Seul ce module analyse ce qui est lu (console
// comme fichiers de données) : la grammaire des nombres y est unique.
#pragma once

#include <cstddef>
#include <cstdint>

#include "saisie_sortie.h"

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
