// Le verrou des sauvegardes : ouverture et droits de son fichier, pose avec attente annoncée
// (dans le noyau, ou par demandes répétées sur FUSE).
#include "verrou.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/time.h>
#include <unistd.h>

#include "dossier.h"
#include "tampon.h"

namespace {

// Écriture seule (un verrou exclusif le demande, et un compte qui ne peut que lire ne peut
// pas le tenir), jamais à travers un lien ; sans attente, pour qu'un tube ne fige rien.
constexpr int OUVERTURE_VERROU = O_WRONLY | O_NOFOLLOW | O_NONBLOCK;

// Un verrou qu'une autre machine vient de remplacer (ESTALE) se rouvre, autant de fois qu'un
// chargement recommence.
constexpr int ESSAIS_OUVERTURE = 8;

// Les droits du verrou suivent le dossier, pas le masque de la session : lecture-écriture au
// propriétaire, et au groupe quand le dossier lui permet d'écrire (les comptes qui
// enregistrent) ; rien aux autres. Qui peut l'ouvrir, même en lecture seule, peut le tenir
// et bloquer toutes les sauvegardes. Dossier inconnu (nullptr) : le propriétaire seul.
mode_t droitsDuVerrou(const struct stat *dossier) {
    return dossier != nullptr && (dossier->st_mode & S_IWGRP) != 0
               ? S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP
               : S_IRUSR | S_IWUSR;
}

bool etatDuDossier(struct stat &etat) {
    const int d = donnees().fd;
    return d >= 0 && fait(etatDe(d, etat));
}

// Un verrou de la session reçoit ses droits, sauf s'il a plus d'un lien : un lien dur posé
// à la place du verrou désigne un fichier d'ailleurs, qui ne doit pas changer.
bool aAjuster(const struct stat &etat) {
    return S_ISREG(etat.st_mode) && etat.st_uid == geteuid() && etat.st_nlink == 1;
}

void ajusterDroits(int fd, const struct stat &etat, mode_t droits) {
    if ((etat.st_mode & 07777) != droits) {
        (void)donnerDroits(fd, droits);
    }
}

// Crée le verrou absent, avec ses droits (le masque a pu en retirer). Créé par une session de
// root, il reçoit ensuite le propriétaire et le groupe du dossier, au mieux : sans cela les
// sessions du compte du magasin ne pourraient plus l'ouvrir.
Resultat creerVerrou() {
    struct stat etatDossier {};
    const bool dossierConnu = etatDuDossier(etatDossier);
    const mode_t droits = droitsDuVerrou(dossierConnu ? &etatDossier : nullptr);
    const Resultat cree = ouvrirFichier(NOM_VERROU, OUVERTURE_VERROU | O_CREAT | O_EXCL, droits);
    if (!fait(cree)) {
        // Une autre session vient de le créer.
        return cree.erreur == EEXIST ? ouvrirFichier(NOM_VERROU, OUVERTURE_VERROU) : cree;
    }
    const int fd = static_cast<int>(cree.valeur);
    struct stat actuel {};
    if (fait(etatDe(fd, actuel))) {
        ajusterDroits(fd, actuel, droits);
        if (dossierConnu &&
            (actuel.st_uid != etatDossier.st_uid || actuel.st_gid != etatDossier.st_gid)) {
            // Un compte ordinaire ne peut pas donner son fichier : sans suite.
            (void)donnerProprietaire(fd, etatDossier.st_uid, etatDossier.st_gid);
        }
    }
    return cree;
}

// Le verrou ouvert, ou la raison pour laquelle il ne s'ouvre pas.
Resultat ouvrirVerrou() {
    const Resultat ouvert = ouvrirFichier(NOM_VERROU, OUVERTURE_VERROU);
    if (ouvert.sorte == Sorte::Absent) {
        return creerVerrou();
    }
    if (!fait(ouvert)) {
        return ouvert;
    }
    // Un verrou plus ancien a pu être créé sous un autre masque, ou le dossier a changé.
    const int fd = static_cast<int>(ouvert.valeur);
    struct stat etat {};
    struct stat etatDossier {};
    if (fait(etatDe(fd, etat)) && aAjuster(etat)) {
        const bool dossierConnu = etatDuDossier(etatDossier);
        ajusterDroits(fd, etat, droitsDuVerrou(dossierConnu ? &etatDossier : nullptr));
    }
    return ouvert;
}

long msDepuis(const timespec &debut) {
    timespec maintenant{};
    clock_gettime(CLOCK_MONOTONIC, &maintenant);
    return (maintenant.tv_sec - debut.tv_sec) * 1000 +
           (maintenant.tv_nsec - debut.tv_nsec) / 1000000;
}

// L'attente dans le noyau (F_SETLKW). Au bout du délai, une alarme l'interrompt : le fil
// principal dit alors l'attente, avant d'être servi, puis attend de nouveau. L'alarme revient
// chaque seconde tant que l'annonce n'est pas faite (le premier signal peut arriver juste
// avant l'attente, qu'il n'interrompt pas), puis se tait.
volatile sig_atomic_t alarmeSonnee = 0;

extern "C" void surAlarme(int) { alarmeSonnee = 1; }

void armerAlarme(bool armer) {
    const timeval seconde{DELAI_ANNONCE_MS / 1000,
                          static_cast<suseconds_t>(DELAI_ANNONCE_MS % 1000) * 1000};
    itimerval alarme{};
    if (armer) {
        alarme.it_value = seconde;
        alarme.it_interval = seconde;
    }
    (void)setitimer(ITIMER_REAL, &alarme, nullptr);
}

// 0, ou la raison du refus.
int attendreDansLeNoyau(Verrou &verrou, const AnnoncesDuVerrou &annonces) {
    struct sigaction action {};
    struct sigaction ancienne {};
    action.sa_handler = surAlarme;
    sigemptyset(&action.sa_mask);
    // Sans SA_RESTART : l'alarme doit interrompre l'attente.
    (void)sigaction(SIGALRM, &action, &ancienne);
    sigset_t alarme;
    sigset_t masque;
    sigemptyset(&alarme);
    sigaddset(&alarme, SIGALRM);
    (void)pthread_sigmask(SIG_UNBLOCK, &alarme, &masque);
    alarmeSonnee = 0;
    armerAlarme(!verrou.attenteAnnoncee);
    struct flock demande {};
    demande.l_type = F_WRLCK;
    demande.l_whence = SEEK_SET;
    int raison = 0;
    while (fcntl(verrou.fd, F_SETLKW, &demande) != 0) {
        if (errno != EINTR) {
            raison = errno;
            break;
        }
        if (alarmeSonnee != 0 && !verrou.attenteAnnoncee) {
            armerAlarme(false);
            verrou.attenteAnnoncee = true;
            annonces.attente();
        }
    }
    armerAlarme(false);
    (void)pthread_sigmask(SIG_SETMASK, &masque, nullptr);
    (void)sigaction(SIGALRM, &ancienne, nullptr);
    return raison;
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
// seconde du volume, et des pauses plus courtes encore davantage.
constexpr long PAUSE_VERROU_MIN_NS = 1'000'000;
constexpr long PAUSE_VERROU_MAX_NS = 2'000'000;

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

// 0, ou la raison du refus.
int attendreEnRedemandant(Verrou &verrou, const AnnoncesDuVerrou &annonces) {
    const int reveil = ouvrirReveil(verrou.fd);
    timespec debut{};
    clock_gettime(CLOCK_MONOTONIC, &debut);
    long pause = PAUSE_VERROU_MIN_NS;
    int raison = 0;
    for (;;) {
        patienter(reveil, pause);
        const Resultat r = demanderVerrou(verrou.fd, F_SETLK, F_WRLCK);
        if (fait(r)) {
            break;
        }
        if (r.sorte != Sorte::Pris) {
            raison = r.erreur;
            break;
        }
        if (!verrou.attenteAnnoncee && msDepuis(debut) >= DELAI_ANNONCE_MS) {
            verrou.attenteAnnoncee = true;
            annonces.attente();
        }
        pause = pause * 2 > PAUSE_VERROU_MAX_NS ? PAUSE_VERROU_MAX_NS : pause * 2;
    }
    if (reveil >= 0) {
        close(reveil);
    }
    return raison;
}

// Pose le verrou exclusif, en attendant ; 0, ou la raison pour laquelle le système le refuse.
int poserVerrou(Verrou &verrou, const AnnoncesDuVerrou &annonces) {
    const Resultat r = demanderVerrou(verrou.fd, F_SETLK, F_WRLCK);
    if (r.sorte != Sorte::Pris) {
        return fait(r) ? 0 : r.erreur;
    }
    return donnees().surFuse ? attendreEnRedemandant(verrou, annonces)
                             : attendreDansLeNoyau(verrou, annonces);
}

bool memeFichier(int a, int b) {
    struct stat ea {};
    struct stat eb {};
    return fait(etatDe(a, ea)) && fait(etatDe(b, eb)) && ea.st_dev == eb.st_dev &&
           ea.st_ino == eb.st_ino;
}

} // namespace

void prendreVerrou(Verrou &verrou, const AnnoncesDuVerrou &annonces) {
    annonces.avant();
    int raison = ESTALE;
    for (int essai = 0; essai < ESSAIS_OUVERTURE && raison == ESTALE; ++essai) {
        const Resultat ouvert = ouvrirVerrou();
        if (!fait(ouvert)) {
            raison = ouvert.erreur;
            continue;
        }
        verrou.fd = static_cast<int>(ouvert.valeur);
        raison = poserVerrou(verrou, annonces);
        if (raison != 0) {
            close(verrou.fd);
            verrou.fd = -1;
        }
    }
    if (raison != 0) {
        verrou.etat = EtatVerrou::Inutilisable;
        if (!verrou.inutilisableAnnonce) {
            verrou.inutilisableAnnonce = true;
            annonces.inutilisable(raison);
        }
        return;
    }
    verrou.etat = EtatVerrou::Tenu;
}

bool verrouToujoursTenu(const Verrou &verrou) {
    return verrouTenu(verrou) && fait(demanderVerrou(verrou.fd, F_SETLK, F_WRLCK));
}

void rendreVerrou(Verrou &verrou) {
    // Fermer le seul descripteur du fichier rend le verrou.
    if (verrou.fd >= 0) {
        close(verrou.fd);
        verrou.fd = -1;
    }
    verrou.etat = EtatVerrou::Libre;
    for (int i = 0; i < verrou.nbAFermer; ++i) {
        close(verrou.aFermer[i]);
    }
    verrou.nbAFermer = 0;
    if (verrou.dossierASynchroniser) {
        verrou.dossierASynchroniser = false;
        synchroniserLeDossier();
    }
}

void fermerApresLeVerrou(Verrou &verrou, int fd) {
    if (verrouTenu(verrou) && verrou.nbAFermer < FERMETURES_DIFFEREES) {
        verrou.aFermer[verrou.nbAFermer++] = fd;
        return;
    }
    // Sans place : un lien dur du verrou reste ouvert jusqu'à la fin, plutôt que de le rendre.
    if (!verrouTenu(verrou) || !memeFichier(fd, verrou.fd)) {
        close(fd);
    }
}

void synchroniserApresLeVerrou(Verrou &verrou) {
    if (verrouTenu(verrou)) {
        verrou.dossierASynchroniser = true;
    } else {
        synchroniserLeDossier();
    }
}
