// Banc de fuzzing de la fusion des sauvegardes à plusieurs sessions. Une entrée se lit
// comme trois tables du même genre (articles ou clients) : telle que la session l'a
// chargée, telle qu'elle l'a changée, telle que son fichier la donne maintenant. Le
// résultat de la fusion est comparé à ce que les règles disent, ligne par ligne, puis à
// la règle de l'argent : aucune fusion ne crée ni ne détruit d'argent. Toute différence
// arrête le banc (abort).
//
// Format : un octet d'en-tête (genre de table, façon de bâtir les tables, étendue des
// clés), puis les tables. Une table libre : un octet de taille (modulo 101), puis pour
// chaque ligne une clé et ses champs (et, pour une session libre, un octet d'origine).
// Une table dérivée : un octet de nombre d'opérations faites sur la table chargée par les
// fonctions du programme (supprimer la première ligne d'une clé ou une ligne quelconque,
// changer un champ, créditer, ajouter une clé absente, supprimer une clé puis la rajouter),
// et, pour le fichier, des retouches à la main (une ligne insérée n'importe où, même de clé
// répétée ; un champ changé n'importe où). Un champ se lit sur un octet (une petite
// palette, où l'infini, NaN et -0 figurent) ou sur cinq (ses 32 bits). Les clés sont
// petites : les répétitions et les collisions entre côtés sont fréquentes. Les octets
// manquants valent 0.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#include "catalogue.h"
#include "client.h"
#include "fusion.h"
#include "responsable.h"
#include "tables.h"

namespace {

constexpr int CHAMPS = 3;
constexpr int CAGNOTTE = 0;
constexpr int ETAT = 1;

// Une ligne sous une forme commune aux deux tables : les champs en bits.
struct Ligne {
    int cle;
    std::uint32_t champ[CHAMPS];
};

// origine : pour une session, la ligne chargée d'où vient chaque ligne (AJOUTEE pour un
// ajout), tenue par le banc à côté de celle du programme ; pour les autres, le rang.
struct Lignes {
    Ligne l[CAPACITE];
    int origine[CAPACITE];
    int n = 0;
};

enum class Genre { Articles, Clients };

[[noreturn]] void violation(const char *regle) {
    std::fprintf(stderr, "règle de fusion violée : %s\n", regle);
    std::abort();
}

void exiger(bool condition, const char *regle) {
    if (!condition) {
        violation(regle);
    }
}

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
float flottant(std::uint32_t v) { return std::bit_cast<float>(v); }

class Octets {
  public:
    Octets(const std::uint8_t *p, std::size_t n) : p_(p), n_(n) {}
    std::uint8_t lire() {
        if (n_ == 0) {
            return 0;
        }
        --n_;
        return *p_++;
    }
    std::uint32_t lire32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | lire();
        }
        return v;
    }

  private:
    const std::uint8_t *p_;
    std::size_t n_;
};

struct Lecteur {
    Octets octets;
    Genre genre;
    int etendueCles;

    int cle() { return static_cast<int>(octets.lire() % etendueCles) - 1; }

    std::uint32_t valeur() {
        const std::uint8_t c = octets.lire();
        if ((c & 0x80) != 0) {
            return octets.lire32();
        }
        constexpr float inf = std::numeric_limits<float>::infinity();
        const float palette[] = {0.0F,  1.0F,  2.5F,          0.1F,           -1.0F,
                                 1e30F, inf,   -inf,          -0.0F,          12.5F,
                                 0.5F,  3e38F, std::nanf(""), -std::nanf(""), 1e-45F};
        return bits(palette[c % std::size(palette)]);
    }

    // L'état d'un client est un entier : 0 et 1 le plus souvent, parfois n'importe lequel.
    std::uint32_t champ(int i) {
        if (genre == Genre::Clients && i == ETAT) {
            const std::uint8_t c = octets.lire();
            return (c & 0x80) != 0 ? octets.lire32() : c % 3U;
        }
        if (genre == Genre::Clients && i == 2) {
            return 0;
        }
        return valeur();
    }

    Ligne ligne(int cle) {
        Ligne l{cle, {}};
        for (int i = 0; i < CHAMPS; ++i) {
            l.champ[i] = champ(i);
        }
        return l;
    }

    void libre(Lignes &t) {
        t.n = octets.lire() % (CAPACITE + 1);
        for (int i = 0; i < t.n; ++i) {
            t.l[i] = ligne(cle());
            t.origine[i] = i;
        }
    }

    // Une session libre : chaque ligne dit d'où elle vient. Le plus souvent d'une ligne
    // chargée de sa clé (la suivante non prise, ou n'importe laquelle, déjà prise ou non),
    // parfois d'aucune (un ajout), parfois d'un rang hors du chargement.
    void sessionLibre(const Lignes &charge, Lignes &m) {
        m.n = octets.lire() % (CAPACITE + 1);
        bool prise[CAPACITE] = {};
        for (int i = 0; i < m.n; ++i) {
            m.l[i] = ligne(cle());
            const std::uint8_t o = octets.lire();
            int memes[CAPACITE];
            int n = 0;
            for (int b = 0; b < charge.n; ++b) {
                if (charge.l[b].cle == m.l[i].cle) {
                    memes[n++] = b;
                }
            }
            int origine = AJOUTEE;
            if (o % 4 == 1) {
                for (int k = 0; k < n && origine == AJOUTEE; ++k) {
                    if (!prise[memes[k]]) {
                        origine = memes[k];
                    }
                }
            } else if (o % 4 == 2 && n > 0) {
                origine = memes[(o / 4) % n];
            } else if (o % 4 == 3) {
                origine = (o & 0x10) != 0 ? charge.n + (o / 32) : -2 - (o / 32);
            }
            if (origine >= 0 && origine < charge.n) {
                prise[origine] = true;
            }
            m.origine[i] = origine;
        }
    }
};

// ---------------------------------------------------------------------------
// Passage aux tables du programme et retour.

void versTable(const Lignes &l, TableArticles &t) {
    t.nbArticles = l.n;
    for (int i = 0; i < l.n; ++i) {
        t.ref[i] = l.l[i].cle;
        t.poids[i] = flottant(l.l[i].champ[0]);
        t.volume[i] = flottant(l.l[i].champ[1]);
        t.prix[i] = flottant(l.l[i].champ[2]);
        t.origine[i] = l.origine[i];
    }
}

void versTable(const Lignes &l, TableClients &t) {
    t.nbClients = l.n;
    for (int i = 0; i < l.n; ++i) {
        t.numero[i] = l.l[i].cle;
        t.cagnotte[i] = flottant(l.l[i].champ[CAGNOTTE]);
        t.etat[i] = static_cast<int>(l.l[i].champ[ETAT]);
        t.origine[i] = l.origine[i];
    }
}

void depuisTable(const TableArticles &t, Lignes &l) {
    l.n = t.nbArticles;
    for (int i = 0; i < l.n; ++i) {
        l.l[i] = {t.ref[i], {bits(t.poids[i]), bits(t.volume[i]), bits(t.prix[i])}};
        l.origine[i] = t.origine[i];
    }
}

void depuisTable(const TableClients &t, Lignes &l) {
    l.n = t.nbClients;
    for (int i = 0; i < l.n; ++i) {
        l.l[i] = {t.numero[i], {bits(t.cagnotte[i]), static_cast<std::uint32_t>(t.etat[i]), 0}};
        l.origine[i] = t.origine[i];
    }
}

// ---------------------------------------------------------------------------
// Les opérations du programme, par ses propres fonctions, sur une copie de la table
// chargée. Le banc tient à côté l'identité de chaque ligne (verite) et exige à la fin que
// les origines du programme la donnent.

int &nombre(TableArticles &t) { return t.nbArticles; }
int &nombre(TableClients &t) { return t.nbClients; }
int premiere(const TableArticles &t, int cle) {
    return trouver_index_article(cle, t.ref, t.nbArticles);
}
int premiere(const TableClients &t, int cle) {
    return trouver_index_client(cle, t.numero, t.nbClients);
}
int cleDe(const TableArticles &t, int i) { return t.ref[i]; }
int cleDe(const TableClients &t, int i) { return t.numero[i]; }
void retirer(TableArticles &t, int i) { retirerArticle(t, i); }
void retirer(TableClients &t, int i) { retirerClient(t, i); }

void poser(TableArticles &t, int i, int c, std::uint32_t v) {
    float *champs[] = {t.poids, t.volume, t.prix};
    champs[c][i] = flottant(v);
}

void poser(TableClients &t, int i, int c, std::uint32_t v) {
    if (c == CAGNOTTE) {
        t.cagnotte[i] = flottant(v);
    } else {
        t.etat[i] = static_cast<int>(v);
    }
}

// Le responsable ajoute une clé absente : un article avec ses valeurs, un client neuf.
void ajouterNeuve(TableArticles &t, int cle, Lecteur &lire) {
    const Ligne l = lire.ligne(cle);
    exiger(insererArticle(
               t, CAPACITE,
               {cle, flottant(l.champ[0]), flottant(l.champ[1]), flottant(l.champ[2])}) == AJOUT_OK,
           "ajout d'une référence absente");
}

void ajouterNeuve(TableClients &t, int cle, Lecteur &) {
    const int i = t.nbClients++;
    t.numero[i] = cle;
    t.cagnotte[i] = 0.0F;
    t.etat[i] = ACTIF;
    t.origine[i] = AJOUTEE;
}

// Une retouche à la main du fichier : une ligne insérée à la place p.
void insererALaMain(TableArticles &t, int p, const Ligne &l) {
    for (int j = t.nbArticles++; j > p; --j) {
        t.ref[j] = t.ref[j - 1];
        t.poids[j] = t.poids[j - 1];
        t.volume[j] = t.volume[j - 1];
        t.prix[j] = t.prix[j - 1];
        t.origine[j] = t.origine[j - 1];
    }
    t.ref[p] = l.cle;
    t.origine[p] = AJOUTEE;
    for (int c = 0; c < CHAMPS; ++c) {
        poser(t, p, c, l.champ[c]);
    }
}

void insererALaMain(TableClients &t, int p, const Ligne &l) {
    for (int j = t.nbClients++; j > p; --j) {
        t.numero[j] = t.numero[j - 1];
        t.cagnotte[j] = t.cagnotte[j - 1];
        t.etat[j] = t.etat[j - 1];
        t.origine[j] = t.origine[j - 1];
    }
    t.numero[p] = l.cle;
    t.origine[p] = AJOUTEE;
    poser(t, p, CAGNOTTE, l.champ[CAGNOTTE]);
    poser(t, p, ETAT, l.champ[ETAT]);
}

struct Derivee {
    int verite[CAPACITE];

    template <class Table> void retirerLigne(Table &t, int i) {
        retirer(t, i);
        for (int j = i; j < nombre(t); ++j) {
            verite[j] = verite[j + 1];
        }
    }

    template <class Table> void ajouter(Table &t, int cle, Lecteur &lire) {
        if (premiere(t, cle) != INTROUVABLE || nombre(t) >= CAPACITE) {
            return; // « déjà existant », « tableau plein »
        }
        verite[nombre(t)] = AJOUTEE;
        ajouterNeuve(t, cle, lire);
    }

    // Changer : un client change de cagnotte (une déduction) ou d'état ; un article reçoit
    // ses trois champs, chacun nouveau ou gardé.
    template <class Table> void changer(Table &t, int i, Lecteur &lire) {
        if (lire.genre == Genre::Clients) {
            const int c = lire.octets.lire() % 2;
            poser(t, i, c, lire.champ(c));
            return;
        }
        const std::uint8_t masque = lire.octets.lire();
        for (int c = 0; c < CHAMPS; ++c) {
            if ((masque >> c & 1) != 0) {
                poser(t, i, c, lire.champ(c));
            }
        }
    }

    template <class Table> void operation(Table &t, Lecteur &lire, bool aLaMain) {
        const std::uint8_t op = lire.octets.lire() % 8;
        const int n = nombre(t);
        const int i = n > 0 ? lire.octets.lire() % n : 0;
        // La plupart des opérations du programme portent sur la première ligne d'une clé.
        const int premiereDeCle = n > 0 ? premiere(t, cleDe(t, i)) : 0;
        if (op == 4 || (op == 6 && !aLaMain)) {
            ajouter(t, lire.cle(), lire);
        } else if (n == 0) {
            return;
        } else if (op == 0) {
            retirerLigne(t, premiereDeCle);
        } else if (op == 1) {
            retirerLigne(t, i);
        } else if (op == 2 || (op == 7 && !aLaMain)) {
            changer(t, premiereDeCle, lire);
        } else if (op == 3) {
            if constexpr (std::is_same_v<Table, TableClients>) {
                crediter_cagnotte(t.cagnotte[premiereDeCle], flottant(lire.valeur()));
            } else {
                changer(t, premiereDeCle, lire);
            }
        } else if (op == 5) {
            // Supprimer la clé (ligne après ligne, comme le responsable), puis la rajouter.
            const int cle = cleDe(t, i);
            for (int j = premiere(t, cle); j != INTROUVABLE; j = premiere(t, cle)) {
                retirerLigne(t, j);
            }
            ajouter(t, cle, lire);
        } else if (op == 6 && n < CAPACITE) {
            const int p = lire.octets.lire() % (n + 1);
            insererALaMain(t, p, lire.ligne(lire.cle()));
            for (int j = n; j > p; --j) {
                verite[j] = verite[j - 1];
            }
            verite[p] = AJOUTEE;
        } else if (op == 7) {
            const int c = lire.octets.lire() % (lire.genre == Genre::Clients ? 2 : CHAMPS);
            poser(t, i, c, lire.champ(c));
        }
    }

    template <class Table>
    void deriver(Lecteur &lire, const Lignes &charge, Lignes &sortie, bool aLaMain) {
        static Table t;
        versTable(charge, t);
        for (int i = 0; i < charge.n; ++i) {
            verite[i] = i;
        }
        const int operations = lire.octets.lire();
        for (int k = 0; k < operations; ++k) {
            operation(t, lire, aLaMain);
        }
        depuisTable(t, sortie);
        for (int i = 0; i < sortie.n; ++i) {
            exiger(sortie.origine[i] == verite[i],
                   "chaque ligne garde l'identité de la ligne chargée d'où elle vient");
        }
    }
};

void deriver(Lecteur &lire, const Lignes &charge, Lignes &sortie, bool aLaMain) {
    static Derivee d;
    if (lire.genre == Genre::Clients) {
        d.deriver<TableClients>(lire, charge, sortie, aLaMain);
    } else {
        d.deriver<TableArticles>(lire, charge, sortie, aLaMain);
    }
}

// Le fichier qu'une autre session a enregistré : relu, chaque ligne est sa propre origine.
void deriverFichier(Lecteur &lire, const Lignes &charge, Lignes &sortie, bool aLaMain) {
    deriver(lire, charge, sortie, aLaMain);
    for (int i = 0; i < sortie.n; ++i) {
        sortie.origine[i] = i;
    }
}

// ---------------------------------------------------------------------------
// Les règles, écrites à part du code fusionné.

// Deux valeurs qui s'écrivent de même dans le fichier ("%.2f").
bool memeTexte(std::uint32_t a, std::uint32_t b) {
    if (a == b) {
        return true;
    }
    char ta[64];
    char tb[64];
    (void)std::snprintf(ta, sizeof ta, "%.2f", static_cast<double>(flottant(a)));
    (void)std::snprintf(tb, sizeof tb, "%.2f", static_cast<double>(flottant(b)));
    return std::strcmp(ta, tb) == 0;
}

bool memeTexte(Genre genre, const Ligne &a, const Ligne &b) {
    if (genre == Genre::Clients) {
        return a.champ[ETAT] == b.champ[ETAT] && memeTexte(a.champ[CAGNOTTE], b.champ[CAGNOTTE]);
    }
    for (int c = 0; c < CHAMPS; ++c) {
        if (!memeTexte(a.champ[c], b.champ[c])) {
            return false;
        }
    }
    return true;
}

bool memesLignes(const Ligne &a, const Ligne &b) {
    return a.cle == b.cle && a.champ[0] == b.champ[0] && a.champ[1] == b.champ[1] &&
           a.champ[2] == b.champ[2];
}

bool memesLignes(const Lignes &a, const Lignes &b) {
    if (a.n != b.n) {
        return false;
    }
    for (int i = 0; i < a.n; ++i) {
        if (!memesLignes(a.l[i], b.l[i])) {
            return false;
        }
    }
    return true;
}

// Qui est qui : la session par ses origines, le fichier par ses clés.
struct Identites {
    int gardienne[CAPACITE];   // ligne chargée -> ligne de la session qui en vient, ou -1
    int lien[CAPACITE];        // ligne du fichier -> ligne chargée, ou AJOUTEE (autre session)
    int rencontre[CAPACITE];   // ligne du fichier -> ajout de la session qui la rencontre, ou -1
    bool aRencontre[CAPACITE]; // ajout de la session qui a rencontré une ligne du fichier
};

// La première ligne de la session qui dit venir de la ligne chargée b la garde ; les autres
// (et celles d'une origine hors du chargement) sont des ajouts.
bool ajout(const Lignes &b, const Lignes &m, const Identites &id, int s) {
    const int o = m.origine[s];
    return o < 0 || o >= b.n || id.gardienne[o] != s;
}

// Les lignes d'une clé du fichier et celles du chargement : dans l'ordre, sauf quand le
// fichier en a moins ; alors d'abord par texte identique, puis dans l'ordre.
void apparierCle(Genre genre, const Lignes &b, const Lignes &t, int cle, Identites &id) {
    int lb[CAPACITE];
    int lt[CAPACITE];
    int nb = 0;
    int nt = 0;
    for (int i = 0; i < b.n; ++i) {
        if (b.l[i].cle == cle) {
            lb[nb++] = i;
        }
    }
    for (int i = 0; i < t.n; ++i) {
        if (t.l[i].cle == cle) {
            lt[nt++] = i;
        }
    }
    if (nt >= nb) {
        for (int j = 0; j < nt; ++j) {
            id.lien[lt[j]] = j < nb ? lb[j] : AJOUTEE;
        }
        return;
    }
    bool prise[CAPACITE] = {};
    bool faite[CAPACITE] = {};
    for (int j = 0; j < nt; ++j) {
        for (int k = 0; k < nb && !faite[j]; ++k) {
            if (!prise[k] && memeTexte(genre, t.l[lt[j]], b.l[lb[k]])) {
                id.lien[lt[j]] = lb[k];
                prise[k] = faite[j] = true;
            }
        }
    }
    for (int j = 0; j < nt; ++j) {
        for (int k = 0; k < nb && !faite[j]; ++k) {
            if (!prise[k]) {
                id.lien[lt[j]] = lb[k];
                prise[k] = faite[j] = true;
            }
        }
    }
}

void identifier(Genre genre, const Lignes &b, const Lignes &m, const Lignes &t, Identites &id) {
    for (int i = 0; i < b.n; ++i) {
        id.gardienne[i] = -1;
    }
    for (int s = 0; s < m.n; ++s) {
        const int o = m.origine[s];
        if (o >= 0 && o < b.n && id.gardienne[o] == -1) {
            id.gardienne[o] = s;
        }
    }
    bool vue[CAPACITE] = {};
    for (int i = 0; i < t.n; ++i) {
        if (!vue[i]) {
            apparierCle(genre, b, t, t.l[i].cle, id);
            for (int j = i; j < t.n; ++j) {
                vue[j] = vue[j] || t.l[j].cle == t.l[i].cle;
            }
        }
        id.rencontre[i] = -1;
    }
    // Un ajout de la session rencontre la première ligne de sa clé qu'une autre session a
    // ajoutée et qu'aucun ajout n'a encore rencontrée.
    for (int s = 0; s < m.n; ++s) {
        id.aRencontre[s] = false;
        if (!ajout(b, m, id, s)) {
            continue;
        }
        for (int i = 0; i < t.n && !id.aRencontre[s]; ++i) {
            if (t.l[i].cle == m.l[s].cle && id.lien[i] == AJOUTEE && id.rencontre[i] == -1) {
                id.rencontre[i] = s;
                id.aRencontre[s] = true;
            }
        }
    }
}

// Une cagnotte changée des deux côtés : fichier + (session − chargée), en double.
std::uint32_t deuxChangements(std::uint32_t charge, std::uint32_t session, std::uint32_t fichier) {
    const double b = flottant(charge);
    const double m = flottant(session);
    const double t = flottant(fichier);
    return bits(static_cast<float>(t + (m - b)));
}

// Une cagnotte calculée se compare au bit près, sauf entre deux NaN : le signe et la charge
// utile d'un NaN calculé dépendent de l'ordre des opérandes choisi par le compilateur.
bool memeValeur(std::uint32_t obtenu, std::uint32_t attendu) {
    return obtenu == attendu || (std::isnan(flottant(obtenu)) && std::isnan(flottant(attendu)));
}

struct Prevision {
    Ligne l[2 * CAPACITE];
    int fichier[2 * CAPACITE]; // l'origine attendue : la ligne du fichier, ou AJOUTEE
    bool calculee[2 * CAPACITE];
    int n = 0;
};

// La ligne s de la session et la ligne i du fichier, vues depuis base (la ligne chargée,
// ou les valeurs d'un client neuf) : champ par champ.
void fusionnerLigne(Genre genre, const Ligne &base, const Ligne &s, const Ligne &f, Prevision &p) {
    const int k = p.n;
    p.l[k] = f;
    p.calculee[k] = false;
    for (int c = 0; c < CHAMPS; ++c) {
        if (base.champ[c] == s.champ[c]) {
            continue; // le fichier
        }
        const bool deuxCotes = base.champ[c] != f.champ[c];
        if (genre == Genre::Clients && c == CAGNOTTE && deuxCotes) {
            p.l[k].champ[c] = deuxChangements(base.champ[c], s.champ[c], f.champ[c]);
            p.calculee[k] = true;
        } else {
            p.l[k].champ[c] = s.champ[c];
        }
    }
}

void prevoir(Genre genre, const Lignes &b, const Lignes &m, const Lignes &t, const Identites &id,
             Prevision &p) {
    p.n = 0;
    const Ligne neuf{0, {bits(0.0F), static_cast<std::uint32_t>(ACTIF), 0}};
    for (int i = 0; i < t.n; ++i) {
        const int lb = id.lien[i];
        if (lb != AJOUTEE && id.gardienne[lb] == -1) {
            continue; // supprimée par la session : sa cagnotte part avec elle
        }
        if (lb != AJOUTEE) {
            fusionnerLigne(genre, b.l[lb], m.l[id.gardienne[lb]], t.l[i], p);
        } else if (id.rencontre[i] != -1 && genre == Genre::Articles) {
            p.l[p.n] = m.l[id.rencontre[i]];
            p.calculee[p.n] = false;
        } else if (id.rencontre[i] != -1) {
            fusionnerLigne(genre, neuf, m.l[id.rencontre[i]], t.l[i], p);
        } else {
            p.l[p.n] = t.l[i];
            p.calculee[p.n] = false;
        }
        p.fichier[p.n++] = i;
    }
    for (int s = 0; s < m.n; ++s) {
        if (ajout(b, m, id, s) && !id.aRencontre[s]) {
            p.l[p.n] = m.l[s];
            p.calculee[p.n] = false;
            p.fichier[p.n++] = AJOUTEE;
        }
    }
}

// L'argent : chaque cagnotte du résultat est celle de sa ligne du fichier plus le
// changement propre de la session sur cette ligne (session − chargée ; pour un ajout qui
// rencontre celui d'une autre session, session − 0 ; rien pour une ligne qu'elle n'a pas
// touchée) ; un ajout placé à la fin a la cagnotte de la session ; une ligne supprimée d'un
// côté ou de l'autre emporte sa cagnotte. Vérifié sur les origines que donne le programme.
bool argentGarde(std::uint32_t obtenu, std::uint32_t base, std::uint32_t session,
                 std::uint32_t fichier) {
    if (session == base) {
        return obtenu == fichier;
    }
    if (fichier == base) {
        return obtenu == session;
    }
    return memeValeur(obtenu, deuxChangements(base, session, fichier));
}

void verifierArgent(const Lignes &b, const Lignes &m, const Lignes &t, const Identites &id,
                    const Lignes &r) {
    bool presente[CAPACITE] = {};
    int derniere = -1;
    int s = 0; // le prochain ajout de la session placé à la fin
    for (int i = 0; i < r.n; ++i) {
        const std::uint32_t cagnotte = r.l[i].champ[CAGNOTTE];
        const int f = r.origine[i];
        if (f == AJOUTEE) {
            while (s < m.n && (!ajout(b, m, id, s) || id.aRencontre[s])) {
                ++s;
            }
            exiger(s < m.n, "argent : une ligne ajoutée sans ajout de la session");
            exiger(r.l[i].cle == m.l[s].cle && cagnotte == m.l[s].champ[CAGNOTTE],
                   "argent : un ajout à la fin garde la cagnotte de la session");
            ++s;
            continue;
        }
        exiger(f > derniere && f < t.n && r.l[i].cle == t.l[f].cle,
               "argent : chaque ligne du résultat vient d'une ligne du fichier, une fois");
        derniere = f;
        presente[f] = true;
        const std::uint32_t dansFichier = t.l[f].champ[CAGNOTTE];
        const int lb = id.lien[f];
        if (lb != AJOUTEE) {
            exiger(id.gardienne[lb] != -1, "argent : une ligne supprimée par la session reparaît");
            exiger(argentGarde(cagnotte, b.l[lb].champ[CAGNOTTE],
                               m.l[id.gardienne[lb]].champ[CAGNOTTE], dansFichier),
                   "argent : fichier + changement propre de la session");
        } else if (id.rencontre[f] != -1) {
            exiger(argentGarde(cagnotte, bits(0.0F), m.l[id.rencontre[f]].champ[CAGNOTTE],
                               dansFichier),
                   "argent : ajout rencontré, fichier + session − 0");
        } else {
            exiger(cagnotte == dansFichier, "argent : ligne non touchée, cagnotte du fichier");
        }
    }
    for (int f = 0; f < t.n; ++f) {
        const int lb = id.lien[f];
        exiger(presente[f] || (lb != AJOUTEE && id.gardienne[lb] == -1),
               "argent : seule une suppression de la session retire une ligne du fichier");
    }
    while (s < m.n && (!ajout(b, m, id, s) || id.aRencontre[s])) {
        ++s;
    }
    exiger(s == m.n, "argent : chaque ajout de la session est gardé");
}

bool sessionInchangee(const Lignes &b, const Lignes &m) {
    if (!memesLignes(b, m)) {
        return false;
    }
    for (int i = 0; i < m.n; ++i) {
        if (m.origine[i] != i) {
            return false;
        }
    }
    return true;
}

// Le fichier inchangé : les lignes gardées par la session dans l'ordre du chargement, puis
// ses ajouts dans leur ordre.
void sessionRemiseEnOrdre(const Lignes &b, const Lignes &m, const Identites &id, Lignes &r) {
    r.n = 0;
    for (int i = 0; i < b.n; ++i) {
        if (id.gardienne[i] != -1) {
            r.l[r.n++] = m.l[id.gardienne[i]];
        }
    }
    for (int s = 0; s < m.n; ++s) {
        if (ajout(b, m, id, s)) {
            r.l[r.n++] = m.l[s];
        }
    }
}

void verifier(Genre genre, const Lignes &b, const Lignes &m, const Lignes &t, bool accepte,
              const Lignes &r, bool identite) {
    static Identites id;
    static Prevision p;
    identifier(genre, b, m, t, id);
    prevoir(genre, b, m, t, id, p);
    exiger(accepte == (p.n <= CAPACITE), "refus seulement au-delà de la capacité");
    if (!accepte) {
        return;
    }
    exiger(r.n == p.n, "nombre de lignes du résultat");
    for (int i = 0; i < r.n; ++i) {
        exiger(r.origine[i] == p.fichier[i], "origine : la ligne du fichier, AJOUTEE à la fin");
        exiger(r.l[i].cle == p.l[i].cle, "clé dans l'ordre du fichier puis des ajouts");
        for (int c = 0; c < CHAMPS; ++c) {
            const bool calculee = p.calculee[i] && c == CAGNOTTE;
            exiger(calculee ? memeValeur(r.l[i].champ[c], p.l[i].champ[c])
                            : r.l[i].champ[c] == p.l[i].champ[c],
                   "champ au bit près");
        }
    }
    if (genre == Genre::Clients) {
        verifierArgent(b, m, t, id, r);
    }
    // Un côté qui n'a rien changé donne l'autre.
    if (sessionInchangee(b, m)) {
        exiger(memesLignes(r, t), "session inchangée : le fichier");
    }
    if (memesLignes(t, b)) {
        static Lignes attendu;
        sessionRemiseEnOrdre(b, m, id, attendu);
        exiger(memesLignes(r, attendu), "fichier inchangé : la session");
        if (identite) {
            exiger(memesLignes(r, m), "fichier inchangé, session du programme : identité");
        }
    }
}

template <class Table>
void fusionner(Genre genre, const Lignes &b, const Lignes &m, const Lignes &t,
               bool (*fusion)(const Table &, const Table &, const Table &, Table &),
               bool identite) {
    static Table tb;
    static Table tm;
    static Table tt;
    static Table tr;
    versTable(b, tb);
    versTable(m, tm);
    versTable(t, tt);
    const bool accepte = fusion(tb, tm, tt, tr);
    static Lignes r;
    if (accepte) {
        depuisTable(tr, r);
    }
    verifier(genre, b, m, t, accepte, r, identite);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Octets octets(data, size);
    const std::uint8_t entete = octets.lire();
    const Genre genre = (entete & 1) != 0 ? Genre::Clients : Genre::Articles;
    constexpr int ETENDUES[] = {3, 8, 40, 256};
    Lecteur lire{octets, genre, ETENDUES[(entete >> 1) & 3]};
    static Lignes b;
    static Lignes m;
    static Lignes t;
    bool identite = false;
    lire.libre(b);
    switch ((entete >> 3) % 6) {
    case 0: // trois tables quelconques, la session dit d'où vient chaque ligne
        lire.sessionLibre(b, m);
        lire.libre(t);
        break;
    case 1: // la session n'a rien changé
        m = b;
        lire.libre(t);
        break;
    case 2: // le fichier n'a pas changé, la session a fait ce que fait le programme
        deriver(lire, b, m, false);
        t = b;
        identite = true;
        break;
    case 3: // deux sessions du programme à partir du même chargement
        deriver(lire, b, m, false);
        deriverFichier(lire, b, t, false);
        break;
    case 4: // la même chose, le fichier retouché à la main en plus
        deriver(lire, b, m, false);
        deriverFichier(lire, b, t, true);
        break;
    default: // une session du programme, un fichier quelconque
        deriver(lire, b, m, false);
        lire.libre(t);
        break;
    }
    if (genre == Genre::Clients) {
        fusionner<TableClients>(genre, b, m, t, fusionnerClients, identite);
    } else {
        fusionner<TableArticles>(genre, b, m, t, fusionnerArticles, identite);
    }
    return 0;
}
