// Sauvegarde à plusieurs sessions : les changements qu'une session a faits depuis son
// chargement, appliqués aux lignes que le fichier contient maintenant. Calcul pur, sans
// fichier : la sauvegarde relit, fusionne, puis écrit.
//
// Une ligne se reconnaît à sa clé (la référence, le numéro du client) ; la n-ième ligne
// d'une clé répétée répond à la n-ième de cette clé. Un champ que la session n'a pas changé
// garde la valeur du fichier ; un champ qu'elle a changé prend la sienne ; une cagnotte
// changée des deux côtés garde les deux changements. Une ligne supprimée par la session
// disparaît ; une ligne qu'elle a ajoutée vient après celles du fichier, dans l'ordre des
// ajouts, sauf si sa clé y est déjà : cette ligne prend alors les valeurs de la session.
// Les lignes gardent l'ordre du fichier.
#pragma once

#include "tables.h"

/// charge : le catalogue tel que la session l'a chargé ; session : tel qu'elle l'a changé ;
/// fichier : tel que son fichier le donne maintenant. Faux quand le résultat dépasserait
/// CAPACITE lignes (resultat n'est alors pas à utiliser).
bool fusionnerArticles(const TableArticles &charge, const TableArticles &session,
                       const TableArticles &fichier, TableArticles &resultat);

/// La même fusion pour le registre des clients.
bool fusionnerClients(const TableClients &charge, const TableClients &session,
                      const TableClients &fichier, TableClients &resultat);
