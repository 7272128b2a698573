// Écrans du client : identification et limites du véhicule, menu, panier
// (ajout, récapitulatif, retrait, quantité, remise à zéro) et départ.
#pragma once

#include "tables.h"

// Résultats de deduire_cagnotte.
constexpr int DEDUCTION_OK = 0;
constexpr int DEDUCTION_CLIENT_INCONNU = -1;
constexpr int DEDUCTION_INSUFFISANTE = -2;
constexpr int DEDUCTION_SUSPENDUE = -3;

/// Session du client, de l'identification à l'enregistrement du registre (choix 9).
void global_client();
/// Identification (un client suspendu termine le programme, statut 1), budget, véhicule.
void configurer_session_client(const TableClients &clients, ParametresSession &session);
/// Écrit le menu du client.
void affiche_client();
/// Montre le menu et lit un choix que le menu accepte.
void menu_client(int &choix);
/// Dialogue du départ : la déduction éventuelle de la cagnotte et les contrôles du budget ;
/// après la dernière réponse, le registre est ramené sur son fichier et enregistré, sous le
/// verrou (la cagnotte déduite et l'état du client sont ceux que les autres sessions ont
/// laissés), puis les lignes du départ et de la sauvegarde sont écrites. auChargement : le
/// registre tel que chargé.
void quitterApplication(ParametresSession &session, TableClients &clients,
                        TableClients &auChargement);
/// Retire le montant de la cagnotte du client identifié, ligne ligne du registre (INTROUVABLE :
/// il n'y est plus) ; DEDUCTION_OK ou la raison du refus, que le départ écrit.
int deduire_cagnotte(TableClients &clients, int ligne, float montant);

/// Ajoute une ligne au panier, signale les dépassements et crédite la cagnotte.
void ajouter_article_au_panier(const ParametresSession &session, const TableArticles &articles,
                               TableClients &clients, Panier &panier);
/// Récapitulatif du panier avec totaux cumulés et dépassements ; ne change rien.
void affiche_recap_panier(const ParametresSession &session, const TableArticles &articles,
                          const TableClients &clients, const Panier &panier);
/// Dialogue de retrait d'une ligne du panier.
void supprimer_article_du_panier(const ParametresSession &session, const TableArticles &articles,
                                 TableClients &clients, Panier &panier);
/// Dialogue de changement de la quantité d'une ligne.
void modifier_quantite_article_panier(const ParametresSession &session,
                                      const TableArticles &articles, TableClients &clients,
                                      Panier &panier);
