// Un fichier de données n'est jamais laissé à moitié écrit : on écrit à côté, et seul un
// renommage réussi remplace l'ancien. Les sauvegardes de plusieurs sessions passent l'une
// après l'autre par un verrou fcntl sur un fichier qui n'est jamais remplacé (un verrou
// appartient à un inode : posé sur le fichier renommé, il ne protégerait rien). Il meurt
// avec le processus et fonctionne aussi sur un dossier partagé en NFSv4.
#include "fichier.h"
#include "textes.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr std::size_t TAILLE_CHEMIN = 256;
// Les lettres ou chiffres qui terminent le nom d'un temporaire.
constexpr int LETTRES_TEMPORAIRE = 6;

// "donnee/client.txt" -> "donnee/.client.txt.XXXXXX" ; faux si le chemin est trop long.
bool nomTemporaire(const char *chemin, char *nom, std::size_t taille) {
    const char *barre = std::strrchr(chemin, '/');
    const std::size_t longueurDossier =
        barre == nullptr ? 0 : static_cast<std::size_t>(barre - chemin + 1);
    const char *base = chemin + longueurDossier;
    Tampon t{nom, taille};
    ajouterOctets(t, chemin, longueurDossier);
    ajouter(t, ".", base, ".XXXXXX");
    ajouterOctets(t, "", 1);
    return !t.deborde;
}

// Copie le nom du dossier d'un chemin ("." s'il n'en a pas) ; faux s'il est trop long.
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

// Ce qu'une session tient avec le verrou. Sur un dossier partagé en réseau, chaque appel au
// système de fichiers coûte un aller-retour, et les autres sessions attendent pendant que le
// verrou est tenu : ce qui peut se faire avant ou après se fait hors de lui.
//  - Le dossier des données (celui du verrou), ouvert et lu juste avant la prise : sous le
//    verrou, on n'y retire que les temporaires repérés alors, et la relecture, le temporaire,
//    le renommage et la synchronisation se nomment tous depuis lui.
//  - Les fichiers relus sous le verrou, fermés après qu'il est rendu : sur un système de
//    fichiers en réseau, une fermeture attend la réponse du serveur. (Sur NFS, le client
//    renomme alors à part, en .nfsXXXX, le fichier relu que le renommage remplace, et le
//    retire à la fermeture : un aller-retour contre un autre.) Le temporaire écrit, lui, est
//    toujours fermé avant d'être renommé : une fermeture qui échoue laisse l'ancien fichier.
//  - L'état du dernier fichier relu sous le verrou, celui du nom même : son remplacement, sous
//    le même verrou, n'a pas à le redemander.
constexpr int TEMPORAIRES_REPERES = 8;
constexpr int FERMETURES_DIFFEREES = 4;

struct Tenue {
    int prises = 0;
    int fdVerrou = -1;
    int fdDossier = -1;
    char dossier[TAILLE_CHEMIN] = {};
    char temporaires[TEMPORAIRES_REPERES][NAME_MAX + 1] = {};
    int nbTemporaires = 0;
    bool deborde = false; // plus de temporaires que de places : relu sous le verrou
    int aFermer[FERMETURES_DIFFEREES] = {};
    int nbAFermer = 0;
    char cheminConnu[TAILLE_CHEMIN] = {};
    struct stat etatConnu {};
};

Tenue tenue;

bool verrouTenu() { return tenue.fdVerrou >= 0; }

// Un chemin du dossier des données ouvert, vu depuis ce dossier : le nom seul, et fd pour
// point de départ ; sinon le chemin entier depuis le dossier courant. Un nom que la sauvegarde
// d'une autre machine a remplacé fait recommencer au noyau le parcours du chemin (ESTALE) :
// depuis le dossier déjà ouvert, il n'a pas à revalider le dossier auprès du serveur.
const char *depuisLeDossier(const char *chemin, int &fd) {
    fd = AT_FDCWD;
    const char *barre = std::strrchr(chemin, '/');
    if (tenue.fdDossier < 0 || barre == nullptr) {
        return chemin;
    }
    const auto longueur = static_cast<std::size_t>(barre - chemin);
    if (std::strncmp(chemin, tenue.dossier, longueur) != 0 || tenue.dossier[longueur] != '\0') {
        return chemin;
    }
    fd = tenue.fdDossier;
    return barre + 1;
}

// lstat, depuis le dossier des données quand il est ouvert.
int etatSansLien(const char *chemin, struct stat &etat) {
    int fd = AT_FDCWD;
    const char *nom = depuisLeDossier(chemin, fd);
    return fstatat(fd, nom, &etat, AT_SYMLINK_NOFOLLOW);
}

// Verrou tenu : l'état du fichier régulier que chemin désigne, à l'instant relu.
void noterEtat(const char *chemin, const struct stat &etat) {
    Tampon t{tenue.cheminConnu, sizeof tenue.cheminConnu};
    ajouter(t, chemin);
    ajouterOctets(t, "", 1);
    if (t.deborde) {
        tenue.cheminConnu[0] = '\0';
        return;
    }
    tenue.etatConnu = etat;
}

void oublierEtat() { tenue.cheminConnu[0] = '\0'; }

// L'état de chemin : celui noté sous le verrou, ou celui que lstat donne ; faux (errno) si
// le nom ne désigne rien.
bool etatDuNom(const char *chemin, struct stat &etat) {
    if (verrouTenu() && std::strcmp(chemin, tenue.cheminConnu) == 0) {
        etat = tenue.etatConnu;
        return true;
    }
    return etatSansLien(chemin, etat) == 0;
}

// Verrou tenu : le fichier relu sera fermé quand il sera rendu ; faux s'il est à fermer tout
// de suite (pas de verrou, plus de place).
bool differerFermeture(int fd) {
    if (!verrouTenu() || tenue.nbAFermer == FERMETURES_DIFFEREES) {
        return false;
    }
    tenue.aFermer[tenue.nbAFermer++] = fd;
    return true;
}

// Un lien, un dossier, un tube… n'est jamais remplacé par un fichier ordinaire.
int raisonDeNePasRemplacer(const struct stat &ancien) {
    if (S_ISREG(ancien.st_mode)) {
        return 0;
    }
    if (S_ISLNK(ancien.st_mode)) {
        return ELOOP;
    }
    return S_ISDIR(ancien.st_mode) ? EISDIR : EINVAL;
}

mode_t droitsVoulus(const struct stat *ancien, Droits droits) {
    if (droits == Droits::Proprietaire) {
        return S_IRUSR | S_IWUSR;
    }
    if (ancien != nullptr) {
        return ancien->st_mode & 0777;
    }
    // Nouveau fichier : comme une création ordinaire, 0666 moins le masque.
    const mode_t masque = umask(0);
    umask(masque);
    return 0666 & ~masque;
}

// Six lettres ou chiffres au hasard à la place des X de la fin du nom.
void tirerSuffixe(char *nom) {
    constexpr char LETTRES[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t NB_LETTRES = sizeof LETTRES - 1;
    unsigned char hasard[LETTRES_TEMPORAIRE];
    if (getrandom(hasard, sizeof hasard, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof hasard)) {
        // Sans source du système : l'heure et le numéro du processus, qu'O_EXCL départage.
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        auto graine = static_cast<std::uint64_t>(t.tv_nsec) ^
                      (static_cast<std::uint64_t>(t.tv_sec) << 20U) ^
                      static_cast<std::uint64_t>(getpid());
        for (unsigned char &h : hasard) {
            graine = graine * 6364136223846793005ULL + 1442695040888963407ULL;
            h = static_cast<unsigned char>(graine >> 56U);
        }
    }
    char *suffixe = nom + std::strlen(nom) - LETTRES_TEMPORAIRE;
    for (int i = 0; i < LETTRES_TEMPORAIRE; ++i) {
        suffixe[i] = LETTRES[hasard[i] % NB_LETTRES];
    }
}

// Crée le temporaire nom (terminé par six X, que le nom tiré remplace), depuis le dossier
// ouvert dossier ; rend le descripteur, ou -1 avec errno.
int creerTemporaire(int dossier, char *nom, mode_t mode) {
    constexpr int ESSAIS_NOM = 100;
    for (int essai = 0; essai < ESSAIS_NOM; ++essai) {
        tirerSuffixe(nom);
        const int fd = openat(dossier, nom, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Le fichier ouvert, dont l'état est actuel, prend le propriétaire et le groupe de modele (une
// sauvegarde faite par root ne doit pas le rendre illisible au magasin) ; au mieux.
void garderProprietaire(int fd, const struct stat &actuel, const struct stat *modele) {
    if (modele == nullptr || (actuel.st_uid == modele->st_uid && actuel.st_gid == modele->st_gid)) {
        return;
    }
    // Un échec reste sans suite : un compte ordinaire ne peut pas donner son fichier.
    if (fchown(fd, modele->st_uid, modele->st_gid) != 0) {
        return;
    }
}

// Le temporaire prend ses droits (mode) et, au mieux, le propriétaire de modele. Ce que la
// création lui a déjà donné n'est pas redemandé : sur un dossier partagé en réseau, chaque
// appel coûte un aller-retour, sous le verrou. Faux (errno) si les droits ne se donnent pas.
bool ajusterTemporaire(int fd, mode_t mode, const struct stat *modele) {
    struct stat actuel {};
    if (fstat(fd, &actuel) != 0) {
        return fchmod(fd, mode) == 0;
    }
    garderProprietaire(fd, actuel, modele);
    // Le masque, ou une ACL par défaut du dossier, a pu retirer des droits à la création.
    return (actuel.st_mode & 07777) == mode || fchmod(fd, mode) == 0;
}

// Le contenu entier dans le fichier ; faux avec errno.
bool ecrireContenu(int fd, const Tampon &contenu) {
    const int erreur = toutEcrire(fd, contenu.octets, contenu.taille);
    if (erreur != 0) {
        errno = erreur;
    }
    return erreur == 0;
}

// Le renommage est durable quand le dossier l'est aussi ; au mieux. Le verrou tenu, le
// dossier des données est déjà ouvert.
void synchroniserDossier(const char *chemin) {
    int ouvert = AT_FDCWD;
    (void)depuisLeDossier(chemin, ouvert);
    if (ouvert != AT_FDCWD) {
        fsync(ouvert);
        return;
    }
    char dossier[TAILLE_CHEMIN];
    if (!dossierDe(chemin, dossier, sizeof dossier)) {
        return;
    }
    const int fd = open(dossier, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Écrit le temporaire ouvert puis le met à la place de cible, tous deux nommés depuis le
// dossier ouvert dossier ; faux avec errno.
bool ecrireEtRenommer(int fd, int dossier, const char *temporaire, const char *cible,
                      const Tampon &contenu, const struct stat *ancien, mode_t mode) {
    bool ok = ajusterTemporaire(fd, mode, ancien) && ecrireContenu(fd, contenu) && fsync(fd) == 0;
    int erreur = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        erreur = errno;
    }
    if (ok && renameat(dossier, temporaire, dossier, cible) != 0) {
        ok = false;
        erreur = errno;
    }
    errno = erreur;
    return ok;
}

// Ce que le nom désigne, comparé au fichier ouvert.
enum class Nature {
    ASoi,     // le fichier régulier ouvert, à ce nom même
    Remplace, // un fichier régulier que le nom ne désigne plus : remplacé ou ôté depuis
    Autre,    // un lien, un tube, un périphérique, un dossier…
};

Nature natureOuverte(int fd, const char *chemin) {
    struct stat ouvert {};
    struct stat nomme {};
    if (fstat(fd, &ouvert) != 0 || !S_ISREG(ouvert.st_mode)) {
        return Nature::Autre;
    }
    if (etatSansLien(chemin, nomme) != 0) {
        return errno == ENOENT || errno == ESTALE ? Nature::Remplace : Nature::Autre;
    }
    if (!S_ISREG(nomme.st_mode)) {
        return Nature::Autre;
    }
    if (nomme.st_dev != ouvert.st_dev || nomme.st_ino != ouvert.st_ino) {
        return Nature::Remplace;
    }
    if (verrouTenu()) {
        noterEtat(chemin, nomme);
    }
    return Nature::ASoi;
}

// Un échec d'ouverture qui vaut la peine d'un nouvel essai : le nom était là mais venait
// d'être remplacé (ENOENT entre deux renommages), ou une autre machine a remplacé le fichier
// (ESTALE, sur un système de fichiers en réseau).
bool ouvertureAReessayer(int erreur, const char *chemin, bool &nomPresent) {
    struct stat nomme {};
    nomPresent = erreur == ENOENT && lstat(chemin, &nomme) == 0;
    return (nomPresent && !S_ISLNK(nomme.st_mode)) || erreur == ESTALE;
}

// Écriture seule (un verrou exclusif le demande, et un compte qui ne peut que lire ne peut
// pas le tenir), jamais à travers un lien ; sans attente, pour qu'un tube ne fige rien.
constexpr int OUVERTURE_VERROU = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Les droits du verrou suivent le dossier, pas le masque de la session : lecture-écriture au
// propriétaire, et au groupe quand le dossier lui permet d'écrire (les comptes qui
// enregistrent) ; rien aux autres. Qui peut l'ouvrir, même en lecture seule, peut le tenir
// et bloquer toutes les sauvegardes.
mode_t droitsDuVerrou() {
    struct stat dossier {};
    if (tenue.fdDossier >= 0 ? fstat(tenue.fdDossier, &dossier) != 0
                             : stat(tenue.dossier, &dossier) != 0) {
        return S_IRUSR | S_IWUSR;
    }
    return (dossier.st_mode & S_IWGRP) != 0 ? S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP
                                            : S_IRUSR | S_IWUSR;
}

// Un verrou de la session reçoit ses droits, sauf s'il a plus d'un lien : un lien dur posé
// à la place du verrou désigne un fichier d'ailleurs, qui ne doit pas changer.
void ajusterVerrou(int fd, const struct stat &etat) {
    if (!S_ISREG(etat.st_mode) || etat.st_uid != geteuid() || etat.st_nlink != 1) {
        return;
    }
    if (const mode_t droits = droitsDuVerrou(); (etat.st_mode & 07777) != droits) {
        (void)fchmod(fd, droits);
    }
}

// Crée le verrou absent, avec ses droits (le masque a pu en retirer). Créé par une session de
// root, il reçoit ensuite le propriétaire et le groupe du dossier, au mieux : sans cela les
// sessions du compte du magasin ne pourraient plus l'ouvrir.
int creerVerrou() {
    const int cree = open(CHEMIN_VERROU, OUVERTURE_VERROU | O_CREAT | O_EXCL, droitsDuVerrou());
    if (cree < 0) {
        // Une autre session vient de le créer.
        return errno == EEXIST ? open(CHEMIN_VERROU, OUVERTURE_VERROU) : -1;
    }
    struct stat actuel {};
    struct stat etatDossier {};
    if (fstat(cree, &actuel) == 0) {
        ajusterVerrou(cree, actuel);
        if (stat(tenue.dossier, &etatDossier) == 0) {
            garderProprietaire(cree, actuel, &etatDossier);
        }
    }
    return cree;
}

// Le verrou ouvert ; -1 avec errno quand il est inutilisable (un lien, un dossier, pas le
// droit de l'ouvrir en écriture).
int ouvrirVerrou() {
    const int fd = open(CHEMIN_VERROU, OUVERTURE_VERROU);
    if (fd < 0) {
        return errno == ENOENT ? creerVerrou() : -1;
    }
    // Un verrou plus ancien a pu être créé sous un autre masque.
    struct stat etat {};
    if (fstat(fd, &etat) == 0) {
        ajusterVerrou(fd, etat);
    }
    return fd;
}

// L'attente du verrou s'annonce au bout d'une seconde, par un fil d'exécution de guet : aucun
// signal ne doit interrompre l'attente elle-même, car sur un système de fichiers FUSE
// (GlusterFS) une demande de verrou interrompue peut ne plus jamais recevoir de réponse, et la
// session reste bloquée. Le guet attend sur un tube que l'attente referme en obtenant le verrou ;
// au bout d'une seconde sans cela, il écrit l'annonce, une fois.
constexpr int DELAI_ANNONCE_MS = 1000;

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

// Sur FUSE (GlusterFS), une demande de verrou en attente qu'un signal interrompt peut ne
// jamais recevoir de réponse : le processus reste bloqué, même tué, et les autres avec lui.
// Le verrou s'y demande donc sans attendre, de nouveau après une courte pause qui grandit
// jusqu'à deux millisecondes (mesuré sur GlusterFS : autant de sauvegardes par seconde
// qu'avec l'attente dans le noyau). Le système de fichiers ne change pas pendant la
// session : il n'est demandé qu'une fois.
constexpr long FUSE_SUPER_MAGIC = 0x65735546;
constexpr long PAUSE_VERROU_MIN_NS = 250'000;
constexpr long PAUSE_VERROU_MAX_NS = 2'000'000;

bool verrouSurFuse(int fd) {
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

// L'attente par demandes répétées ; 0, ou la raison du refus.
int attendreEnRedemandant(int fd, const struct flock &verrou) {
    long pause = PAUSE_VERROU_MIN_NS;
    for (;;) {
        const timespec t{0, pause};
        (void)nanosleep(&t, nullptr);
        if (fcntl(fd, F_SETLK, &verrou) == 0) {
            return 0;
        }
        if (!verrouPris(errno)) {
            return errno;
        }
        pause = pause * 2 > PAUSE_VERROU_MAX_NS ? PAUSE_VERROU_MAX_NS : pause * 2;
    }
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
    if (fcntl(fd, F_SETLK, &verrou) == 0) {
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

// Six lettres ou chiffres, puis la fin du nom.
bool suffixeTemporaire(const char *suffixe) {
    for (int i = 0; i < LETTRES_TEMPORAIRE; ++i) {
        const char c = suffixe[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return suffixe[LETTRES_TEMPORAIRE] == '\0';
}

// ".client.txt.Xb3kQ9" pour "client.txt" : le temporaire d'une sauvegarde (creerTemporaire y
// met six lettres ou chiffres).
bool estTemporaire(const char *nom, const char *base) {
    const std::size_t n = std::strlen(base);
    return nom[0] == '.' && std::strncmp(nom + 1, base, n) == 0 && nom[n + 1] == '.' &&
           suffixeTemporaire(nom + n + 2);
}

// Le temporaire d'une table quelconque : ".NOM.Xb3kQ9".
bool ressembleATemporaire(const char *nom) {
    const std::size_t n = std::strlen(nom);
    return nom[0] == '.' && n >= LETTRES_TEMPORAIRE + 3 && nom[n - LETTRES_TEMPORAIRE - 1] == '.' &&
           suffixeTemporaire(nom + n - LETTRES_TEMPORAIRE);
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
void noterSiTemporaire(const char *nom) {
    if (!ressembleATemporaire(nom)) {
        return;
    }
    if (tenue.nbTemporaires == TEMPORAIRES_REPERES) {
        tenue.deborde = true;
        return;
    }
    // Un nom d'entrée tient toujours dans NAME_MAX octets.
    std::strncpy(tenue.temporaires[tenue.nbTemporaires], nom, NAME_MAX);
    ++tenue.nbTemporaires;
}

// Avant le verrou : ouvre le dossier des données et y repère les temporaires.
void ouvrirDossierDesDonnees() {
    tenue.nbTemporaires = 0;
    tenue.deborde = false;
    if (!dossierDe(CHEMIN_VERROU, tenue.dossier, sizeof tenue.dossier)) {
        return;
    }
    tenue.fdDossier = open(tenue.dossier, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tenue.fdDossier >= 0) {
        parcourirDossier(tenue.fdDossier, noterSiTemporaire);
    }
}

// Le verrou rendu : ferme ce qui restait ouvert pour lui.
void fermerApresVerrou() {
    for (int i = 0; i < tenue.nbAFermer; ++i) {
        close(tenue.aFermer[i]);
    }
    tenue.nbAFermer = 0;
    if (tenue.fdDossier >= 0) {
        close(tenue.fdDossier);
        tenue.fdDossier = -1;
    }
}

} // namespace

int remplacerFichier(const char *chemin, const Tampon &contenu, Droits droits) {
    if (contenu.deborde) {
        errno = EFBIG;
        return -1;
    }
    // Verrou pris, tout se nomme depuis le dossier ouvert avant lui : la relecture, le
    // temporaire et le renommage visent le même dossier.
    int dossier = AT_FDCWD;
    const char *cible = depuisLeDossier(chemin, dossier);
    char temporaire[TAILLE_CHEMIN];
    if (!nomTemporaire(cible, temporaire, sizeof temporaire)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    struct stat ancien {};
    const bool existe = etatDuNom(chemin, ancien);
    if (const int raison = existe ? raisonDeNePasRemplacer(ancien) : 0; raison != 0) {
        errno = raison;
        return -1;
    }
    const struct stat *anciennes = existe ? &ancien : nullptr;
    const mode_t mode = droitsVoulus(anciennes, droits);
    const int fd = creerTemporaire(dossier, temporaire, mode);
    if (fd < 0) {
        return -1;
    }
    if (!ecrireEtRenommer(fd, dossier, temporaire, cible, contenu, anciennes, mode)) {
        const int erreur = errno;
        unlinkat(dossier, temporaire, 0);
        errno = erreur;
        return -1;
    }
    oublierEtat();
    synchroniserDossier(chemin);
    return 0;
}

int ouvrirLecture(const char *chemin) {
    int fd = AT_FDCWD;
    const char *nom = depuisLeDossier(chemin, fd);
    // Sans blocage : un tube nommé à la place du fichier ne fige pas le programme.
    return openat(fd, nom, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

void fermer(int fd) { close(fd); }

// "Verrou donnee/.verrou inutilisable : <raison> ; enregistrement sans verrou."
void signalerVerrouInutilisable(int raison) {
    TexteFixe<TAILLE_CHEMIN + 320> message;
    ajouter(message.tampon, textes::VERROU, CHEMIN_VERROU, textes::VERROU_INUTILISABLE,
            std::strerror(raison), textes::SANS_VERROU);
    ecrireErreur(message.tampon);
}

void prendreVerrou() {
    if (tenue.prises++ > 0) {
        return;
    }
    // Avant le verrou : un terminal figé ou un tube plein ne fait attendre que cette session.
    viderSortie();
    ouvrirDossierDesDonnees();
    const int fd = ouvrirVerrou();
    const int raison = fd < 0 ? errno : poserVerrou(fd);
    if (raison != 0) {
        if (fd >= 0) {
            close(fd);
        }
        signalerVerrouInutilisable(raison);
    } else {
        tenue.fdVerrou = fd;
    }
    retenirSorties();
}

void rendreVerrou() {
    if (tenue.prises == 0 || --tenue.prises > 0) {
        return;
    }
    // Fermer le seul descripteur du fichier rend le verrou.
    if (verrouTenu()) {
        close(tenue.fdVerrou);
        tenue.fdVerrou = -1;
    }
    oublierEtat();
    fermerApresVerrou();
    libererSorties();
}

void oterTemporaires(const char *chemin) {
    int fd = AT_FDCWD;
    const char *base = depuisLeDossier(chemin, fd);
    if (!verrouTenu() || fd == AT_FDCWD) {
        return;
    }
    const auto oter = [fd, base](const char *nom) {
        struct stat etat {};
        if (estTemporaire(nom, base) && fstatat(fd, nom, &etat, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(etat.st_mode)) {
            (void)unlinkat(fd, nom, 0);
        }
    };
    const Tenue &t = tenue;
    if (t.deborde) {
        // Trop de temporaires pour les avoir tous notés : le dossier se relit, cette fois.
        if (lseek(fd, 0, SEEK_SET) == 0) {
            parcourirDossier(fd, oter);
        }
        return;
    }
    for (int i = 0; i < t.nbTemporaires; ++i) {
        oter(t.temporaires[i]);
    }
}

Ouverture ouvrirTable(Chargement &chargement, const char *chemin, EtatFichier &etat) {
    // L'état noté à un essai précédent ne vaut plus : celui-ci peut échouer avant d'en noter un.
    oublierEtat();
    etat = EtatFichier{};
    chargement.fd = ouvrirLecture(chemin);
    if (chargement.fd < 0) {
        const int erreur = errno;
        bool nomPresent = false;
        if (ouvertureAReessayer(erreur, chemin, nomPresent) && !chargement.dernier) {
            return Ouverture::Reessayer;
        }
        if (chargement.signaler) {
            ecrireErreurSysteme(erreur);
        }
        // Un fichier absent sera créé ; un fichier présent mais illisible est protégé, comme
        // un lien qui ne mène nulle part.
        etat.luEnEntier = erreur == ENOENT && !nomPresent;
        return Ouverture::Echec;
    }
    const Nature nature = natureOuverte(chargement.fd, chemin);
    if (nature == Nature::Remplace) {
        fermer(chargement.fd);
        if (!chargement.dernier) {
            return Ouverture::Reessayer;
        }
        // Remplacé à chaque essai : le fichier ouvert n'est plus celui du nom, il ne sert pas.
        etat.present = true;
        etat.luEnEntier = false;
        return Ouverture::Echec;
    }
    etat.present = true;
    // Un lien, un tube, un périphérique… se lit mais ne se remplace pas.
    chargement.ordinaire = nature == Nature::ASoi;
    etat.luEnEntier = chargement.ordinaire;
    initialiserFlux(chargement.flux, chargement.fd, false);
    return Ouverture::Ouverte;
}

bool aRanger(const Chargement &chargement, Lecture lecture, int nb, int limite, EtatFichier &etat) {
    if (lecture == Lecture::Fin) {
        return false;
    }
    if (lecture != Lecture::Ok) {
        etat.luEnEntier = false;
        return false;
    }
    if (tablePleine(nb, limite)) {
        if (chargement.signaler) {
            ecrireErreur(textes::TABLEAU_PLEIN);
        }
        etat.luEnEntier = false;
        return false;
    }
    return true;
}

bool fermerTable(Chargement &chargement, EtatFichier &etat) {
    // Arrêté avant la fin : la suite compte aussi pour reconnaître, à la sauvegarde, qu'il a
    // changé. Un tube ou un périphérique peut ne jamais finir : seul un fichier ordinaire.
    if (!etat.luEnEntier && chargement.ordinaire && !chargement.flux.erreur) {
        recevoirLeReste(chargement.flux, EMPREINTE_MAX);
    }
    if (!differerFermeture(chargement.fd)) {
        fermer(chargement.fd);
    }
    if (chargement.flux.erreur) {
        if (chargement.flux.raison == ESTALE && !chargement.dernier) {
            return true;
        }
        etat.luEnEntier = false;
    }
    etat.taille = chargement.flux.octetsRecus;
    etat.empreinte = chargement.flux.empreinte;
    return false;
}

bool dernierEssaiSansPrise() { return tenue.prises > 0; }

bool prendreVerrouDuChargement(EtatFichier &etat) {
    prendreVerrou();
    if (verrouTenu()) {
        return true;
    }
    rendreVerrou();
    etat = EtatFichier{};
    etat.present = true;
    etat.luEnEntier = false;
    return false;
}

void annoncerLectureIncomplete(const char *chemin, const EtatFichier &etat) {
    if (etat.luEnEntier) {
        return;
    }
    TexteFixe<TAILLE_CHEMIN + 64> message;
    ajouter(message.tampon, textes::FICHIER, chemin, textes::LECTURE_INCOMPLETE);
    ecrireErreurEnDebutDeLigne(message.tampon);
}

bool memeFichier(const EtatFichier &charge, const EtatFichier &relu) {
    if (!charge.present || !relu.present) {
        return charge.present == relu.present;
    }
    return charge.taille == relu.taille && charge.empreinte == relu.empreinte;
}

void signalerNonLuEnEntier(const char *chemin) {
    TexteFixe<TAILLE_CHEMIN + 64> message;
    ajouter(message.tampon, textes::FICHIER, chemin, textes::NON_LU_EN_ENTIER);
    ecrireErreur(message.tampon);
}

void signalerTropDEnregistrements(const char *chemin, int capacite) {
    TexteFixe<TAILLE_CHEMIN + 96> message;
    ajouter(message.tampon, textes::FICHIER, chemin, textes::TROP_D_ENREGISTREMENTS, capacite,
            textes::AVEC_LES_AUTRES);
    ecrireErreur(message.tampon);
}
