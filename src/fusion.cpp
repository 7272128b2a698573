// Fusion par clé, commune aux deux tables : parcourir() dit d'où vient chaque ligne du
// résultat, chaque table en recopie les champs selon ses règles.
#include "fusion.h"

#include <bit>
#include <cstdint>

namespace {

// Rang de la ligne i parmi les lignes de même clé : 0 pour la première.
int rang(const int cles[], int i) {
    int r = 0;
    for (int j = 0; j < i; ++j) {
        if (cles[j] == cles[i]) {
            ++r;
        }
    }
    return r;
}

// Indice de la ligne qui porte la r-ième occurrence de cle parmi n, ou INTROUVABLE.
int occurrence(const int cles[], int n, int cle, int r) {
    for (int i = 0; i < n; ++i) {
        if (cles[i] == cle && r-- == 0) {
            return i;
        }
    }
    return INTROUVABLE;
}

// Les lignes d'où vient une ligne du résultat, INTROUVABLE quand elle manque d'un côté.
struct Origine {
    int fichier;
    int session;
    int charge;
};

// Sans ligne chargée, la ligne a été ajoutée d'un côté : elle est recopiée, et la session
// l'emporte quand les deux l'ont ajoutée. Rend la ligne source, et de quelle table.
struct Copie {
    bool deLaSession;
    int ligne;
};

Copie copie(Origine o) {
    return o.session != INTROUVABLE ? Copie{true, o.session} : Copie{false, o.fichier};
}

struct Cles {
    const int *cles;
    int n;
};

// Appelle placer(origine) pour chaque ligne du résultat, dans l'ordre ; faux dès qu'un
// placement est refusé.
template <class Placer> bool parcourir(Cles charge, Cles session, Cles fichier, Placer placer) {
    for (int t = 0; t < fichier.n; ++t) {
        const int cle = fichier.cles[t];
        const int r = rang(fichier.cles, t);
        const int b = occurrence(charge.cles, charge.n, cle, r);
        const int m = occurrence(session.cles, session.n, cle, r);
        if (b != INTROUVABLE && m == INTROUVABLE) {
            continue; // supprimée par la session
        }
        if (!placer(Origine{t, m, b})) {
            return false;
        }
    }
    for (int m = 0; m < session.n; ++m) {
        const int cle = session.cles[m];
        const int r = rang(session.cles, m);
        const bool ajoutee = occurrence(charge.cles, charge.n, cle, r) == INTROUVABLE;
        // Une ligne ajoutée dont la clé est déjà dans le fichier y a pris sa place.
        if (ajoutee && occurrence(fichier.cles, fichier.n, cle, r) == INTROUVABLE &&
            !placer(Origine{INTROUVABLE, m, INTROUVABLE})) {
            return false;
        }
    }
    return true;
}

// Comparaison au bit près : une valeur non finie lue puis gardée est inchangée.
bool change(float charge, float session) {
    return std::bit_cast<std::uint32_t>(charge) != std::bit_cast<std::uint32_t>(session);
}

float champ(float charge, float session, float fichier) {
    return change(charge, session) ? session : fichier;
}

int champ(int charge, int session, int fichier) { return charge != session ? session : fichier; }

// Une cagnotte changée des deux côtés garde les deux changements.
float cagnotte(float charge, float session, float fichier) {
    if (!change(charge, session)) {
        return fichier;
    }
    if (!change(charge, fichier)) {
        return session;
    }
    return static_cast<float>(static_cast<double>(fichier) +
                              (static_cast<double>(session) - static_cast<double>(charge)));
}

// Accès communs aux deux tables : leur nombre de lignes et leur colonne de clés.
int &nombre(TableArticles &t) { return t.nbArticles; }
int nombre(const TableArticles &t) { return t.nbArticles; }
const int *cles(const TableArticles &t) { return t.ref; }
int &nombre(TableClients &t) { return t.nbClients; }
int nombre(const TableClients &t) { return t.nbClients; }
const int *cles(const TableClients &t) { return t.numero; }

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

// Les lignes b (chargée), m (de la session) et t (du fichier) portent la même clé.
void fusionnerLigne(const TableArticles &charge, int b, const TableArticles &session, int m,
                    const TableArticles &fichier, int t, TableArticles &resultat, int i) {
    resultat.ref[i] = fichier.ref[t];
    resultat.poids[i] = champ(charge.poids[b], session.poids[m], fichier.poids[t]);
    resultat.volume[i] = champ(charge.volume[b], session.volume[m], fichier.volume[t]);
    resultat.prix[i] = champ(charge.prix[b], session.prix[m], fichier.prix[t]);
}

void fusionnerLigne(const TableClients &charge, int b, const TableClients &session, int m,
                    const TableClients &fichier, int t, TableClients &resultat, int i) {
    resultat.numero[i] = fichier.numero[t];
    resultat.cagnotte[i] = cagnotte(charge.cagnotte[b], session.cagnotte[m], fichier.cagnotte[t]);
    resultat.etat[i] = champ(charge.etat[b], session.etat[m], fichier.etat[t]);
}

template <class Table>
bool fusionnerTable(const Table &charge, const Table &session, const Table &fichier,
                    Table &resultat) {
    nombre(resultat) = 0;
    resultat.fichier = session.fichier;
    auto placer = [&](Origine o) {
        if (nombre(resultat) >= CAPACITE) {
            return false;
        }
        const int i = nombre(resultat)++;
        if (o.charge == INTROUVABLE) {
            const Copie c = copie(o);
            copierLigne(c.deLaSession ? session : fichier, c.ligne, resultat, i);
        } else {
            fusionnerLigne(charge, o.charge, session, o.session, fichier, o.fichier, resultat, i);
        }
        return true;
    };
    return parcourir({cles(charge), nombre(charge)}, {cles(session), nombre(session)},
                     {cles(fichier), nombre(fichier)}, placer);
}

} // namespace

bool fusionnerArticles(const TableArticles &charge, const TableArticles &session,
                       const TableArticles &fichier, TableArticles &resultat) {
    return fusionnerTable(charge, session, fichier, resultat);
}

bool fusionnerClients(const TableClients &charge, const TableClients &session,
                      const TableClients &fichier, TableClients &resultat) {
    return fusionnerTable(charge, session, fichier, resultat);
}
