#!/usr/bin/env bash
# Banc d'essai du magasin sur de longues sessions scriptées (client et responsable) :
# temps par opération, mémoire résidente comparée à un programme C++ vide, appels
# write par lecture qui attend, allocations sur le tas. Chaque exécution part d'un
# dossier temporaire neuf avec son donnee/ fabriqué par bench/generer.awk.
#
# Usage : bench/banc.sh [PROGRAMME]     (build/default/magasin par défaut)
# Réglages par l'environnement :
#   BANC_OPS (10000)          opérations des sessions longues
#   BANC_OPS_COURT (10)       opérations des sessions courtes (allocations)
#   BANC_OPS_VALGRIND         opérations de la session longue sous valgrind (BANC_OPS)
#   BANC_REPETITIONS (5)      mesures de temps (moyenne) et de mémoire (médiane)
#   BANC_LIGNES_TUBE (200)    réponses de la session envoyée ligne à ligne
#   BANC_PAUSE (0.01)         pause entre deux lignes de cette session, en secondes
set -euo pipefail
export LC_ALL=C

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
generateur="$racine/bench/generer.awk"

OPS=${BANC_OPS:-10000}
OPS_COURT=${BANC_OPS_COURT:-10}
OPS_VALGRIND=${BANC_OPS_VALGRIND:-$OPS}
REPETITIONS=${BANC_REPETITIONS:-5}
LIGNES_TUBE=${BANC_LIGNES_TUBE:-200}
PAUSE=${BANC_PAUSE:-0.01}
# Au-delà, valgrind devient trop lent pour un banc de quelques minutes.
LIMITE_VALGRIND_S=120

echec() {
    printf 'banc : %s\n' "$*" >&2
    exit 1
}

# --- Le programme ------------------------------------------------------------
if [ $# -gt 1 ]; then
    echec "usage : bench/banc.sh [PROGRAMME]"
fi
if [ $# -eq 1 ]; then
    programme=$1
else
    programme="$racine/build/default/magasin"
    if [ ! -x "$programme" ]; then
        if grep -q '"name": *"default"' "$racine/CMakePresets.json" 2>/dev/null; then
            printf 'banc : %s absent, construction par le preset default\n' "$programme" >&2
            (cd "$racine" && cmake --preset default >&2 && cmake --build --preset default >&2)
        else
            echec "$programme absent et pas de preset default : construisez le programme," \
                "puis donnez son chemin en argument"
        fi
    fi
fi
if [ ! -f "$programme" ] || [ ! -x "$programme" ]; then
    echec "programme introuvable ou non exécutable : $programme"
fi
programme=$(cd "$(dirname "$programme")" && pwd)/$(basename "$programme")

# --- Les outils --------------------------------------------------------------
[ -x /usr/bin/time ] || echec "/usr/bin/time (GNU time) manque : apt-get install time"
/usr/bin/time -f '%e %M' -o /dev/null true 2>/dev/null ||
    echec "/usr/bin/time n'accepte pas -f : il faut GNU time"
for outil in awk:mawk cmp:diffutils strace:strace valgrind:valgrind g++:g++; do
    command -v "${outil%%:*}" >/dev/null ||
        echec "${outil%%:*} manque (apt-get install ${outil#*:})"
done
[ -f "$generateur" ] || echec "générateur absent : $generateur"
for n in "$OPS" "$OPS_COURT" "$OPS_VALGRIND" "$REPETITIONS" "$LIGNES_TUBE"; do
    case $n in '' | *[!0-9]* | 0) echec "nombre attendu, reçu « $n »" ;; esac
done

# --- Dossiers temporaires ----------------------------------------------------
temp=$(mktemp -d "${TMPDIR:-/tmp}/banc_magasin.XXXXXX")
nettoyer() { rm -rf -- "$temp"; }
trap nettoyer EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# modele NOM MODE OPS [PANIER] [MAXLIGNES] : fabrique donnee/ et l'entrée d'une session.
modele() {
    local d="$temp/modele_$1"
    mkdir -p "$d/donnee"
    awk -v mode="$2" -v dossier="$d" -v ops="$3" -v panier="${4:-100}" \
        -v maxlignes="${5:-0}" -f "$generateur" > "$d/compte"
}

# Nombre de choix de menu de la session NOM.
operations() { cut -d' ' -f1 "$temp/modele_$1/compte"; }
lignes() { cut -d' ' -f2 "$temp/modele_$1/compte"; }

# copie NOM : un dossier neuf avec une copie fraîche du donnee/ de la session NOM.
copie() {
    local d
    d=$(mktemp -d "$temp/execution.XXXXXX")
    cp -r "$temp/modele_$1/donnee" "$d/"
    cp "$temp/modele_$1/entree" "$d/entree"
    printf '%s\n' "$d"
}

# verifier NOM DOSSIER STATUT : la session a suivi son script jusqu'au bout.
# Le script répond à chaque question et évite toute réponse refusée : un message
# d'erreur ou une plainte trahirait une désynchronisation. "Au revoir !" peut suivre
# l'invite de la déduction sur la même ligne (la réponse lue n'est pas affichée).
verifier() {
    local nom=$1 d=$2 statut=$3 attendu choix
    attendu=$(operations "$nom")
    choix=$(grep -o 'Vous choisissez: ' "$d/sortie" | wc -l || true)
    if [ "$statut" -ne 0 ] || ! tail -c 12 "$d/sortie" | cmp -s - <(printf 'Au revoir !\n') ||
        grep -q 'Fin de saisie' "$d/erreurs" || [ -s "$d/erreurs" ] ||
        grep -q 'valide' "$d/sortie" || [ "$choix" -ne "$attendu" ]; then
        printf 'banc : session %s désynchronisée (statut %s, %s menus sur %s attendus)\n' \
            "$nom" "$statut" "$choix" "$attendu" >&2
        printf -- '--- fin de la sortie standard :\n' >&2
        tail -n 5 "$d/sortie" >&2 || true
        printf -- '--- début du flux d erreur :\n' >&2
        head -n 5 "$d/erreurs" >&2 || true
        exit 1
    fi
}

mediane() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Largeur affichée d'un texte UTF-8 : les octets de continuation ne comptent pas.
largeur() { printf '%s' "$1" | tr -d '\200-\277' | wc -c; }
# cellule TEXTE LARGEUR : le texte complété par des espaces.
cellule() {
    local n
    n=$(largeur "$1")
    printf '%s%*s' "$1" $(($2 > n ? $2 - n : 0)) ''
}

SESSIONS=(client responsable)
declare -A ops_longue temps_op rss appels_lus appels_attente ecritures_tube rapport_tube \
    reponses_tube ecritures_longue blocs_longue allocs_court allocs_long erreurs_vg

printf 'banc : programme %s\n' "$programme" >&2

# --- Les sessions ------------------------------------------------------------
for s in "${SESSIONS[@]}"; do
    modele "${s}_long" "$s" "$OPS"
    modele "${s}_court" "$s" "$OPS_COURT" 5
    # Panier rempli à 10 lignes seulement, pour que la session courte mêle tous les choix.
    modele "${s}_tube" "$s" "$OPS" 10 "$LIGNES_TUBE"
    if [ "$OPS_VALGRIND" -ne "$OPS" ]; then
        modele "${s}_valgrind" "$s" "$OPS_VALGRIND"
    fi
done

# --- 1 et 2 : temps par opération et mémoire résidente -------------------------
g++ -O2 -o "$temp/vide" -x c++ - <<<'int main(){}'
for _ in $(seq "$REPETITIONS"); do
    /usr/bin/time -o "$temp/temps_vide" -f '%e %M' "$temp/vide"
    cut -d' ' -f2 "$temp/temps_vide" >> "$temp/rss_vide"
done
rss_vide=$(mediane < "$temp/rss_vide")

for s in "${SESSIONS[@]}"; do
    printf 'banc : %s, %s exécutions de %s opérations\n' "$s" "$REPETITIONS" \
        "$(operations "${s}_long")" >&2
    : > "$temp/temps_$s"
    : > "$temp/rss_$s"
    for _ in $(seq "$REPETITIONS"); do
        d=$(copie "${s}_long")
        if (cd "$d" && /usr/bin/time -o temps -f '%e %M' "$programme" < entree > sortie 2> erreurs); then
            statut=0
        else
            statut=$?
        fi
        verifier "${s}_long" "$d" "$statut"
        cut -d' ' -f1 "$d/temps" >> "$temp/temps_$s"
        cut -d' ' -f2 "$d/temps" >> "$temp/rss_$s"
        rm -rf -- "$d"
    done
    ops_longue[$s]=$(operations "${s}_long")
    # La moyenne des exécutions affine la résolution de 10 ms de /usr/bin/time.
    temps_op[$s]=$(awk -v n="${ops_longue[$s]}" '{ t += $1 } END { printf "%.1f", t * 1e6 / (NR * n) }' \
        "$temp/temps_$s")
    rss[$s]=$(mediane < "$temp/rss_$s")
done

# --- 3 : écritures par lecture qui attend ---------------------------------------
# Une réponse par ligne, avec une pause : chaque lecture trouve le tube vide et attend.
# Le programme ne crée ni processus ni fil : strace sans -f suffit et n'ajoute pas
# de préfixe aux lignes. Une lecture qui dure plus d'une milliseconde a attendu.
compter_appels() {
    awk '
        /^read\(0,/ {
            ++lus
            if (match($0, /<[0-9.]+>$/) && substr($0, RSTART + 1, RLENGTH - 2) + 0 >= 0.001) ++attente
        }
        /^write\(1,/ { ++ecrits }
        /^write\(2,/ { ++erreurs }
        END { printf "%d %d %d %d\n", lus, attente, ecrits, erreurs }' "$1"
}

for s in "${SESSIONS[@]}"; do
    printf 'banc : %s, %s réponses envoyées une à une\n' "$s" "$(lignes "${s}_tube")" >&2
    d=$(copie "${s}_tube")
    if (cd "$d" && while IFS= read -r ligne; do
        printf '%s\n' "$ligne"
        sleep "$PAUSE"
    done < entree | strace -T -e trace=read,write -o trace "$programme" > sortie 2> erreurs); then
        statut=0
    else
        statut=$?
    fi
    verifier "${s}_tube" "$d" "$statut"
    read -r lus attente ecrits _ < <(compter_appels "$d/trace")
    reponses_tube[$s]=$(lignes "${s}_tube")
    appels_lus[$s]=$lus
    appels_attente[$s]=$attente
    ecritures_tube[$s]=$ecrits
    rapport_tube[$s]=$(awk -v e="$ecrits" -v a="$attente" 'BEGIN { printf "%.2f", a ? e / a : 0 }')
    rm -rf -- "$d"

    d=$(copie "${s}_long")
    if (cd "$d" && strace -e trace=write -o trace "$programme" < entree > sortie 2> erreurs); then
        statut=0
    else
        statut=$?
    fi
    verifier "${s}_long" "$d" "$statut"
    read -r _ _ ecrits _ < <(compter_appels "$d/trace")
    ecritures_longue[$s]=$ecrits
    blocs_longue[$s]=$(awk -v o="$(wc -c < "$d/sortie")" 'BEGIN { printf "%.1f", o / 65536 }')
    rm -rf -- "$d"
done

# --- 4 : allocations sur le tas -------------------------------------------------
# allocations NOM : met dans res_allocs et res_erreurs les chiffres de memcheck.
allocations() {
    local d statut
    d=$(copie "$1")
    if (cd "$d" && valgrind --tool=memcheck --log-file=valgrind.txt "$programme" \
        < entree > sortie 2> erreurs); then
        statut=0
    else
        statut=$?
    fi
    verifier "$1" "$d" "$statut"
    read -r res_allocs res_erreurs < <(awk '
        /total heap usage:/ { for (i = 1; i <= NF; ++i) if ($i == "allocs,") a = $(i - 1) }
        /ERROR SUMMARY:/ { for (i = 1; i <= NF; ++i) if ($i == "SUMMARY:") e = $(i + 1) }
        END { gsub(/,/, "", a); gsub(/,/, "", e); print (a == "" ? "?" : a), (e == "" ? "?" : e) }
    ' "$d/valgrind.txt")
    rm -rf -- "$d"
}

for s in "${SESSIONS[@]}"; do
    long="${s}_long"
    if [ "$OPS_VALGRIND" -ne "$OPS" ]; then
        long="${s}_valgrind"
    fi
    printf 'banc : %s sous valgrind, %s puis %s opérations\n' "$s" \
        "$(operations "${s}_court")" "$(operations "$long")" >&2
    allocations "${s}_court"
    allocs_court[$s]=$res_allocs
    e1=$res_erreurs
    debut=$(date +%s)
    allocations "$long"
    allocs_long[$s]=$res_allocs
    duree=$(($(date +%s) - debut))
    erreurs_vg[$s]=$((e1 + res_erreurs))
    printf 'banc : %s opérations sous valgrind en %s s\n' "$(operations "$long")" "$duree" >&2
    if [ "$duree" -gt "$LIMITE_VALGRIND_S" ]; then
        printf 'banc : valgrind a pris %s s sur %s opérations ; relancer avec BANC_OPS_VALGRIND=2000\n' \
            "$duree" "$(operations "$long")" >&2
    fi
done
if [ "$OPS_VALGRIND" -ne "$OPS" ]; then
    ops_valgrind=$(operations client_valgrind)
else
    ops_valgrind=$(operations client_long)
fi

# --- Le tableau -----------------------------------------------------------------
L1=50
L2=14
ligne() { printf '%s%s%s%s\n' "$(cellule "$1" $L1)" "$(cellule "$2" $L2)" "$(cellule "$3" $L2)" "$4"; }

printf '\n'
{
    ligne "mesure" "client" "responsable" "cible"
    ligne "opérations, session longue" "${ops_longue[client]}" "${ops_longue[responsable]}" ""
    ligne "temps par opération (µs, moyenne de $REPETITIONS)" "${temps_op[client]}" \
        "${temps_op[responsable]}" ""
    ligne "RSS max (kB, médiane)" "${rss[client]}" "${rss[responsable]}" ""
    ligne "RSS max d'un programme C++ vide (kB)" "$rss_vide" "$rss_vide" ""
    ligne "rapport RSS magasin / programme vide" \
        "$(awk -v a="${rss[client]}" -v b="$rss_vide" 'BEGIN { printf "%.2f", a / b }')" \
        "$(awk -v a="${rss[responsable]}" -v b="$rss_vide" 'BEGIN { printf "%.2f", a / b }')" \
        "<= 1.10"
    ligne "session au tube : réponses une à une" "${reponses_tube[client]}" \
        "${reponses_tube[responsable]}" ""
    ligne "  read(0) / dont en attente" "${appels_lus[client]} / ${appels_attente[client]}" \
        "${appels_lus[responsable]} / ${appels_attente[responsable]}" ""
    ligne "  write(1)" "${ecritures_tube[client]}" "${ecritures_tube[responsable]}" ""
    ligne "  write(1) par lecture en attente" "${rapport_tube[client]}" \
        "${rapport_tube[responsable]}" "~1"
    ligne "session longue lue d'un fichier : write(1)" "${ecritures_longue[client]}" \
        "${ecritures_longue[responsable]}" "infime"
    ligne "  octets écrits / 64 Kio" "${blocs_longue[client]}" "${blocs_longue[responsable]}" ""
    ligne "allocations, session de $(operations client_court) opérations" "${allocs_court[client]}" \
        "${allocs_court[responsable]}" "égales"
    ligne "allocations, session de $ops_valgrind opérations" "${allocs_long[client]}" \
        "${allocs_long[responsable]}" "égales"
    ligne "erreurs memcheck (les deux sessions)" "${erreurs_vg[client]}" "${erreurs_vg[responsable]}" "0"
} | sed 's/ *$//'
if [ "$OPS_VALGRIND" -ne "$OPS" ]; then
    printf '(valgrind : session longue réduite à %s opérations)\n' "$ops_valgrind"
fi
