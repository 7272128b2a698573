// Copie et remise du dossier des données : repérage de COPIE, création du dossier de la copie,
// copie des octets sous le verrou, vérification d'une copie puis remplacement des fichiers.
// Les appels aux autres modules du dossier des données (dossier.h, verrou.h,
// remplacement.h) sont tous ici, pour qu'un changement de ces modules n'ait qu'un endroit à
// suivre.
#include "copie.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "annonces.h"
#include "catalogue.h"
#include "client.h"
#include "dossier.h"
#include "flux.h"
#include "remplacement.h"
#include "responsable.h"
#include "saisie_sortie.h"
#include "sauvegarde.h"
#include "tables.h"
#include "textes.h"
#include "verrou.h"

namespace {

// ---------------------------------------------------------------------------
// Les fichiers du magasin, dans l'ordre de la copie et de la remise

bool catalogueSeLitEnEntier(int fd);
bool registreSeLitEnEntier(int fd);
bool motDePasseSeLit(int fd);

struct FichierDuMagasin {
    const char *chemin; // depuis le dossier de travail : "donnee/client.txt"
    Droits droits;      // à la remise (le mot de passe reste au seul propriétaire)
    bool (*seLit)(int fd);
};

constexpr int NB_FICHIERS = 3;
constexpr FichierDuMagasin FICHIERS[NB_FICHIERS] = {
    {CHEMIN_ARTICLES, Droits::Conserves, catalogueSeLitEnEntier},
    {CHEMIN_CLIENTS, Droits::Conserves, registreSeLitEnEntier},
    {CHEMIN_MDP, Droits::Proprietaire, motDePasseSeLit},
};

// "donnee/client.txt" -> "client.txt", son nom dans la copie.
const char *nomDansLaCopie(const FichierDuMagasin &f) {
    const char *barre = std::strrchr(f.chemin, '/');
    return barre == nullptr ? f.chemin : barre + 1;
}

// ---------------------------------------------------------------------------
// Ce qui a échoué : la raison du système, et où ; le message se forme à la fin.

enum class Lieu {
    Copie,           // COPIE même (ou le dossier qui la contient)
    Donnee,          // le dossier donnee/
    FichierDeDonnee, // un fichier de donnee/
    FichierDeCopie,  // un fichier de COPIE
    CopieIllisible,  // un fichier de COPIE que la remise refuse
};

struct Echec {
    int raison = 0;
    Lieu lieu = Lieu::Copie;
    const FichierDuMagasin *fichier = nullptr;
};

Echec echecDeCopie(int raison, Lieu lieu = Lieu::Copie, const FichierDuMagasin *fichier = nullptr) {
    return {raison, lieu, fichier};
}

// Un message peut dépasser son tampon (COPIE est aussi longue qu'on veut) : il part alors par
// morceaux, sans rien perdre.
bool envoyerSurErreur(Tampon &t) {
    ecrireErreur(t);
    t.taille = 0;
    return true;
}

// "COPIE/client.txt", COPIE sans les barres obliques de sa fin.
void ajouterCheminDansCopie(Tampon &t, const Copie &copie, const FichierDuMagasin &f) {
    ajouterOctets(t, copie.nom, copie.longueur);
    if (copie.longueur != 1 || copie.nom[0] != '/') {
        ajouter(t, "/");
    }
    ajouter(t, nomDansLaCopie(f));
}

void signalerEchec(const Copie &copie, const Echec &e) {
    char octets[512];
    Tampon t{octets, sizeof octets, 0, false, envoyerSurErreur};
    ajouter(t,
            copie.sens == SensCopie::Sauvegarder ? textes::COPIE_IMPOSSIBLE
                                                 : textes::REMISE_IMPOSSIBLE,
            copie.nom, " : ");
    switch (e.lieu) {
    case Lieu::Copie: break;
    case Lieu::Donnee: ajouter(t, textes::DOSSIER_DONNEE, " : "); break;
    case Lieu::FichierDeDonnee: ajouter(t, e.fichier->chemin, " : "); break;
    case Lieu::FichierDeCopie:
        ajouterCheminDansCopie(t, copie, *e.fichier);
        ajouter(t, " : ");
        break;
    case Lieu::CopieIllisible:
        ajouterCheminDansCopie(t, copie, *e.fichier);
        ajouter(t, textes::NE_SE_LIT_PAS_EN_ENTIER, "\n");
        ecrireErreur(t);
        return;
    }
    ajouter(t, std::strerror(e.raison), "\n");
    ecrireErreur(t);
}

// ---------------------------------------------------------------------------
// Appels au système

// Un dossier ouvert, même sans le droit de le lire : le traverser suffit (O_PATH). -1 et
// errno en cas d'échec.
int ouvrirDossierDepuis(int depuis, const char *nom, int drapeaux) {
    const int fd = openat(depuis, nom, O_RDONLY | O_DIRECTORY | O_CLOEXEC | drapeaux);
    if (fd >= 0 || errno != EACCES) {
        return fd;
    }
    return openat(depuis, nom, O_PATH | O_DIRECTORY | O_CLOEXEC | drapeaux);
}

// Un fichier ouvert en lecture, jamais à travers un lien, sans attendre (un tube ne fige
// rien) ; un volume partagé dont une autre machine vient de remplacer le nom (ESTALE) se
// redemande, quelques fois.
constexpr int ESSAIS_OUVERTURE = 8;

int ouvrirSansLien(int depuis, const char *nom) {
    for (int essai = 1;; ++essai) {
        const int fd = openat(depuis, nom, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || (errno != ESTALE && errno != EINTR) || essai == ESSAIS_OUVERTURE) {
            return fd;
        }
    }
}

// read, repris quand un signal l'interrompt.
ssize_t lireBloc(int fd, char *octets, std::size_t n) {
    ssize_t k = 0;
    do {
        k = read(fd, octets, n);
    } while (k < 0 && errno == EINTR);
    return k;
}

// Ce qui n'est pas un fichier ordinaire ne se copie pas : les mêmes raisons que pour un
// remplacement (remplacement.h), un lien étant déjà refusé à l'ouverture.
int raisonDeNePasCopier(const struct stat &etat) {
    if (S_ISREG(etat.st_mode)) {
        return 0;
    }
    return S_ISDIR(etat.st_mode) ? EISDIR : EINVAL;
}

// Les droits voulus, que le masque ou une ACL par défaut ont pu changer à la création.
bool donnerSesDroits(int fd, mode_t droits) {
    struct stat etat {};
    if (fstat(fd, &etat) != 0) {
        return false;
    }
    return (etat.st_mode & 07777) == droits || fchmod(fd, droits) == 0;
}

// ---------------------------------------------------------------------------
// Sauvegarde

// Le nom provisoire d'un fichier dans la copie, tant qu'il n'est pas entier et synchronisé :
// une copie interrompue n'a jamais de fichier tronqué sous son vrai nom.
constexpr std::size_t TAILLE_NOM_PROVISOIRE = 32;
constexpr const char *SUFFIXE_PROVISOIRE = ".partiel";

struct NomProvisoire {
    char octets[TAILLE_NOM_PROVISOIRE];
};

NomProvisoire nomProvisoire(const FichierDuMagasin &f) {
    NomProvisoire n{};
    Tampon t{n.octets, sizeof n.octets - 1};
    ajouter(t, ".", nomDansLaCopie(f), SUFFIXE_PROVISOIRE);
    n.octets[t.taille] = '\0';
    return n;
}

// Crée COPIE, en 0700 quel que soit le masque ; son descripteur, ou -1 (l'échec dans e).
int creerCopie(const Copie &copie, Echec &e) {
    if (copie.raison != 0) {
        e = echecDeCopie(copie.raison);
        return -1;
    }
    if (mkdirat(copie.parent, copie.base, S_IRWXU) != 0) {
        e = echecDeCopie(errno);
        return -1;
    }
    // Jamais à travers un lien qu'on aurait mis à sa place entre-temps.
    const int fd =
        openat(copie.parent, copie.base, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !donnerSesDroits(fd, S_IRWXU)) {
        e = echecDeCopie(errno);
        if (fd >= 0) {
            close(fd);
        }
        (void)unlinkat(copie.parent, copie.base, AT_REMOVEDIR);
        return -1;
    }
    return fd;
}

// Les octets de source dans cible, jusqu'à la fin ; 0, ou la raison et son lieu.
int copierOctets(int source, int cible, Lieu &lieu) {
    char bloc[TAILLE_TAMPON_FLUX * 4];
    for (;;) {
        const ssize_t n = lireBloc(source, bloc, sizeof bloc);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            lieu = Lieu::FichierDeDonnee;
            return errno;
        }
        if (const int raison = toutEcrire(cible, bloc, static_cast<std::size_t>(n)); raison != 0) {
            lieu = Lieu::FichierDeCopie;
            return raison;
        }
    }
}

// Écrit le fichier ouvert source (son état : etat) dans la copie, sous son nom provisoire,
// avec ses droits, synchronisé, puis sous son vrai nom ; faux avec l'échec.
bool ecrireDansLaCopie(int source, const struct stat &etat, int dossier, const FichierDuMagasin &f,
                       Echec &e) {
    const NomProvisoire provisoire = nomProvisoire(f);
    const mode_t droits = etat.st_mode & 0777;
    const int cible = openat(dossier, provisoire.octets,
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, droits);
    if (cible < 0) {
        e = echecDeCopie(errno, Lieu::FichierDeCopie, &f);
        return false;
    }
    Lieu lieu = Lieu::FichierDeCopie;
    int raison = donnerSesDroits(cible, droits) ? copierOctets(source, cible, lieu) : errno;
    if (raison == 0 && fsync(cible) != 0) {
        raison = errno;
    }
    if (close(cible) != 0 && raison == 0) {
        raison = errno;
    }
    if (raison == 0 && renameat(dossier, provisoire.octets, dossier, nomDansLaCopie(f)) != 0) {
        raison = errno;
    }
    if (raison != 0) {
        (void)unlinkat(dossier, provisoire.octets, 0);
        e = echecDeCopie(raison, lieu, &f);
        return false;
    }
    return true;
}

// Un fichier de donnee/ ouvert en lecture, jamais à travers un lien ; périmé, il se rouvre,
// comme un chargement.
Resultat ouvrirDansDonnee(const FichierDuMagasin &f) {
    Resultat r;
    for (int essai = 0; essai < ESSAIS_OUVERTURE; ++essai) {
        r = ouvrirFichier(nomDansLaCopie(f), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (r.sorte != Sorte::Perime) {
            break;
        }
    }
    return r;
}

// Copie un fichier de donnee/ dans la copie ; absent, il y manque. Faux avec l'échec.
bool copierFichier(int dossier, const FichierDuMagasin &f, Echec &e) {
    const Resultat ouvert = ouvrirDansDonnee(f);
    if (!fait(ouvert)) {
        if (ouvert.sorte == Sorte::Absent) {
            return true;
        }
        e = echecDeCopie(ouvert.erreur, Lieu::FichierDeDonnee, &f);
        return false;
    }
    const int source = static_cast<int>(ouvert.valeur);
    struct stat etat {};
    const int raison = fstat(source, &etat) != 0 ? errno : raisonDeNePasCopier(etat);
    const bool copie = raison == 0 && ecrireDansLaCopie(source, etat, dossier, f, e);
    if (raison != 0) {
        e = echecDeCopie(raison, Lieu::FichierDeDonnee, &f);
    }
    close(source);
    return copie;
}

// Une copie qui échoue ne laisse rien : ses fichiers, puis COPIE même.
void retirerLaCopie(const Copie &copie, int dossier) {
    for (const FichierDuMagasin &f : FICHIERS) {
        (void)unlinkat(dossier, nomDansLaCopie(f), 0);
        (void)unlinkat(dossier, nomProvisoire(f).octets, 0);
    }
    (void)unlinkat(copie.parent, copie.base, AT_REMOVEDIR);
}

// Les trois fichiers copiés sous un seul verrou, puis COPIE synchronisée ; faux avec l'échec.
bool copierSousLeVerrou(int dossier, Echec &e) {
    Verrou verrou;
    prendreVerrou(verrou, ANNONCES_DU_VERROU);
    bool ok = true;
    for (const FichierDuMagasin &f : FICHIERS) {
        if (!copierFichier(dossier, f, e)) {
            ok = false;
            break;
        }
    }
    if (ok && fsync(dossier) != 0) {
        e = echecDeCopie(errno);
        ok = false;
    }
    rendreVerrou(verrou);
    return ok;
}

// Le dossier des données, ouvert au début de la session ; faux avec l'échec de son ouverture.
bool donneeOuvert(Echec &e) {
    if (donnees().fd < 0) {
        e = echecDeCopie(donnees().erreur, Lieu::Donnee);
        return false;
    }
    return true;
}

bool sauvegarder(const Copie &copie, Echec &e) {
    if (!donneeOuvert(e)) {
        return false;
    }
    const int dossier = creerCopie(copie, e);
    if (dossier < 0) {
        return false;
    }
    const bool ok = copierSousLeVerrou(dossier, e);
    if (!ok) {
        retirerLaCopie(copie, dossier);
    }
    close(dossier);
    if (ok) {
        // Le nom de COPIE dans son dossier, durable lui aussi ; au mieux.
        (void)fsync(copie.parent);
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Remise

// Ce qu'un chargement lirait en entier : des enregistrements bien formés jusqu'à la fin, pas
// plus que la capacité, aucune erreur de lecture.
template <class Ligne> bool tableSeLitEnEntier(int fd, Lecture (*lire)(Flux &, Ligne &)) {
    Flux flux;
    initialiserFlux(flux, fd, nullptr);
    for (int nb = 0;; ++nb) {
        Ligne ligne{};
        const Lecture l = lire(flux, ligne);
        if (l == Lecture::Fin) {
            return !flux.erreur;
        }
        if (l != Lecture::Ok || tablePleine(nb, CAPACITE)) {
            return false;
        }
    }
}

bool catalogueSeLitEnEntier(int fd) { return tableSeLitEnEntier(fd, lireArticle); }

bool registreSeLitEnEntier(int fd) { return tableSeLitEnEntier(fd, lireClient); }

bool motDePasseSeLit(int fd) {
    MotDePasse stocke;
    int decalage = 0;
    return lireMotDePasseDe(fd, stocke, decalage) == MDP_OK;
}

// Les octets d'un fichier de la copie, lus et vérifiés avant que rien ne change : ce sont
// eux, et non une nouvelle lecture, qui remplacent le fichier de donnee/.
struct Contenu {
    char octets[TAILLE_MAX_COPIE];
    std::size_t taille = 0;
};

Contenu contenus[NB_FICHIERS];

// Tout le fichier dans contenu ; faux s'il ne tient pas ou ne se lit pas.
bool lireTout(int fd, Contenu &contenu) {
    contenu.taille = 0;
    for (;;) {
        char *debut = contenu.octets + contenu.taille;
        const std::size_t place = sizeof contenu.octets - contenu.taille;
        if (place == 0) {
            char octet = 0;
            return lireBloc(fd, &octet, 1) == 0;
        }
        const ssize_t n = lireBloc(fd, debut, place);
        if (n <= 0) {
            return n == 0;
        }
        contenu.taille += static_cast<std::size_t>(n);
    }
}

// Le fichier n'a pas changé entre la vérification et la lecture de ses octets.
bool inchange(const struct stat &avant, const struct stat &apres, std::size_t taille) {
    return avant.st_ino == apres.st_ino && avant.st_size == apres.st_size &&
           static_cast<std::size_t>(apres.st_size) == taille &&
           avant.st_mtim.tv_sec == apres.st_mtim.tv_sec &&
           avant.st_mtim.tv_nsec == apres.st_mtim.tv_nsec &&
           avant.st_ctim.tv_sec == apres.st_ctim.tv_sec &&
           avant.st_ctim.tv_nsec == apres.st_ctim.tv_nsec;
}

// Un fichier de la copie : un fichier ordinaire à ce nom même, que son chargement lit en
// entier ; ses octets dans contenu. Rien ne s'écrit, pas même les rapports d'un chargement.
bool lireDeLaCopie(int dossier, const FichierDuMagasin &f, Contenu &contenu) {
    const int fd = ouvrirSansLien(dossier, nomDansLaCopie(f));
    if (fd < 0) {
        return false;
    }
    struct stat avant {};
    struct stat apres {};
    const bool lu = fstat(fd, &avant) == 0 && S_ISREG(avant.st_mode) && f.seLit(fd) &&
                    lseek(fd, 0, SEEK_SET) == 0 && lireTout(fd, contenu) &&
                    fstat(fd, &apres) == 0 && inchange(avant, apres, contenu.taille);
    close(fd);
    return lu;
}

// Première étape, sans verrou : toute la copie lue et vérifiée ; faux avec le premier refus.
bool lireLaCopie(const Copie &copie, Echec &e) {
    if (copie.raison != 0) {
        e = echecDeCopie(copie.raison);
        return false;
    }
    const int dossier = ouvrirDossierDepuis(copie.parent, copie.base, 0);
    if (dossier < 0) {
        e = echecDeCopie(errno);
        return false;
    }
    bool ok = true;
    for (int i = 0; i < NB_FICHIERS && ok; ++i) {
        if (!lireDeLaCopie(dossier, FICHIERS[i], contenus[i])) {
            e = echecDeCopie(0, Lieu::CopieIllisible, &FICHIERS[i]);
            ok = false;
        }
    }
    close(dossier);
    return ok;
}

// Seconde étape, sous le verrou : les temporaires des sauvegardes tuées retirés, puis chaque
// fichier remplacé à son tour, le verrou et son nom vérifiés avant chaque renommage. Perdu,
// le verrou se reprend et la remise recommence : elle remet les mêmes octets. Au premier
// échec, faux avec lui.
Resultat remettreUneFois(Echec &e) {
    TemporairesReperes reperes[NB_FICHIERS];
    for (int i = 0; i < NB_FICHIERS; ++i) {
        repererTemporaires(reperes[i], nomDansLaCopie(FICHIERS[i]));
    }
    Temporaire temporaires[NB_FICHIERS];
    for (int i = 0; i < NB_FICHIERS; ++i) {
        preparerTemporaire(temporaires[i], nomDansLaCopie(FICHIERS[i]), FICHIERS[i].droits);
    }
    Verrou verrou;
    prendreVerrou(verrou, ANNONCES_DU_VERROU);
    for (int i = 0; i < NB_FICHIERS; ++i) {
        oterTemporaires(verrou, reperes[i], nomDansLaCopie(FICHIERS[i]));
    }
    Resultat r;
    for (int i = 0; i < NB_FICHIERS; ++i) {
        if (!fait(r)) {
            abandonnerTemporaire(temporaires[i], verrou);
            continue;
        }
        Contenu &c = contenus[i];
        const Tampon contenu{c.octets, sizeof c.octets, c.taille};
        EtatDuNom attendu;
        r = verrouTenu(verrou) ? noterLeNom(nomDansLaCopie(FICHIERS[i]), attendu) : Resultat{};
        if (fait(r)) {
            r = remplacerFichier(temporaires[i], nomDansLaCopie(FICHIERS[i]), contenu,
                                 FICHIERS[i].droits, verrou, &attendu);
        } else {
            abandonnerTemporaire(temporaires[i], verrou);
        }
        if (!fait(r)) {
            e = echecDeCopie(r.erreur, Lieu::FichierDeDonnee, &FICHIERS[i]);
        }
    }
    rendreVerrou(verrou);
    return r;
}

bool remettreSousLeVerrou(Echec &e) {
    Resultat r = echec(Sorte::Pris, EAGAIN);
    for (int essai = 0;
         essai < ESSAIS_SAUVEGARDE && (r.sorte == Sorte::Pris || r.sorte == Sorte::Perime);
         ++essai) {
        r = remettreUneFois(e);
    }
    return fait(r);
}

bool restaurer(const Copie &copie, Echec &e) {
    return donneeOuvert(e) && lireLaCopie(copie, e) && remettreSousLeVerrou(e);
}

} // namespace

void repererCopie(Copie &copie, SensCopie sens, const char *nom) {
    copie = Copie{};
    copie.sens = sens;
    copie.nom = nom;
    // "a/b/" est a/b ; "/" reste "/".
    std::size_t fin = std::strlen(nom);
    while (fin > 1 && nom[fin - 1] == '/') {
        --fin;
    }
    copie.longueur = fin;
    std::size_t debut = fin;
    while (debut > 0 && nom[debut - 1] != '/') {
        --debut;
    }
    const std::size_t longueurBase = fin - debut;
    if (fin == 0 || longueurBase > NAME_MAX || debut > PATH_MAX) {
        copie.raison = fin == 0 ? ENOENT : ENAMETOOLONG;
        return;
    }
    // "/" : la racine même, vue depuis elle.
    if (longueurBase == 0) {
        copie.base[0] = '.';
    } else {
        std::memcpy(copie.base, nom + debut, longueurBase);
    }
    char parent[PATH_MAX + 1] = ".";
    if (debut == 1) {
        parent[0] = '/';
    } else if (debut > 1) {
        std::memcpy(parent, nom, debut - 1);
        parent[debut - 1] = '\0';
    }
    copie.parent = ouvrirDossierDepuis(AT_FDCWD, parent, 0);
    if (copie.parent < 0) {
        copie.raison = errno;
    }
}

int faireCopie(Copie &copie) {
    Echec e;
    const bool ok =
        copie.sens == SensCopie::Sauvegarder ? sauvegarder(copie, e) : restaurer(copie, e);
    if (copie.parent >= 0) {
        close(copie.parent);
        copie.parent = -1;
    }
    if (!ok) {
        signalerEchec(copie, e);
        return STATUT_COPIE;
    }
    if (copie.sens == SensCopie::Sauvegarder) {
        ecrire(textes::COPIE_FAITE, copie.nom, ".\n");
    } else {
        ecrire(textes::REMISE_FAITE, copie.nom, ".\n");
    }
    return 0;
}
