// Le chargement d'une table et sa sauvegarde en une transaction sous le verrou : relecture,
// départ d'une caisse, décision, fusion, remplacement, et nouvel essai quand le verrou a été
// perdu avant le renommage.
#include "sauvegarde.h"

#include "fusion.h"

namespace {

bool fusionner(const TableArticles &auChargement, const TableArticles &session,
               const TableArticles &relue, TableArticles &resultat) {
    return fusionnerArticles(auChargement, session, relue, resultat);
}

bool fusionner(const TableClients &auChargement, const TableClients &session,
               const TableClients &relue, TableClients &resultat) {
    return fusionnerClients(auChargement, session, relue, resultat);
}

template <class Table> struct Lignes {
    Table *table;
    const FichierDeTable<Table> *fichier;
};

// Les enregistrements du flux rangés dans la table, au plus limite.
template <class Table>
int lireLignes(void *contexte, Flux &flux, int limite, EtatFichier &etat, bool &plein) {
    const auto &c = *static_cast<const Lignes<Table> *>(contexte);
    int nb = 0;
    for (;;) {
        LigneDe<Table> ligne{};
        const Lecture l = c.fichier->lireLigne(flux, ligne);
        if (l == Lecture::Fin) {
            return nb;
        }
        if (l != Lecture::Ok) {
            etat.luEnEntier = false;
            return nb;
        }
        if (tablePleine(nb, limite)) {
            plein = true;
            etat.luEnEntier = false;
            return nb;
        }
        poserLigne(*c.table, nb, ligne);
        c.table->origine[nb] = nb;
        ++nb;
    }
}

template <class Table>
int chargerDepuis(Table &table, const FichierDeTable<Table> &fichier, const Source &source,
                  Chargement &vu) {
    Lignes<Table> lignes{&table, &fichier};
    const int n = chargerTable(source, {lireLignes<Table>, &lignes}, table.etatFichier, vu);
    nombreDeLignes(table) = n < 0 ? 0 : n;
    return n;
}

// Au départ d'une caisse : la session ramenée sur le fichier relu, qui devient son chargement ;
// ligne (une ligne chargée) devient sa suite. Faux quand aucune valeur du fichier n'est sûre :
// la session ne l'avait pas lu en entier (elle ne le réécrira pas : une déduction serait
// annoncée sans être enregistrée), ou le fichier relu ne se lit pas en entier.
template <class Table>
bool rafraichir(Table &session, Table &auChargement, const Table &relue, int &ligne) {
    if (!session.etatFichier.luEnEntier) {
        return false;
    }
    switch (
        decisionDeLaSauvegarde(session.etatFichier, auChargement.etatFichier, relue.etatFichier)) {
    case Decision::NonReecrit: return false;
    case Decision::TelleQuelle: return true;
    case Decision::Fusion: break;
    }
    Table resultat;
    // Trop de lignes : la session reste telle quelle, et la sauvegarde le dira.
    if (fusionner(auChargement, session, relue, resultat)) {
        ligne = ligneSuivie(auChargement, session, relue, resultat, ligne);
        session = resultat;
        auChargement = relue;
    }
    return true;
}

template <class Table>
Resultat ecrireLaTable(const Table &table, const FichierDeTable<Table> &fichier, Verrou &verrou,
                       Temporaire &temporaire, const EtatDuNom &nom) {
    Tampon contenu{fichier.octets, fichier.taille};
    for (int i = 0; i < nombreDeLignes(table); ++i) {
        fichier.ecrireLigne(contenu, table, i);
    }
    return remplacerFichier(temporaire, fichier.nom, contenu, Droits::Conserves, verrou, &nom);
}

// Une perte du verrou ou un fichier périmé fait recommencer ; le reste est la fin.
bool aReprendre(const Resultat &r) { return r.sorte == Sorte::Pris || r.sorte == Sorte::Perime; }

Sauvegarde finDuRemplacement(const Resultat &r) {
    if (fait(r)) {
        return {};
    }
    if (r.sorte == Sorte::Pris) {
        return {FinSauvegarde::VerrouPerdu, 0, 0};
    }
    return {FinSauvegarde::Echouee, r.erreur, 0};
}

// Sous le verrou pris : décide et écrit ce que la session et le fichier relu donnent.
template <class Table>
Sauvegarde decideEtEcrit(const Table &session, const Table &auChargement, const Table &relue,
                         const Chargement &vu, const FichierDeTable<Table> &fichier, Verrou &verrou,
                         Temporaire &temporaire, bool &reprendre) {
    reprendre = false;
    switch (
        decisionDeLaSauvegarde(session.etatFichier, auChargement.etatFichier, relue.etatFichier)) {
    case Decision::NonReecrit:
        abandonnerTemporaire(temporaire, verrou);
        return {FinSauvegarde::NonLuEnEntier, session.etatFichier.luEnEntier ? vu.erreur : 0, 0};
    case Decision::TelleQuelle: {
        const Resultat r = ecrireLaTable(session, fichier, verrou, temporaire, vu.nom);
        reprendre = aReprendre(r);
        return finDuRemplacement(r);
    }
    case Decision::Fusion: break;
    }
    Table resultat;
    if (!fusionner(auChargement, session, relue, resultat)) {
        abandonnerTemporaire(temporaire, verrou);
        return {FinSauvegarde::TropDeLignes, 0, session.capacite};
    }
    const Resultat r = ecrireLaTable(resultat, fichier, verrou, temporaire, vu.nom);
    reprendre = aReprendre(r);
    return finDuRemplacement(r);
}

// Un essai entier, du verrou pris au verrou rendu.
template <class Table>
Sauvegarde unEssai(const Table &session, const Table &auChargement,
                   const FichierDeTable<Table> &fichier, const AnnoncesDuVerrou &annonces,
                   const AuDepart<Table> *depart, Verrou &verrou, bool &reprendre) {
    TemporairesReperes reperes;
    repererTemporaires(reperes, fichier.nom);
    // Avant le verrou, le temporaire ; une session qui ne réécrira pas son fichier n'en a pas.
    Temporaire temporaire;
    if (session.etatFichier.luEnEntier) {
        preparerTemporaire(temporaire, fichier.nom, Droits::Conserves);
    }
    prendreVerrou(verrou, annonces);
    oterTemporaires(verrou, reperes, fichier.nom);
    Table relue;
    relue.capacite = session.capacite;
    Chargement vu;
    (void)chargerDepuis(relue, fichier, {fichier.nom, session.capacite, &verrou, &annonces}, vu);
    Table travail = session;
    Table base = auChargement;
    if (depart != nullptr) {
        int ligne = depart->ligne;
        const bool sur = rafraichir(travail, base, relue, ligne);
        depart->decider(depart->contexte, travail, ligne, sur);
    }
    const Sauvegarde fin =
        decideEtEcrit(travail, base, relue, vu, fichier, verrou, temporaire, reprendre);
    rendreVerrou(verrou);
    return fin;
}

} // namespace

template <class Table>
int chargerDuFichier(Table &table, const FichierDeTable<Table> &fichier,
                     const AnnoncesDuVerrou &annonces, Chargement &vu) {
    return chargerDepuis(table, fichier, {fichier.nom, table.capacite, nullptr, &annonces}, vu);
}

template <class Table>
Sauvegarde enregistrer(const Table &session, const Table &auChargement,
                       const FichierDeTable<Table> &fichier, const AnnoncesDuVerrou &annonces,
                       std::type_identity_t<const AuDepart<Table> *> depart) {
    if (depart == nullptr && !session.etatFichier.luEnEntier) {
        return {FinSauvegarde::NonLuEnEntier, 0, 0};
    }
    Verrou verrou;
    Sauvegarde fin;
    bool reprendre = true;
    for (int essai = 0; essai < ESSAIS_SAUVEGARDE && reprendre; ++essai) {
        fin = unEssai(session, auChargement, fichier, annonces, depart, verrou, reprendre);
    }
    return fin;
}

Resultat remplacerSousLeVerrou(const char *nom, const Tampon &contenu, Droits droits,
                               const AnnoncesDuVerrou &annonces) {
    Verrou verrou;
    Resultat r;
    for (int essai = 0; essai < ESSAIS_SAUVEGARDE; ++essai) {
        TemporairesReperes reperes;
        repererTemporaires(reperes, nom);
        Temporaire temporaire;
        preparerTemporaire(temporaire, nom, droits);
        prendreVerrou(verrou, annonces);
        oterTemporaires(verrou, reperes, nom);
        EtatDuNom attendu;
        r = verrouTenu(verrou) ? noterLeNom(nom, attendu) : Resultat{};
        if (fait(r)) {
            r = remplacerFichier(temporaire, nom, contenu, droits, verrou, &attendu);
        } else {
            abandonnerTemporaire(temporaire, verrou);
        }
        rendreVerrou(verrou);
        if (!aReprendre(r)) {
            break;
        }
    }
    return r;
}

bool memesOctets(const EtatFichier &auChargement, const EtatFichier &relu) {
    if (!auChargement.present || !relu.present) {
        return auChargement.present == relu.present;
    }
    return auChargement.taille == relu.taille && auChargement.empreinte == relu.empreinte;
}

Decision decisionDeLaSauvegarde(const EtatFichier &session, const EtatFichier &auChargement,
                                const EtatFichier &relu) {
    if (!session.luEnEntier || !relu.luEnEntier) {
        return Decision::NonReecrit;
    }
    // Ôté depuis le chargement : la session l'écrit de nouveau, en entier.
    if (memesOctets(auChargement, relu) || (auChargement.present && !relu.present)) {
        return Decision::TelleQuelle;
    }
    return Decision::Fusion;
}

template int chargerDuFichier(TableArticles &, const FichierDeTable<TableArticles> &,
                              const AnnoncesDuVerrou &, Chargement &);
template int chargerDuFichier(TableClients &, const FichierDeTable<TableClients> &,
                              const AnnoncesDuVerrou &, Chargement &);
template Sauvegarde enregistrer(const TableArticles &, const TableArticles &,
                                const FichierDeTable<TableArticles> &, const AnnoncesDuVerrou &,
                                const AuDepart<TableArticles> *);
template Sauvegarde enregistrer(const TableClients &, const TableClients &,
                                const FichierDeTable<TableClients> &, const AnnoncesDuVerrou &,
                                const AuDepart<TableClients> *);
