// Pilote des boucles de saisie : lance une boucle une fois sur l'entrée standard,
// puis montre la valeur acceptée et le mot qui suit dans l'entrée.
//   pilote_saisie plainte-ligne|plainte-prompt|reprise int|float|double
// La plainte est "PLAINTE", la condition « strictement positif ».
#include <cstdio>
#include <cstring>

#include "saisie_lecture.h"
#include "saisie_processus.h"
#include "saisie_sortie.h"

namespace {

template <class T> bool positif(T v) { return v > T{0}; }

enum class Boucle { PlainteLigne, PlaintePrompt, Reprise };

template <class T> void lireUneFois(Boucle boucle, T &valeur) {
    switch (boucle) {
    case Boucle::PlainteLigne: lireAvecPlainte(valeur, positif<T>, "PLAINTE", Forme::Ligne); break;
    case Boucle::PlaintePrompt:
        lireAvecPlainte(valeur, positif<T>, "PLAINTE", Forme::Prompt);
        break;
    case Boucle::Reprise: lireAvecReprise(valeur, positif<T>, "PLAINTE"); break;
    }
}

// Le pilote n'est pas le programme : un %g de printf suffit pour montrer la valeur.
void ecrireTexte(const char *format, double v) {
    char texte[64];
    (void)std::snprintf(texte, sizeof texte, format, v);
    ecrirePrompt(texte);
}
void ecrireValeur(int v) { ecrire("valeur=", v, "\n"); }
void ecrireValeur(float v) { ecrireTexte("valeur=%g\n", static_cast<double>(v)); }
void ecrireValeur(double v) { ecrireTexte("valeur=%g\n", v); }

template <class T> void piloter(Boucle boucle) {
    T valeur{};
    lireUneFois(boucle, valeur);
    ecrireValeur(valeur);
}

int usage() {
    (void)std::fputs(
        "usage : pilote_saisie plainte-ligne|plainte-prompt|reprise int|float|double\n", stderr);
    return 64;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        return usage();
    }
    Boucle boucle{};
    if (std::strcmp(argv[1], "plainte-ligne") == 0) {
        boucle = Boucle::PlainteLigne;
    } else if (std::strcmp(argv[1], "plainte-prompt") == 0) {
        boucle = Boucle::PlaintePrompt;
    } else if (std::strcmp(argv[1], "reprise") == 0) {
        boucle = Boucle::Reprise;
    } else {
        return usage();
    }
    preparerProcessus();
    if (std::strcmp(argv[2], "int") == 0) {
        piloter<int>(boucle);
    } else if (std::strcmp(argv[2], "float") == 0) {
        piloter<float>(boucle);
    } else if (std::strcmp(argv[2], "double") == 0) {
        piloter<double>(boucle);
    } else {
        return usage();
    }
    char mot[64];
    bool tropLong = false;
    if (lireMot(entree(), mot, sizeof mot, tropLong) == Lecture::Ok) {
        ecrire("reste=", static_cast<const char *>(mot), "\n");
    } else {
        ecrire("reste=<fin>\n");
    }
    return statutFinal(0);
}
