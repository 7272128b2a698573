// Outils communs des tests qui lancent le vrai programme : dossier jetable,
// lecture et écriture de fichiers entiers, lancement avec entrée, sorties
// capturées et délai maximal.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

constexpr auto kDelaiMax = std::chrono::seconds(20);
// Une boucle folle ne doit pas remplir la memoire : au-dela on jette.
constexpr std::size_t kSortieMax = 16u << 20;

/// Contenu entier d'un fichier, ou rien s'il ne se lit pas.
std::optional<std::string> lire_fichier(const fs::path &chemin);
/// Remplace le contenu d'un fichier ; faux en cas d'échec.
bool ecrire_fichier(const fs::path &chemin, const std::string &contenu);
/// Rend tout l'arbre parcourable et modifiable : un cas peut avoir retire des droits.
void rendre_accessible(const fs::path &p);

/// Nom de test GoogleTest tiré d'un nom de cas : ce qui n'est ni lettre ni chiffre devient _.
std::string nom_de_test(const std::string &nom);

/// Générateur de noms des tests paramétrés dont chaque cas a un champ nom.
struct NomDuCas {
    template <class Info> std::string operator()(const Info &info) const {
        return nom_de_test(info.param.nom);
    }
};

// Dossier jetable, efface meme quand le test echoue ; le préfixe dit quel
// fichier de tests l'a laissé s'il reste.
class DossierJetable {
  public:
    explicit DossierJetable(const char *prefixe = "magasin_cas") {
        const char *tmp = std::getenv("TMPDIR");
        std::string modele =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefixe + "_XXXXXX";
        std::vector<char> tampon(modele.begin(), modele.end());
        tampon.push_back('\0');
        if (mkdtemp(tampon.data()) != nullptr)
            chemin_ = tampon.data();
        else
            erreur_ = modele + ": " + std::strerror(errno);
    }
    ~DossierJetable() {
        if (chemin_.empty())
            return;
        rendre_accessible(chemin_);
        std::error_code ec;
        fs::remove_all(chemin_, ec);
    }
    DossierJetable(const DossierJetable &) = delete;
    DossierJetable &operator=(const DossierJetable &) = delete;

    const fs::path &chemin() const { return chemin_; }
    const std::string &erreur() const { return erreur_; }

  private:
    fs::path chemin_;
    std::string erreur_;
};

struct Execution {
    bool lance = false;
    std::string echec; // pourquoi il n'a pas pu etre lance
    bool delai_depasse = false;
    int statut = 0; // au sens de waitpid
    std::string sortie;
    std::string erreurs;
};

/// Statut au sens de waitpid, en texte lisible ("0", "signal 11 (...)").
std::string statut_texte(int statut);
/// Vrai quand le processus a été lancé, a fini dans le délai et est sorti avec ce code.
bool termine_avec(const Execution &r, int code);

/// Côté enfant, avant exec : groupe à part, signaux par défaut, masque 022.
void preparer_enfant();

/// Lance args dans repertoire, entree sur l'entree standard, sorties capturees par des tubes.
Execution executer(const std::vector<std::string> &args, const fs::path &repertoire,
                   const fs::path &entree);
