// Le dossier des données, base commune du remplacement d'un fichier, du verrou et du
// chargement. Une sauvegarde ouvre le dossier une fois, juste avant de prendre le verrou :
// sous le verrou, la relecture, le temporaire, le renommage et la synchronisation se nomment
// tous depuis lui. Sur un dossier partagé en réseau, chaque appel au système de fichiers
// coûte un aller-retour que les autres sessions attendent ; et un nom qu'une autre machine a
// remplacé fait recommencer au noyau le parcours du chemin (ESTALE) : depuis le dossier déjà
// ouvert, seul le nom du fichier se cherche de nouveau. Hors d'une sauvegarde, tout se nomme
// depuis le dossier courant.
#pragma once

#include <cstddef>
#include <sys/stat.h>

constexpr std::size_t TAILLE_CHEMIN = 256;

/// Un dossier ouvert (fd -1 : aucun) et son chemin.
struct DossierOuvert {
    int fd = -1;
    char chemin[TAILLE_CHEMIN] = {};
};

/// Un chemin tel que les appels *at le prennent : le point de départ et le nom.
struct Nom {
    int depuis;
    const char *nom;
};

/// Le chemin vu depuis le dossier ouvert quand il est l'un de ses fichiers (le nom seul) ;
/// sinon, ou sans dossier (nullptr), le chemin entier depuis le dossier courant.
Nom nommer(const DossierOuvert *dossier, const char *chemin);

/// Copie le dossier d'un chemin ("." s'il n'en a pas) ; faux s'il est trop long.
bool dossierDe(const char *chemin, char *dossier, std::size_t taille);

/// Ouvre le dossier du chemin donné (d.fd reste -1 s'il ne s'ouvre pas).
void ouvrirDossier(DossierOuvert &d, const char *chemin);
/// Le ferme, s'il est ouvert.
void fermerDossier(DossierOuvert &d);

/// lstat de chemin, nommé depuis le dossier.
int etatSansLien(const DossierOuvert *dossier, const char *chemin, struct stat &etat);

/// Ouvre un fichier de données en lecture, sans attendre (un tube nommé ne fige rien) ; -1
/// avec errno en cas d'échec.
int ouvrirLecture(const DossierOuvert *dossier, const char *chemin);

/// Ce qu'un nom désignait quand le fichier a été relu sous le verrou : le remplacement qui
/// suit, sous le même verrou, n'a pas à le redemander.
struct EtatDuNom {
    bool connu = false;
    struct stat etat {};
};

/// Le fichier ouvert, dont l'état est actuel, prend le propriétaire et le groupe de modele
/// (une sauvegarde faite par root ne doit pas le rendre illisible au magasin) ; au mieux.
void garderProprietaire(int fd, const struct stat &actuel, const struct stat *modele);
