// Le tampon d'octets : textes formés de morceaux dans un tableau fixe, nombres formés en place
// (std::to_chars donne exactement le texte de printf : "%d", "%.2f", "%f"), et l'écriture
// entière sur un descripteur. La console comme les fichiers de données écrivent par lui.
#pragma once

#include <cstddef>
#include <cstring>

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
