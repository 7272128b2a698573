// Le dossier des données et les appels au système sur lui et sur ses fichiers, avec la seule
// règle de leurs résultats. "donnee" s'ouvre une fois, au début de la session (après -C) ;
// chargements, verrou, nettoyage et sauvegardes nomment ensuite leurs fichiers depuis lui,
// jamais par un chemin : un "donnee" remplacé pendant la session par un autre dossier ou par
// un lien ne change rien pour elle, et sur un volume partagé seul le nom du fichier se
// cherche de nouveau.
//
// Contrat : chaque appel rend un Resultat, classé ici une fois pour toutes, sans rien écrire ;
// l'appelant dit ce qui arrive dans les mots de son lecteur. EINTR est redemandé ici même
// (sauf à close, qui a alors fermé le descripteur).
#pragma once

#include <climits>
#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

/// La sorte d'un résultat :
///  - Absent : ENOENT, et lui seul : le nom n'existe pas ;
///  - Perime : ESTALE, un fichier qu'une autre machine a remplacé sur un volume partagé (ou
///    EBADFD, un descripteur que la coupure de sa machine a mis en mauvais état) ; ce qui en
///    dépend recommence, comme pour un nom remplacé pendant un chargement ;
///  - Pris   : une demande de verrou refusée parce qu'un autre le tient ;
///  - Echec  : toute autre erreur, avec la raison du système.
enum class Sorte : unsigned char { Fait, Absent, Perime, Pris, Echec };

/// Ce qu'un appel a donné : Fait avec sa valeur (un descripteur, un nombre d'octets), ou la
/// sorte de son échec et son errno.
struct Resultat {
    Sorte sorte = Sorte::Fait;
    int erreur = 0;
    long valeur = 0;
};

inline bool fait(const Resultat &r) { return r.sorte == Sorte::Fait; }

/// Le classement d'un retour d'appel (errno lu quand il est négatif) ; EINTR est à redemander
/// par l'appelant avant.
Resultat classer(long retour);
/// Un échec d'une sorte voulue, avec sa raison.
inline Resultat echec(Sorte sorte, int erreur) { return {sorte, erreur, -1}; }

/// Le dossier des données, ouvert une fois.
struct DossierDesDonnees {
    int fd = -1;          // pour y nommer (O_PATH) ; -1 : il ne s'est pas ouvert
    int erreur = 0;       // alors pourquoi : chaque appel sur un de ses fichiers le rend
    int lisible = -1;     // le même, ouvert en lecture : sa liste et sa synchronisation
    bool surFuse = false; // un système de fichiers FUSE (GlusterFS) : voir verrou.cpp
};

/// Ouvre "donnee" depuis le dossier de travail, à la place de celui qui l'était.
void ouvrirDonnees();
/// Le referme : le suivant qui en a besoin l'ouvre de nouveau (dossier de travail changé).
void oublierDonnees();
/// Le dossier des données, ouvert au premier besoin.
const DossierDesDonnees &donnees();

/// Ouvre un fichier du dossier (openat avec ces drapeaux et ce mode).
Resultat ouvrirFichier(const char *nom, int drapeaux, mode_t mode = 0);
/// Ouvre un fichier de données en lecture, sans attendre (un tube nommé ne fige rien).
Resultat ouvrirPourLire(const char *nom);
/// État du nom, sans suivre de lien.
Resultat etatDuNom(const char *nom, struct stat &etat);
/// État du nom, sans suivre de lien, tel que le serveur le donne à l'instant (sur un volume
/// partagé, sans l'état gardé en cache) : ce qu'une sauvegarde note, puis vérifie.
Resultat etatFraisDuNom(const char *nom, struct stat &etat);
/// État du fichier ouvert.
Resultat etatDe(int fd, struct stat &etat);
/// Les n octets écrits jusqu'au dernier.
Resultat ecrireTout(int fd, const char *octets, std::size_t n);
/// Le fichier synchronisé sur le disque.
Resultat synchroniser(int fd);
Resultat donnerDroits(int fd, mode_t droits);
Resultat donnerProprietaire(int fd, uid_t proprietaire, gid_t groupe);
/// Ferme le descripteur ; l'échec d'une écriture différée peut se dire ici.
Resultat fermer(int fd);
/// Renomme de sur vers, tous deux dans le dossier.
Resultat renommer(const char *de, const char *vers);
/// Retire le nom.
Resultat oter(const char *nom);
/// Synchronise le dossier lui-même (un renommage y devient durable) ; au mieux.
void synchroniserLeDossier();

/// Une demande de verrou fcntl sans attente (commande F_SETLK ou F_OFD_SETLK, type F_WRLCK,
/// F_RDLCK ou F_UNLCK, sur tout le fichier), faite les signaux bloqués : elle ne peut pas être
/// interrompue (voir verrou.cpp). Pris quand un autre le tient.
Resultat demanderVerrou(int fd, int commande, short type);

/// Un nom du dossier, tel que sa liste le donne.
using VoirNom = void (*)(void *contexte, const char *nom);
/// Appelle voir(contexte, nom) pour chaque entrée du dossier ; faux si sa liste ne se lit pas.
bool parcourirLeDossier(VoirNom voir, void *contexte);

/// Ce que le nom d'un fichier désignait quand il a été lu sous le verrou : le fichier (inode,
/// taille, date), ou son absence.
struct EtatDuNom {
    bool connu = false;
    bool absent = false;
    struct stat etat {};
};

/// Les droits qu'une création ordinaire donne : 0666 moins le masque.
mode_t droitsDeCreation();
