// Sauvegarde à plusieurs sessions : les changements qu'une session a faits depuis son
// chargement, appliqués aux lignes que le fichier contient maintenant. Calcul pur, sans
// fichier : la sauvegarde relit, fusionne, puis écrit.
//
// Chaque ligne de la session sait de quelle ligne chargée elle vient (origine). Une ligne
// du fichier se reconnaît à sa clé (la référence, le numéro du client) : les lignes d'une
// clé répondent dans l'ordre à celles du chargement, sauf quand le fichier en a moins (une
// autre session en a supprimé) : elles se reconnaissent alors d'abord à leur texte.
// Les suppressions de la session passent d'abord : une ligne qu'elle a supprimée disparaît.
// Un champ que la session n'a pas changé garde la valeur du fichier ; un champ qu'elle a
// changé prend la sienne ; une cagnotte changée des deux côtés garde les deux changements.
// Une ligne qu'elle a ajoutée vient après celles du fichier, dans l'ordre des ajouts, sauf si
// une autre session a ajouté la même clé : un article prend alors les valeurs de la session,
// un client se fusionne comme si la session l'avait chargé tout neuf (cagnotte 0, actif).
// Les lignes gardent l'ordre du fichier.
#pragma once

#include "tables.h"

/// auChargement : le catalogue tel que la session l'a chargé ; session : tel qu'elle l'a
/// changé ; relue : tel que son fichier le donne maintenant. Faux quand le résultat dépasserait
/// session.capacite lignes (resultat n'est alors pas à utiliser). Les origines du résultat
/// désignent les lignes de relue, qui devient le nouveau chargement.
bool fusionnerArticles(const TableArticles &auChargement, const TableArticles &session,
                       const TableArticles &relue, TableArticles &resultat);

/// La même fusion pour le registre des clients.
bool fusionnerClients(const TableClients &auChargement, const TableClients &session,
                      const TableClients &relue, TableClients &resultat);

/// Après une fusion (auChargement, session, relue donnent resultat) : la ligne du résultat qui
/// est la suite de la ligne de la session venue du chargement, ou INTROUVABLE quand une
/// autre session l'a supprimée. Les lignes d'une clé répétée se suivent par la règle de
/// l'appariement, jamais par le seul numéro.
int ligneSuivie(const TableArticles &auChargement, const TableArticles &session,
                const TableArticles &relue, const TableArticles &resultat, int ligne);
int ligneSuivie(const TableClients &auChargement, const TableClients &session,
                const TableClients &relue, const TableClients &resultat, int ligne);
