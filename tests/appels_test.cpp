// Chaque appel au système d'un chargement, du verrou, du nettoyage et d'une sauvegarde, en
// panne une seule fois avec chacune des erreurs qu'il peut vraiment rendre (bibliothèque
// tests/panne.cpp chargée avant le programme), pour un départ de caisse et pour l'option 12
// du responsable. La session est entière après un nouvel essai (sortie, erreurs, statut et
// fichiers de la même session sans panne), ou elle dit la ligne prévue avec la raison du
// système ; et dans tous les cas : aucun crédit perdu sans un mot, aucune déduction annoncée
// qui ne soit enregistrée, aucun temporaire laissé, rien de changé hors de donnee/, aucun lien
// remplacé.

#include <gtest/gtest.h>

#include "commun.h"
#include "textes.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char *kPrefixe = "magasin_appels";

enum class Session { Caisse, Responsable };

// Un départ avec un crédit et une déduction ; l'option 12 après un article et un client
// ajoutés.
const char *entreeDe(Session s) {
    return s == Session::Caisse ? "2\n7\n0\n100\n100\n2\n101\n1\n9\n1\n2\n"
                                : "1\nHello\n5\n202\n1\n1\n1\n8\n9\n12\n";
}

const char *nomDe(Session s) { return s == Session::Caisse ? "caisse" : "responsable"; }

enum class Attendu {
    Entiere,          // comme sans panne, octet pour octet
    EntiereSaufReste, // comme sans panne, mais le reste d'une sauvegarde tuée est resté
    Dite,             // la ligne prévue, avec la raison du système
};

struct Panne {
    std::string appel;
    std::string cible;
    int rang;
    bool sousVerrou;
    int erreur;
    Attendu attendu;
    std::vector<Session> sessions;
    // Dite : ce que la session doit dire ; vide : la raison du système.
    std::string ligne;
    bool avecReste = false; // donnee/ tient un temporaire laissé par une sauvegarde tuée
};

const char *nomErreur(int e) {
    switch (e) {
    case ESTALE: return "ESTALE";
    case EIO: return "EIO";
    case EINTR: return "EINTR";
    case ENOSPC: return "ENOSPC";
    case EACCES: return "EACCES";
    case EMFILE: return "EMFILE";
    case EPERM: return "EPERM";
    default: return "E";
    }
}

std::string nomDuCas(const Panne &p) {
    std::string n = p.appel + "_" + p.cible + "_" + std::to_string(p.rang) +
                    (p.sousVerrou ? "_sous_verrou_" : "_") + nomErreur(p.erreur);
    if (p.sessions.size() == 1)
        n += std::string("_") + nomDe(p.sessions[0]);
    return nom_de_test(n);
}

void PrintTo(const Panne &p, std::ostream *o) { *o << nomDuCas(p); }

const std::vector<Session> kLesDeux = {Session::Caisse, Session::Responsable};
const std::vector<Session> kCaisse = {Session::Caisse};
const std::vector<Session> kResponsable = {Session::Responsable};

std::vector<Panne> pannes() {
    std::vector<Panne> t;
    const auto ajouter = [&t](const std::string &appel, const std::string &cible, int rang,
                              bool sousVerrou, std::vector<std::pair<int, Attendu>> erreurs,
                              const std::vector<Session> &sessions, const std::string &ligne = "",
                              bool avecReste = false) {
        for (const auto &[e, a] : erreurs)
            t.push_back({appel, cible, rang, sousVerrou, e, a, sessions, ligne, avecReste});
    };
    using A = Attendu;
    const auto entiere = [](int e) { return std::pair<int, Attendu>{e, A::Entiere}; };
    const auto dite = [](int e) { return std::pair<int, Attendu>{e, A::Dite}; };
    const auto reste = [](int e) { return std::pair<int, Attendu>{e, A::EntiereSaufReste}; };

    // Le dossier des données, ouvert une fois au début ; son système de fichiers ; sa liste
    // avant le verrou ; sa synchronisation après un renommage (au mieux).
    // Sans lui, le mot de passe ne se lit pas : le responsable ne va pas plus loin.
    ajouter("open", "donnee", 1, false,
            {entiere(ESTALE), entiere(EINTR), dite(EIO), dite(EACCES), dite(EMFILE)}, kCaisse);
    ajouter("open", "donnee", 1, false, {dite(EIO), dite(EACCES), dite(EMFILE)}, kResponsable,
            textes::MDP_ILLISIBLE);
    ajouter("open", "donnee", 1, false, {entiere(ESTALE), entiere(EINTR)}, kResponsable);
    ajouter("fstatfs", "donnee", 1, false, {entiere(EIO), entiere(EINTR)}, kLesDeux);
    ajouter("getdents64", "donnee", 1, false, {entiere(EIO), entiere(ESTALE)}, kLesDeux);
    ajouter("fsync", "donnee", 1, false, {entiere(EIO), entiere(ENOSPC)}, kLesDeux);

    // Le chargement de chaque table, au début de la session.
    for (const char *fichier : {"client.txt", "articles.txt"}) {
        ajouter("open", fichier, 1, false,
                {entiere(ESTALE), entiere(EINTR), dite(EIO), dite(EACCES), dite(EMFILE)}, kLesDeux);
        ajouter("fstat", fichier, 1, false, {entiere(ESTALE), dite(EIO)}, kLesDeux);
        ajouter("fstatat", fichier, 1, false, {entiere(ESTALE), dite(EIO), dite(EACCES)}, kLesDeux);
        ajouter("read", fichier, 1, false, {entiere(ESTALE), entiere(EINTR), dite(EIO)}, kLesDeux);
    }

    // Le verrou : son ouverture, sa demande, puis la même redemandée avant le renommage (un
    // refus y est un verrou perdu : tout recommence).
    const std::string inutilisable = "Verrou donnee/.verrou inutilisable : ";
    ajouter("open", ".verrou", 1, false, {entiere(ESTALE), entiere(EINTR)}, kLesDeux);
    ajouter("open", ".verrou", 1, false, {dite(EIO), dite(EACCES), dite(EMFILE)}, kLesDeux,
            inutilisable);
    ajouter("fcntl", ".verrou", 1, false, {entiere(EINTR), entiere(EACCES), entiere(ESTALE)},
            kLesDeux);
    ajouter("fcntl", ".verrou", 1, false, {dite(EIO)}, kLesDeux, inutilisable);
    ajouter("fcntl", ".verrou", 2, false, {entiere(EIO), entiere(ESTALE), entiere(EINTR)},
            kLesDeux);

    // Sous le verrou : la relecture du registre (du catalogue d'abord, au responsable).
    for (const char *fichier : {"client.txt", "articles.txt"}) {
        const std::vector<Session> &qui =
            std::strcmp(fichier, "client.txt") == 0 ? kLesDeux : kResponsable;
        ajouter("open", fichier, 1, true, {entiere(ESTALE), dite(EIO), dite(EMFILE)}, qui);
        ajouter("fstat", fichier, 1, true, {entiere(ESTALE), dite(EIO)}, qui);
        ajouter("fstatat", fichier, 1, true, {entiere(ESTALE), dite(EIO)}, qui);
        ajouter("statx", fichier, 1, true, {entiere(ESTALE), dite(EIO)}, qui);
        ajouter("read", fichier, 1, true, {entiere(ESTALE), entiere(EINTR), dite(EIO)}, qui);
        // Le nom regardé de nouveau juste avant le renommage : un échec du remplacement,
        // que le catalogue dit sans raison.
        ajouter("statx", fichier, 2, true, {entiere(ESTALE), dite(EIO)}, qui,
                std::strcmp(fichier, "client.txt") == 0 ? "" : textes::ARTICLES_NON_ECRITS);
    }

    // Le temporaire de la sauvegarde : la caisse n'écrit que le registre ; le responsable
    // écrit d'abord le catalogue, dont l'échec se dit sans raison.
    const std::string catalogue = textes::ARTICLES_NON_ECRITS;
    for (Session s : {Session::Caisse, Session::Responsable}) {
        const std::vector<Session> qui = {s};
        const std::string ligne = s == Session::Caisse ? "" : catalogue;
        // Créé, verrouillé et regardé avant le verrou des sauvegardes.
        ajouter("open", "temporaire", 1, false, {entiere(ESTALE), entiere(EINTR)}, qui);
        ajouter("open", "temporaire", 1, false,
                {dite(EIO), dite(ENOSPC), dite(EACCES), dite(EMFILE)}, qui, ligne);
        ajouter("fcntl", "temporaire", 1, false, {entiere(EIO)}, qui);
        ajouter("fstat", "temporaire", 1, false, {entiere(ESTALE)}, qui);
        ajouter("fstat", "temporaire", 1, false, {dite(EIO)}, qui, ligne);
        ajouter("write", "temporaire", 1, true, {entiere(EINTR)}, qui);
        ajouter("write", "temporaire", 1, true, {dite(EIO), dite(ENOSPC)}, qui, ligne);
        ajouter("fsync", "temporaire", 1, true, {entiere(EINTR)}, qui);
        ajouter("fsync", "temporaire", 1, true, {dite(EIO), dite(ENOSPC)}, qui, ligne);
        ajouter("close", "temporaire", 1, true, {entiere(EINTR)}, qui);
        ajouter("close", "temporaire", 1, true, {dite(EIO), dite(ENOSPC)}, qui, ligne);
        ajouter("renameat", "temporaire", 1, true, {entiere(ESTALE), entiere(EINTR)}, qui);
        ajouter("renameat", "temporaire", 1, true, {dite(EIO), dite(ENOSPC), dite(EACCES)}, qui,
                ligne);
    }
    // Les droits du temporaire : le registre est en 0666, que le masque retire à la création.
    ajouter("fchmod", "temporaire", 1, true, {entiere(ESTALE), entiere(EINTR)}, kCaisse);
    ajouter("fchmod", "temporaire", 1, true, {dite(EIO)}, kCaisse);

    // Le nettoyage du temporaire qu'une sauvegarde tuée a laissé, regardé et pris avant le
    // verrou, retiré sous lui : au mieux, il reste quand il ne se retire pas.
    ajouter("getdents64", "donnee", 1, false, {reste(EIO)}, kCaisse, "", true);
    ajouter("open", "temporaire", 1, false, {reste(EIO), reste(EMFILE)}, kCaisse, "", true);
    ajouter("fcntl", "temporaire", 1, false, {reste(EIO)}, kCaisse, "", true);
    ajouter("unlinkat", "temporaire", 1, true, {reste(EIO), reste(EACCES)}, kCaisse, "", true);
    return t;
}

constexpr const char *kReste = ".client.txt.Ab12Cd";

// Le magasin de départ : le registre en 0666 (le masque de la création lui en retire), un lien
// de donnee/ vers un fichier d'ailleurs, qui ne doit jamais changer.
bool poser(const fs::path &racine, bool avecReste) {
    const fs::path d = racine / "donnee";
    std::error_code ec;
    fs::create_directories(d, ec);
    fs::create_directories(racine / "ailleurs", ec);
    bool ok = ecrire_fichier(d / "articles.txt", "\t 101\t  20.00\t 50.00\t 8.90\n") &&
              ecrire_fichier(d / "client.txt", "5 1.00 0\n7 10.00 0\n") &&
              ecrire_fichier(d / "mdp.txt", "Khoor 3") &&
              ecrire_fichier(racine / "ailleurs" / "temoin.txt", "ne change pas\n");
    ok = ok && chmod((d / "client.txt").c_str(), 0666) == 0 &&
         chmod((d / "mdp.txt").c_str(), 0600) == 0;
    fs::create_symlink("../ailleurs/temoin.txt", d / "lien.txt", ec);
    if (avecReste) {
        ok = ok && ecrire_fichier(d / kReste, "reste d'une sauvegarde tuée\n");
    }
    return ok && !ec;
}

struct Resultat {
    Execution execution;
    Releve apres;
    std::string journal;
};

Resultat lancer(const fs::path &racine, Session s, const Panne *panne) {
    const fs::path entree = racine / "entree";
    const fs::path journal = racine / "journal";
    (void)ecrire_fichier(entree, entreeDe(s));
    std::vector<std::string> args = {"/usr/bin/env"};
    if (panne != nullptr) {
        const char *asan = std::getenv("ASAN_OPTIONS");
        args.insert(
            args.end(),
            {std::string("LD_PRELOAD=") + MAGASIN_PANNE, "MAGASIN_PANNE_APPEL=" + panne->appel,
             "MAGASIN_PANNE_ERREUR=" + std::to_string(panne->erreur),
             "MAGASIN_PANNE_CIBLE=" + panne->cible,
             "MAGASIN_PANNE_RANG=" + std::to_string(panne->rang),
             std::string("MAGASIN_PANNE_SOUS_VERROU=") + (panne->sousVerrou ? "1" : "0"),
             "MAGASIN_PANNE_JOURNAL=" + journal.string(),
             "ASAN_OPTIONS=" + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                 "verify_asan_link_order=0"});
    }
    args.emplace_back(MAGASIN_BIN);
    Resultat r;
    r.execution = executer(args, racine / "travail", entree);
    r.apres = relever(racine / "travail");
    r.journal = lire_fichier(journal).value_or("");
    return r;
}

// Une session sans panne, dans un dossier à elle.
const Resultat &reference(Session s, bool avecReste) {
    static std::map<std::pair<Session, bool>, Resultat> faites;
    const auto cle = std::make_pair(s, avecReste);
    auto it = faites.find(cle);
    if (it == faites.end()) {
        DossierJetable d(kPrefixe);
        EXPECT_TRUE(poser(d.chemin() / "travail", avecReste));
        it = faites.emplace(cle, lancer(d.chemin(), s, nullptr)).first;
    }
    return it->second;
}

std::string contenu(const Releve &r, const std::string &nom) {
    const auto it = r.find("donnee/" + nom);
    return it == r.end() ? "<absent>" : it->second.contenu;
}

bool contient(const std::string &texte, const std::string &morceau) {
    return texte.find(morceau) != std::string::npos;
}

// Ce qui vaut quelle que soit l'issue.
void verifierToujours(const Releve &avant, const Resultat &r, const Resultat &ref, Session s) {
    // Rien d'ailleurs, ni le lien, ni aucun temporaire de cette session.
    EXPECT_EQ(decrire({{"ailleurs/temoin.txt", r.apres.at("ailleurs/temoin.txt")}}),
              decrire({{"ailleurs/temoin.txt", avant.at("ailleurs/temoin.txt")}}));
    EXPECT_EQ(r.apres.at("donnee/lien.txt").genre, Genre::Lien);
    for (const auto &[nom, n] : r.apres) {
        const std::string b = fs::path(nom).filename().string();
        if (b[0] == '.' && b != ".verrou" && b != kReste)
            ADD_FAILURE() << "temporaire laissé : " << nom;
    }
    const std::string &sortie = r.execution.sortie;
    if (s == Session::Caisse) {
        const std::string registre = contenu(r.apres, "client.txt");
        // Annoncée, la déduction est dans le fichier ; sinon le fichier est celui du départ,
        // et le crédit perdu est dit.
        if (contient(sortie, textes::MONTANT_DEDUIT))
            EXPECT_EQ(registre, contenu(ref.apres, "client.txt"));
        else if (registre != contenu(ref.apres, "client.txt")) {
            EXPECT_EQ(registre, contenu(avant, "client.txt"));
            EXPECT_NE(r.execution.erreurs, "");
        }
    } else {
        for (const auto &[fichier, annonce] :
             {std::pair<std::string, const char *>{"articles.txt", textes::ARTICLES_SAUVES},
              {"client.txt", textes::CLIENTS_SAUVES}}) {
            const bool ecrit = contient(sortie, annonce);
            EXPECT_EQ(contenu(r.apres, fichier), contenu(ecrit ? ref.apres : avant, fichier))
                << fichier << (ecrit ? " annoncé" : " non annoncé");
        }
    }
}

class PanneUnique : public ::testing::TestWithParam<Panne> {};

TEST_P(PanneUnique, EntiereOuDite) {
    const Panne &p = GetParam();
    for (Session s : p.sessions) {
        SCOPED_TRACE(nomDe(s));
        const Resultat &ref = reference(s, p.avecReste);
        DossierJetable d(kPrefixe);
        ASSERT_TRUE(poser(d.chemin() / "travail", p.avecReste));
        const Releve avant = relever(d.chemin() / "travail");
        const Resultat r = lancer(d.chemin(), s, &p);
        ASSERT_TRUE(r.execution.lance) << r.execution.echec;
        ASSERT_FALSE(r.execution.delai_depasse);
        ASSERT_EQ(r.journal, p.appel + "\n") << "la panne n'a pas été provoquée";
        verifierToujours(avant, r, ref, s);
        switch (p.attendu) {
        case Attendu::Entiere:
        case Attendu::EntiereSaufReste: {
            comparer_textes("sortie", ref.execution.sortie, r.execution.sortie);
            comparer_textes("erreurs", ref.execution.erreurs, r.execution.erreurs);
            EXPECT_EQ(statut_texte(r.execution.statut), statut_texte(ref.execution.statut));
            Releve attendu = ref.apres;
            if (p.attendu == Attendu::EntiereSaufReste)
                attendu["donnee/" + std::string(kReste)] =
                    avant.at("donnee/" + std::string(kReste));
            comparer_textes("fichiers", decrire(attendu), decrire(r.apres));
            break;
        }
        case Attendu::Dite: {
            const std::string ligne = p.ligne.empty() ? std::strerror(p.erreur) : p.ligne;
            const std::string dit = r.execution.sortie + r.execution.erreurs;
            EXPECT_TRUE(contient(dit, ligne)) << "« " << ligne << " » absent de :\n"
                                              << visible(dit);
            EXPECT_TRUE(termine_avec(r.execution, 0) || termine_avec(r.execution, 2))
                << statut_texte(r.execution.statut);
            break;
        }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Appels, PanneUnique, ::testing::ValuesIn(pannes()),
                         [](const ::testing::TestParamInfo<Panne> &info) {
                             return nomDuCas(info.param) +
                                    (info.param.ligne.empty() ? "" : "_ligne") +
                                    (info.param.avecReste ? "_reste" : "");
                         });

} // namespace
