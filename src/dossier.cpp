// Le dossier des données : un chemin nommé depuis le dossier ouvert, et ce que le remplacement
// et le verrou partagent.
#include "dossier.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "saisie_sortie.h"

Nom nommer(const DossierOuvert *dossier, const char *chemin) {
    const char *barre = std::strrchr(chemin, '/');
    if (dossier == nullptr || dossier->fd < 0 || barre == nullptr) {
        return {AT_FDCWD, chemin};
    }
    const auto longueur = static_cast<std::size_t>(barre - chemin);
    if (std::strncmp(chemin, dossier->chemin, longueur) != 0 || dossier->chemin[longueur] != '\0') {
        return {AT_FDCWD, chemin};
    }
    return {dossier->fd, barre + 1};
}

bool dossierDe(const char *chemin, char *dossier, std::size_t taille) {
    const char *barre = std::strrchr(chemin, '/');
    Tampon t{dossier, taille};
    if (barre == nullptr) {
        ajouter(t, ".");
    } else {
        ajouterOctets(t, chemin, static_cast<std::size_t>(barre - chemin));
    }
    ajouterOctets(t, "", 1);
    return !t.deborde;
}

void ouvrirDossier(DossierOuvert &d, const char *chemin) {
    d.fd = -1;
    if (dossierDe(chemin, d.chemin, sizeof d.chemin)) {
        d.fd = open(d.chemin, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
}

void fermerDossier(DossierOuvert &d) {
    if (d.fd >= 0) {
        close(d.fd);
        d.fd = -1;
    }
}

int etatSansLien(const DossierOuvert *dossier, const char *chemin, struct stat &etat) {
    const Nom n = nommer(dossier, chemin);
    return fstatat(n.depuis, n.nom, &etat, AT_SYMLINK_NOFOLLOW);
}

int ouvrirLecture(const DossierOuvert *dossier, const char *chemin) {
    const Nom n = nommer(dossier, chemin);
    return openat(n.depuis, n.nom, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

void garderProprietaire(int fd, const struct stat &actuel, const struct stat *modele) {
    if (modele == nullptr || (actuel.st_uid == modele->st_uid && actuel.st_gid == modele->st_gid)) {
        return;
    }
    // Un échec reste sans suite : un compte ordinaire ne peut pas donner son fichier.
    const int refus = fchown(fd, modele->st_uid, modele->st_gid);
    (void)refus;
}
