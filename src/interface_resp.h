// Écrans du responsable : connexion, menu, vues des tables, dialogues de saisie
// des modifications, statut et suppression des clients, changement du mot de passe.
#pragma once

#include "tables.h"

/// Une seule tentative : MDP_OK, MDP_FICHIER_ABSENT ou MDP_DIFFERENT, après la bannière.
int affichageConnexion();
/// Écrit le menu du responsable.
void affiche_resp();
/// Montre le menu jusqu'à lire un choix que le menu accepte.
void menu_resp(int &choix);
/// Session du responsable : charge les deux tables, menu jusqu'à l'option qui les enregistre.
void global_resp();

void affichArticles(const TableArticles &articles);
void affichUnArticle(const TableArticles &articles);
void affichUnClient(const TableClients &clients);
void affichClients(const TableClients &clients);

/// Demande un article puis l'ajoute ; AJOUT_OK, AJOUT_EXISTANT ou AJOUT_PLEIN.
int ajouterArticle(TableArticles &articles, int capacite);
/// Demande une référence puis supprime l'article.
void supprimerArticle(TableArticles &articles);
/// Demande une référence et trois valeurs puis modifie l'article.
void modifierArticle(TableArticles &articles);
/// Demande un numéro puis ajoute le client (cagnotte 0, actif) s'il est nouveau.
void ajouterClient(TableClients &clients, int capacite);

/// Demande les quatre valeurs d'un nouvel article.
void affichAjoutArticle(int &ref, float &poids, float &volume, float &prix);
/// Demande la référence de l'article à supprimer.
void affichSupprimerArticle(int &ref);
/// Demande la référence et les trois nouvelles valeurs d'un article.
void affichModifierArticle(int &ref, float &poids, float &volume, float &prix);
/// Demande le numéro d'un nouveau client et avertit s'il existe déjà parmi les n premiers.
void affichAjoutClient(const int numeros[], int n, int &numero);
/// Suspend ou réactive un client après confirmation.
void affichModifClient(TableClients &clients);
/// Supprime un client après confirmation.
void suppressionClient(TableClients &clients);
/// Dialogue du changement de mot de passe (0 veut dire oui).
void affichModifMDP();
