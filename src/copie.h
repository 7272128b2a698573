// Copie du dossier des données et remise depuis une copie, par le programme même : une copie
// est un seul instant du magasin, et une remise ne croise jamais une sauvegarde, sur une
// machine ou sur plusieurs qui partagent le dossier.
//
// Contrat :
//  - COPIE se repère quand son option est lue (repererCopie) : le dossier qui la contient
//    s'ouvre alors, depuis le dossier où mènent les -C lus avant ; ceux d'après n'y changent
//    rien. Le dossier donnee/ est celui du dossier de travail final, ouvert une fois au début.
//  - Sauvegarde : COPIE ne doit pas exister ; elle est créée en 0700. Sous le verrou des
//    sauvegardes (verrou.h), chaque fichier de donnee/ y est copié octet pour octet avec ses
//    droits, sous un nom provisoire renommé une fois synchronisé ; un fichier absent manque
//    dans la copie ; puis COPIE est synchronisée. Seul un fichier ordinaire à ce nom même se
//    copie. Un échec retire tout ce qui a été créé, COPIE comprise.
//  - Remise : d'abord, sans verrou et sans rien écrire, chaque fichier de la copie est lu en
//    entier en mémoire (TAILLE_MAX_COPIE octets au plus) et doit se lire comme son
//    chargement le lirait en entier ; un refus ne change rien. Puis, sous le verrou, les
//    temporaires des sauvegardes tuées partent et les octets lus remplacent les fichiers de
//    donnee/ (remplacement.h : droits, propriétaire) dans l'ordre articles.txt, client.txt,
//    mdp.txt ; un échec arrête là, les fichiers déjà remis le restent.
//  - Rien ne s'écrit pendant que le verrou est tenu ; le résultat s'écrit à la fin, sur la
//    sortie standard (réussite, statut 0) ou sur le flux d'erreur (échec, STATUT_COPIE).
#pragma once

#include <climits>
#include <cstddef>

/// Le statut de sortie d'une copie ou d'une remise qui a échoué.
constexpr int STATUT_COPIE = 5;

/// Le plus gros fichier qu'une remise accepte d'une copie.
constexpr std::size_t TAILLE_MAX_COPIE = std::size_t{1} << 20U;

enum class SensCopie { Aucun, Sauvegarder, Restaurer };

/// COPIE telle que la ligne de commande l'a donnée, repérée quand son option a été lue.
struct Copie {
    SensCopie sens = SensCopie::Aucun;
    const char *nom = nullptr; // tel qu'écrit : les messages le reprennent
    std::size_t longueur = 0;  // sans les barres obliques de la fin
    int parent = -1;           // le dossier qui la contient, ouvert à la lecture de l'option
    int raison = 0;            // errno quand ce dossier ne s'est pas ouvert
    char base[NAME_MAX + 1] = {};
};

/// Retient la copie ou la remise demandée, COPIE comptée depuis le dossier courant ; un
/// échec est gardé dans copie.raison, et dit au moment de la faire.
void repererCopie(Copie &copie, SensCopie sens, const char *nom);

/// Fait la copie ou la remise retenue, écrit son résultat ; 0, ou STATUT_COPIE après le
/// message d'échec. Ferme ce que repererCopie a ouvert.
int faireCopie(Copie &copie);
