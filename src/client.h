// Côté client : fichier et recherche du registre, règle de la cagnotte, chiffres d'une
// ligne du panier et dépassements des limites, retrait des lignes du panier.
#pragma once

#include <cstddef>

#include "lignes.h"
#include "saisie_lecture.h"
#include "saisie_sortie.h"
#include "sauvegarde.h"
#include "tables.h"
#include "verrou.h"

inline constexpr const char *CHEMIN_CLIENTS = "donnee/client.txt";

// Un client écrit : numéro, cagnotte, état ("%d", "%.2f", "%d"), et les textes qui les
// entourent, qui diffèrent du fichier aux vues.
struct DispositionClient {
    const char *avantNumero;
    const char *apresNumero;
    const char *apresCagnotte;
    const char *fin;
};

/// Le fichier du registre : "%d %.2f %d\n".
inline constexpr DispositionClient CLIENT_FICHIER = {"", " ", " ", "\n"};

/// Plus grande longueur d'un client écrit ainsi.
constexpr std::size_t longueurMax(const DispositionClient &d) {
    return longueurTexte(d.avantNumero) + longueurTexte(d.apresNumero) +
           longueurTexte(d.apresCagnotte) + longueurTexte(d.fin) + 2 * LONGUEUR_MAX_ENTIER +
           LONGUEUR_MAX_DEUX_DECIMALES;
}

/// Lit un client du fichier du registre ; Fin seulement quand le fichier s'achève proprement
/// avant lui.
Lecture lireClient(Flux &flux, LigneClient &c);
/// Remplit le registre depuis son fichier ; nombre de clients lus, ou -1 si l'ouverture échoue.
int charger_clients(TableClients &clients, int capacite);
/// Réécrit le fichier du registre en gardant les changements que d'autres sessions y ont
/// enregistrés depuis le chargement ; ECRIT, ou NON_ECRIT après le message d'erreur.
int sauvegarde_clients(const TableClients &clients, const TableClients &auChargement);

/// Verrou pris : relit le fichier du registre (dans relue) et y ramène le registre de la
/// session (cagnottes et états enregistrés par les autres sessions, changements de la session
/// appliqués) ; le fichier devient son chargement, et ligne (une ligne chargée) devient sa
/// suite, ou INTROUVABLE. Faux quand aucune cagnotte n'est sûre : le fichier relu ne se lit
/// pas en entier, ou il a changé depuis un chargement incomplet.
bool rafraichir_registre(Verrou &verrou, TableClients &clients, TableClients &auChargement,
                         Relecture<TableClients> &relue, int &ligne);
/// Verrou pris, le registre venant d'être relu par rafraichir_registre : l'enregistre sans le
/// relire. ECRIT, ou NON_ECRIT après le message d'erreur.
int sauvegarde_clients_relus(Verrou &verrou, const TableClients &clients,
                             const TableClients &auChargement, Relecture<TableClients> &relue);

/// Le départ d'une caisse, le verrou tenu d'un bout à l'autre de cette seule portée : le
/// registre relu et ramené (la ligne identifiée suivie), puis sousLeVerrou(clients, ligne,
/// sur), le dialogue, qui déduit et écrit les lignes du départ (retenues jusqu'à la
/// libération), puis l'enregistrement sur ce même registre relu. Deux caisses ne dépensent
/// jamais le même solde.
template <class EcrireDepart>
int enregistrer_au_depart(TableClients &clients, TableClients &auChargement, int ligne,
                          EcrireDepart sousLeVerrou) {
    Verrou verrou;
    prendreVerrou(verrou);
    Relecture<TableClients> relue;
    const bool sur = rafraichir_registre(verrou, clients, auChargement, relue, ligne);
    sousLeVerrou(clients, ligne, sur);
    const int r = sauvegarde_clients_relus(verrou, clients, auChargement, relue);
    rendreVerrou(verrou);
    return r;
}

/// Écrit le client i avec cette disposition.
void ecrireClient(Tampon &t, const TableClients &clients, int i, const DispositionClient &d);
/// Retire la ligne index du registre en gardant l'ordre des suivantes.
void retirerClient(TableClients &clients, int index);
/// Indice du premier des n numéros égal à numero, ou INTROUVABLE.
inline int trouver_index_client(int numero, const int numeros[], int n) {
    return trouverCle(numero, numeros, n);
}

/// Prix d'une ligne en simple précision : quantité fois prix unitaire.
float prix_ligne(int quantite, float prixUnitaire);
/// Crédite 10 % du prix d'une ligne (calcul en double, arrondi en simple précision).
void crediter_cagnotte(float &cagnotte, float prixLigne);
/// Retire le crédit d'une ligne de ce prix, par la même règle.
void retirer_cagnotte(float &cagnotte, float prixLigne);
/// Reprend (ou crédite) la différence quand une ligne passe d'une quantité à une autre.
void ajuster_cagnotte(float &cagnotte, int ancienne, int nouvelle, float prixUnitaire);

// Poids, volume et prix : d'une ligne du panier, ou cumulés sur plusieurs lignes.
struct Chiffres {
    float poids = 0.0F;
    float volume = 0.0F;
    float prix = 0.0F;
};

/// Chiffres d'une ligne : la quantité fois ceux de l'article i, en simple précision.
Chiffres chiffres_ligne(int quantite, const TableArticles &articles, int i);
/// Ajoute les chiffres d'une ligne aux totaux du panier, en simple précision.
void cumuler(Chiffres &totaux, const Chiffres &ligne);

// Ce qui dépasse la charge, le volume et le budget (0 quand la limite est tenue).
struct Depassements {
    float charge = 0.0F;
    float volume = 0.0F;
    float budget = 0.0F;
};

/// Dépassements de chiffres (une ligne ou des totaux) sur les limites du véhicule et le
/// budget ; un budget de 0 ou moins n'est pas une limite.
Depassements depassements(const Chiffres &c, float chargeMax, float volumeMax, float budget);

/// Retire la première ligne du panier qui porte ref et reprend son crédit au client.
void supprimer_article(Panier &panier, int ref, int numeroClient, TableClients &clients,
                       const TableArticles &articles);
/// Vide le panier ligne 0 après ligne 0, en reprenant chaque crédit.
void reinitialiser_panier(Panier &panier, int numeroClient, TableClients &clients,
                          const TableArticles &articles);
