// Côté client : fichier et recherche du registre, règle de la cagnotte, chiffres d'une
// ligne du panier et dépassements des limites, retrait des lignes du panier.
#pragma once

#include <cstddef>

#include "flux.h"
#include "lignes.h"
#include "resultat.h"
#include "tables.h"
#include "tampon.h"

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

/// Ce que le départ d'une caisse fait, sous le verrou, sur le registre ramené au fichier :
/// ligne, la suite de la ligne identifiée (INTROUVABLE : une autre session l'a supprimée) ;
/// sur, faux quand aucune cagnotte du fichier n'est sûre. Rien ne s'y écrit : le verrou est
/// tenu. Appelé de nouveau, sur le registre d'avant le départ, quand la sauvegarde recommence.
using DecisionDuDepart = void (*)(void *contexte, TableClients &registre, int ligne, bool sur);

/// Le départ d'une caisse, en une seule sauvegarde sous le verrou : le registre relu, la ligne
/// chargée identifiée (ligne) ramenée sur lui, puis decider(contexte, …) sur elle, puis
/// l'enregistrement. Deux caisses ne dépensent jamais le même solde. Rend la fin de la
/// sauvegarde, à dire par dire_sauvegarde_clients une fois les lignes du départ écrites.
Sauvegarde enregistrer_au_depart(const TableClients &clients, const TableClients &auChargement,
                                 int ligne, DecisionDuDepart decider, void *contexte);
/// Dit la fin d'une sauvegarde du registre ; ECRIT, ou NON_ECRIT après son message.
int dire_sauvegarde_clients(const Sauvegarde &fin);

/// Écrit le client i avec cette disposition.
void ecrireClient(Tampon &t, const TableClients &clients, int i, const DispositionClient &d);
/// Retire la ligne index du registre en gardant l'ordre des suivantes.
void retirerClient(TableClients &clients, int index);
/// Indice du premier des n numéros égal à numero, ou INTROUVABLE.
inline int trouver_index_client(int numero, const int numeros[], int n) {
    return trouverCle(numero, numeros, n);
}
/// La même recherche dans tout le registre.
inline int ligneDuClient(const TableClients &clients, int numero) {
    return trouver_index_client(numero, clients.numero, clients.nbClients);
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
