#!/usr/bin/env bash
# Banc d'essai du magasin sur de longues sessions scriptées (client et responsable) :
# temps par opération, mémoire résidente comparée à un programme C++ vide, appels
# write par lecture qui attend, allocations sur le tas, instructions (callgrind) des
# sessions longues et d'un récapitulatif de 100 lignes, temps rapporté à celui de la même
# sortie poussée dans un tube, mémoire privée modifiée en attente de saisie, démarrage et
# taille du binaire. Chaque exécution part d'un dossier temporaire neuf avec son donnee/
# fabriqué par bench/generer.awk.
#
# Usage : bench/banc.sh [PROGRAMME]     (build/default/magasin par défaut)
# Sans PROGRAMME, le programme est d'abord reconstruit (preset default) et les tableaux
# remplacent ceux de bench/README.md, avec le commit, la commande, la machine et la durée :
# relancer le banc, c'est rafraîchir la page. Avec PROGRAMME, ils sont seulement affichés.
# Chaque cible a sa colonne « atteinte » (oui ou NON), jugée sur le programme mesuré.
# Réglages par l'environnement :
#   BANC_ECRIRE (1)           0 : ne pas réécrire bench/README.md
#   BANC_REFERENCE            un autre binaire (l'ancien programme) mesuré de même, côte à
#                             côte, avec les rapports des deux
#   BANC_OPS (10000)          opérations des sessions longues
#   BANC_OPS_COURT (10)       opérations des sessions courtes (allocations)
#   BANC_OPS_VALGRIND         opérations de la session longue sous valgrind (BANC_OPS)
#   BANC_REPETITIONS (5)      mesures du temps par opération (moyenne)
#   BANC_RSS (21)             lancements pour la mémoire résidente maximale (médiane)
#   BANC_PAIRES (11)          paires programme / tube vers cat, tour à tour (médiane)
#   BANC_DEMARRAGES (300)     lancements de chaque programme pour le démarrage (médiane)
#   BANC_LIGNES_TUBE (200)    réponses de la session envoyée ligne à ligne
#   BANC_PAUSE (0.01)         pause entre deux lignes de cette session, en secondes
set -euo pipefail
export LC_ALL=C

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# La charge de la machine au départ, et la priorité du banc : des temps pris sur une machine
# occupée ne valent que pour elle, le tableau le dit.
read -r charge_depart _ </proc/loadavg
priorite=$(nice)
generateur="$racine/bench/generer.awk"

OPS=${BANC_OPS:-10000}
OPS_COURT=${BANC_OPS_COURT:-10}
OPS_VALGRIND=${BANC_OPS_VALGRIND:-$OPS}
REPETITIONS=${BANC_REPETITIONS:-5}
RSS=${BANC_RSS:-21}
PAIRES=${BANC_PAIRES:-11}
DEMARRAGES=${BANC_DEMARRAGES:-300}
LIGNES_TUBE=${BANC_LIGNES_TUBE:-200}
PAUSE=${BANC_PAUSE:-0.01}
# Au-delà, valgrind devient trop lent pour un banc de quelques minutes.
LIMITE_VALGRIND_S=120
# Récapitulatifs des deux sessions dont la différence donne le coût d'un seul.
RECAPS_PEU=1
RECAPS_BEAUCOUP=11

echec() {
    printf 'banc : %s\n' "$*" >&2
    exit 1
}

# --- Les programmes ----------------------------------------------------------
if [ $# -gt 1 ]; then
    echec "usage : bench/banc.sh [PROGRAMME]"
fi
# Sans argument, le programme de build/default, remis à jour depuis les sources : le
# tableau écrit dans bench/README.md dit alors de quel commit il vient.
ecrire=${BANC_ECRIRE:-1}
if [ $# -eq 1 ]; then
    programme=$1
    ecrire=0
else
    programme="$racine/build/default/magasin"
    if grep -q '"name": *"default"' "$racine/CMakePresets.json" 2>/dev/null; then
        printf 'banc : %s mis à jour par le preset default\n' "$programme" >&2
        if [ ! -f "$racine/build/default/build.ninja" ]; then
            (cd "$racine" && cmake --preset default >&2)
        fi
        (cd "$racine" && cmake --build --preset default --target magasin >&2)
    elif [ ! -x "$programme" ]; then
        echec "$programme absent et pas de preset default : construisez le programme," \
            "puis donnez son chemin en argument"
    fi
fi
absolu() {
    if [ ! -f "$1" ] || [ ! -x "$1" ]; then
        echec "programme introuvable ou non exécutable : $1"
    fi
    printf '%s/%s\n' "$(cd "$(dirname "$1")" && pwd)" "$(basename "$1")"
}
programme=$(absolu "$programme")
# Les programmes mesurés : "prog" toujours, "ref" avec BANC_REFERENCE.
declare -A binaire=([prog]=$programme)
PROGRAMMES=(prog)
if [ -n "${BANC_REFERENCE:-}" ]; then
    binaire[ref]=$(absolu "$BANC_REFERENCE")
    PROGRAMMES+=(ref)
fi

# --- Les outils --------------------------------------------------------------
[ -x /usr/bin/time ] || echec "/usr/bin/time (GNU time) manque : apt-get install time"
/usr/bin/time -f '%e %M' -o /dev/null true 2>/dev/null ||
    echec "/usr/bin/time n'accepte pas -f : il faut GNU time"
for outil in awk:mawk cmp:diffutils strace:strace valgrind:valgrind g++:g++ strip:binutils \
    readelf:binutils ldd:libc-bin mkfifo:coreutils setarch:util-linux; do
    command -v "${outil%%:*}" >/dev/null ||
        echec "${outil%%:*} manque (apt-get install ${outil#*:})"
done
[ -n "${EPOCHREALTIME:-}" ] || echec "il faut bash 5 (EPOCHREALTIME) pour chronométrer"
[ -r /proc/self/smaps_rollup ] || echec "/proc/PID/smaps_rollup absent : noyau trop ancien"
[ -f "$generateur" ] || echec "générateur absent : $generateur"
for n in "$OPS" "$OPS_COURT" "$OPS_VALGRIND" "$REPETITIONS" "$RSS" "$PAIRES" "$DEMARRAGES" \
    "$LIGNES_TUBE"; do
    case $n in '' | *[!0-9]* | 0) echec "nombre attendu, reçu « $n »" ;; esac
done

# --- Dossiers temporaires ----------------------------------------------------
temp=$(mktemp -d "${TMPDIR:-/tmp}/banc_magasin.XXXXXX")
nettoyer() { rm -rf -- "$temp"; }
trap nettoyer EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Les capacités du programme, que les sessions fabriquées suivent.
constante() { sed -n "s/^constexpr int $1 = \([0-9]*\);.*/\1/p" "$racine/src/tables.h"; }
capacite=$(constante CAPACITE)
capacite_panier=$(constante CAPACITE_PANIER)
[ -n "$capacite" ] && [ -n "$capacite_panier" ] || echec "capacités introuvables dans src/tables.h"

# modele NOM MODE OPS [PANIER] [MAXLIGNES] [RECAPS] : fabrique donnee/ et l'entrée d'une
# session ; le panier est rempli par défaut.
modele() {
    local d="$temp/modele_$1"
    mkdir -p "$d/donnee"
    awk -v mode="$2" -v dossier="$d" -v ops="$3" -v capacite="$capacite" \
        -v capacitePanier="$capacite_panier" -v panier="${4:-$capacite_panier}" \
        -v maxlignes="${5:-0}" -v recapitulatifs="${6:-}" -f "$generateur" > "$d/compte"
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
# rapport A B [DECIMALES] : A / B, ou "-" si l'un manque.
rapport() {
    awk -v a="$1" -v b="$2" -v n="${3:-2}" \
        'BEGIN { if (a == "" || b == "" || a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.*f\n", n, a / b }'
}
# Lecture d'un chronomètre : microsecondes entre deux valeurs de EPOCHREALTIME.
duree_us() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f\n", (b - a) * 1e6 }'; }

# Largeur affichée d'un texte UTF-8 : les octets de continuation ne comptent pas.
largeur() { printf '%s' "$1" | tr -d '\200-\277' | wc -c; }
# cellule TEXTE LARGEUR : le texte complété par des espaces.
cellule() {
    local n
    n=$(largeur "$1")
    printf '%s%*s' "$1" $(($2 > n ? $2 - n : 0)) ''
}

SESSIONS=(client responsable)
# Clés "programme,session" (ou "programme" seul pour les mesures d'un programme).
declare -A ops_longue temps_op rss rss_fixe appels_lus appels_attente ecritures_tube rapport_tube \
    reponses_tube ecritures_longue blocs_longue allocs_court allocs_long erreurs_vg \
    instructions instructions_recap tube_rapport tube_ms prive prive_bloque_col demarrage taille \
    taille_nue bibliotheques

for p in "${PROGRAMMES[@]}"; do
    printf 'banc : %s = %s\n' "$p" "${binaire[$p]}" >&2
done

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
# Panier de 100 lignes puis 1 ou 11 récapitulatifs (budget, volume et charge dépassés :
# le récapitulatif est complet, avertissements compris).
modele client_recap_peu client 1 "$capacite_panier" 0 "$RECAPS_PEU"
modele client_recap_beaucoup client 1 "$capacite_panier" 0 "$RECAPS_BEAUCOUP"

# Programmes témoins, compilés comme le programme (RelWithDebInfo : -O2 -g) : un programme
# C++ vide, et un programme qui ne fait qu'attendre dans read sur l'entrée standard.
g++ -O2 -o "$temp/vide" -x c++ - <<<'int main(){}'
g++ -std=c++20 -O2 -g -DNDEBUG -o "$temp/bloque" -x c++ - <<<'#include <unistd.h>
int main() { char c; return static_cast<int>(read(0, &c, 1)); }'

# --- 1 : temps par opération ---------------------------------------------------
for p in "${PROGRAMMES[@]}"; do
    for s in "${SESSIONS[@]}"; do
        printf 'banc : %s, %s, %s exécutions de %s opérations\n' "$p" "$s" "$REPETITIONS" \
            "$(operations "${s}_long")" >&2
        : > "$temp/temps_${p}_$s"
        for _ in $(seq "$REPETITIONS"); do
            d=$(copie "${s}_long")
            if (cd "$d" && /usr/bin/time -o temps -f '%e %M' "${binaire[$p]}" < entree > sortie \
                2> erreurs); then
                statut=0
            else
                statut=$?
            fi
            verifier "${s}_long" "$d" "$statut"
            cut -d' ' -f1 "$d/temps" >> "$temp/temps_${p}_$s"
            # La sortie sert plus loin : les mêmes octets poussés dans un tube.
            mv "$d/sortie" "$temp/sortie_${p}_$s"
            rm -rf -- "$d"
        done
        ops_longue[$s]=$(operations "${s}_long")
        # La moyenne des exécutions affine la résolution de 10 ms de /usr/bin/time.
        temps_op[$p,$s]=$(awk -v n="${ops_longue[$s]}" \
            '{ t += $1 } END { printf "%.1f", t * 1e6 / (NR * n) }' "$temp/temps_${p}_$s")
    done
done

# --- 2 : mémoire résidente maximale ---------------------------------------------
# Le noyau projette les pages d'un fichier par fenêtres de 64 Kio autour de chaque page
# touchée, et la disposition en mémoire change à chaque lancement (ASLR) : le RSS d'une
# même session varie d'une centaine de kilooctets. D'où une médiane sur BANC_RSS
# lancements, les programmes tour à tour, et une mesure sans ASLR (setarch -R), à
# disposition fixe, qui ne varie pas mais ne vaut que pour cette disposition-là.
# rss_de FICHIER COMMANDE... : ajoute au FICHIER le RSS max de la COMMANDE (dans ".").
# setarch passe avant time : le RSS compté avant exec est celui de time, petit, pas le sien.
rss_de() {
    local f=$1 statut
    shift
    if "${prefixe[@]}" /usr/bin/time -o temps -f '%M' "$@" < entree > sortie 2> erreurs; then
        statut=0
    else
        statut=$?
    fi
    cat temps >> "$f"
    return "$statut"
}
printf 'banc : RSS, %s lancements de chaque session, puis sans ASLR\n' "$RSS" >&2
: > "$temp/entree_vide"
for mode in aleatoire fixe; do
    prefixe=()
    n=$RSS
    if [ "$mode" = fixe ]; then
        prefixe=(setarch "$(uname -m)" -R)
        n=3
    fi
    d=$(mktemp -d "$temp/execution.XXXXXX")
    cp "$temp/entree_vide" "$d/entree"
    : > "$temp/rss_${mode}_vide"
    for p in "${PROGRAMMES[@]}"; do
        for s in "${SESSIONS[@]}"; do : > "$temp/rss_${mode}_${p}_$s"; done
    done
    for _ in $(seq "$n"); do
        (cd "$d" && rss_de "$temp/rss_${mode}_vide" "$temp/vide")
        for p in "${PROGRAMMES[@]}"; do
            for s in "${SESSIONS[@]}"; do
                e=$(copie "${s}_long")
                if (cd "$e" && rss_de "$temp/rss_${mode}_${p}_$s" "${binaire[$p]}"); then
                    statut=0
                else
                    statut=$?
                fi
                verifier "${s}_long" "$e" "$statut"
                rm -rf -- "$e"
            done
        done
    done
    rm -rf -- "$d"
done
rss_vide=$(mediane < "$temp/rss_aleatoire_vide")
rss_vide_fixe=$(mediane < "$temp/rss_fixe_vide")
for p in "${PROGRAMMES[@]}"; do
    for s in "${SESSIONS[@]}"; do
        rss[$p,$s]=$(mediane < "$temp/rss_aleatoire_${p}_$s")
        rss_fixe[$p,$s]=$(mediane < "$temp/rss_fixe_${p}_$s")
    done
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

for p in "${PROGRAMMES[@]}"; do
    for s in "${SESSIONS[@]}"; do
        printf 'banc : %s, %s, %s réponses envoyées une à une\n' "$p" "$s" \
            "$(lignes "${s}_tube")" >&2
        d=$(copie "${s}_tube")
        if (cd "$d" && while IFS= read -r ligne; do
            printf '%s\n' "$ligne"
            sleep "$PAUSE"
        done < entree | strace -T -e trace=read,write -o trace "${binaire[$p]}" > sortie \
            2> erreurs); then
            statut=0
        else
            statut=$?
        fi
        verifier "${s}_tube" "$d" "$statut"
        read -r lus attente ecrits _ < <(compter_appels "$d/trace")
        reponses_tube[$s]=$(lignes "${s}_tube")
        appels_lus[$p,$s]=$lus
        appels_attente[$p,$s]=$attente
        ecritures_tube[$p,$s]=$ecrits
        rapport_tube[$p,$s]=$(rapport "$ecrits" "$attente")
        rm -rf -- "$d"

        d=$(copie "${s}_long")
        if (cd "$d" && strace -e trace=write -o trace "${binaire[$p]}" < entree > sortie \
            2> erreurs); then
            statut=0
        else
            statut=$?
        fi
        verifier "${s}_long" "$d" "$statut"
        read -r _ _ ecrits _ < <(compter_appels "$d/trace")
        ecritures_longue[$p,$s]=$ecrits
        blocs_longue[$p,$s]=$(awk -v o="$(wc -c < "$d/sortie")" 'BEGIN { printf "%.1f", o / 65536 }')
        rm -rf -- "$d"
    done
done

# --- 4 : allocations sur le tas, instructions -----------------------------------
# sous_valgrind PROGRAMME NOM OUTIL : met dans res_allocs et res_erreurs les chiffres de
# memcheck, ou dans res_instructions le total de callgrind.
sous_valgrind() {
    local d statut options=(--tool="$3" --log-file=valgrind.txt)
    if [ "$3" = callgrind ]; then
        options+=(--callgrind-out-file=callgrind.out)
    fi
    d=$(copie "$2")
    if (cd "$d" && valgrind "${options[@]}" "${binaire[$1]}" < entree > sortie 2> erreurs); then
        statut=0
    else
        statut=$?
    fi
    verifier "$2" "$d" "$statut"
    if [ "$3" = callgrind ]; then
        res_instructions=$(awk '/^(summary|totals):/ { print $2; exit }' "$d/callgrind.out")
        [ -n "$res_instructions" ] || echec "callgrind n'a pas donné de total ($2)"
    else
        read -r res_allocs res_erreurs < <(awk '
            /total heap usage:/ { for (i = 1; i <= NF; ++i) if ($i == "allocs,") a = $(i - 1) }
            /ERROR SUMMARY:/ { for (i = 1; i <= NF; ++i) if ($i == "SUMMARY:") e = $(i + 1) }
            END { gsub(/,/, "", a); gsub(/,/, "", e); print (a == "" ? "?" : a), (e == "" ? "?" : e) }
        ' "$d/valgrind.txt")
    fi
    rm -rf -- "$d"
}

for p in "${PROGRAMMES[@]}"; do
    for s in "${SESSIONS[@]}"; do
        long="${s}_long"
        if [ "$OPS_VALGRIND" -ne "$OPS" ]; then
            long="${s}_valgrind"
        fi
        printf 'banc : %s, %s sous valgrind, %s puis %s opérations\n' "$p" "$s" \
            "$(operations "${s}_court")" "$(operations "$long")" >&2
        sous_valgrind "$p" "${s}_court" memcheck
        allocs_court[$p,$s]=$res_allocs
        e1=$res_erreurs
        debut=$(date +%s)
        sous_valgrind "$p" "$long" memcheck
        allocs_long[$p,$s]=$res_allocs
        duree=$(($(date +%s) - debut))
        erreurs_vg[$p,$s]=$((e1 + res_erreurs))
        printf 'banc : %s opérations sous valgrind en %s s\n' "$(operations "$long")" "$duree" >&2
        if [ "$duree" -gt "$LIMITE_VALGRIND_S" ]; then
            printf 'banc : valgrind a pris %s s sur %s opérations ; relancer avec BANC_OPS_VALGRIND=2000\n' \
                "$duree" "$(operations "$long")" >&2
        fi
        # Les instructions se comptent sur la vraie session longue, comme le temps.
        printf 'banc : %s, %s sous callgrind, %s opérations\n' "$p" "$s" \
            "$(operations "${s}_long")" >&2
        sous_valgrind "$p" "${s}_long" callgrind
        instructions[$p,$s]=$res_instructions
    done
    # Un récapitulatif de 100 lignes : la différence de deux sessions qui ne diffèrent que
    # par le nombre de récapitulatifs, divisée par ce nombre. Chacun compte son menu.
    sous_valgrind "$p" client_recap_peu callgrind
    peu=$res_instructions
    sous_valgrind "$p" client_recap_beaucoup callgrind
    instructions_recap[$p]=$(awk -v a="$res_instructions" -v b="$peu" \
        -v n=$((RECAPS_BEAUCOUP - RECAPS_PEU)) 'BEGIN { printf "%.0f", (a - b) / n }')
done
if [ "$OPS_VALGRIND" -ne "$OPS" ]; then
    ops_valgrind=$(operations client_valgrind)
else
    ops_valgrind=$(operations client_long)
fi

# --- 5 : temps rapporté à celui de la même sortie poussée dans un tube ----------
# Tour à tour, le programme sur sa session (sa sortie dans un tube vers cat) puis les
# mêmes octets, déjà écrits, poussés par cat dans un tube vers cat : le rapport se prend
# paire par paire, ce qui le garde juste quand la machine change de vitesse.
for s in "${SESSIONS[@]}"; do
    printf 'banc : %s, %s paires programme / tube vers cat\n' "$s" "$PAIRES" >&2
    for p in "${PROGRAMMES[@]}"; do : > "$temp/paires_${p}_$s"; done
    for _ in $(seq "$PAIRES"); do
        for p in "${PROGRAMMES[@]}"; do
            d=$(copie "${s}_long")
            cd "$d"
            t0=$EPOCHREALTIME
            "${binaire[$p]}" < entree 2> erreurs | cat > /dev/null
            t1=$EPOCHREALTIME
            cd "$temp"
            [ ! -s "$d/erreurs" ] || echec "session $s de $p : $(head -n 3 "$d/erreurs")"
            rm -rf -- "$d"
            t2=$EPOCHREALTIME
            cat "$temp/sortie_${p}_$s" | cat > /dev/null
            t3=$EPOCHREALTIME
            printf '%s %s\n' "$(duree_us "$t0" "$t1")" "$(duree_us "$t2" "$t3")" \
                >> "$temp/paires_${p}_$s"
        done
    done
    for p in "${PROGRAMMES[@]}"; do
        tube_rapport[$p,$s]=$(awk '{ printf "%.6f\n", $1 / $2 }' "$temp/paires_${p}_$s" |
            mediane | awk '{ printf "%.1f", $1 }')
        tube_ms[$p,$s]="$(cut -d' ' -f1 "$temp/paires_${p}_$s" | mediane | awk '{ printf "%.1f", $1 / 1000 }') / $(
            cut -d' ' -f2 "$temp/paires_${p}_$s" | mediane | awk '{ printf "%.1f", $1 / 1000 }')"
    done
done

# --- 6 : mémoire privée modifiée en attente de saisie ----------------------------
# attendre_lecture PID SORTIE : attend que le processus soit bloqué dans read(0) et que
# sa sortie ne bouge plus (20 s au plus).
attendre_lecture() {
    local appel fd taille avant=-1
    for _ in $(seq 200); do
        sleep 0.1
        read -r appel fd _ < "/proc/$1/syscall" || return 1
        taille=$(stat -c %s "$2")
        if [ "$appel" = 0 ] && [ "$fd" = 0x0 ] && [ "$taille" = "$avant" ]; then
            return 0
        fi
        avant=$taille
    done
    return 1
}
prive_kB() { awk '/^Private_Dirty:/ { print $2 }' "/proc/$1/smaps_rollup"; }

# memoire_en_attente BINAIRE DOSSIER LIGNES : lance BINAIRE dans DOSSIER, lui donne les
# LIGNES premières lignes de DOSSIER/entree et met la mémoire privée modifiée pendant
# qu'il attend la suite dans res_prive ; puis donne le reste, ferme, attend la fin.
memoire_en_attente() {
    local d=$2 pid ecrivain
    mkfifo "$d/tube"
    (cd "$d" && exec "$1" < tube > sortie 2> erreurs) &
    pid=$!
    exec {ecrivain}> "$d/tube"
    head -n "$3" "$d/entree" >&"$ecrivain"
    if ! attendre_lecture "$pid" "$d/sortie"; then
        exec {ecrivain}>&-
        wait "$pid" || true
        echec "$1 n'attend pas sa saisie après $3 lignes"
    fi
    res_prive=$(prive_kB "$pid")
    tail -n "+$(($3 + 1))" "$d/entree" >&"$ecrivain"
    exec {ecrivain}>&-
    if wait "$pid"; then res_statut=0; else res_statut=$?; fi
}

printf 'banc : mémoire privée en attente après un récapitulatif de 100 lignes\n' >&2
# Les pages d'un binaire tout juste écrit, encore à écrire sur le disque, comptent comme
# privées modifiées pour le seul processus qui les projette : on les écrit d'abord.
sync "$temp/bloque" "${binaire[@]}"
d=$(mktemp -d "$temp/execution.XXXXXX")
: > "$d/entree"
memoire_en_attente "$temp/bloque" "$d" 0
prive_bloque=$res_prive
rm -rf -- "$d"
for p in "${PROGRAMMES[@]}"; do
    d=$(copie client_recap_peu)
    # Tout sauf la fin de session (9, puis 0 pour la cagnotte) : il attend au menu.
    memoire_en_attente "${binaire[$p]}" "$d" $(($(wc -l < "$d/entree") - 2))
    verifier client_recap_peu "$d" "$res_statut"
    prive[$p]=$res_prive
    rm -rf -- "$d"
done

# --- 7 : démarrage, taille, bibliothèques -----------------------------------------
# Le démarrage : jusqu'à la première invite, l'entrée vide arrêtant aussitôt le dialogue.
# Programme vide et programmes mesurés tour à tour, dans un dossier sans donnee/.
printf 'banc : démarrage, %s lancements de chaque programme\n' "$DEMARRAGES" >&2
d=$(mktemp -d "$temp/execution.XXXXXX")
cd "$d"
: > "$temp/demarrage_vide"
for p in "${PROGRAMMES[@]}"; do : > "$temp/demarrage_$p"; done
for _ in $(seq "$DEMARRAGES"); do
    t0=$EPOCHREALTIME
    "$temp/vide" < /dev/null > /dev/null 2>&1
    t1=$EPOCHREALTIME
    printf '%s %s\n' "$t0" "$t1" >> "$temp/demarrage_vide"
    for p in "${PROGRAMMES[@]}"; do
        t0=$EPOCHREALTIME
        "${binaire[$p]}" < /dev/null > /dev/null 2>&1 || true
        t1=$EPOCHREALTIME
        printf '%s %s\n' "$t0" "$t1" >> "$temp/demarrage_$p"
    done
done
cd "$temp"
rm -rf -- "$d"
microsecondes() { awk '{ printf "%.0f\n", ($2 - $1) * 1e6 }' "$1" | mediane; }
demarrage_vide=$(microsecondes "$temp/demarrage_vide")
for p in "${PROGRAMMES[@]}"; do
    demarrage[$p]=$(microsecondes "$temp/demarrage_$p")
    taille[$p]=$(stat -c %s "${binaire[$p]}")
    strip -o "$temp/nu_$p" "${binaire[$p]}"
    taille_nue[$p]=$(stat -c %s "$temp/nu_$p")
    # Les bibliothèques que le chargeur ouvre, sans lui-même ni le vDSO.
    bibliotheques[$p]=$(ldd "${binaire[$p]}" | awk '$1 !~ /^(linux-vdso|\/)/ { printf "%s%s", n++ ? "," : "", $1 }')
done

# --- Les tableaux ---------------------------------------------------------------
L1=50
L2=14
# ligne MESURE VALEUR... CIBLE ATTEINTE : la dernière colonne n'est pas complétée.
ligne() {
    local sortie
    sortie=$(cellule "$1" $L1)
    shift
    while [ $# -gt 1 ]; do
        sortie+=$(cellule "$1" $L2)
        shift
    done
    printf '%s%s\n' "$sortie" "$1"
}
# juger CIBLE VALEUR... : « oui » si chaque valeur du programme mesuré tient la cible,
# « NON » sinon, rien sans cible. Cibles : « <= N », « >= N », « ~1 » (à 2 % près), ou
# un texte que chaque valeur doit égaler.
juger() {
    local cible=$1
    shift
    [ -n "$cible" ] || return 0
    awk -v cible="$cible" 'BEGIN {
        ok = 1
        for (i = 1; i < ARGC; ++i) {
            v = ARGV[i]
            nombre = (v ~ /^-?[0-9]+(\.[0-9]+)?$/)
            if (cible ~ /^<= [0-9.]+$/) ok = ok && nombre && v + 0 <= substr(cible, 4) + 0
            else if (cible ~ /^>= [0-9.]+$/) ok = ok && nombre && v + 0 >= substr(cible, 4) + 0
            else if (cible == "~1") ok = ok && nombre && v >= 0.98 && v <= 1.02
            else ok = ok && v == cible
        }
        print ok ? "oui" : "NON"
        exit
    }' "$@"
}
# par_session MESURE TABLEAU CIBLE [ATTEINTE] : une valeur par programme et par session ;
# sans ATTEINTE, la cible est jugée sur les valeurs du programme mesuré.
par_session() {
    local -n t=$2
    local valeurs=() propres=() p s
    for p in "${PROGRAMMES[@]}"; do
        for s in "${SESSIONS[@]}"; do
            valeurs+=("${t[$p,$s]:--}")
            if [ "$p" = prog ]; then propres+=("${t[$p,$s]:--}"); fi
        done
    done
    ligne "$1" "${valeurs[@]}" "$3" "${4-$(juger "$3" "${propres[@]}")}"
}
par_programme() {
    local -n t=$2
    local valeurs=() p
    for p in "${PROGRAMMES[@]}"; do
        valeurs+=("${t[$p]:--}")
    done
    ligne "$1" "${valeurs[@]}" "$3" "${4-$(juger "$3" "${t[prog]:--}")}"
}

declare -A rapport_rss rapport_rss_fixe rss_fixe_sur_ref rapport_instructions baisse_instructions \
    baisse_tube ecart_prive rapport_demarrage demarrage_vide_col
for p in "${PROGRAMMES[@]}"; do
    for s in "${SESSIONS[@]}"; do
        rapport_rss[$p,$s]=$(rapport "${rss[$p,$s]}" "$rss_vide")
        rapport_rss_fixe[$p,$s]=$(rapport "${rss_fixe[$p,$s]}" "$rss_vide_fixe")
    done
done
for p in "${PROGRAMMES[@]}"; do
    for s in "${SESSIONS[@]}"; do
        if [ "$p" = prog ] && [ -n "${BANC_REFERENCE:-}" ]; then
            rapport_instructions[$p,$s]=$(rapport "${instructions[prog,$s]}" "${instructions[ref,$s]}")
            baisse_instructions[$p,$s]=$(rapport "${instructions[ref,$s]}" "${instructions[prog,$s]}")
            baisse_tube[$p,$s]=$(rapport "${tube_rapport[ref,$s]}" "${tube_rapport[prog,$s]}")
            rss_fixe_sur_ref[$p,$s]=$(rapport "${rapport_rss_fixe[prog,$s]}" \
                "${rapport_rss_fixe[ref,$s]}")
        fi
    done
    ecart_prive[$p]=$((prive[$p] - prive_bloque))
    rapport_demarrage[$p]=$(rapport "${demarrage[$p]}" "$demarrage_vide")
    demarrage_vide_col[$p]=$demarrage_vide
    prive_bloque_col[$p]=$prive_bloque
done

# Une session lue d'un fichier écrit par blocs de 64 Kio pleins : pas plus d'écritures que
# de blocs entamés, à une près.
ecritures_jugees=oui
for s in "${SESSIONS[@]}"; do
    awk -v w="${ecritures_longue[prog,$s]}" -v b="${blocs_longue[prog,$s]}" \
        'BEGIN { entames = (b == int(b)) ? b : int(b) + 1; exit !(w <= entames + 1) }' || ecritures_jugees=NON
done
demarrage_juge=
if [ -n "${BANC_REFERENCE:-}" ]; then
    demarrage_juge=$(awk -v a="${rapport_demarrage[prog]}" -v b="${rapport_demarrage[ref]}" \
        'BEGIN { print (a + 0 <= b + 0) ? "oui" : "NON" }')
fi

tableaux="$temp/tableaux"
{
    entetes=()
    for p in "${PROGRAMMES[@]}"; do
        if [ "$p" = prog ]; then entetes+=(client responsable); else entetes+=("client réf." "resp. réf."); fi
    done
    ligne "mesure" "${entetes[@]}" "cible" "atteinte"
    valeurs=()
    for p in "${PROGRAMMES[@]}"; do valeurs+=("${ops_longue[client]}" "${ops_longue[responsable]}"); done
    ligne "opérations, session longue" "${valeurs[@]}" "" ""
    par_session "temps par opération (µs, moyenne de $REPETITIONS)" temps_op ""
    par_session "RSS max (kB, médiane de $RSS)" rss ""
    valeurs=()
    for p in "${PROGRAMMES[@]}"; do valeurs+=("$rss_vide" "$rss_vide"); done
    ligne "RSS max d'un programme C++ vide (kB)" "${valeurs[@]}" "" ""
    par_session "rapport RSS magasin / programme vide" rapport_rss ""
    par_session "RSS max sans ASLR (kB)" rss_fixe ""
    valeurs=()
    for p in "${PROGRAMMES[@]}"; do valeurs+=("$rss_vide_fixe" "$rss_vide_fixe"); done
    ligne "  programme C++ vide sans ASLR (kB)" "${valeurs[@]}" "" ""
    par_session "  rapport magasin / programme vide" rapport_rss_fixe ""
    if [ -n "${BANC_REFERENCE:-}" ]; then
        par_session "  ce rapport / celui de la référence" rss_fixe_sur_ref "<= 1.00"
    fi
    valeurs=()
    for p in "${PROGRAMMES[@]}"; do valeurs+=("${reponses_tube[client]}" "${reponses_tube[responsable]}"); done
    ligne "session au tube : réponses une à une" "${valeurs[@]}" "" ""
    valeurs=()
    for p in "${PROGRAMMES[@]}"; do
        for s in "${SESSIONS[@]}"; do valeurs+=("${appels_lus[$p,$s]} / ${appels_attente[$p,$s]}"); done
    done
    ligne "  read(0) / dont en attente" "${valeurs[@]}" "" ""
    par_session "  write(1)" ecritures_tube ""
    par_session "  write(1) par lecture en attente" rapport_tube "~1"
    par_session "session longue lue d'un fichier : write(1)" ecritures_longue "<= blocs + 1" \
        "$ecritures_jugees"
    par_session "  octets écrits / 64 Kio (blocs)" blocs_longue ""
    par_session "allocations, session de $(operations client_court) opérations" allocs_court "0"
    par_session "allocations, session de $ops_valgrind opérations" allocs_long "0"
    par_session "erreurs memcheck (les deux sessions)" erreurs_vg "0"
    par_session "instructions, session longue (callgrind)" instructions ""
    if [ -n "${BANC_REFERENCE:-}" ]; then
        par_session "  rapport à la référence" rapport_instructions "<= 0.50"
        par_session "  baisse (référence / programme)" baisse_instructions ""
    fi
    par_session "temps / même sortie dans un tube (méd. $PAIRES)" tube_rapport ""
    par_session "  temps du programme / du tube (ms, médianes)" tube_ms ""
    if [ -n "${BANC_REFERENCE:-}" ]; then
        par_session "  baisse (référence / programme)" baisse_tube ""
    fi
} | sed 's/ *$//' >"$tableaux"

printf '\n' >>"$tableaux"
{
    entetes=()
    for p in "${PROGRAMMES[@]}"; do
        if [ "$p" = prog ]; then entetes+=(programme); else entetes+=(référence); fi
    done
    ligne "mesure" "${entetes[@]}" "cible" "atteinte"
    par_programme "instructions d'un récapitulatif de 100 lignes" instructions_recap "<= 1000000"
    par_programme "mémoire privée modifiée en attente (kB)" prive ""
    par_programme "  programme bloqué dans read (kB)" prive_bloque_col ""
    par_programme "  écart (kB)" ecart_prive "<= 160"
    par_programme "démarrage (µs, médiane de $DEMARRAGES)" demarrage ""
    par_programme "  programme C++ vide (µs)" demarrage_vide_col ""
    if [ -n "${BANC_REFERENCE:-}" ]; then
        par_programme "  rapport au programme vide" rapport_demarrage "<= réf." "$demarrage_juge"
    else
        par_programme "  rapport au programme vide" rapport_demarrage ""
    fi
    par_programme "taille du binaire (octets)" taille ""
    par_programme "  dépouillé (strip)" taille_nue ""
    par_programme "bibliothèques partagées chargées" bibliotheques "libc.so.6"
} | sed 's/ *$//' >>"$tableaux"
if [ "$OPS_VALGRIND" -ne "$OPS" ]; then
    printf '(valgrind : session longue réduite à %s opérations)\n' "$ops_valgrind" >>"$tableaux"
fi
printf '\n'
cat "$tableaux"

# --- Le tableau de bench/README.md ------------------------------------------------
# Les tableaux remplacent ceux d'entre les deux marques, précédés de ce qui les a produits :
# le commit des sources, la commande, la machine et la durée du banc.
[ "$ecrire" = 1 ] || exit 0
page="$racine/bench/README.md"
debut='<!-- bench/banc.sh : début des tableaux, réécrits à chaque lancement -->'
fin='<!-- bench/banc.sh : fin des tableaux -->'
if ! grep -qxF "$debut" "$page" 2>/dev/null || ! grep -qxF "$fin" "$page"; then
    echec "les deux marques des tableaux manquent à $page"
fi
commit="commit inconnu (pas de dépôt git)"
if git -C "$racine" rev-parse --git-dir >/dev/null 2>&1; then
    commit="commit $(git -C "$racine" log -1 --format='%h du %cd' --date=short)"
    if [ -n "$(git -C "$racine" status --porcelain -- src CMakeLists.txt CMakePresets.json)" ]; then
        commit+=", plus des changements non validés de src/ ou de la construction"
    fi
fi
commande=
for reglage in BANC_REFERENCE BANC_OPS BANC_OPS_COURT BANC_OPS_VALGRIND BANC_REPETITIONS BANC_RSS \
    BANC_PAIRES BANC_DEMARRAGES BANC_LIGNES_TUBE BANC_PAUSE; do
    if [ -n "${!reglage:-}" ]; then commande+="$reglage=${!reglage} "; fi
done
commande+="bench/banc.sh"
processeur=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
systeme=$(. /etc/os-release && printf '%s' "${PRETTY_NAME:-?}")
duree=$SECONDS
nouvelle="$temp/README.md"
{
    awk -v debut="$debut" '{ print } $0 == debut { exit }' "$page"
    printf 'Mesuré le %s : programme `build/default/magasin` du %s, par `%s`,\n' \
        "$(date +%Y-%m-%d)" "$commit" "$commande"
    printf 'en %d min %02d s, sur %s cœurs (%s), %s, g++ %s ; charge de la machine au\n' \
        $((duree / 60)) $((duree % 60)) "$(nproc)" "${processeur:-processeur inconnu}" "$systeme" \
        "$(g++ -dumpfullversion)"
    printf 'départ %s (moyenne sur une minute), priorité du banc (nice) %s.\n' "$charge_depart" "$priorite"
    printf '\n```\n'
    cat "$tableaux"
    printf '```\n'
    awk -v fin="$fin" '$0 == fin { garder = 1 } garder' "$page"
} >"$nouvelle"
cat "$nouvelle" >"$page"
printf 'banc : tableaux écrits dans %s\n' "$page" >&2
