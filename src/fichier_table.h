// Le fichier d'une table : sa forme (lire une ligne, écrire une ligne, le message d'un échec)
// donne son chargement, sa relecture sous le verrou et son écriture, les mêmes pour le
// catalogue et le registre. La forme de chaque fichier reste dans son module (responsable,
// client) ; ici, seulement ce qu'elles ont en commun.
#pragma once

#include <cerrno>
#include <cstddef>

#include "chargement.h"
#include "lignes.h"
#include "remplacement.h"
#include "saisie_lecture.h"
#include "saisie_sortie.h"
#include "tables.h"
#include "verrou.h"

/// La forme du fichier d'une table ; TAILLE_MAX : la plus grande taille du fichier entier.
template <class Table, std::size_t TAILLE_MAX> struct FichierDeTable {
    const char *chemin;
    /// Lit une ligne ; Fin seulement quand le fichier s'achève proprement avant elle.
    Lecture (*lireLigne)(Flux &flux, LigneDe<Table> &ligne);
    /// Écrit la ligne i telle que le fichier la tient.
    void (*ecrireLigne)(Tampon &t, const Table &table, int i);
    /// Le message d'un échec d'écriture, d'après errno.
    void (*signalerEchec)(int erreur);
    /// Applique aux lignes du fichier les changements de la session depuis son chargement ;
    /// faux quand le résultat dépasserait la capacité (fusion.h).
    bool (*fusionner)(const Table &auChargement, const Table &session, const Table &relue,
                      Table &resultat);
};

/// Charge la table depuis son fichier : nombre de lignes lues, ou -1 s'il ne s'ouvre pas.
/// Chaque ligne se souvient de sa place au chargement (origine).
template <class Table, std::size_t N>
int chargerDuFichier(Table &table, const FichierDeTable<Table, N> &fichier, const Source &source) {
    return chargerTable<LigneDe<Table>>(source, nombreDeLignes(table), table.etatFichier,
                                        fichier.lireLigne,
                                        [&table](const LigneDe<Table> &ligne, int i) {
                                            poserLigne(table, i, ligne);
                                            table.origine[i] = i;
                                        });
}

/// Le premier chargement de la session, pour cette capacité, avec ses messages.
template <class Table, std::size_t N>
int chargerPourLaSession(Table &table, const FichierDeTable<Table, N> &fichier, int capacite) {
    table.capacite = capacite;
    return chargerDuFichier(table, fichier, {fichier.chemin, capacite, true, nullptr, nullptr});
}

/// Écrit la table dans son fichier, nommé depuis le dossier du verrou (nom : ce qu'il
/// désignait à la relecture) ; ECRIT, ou NON_ECRIT après le message d'échec.
template <class Table, std::size_t N>
int ecrireDansLeFichier(const Table &table, const FichierDeTable<Table, N> &fichier,
                        const Verrou &verrou, const EtatDuNom &nom) {
    TexteFixe<N> contenu;
    for (int i = 0; i < nombreDeLignes(table); ++i) {
        fichier.ecrireLigne(contenu.tampon, table, i);
    }
    if (remplacerFichier(&verrou.dossier, fichier.chemin, contenu.tampon, Droits::Conserves,
                         &nom) != 0) {
        fichier.signalerEchec(errno);
        return NON_ECRIT;
    }
    return ECRIT;
}
