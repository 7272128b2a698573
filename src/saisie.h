// Formes d'ecriture de la console et aides de lecture.
// Seul ce module analyse ce qui est lu (console comme fichiers de donnees) :
// la grammaire des nombres y est unique, et la sortie standard n'est vidée
// qu'au moment ou une lecture doit attendre.
#pragma once

#include <cstddef>

// Un flux d'octets lu par blocs sur un descripteur, avec regard en avant.
constexpr int TAILLE_TAMPON_FLUX = 4096;

struct Flux {
    int fd = -1;
    bool console = false; // la sortie standard est vidée avant d'attendre
    bool fin = false;     // fin atteinte (ou erreur de lecture)
    bool erreur = false;  // une lecture a échoué (autre chose que la fin)
    int debut = 0;
    int finDonnees = 0;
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
/// "%f" : réel simple précision ; dépassement vers l'infini = Echec.
Lecture lireReel(Flux &flux, float &valeur);
/// Cagnotte du registre : la même grammaire, plus "inf" et "nan" (avec un signe -),
/// tels que la sauvegarde écrit une cagnotte devenue non finie, pour la relire.
Lecture lireReelEnregistre(Flux &flux, float &valeur);
/// "%lf" : réel double précision ; dépassement vers l'infini = Echec.
Lecture lireDouble(Flux &flux, double &valeur);
/// "%s" : un mot lu en entier ; garde au plus taille-1 octets, tropLong sinon.
Lecture lireMot(Flux &flux, char *mot, std::size_t taille, bool &tropLong);

// Lectures simples sur l'entrée standard : la variable garde sa valeur en cas d'échec.
Lecture lire(int &valeur);
Lecture lire(float &valeur);
Lecture lire(double &valeur);

/// Lit un mot sur l'entrée standard ; sur un terminal, sans écho (puis un saut de ligne).
Lecture lireMotSecret(char *mot, std::size_t taille, bool &tropLong);

/// Jette les caractères jusqu'au prochain saut de ligne inclus ; rend la main en fin d'entrée.
void viderLigne();

/// Fin de l'entrée dans une boucle de saisie : message, rien n'est enregistré, statut 2.
[[noreturn]] void finDeSaisie();

// Formes d'écriture.
void ecrireLigne(const char *texte);
void ecrirePrompt(const char *texte);
/// Écriture formatée sur la sortie standard.
void ecrire(const char *format, ...) __attribute__((format(printf, 1, 2)));
/// Texte tel quel sur le flux d'erreur, après ce qui attend sur la sortie standard.
void ecrireErreur(const char *texte);
/// "fopen: " + la raison donnée par le système + saut de ligne, sur le flux d'erreur.
void ecrireErreurSysteme(int numeroErreur);

/// Accueil et cadre communs aux deux menus, jusqu'à la ligne de la question.
void ecrireEnteteMenu();

/// Sortie standard tamponnée en entier (sans allocation) ; à appeler au démarrage.
void initialiserConsole();

// Boucles de saisie.
enum class Forme { Ligne, Prompt };

template <class T> using Condition = bool (*)(T);

template <class T> bool sansCondition(T) { return true; }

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
