// Le verrou des sauvegardes : ouverture et droits de son fichier, pose avec attente annoncée
// (dans le noyau, ou par demandes répétées sur FUSE), temporaires des sauvegardes tuées.
#include "verrou.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "remplacement.h"
#include "saisie_sortie.h"
#include "textes.h"

namespace {

// Écriture seule (un verrou exclusif le demande, et un compte qui ne peut que lire ne peut
// pas le tenir), jamais à travers un lien ; sans attente, pour qu'un tube ne fige rien.
constexpr int OUVERTURE_VERROU = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// L'état du dossier des données : celui de son descripteur ouvert, sinon de son chemin.
bool etatDuDossier(const DossierOuvert &d, struct stat &etat) {
    return d.fd >= 0 ? fstat(d.fd, &etat) == 0 : stat(d.chemin, &etat) == 0;
}

// Les droits du verrou suivent le dossier, pas le masque de la session : lecture-écriture au
// propriétaire, et au groupe quand le dossier lui permet d'écrire (les comptes qui
// enregistrent) ; rien aux autres. Qui peut l'ouvrir, même en lecture seule, peut le tenir
// et bloquer toutes les sauvegardes. Dossier inconnu (nullptr) : le propriétaire seul.
mode_t droitsDuVerrou(const struct stat *dossier) {
    return dossier != nullptr && (dossier->st_mode & S_IWGRP) != 0
               ? S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP
               : S_IRUSR | S_IWUSR;
}

// Un verrou de la session reçoit ses droits, sauf s'il a plus d'un lien : un lien dur posé
// à la place du verrou désigne un fichier d'ailleurs, qui ne doit pas changer.
bool aAjuster(const struct stat &etat) {
    return S_ISREG(etat.st_mode) && etat.st_uid == geteuid() && etat.st_nlink == 1;
}

void donnerDroits(int fd, const struct stat &etat, mode_t droits) {
    if ((etat.st_mode & 07777) != droits) {
        (void)fchmod(fd, droits);
    }
}

// Crée le verrou absent, avec ses droits (le masque a pu en retirer). Créé par une session de
// root, il reçoit ensuite le propriétaire et le groupe du dossier, au mieux : sans cela les
// sessions du compte du magasin ne pourraient plus l'ouvrir.
int creerVerrou(const DossierOuvert &dossier) {
    struct stat etatDossier {};
    const bool dossierConnu = etatDuDossier(dossier, etatDossier);
    const mode_t droits = droitsDuVerrou(dossierConnu ? &etatDossier : nullptr);
    const int cree = open(CHEMIN_VERROU, OUVERTURE_VERROU | O_CREAT | O_EXCL, droits);
    if (cree < 0) {
        // Une autre session vient de le créer.
        return errno == EEXIST ? open(CHEMIN_VERROU, OUVERTURE_VERROU) : -1;
    }
    struct stat actuel {};
    if (fstat(cree, &actuel) == 0) {
        donnerDroits(cree, actuel, droits);
        garderProprietaire(cree, actuel, dossierConnu ? &etatDossier : nullptr);
    }
    return cree;
}

// Le verrou ouvert ; -1 avec errno quand il est inutilisable (un lien, un dossier, pas le
// droit de l'ouvrir en écriture).
int ouvrirVerrou(const DossierOuvert &dossier) {
    const int fd = open(CHEMIN_VERROU, OUVERTURE_VERROU);
    if (fd < 0) {
        return errno == ENOENT ? creerVerrou(dossier) : -1;
    }
    // Un verrou plus ancien a pu être créé sous un autre masque, ou le dossier a changé.
    struct stat etat {};
    struct stat etatDossier {};
    if (fstat(fd, &etat) == 0 && aAjuster(etat)) {
        const bool dossierConnu = etatDuDossier(dossier, etatDossier);
        donnerDroits(fd, etat, droitsDuVerrou(dossierConnu ? &etatDossier : nullptr));
    }
    return fd;
}

// L'attente du verrou s'annonce au bout du délai, par un fil d'exécution de guet : aucun
// signal ne doit interrompre l'attente elle-même (voir l'attente sur FUSE, plus bas). Le guet
// attend sur un tube que l'attente referme en obtenant le verrou ; au bout du délai sans cela,
// il écrit l'annonce, une fois.

// Le texte de l'annonce, formé une fois avant le premier guet, puis seulement lu.
TexteFixe<TAILLE_CHEMIN + 80> annonceAttente;

void *guetter(void *argument) {
    const int reveil = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    pollfd p{reveil, POLLIN, 0};
    if (poll(&p, 1, DELAI_ANNONCE_MS) == 0) {
        (void)toutEcrire(STDERR_FILENO, annonceAttente.octets, annonceAttente.tampon.taille);
    }
    close(reveil);
    return nullptr;
}

// Lance le guet ; rend le bout d'écriture du tube, à fermer dès le verrou obtenu, ou -1 (pas
// de guet : l'attente se fait sans annonce). Le guet ne reçoit aucun signal : ils restent pour
// le fil principal.
int lancerGuet() {
    if (annonceAttente.tampon.taille == 0) {
        ajouter(annonceAttente.tampon, textes::EN_ATTENTE_DU_VERROU, CHEMIN_VERROU, ".\n");
    }
    int tube[2];
    if (pipe2(tube, O_CLOEXEC) != 0) {
        return -1;
    }
    pthread_attr_t attributs;
    sigset_t tous;
    sigset_t ancien;
    sigfillset(&tous);
    pthread_t fil;
    bool lance = false;
    if (pthread_attr_init(&attributs) == 0) {
        (void)pthread_attr_setdetachstate(&attributs, PTHREAD_CREATE_DETACHED);
        (void)pthread_sigmask(SIG_SETMASK, &tous, &ancien);
        // Le descripteur voyage dans l'argument même : rien à allouer ni à partager.
        void *argument = reinterpret_cast<void *>( // NOLINT(performance-no-int-to-ptr)
            static_cast<std::intptr_t>(tube[0]));
        lance = pthread_create(&fil, &attributs, guetter, argument) == 0;
        (void)pthread_sigmask(SIG_SETMASK, &ancien, nullptr);
        (void)pthread_attr_destroy(&attributs);
    }
    if (!lance) {
        close(tube[0]);
        close(tube[1]);
        return -1;
    }
    return tube[1];
}

// Sur FUSE (GlusterFS), une demande de verrou qu'un signal interrompt peut ne jamais recevoir
// de réponse : le client du volume y laisse un de ses fils de réseau, et quand tous y sont
// (autant de demandes interrompues à la fois sur une machine), plus rien ne répond sur le
// volume ; les processus restent bloqués, même tués. Le verrou s'y demande donc sans
// attendre, de nouveau après une pause d'une milliseconde, puis de deux, et chaque demande se
// fait les signaux bloqués : un signal qui arrête le programme l'arrête juste après, jamais
// pendant. Seul SIGKILL ne se bloque pas (le guide du volume en tient compte). Une session
// de la même machine qui rend le verrou réveille aussitôt celles qui l'attendent (inotify sur
// sa fermeture) : sans cela, les demandes répétées coûtaient un dixième des sauvegardes par
// seconde du volume, et des pauses plus courtes encore davantage. Le système de fichiers ne
// change pas pendant la session : il n'est demandé qu'une fois.
constexpr long FUSE_SUPER_MAGIC = 0x65735546;
constexpr long PAUSE_VERROU_MIN_NS = 1'000'000;
constexpr long PAUSE_VERROU_MAX_NS = 2'000'000;

bool verrouSurFuse(int fd) {
    // Le système de fichiers du verrou, demandé à la première attente de la session.
    static int surFuse = -1;
    if (surFuse < 0) {
        struct statfs fs {};
        if (fstatfs(fd, &fs) != 0) {
            return false;
        }
        surFuse = static_cast<long>(fs.f_type) == FUSE_SUPER_MAGIC ? 1 : 0;
    }
    return surFuse == 1;
}

// Le verrou refusé parce qu'un autre le tient (ou la demande interrompue) : il faut attendre.
bool verrouPris(int erreur) { return erreur == EAGAIN || erreur == EACCES || erreur == EINTR; }

// Une demande sans attente, les signaux bloqués le temps qu'elle dure : elle ne peut pas être
// interrompue, et ne dure qu'un aller-retour. 0, ou -1 avec errno.
int demanderVerrou(int fd, const struct flock &verrou) {
    sigset_t tous;
    sigset_t ancien;
    sigfillset(&tous);
    (void)pthread_sigmask(SIG_BLOCK, &tous, &ancien);
    const int r = fcntl(fd, F_SETLK, &verrou);
    const int erreur = errno;
    (void)pthread_sigmask(SIG_SETMASK, &ancien, nullptr);
    errno = erreur;
    return r;
}

// Ce qui réveille l'attente quand une session de cette machine referme le verrou : un
// descripteur inotify, ou -1 (l'attente se fait alors aux pauses seules). Le fichier se
// désigne par son descripteur ouvert : aucun nom à chercher sur le volume.
int ouvrirReveil(int fd) {
    const int reveil = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (reveil < 0) {
        return -1;
    }
    TexteFixe<32> lien;
    ajouter(lien.tampon, "/proc/self/fd/", fd);
    ajouterOctets(lien.tampon, "", 1);
    if (lien.tampon.deborde || inotify_add_watch(reveil, lien.octets, IN_CLOSE_WRITE) < 0) {
        close(reveil);
        return -1;
    }
    return reveil;
}

// La pause, écourtée par une fermeture du verrou sur cette machine.
void patienter(int reveil, long pauseNs) {
    if (reveil < 0) {
        const timespec t{0, pauseNs};
        (void)nanosleep(&t, nullptr);
        return;
    }
    pollfd p{reveil, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(pauseNs / 1'000'000)) > 0) {
        char evenements[1024];
        while (read(reveil, evenements, sizeof evenements) > 0) {
        }
    }
}

// L'attente par demandes répétées ; 0, ou la raison du refus.
int attendreEnRedemandant(int fd, const struct flock &verrou) {
    const int reveil = ouvrirReveil(fd);
    long pause = PAUSE_VERROU_MIN_NS;
    int raison = 0;
    for (;;) {
        patienter(reveil, pause);
        if (demanderVerrou(fd, verrou) == 0) {
            break;
        }
        if (!verrouPris(errno)) {
            raison = errno;
            break;
        }
        pause = pause * 2 > PAUSE_VERROU_MAX_NS ? PAUSE_VERROU_MAX_NS : pause * 2;
    }
    if (reveil >= 0) {
        close(reveil);
    }
    return raison;
}

// L'attente dans le noyau ; 0, ou la raison du refus.
int attendreDansLeNoyau(int fd, const struct flock &verrou) {
    while (fcntl(fd, F_SETLKW, &verrou) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Pose le verrou exclusif, en attendant ; 0, ou la raison pour laquelle le système le refuse.
int poserVerrou(int fd) {
    struct flock verrou {};
    verrou.l_type = F_WRLCK;
    verrou.l_whence = SEEK_SET;
    if (demanderVerrou(fd, verrou) == 0) {
        return 0;
    }
    if (!verrouPris(errno)) {
        return errno;
    }
    const int guet = lancerGuet();
    const int raison =
        verrouSurFuse(fd) ? attendreEnRedemandant(fd, verrou) : attendreDansLeNoyau(fd, verrou);
    if (guet >= 0) {
        close(guet);
    }
    return raison;
}

// Appelle action(nom) pour chaque entrée du dossier ouvert, à partir de sa position.
// getdents64 sur un tableau fixe : opendir allouerait.
template <class Action> void parcourirDossier(int fd, Action action) {
    alignas(dirent64) char entrees[4096];
    for (;;) {
        const ssize_t n = getdents64(fd, entrees, sizeof entrees);
        if (n <= 0) {
            return;
        }
        for (ssize_t p = 0; p < n;) {
            const auto *e = reinterpret_cast<const dirent64 *>(entrees + p);
            p += e->d_reclen;
            action(e->d_name);
        }
    }
}

// Note un nom du dossier s'il ressemble à un temporaire.
void noterSiTemporaire(TemporairesReperes &t, const char *nom) {
    if (!ressembleATemporaire(nom)) {
        return;
    }
    if (t.n == TEMPORAIRES_REPERES) {
        t.deborde = true;
        return;
    }
    // Un nom d'entrée tient toujours dans NAME_MAX octets.
    const std::size_t longueur = strnlen(nom, NAME_MAX);
    std::memcpy(t.noms[t.n], nom, longueur);
    t.noms[t.n][longueur] = '\0';
    ++t.n;
}

// Avant le verrou : ouvre le dossier des données et y repère les temporaires.
void ouvrirDossierDesDonnees(Verrou &verrou) {
    verrou.temporaires = TemporairesReperes{};
    ouvrirDossier(verrou.dossier, CHEMIN_VERROU);
    if (verrou.dossier.fd >= 0) {
        parcourirDossier(verrou.dossier.fd, [&verrou](const char *nom) {
            noterSiTemporaire(verrou.temporaires, nom);
        });
    }
}

// "Verrou donnee/.verrou inutilisable : <raison> ; enregistrement sans verrou."
void signalerVerrouInutilisable(int raison) {
    TexteFixe<TAILLE_CHEMIN + 320> message;
    ajouter(message.tampon, textes::VERROU, CHEMIN_VERROU, textes::VERROU_INUTILISABLE,
            std::strerror(raison), textes::SANS_VERROU);
    ecrireErreur(message.tampon);
}

} // namespace

void prendreVerrou(Verrou &verrou) {
    // Avant le verrou : un terminal figé ou un tube plein ne fait attendre que cette session.
    viderSortie();
    ouvrirDossierDesDonnees(verrou);
    const int fd = ouvrirVerrou(verrou.dossier);
    const int raison = fd < 0 ? errno : poserVerrou(fd);
    if (raison != 0) {
        if (fd >= 0) {
            close(fd);
        }
        signalerVerrouInutilisable(raison);
        verrou.etat = EtatVerrou::Inutilisable;
    } else {
        verrou.fd = fd;
        verrou.etat = EtatVerrou::Tenu;
    }
    retenirSorties();
}

void rendreVerrou(Verrou &verrou) {
    // Fermer le seul descripteur du fichier rend le verrou.
    if (verrouTenu(verrou)) {
        close(verrou.fd);
        verrou.fd = -1;
    }
    verrou.etat = EtatVerrou::Libre;
    for (int i = 0; i < verrou.nbAFermer; ++i) {
        close(verrou.aFermer[i]);
    }
    verrou.nbAFermer = 0;
    fermerDossier(verrou.dossier);
    libererSorties();
}

void oterTemporaires(const Verrou &verrou, const char *chemin) {
    const Nom n = nommer(&verrou.dossier, chemin);
    if (!verrouTenu(verrou) || n.depuis == AT_FDCWD) {
        return;
    }
    const auto oter = [&n](const char *nom) {
        struct stat etat {};
        if (estTemporaireDe(nom, n.nom) &&
            fstatat(n.depuis, nom, &etat, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(etat.st_mode)) {
            (void)unlinkat(n.depuis, nom, 0);
        }
    };
    const TemporairesReperes &t = verrou.temporaires;
    if (t.deborde) {
        // Trop de temporaires pour les avoir tous notés : le dossier se relit, cette fois.
        if (lseek(n.depuis, 0, SEEK_SET) == 0) {
            parcourirDossier(n.depuis, oter);
        }
        return;
    }
    for (int i = 0; i < t.n; ++i) {
        oter(t.noms[i]);
    }
}

bool fermerApresLeVerrou(Verrou &verrou, int fd) {
    if (!verrouTenu(verrou) || verrou.nbAFermer == FERMETURES_DIFFEREES) {
        return false;
    }
    verrou.aFermer[verrou.nbAFermer++] = fd;
    return true;
}
