// Fusion des sauvegardes à plusieurs sessions : les règles sur des tables en mémoire
// (telle que chargée, telle que la session l'a changée, telle que le fichier la donne
// maintenant), puis la sauvegarde sur de vrais fichiers quand le fichier a changé depuis
// le chargement, n'a pas changé, ne se relit plus en entier ou donnerait trop de lignes.

#include <gtest/gtest.h>

#include "commun.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue.h"
#include "client.h"
#include "dossier.h"
#include "fusion.h"
#include "responsable.h"
#include "saisie_sortie.h"
#include "tables.h"

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
const float NAN_ = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------
// Lignes écrites en clair, comparées au bit près (NaN, -0).

struct Client {
    int numero;
    float cagnotte;
    int etat;
};

struct Article {
    int ref;
    float poids;
    float volume;
    float prix;
};

bool memesBits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool operator==(const Client &a, const Client &b) {
    return a.numero == b.numero && memesBits(a.cagnotte, b.cagnotte) && a.etat == b.etat;
}

bool operator==(const Article &a, const Article &b) {
    return a.ref == b.ref && memesBits(a.poids, b.poids) && memesBits(a.volume, b.volume) &&
           memesBits(a.prix, b.prix);
}

std::ostream &operator<<(std::ostream &os, const Client &c) {
    return os << "{" << c.numero << " " << c.cagnotte << " " << c.etat << "}";
}

std::ostream &operator<<(std::ostream &os, const Article &a) {
    return os << "{" << a.ref << " " << a.poids << " " << a.volume << " " << a.prix << "}";
}

// Une table telle qu'un chargement la donne : chaque ligne est sa propre origine.
TableClients table(const std::vector<Client> &lignes) {
    TableClients t;
    t.nbClients = static_cast<int>(lignes.size());
    for (int i = 0; i < t.nbClients; ++i) {
        t.numero[i] = lignes[i].numero;
        t.cagnotte[i] = lignes[i].cagnotte;
        t.etat[i] = lignes[i].etat;
        t.origine[i] = i;
    }
    return t;
}

TableArticles table(const std::vector<Article> &lignes) {
    TableArticles t;
    t.nbArticles = static_cast<int>(lignes.size());
    for (int i = 0; i < t.nbArticles; ++i) {
        t.ref[i] = lignes[i].ref;
        t.poids[i] = lignes[i].poids;
        t.volume[i] = lignes[i].volume;
        t.prix[i] = lignes[i].prix;
        t.origine[i] = i;
    }
    return t;
}

int cleDe(const Client &c) { return c.numero; }
int cleDe(const Article &a) { return a.ref; }

// Les origines de la session : celles données par le cas, sinon la n-ième ligne d'une clé
// vient de la n-ième ligne chargée de cette clé, et une ligne sans pareille est un ajout.
template <class Ligne>
std::vector<int> originesDe(const std::vector<Ligne> &charge, const std::vector<Ligne> &session,
                            const std::vector<int> &donnees) {
    if (!donnees.empty()) {
        return donnees;
    }
    std::vector<int> r;
    for (std::size_t m = 0; m < session.size(); ++m) {
        int rang = 0;
        for (std::size_t j = 0; j < m; ++j) {
            rang += cleDe(session[j]) == cleDe(session[m]) ? 1 : 0;
        }
        int origine = AJOUTEE;
        for (std::size_t b = 0; b < charge.size() && origine == AJOUTEE; ++b) {
            if (cleDe(charge[b]) == cleDe(session[m]) && rang-- == 0) {
                origine = static_cast<int>(b);
            }
        }
        r.push_back(origine);
    }
    return r;
}

template <class Table> Table avecOrigines(Table t, const std::vector<int> &origines) {
    for (std::size_t i = 0; i < origines.size(); ++i) {
        t.origine[i] = origines[i];
    }
    return t;
}

std::vector<Client> lignes(const TableClients &t) {
    std::vector<Client> r;
    for (int i = 0; i < t.nbClients; ++i) {
        r.push_back({t.numero[i], t.cagnotte[i], t.etat[i]});
    }
    return r;
}

std::vector<Article> lignes(const TableArticles &t) {
    std::vector<Article> r;
    for (int i = 0; i < t.nbArticles; ++i) {
        r.push_back({t.ref[i], t.poids[i], t.volume[i], t.prix[i]});
    }
    return r;
}

// n clients numérotés à partir de premier, sans cagnotte.
// La moitié de la capacité, pour partager les ajouts entre deux côtés.
constexpr int MOITIE = CAPACITE / 2;

std::vector<Client> clientsDe(int premier, int n) {
    std::vector<Client> r;
    for (int i = 0; i < n; ++i) {
        r.push_back({premier + i, 0.0F, ACTIF});
    }
    return r;
}

std::vector<Client> operator+(std::vector<Client> a, const std::vector<Client> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <class Ligne> struct CasFusion {
    std::string nom;
    std::vector<Ligne> charge;
    std::vector<Ligne> session;
    std::vector<Ligne> fichier;
    std::optional<std::vector<Ligne>> attendu; // absent : fusion refusée
    std::vector<int> origines{};               // de la session ; vide : par rang dans la clé
};

template <class Ligne> std::ostream &operator<<(std::ostream &os, const CasFusion<Ligne> &cas) {
    return os << cas.nom;
}

// ---------------------------------------------------------------------------
// Registre des clients

using CasClients = CasFusion<Client>;

const CasClients CAS_CLIENTS[] = {
    {"cagnotte_changee_par_la_session_seule",
     {{1, 1.0F, 0}},
     {{1, 2.5F, 0}},
     {{1, 1.0F, 0}},
     {{{1, 2.5F, 0}}}},
    {"cagnotte_changee_par_le_fichier_seul",
     {{1, 1.0F, 0}},
     {{1, 1.0F, 0}},
     {{1, 3.0F, 0}},
     {{{1, 3.0F, 0}}}},
    // Deux caisses créditent le même client : les deux crédits restent.
    {"cagnotte_changee_des_deux_cotes_garde_les_deux",
     {{1, 1.0F, 0}},
     {{1, 2.0F, 0}},
     {{1, 1.5F, 0}},
     {{{1, 2.5F, 0}}}},
    // Une déduction de toute la cagnotte chargée pendant qu'une autre caisse créditait 1.
    {"deduction_et_credit_d_une_autre_caisse",
     {{2, 12.5F, 0}},
     {{2, 0.0F, 0}},
     {{2, 13.5F, 0}},
     {{{2, 1.0F, 0}}}},
    {"etat_par_la_session_cagnotte_par_le_fichier",
     {{2, 0.0F, ACTIF}},
     {{2, 0.0F, SUSPENDU}},
     {{2, 3.0F, ACTIF}},
     {{{2, 3.0F, SUSPENDU}}}},
    {"etat_change_des_deux_cotes_la_session_l_emporte",
     {{2, 0.0F, ACTIF}},
     {{2, 0.0F, 2}},
     {{2, 0.0F, SUSPENDU}},
     {{{2, 0.0F, 2}}}},
    // Le responsable a supprimé le client 2 pendant qu'une caisse le créditait : il reste supprimé.
    {"supprime_par_le_fichier_change_par_la_session",
     {{1, 0.0F, 0}, {2, 0.0F, 0}},
     {{1, 0.0F, 0}, {2, 1.0F, 0}},
     {{1, 0.0F, 0}},
     {{{1, 0.0F, 0}}}},
    {"supprime_par_la_session_change_par_le_fichier",
     {{1, 0.0F, 0}, {2, 0.0F, 0}, {3, 0.0F, 0}},
     {{1, 0.0F, 0}, {3, 0.0F, 0}},
     {{1, 0.0F, 0}, {2, 4.0F, 1}, {3, 0.0F, 0}},
     {{{1, 0.0F, 0}, {3, 0.0F, 0}}}},
    {"supprime_des_deux_cotes",
     {{1, 0.0F, 0}, {2, 0.0F, 0}},
     {{2, 0.0F, 0}},
     {{2, 0.0F, 0}},
     {{{2, 0.0F, 0}}}},
    // Les ajouts du fichier d'abord, dans son ordre, puis ceux de la session dans l'ordre des
    // ajouts.
    {"ajouts_des_deux_cotes_fichier_puis_session",
     {{1, 0.0F, 0}},
     {{1, 0.0F, 0}, {7, 0.0F, 0}, {5, 0.0F, 0}},
     {{1, 0.0F, 0}, {9, 1.0F, 0}, {8, 2.0F, 0}},
     {{{1, 0.0F, 0}, {9, 1.0F, 0}, {8, 2.0F, 0}, {7, 0.0F, 0}, {5, 0.0F, 0}}}},
    // Le même numéro ajouté des deux côtés : à la place du fichier, fusionné comme un client
    // que la session aurait chargé tout neuf ; ce qu'elle n'a pas changé vient du fichier.
    {"meme_cle_ajoutee_des_deux_cotes",
     {{1, 0.0F, 0}},
     {{1, 0.0F, 0}, {5, 0.0F, 0}},
     {{5, 9.0F, 1}, {1, 0.0F, 0}},
     {{{5, 9.0F, 1}, {1, 0.0F, 0}}}},
    // Deux responsables ajoutent le client 7 ; une caisse l'a crédité entre leurs deux
    // sauvegardes, puis le premier l'a suspendu : ni le crédit ni la suspension ne se perdent.
    {"meme_client_ajoute_des_deux_cotes_credit_entre_les_deux",
     {{1, 0.0F, 0}},
     {{1, 0.0F, 0}, {7, 0.0F, 0}},
     {{1, 0.0F, 0}, {7, 1.0F, SUSPENDU}},
     {{{1, 0.0F, 0}, {7, 1.0F, SUSPENDU}}}},
    {"meme_client_ajoute_des_deux_cotes_suspendu_par_la_session",
     {},
     {{7, 0.0F, SUSPENDU}},
     {{7, 1.0F, ACTIF}},
     {{{7, 1.0F, SUSPENDU}}}},
    // Le responsable supprime le client 5 et l'ajoute de nouveau (cagnotte remise à zéro)
    // pendant qu'une caisse dépense ses 5.00 : la remise à zéro tient, sans solde négatif.
    {"supprime_puis_ajoute_pendant_une_depense",
     {{5, 5.0F, 0}},
     {{5, 0.0F, 0}},
     {{5, 0.0F, 0}},
     {{{5, 0.0F, 0}}},
     {AJOUTEE}},
    {"supprime_puis_ajoute_pendant_un_credit",
     {{5, 5.0F, 0}, {6, 0.0F, 0}},
     {{6, 0.0F, 0}, {5, 0.0F, 0}},
     {{5, 6.0F, 0}, {6, 0.0F, 0}},
     {{{6, 0.0F, 0}, {5, 0.0F, 0}}},
     {1, AJOUTEE}},
    {"ordre_du_fichier_garde",
     {{1, 0.0F, 0}, {2, 0.0F, 0}, {3, 0.0F, 0}},
     {{1, 1.0F, 0}, {2, 0.0F, 0}, {3, 0.0F, 0}},
     {{3, 0.0F, 0}, {1, 0.0F, 0}, {2, 0.0F, 0}},
     {{{3, 0.0F, 0}, {1, 1.0F, 0}, {2, 0.0F, 0}}}},
    // Clé répétée : la n-ième ligne d'un numéro répond à la n-ième de ce numéro.
    {"cle_repetee_chaque_rang_avec_le_sien",
     {{4, 1.0F, 0}, {4, 2.0F, 0}},
     {{4, 1.0F, 1}, {4, 2.5F, 0}},
     {{4, 1.5F, 0}, {4, 2.0F, 1}},
     {{{4, 1.5F, 1}, {4, 2.5F, 1}}}},
    {"cle_repetee_la_session_supprime_la_seconde",
     {{4, 1.0F, 0}, {6, 0.0F, 0}, {4, 2.0F, 0}},
     {{4, 1.0F, 0}, {6, 0.0F, 0}},
     {{4, 1.0F, 0}, {6, 3.0F, 0}, {4, 2.0F, 0}},
     {{{4, 1.0F, 0}, {6, 3.0F, 0}}}},
    {"cle_repetee_ajoutee_par_la_session",
     {{4, 1.0F, 0}},
     {{4, 1.0F, 0}, {4, 7.0F, 0}},
     {{4, 1.0F, 0}, {6, 0.0F, 0}},
     {{{4, 1.0F, 0}, {6, 0.0F, 0}, {4, 7.0F, 0}}}},
    // Une autre session a supprimé la première des deux lignes : celle qui reste se reconnaît
    // à son texte, et garde le crédit que la session lui a fait.
    {"cle_repetee_le_fichier_n_a_plus_qu_une_ligne",
     {{4, 1.0F, 0}, {4, 2.0F, 0}},
     {{4, 1.0F, 0}, {4, 5.0F, 0}},
     {{4, 2.0F, 0}},
     {{{4, 5.0F, 0}}}},
    // Sans texte identique (elle a été créditée ailleurs), la ligne restante est la première.
    {"cle_repetee_le_fichier_n_a_plus_qu_une_ligne_changee",
     {{4, 1.0F, 0}, {4, 2.0F, 0}},
     {{4, 1.5F, 0}, {4, 2.0F, 0}},
     {{4, 3.0F, 0}},
     {{{4, 3.5F, 0}}}},
    // Un registre corrigé à la main répète le client 4 ; deux responsables suppriment sa
    // première ligne : la seconde reste telle quelle, rien n'est créé.
    {"cle_repetee_premiere_ligne_supprimee_des_deux_cotes",
     {{4, 0.0F, 0}, {4, 50.0F, 0}},
     {{4, 50.0F, 0}},
     {{4, 50.0F, 0}},
     {{{4, 50.0F, 0}}},
     {1}},
    // Une caisse crédite la première ligne pendant que le responsable la supprime : le crédit
    // part avec elle, la seconde ligne n'en reçoit rien.
    {"cle_repetee_premiere_ligne_supprimee_ici_creditee_ailleurs",
     {{4, 0.0F, 0}, {4, 50.0F, 0}},
     {{4, 50.0F, 0}},
     {{4, 1.0F, 0}, {4, 50.0F, 0}},
     {{{4, 50.0F, 0}}},
     {1}},
    {"cle_repetee_premiere_ligne_creditee_ici_supprimee_ailleurs",
     {{4, 0.0F, 0}, {4, 50.0F, 0}},
     {{4, 1.0F, 0}, {4, 50.0F, 0}},
     {{4, 50.0F, 0}},
     {{{4, 50.0F, 0}}}},
    // Le fichier a perdu des lignes (ôtées à la main ou par un autre responsable) : les
    // crédits de la session sur ces lignes partent avec elles.
    {"fichier_qui_a_perdu_des_lignes",
     {{1, 1.0F, 0}, {2, 2.0F, 0}, {3, 3.0F, 0}},
     {{1, 1.5F, 0}, {2, 2.0F, 0}, {3, 4.0F, 0}},
     {{2, 2.0F, 0}},
     {{{2, 2.0F, 0}}}},
    // Une autre session a ajouté deux fois le client 7 (à la main) : l'ajout de la session
    // rencontre le premier, le second reste tel quel.
    {"ajout_rencontre_la_premiere_ligne_ajoutee_ailleurs",
     {{1, 0.0F, 0}},
     {{1, 0.0F, 0}, {7, 0.0F, SUSPENDU}},
     {{1, 0.0F, 0}, {7, 1.0F, 0}, {7, 2.0F, 0}},
     {{{1, 0.0F, 0}, {7, 1.0F, SUSPENDU}, {7, 2.0F, 0}}}},
    // Le responsable a supprimé le client 4 puis l'a rajouté et suspendu ; le fichier a gardé
    // la ligne chargée et en a reçu une seconde à la main : la première part (supprimée), la
    // seconde est rencontrée par l'ajout, sa cagnotte reste.
    {"supprime_puis_ajoute_rencontre_l_ajout_d_une_autre_session",
     {{4, 5.0F, 0}},
     {{4, 0.0F, SUSPENDU}},
     {{4, 5.0F, 0}, {4, 2.0F, 0}},
     {{{4, 2.0F, SUSPENDU}}},
     {AJOUTEE}},
    // Deux responsables remettent le client 4 à zéro (supprimé puis rajouté) ; une caisse a
    // crédité le premier entre les deux. Rien ne distingue dans le fichier la ligne rajoutée
    // de la ligne chargée : elle est supprimée par la seconde remise à zéro, et son crédit avec.
    {"supprime_puis_ajoute_des_deux_cotes",
     {{4, 5.0F, 0}},
     {{4, 0.0F, SUSPENDU}},
     {{4, 1.0F, 0}},
     {{{4, 0.0F, SUSPENDU}}},
     {AJOUTEE}},
    // Le fichier a une ligne de plus du client 4 (à la main) : les lignes répondent dans
    // l'ordre ; la session a supprimé la première et suspendu celle qui reste.
    {"cle_repetee_le_fichier_en_a_plus",
     {{4, 1.0F, 0}, {4, 2.0F, 0}},
     {{4, 2.0F, SUSPENDU}},
     {{4, 1.5F, 0}, {4, 2.0F, 0}, {4, 3.0F, 0}},
     {{{4, 2.0F, SUSPENDU}, {4, 3.0F, 0}}},
     {1}},
    // Le texte identique est celui du fichier, à deux décimales : 2.001 chargé s'y écrit
    // 2.00, comme la ligne qui reste. Elle garde le crédit que la session a fait.
    {"cle_repetee_texte_identique_a_deux_decimales",
     {{4, 1.0F, 0}, {4, 2.001F, 0}},
     {{4, 1.0F, 0}, {4, 5.0F, 0}},
     {{4, 2.0F, 0}},
     {{{4, static_cast<float>(2.0 + (5.0 - static_cast<double>(2.001F))), 0}}}},
    // L'état fait partie du texte : la ligne suspendue qui reste est la seconde.
    {"cle_repetee_texte_identique_etat_compris",
     {{4, 1.0F, 0}, {4, 1.0F, SUSPENDU}},
     {{4, 1.0F, 0}, {4, 2.0F, SUSPENDU}},
     {{4, 1.0F, SUSPENDU}},
     {{{4, 2.0F, SUSPENDU}}}},
    // Trois lignes chargées, deux dans le fichier : celle de texte identique d'abord, l'autre
    // dans l'ordre (la première chargée), qui garde les deux changements.
    {"cle_repetee_texte_puis_ordre",
     {{4, 1.0F, 0}, {4, 2.0F, 0}, {4, 3.0F, 0}},
     {{4, 1.5F, 0}, {4, 2.0F, 0}, {4, 3.0F, 0}},
     {{4, 7.0F, 0}, {4, 3.0F, 0}},
     {{{4, 7.5F, 0}, {4, 3.0F, 0}}}},
    // Une valeur non finie relue et gardée n'est pas un changement : le fichier l'emporte.
    {"nan_garde_n_est_pas_un_changement",
     {{1, NAN_, 0}},
     {{1, NAN_, 0}},
     {{1, 5.0F, 0}},
     {{{1, 5.0F, 0}}}},
    {"infini_garde_n_est_pas_un_changement",
     {{1, INF, 0}},
     {{1, INF, 1}},
     {{1, 2.5F, 0}},
     {{{1, 2.5F, 1}}}},
    {"moins_zero_est_un_changement",
     {{1, 0.0F, 0}},
     {{1, -0.0F, 0}},
     {{1, 0.0F, 1}},
     {{{1, -0.0F, 1}}}},
    {"cagnotte_devenue_infinie_des_deux_cotes",
     {{1, 1.0F, 0}},
     {{1, INF, 0}},
     {{1, 2.0F, 0}},
     {{{1, INF, 0}}}},
    // Des ajouts des deux côtés qui remplissent la table, puis un de plus.
    {"ajouts_jusqu_a_la_capacite_acceptes",
     {},
     clientsDe(1, MOITIE),
     clientsDe(CAPACITE + 1, CAPACITE - MOITIE),
     {clientsDe(CAPACITE + 1, CAPACITE - MOITIE) + clientsDe(1, MOITIE)}},
    {"un_ajout_au_dela_de_la_capacite_refuse",
     {},
     clientsDe(1, MOITIE),
     clientsDe(CAPACITE + 1, CAPACITE - MOITIE + 1),
     std::nullopt},
    // Cinq lignes gardées sur dix, six ajoutées ailleurs : les ajouts de la session qui
    // restent à la table n'y tiennent plus, d'une ligne.
    {"au_dela_de_la_capacite_apres_suppressions_refuse", clientsDe(1, 10),
     clientsDe(6, 5) + clientsDe(2 * CAPACITE + 1, CAPACITE - 10),
     clientsDe(1, 10) + clientsDe(3 * CAPACITE + 1, 6), std::nullopt},
};

class FusionClients : public ::testing::TestWithParam<CasClients> {};

TEST_P(FusionClients, ResultatOuRefus) {
    const CasClients &cas = GetParam();
    const TableClients charge = table(cas.charge);
    const TableClients session =
        avecOrigines(table(cas.session), originesDe(cas.charge, cas.session, cas.origines));
    const TableClients fichier = table(cas.fichier);
    TableClients resultat;
    const bool accepte = fusionnerClients(charge, session, fichier, resultat);
    ASSERT_EQ(accepte, cas.attendu.has_value());
    if (accepte) {
        EXPECT_EQ(lignes(resultat), *cas.attendu);
    }
}

// L'argent, sur chaque ligne de chaque cas : la cagnotte après la fusion est celle de sa
// ligne du fichier plus le changement propre de la session sur cette ligne (sa cagnotte
// moins celle qu'elle a chargée ; moins 0 pour un client qu'elle a ajouté et qu'une autre
// session avait ajouté aussi ; rien pour une ligne qu'elle n'a pas touchée) ; un ajout placé
// à la fin a la cagnotte de la session ; seule une suppression de la session ôte une ligne du
// fichier. Les identités se tirent des origines du cas et de la règle des clés répétées.

// Deux cagnottes qui s'écrivent de même dans le fichier.
bool memeTexte(const Client &a, const Client &b) {
    char ta[64];
    char tb[64];
    (void)std::snprintf(ta, sizeof ta, "%.2f", static_cast<double>(a.cagnotte));
    (void)std::snprintf(tb, sizeof tb, "%.2f", static_cast<double>(b.cagnotte));
    return a.etat == b.etat && std::string(ta) == tb;
}

// La ligne chargée dont chaque ligne du fichier est la suite, AJOUTEE pour une ligne qu'une
// autre session a ajoutée : dans l'ordre de la clé ; quand le fichier en a moins, d'abord
// par texte identique, puis dans l'ordre.
std::vector<int> suitesDuFichier(const std::vector<Client> &charge,
                                 const std::vector<Client> &fichier) {
    std::vector<int> suite(fichier.size(), AJOUTEE);
    for (std::size_t f = 0; f < fichier.size(); ++f) {
        std::vector<int> b;
        std::vector<int> t;
        for (std::size_t i = 0; i < charge.size(); ++i) {
            if (charge[i].numero == fichier[f].numero) {
                b.push_back(static_cast<int>(i));
            }
        }
        for (std::size_t i = 0; i < fichier.size(); ++i) {
            if (fichier[i].numero == fichier[f].numero) {
                t.push_back(static_cast<int>(i));
            }
        }
        if (t.front() != static_cast<int>(f)) {
            continue; // clé déjà vue
        }
        std::vector<bool> prise(b.size(), false);
        std::vector<bool> faite(t.size(), t.size() >= b.size());
        for (std::size_t j = 0; j < t.size() && t.size() >= b.size(); ++j) {
            suite[t[j]] = j < b.size() ? b[j] : AJOUTEE;
        }
        for (int passe = 0; passe < 2; ++passe) {
            for (std::size_t j = 0; j < t.size(); ++j) {
                for (std::size_t k = 0; k < b.size() && !faite[j]; ++k) {
                    if (!prise[k] && (passe == 1 || memeTexte(fichier[t[j]], charge[b[k]]))) {
                        suite[t[j]] = b[k];
                        prise[k] = true;
                        faite[j] = true;
                    }
                }
            }
        }
    }
    return suite;
}

// Fichier plus changement propre (session − base), en double, rendu en simple précision.
float argentAttendu(float fichier, float base, float session) {
    if (memesBits(session, base)) {
        return fichier;
    }
    if (memesBits(fichier, base)) {
        return session;
    }
    return static_cast<float>(static_cast<double>(fichier) +
                              (static_cast<double>(session) - static_cast<double>(base)));
}

bool memeArgent(float obtenu, float attendu) {
    return memesBits(obtenu, attendu) || (std::isnan(obtenu) && std::isnan(attendu));
}

TEST_P(FusionClients, ArgentNiCreeNiDetruit) {
    const CasClients &cas = GetParam();
    const std::vector<int> origines = originesDe(cas.charge, cas.session, cas.origines);
    TableClients resultat;
    if (!fusionnerClients(table(cas.charge), avecOrigines(table(cas.session), origines),
                          table(cas.fichier), resultat)) {
        return; // refusée : rien n'est écrit
    }
    // La ligne de la session qui garde chaque ligne chargée ; les autres sont des ajouts.
    std::vector<int> gardienne(cas.charge.size(), -1);
    std::vector<bool> ajout(cas.session.size(), true);
    for (std::size_t s = 0; s < cas.session.size(); ++s) {
        const int b = origines[s];
        if (b >= 0 && b < static_cast<int>(cas.charge.size()) && gardienne[b] == -1) {
            gardienne[b] = static_cast<int>(s);
            ajout[s] = false;
        }
    }
    // Le prochain ajout de la session de ce numéro, pris une fois.
    std::vector<bool> pris(cas.session.size(), false);
    auto ajoutDe = [&](int numero) {
        for (std::size_t s = 0; s < cas.session.size(); ++s) {
            if (ajout[s] && !pris[s] && cas.session[s].numero == numero) {
                pris[s] = true;
                return static_cast<int>(s);
            }
        }
        return -1;
    };
    const std::vector<int> suite = suitesDuFichier(cas.charge, cas.fichier);
    std::vector<bool> presente(cas.fichier.size(), false);
    const std::vector<Client> obtenu = lignes(resultat);
    // Les lignes du fichier d'abord, les ajouts placés à la fin ensuite.
    for (std::size_t i = 0; i < obtenu.size(); ++i) {
        const int f = resultat.origine[i];
        float attendu = 0.0F;
        if (f == AJOUTEE) {
            const int s = ajoutDe(obtenu[i].numero);
            ASSERT_NE(s, -1) << "ligne " << i << " : aucun ajout de la session";
            attendu = cas.session[s].cagnotte;
        } else {
            ASSERT_TRUE(f >= 0 && f < static_cast<int>(cas.fichier.size()) && !presente[f] &&
                        cas.fichier[f].numero == obtenu[i].numero)
                << "ligne " << i << " : origine " << f;
            presente[f] = true;
            const int b = suite[f];
            const int s = b != AJOUTEE ? gardienne[b] : ajoutDe(obtenu[i].numero);
            ASSERT_TRUE(b == AJOUTEE || s != -1)
                << "ligne " << i << " : supprimée par la session, elle reparaît";
            const float base = b != AJOUTEE ? cas.charge[b].cagnotte : 0.0F;
            attendu = s == -1
                          ? cas.fichier[f].cagnotte
                          : argentAttendu(cas.fichier[f].cagnotte, base, cas.session[s].cagnotte);
        }
        EXPECT_PRED2(memeArgent, obtenu[i].cagnotte, attendu) << "ligne " << i << " " << obtenu[i];
    }
    for (std::size_t f = 0; f < cas.fichier.size(); ++f) {
        EXPECT_TRUE(presente[f] || (suite[f] != AJOUTEE && gardienne[suite[f]] == -1))
            << "ligne " << f << " du fichier perdue sans que la session l'ait supprimée";
    }
    for (std::size_t s = 0; s < cas.session.size(); ++s) {
        EXPECT_TRUE(!ajout[s] || pris[s]) << "ajout " << s << " de la session perdu";
    }
}

INSTANTIATE_TEST_SUITE_P(Regles, FusionClients, ::testing::ValuesIn(CAS_CLIENTS), NomDuCas());

// ---------------------------------------------------------------------------
// Catalogue : chaque champ se fusionne à part.

using CasArticles = CasFusion<Article>;

const CasArticles CAS_ARTICLES[] = {
    {"champs_differents_changes_de_chaque_cote",
     {{1, 1.0F, 1.0F, 1.0F}},
     {{1, 2.0F, 1.0F, 1.0F}},
     {{1, 1.0F, 1.0F, 5.0F}},
     {{{1, 2.0F, 1.0F, 5.0F}}}},
    {"meme_champ_change_des_deux_cotes_la_session_l_emporte",
     {{1, 1.0F, 1.0F, 1.0F}},
     {{1, 1.0F, 1.0F, 2.0F}},
     {{1, 1.0F, 1.0F, 3.0F}},
     {{{1, 1.0F, 1.0F, 2.0F}}}},
    {"deux_responsables_ajoutent_deux_articles",
     {{101, 1.0F, 1.0F, 1.0F}},
     {{101, 1.0F, 1.0F, 1.0F}, {202, 2.0F, 2.0F, 2.0F}},
     {{101, 1.0F, 1.0F, 1.0F}, {201, 3.0F, 3.0F, 3.0F}},
     {{{101, 1.0F, 1.0F, 1.0F}, {201, 3.0F, 3.0F, 3.0F}, {202, 2.0F, 2.0F, 2.0F}}}},
    {"meme_reference_ajoutee_des_deux_cotes",
     {},
     {{7, 1.0F, 2.0F, 3.0F}},
     {{8, 0.5F, 0.5F, 0.5F}, {7, 9.0F, 9.0F, 9.0F}},
     {{{8, 0.5F, 0.5F, 0.5F}, {7, 1.0F, 2.0F, 3.0F}}}},
    {"supprime_par_la_session_modifie_par_le_fichier",
     {{1, 1.0F, 1.0F, 1.0F}, {2, 1.0F, 1.0F, 1.0F}},
     {{2, 1.0F, 1.0F, 1.0F}},
     {{1, 1.0F, 1.0F, 4.0F}, {2, 1.0F, 1.0F, 1.0F}},
     {{{2, 1.0F, 1.0F, 1.0F}}}},
    // Supprimée puis rajoutée par la session ; une seconde ligne de la référence ajoutée à la
    // main : la chargée part, l'ajout prend la place de la seconde avec ses valeurs.
    {"supprime_puis_ajoute_rencontre_l_ajout_d_une_autre_session",
     {{7, 1.0F, 1.0F, 1.0F}},
     {{7, 2.0F, 2.0F, 2.0F}},
     {{7, 1.0F, 1.0F, 1.0F}, {7, 3.0F, 3.0F, 3.0F}},
     {{{7, 2.0F, 2.0F, 2.0F}}},
     {AJOUTEE}},
    {"nan_garde_n_est_pas_un_changement",
     {{1, NAN_, 1.0F, 1.0F}},
     {{1, NAN_, 1.0F, 1.0F}},
     {{1, 3.0F, 1.0F, 1.0F}},
     {{{1, 3.0F, 1.0F, 1.0F}}}},
};

class FusionArticles : public ::testing::TestWithParam<CasArticles> {};

TEST_P(FusionArticles, Resultat) {
    const CasArticles &cas = GetParam();
    const TableArticles charge = table(cas.charge);
    const TableArticles session =
        avecOrigines(table(cas.session), originesDe(cas.charge, cas.session, cas.origines));
    const TableArticles fichier = table(cas.fichier);
    TableArticles resultat;
    const bool accepte = fusionnerArticles(charge, session, fichier, resultat);
    ASSERT_EQ(accepte, cas.attendu.has_value());
    if (accepte) {
        EXPECT_EQ(lignes(resultat), *cas.attendu);
    }
}

INSTANTIATE_TEST_SUITE_P(Regles, FusionArticles, ::testing::ValuesIn(CAS_ARTICLES), NomDuCas());

// La limite vaut pour le catalogue aussi.
TEST(FusionArticlesLimite, UnArticleAuDelaDeLaCapaciteRefuse) {
    std::vector<Article> ajouts;
    std::vector<Article> autres;
    for (int i = 0; i < CAPACITE; ++i) {
        if (i < MOITIE) {
            ajouts.push_back({i + 1, 1.0F, 1.0F, 1.0F});
        } else {
            autres.push_back({CAPACITE + i + 1, 2.0F, 2.0F, 2.0F});
        }
    }
    const TableArticles charge = table(std::vector<Article>{});
    TableArticles resultat;
    ASSERT_TRUE(fusionnerArticles(charge, table(ajouts), table(autres), resultat));
    EXPECT_EQ(resultat.nbArticles, CAPACITE);
    autres.push_back({3 * CAPACITE, 2.0F, 2.0F, 2.0F});
    EXPECT_FALSE(fusionnerArticles(charge, table(ajouts), table(autres), resultat));
}

// ---------------------------------------------------------------------------
// La sauvegarde sur de vrais fichiers : chargement, fichier changé entre-temps, sauvegarde.

// Sorties standard et d'erreur détournées vers des fichiers en mémoire le temps d'un appel.
template <class F> std::string erreursDe(F &&f) {
    viderSortie();
    (void)std::fflush(stderr);
    int memoire[2];
    int sauve[2];
    for (int i = 0; i < 2; ++i) {
        memoire[i] = memfd_create("capture", MFD_CLOEXEC);
        sauve[i] = dup(i + 1);
        (void)dup2(memoire[i], i + 1);
    }
    f();
    viderSortie();
    (void)std::fflush(stderr);
    std::string textes[2];
    for (int i = 0; i < 2; ++i) {
        (void)dup2(sauve[i], i + 1);
        close(sauve[i]);
        (void)lseek(memoire[i], 0, SEEK_SET);
        char bloc[4096];
        ssize_t n;
        while ((n = read(memoire[i], bloc, sizeof bloc)) > 0) {
            textes[i].append(bloc, static_cast<std::size_t>(n));
        }
        close(memoire[i]);
    }
    EXPECT_EQ(textes[0], "") << "sortie standard inattendue";
    return textes[1];
}

// Chaque test dans un dossier jetable qui devient le dossier courant.
class SauvegardeAPlusieurs : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dossier_.chemin().empty()) << dossier_.erreur();
        ancien_ = fs::current_path();
        fs::current_path(dossier_.chemin());
        // Le dossier des données s'ouvre de nouveau, dans ce dossier-ci, à son premier besoin.
        oublierDonnees();
        ASSERT_EQ(mkdir("donnee", 0755), 0);
    }
    void TearDown() override {
        std::error_code e;
        fs::current_path(ancien_, e);
        oublierDonnees();
    }

  private:
    DossierJetable dossier_{"magasin_fusion"};
    fs::path ancien_;
};

const std::string TROP_CLIENTS = trop_d_enregistrements(CHEMIN_CLIENTS, CAPACITE);

struct CasSauvegarde {
    std::string nom;
    std::optional<std::string> auChargement;  // absent : pas de fichier
    std::optional<std::string> aLaSauvegarde; // le fichier que la session trouve en sauvegardant
    std::string erreurs;
    std::string apres;     // le fichier après la sauvegarde
    bool oteAvant = false; // le fichier ôté (à la main) avant la sauvegarde
};

std::ostream &operator<<(std::ostream &os, const CasSauvegarde &cas) { return os << cas.nom; }

std::string registre(int premier, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) {
        r += std::to_string(premier + i) + " 0.00 0\n";
    }
    return r;
}

// La session, entre son chargement et sa sauvegarde : crédite 1 au client 1, suspend le
// client 2, supprime le client 3 et ajoute le client 9.
void changerLaSession(TableClients &t) {
    ASSERT_GE(t.nbClients, 3);
    ASSERT_EQ(t.numero[0], 1);
    ASSERT_EQ(t.numero[1], 2);
    ASSERT_EQ(t.numero[2], 3);
    t.cagnotte[0] += 1.0F;
    t.etat[1] = SUSPENDU;
    retirerClient(t, 2);
    t.numero[t.nbClients] = 9;
    t.cagnotte[t.nbClients] = 0.0F;
    t.etat[t.nbClients] = ACTIF;
    t.origine[t.nbClients] = AJOUTEE;
    ++t.nbClients;
}

const std::string CHARGE = "1 2.00 0\n2 0.50 0\n3 0.00 0\n4 0.25 1\n";

const CasSauvegarde CAS_SAUVEGARDE[] = {
    // Seule, la session écrit sa table comme avant.
    {"fichier_inchange", CHARGE, std::nullopt, "", "1 3.00 0\n2 0.50 1\n4 0.25 1\n9 0.00 0\n"},
    // Même contenu, autre écriture : relu, il ne diffère en rien de ce qui a été chargé.
    {"fichier_reecrit_a_l_identique", "1 2 0\n2 0.5 0\n3 0 0\n4 0.25 1\n",
     "1 2.00 0\n2 0.50 0\n3 0.00 0\n4 0.25 1\n", "", "1 3.00 0\n2 0.50 1\n4 0.25 1\n9 0.00 0\n"},
    // Une autre session a crédité 1 et 4, réactivé 4 et ajouté 7.
    {"fichier_change_par_une_autre_session", CHARGE,
     "1 2.50 0\n2 0.50 0\n3 0.00 0\n4 1.25 0\n7 0.00 0\n", "",
     "1 3.50 0\n2 0.50 1\n4 1.25 0\n7 0.00 0\n9 0.00 0\n"},
    // Une autre session a supprimé le client 1 que celle-ci créditait.
    {"client_supprime_par_une_autre_session", CHARGE, "2 0.50 0\n3 0.00 0\n4 0.25 1\n", "",
     "2 0.50 1\n4 0.25 1\n9 0.00 0\n"},
    {"fichier_relu_mal_forme", CHARGE, "1 2.00 0\n2 x 0\n", non_reecrit(CHEMIN_CLIENTS),
     "1 2.00 0\n2 x 0\n"},
    {"fichier_relu_au_dela_de_la_capacite", CHARGE, registre(1, CAPACITE + 1),
     non_reecrit(CHEMIN_CLIENTS), registre(1, CAPACITE + 1)},
    // Le client 3 supprimé ailleurs aussi : 3 lignes gardées, les autres du fichier jusqu'à
    // la capacité, et 1 ajoutée de trop.
    {"fusion_au_dela_de_la_capacite", CHARGE,
     "1 2.00 0\n2 0.50 0\n4 0.25 1\n" + registre(10, CAPACITE - 3), TROP_CLIENTS,
     "1 2.00 0\n2 0.50 0\n4 0.25 1\n" + registre(10, CAPACITE - 3)},
    // Ôté à la main pendant la session : la session le réécrit en entier, ses changements
    // compris.
    {"fichier_ote_depuis_le_chargement", CHARGE, std::nullopt, "",
     "1 3.00 0\n2 0.50 1\n4 0.25 1\n9 0.00 0\n", true},
    {"fusion_a_la_capacite_tout_juste", CHARGE,
     "1 2.00 0\n2 0.50 0\n4 0.25 1\n" + registre(10, CAPACITE - 4), "",
     "1 3.00 0\n2 0.50 1\n4 0.25 1\n" + registre(10, CAPACITE - 4) + "9 0.00 0\n"},
};

class SauvegardeDuRegistre : public SauvegardeAPlusieurs,
                             public ::testing::WithParamInterface<CasSauvegarde> {};

TEST_P(SauvegardeDuRegistre, FichierRelu) {
    const CasSauvegarde &cas = GetParam();
    if (cas.auChargement) {
        ASSERT_TRUE(ecrire_fichier(CHEMIN_CLIENTS, *cas.auChargement));
    }
    TableClients clients;
    EXPECT_EQ(erreursDe([&] { charger_clients(clients, CAPACITE); }), "");
    const TableClients charge = clients;
    changerLaSession(clients);
    if (cas.aLaSauvegarde) {
        ASSERT_TRUE(ecrire_fichier(CHEMIN_CLIENTS, *cas.aLaSauvegarde));
    }
    if (cas.oteAvant) {
        ASSERT_EQ(unlink(CHEMIN_CLIENTS), 0);
    }
    int r = 0;
    EXPECT_EQ(erreursDe([&] { r = sauvegarde_clients(clients, charge); }), cas.erreurs);
    EXPECT_EQ(r, cas.erreurs.empty() ? ECRIT : NON_ECRIT);
    EXPECT_EQ(lire_fichier(CHEMIN_CLIENTS), cas.apres);
}

INSTANTIATE_TEST_SUITE_P(Registre, SauvegardeDuRegistre, ::testing::ValuesIn(CAS_SAUVEGARDE),
                         NomDuCas());

// Le fichier n'existait pas au chargement ; une autre session l'a créé depuis.
TEST_F(SauvegardeAPlusieurs, RegistreCreeParUneAutreSession) {
    TableClients clients;
    EXPECT_EQ(erreursDe([&] { charger_clients(clients, CAPACITE); }),
              "fopen: No such file or directory\n");
    const TableClients charge = clients;
    clients.numero[0] = 5;
    clients.cagnotte[0] = 0.0F;
    clients.etat[0] = ACTIF;
    clients.origine[0] = AJOUTEE;
    clients.nbClients = 1;
    ASSERT_TRUE(ecrire_fichier(CHEMIN_CLIENTS, "8 1.00 0\n"));
    EXPECT_EQ(erreursDe([&] { EXPECT_EQ(sauvegarde_clients(clients, charge), ECRIT); }), "");
    EXPECT_EQ(lire_fichier(CHEMIN_CLIENTS), "8 1.00 0\n5 0.00 0\n");
}

// Deux responsables : le second garde l'article du premier, et le prix qu'il a changé.
TEST_F(SauvegardeAPlusieurs, CatalogueChangeParUnAutreResponsable) {
    ASSERT_TRUE(ecrire_fichier(CHEMIN_ARTICLES, "\t 101\t  1.00\t 2.00\t 3.00\n"));
    TableArticles articles;
    EXPECT_EQ(erreursDe([&] { chargementArticles(articles, CAPACITE); }), "");
    const TableArticles charge = articles;
    const int i = articles.nbArticles++;
    articles.ref[i] = 202;
    articles.poids[i] = 0.5F;
    articles.volume[i] = 0.25F;
    articles.prix[i] = 9.5F;
    articles.origine[i] = AJOUTEE;
    ASSERT_TRUE(ecrire_fichier(CHEMIN_ARTICLES, "\t 101\t  1.00\t 2.00\t 4.00\n"
                                                "\t 201\t  5.00\t 6.00\t 7.00\n"));
    EXPECT_EQ(erreursDe([&] { EXPECT_EQ(sauvegardArticles(articles, charge), ECRIT); }), "");
    EXPECT_EQ(lire_fichier(CHEMIN_ARTICLES), "\t 101\t  1.00\t 2.00\t 4.00\n"
                                             "\t 201\t  5.00\t 6.00\t 7.00\n"
                                             "\t 202\t  0.50\t 0.25\t 9.50\n");
}

} // namespace
