// Fusion par clé, commune aux deux tables : apparier() dit de quelle ligne chargée chaque
// ligne du fichier est la suite, fusionnerTable() d'où vient chaque ligne du résultat, et
// chaque table en recopie les champs selon ses règles.
#include "fusion.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "lignes.h"
#include "tampon.h"

namespace {

// Comparaison au bit près : une valeur non finie lue puis gardée est inchangée.
bool change(float auChargement, float session) {
    return std::bit_cast<std::uint32_t>(auChargement) != std::bit_cast<std::uint32_t>(session);
}

// Deux valeurs qui s'écrivent de même dans le fichier ("%.2f").
bool memeTexte(float a, float b) {
    if (!change(a, b)) {
        return true;
    }
    TexteFixe<64> ta;
    TexteFixe<64> tb;
    ajouter(ta.tampon, deuxDecimales(a));
    ajouter(tb.tampon, deuxDecimales(b));
    return ta.tampon.taille == tb.tampon.taille &&
           std::memcmp(ta.octets, tb.octets, ta.tampon.taille) == 0;
}

bool memeTexte(int a, int b) { return a == b; }

// Deux lignes de même clé qui s'écrivent de même dans le fichier.
template <class Table> bool memeTexte(const Table &a, int i, const Table &b, int j) {
    bool meme = true;
    pourChaqueColonne<Table>(
        [&](const auto &c) { meme = meme && memeTexte((a.*c.tableau)[i], (b.*c.tableau)[j]); });
    return meme;
}

// Les lignes d'une table rangées par clé, et dans leur ordre pour une même clé : chaque clé y
// est une suite, que la fusion parcourt une fois.
struct Index {
    int ligne[CAPACITE];
    int n = 0;
};

void indexer(const int cles[], int n, Index &index) {
    index.n = n;
    for (int i = 0; i < n; ++i) {
        index.ligne[i] = i;
    }
    std::sort(index.ligne, index.ligne + n,
              [cles](int a, int b) { return cles[a] != cles[b] ? cles[a] < cles[b] : a < b; });
}

// Les lignes d'une clé, dans l'ordre : une suite d'un index.
struct Lignes {
    const int *ligne = nullptr;
    int n = 0;
};

// La suite de l'index qui commence en debut (toutes les lignes de sa clé).
Lignes suiteDe(const Index &index, const int cles[], int debut) {
    int fin = debut;
    while (fin < index.n && cles[index.ligne[fin]] == cles[index.ligne[debut]]) {
        ++fin;
    }
    return {index.ligne + debut, fin - debut};
}

// La suite des lignes de cette clé, ou aucune.
Lignes lignesDe(const Index &index, const int cles[], int cle) {
    const int *debut = std::lower_bound(index.ligne, index.ligne + index.n, cle,
                                        [cles](int ligne, int c) { return cles[ligne] < c; });
    const int position = static_cast<int>(debut - index.ligne);
    if (position == index.n || cles[*debut] != cle) {
        return {};
    }
    return suiteDe(index, cles, position);
}

// Ce que l'appariement d'une clé marque, pour les lignes qu'il regarde seulement.
struct Marques {
    bool prise[CAPACITE];
    bool reconnue[CAPACITE];
};

// Les lignes d'une clé du fichier répondent dans l'ordre à celles du chargement ; celles en
// trop ont été ajoutées par une autre session. Quand le fichier en a moins, une autre
// session en a supprimé : ce qui reste se reconnaît d'abord à son texte, puis dans l'ordre.
template <class Table>
void apparierCle(const Table &auChargement, const Lignes &c, const Table &relue, const Lignes &f,
                 int lien[], Marques &m) {
    for (int j = 0; j < f.n; ++j) {
        lien[f.ligne[j]] = j < c.n ? c.ligne[j] : AJOUTEE;
    }
    if (f.n >= c.n) {
        return;
    }
    std::fill(m.prise, m.prise + c.n, false);
    std::fill(m.reconnue, m.reconnue + f.n, false);
    for (int j = 0; j < f.n; ++j) {
        for (int k = 0; k < c.n; ++k) {
            if (!m.prise[k] && memeTexte(relue, f.ligne[j], auChargement, c.ligne[k])) {
                lien[f.ligne[j]] = c.ligne[k];
                m.prise[k] = m.reconnue[j] = true;
                break;
            }
        }
    }
    int k = 0;
    for (int j = 0; j < f.n; ++j) {
        if (m.reconnue[j]) {
            continue;
        }
        while (m.prise[k]) {
            ++k;
        }
        lien[f.ligne[j]] = c.ligne[k];
        m.prise[k] = true;
    }
}

// Les index des deux tables qu'une fusion apparie.
struct Apparies {
    Index charge;
    Index relue;
};

// lien[t] : la ligne chargée dont la ligne t du fichier (nbRelue lignes) est la suite, ou
// AJOUTEE. Chaque clé du fichier une fois, celles du chargement suivies dans le même ordre.
template <class Table>
void apparier(const Table &auChargement, const Table &relue, int nbRelue, int lien[], Apparies &a) {
    indexer(clesDe(auChargement), nombreDeLignes(auChargement), a.charge);
    indexer(clesDe(relue), nbRelue, a.relue);
    Marques marques;
    int k = 0;
    for (int debut = 0; debut < a.relue.n;) {
        const Lignes f = suiteDe(a.relue, clesDe(relue), debut);
        const int cle = clesDe(relue)[f.ligne[0]];
        while (k < a.charge.n && clesDe(auChargement)[a.charge.ligne[k]] < cle) {
            ++k;
        }
        const Lignes c = k < a.charge.n && clesDe(auChargement)[a.charge.ligne[k]] == cle
                             ? suiteDe(a.charge, clesDe(auChargement), k)
                             : Lignes{};
        apparierCle(auChargement, c, relue, f, lien, marques);
        debut += f.n;
    }
}

float champ(float auChargement, float session, float relue) {
    return change(auChargement, session) ? session : relue;
}

int champ(int auChargement, int session, int relue) {
    return auChargement != session ? session : relue;
}

// Une cagnotte changée des deux côtés garde les deux changements.
float cagnotte(float auChargement, float session, float relue) {
    if (!change(auChargement, session)) {
        return relue;
    }
    if (!change(auChargement, relue)) {
        return session;
    }
    return static_cast<float>(static_cast<double>(relue) +
                              (static_cast<double>(session) - static_cast<double>(auChargement)));
}

// Une colonne des lignes b (chargée), m (de la session) et t (du fichier), la même ligne,
// selon son rôle.
template <class C, class Table>
void fusionnerColonne(const C &c, const Table &auChargement, int b, const Table &session, int m,
                      const Table &relue, int t, Table &resultat, int i) {
    const auto base = (auChargement.*c.tableau)[b];
    const auto sienne = (session.*c.tableau)[m];
    const auto actuelle = (relue.*c.tableau)[t];
    if constexpr (C::role == Role::Cle) {
        (resultat.*c.tableau)[i] = actuelle;
    } else if constexpr (C::role == Role::Solde) {
        (resultat.*c.tableau)[i] = cagnotte(base, sienne, actuelle);
    } else {
        (resultat.*c.tableau)[i] = champ(base, sienne, actuelle);
    }
}

// Les lignes b (chargée), m (de la session) et t (du fichier) sont la même ligne.
template <class Table>
void fusionnerLigne(const Table &auChargement, int b, const Table &session, int m,
                    const Table &relue, int t, Table &resultat, int i) {
    pourChaqueColonne<Table>([&](const auto &c) {
        fusionnerColonne(c, auChargement, b, session, m, relue, t, resultat, i);
    });
}

// La ligne m, ajoutée par la session, et la ligne t, ajoutée sous la même clé par une autre :
// selon la table, la ligne de la session l'emporte, ou elle est fusionnée comme si la session
// l'avait chargée telle qu'une ligne nouvelle (LigneClient{} : cagnotte 0, actif).
template <class Table>
void fusionnerAjout(const Table &session, int m, const Table &relue, int t, Table &resultat,
                    int i) {
    if constexpr (!Description<Table>::ajoutFusionne) {
        copierLigne(session, m, resultat, i);
    } else {
        Table neuve;
        poserLigne(neuve, 0, LigneDe<Table>{});
        fusionnerLigne(neuve, 0, session, m, relue, t, resultat, i);
    }
}

// D'où vient chaque ligne de la session : garde[b], la ligne de la session qui est la suite
// de la ligne chargée b (INTROUVABLE : supprimée par la session). Une origine hors du
// chargement, ou déjà prise, compte comme un ajout.
template <class Table> void garder(const Table &auChargement, const Table &session, int garde[]) {
    for (int b = 0; b < nombreDeLignes(auChargement); ++b) {
        garde[b] = INTROUVABLE;
    }
    for (int m = 0; m < nombreDeLignes(session); ++m) {
        const int b = session.origine[m];
        if (b >= 0 && b < nombreDeLignes(auChargement) && garde[b] == INTROUVABLE) {
            garde[b] = m;
        }
    }
}

template <class Table> bool ajoutee(const Table &session, const int garde[], int nbCharge, int m) {
    const int b = session.origine[m];
    return b < 0 || b >= nbCharge || garde[b] != m;
}

// Les lignes d'une fusion, chacune à sa place : lien et garde disent d'où vient chaque ligne
// (apparier, garder) ; rencontree[t], la ligne ajoutée par la session qui rencontre la ligne
// t du fichier, qu'une autre session a ajoutée sous la même clé ; placee[m], que la ligne m
// de la session a été rencontrée. Les nombres de lignes sont lus une fois.
struct Liens {
    int nbCharge;
    int nbSession;
    int nbRelue;
    int lien[CAPACITE];
    int garde[CAPACITE];
    int rencontree[CAPACITE];
    bool placee[CAPACITE];
    Apparies apparies;
};

// Une ligne ajoutée par la session rencontre la première ligne de sa clé qu'une autre session
// a ajoutée et qu'aucun ajout n'a encore rencontrée : dans la suite de sa clé, qu'on ne
// parcourt qu'une fois pour tous les ajouts de cette clé.
template <class Table> void rencontrer(const Table &session, const Table &relue, Liens &l) {
    std::fill(l.rencontree, l.rencontree + l.nbRelue, INTROUVABLE);
    std::fill(l.placee, l.placee + l.nbSession, false);
    for (int m = 0; m < l.nbSession; ++m) {
        if (!ajoutee(session, l.garde, l.nbCharge, m)) {
            continue;
        }
        const Lignes f = lignesDe(l.apparies.relue, clesDe(relue), clesDe(session)[m]);
        for (int j = 0; j < f.n; ++j) {
            const int t = f.ligne[j];
            if (l.lien[t] == AJOUTEE && l.rencontree[t] == INTROUVABLE) {
                l.rencontree[t] = m;
                l.placee[m] = true;
                break;
            }
        }
    }
}

// Une ligne de plus au résultat ; faux quand il dépasserait la capacité de la session.
template <class Table> bool placeDePlus(const Table &session, Table &resultat, int &i) {
    if (nombreDeLignes(resultat) >= session.capacite) {
        return false;
    }
    i = nombreDeLignes(resultat)++;
    return true;
}

template <class Table>
bool fusionnerTable(const Table &auChargement, const Table &session, const Table &relue,
                    Table &resultat) {
    Liens l;
    l.nbCharge = nombreDeLignes(auChargement);
    l.nbSession = nombreDeLignes(session);
    l.nbRelue = nombreDeLignes(relue);
    apparier(auChargement, relue, l.nbRelue, l.lien, l.apparies);
    garder(auChargement, session, l.garde);
    rencontrer(session, relue, l);
    nombreDeLignes(resultat) = 0;
    resultat.capacite = session.capacite;
    resultat.etatFichier = session.etatFichier;
    // Les lignes du fichier, dans son ordre, sauf celles que la session a supprimées.
    for (int t = 0; t < l.nbRelue; ++t) {
        const int b = l.lien[t];
        int i = 0;
        if (b != AJOUTEE && l.garde[b] == INTROUVABLE) {
            continue;
        }
        if (!placeDePlus(session, resultat, i)) {
            return false;
        }
        if (b != AJOUTEE) {
            fusionnerLigne(auChargement, b, session, l.garde[b], relue, t, resultat, i);
        } else if (l.rencontree[t] != INTROUVABLE) {
            fusionnerAjout(session, l.rencontree[t], relue, t, resultat, i);
        } else {
            copierLigne(relue, t, resultat, i);
        }
        resultat.origine[i] = t;
    }
    // Puis les ajouts de la session qu'aucune ligne du fichier n'a rencontrés.
    for (int m = 0; m < l.nbSession; ++m) {
        int i = 0;
        if (!ajoutee(session, l.garde, l.nbCharge, m) || l.placee[m]) {
            continue;
        }
        if (!placeDePlus(session, resultat, i)) {
            return false;
        }
        copierLigne(session, m, resultat, i);
        resultat.origine[i] = AJOUTEE;
    }
    return true;
}

template <class Table>
int suivre(const Table &auChargement, const Table &session, const Table &relue,
           const Table &resultat, int ligne) {
    if (ligne < 0 || ligne >= nombreDeLignes(session)) {
        return INTROUVABLE;
    }
    const int b = session.origine[ligne];
    if (b < 0 || b >= nombreDeLignes(auChargement)) {
        return INTROUVABLE;
    }
    const int nbRelue = nombreDeLignes(relue);
    int lien[CAPACITE];
    Apparies apparies;
    apparier(auChargement, relue, nbRelue, lien, apparies);
    const int t = trouverCle(b, lien, nbRelue);
    return t == INTROUVABLE ? INTROUVABLE
                            : trouverCle(t, resultat.origine, nombreDeLignes(resultat));
}

} // namespace

bool fusionnerArticles(const TableArticles &auChargement, const TableArticles &session,
                       const TableArticles &relue, TableArticles &resultat) {
    return fusionnerTable(auChargement, session, relue, resultat);
}

bool fusionnerClients(const TableClients &auChargement, const TableClients &session,
                      const TableClients &relue, TableClients &resultat) {
    return fusionnerTable(auChargement, session, relue, resultat);
}

int ligneSuivie(const TableArticles &auChargement, const TableArticles &session,
                const TableArticles &relue, const TableArticles &resultat, int ligne) {
    return suivre(auChargement, session, relue, resultat, ligne);
}

int ligneSuivie(const TableClients &auChargement, const TableClients &session,
                const TableClients &relue, const TableClients &resultat, int ligne) {
    return suivre(auChargement, session, relue, resultat, ligne);
}
