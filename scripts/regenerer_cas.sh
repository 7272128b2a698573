#!/bin/sh
# Régénère les attendus des transcriptions de tests/cas et de packaging/session (stdout,
# stderr, status, after/) à partir du programme actuel, pour un changement de texte relu.
# Les cas sont joués par les tests eux-mêmes (MAGASIN_REGENERER, voir
# tests/transcripts_test.cpp), donc exactement comme à chaque passage des tests ; ce script
# ne fait que préparer la copie, montrer le diff et, sur demande, recopier.
set -eu

usage() {
    cat <<'FIN'
Usage : scripts/regenerer_cas.sh [--ecrire] [--construction DOSSIER] [CAS...]
        scripts/regenerer_cas.sh --nouveau NOM --donnee DOSSIER --entree FICHIER
                                 [--construction DOSSIER]

Rejoue les cas de tests/cas et la session de packaging/session (tous, ou ceux nommés :
nom de dossier ou chemin ; packaging_session pour la session du paquet) avec le
programme actuel, exactement comme les tests (même dossier neuf, mêmes scripts avant
et lancer, masque 022, signaux par défaut), écrit leurs nouveaux attendus (stdout,
stderr, status, after/) dans une copie de tests/cas et montre le diff avec les
attendus actuels. Rien n'est écrit sans --ecrire.

  --ecrire                 recopie ensuite les attendus régénérés dans tests/cas
  --nouveau NOM            crée le cas tests/cas/NOM (lettres minuscules, chiffres, _) :
                           --donnee DOSSIER donne ses fichiers de départ (ses fichiers
                           ordinaires, copiés dans donnee/ ; « - » : pas de dossier donnee),
                           --entree FICHIER ses frappes (« - » : l'entrée standard) ; ses
                           attendus sont écrits par le programme actuel, puis le corpus du
                           fuzzing est refait (fuzz/faire_corpus.sh)
  --construction DOSSIER   dossier de construction configuré (défaut : build/default) ;
                           les cibles magasin et magasin_tests y sont d'abord construites
  -h, --help               cette aide

after/donnee reçoit les fichiers que la session change, plus ceux qu'il listait déjà
(avec leur nouveau contenu), jamais le verrou donnee/.verrou. Les cas qui ont un
fichier « ignorer » sont sautés ; le fichier « modes » n'est jamais réécrit, il reste
vérifié. Un changement qu'after/ ne peut pas dire (fichier supprimé, changement hors
de donnee/, tube, dossier vide) fait échouer le cas.

Statut : 0 fait ; 1 un cas n'a pas pu être régénéré ou vérifié (rien n'est écrit) ;
2 mauvais usage, construction absente ou en échec.
FIN
}

racine=$(cd "$(dirname "$0")/.." && pwd)
dossier_cas=$racine/tests/cas
construction=$racine/build/default
ecrire=0
noms=
nouveau=
donnee_nouveau=
entree_nouveau=

while [ $# -gt 0 ]; do
    case $1 in
    --ecrire) ecrire=1 ;;
    --construction)
        [ $# -ge 2 ] || { usage >&2; exit 2; }
        construction=$2
        shift
        ;;
    --nouveau | --donnee | --entree)
        [ $# -ge 2 ] || { usage >&2; exit 2; }
        case $1 in
        --nouveau) nouveau=$2 ;;
        --donnee) donnee_nouveau=$2 ;;
        --entree) entree_nouveau=$2 ;;
        esac
        shift
        ;;
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    -*) echo "regenerer_cas: option inconnue : $1" >&2; usage >&2; exit 2 ;;
    *) break ;;
    esac
    shift
done

# La session de packaging/session, jouée par l'intégration continue sur le programme
# installé : un cas de plus, sur les données d'exemple de donnee/, sous ce nom.
session_paquet=packaging_session
dossier_paquet=$racine/packaging/session

# Le dossier d'un cas de la copie, dans le dépôt.
dossier_du_cas() {
    if [ "$1" = "$session_paquet" ]; then
        echo "$dossier_paquet"
    else
        echo "$dossier_cas/$1"
    fi
}

# Un cas neuf : son dossier avec ses données et ses frappes, des attendus vides que la
# régénération remplit, puis la régénération de lui seul, écrite.
if [ -n "$nouveau" ] || [ -n "$donnee_nouveau" ] || [ -n "$entree_nouveau" ]; then
    if [ -z "$nouveau" ] || [ -z "$donnee_nouveau" ] || [ -z "$entree_nouveau" ] || [ $# -gt 0 ]; then
        echo "regenerer_cas: --nouveau, --donnee et --entree vont ensemble, sans autre cas" >&2
        exit 2
    fi
    case $nouveau in
    *[!a-z0-9_]* | "") echo "regenerer_cas: nom de cas refusé : $nouveau (a-z, 0-9, _)" >&2; exit 2 ;;
    esac
    if [ -e "$dossier_cas/$nouveau" ]; then
        echo "regenerer_cas: le cas $nouveau existe déjà" >&2
        exit 2
    fi
    if [ "$donnee_nouveau" != - ] && [ ! -d "$donnee_nouveau" ]; then
        echo "regenerer_cas: $donnee_nouveau n'est pas un dossier" >&2
        exit 2
    fi
    if [ "$entree_nouveau" != - ] && [ ! -f "$entree_nouveau" ]; then
        echo "regenerer_cas: $entree_nouveau n'est pas un fichier" >&2
        exit 2
    fi
    cree=$dossier_cas/$nouveau
    mkdir "$cree"
    # Le cas à moitié fait part si quelque chose échoue avant la fin.
    trap 'rm -rf "$cree"' EXIT
    if [ "$entree_nouveau" = - ]; then cat >"$cree/stdin"; else cp "$entree_nouveau" "$cree/stdin"; fi
    if [ "$donnee_nouveau" != - ]; then
        mkdir "$cree/donnee"
        find "$donnee_nouveau" -maxdepth 1 -type f -exec cp {} "$cree/donnee/" \;
    fi
    : >"$cree/stdout"
    : >"$cree/stderr"
    : >"$cree/status"
    statut=0
    "$0" --ecrire --construction "$construction" "$nouveau" || statut=$?
    if [ "$statut" -ne 0 ]; then
        exit "$statut"
    fi
    trap - EXIT
    "$racine/fuzz/faire_corpus.sh" >&2
    echo "regenerer_cas: cas $nouveau créé ; relisez tests/cas/$nouveau avant de l'ajouter." >&2
    exit 0
fi

# Les cas demandés, par nom de dossier ; aucun = tous.
for c in "$@"; do
    nom=$(basename "$c")
    case $c in
    packaging/session | packaging/session/ | */packaging/session | */packaging/session/)
        nom=$session_paquet ;;
    esac
    if [ ! -f "$(dossier_du_cas "$nom")/stdin" ]; then
        echo "regenerer_cas: pas de cas $nom dans $dossier_cas" >&2
        exit 2
    fi
    noms="$noms $nom"
done

case $construction in /*) ;; *) construction=$(pwd)/$construction ;; esac
if [ ! -f "$construction/CMakeCache.txt" ]; then
    echo "regenerer_cas: $construction n'est pas configuré (cmake --preset default)" >&2
    exit 2
fi
# Les tests lisent les cas du dossier source de leur construction : il doit être celui-ci.
source_construite=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$construction/CMakeCache.txt")
if [ "$(cd "$source_construite" && pwd -P)" != "$(cd "$racine" && pwd -P)" ]; then
    echo "regenerer_cas: $construction construit $source_construite, pas $racine" >&2
    exit 2
fi
cmake --build "$construction" --target magasin_tests >&2 || exit 2
tests=$construction/tests/magasin_tests

# Noms des tests : ce qui n'est ni lettre ni chiffre devient _, octet par octet.
if [ -z "$noms" ]; then
    filtre='Cas/Transcription.Session/*'
else
    filtre=
    for nom in $noms; do
        filtre="$filtre${filtre:+:}Cas/Transcription.Session/$(printf '%s' "$nom" |
            LC_ALL=C sed 's/[^A-Za-z0-9]/_/g')"
    done
fi

copie=$(mktemp -d "${TMPDIR:-/tmp}/regenerer_cas.XXXXXX")
trap 'rm -rf "$copie"' EXIT
cp -a "$dossier_cas" "$copie/avant"
cp -a "$dossier_cas" "$copie/apres"
cp -a "$dossier_paquet" "$copie/avant/$session_paquet"
cp -a "$dossier_paquet" "$copie/apres/$session_paquet"

statut_tests=0
MAGASIN_REGENERER=$copie/apres "$tests" --gtest_filter="$filtre" --gtest_brief=1 \
    >"$copie/journal" 2>&1 || statut_tests=$?
if [ "$statut_tests" -ne 0 ]; then
    cat "$copie/journal" >&2
    echo "regenerer_cas: des cas n'ont pas pu être régénérés ou vérifiés (ci-dessus)." >&2
fi
grep -E '^\[ +(SKIPPED|PASSED) +\]' "$copie/journal" | grep -v 'listed below' >&2 || true

# Le diff de ce qui changerait, attendus actuels (avant/) contre régénérés (apres/).
difference=0
if command -v git >/dev/null 2>&1; then
    (cd "$copie" && git -c core.quotepath=off diff --no-index --stat=120 avant apres) ||
        difference=$?
    if [ "$difference" -eq 1 ]; then
        (cd "$copie" && git -c core.quotepath=off diff --no-index avant apres) || true
    fi
else
    (cd "$copie" && diff -ruN avant apres) || difference=$?
fi
if [ "$difference" -gt 1 ]; then
    echo "regenerer_cas: le diff a échoué" >&2
    exit 1
fi
if [ "$statut_tests" -ne 0 ]; then
    echo "regenerer_cas: rien n'est écrit dans tests/cas." >&2
    exit 1
fi
if [ "$difference" -eq 0 ]; then
    echo "regenerer_cas: aucun attendu ne change." >&2
    exit 0
fi
if [ "$ecrire" -eq 0 ]; then
    echo "regenerer_cas: rien n'est écrit ; relancez avec --ecrire pour accepter ce diff." >&2
    exit 0
fi

# Recopie, cas par cas, des seuls fichiers qui changent.
changes=0
for d in "$copie/apres"/*/; do
    nom=$(basename "$d")
    cible=$(dossier_du_cas "$nom")
    change=0
    for f in stdout stderr status; do
        if ! cmp -s "$d/$f" "$cible/$f"; then
            cp "$d/$f" "$cible/$f"
            change=1
        fi
    done
    if ! diff -r --no-dereference "$d/after" "$cible/after" >/dev/null 2>&1; then
        if [ -d "$d/after" ] || [ -d "$cible/after" ]; then
            rm -rf "$cible/after"
            [ ! -d "$d/after" ] || cp -a "$d/after" "$cible/after"
            change=1
        fi
    fi
    changes=$((changes + change))
done
echo "regenerer_cas: $changes cas réécrits ; relisez git diff tests/cas packaging/session." >&2
