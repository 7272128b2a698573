// Remplacement d'un fichier : temporaire au nom tiré au hasard, créé avec ses droits et
// verrouillé, écrit, synchronisé, fermé, puis renommé sur l'ancien ; et le nettoyage des
// temporaires que des sauvegardes tuées ont laissés.
#include "remplacement.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Les lettres ou chiffres qui terminent le nom d'un temporaire.
constexpr int LETTRES_TEMPORAIRE = 6;

// "client.txt" -> ".client.txt.XXXXXX" ; faux si le nom est trop long.
bool nomTemporaire(const char *base, char *nom, std::size_t taille) {
    Tampon t{nom, taille};
    ajouter(t, ".", base, ".XXXXXX");
    ajouterOctets(t, "", 1);
    return !t.deborde;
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

// Les bits de lecture, d'écriture et d'exécution de l'ancien ; jamais set-user-ID,
// set-group-ID ni sticky.
mode_t droitsVoulus(const struct stat *ancien, Droits droits) {
    if (droits == Droits::Proprietaire) {
        return S_IRUSR | S_IWUSR;
    }
    return ancien != nullptr ? ancien->st_mode & 0777 : droitsDeCreation();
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

// Crée le temporaire nom (terminé par six X, que le nom tiré remplace), jamais à la place d'un
// nom qui existe, même un lien.
Resultat creerTemporaire(char *nom, mode_t mode) {
    constexpr int ESSAIS_NOM = 100;
    Resultat r = echec(Sorte::Echec, EEXIST);
    for (int essai = 0; essai < ESSAIS_NOM && r.erreur == EEXIST; ++essai) {
        tirerSuffixe(nom);
        r = ouvrirFichier(nom, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    }
    return r;
}

// Le temporaire prend ses droits et, au mieux, le propriétaire et le groupe de l'ancien ; un
// membre du groupe de l'ancien qui ne peut pas donner le fichier garde au moins ce groupe.
// Ce que la création lui a déjà donné (actuel) n'est pas redemandé : sur un dossier partagé
// en réseau, chaque appel coûte un aller-retour, sous le verrou.
Resultat ajusterTemporaire(int fd, const struct stat &actuel, mode_t mode,
                           const struct stat *ancien) {
    if (ancien != nullptr && (actuel.st_uid != ancien->st_uid || actuel.st_gid != ancien->st_gid) &&
        !fait(donnerProprietaire(fd, ancien->st_uid, ancien->st_gid)) &&
        actuel.st_gid != ancien->st_gid) {
        (void)donnerProprietaire(fd, static_cast<uid_t>(-1), ancien->st_gid);
    }
    // Le masque, ou une ACL par défaut du dossier, a pu retirer des droits à la création, et
    // l'ancien fichier a pu changer de droits depuis.
    return (actuel.st_mode & 07777) == mode ? Resultat{} : donnerDroits(fd, mode);
}

bool memeFichierQue(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Juste avant le renommage : le verrou est encore tenu et le nom désigne encore ce qui a été
// relu sous lui. Pris sinon ; Perime ou Echec quand le nom ne se regarde pas.
Resultat toujoursLeMeme(const char *nom, const Verrou &verrou, const EtatDuNom &attendu) {
    if (!verrouToujoursTenu(verrou)) {
        return echec(Sorte::Pris, EAGAIN);
    }
    struct stat maintenant {};
    const Resultat r = etatFraisDuNom(nom, maintenant);
    if (r.sorte == Sorte::Absent) {
        return attendu.absent ? Resultat{} : echec(Sorte::Pris, ENOENT);
    }
    if (!fait(r)) {
        return r;
    }
    return !attendu.absent && memeFichierQue(maintenant, attendu.etat) ? Resultat{}
                                                                       : echec(Sorte::Pris, EAGAIN);
}

// L'ancien fichier tel que le remplacement le voit : noté à la relecture sous le verrou, ou
// regardé maintenant. existe devient faux quand il manque.
Resultat ancienFichier(const char *nom, const EtatDuNom *attendu, struct stat &ancien,
                       bool &existe) {
    if (attendu != nullptr && attendu->connu) {
        existe = !attendu->absent;
        ancien = attendu->etat;
        return {};
    }
    const Resultat r = etatDuNom(nom, ancien);
    existe = fait(r);
    return r.sorte == Sorte::Absent ? Resultat{} : r;
}

// Écrit le temporaire puis le met à la place de nom. Le verrou du temporaire est celui de sa
// description ouverte : fermer t.fd (ce qui dit une écriture différée qui a échoué) le laisse
// tenu par t.garde, fermé après le renommage.
Resultat ecrireEtRenommer(Temporaire &t, const char *nom, const Tampon &contenu, mode_t mode,
                          const struct stat *ancien, const Verrou &verrou,
                          const EtatDuNom *attendu) {
    Resultat r = ajusterTemporaire(t.fd, t.etat, mode, ancien);
    if (fait(r)) {
        r = ecrireTout(t.fd, contenu.octets, contenu.taille);
    }
    if (fait(r)) {
        r = synchroniser(t.fd);
    }
    if (const Resultat f = fermer(t.fd); fait(r)) {
        r = f;
    }
    t.fd = -1;
    if (fait(r) && verrouTenu(verrou) && attendu != nullptr && attendu->connu) {
        r = toujoursLeMeme(nom, verrou, *attendu);
    }
    if (fait(r)) {
        r = renommer(t.nom, nom);
        // Le temporaire a disparu : une autre session l'a pris pour un reste pendant que
        // celle-ci était figée ; elle a pu enregistrer depuis.
        if (r.sorte == Sorte::Absent) {
            r = echec(Sorte::Pris, r.erreur);
        }
    }
    return r;
}

// Ferme ce qui reste ouvert du temporaire ; son verrou est rendu après celui des sauvegardes.
void lacherTemporaire(Temporaire &t, Verrou &verrou) {
    if (t.fd >= 0) {
        close(t.fd);
        t.fd = -1;
    }
    if (t.garde >= 0) {
        fermerApresLeVerrou(verrou, t.garde);
        t.garde = -1;
    }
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

// Un temporaire laissé par une sauvegarde tuée : le verrou de son temporaire est mort avec
// elle. Celui qu'on ne peut pas verrouiller aussitôt est celui d'une sauvegarde vivante (ou
// d'un autre compte) : il reste. Rend le descripteur qui tient son verrou, ou -1. Un nom à plus
// d'un lien n'est pas un reste ordinaire (peut-être le verrou des sauvegardes lui-même, qu'un
// verrou de plus gênerait) : il reste aussi.
int prendreSiAbandonne(const char *nom) {
    const Resultat ouvert = ouvrirFichier(nom, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fait(ouvert)) {
        return -1;
    }
    const int fd = static_cast<int>(ouvert.valeur);
    struct stat etat {};
    if (fait(etatDe(fd, etat)) && S_ISREG(etat.st_mode) && etat.st_nlink == 1 &&
        fait(demanderVerrou(fd, F_OFD_SETLK, F_RDLCK))) {
        return fd;
    }
    close(fd);
    return -1;
}

struct Nettoyage {
    Verrou *verrou;
    const char *base;
};

// Verrou tenu, le dossier relu : chaque temporaire abandonné retiré aussitôt.
void oterSiTemporaire(void *contexte, const char *nom) {
    const auto *n = static_cast<const Nettoyage *>(contexte);
    if (!estTemporaireDe(nom, n->base)) {
        return;
    }
    if (const int fd = prendreSiAbandonne(nom); fd >= 0) {
        (void)oter(nom);
        fermerApresLeVerrou(*n->verrou, fd);
    }
}

struct Reperage {
    TemporairesReperes *reperes;
    const char *base;
};

void noterSiTemporaire(void *contexte, const char *nom) {
    const auto *r = static_cast<const Reperage *>(contexte);
    TemporairesReperes &t = *r->reperes;
    if (!estTemporaireDe(nom, r->base)) {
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
    t.tenus[t.n] = -1;
    ++t.n;
}

} // namespace

bool estTemporaireDe(const char *nom, const char *base) {
    const std::size_t n = std::strlen(base);
    return nom[0] == '.' && std::strncmp(nom + 1, base, n) == 0 && nom[n + 1] == '.' &&
           suffixeTemporaire(nom + n + 2);
}

void repererTemporaires(TemporairesReperes &reperes, const char *nom) {
    reperes = TemporairesReperes{};
    Reperage r{&reperes, nom};
    (void)parcourirLeDossier(noterSiTemporaire, &r);
    for (int i = 0; i < reperes.n; ++i) {
        reperes.tenus[i] = prendreSiAbandonne(reperes.noms[i]);
    }
}

void oterTemporaires(Verrou &verrou, TemporairesReperes &reperes, const char *nom) {
    for (int i = 0; i < reperes.n; ++i) {
        if (reperes.tenus[i] < 0) {
            continue;
        }
        if (verrouTenu(verrou)) {
            (void)oter(reperes.noms[i]);
        }
        fermerApresLeVerrou(verrou, reperes.tenus[i]);
        reperes.tenus[i] = -1;
    }
    if (reperes.deborde && verrouTenu(verrou)) {
        // Trop de temporaires pour les avoir tous notés : le dossier se relit, cette fois.
        Nettoyage n{&verrou, nom};
        (void)parcourirLeDossier(oterSiTemporaire, &n);
    }
}

Resultat noterLeNom(const char *nom, EtatDuNom &note) {
    const Resultat r = etatFraisDuNom(nom, note.etat);
    note.connu = fait(r) || r.sorte == Sorte::Absent;
    note.absent = r.sorte == Sorte::Absent;
    return note.connu ? Resultat{} : r;
}

void preparerTemporaire(Temporaire &t, const char *nom, Droits droits) {
    t = Temporaire{};
    if (!nomTemporaire(nom, t.nom, sizeof t.nom)) {
        t.cree = echec(Sorte::Echec, ENAMETOOLONG);
        return;
    }
    // Les droits que l'ancien fichier donnerait : vérifiés sous le verrou, au renommage.
    struct stat ancien {};
    const bool existe = fait(etatDuNom(nom, ancien)) && S_ISREG(ancien.st_mode);
    t.cree = creerTemporaire(t.nom, droitsVoulus(existe ? &ancien : nullptr, droits));
    if (!fait(t.cree)) {
        return;
    }
    t.fd = static_cast<int>(t.cree.valeur);
    // Au mieux : sans verrou de fichier, le temporaire reste exposé au nettoyage d'une autre.
    (void)demanderVerrou(t.fd, F_OFD_SETLK, F_WRLCK);
    t.garde = fcntl(t.fd, F_DUPFD_CLOEXEC, 0);
    if (const Resultat r = etatDe(t.fd, t.etat); !fait(r)) {
        t.cree = r;
        (void)oter(t.nom);
        close(t.fd);
        t.fd = -1;
    }
}

void abandonnerTemporaire(Temporaire &t, Verrou &verrou) {
    if (fait(t.cree) && (t.fd >= 0 || t.garde >= 0)) {
        (void)oter(t.nom);
    }
    lacherTemporaire(t, verrou);
}

Resultat remplacerFichier(Temporaire &t, const char *nom, const Tampon &contenu, Droits droits,
                          Verrou &verrou, const EtatDuNom *attendu) {
    struct stat ancien {};
    bool existe = false;
    Resultat r =
        contenu.deborde ? echec(Sorte::Echec, EFBIG) : ancienFichier(nom, attendu, ancien, existe);
    if (const int raison = fait(r) && existe ? raisonDeNePasRemplacer(ancien) : 0; raison != 0) {
        r = echec(Sorte::Echec, raison);
    }
    if (!fait(r)) {
        abandonnerTemporaire(t, verrou);
        return r;
    }
    if (!fait(t.cree)) {
        return t.cree;
    }
    const struct stat *anciennes = existe ? &ancien : nullptr;
    r = ecrireEtRenommer(t, nom, contenu, droitsVoulus(anciennes, droits), anciennes, verrou,
                         attendu);
    if (!fait(r)) {
        (void)oter(t.nom);
    }
    lacherTemporaire(t, verrou);
    if (fait(r)) {
        synchroniserApresLeVerrou(verrou);
    }
    return r;
}
