// Fusion par clé, commune aux deux tables : apparier() dit de quelle ligne chargée chaque
// ligne du fichier est la suite, fusionnerTable() d'où vient chaque ligne du résultat, et
// chaque table en recopie les champs selon ses règles.
#include "fusion.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "saisie_sortie.h"

namespace {

// Accès communs aux deux tables : leur nombre de lignes, leurs clés et leurs origines.
int &nombre(TableArticles &t) { return t.nbArticles; }
int nombre(const TableArticles &t) { return t.nbArticles; }
const int *cles(const TableArticles &t) { return t.ref; }
int *origines(TableArticles &t) { return t.origine; }
const int *origines(const TableArticles &t) { return t.origine; }
int &nombre(TableClients &t) { return t.nbClients; }
int nombre(const TableClients &t) { return t.nbClients; }
const int *cles(const TableClients &t) { return t.numero; }
int *origines(TableClients &t) { return t.origine; }
const int *origines(const TableClients &t) { return t.origine; }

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

// Deux lignes de même clé qui s'écrivent de même dans le fichier.
bool memeTexte(const TableArticles &a, int i, const TableArticles &b, int j) {
    return memeTexte(a.poids[i], b.poids[j]) && memeTexte(a.volume[i], b.volume[j]) &&
           memeTexte(a.prix[i], b.prix[j]);
}

bool memeTexte(const TableClients &a, int i, const TableClients &b, int j) {
    return a.etat[i] == b.etat[j] && memeTexte(a.cagnotte[i], b.cagnotte[j]);
}

// Les lignes d'une clé, dans l'ordre, parmi les n premières.
struct Lignes {
    int ligne[CAPACITE];
    int n = 0;
};

Lignes lignesDe(const int cles[], int n, int cle) {
    Lignes l;
    for (int i = 0; i < n; ++i) {
        if (cles[i] == cle) {
            l.ligne[l.n++] = i;
        }
    }
    return l;
}

// Les lignes d'une clé du fichier répondent dans l'ordre à celles du chargement ; celles en
// trop ont été ajoutées par une autre session. Quand le fichier en a moins, une autre
// session en a supprimé : ce qui reste se reconnaît d'abord à son texte, puis dans l'ordre.
template <class Table>
void apparierCle(const Table &auChargement, const Lignes &c, const Table &relue, const Lignes &f,
                 int lien[]) {
    for (int j = 0; j < f.n; ++j) {
        lien[f.ligne[j]] = j < c.n ? c.ligne[j] : AJOUTEE;
    }
    if (f.n >= c.n) {
        return;
    }
    bool prise[CAPACITE] = {};
    bool reconnue[CAPACITE] = {};
    for (int j = 0; j < f.n; ++j) {
        for (int k = 0; k < c.n; ++k) {
            if (!prise[k] && memeTexte(relue, f.ligne[j], auChargement, c.ligne[k])) {
                lien[f.ligne[j]] = c.ligne[k];
                prise[k] = reconnue[j] = true;
                break;
            }
        }
    }
    int k = 0;
    for (int j = 0; j < f.n; ++j) {
        if (reconnue[j]) {
            continue;
        }
        while (prise[k]) {
            ++k;
        }
        lien[f.ligne[j]] = c.ligne[k];
        prise[k] = true;
    }
}

// lien[t] : la ligne chargée dont la ligne t du fichier est la suite, ou AJOUTEE.
template <class Table> void apparier(const Table &auChargement, const Table &relue, int lien[]) {
    for (int t = 0; t < nombre(relue); ++t) {
        lien[t] = AJOUTEE;
    }
    bool faite[CAPACITE] = {};
    for (int t = 0; t < nombre(relue); ++t) {
        if (faite[t]) {
            continue;
        }
        const int cle = cles(relue)[t];
        const Lignes f = lignesDe(cles(relue), nombre(relue), cle);
        for (int j = 0; j < f.n; ++j) {
            faite[f.ligne[j]] = true;
        }
        apparierCle(auChargement, lignesDe(cles(auChargement), nombre(auChargement), cle), relue, f,
                    lien);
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

void copierLigne(const TableArticles &source, int s, TableArticles &resultat, int i) {
    resultat.ref[i] = source.ref[s];
    resultat.poids[i] = source.poids[s];
    resultat.volume[i] = source.volume[s];
    resultat.prix[i] = source.prix[s];
}

void copierLigne(const TableClients &source, int s, TableClients &resultat, int i) {
    resultat.numero[i] = source.numero[s];
    resultat.cagnotte[i] = source.cagnotte[s];
    resultat.etat[i] = source.etat[s];
}

// Les lignes b (chargée), m (de la session) et t (du fichier) sont la même ligne.
void fusionnerLigne(const TableArticles &auChargement, int b, const TableArticles &session, int m,
                    const TableArticles &relue, int t, TableArticles &resultat, int i) {
    resultat.ref[i] = relue.ref[t];
    resultat.poids[i] = champ(auChargement.poids[b], session.poids[m], relue.poids[t]);
    resultat.volume[i] = champ(auChargement.volume[b], session.volume[m], relue.volume[t]);
    resultat.prix[i] = champ(auChargement.prix[b], session.prix[m], relue.prix[t]);
}

void fusionnerLigne(const TableClients &auChargement, int b, const TableClients &session, int m,
                    const TableClients &relue, int t, TableClients &resultat, int i) {
    resultat.numero[i] = relue.numero[t];
    resultat.cagnotte[i] =
        cagnotte(auChargement.cagnotte[b], session.cagnotte[m], relue.cagnotte[t]);
    resultat.etat[i] = champ(auChargement.etat[b], session.etat[m], relue.etat[t]);
}

// La ligne m, ajoutée par la session, et la ligne t, ajoutée sous la même clé par une autre :
// l'article prend les valeurs de la session ; le client est fusionné comme si la session
// l'avait chargé tel qu'un client nouveau.
void fusionnerAjout(const TableArticles &session, int m, const TableArticles &, int,
                    TableArticles &resultat, int i) {
    copierLigne(session, m, resultat, i);
}

void fusionnerAjout(const TableClients &session, int m, const TableClients &relue, int t,
                    TableClients &resultat, int i) {
    resultat.numero[i] = relue.numero[t];
    resultat.cagnotte[i] = cagnotte(0.0F, session.cagnotte[m], relue.cagnotte[t]);
    resultat.etat[i] = champ(static_cast<int>(ACTIF), session.etat[m], relue.etat[t]);
}

// D'où vient chaque ligne de la session : garde[b], la ligne de la session qui est la suite
// de la ligne chargée b (INTROUVABLE : supprimée par la session). Une origine hors du
// chargement, ou déjà prise, compte comme un ajout.
template <class Table> void garder(const Table &auChargement, const Table &session, int garde[]) {
    for (int b = 0; b < nombre(auChargement); ++b) {
        garde[b] = INTROUVABLE;
    }
    for (int m = 0; m < nombre(session); ++m) {
        const int b = origines(session)[m];
        if (b >= 0 && b < nombre(auChargement) && garde[b] == INTROUVABLE) {
            garde[b] = m;
        }
    }
}

template <class Table> bool ajoutee(const Table &session, const int garde[], int nbCharge, int m) {
    const int b = origines(session)[m];
    return b < 0 || b >= nbCharge || garde[b] != m;
}

template <class Table>
bool fusionnerTable(const Table &auChargement, const Table &session, const Table &relue,
                    Table &resultat) {
    int lien[CAPACITE];
    apparier(auChargement, relue, lien);
    int garde[CAPACITE];
    garder(auChargement, session, garde);
    // Une ligne ajoutée par la session rencontre la première ligne de sa clé qu'une autre
    // session a ajoutée et qu'aucun ajout n'a encore rencontrée.
    int rencontree[CAPACITE];
    bool placee[CAPACITE] = {};
    for (int t = 0; t < nombre(relue); ++t) {
        rencontree[t] = INTROUVABLE;
    }
    for (int m = 0; m < nombre(session); ++m) {
        if (!ajoutee(session, garde, nombre(auChargement), m)) {
            continue;
        }
        for (int t = 0; t < nombre(relue); ++t) {
            if (lien[t] == AJOUTEE && rencontree[t] == INTROUVABLE &&
                cles(relue)[t] == cles(session)[m]) {
                rencontree[t] = m;
                placee[m] = true;
                break;
            }
        }
    }
    nombre(resultat) = 0;
    resultat.capacite = session.capacite;
    resultat.etatFichier = session.etatFichier;
    for (int t = 0; t < nombre(relue); ++t) {
        const int b = lien[t];
        if (b != AJOUTEE && garde[b] == INTROUVABLE) {
            continue; // supprimée par la session
        }
        if (nombre(resultat) >= session.capacite) {
            return false;
        }
        const int i = nombre(resultat)++;
        if (b != AJOUTEE) {
            fusionnerLigne(auChargement, b, session, garde[b], relue, t, resultat, i);
        } else if (rencontree[t] != INTROUVABLE) {
            fusionnerAjout(session, rencontree[t], relue, t, resultat, i);
        } else {
            copierLigne(relue, t, resultat, i);
        }
        origines(resultat)[i] = t;
    }
    for (int m = 0; m < nombre(session); ++m) {
        if (!ajoutee(session, garde, nombre(auChargement), m) || placee[m]) {
            continue;
        }
        if (nombre(resultat) >= session.capacite) {
            return false;
        }
        const int i = nombre(resultat)++;
        copierLigne(session, m, resultat, i);
        origines(resultat)[i] = AJOUTEE;
    }
    return true;
}

template <class Table>
int suivre(const Table &auChargement, const Table &session, const Table &relue,
           const Table &resultat, int ligne) {
    if (ligne < 0 || ligne >= nombre(session)) {
        return INTROUVABLE;
    }
    const int b = origines(session)[ligne];
    if (b < 0 || b >= nombre(auChargement)) {
        return INTROUVABLE;
    }
    int lien[CAPACITE];
    apparier(auChargement, relue, lien);
    const int t = trouverCle(b, lien, nombre(relue));
    return t == INTROUVABLE ? INTROUVABLE : trouverCle(t, origines(resultat), nombre(resultat));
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
