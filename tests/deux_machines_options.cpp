// Pourquoi le volume partagé a besoin de ses deux options (performance.stat-prefetch off,
// performance.open-behind off) : la machine A remplace un fichier par renommage sous le
// verrou, comme une sauvegarde ; la machine B prend le verrou juste après et lit le
// fichier, comme la sauvegarde suivante. Avec les réglages par défaut du volume, B lit
// encore les anciens octets ; avec les deux options, jamais. Lancé par
// tests/deux_machines.sh, qui donne les deux montages et les options du volume.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int ESSAIS = 100;

std::string variable(const char *nom) {
    const char *v = std::getenv(nom);
    return v != nullptr ? v : "";
}

// Verrou exclusif F_SETLKW sur le fichier de verrou, tenu tant que l'objet vit.
class Verrou {
  public:
    explicit Verrou(const fs::path &chemin)
        : fd_(open(chemin.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660)) {
        struct flock v {};
        v.l_type = F_WRLCK;
        v.l_whence = SEEK_SET;
        pris_ = fd_ >= 0 && fcntl(fd_, F_SETLKW, &v) == 0;
    }
    ~Verrou() {
        if (fd_ >= 0) {
            close(fd_); // rend le verrou
        }
    }
    Verrou(const Verrou &) = delete;
    Verrou &operator=(const Verrou &) = delete;
    bool pris() const { return pris_; }

  private:
    int fd_;
    bool pris_ = false;
};

bool ecrireTout(int fd, const std::string &texte) {
    std::size_t fait = 0;
    while (fait < texte.size()) {
        const ssize_t n = write(fd, texte.data() + fait, texte.size() - fait);
        if (n <= 0) {
            return false;
        }
        fait += static_cast<std::size_t>(n);
    }
    return true;
}

// Ce que fait une sauvegarde sous le verrou : temporaire écrit et synchronisé, renommé
// sur le fichier, dossier synchronisé.
bool remplacer(const fs::path &dossier, const std::string &contenu) {
    const fs::path temporaire = dossier / ".client.txt.essai";
    const int fd = open(temporaire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ecrit = ecrireTout(fd, contenu) && fsync(fd) == 0;
    if (close(fd) != 0 || !ecrit ||
        rename(temporaire.c_str(), (dossier / "client.txt").c_str()) != 0) {
        return false;
    }
    const int d = open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        (void)fsync(d);
        close(d);
    }
    return true;
}

struct Lecture {
    bool lue = false;
    int estale = 0; // ouvertures ou lectures refusées par ESTALE, reprises
    std::string contenu;
    std::string erreur;
};

// Lit le fichier entier ; ESTALE (le nom pointait encore l'ancien fichier) est repris,
// comme le fait le programme, et compté.
Lecture lire(const fs::path &chemin) {
    Lecture l;
    for (int essai = 0; essai < 10; ++essai) {
        const int fd = open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ESTALE) {
            ++l.estale;
            continue;
        }
        if (fd < 0) {
            l.erreur = std::string("open: ") + std::strerror(errno);
            return l;
        }
        l.contenu.clear();
        char tampon[4096];
        ssize_t n = 0;
        while ((n = read(fd, tampon, sizeof tampon)) > 0) {
            l.contenu.append(tampon, static_cast<std::size_t>(n));
        }
        const int erreur = n < 0 ? errno : 0;
        close(fd);
        if (erreur == ESTALE) {
            ++l.estale;
            continue;
        }
        if (erreur != 0) {
            l.erreur = std::string("read: ") + std::strerror(erreur);
            return l;
        }
        l.lue = true;
        return l;
    }
    l.erreur = "ESTALE à chaque essai";
    return l;
}

TEST(RenommageEntreMachines, LuApresLeVerrouParLAutreMachine) {
    const std::string a = variable("MAGASIN_MACHINE_A");
    const std::string b = variable("MAGASIN_MACHINE_B");
    const std::string options = variable("MAGASIN_VOLUME_OPTIONS");
    if (a.empty() || b.empty() || (options != "sures" && options != "defaut")) {
        GTEST_SKIP() << "à lancer par tests/deux_machines.sh (deux montages d'un volume)";
    }
    const fs::path dossierA = fs::path(a) / "renommage";
    const fs::path dossierB = fs::path(b) / "renommage";
    fs::create_directories(dossierA);
    ASSERT_TRUE(remplacer(dossierA, "version 0\n"));

    int perimees = 0;
    int estale = 0;
    for (int i = 1; i <= ESSAIS; ++i) {
        // B a lu le fichier : ses caches le connaissent.
        const Lecture avant = lire(dossierB / "client.txt");
        ASSERT_TRUE(avant.lue) << avant.erreur;
        const std::string attendu = "version " + std::to_string(i) + "\n";
        {
            Verrou v(dossierA / ".verrou");
            ASSERT_TRUE(v.pris());
            ASSERT_TRUE(remplacer(dossierA, attendu));
        }
        Verrou v(dossierB / ".verrou");
        ASSERT_TRUE(v.pris());
        const Lecture apres = lire(dossierB / "client.txt");
        ASSERT_TRUE(apres.lue) << apres.erreur;
        estale += apres.estale;
        if (apres.contenu != attendu) {
            ++perimees;
        }
    }
    RecordProperty("lectures_perimees", perimees);
    RecordProperty("estale_repris", estale);
    std::printf("options %s : %d lectures périmées sur %d, %d ESTALE repris\n", options.c_str(),
                perimees, ESSAIS, estale);
    if (options == "sures") {
        EXPECT_EQ(perimees, 0);
    } else {
        EXPECT_GE(perimees, ESSAIS / 2) << "les réglages par défaut ne montrent plus l'ancien "
                                           "fichier : l'avertissement du README est à revoir";
    }
    fs::remove_all(dossierA);
}

} // namespace
