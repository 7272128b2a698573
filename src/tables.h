// Types partagés par les deux interfaces : catalogue, registre des clients,
// panier et paramètres de la session client, avec leurs constantes.
#pragma once

#include <cstdint>

// Lignes du catalogue et du registre : celles de leurs fichiers.
constexpr int CAPACITE = 100;
// Lignes du panier ; les tampons du récapitulatif se taillent sur elle.
constexpr int CAPACITE_PANIER = 100;
constexpr double TAUX_CAGNOTTE = 0.1;
constexpr double BUDGET_AUCUN = -1.0;

/// Une table de nb lignes est pleine pour cette capacité. Une capacité ne dépasse jamais
/// CAPACITE, la taille des colonnes.
constexpr bool tablePleine(int nb, int capacite) { return nb >= capacite; }

// Plus longs mots de passe acceptés, en octets.
constexpr int LONGUEUR_MDP_MAX = 20;

// Résultat commun des recherches linéaires.
constexpr int INTROUVABLE = -1;

/// Indice de la première des n clés égale à cle, ou INTROUVABLE : la seule recherche des
/// tables, sous le nom de chaque module (trouver_index_article, trouver_index_client).
constexpr int trouverCle(int cle, const int cles[], int n) {
    for (int i = 0; i < n; ++i) {
        if (cles[i] == cle) {
            return i;
        }
    }
    return INTROUVABLE;
}

// Origine d'une ligne que la session a ajoutée : aucune ligne du chargement.
constexpr int AJOUTEE = -1;

// Résultats des sauvegardes de fichiers.
constexpr int ECRIT = 0;
constexpr int NON_ECRIT = -1;

enum EtatClient : int { ACTIF = 0, SUSPENDU = 1 };

// Ce que le chargement a vu du fichier d'une table : s'il peut être réécrit, et de quoi
// reconnaître, à la sauvegarde, qu'une autre session l'a changé depuis.
struct EtatFichier {
    bool luEnEntier = true; // faux : le fichier ne sera jamais réécrit
    bool present = false;   // il existait
    std::uint64_t taille = 0;
    std::uint64_t empreinte = 0;
};

// origine : la ligne du chargement d'où vient chaque ligne (AJOUTEE pour un ajout), pour que
// la sauvegarde reconnaisse chaque ligne même quand une clé se répète.
struct TableArticles {
    int ref[CAPACITE];
    float poids[CAPACITE];
    float volume[CAPACITE];
    float prix[CAPACITE];
    int origine[CAPACITE];
    int nbArticles = 0;
    // Celle que le chargement a reçue : la relecture sous le verrou et la fusion la gardent.
    int capacite = CAPACITE;
    EtatFichier etatFichier;
};

struct TableClients {
    int numero[CAPACITE];
    float cagnotte[CAPACITE];
    int etat[CAPACITE];
    int origine[CAPACITE];
    int nbClients = 0;
    // Celle que le chargement a reçue : la relecture sous le verrou et la fusion la gardent.
    int capacite = CAPACITE;
    EtatFichier etatFichier;
};

// article : la ligne du catalogue de la référence, trouvée à l'ajout ; le catalogue ne
// change pas pendant la session client.
struct Panier {
    int ref[CAPACITE_PANIER];
    int quantite[CAPACITE_PANIER];
    int article[CAPACITE_PANIER];
    int nbLignes = 0;
};

struct ParametresSession {
    int numeroClient = 0;
    double budget = BUDGET_AUCUN;
    float volumeMax = 0.0F;
    float chargeMax = 0.0F;
    float montant = 0.0F;
    int reponse = 0;
};
