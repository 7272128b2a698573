// Un flux d'octets lu par blocs sur un descripteur, et la grammaire unique des nombres et des
// mots : seul ce module analyse ce qui est lu, console comme fichiers de données.
#pragma once

#include <cstddef>
#include <cstdint>

// Un flux d'octets lu par blocs sur un descripteur, avec regard en avant.
constexpr int TAILLE_TAMPON_FLUX = 4096;

struct Flux {
    int fd = -1;
    // La console : appelé avant une lecture qui devrait attendre ; un fichier n'en a pas, et
    // ses octets reçus ont une empreinte.
    void (*avantAttente)(int fd) = nullptr;
    bool fin = false;    // fin atteinte (ou erreur de lecture)
    bool erreur = false; // une lecture a échoué (autre chose que la fin)
    int raison = 0;      // et le errno de cet échec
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

/// Prépare un flux sur un descripteur déjà ouvert (avantAttente : nullptr pour un fichier).
void initialiserFlux(Flux &flux, int fd, void (*avantAttente)(int fd));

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
/// Cagnotte du registre : de plus, "inf", "-inf", "nan" et "-nan", tels que la sauvegarde
/// écrit une cagnotte devenue non finie.
Lecture lireCagnotteDeFichier(Flux &flux, float &valeur);
/// Jette les octets jusqu'au prochain saut de ligne inclus, ou jusqu'à la fin.
void sauterLigne(Flux &flux);
