// Le programme entier, sans son point d'entrée : ligne de commande, choix de l'interface et
// session choisie. Dans la bibliothèque, pour que les tests et la cible de fuzzing l'appellent
// tel quel.
#pragma once

/// Demande l'interface jusqu'à une réponse acceptée : 1 (responsable) ou 2 (client).
int choixInterface();

/// Prépare le processus, fait choisir l'interface, mène la session ; rend le statut de sortie.
/// Ni argument ni vérification du dossier de travail.
int magasin();

/// Le programme lancé avec ses arguments : options lues avant toute autre lecture ou écriture
/// (-C DOSSIER, --help, --version, --sauvegarder COPIE, --restaurer COPIE), dossier donnee
/// exigé, puis la copie ou la remise demandée, sinon la session comme magasin().
int magasin(int argc, char **argv);
