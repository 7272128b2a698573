// La décision d'une sauvegarde, en table : ce que la session, son chargement et la relecture
// sous le verrou ont vu du fichier donne rien d'écrit, la table telle quelle, ou la fusion.

#include <gtest/gtest.h>

#include "commun.h"
#include "sauvegarde.h"

#include <string>

namespace {

// Ce qu'une lecture a vu : lu en entier ou non, présent ou non, et ses octets (taille,
// empreinte).
EtatFichier vu(bool luEnEntier, bool present, std::uint64_t taille = 0,
               std::uint64_t empreinte = 0) {
    EtatFichier e;
    e.luEnEntier = luEnEntier;
    e.present = present;
    e.taille = taille;
    e.empreinte = empreinte;
    return e;
}

struct CasDecision {
    std::string nom;
    EtatFichier session;
    EtatFichier auChargement;
    EtatFichier relu;
    Decision attendue;
};

void PrintTo(const CasDecision &c, std::ostream *o) { *o << c.nom; }

const EtatFichier UN = vu(true, true, 20, 111);
const EtatFichier UN_AUTRE = vu(true, true, 20, 222);
const EtatFichier PLUS_LONG = vu(true, true, 21, 111);
const EtatFichier ABSENT = vu(true, false);

const CasDecision CAS_DECISION[] = {
    {"memes_octets", UN, UN, UN, Decision::TelleQuelle},
    {"toujours_absent", ABSENT, ABSENT, ABSENT, Decision::TelleQuelle},
    {"ote_depuis", UN, UN, ABSENT, Decision::TelleQuelle},
    {"cree_depuis", ABSENT, ABSENT, UN, Decision::Fusion},
    {"autre_empreinte", UN, UN, UN_AUTRE, Decision::Fusion},
    {"autre_taille", UN, UN, PLUS_LONG, Decision::Fusion},
    {"session_incomplete", vu(false, true, 20, 111), UN, UN, Decision::NonReecrit},
    {"relu_incomplet", UN, UN, vu(false, true, 20, 111), Decision::NonReecrit},
    {"relu_incomplet_ote", UN, UN, vu(false, false), Decision::NonReecrit},
};

class DecisionDeLaSauvegarde : public ::testing::TestWithParam<CasDecision> {};

TEST_P(DecisionDeLaSauvegarde, SelonCeQuiAEteVu) {
    const CasDecision &c = GetParam();
    EXPECT_EQ(static_cast<int>(decisionDeLaSauvegarde(c.session, c.auChargement, c.relu)),
              static_cast<int>(c.attendue));
}

INSTANTIATE_TEST_SUITE_P(Sauvegarde, DecisionDeLaSauvegarde, ::testing::ValuesIn(CAS_DECISION),
                         NomDuCas());

} // namespace
