// Types partagés par les deux interfaces : catalogue, registre des clients,
// panier et paramètres de la session client, avec leurs constantes.
#pragma once

constexpr int CAPACITE = 100;
constexpr double TAUX_CAGNOTTE = 0.1;
constexpr double BUDGET_AUCUN = -1.0;

/// La capacité demandée, jamais plus que celle des tables.
constexpr int bornerCapacite(int capacite) { return capacite < CAPACITE ? capacite : CAPACITE; }

// Plus longs mots de passe acceptés, en octets.
constexpr int LONGUEUR_MDP_MAX = 20;
// Un octet de plus que le maximum permet de reconnaître un mot trop long.
constexpr int TAILLE_MOT = LONGUEUR_MDP_MAX + 2;

// Résultat commun des recherches linéaires.
constexpr int INTROUVABLE = -1;

// Résultats des sauvegardes de fichiers.
constexpr int ECRIT = 0;
constexpr int NON_ECRIT = -1;

enum EtatClient : int { ACTIF = 0, SUSPENDU = 1 };

// luEnEntier : faux quand le chargement s'est arrêté avant la fin de son fichier,
// qui ne doit alors jamais être réécrit.
struct TableArticles {
    int ref[CAPACITE];
    float poids[CAPACITE];
    float volume[CAPACITE];
    float prix[CAPACITE];
    int nbArticles = 0;
    bool luEnEntier = true;
};

struct TableClients {
    int numero[CAPACITE];
    float cagnotte[CAPACITE];
    int etat[CAPACITE];
    int nbClients = 0;
    bool luEnEntier = true;
};

struct Panier {
    int ref[CAPACITE];
    int quantite[CAPACITE];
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
