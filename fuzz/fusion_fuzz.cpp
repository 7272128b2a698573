// Banc de fuzzing de la fusion des sauvegardes à plusieurs sessions. Une entrée se lit
// comme trois tables du même genre (articles ou clients) : telle que la session l'a
// chargée, telle qu'elle l'a changée, telle que son fichier la donne maintenant. Le
// résultat de la fusion est comparé à ce que les règles disent, clé par clé ; toute
// différence arrête le banc (abort).
//
// Format : un octet d'en-tête (genre de table, façon de bâtir les tables, étendue des
// clés), puis les tables. Une table libre : un octet de taille (modulo 101), puis pour
// chaque ligne une clé et ses champs. Une table dérivée : un octet de nombre
// d'opérations faites sur la table chargée, comme le programme les fait (supprimer une
// ligne, changer un champ, ajouter une ligne à la fin). Un champ se lit sur un octet
// (une petite palette, où l'infini, NaN et -0 figurent) ou sur cinq (ses 32 bits). Les
// clés sont petites : les répétitions et les collisions entre côtés sont fréquentes.
// Les octets manquants valent 0.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "fusion.h"
#include "tables.h"

namespace {

constexpr int CHAMPS = 3;

// Une ligne sous une forme commune aux deux tables : les champs en bits.
struct Ligne {
    int cle;
    std::uint32_t champ[CHAMPS];
};

struct Lignes {
    Ligne l[CAPACITE];
    int n = 0;
};

enum class Genre { Articles, Clients };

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

    std::uint32_t flottant() {
        const std::uint8_t c = octets.lire();
        if ((c & 0x80) != 0) {
            return octets.lire32();
        }
        constexpr float inf = std::numeric_limits<float>::infinity();
        const float palette[] = {0.0F,  1.0F,  2.5F,          0.1F,           -1.0F,
                                 1e30F, inf,   -inf,          -0.0F,          12.5F,
                                 0.5F,  3e38F, std::nanf(""), -std::nanf(""), 1e-45F};
        return std::bit_cast<std::uint32_t>(palette[c % std::size(palette)]);
    }

    // L'état d'un client est un entier : 0 et 1 le plus souvent, parfois n'importe lequel.
    std::uint32_t champ(int i) {
        if (genre == Genre::Clients && i == 1) {
            const std::uint8_t c = octets.lire();
            return (c & 0x80) != 0 ? octets.lire32() : c % 3U;
        }
        if (genre == Genre::Clients && i == 2) {
            return 0;
        }
        return flottant();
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
        }
    }

    // Opérations du programme sur une copie de la table chargée. Quand garderRangs est
    // vrai, une suppression porte sur la dernière ligne de sa clé et un ajout sur une clé
    // absente du chargement : chaque ligne gardée reste alors la n-ième de sa clé.
    void derivee(const Lignes &charge, Lignes &t, bool garderRangs) {
        t = charge;
        const int operations = octets.lire();
        for (int k = 0; k < operations; ++k) {
            const std::uint8_t op = octets.lire() % 3;
            if (op == 0 && t.n > 0) {
                int i = octets.lire() % t.n;
                if (garderRangs) {
                    for (int j = i + 1; j < t.n; ++j) {
                        if (t.l[j].cle == t.l[i].cle) {
                            i = j;
                        }
                    }
                }
                for (int j = i; j + 1 < t.n; ++j) {
                    t.l[j] = t.l[j + 1];
                }
                --t.n;
            } else if (op == 1 && t.n > 0) {
                const int i = octets.lire() % t.n;
                const int c = octets.lire() % (genre == Genre::Clients ? 2 : CHAMPS);
                t.l[i].champ[c] = champ(c);
            } else if (op == 2 && t.n < CAPACITE) {
                int c = cle();
                if (garderRangs && compter(charge, c) > 0) {
                    c += 1000;
                }
                t.l[t.n++] = ligne(c);
            }
        }
    }

    static int compter(const Lignes &t, int cle) {
        int n = 0;
        for (int i = 0; i < t.n; ++i) {
            n += t.l[i].cle == cle ? 1 : 0;
        }
        return n;
    }
};

// ---------------------------------------------------------------------------
// Passage aux tables du programme et retour.

void versTable(const Lignes &l, TableArticles &t) {
    t.nbArticles = l.n;
    for (int i = 0; i < l.n; ++i) {
        t.ref[i] = l.l[i].cle;
        t.poids[i] = std::bit_cast<float>(l.l[i].champ[0]);
        t.volume[i] = std::bit_cast<float>(l.l[i].champ[1]);
        t.prix[i] = std::bit_cast<float>(l.l[i].champ[2]);
    }
}

void versTable(const Lignes &l, TableClients &t) {
    t.nbClients = l.n;
    for (int i = 0; i < l.n; ++i) {
        t.numero[i] = l.l[i].cle;
        t.cagnotte[i] = std::bit_cast<float>(l.l[i].champ[0]);
        t.etat[i] = static_cast<int>(l.l[i].champ[1]);
    }
}

void depuisTable(const TableArticles &t, Lignes &l) {
    l.n = t.nbArticles;
    for (int i = 0; i < l.n; ++i) {
        l.l[i] = {t.ref[i],
                  {std::bit_cast<std::uint32_t>(t.poids[i]),
                   std::bit_cast<std::uint32_t>(t.volume[i]),
                   std::bit_cast<std::uint32_t>(t.prix[i])}};
    }
}

void depuisTable(const TableClients &t, Lignes &l) {
    l.n = t.nbClients;
    for (int i = 0; i < l.n; ++i) {
        l.l[i] = {t.numero[i],
                  {std::bit_cast<std::uint32_t>(t.cagnotte[i]),
                   static_cast<std::uint32_t>(t.etat[i]), 0}};
    }
}

// ---------------------------------------------------------------------------
// Les règles, écrites clé par clé et rang par rang, sans passer par le code fusionné.

[[noreturn]] void violation(const char *regle) {
    std::fprintf(stderr, "règle de fusion violée : %s\n", regle);
    std::abort();
}

void exiger(bool condition, const char *regle) {
    if (!condition) {
        violation(regle);
    }
}

int rangDe(const Lignes &t, int i) {
    int r = 0;
    for (int j = 0; j < i; ++j) {
        r += t.l[j].cle == t.l[i].cle ? 1 : 0;
    }
    return r;
}

// La ligne de rang r de cette clé, ou nullptr.
const Ligne *ligneDe(const Lignes &t, int cle, int r) {
    for (int i = 0; i < t.n; ++i) {
        if (t.l[i].cle == cle && r-- == 0) {
            return &t.l[i];
        }
    }
    return nullptr;
}

bool memesLignes(const Lignes &a, const Lignes &b) {
    if (a.n != b.n) {
        return false;
    }
    for (int i = 0; i < a.n; ++i) {
        if (a.l[i].cle != b.l[i].cle) {
            return false;
        }
        for (int c = 0; c < CHAMPS; ++c) {
            if (a.l[i].champ[c] != b.l[i].champ[c]) {
                return false;
            }
        }
    }
    return true;
}

// Un champ gardé des deux côtés : celui de la session s'il l'a changé (au bit près), sinon
// celui du fichier ; une cagnotte changée des deux côtés garde les deux changements.
std::uint32_t champAttendu(Genre genre, int c, std::uint32_t charge, std::uint32_t session,
                           std::uint32_t fichier) {
    if (charge == session) {
        return fichier;
    }
    if (genre == Genre::Clients && c == 0 && charge != fichier) {
        const double b = std::bit_cast<float>(charge);
        const double m = std::bit_cast<float>(session);
        const double t = std::bit_cast<float>(fichier);
        return std::bit_cast<std::uint32_t>(static_cast<float>(t + (m - b)));
    }
    return session;
}

// Une cagnotte calculée se compare au bit près, sauf entre deux NaN : le signe et la charge
// utile d'un NaN calculé dépendent de l'ordre des opérandes choisi par le compilateur.
bool memeValeur(std::uint32_t obtenu, std::uint32_t attendu) {
    return obtenu == attendu ||
           (std::isnan(std::bit_cast<float>(obtenu)) && std::isnan(std::bit_cast<float>(attendu)));
}

struct Compte {
    int charge;
    int session;
    int fichier;
};

Compte compte(const Lignes &b, const Lignes &m, const Lignes &t, int cle) {
    return {Lecteur::compter(b, cle), Lecteur::compter(m, cle), Lecteur::compter(t, cle)};
}

// Lignes d'une clé dans le résultat : celles du chargement que les deux côtés ont gardées,
// puis celles qu'un côté a ajoutées (un même rang ajouté des deux côtés compte une fois).
int attendues(Compte k) {
    const int gardees = std::min({k.charge, k.session, k.fichier});
    const int ajoutees = std::max(0, std::max(k.session, k.fichier) - k.charge);
    return gardees + ajoutees;
}

void verifier(Genre genre, const Lignes &b, const Lignes &m, const Lignes &t, bool accepte,
              const Lignes &r) {
    // Le total se compte sur les clés distinctes des trois tables.
    int cles[3 * CAPACITE];
    int nbCles = 0;
    for (const Lignes *x : {&b, &m, &t}) {
        for (int i = 0; i < x->n; ++i) {
            if (std::find(cles, cles + nbCles, x->l[i].cle) == cles + nbCles) {
                cles[nbCles++] = x->l[i].cle;
            }
        }
    }
    int total = 0;
    for (int i = 0; i < nbCles; ++i) {
        total += attendues(compte(b, m, t, cles[i]));
    }
    exiger(accepte == (total <= CAPACITE), "refus seulement au-delà de la capacité");
    if (!accepte) {
        return;
    }
    exiger(r.n == total, "nombre de lignes du résultat");

    // L'ordre : les lignes du fichier gardées, dans son ordre, puis les ajouts de la
    // session dont le rang n'est pas dans le fichier, dans l'ordre des ajouts.
    int p = 0;
    for (int i = 0; i < t.n; ++i) {
        const int cle = t.l[i].cle;
        const int rg = rangDe(t, i);
        const Compte k = compte(b, m, t, cle);
        if (rg >= k.charge || rg < k.session) {
            exiger(p < r.n && r.l[p++].cle == cle, "ordre du fichier");
        }
    }
    for (int i = 0; i < m.n; ++i) {
        const Compte k = compte(b, m, t, m.l[i].cle);
        if (rangDe(m, i) >= std::max(k.charge, k.fichier)) {
            exiger(p < r.n && r.l[p++].cle == m.l[i].cle, "ajouts de la session à la fin");
        }
    }
    exiger(p == r.n, "aucune autre ligne");

    // Les valeurs, rang par rang dans le résultat.
    for (int i = 0; i < r.n; ++i) {
        const int cle = r.l[i].cle;
        const int rg = rangDe(r, i);
        const Compte k = compte(b, m, t, cle);
        const int gardees = std::min({k.charge, k.session, k.fichier});
        if (rg < gardees) {
            const Ligne &lb = *ligneDe(b, cle, rg);
            const Ligne &lm = *ligneDe(m, cle, rg);
            const Ligne &lt = *ligneDe(t, cle, rg);
            for (int c = 0; c < CHAMPS; ++c) {
                const std::uint32_t attendu =
                    champAttendu(genre, c, lb.champ[c], lm.champ[c], lt.champ[c]);
                const bool calcule = genre == Genre::Clients && c == 0 &&
                                     lb.champ[c] != lm.champ[c] && lb.champ[c] != lt.champ[c];
                exiger(calcule ? memeValeur(r.l[i].champ[c], attendu) : r.l[i].champ[c] == attendu,
                       "champ d'une ligne gardée des deux côtés");
            }
            continue;
        }
        // Une ligne ajoutée : celle de la session quand elle l'a ajoutée, sinon celle du
        // fichier.
        const int ajout = k.charge + (rg - gardees);
        const Ligne *source = ajout < k.session ? ligneDe(m, cle, ajout) : ligneDe(t, cle, ajout);
        exiger(source != nullptr, "ligne ajoutée retrouvée");
        for (int c = 0; c < CHAMPS; ++c) {
            exiger(r.l[i].champ[c] == source->champ[c], "valeurs d'une ligne ajoutée");
        }
    }

    // Un côté qui n'a rien changé donne l'autre.
    if (memesLignes(m, b)) {
        exiger(memesLignes(r, t), "session inchangée : le fichier");
    }
}

// Le fichier inchangé : la session, ses lignes gardées remises dans l'ordre du chargement,
// puis ses ajouts dans leur ordre.
void sessionRemiseEnOrdre(const Lignes &b, const Lignes &m, Lignes &attendu) {
    attendu.n = 0;
    for (int i = 0; i < b.n; ++i) {
        if (const Ligne *l = ligneDe(m, b.l[i].cle, rangDe(b, i))) {
            attendu.l[attendu.n++] = *l;
        }
    }
    for (int i = 0; i < m.n; ++i) {
        if (ligneDe(b, m.l[i].cle, rangDe(m, i)) == nullptr) {
            attendu.l[attendu.n++] = m.l[i];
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
    verifier(genre, b, m, t, accepte, r);
    if (memesLignes(t, b)) {
        static Lignes attendu;
        sessionRemiseEnOrdre(b, m, attendu);
        exiger(memesLignes(r, attendu), "fichier inchangé : la session");
        if (identite) {
            exiger(memesLignes(r, m), "fichier inchangé, session du programme : identité");
        }
    }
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
    switch ((entete >> 3) % 5) {
    case 0: // trois tables quelconques
        lire.libre(m);
        lire.libre(t);
        break;
    case 1: // la session n'a rien changé
        m = b;
        lire.libre(t);
        break;
    case 2: // le fichier n'a pas changé
        lire.libre(m);
        t = b;
        break;
    case 3: // le fichier n'a pas changé, la session a fait ce que fait le programme
        lire.derivee(b, m, true);
        t = b;
        identite = true;
        break;
    default: // deux sessions du programme à partir du même chargement
        lire.derivee(b, m, false);
        lire.derivee(b, t, false);
        break;
    }
    if (genre == Genre::Clients) {
        fusionner<TableClients>(genre, b, m, t, fusionnerClients, identite);
    } else {
        fusionner<TableArticles>(genre, b, m, t, fusionnerArticles, identite);
    }
    return 0;
}
