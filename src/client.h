// Côté client : fichier et recherche du registre, règle de la cagnotte,
// retrait des lignes du panier.
#pragma once

#include "tables.h"

inline constexpr const char *CHEMIN_CLIENTS = "donnee/client.txt";

/// Remplit le registre depuis son fichier ; nombre de clients lus, ou -1 si l'ouverture échoue.
int charger_clients(TableClients &clients, int capacite);
/// Réécrit le fichier du registre ; ECRIT, ou NON_ECRIT après le message d'erreur.
int sauvegarde_clients(const TableClients &clients);
/// Indice du premier des n numéros égal à numero, ou INTROUVABLE.
int trouver_index_client(int numero, const int numeros[], int n);

/// Prix d'une ligne en simple précision : quantité fois prix unitaire.
float prix_ligne(int quantite, float prixUnitaire);
/// Crédite 10 % du prix d'une ligne (calcul en double, arrondi en simple précision).
void crediter_cagnotte(float &cagnotte, float prixLigne);
/// Retire le crédit d'une ligne de ce prix, par la même règle.
void retirer_cagnotte(float &cagnotte, float prixLigne);
/// Reprend (ou crédite) la différence quand une ligne passe d'une quantité à une autre.
void ajuster_cagnotte(float &cagnotte, int ancienne, int nouvelle, float prixUnitaire);

/// Retire la première ligne du panier qui porte ref et reprend son crédit au client.
void supprimer_article(Panier &panier, int ref, int numeroClient, TableClients &clients,
                       const TableArticles &articles);
/// Vide le panier ligne 0 après ligne 0, en reprenant chaque crédit.
void reinitialiser_panier(Panier &panier, int numeroClient, TableClients &clients,
                          const TableArticles &articles);
