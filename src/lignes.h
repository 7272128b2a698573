// Une ligne de chaque table, décrite une seule fois : la ligne à part (LigneArticle,
// LigneClient) et la liste de ses colonnes, chacune avec son rôle à la fusion des sauvegardes.
// Lire, poser, copier, retirer, comparer et fusionner une ligne passent tous par cette liste :
// une colonne de plus s'ajoute ici (et à son tableau dans tables.h), à la forme de son fichier
// et à ses écrans, nulle part ailleurs.
#pragma once

#include <cstddef>
#include <tuple>

#include "tables.h"

// Le rôle d'une colonne à la fusion (fusion.h).
enum class Role {
    Cle,    // la référence, le numéro : celle du fichier
    Valeur, // celle de la session si elle l'a changée, sinon celle du fichier
    Solde,  // changée des deux côtés : les deux changements restent
};

// Une colonne : son rôle, le champ de la ligne à part, le tableau de la table.
template <Role R, class Ligne, class Table, class T> struct Colonne {
    static constexpr Role role = R;
    T Ligne::*champ;
    T (Table::*tableau)[CAPACITE];
};

template <Role R, class Ligne, class Table, class T>
constexpr Colonne<R, Ligne, Table, T> colonne(T Ligne::*champ, T (Table::*tableau)[CAPACITE]) {
    return {champ, tableau};
}

struct LigneArticle {
    int ref = 0;
    float poids = 0.0F;
    float volume = 0.0F;
    float prix = 0.0F;
};

// Ses valeurs par défaut sont celles d'un client nouveau : cagnotte 0, actif.
struct LigneClient {
    int numero = 0;
    float cagnotte = 0.0F;
    int etat = ACTIF;
};

// Ce qui décrit une table : sa ligne, ses colonnes, son nombre de lignes.
template <class Table> struct Description;

template <> struct Description<TableArticles> {
    using Ligne = LigneArticle;
    static constexpr auto colonnes =
        std::make_tuple(colonne<Role::Cle>(&LigneArticle::ref, &TableArticles::ref),
                        colonne<Role::Valeur>(&LigneArticle::poids, &TableArticles::poids),
                        colonne<Role::Valeur>(&LigneArticle::volume, &TableArticles::volume),
                        colonne<Role::Valeur>(&LigneArticle::prix, &TableArticles::prix));
    static constexpr int TableArticles::*nombre = &TableArticles::nbArticles;
    // Ajouté sous la même clé par une autre session : l'article prend les valeurs de celle-ci.
    static constexpr bool ajoutFusionne = false;
};

template <> struct Description<TableClients> {
    using Ligne = LigneClient;
    static constexpr auto colonnes =
        std::make_tuple(colonne<Role::Cle>(&LigneClient::numero, &TableClients::numero),
                        colonne<Role::Solde>(&LigneClient::cagnotte, &TableClients::cagnotte),
                        colonne<Role::Valeur>(&LigneClient::etat, &TableClients::etat));
    static constexpr int TableClients::*nombre = &TableClients::nbClients;
    // Ajouté sous la même clé par une autre session : fusionné comme si la session l'avait
    // chargé tel qu'un client nouveau (LigneClient{}).
    static constexpr bool ajoutFusionne = true;
};

template <class Table> using LigneDe = typename Description<Table>::Ligne;

/// f(colonne) pour chaque colonne de la table, dans l'ordre.
template <class Table, class F> constexpr void pourChaqueColonne(F &&f) {
    std::apply([&f](const auto &...c) { (f(c), ...); }, Description<Table>::colonnes);
}

template <class Table> int &nombreDeLignes(Table &t) { return t.*Description<Table>::nombre; }
template <class Table> int nombreDeLignes(const Table &t) { return t.*Description<Table>::nombre; }

/// La clé de la ligne i.
template <class Table> int cleDe(const Table &t, int i) {
    return (t.*std::get<0>(Description<Table>::colonnes).tableau)[i];
}
/// La colonne des clés.
template <class Table> const int *clesDe(const Table &t) {
    return t.*std::get<0>(Description<Table>::colonnes).tableau;
}

/// La ligne i, à part.
template <class Table> LigneDe<Table> ligneDe(const Table &t, int i) {
    LigneDe<Table> l;
    pourChaqueColonne<Table>([&](const auto &c) { l.*c.champ = (t.*c.tableau)[i]; });
    return l;
}

/// La ligne mise en ligne i (l'origine n'est pas une colonne : à part).
template <class Table> void poserLigne(Table &t, int i, const LigneDe<Table> &l) {
    pourChaqueColonne<Table>([&](const auto &c) { (t.*c.tableau)[i] = l.*c.champ; });
}

/// La ligne s de source copiée en ligne i de dest.
template <class Table> void copierLigne(const Table &source, int s, Table &dest, int i) {
    pourChaqueColonne<Table>([&](const auto &c) { (dest.*c.tableau)[i] = (source.*c.tableau)[s]; });
}

/// Retire la ligne index en gardant l'ordre des suivantes (leurs origines comprises).
template <class Table> void retirerLigne(Table &t, int index) {
    int &n = nombreDeLignes(t);
    for (int j = index; j + 1 < n; ++j) {
        copierLigne(t, j + 1, t, j);
        t.origine[j] = t.origine[j + 1];
    }
    --n;
}

/// Ajoute la ligne à la fin, comme un ajout de la session (aucune ligne du chargement).
template <class Table> void ajouterLigne(Table &t, const LigneDe<Table> &l) {
    const int i = nombreDeLignes(t)++;
    poserLigne(t, i, l);
    t.origine[i] = AJOUTEE;
}
