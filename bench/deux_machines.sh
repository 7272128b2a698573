#!/usr/bin/env bash
# Essai de deux machines sur un seul dossier donnee/ partagé par un vrai volume GlusterFS
# (tests/deux_machines.sh le monte deux fois, A et B, comme deux machines le feraient).
#
# 1. Des tours : à chaque tour, un magasin neuf ; deux responsables (l'un sur A, l'autre
#    sur B) chargent, ajoutent chacun un article, l'un ajoute un client, l'autre en
#    suspend un ; des caisses créditent des clients, réparties sur A et B ; des paires de
#    caisses (une sur A, une sur B) veulent chacune dépenser toute la cagnotte du même
#    client. Tout le monde est amené à sa dernière question puis relâché dans la même
#    boucle. Bilan : crédits attendus et retrouvés, cagnottes accordées deux fois,
#    sessions refusées (statut non nul ou flux d'erreur non vide), changements des
#    responsables perdus, et par strace la plus longue tenue et la plus longue attente du
#    verrou, toutes machines confondues (strace ralentit : des majorants).
# 2. Le débit : CAISSES_DEBIT caisses (moitié sur A, moitié sur B) enchaînent des sessions
#    entières pendant DEBIT secondes ; quittés par seconde, tenues et attentes du verrou
#    (strace --seccomp-bpf, qui n'arrête que openat, fcntl et close), face à la boucle nue bench/verrou_nu.cpp
#    (verrou, écriture, fsync, renommage, fsync du dossier, verrou rendu) avec autant de
#    processus répartis de même, sur le même volume, DEBIT secondes aussi ; les deux
#    alternent par TRANCHES.
# 3. L'attente longue : un processus de A tient le verrou TENUE secondes pendant que
#    CAISSES_DEBIT caisses (moitié sur A, moitié sur B) quittent ; au-delà du délai d'annonce,
#    chacune annonce son attente. Combien finissent, en combien de temps, et les crédits.
#
# Usage : bench/deux_machines.sh [PROGRAMME]     (build/default/magasin par défaut)
# Réglages par l'environnement :
#   MACHINES_BRIQUES (1)       2 : volume en réplique sur deux briques
#   MACHINES_TOURS (20)        tours
#   MACHINES_CAISSES (16)      caisses qui créditent, à chaque tour
#   MACHINES_PAIRES (4)        paires de caisses sur une même cagnotte, à chaque tour
#   MACHINES_DEBIT (12)        secondes de caisses de l'essai de débit, et autant de boucle
#                              nue (0 : pas d'essai de débit)
#   MACHINES_TRANCHES (4)      tranches de l'essai de débit
#   MACHINES_CAISSES_DEBIT (16)
#   MACHINES_TRACE_DEBIT (1)   0 : débit sans strace (pas de mesure des attentes)
#   MACHINES_ECHAUFFEMENT (3)  secondes de boucle nue, non comptées, avant l'essai de débit :
#                              un volume qui vient de démarrer (réplique surtout) est d'abord
#                              plus lent
#   MACHINES_TENUE (2,5 délais) secondes de l'attente longue, par défaut deux fois et demie
#                              DELAI_ANNONCE_MS de src/verrou.h (0 : pas d'attente longue)
set -euo pipefail
export LC_ALL=C

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
programme=${1:-$racine/build/default/magasin}
BRIQUES=${MACHINES_BRIQUES:-1}
TOURS=${MACHINES_TOURS:-20}
CAISSES=${MACHINES_CAISSES:-16}
PAIRES=${MACHINES_PAIRES:-4}
DEBIT=${MACHINES_DEBIT:-12}
TRANCHES=${MACHINES_TRANCHES:-4}
CAISSES_DEBIT=${MACHINES_CAISSES_DEBIT:-16}
TRACE_DEBIT=${MACHINES_TRACE_DEBIT:-1}
ECHAUFFEMENT=${MACHINES_ECHAUFFEMENT:-3}
# Deux fois et demie le délai au-delà duquel le programme annonce son attente.
delai_ms=$(sed -n 's/^constexpr int DELAI_ANNONCE_MS = \([0-9]*\);.*/\1/p' "$racine/src/verrou.h")
[ -n "$delai_ms" ] || { echo "deux_machines : DELAI_ANNONCE_MS introuvable dans src/verrou.h" >&2; exit 1; }
TENUE=${MACHINES_TENUE:-$(awk -v d="$delai_ms" 'BEGIN { printf "%g", 2.5 * d / 1000 }')}
DELAI=60
# Clients crédités 1 à CREDITES ; ceux des paires ensuite ; le responsable A ajoute NOUVEAU,
# le responsable B suspend SUSPENDU.
CREDITES=40
SUSPENDU=1
NOUVEAU=99

echec() {
    printf 'deux_machines : %s\n' "$*" >&2
    exit 1
}

[ -x "$programme" ] || echec "$programme absent : cmake --preset default && cmake --build --preset default"
programme=$(cd "$(dirname "$programme")" && pwd)/$(basename "$programme")
command -v strace >/dev/null || echec "strace absent (apt-get install strace)"

if [ -z "${MAGASIN_MACHINE_A:-}" ]; then
    exec bash "$racine/tests/deux_machines.sh" --briques "$BRIQUES" -- \
        bash "${BASH_SOURCE[0]}" "$programme"
fi
A=$MAGASIN_MACHINE_A
B=$MAGASIN_MACHINE_B

# Sorties et traces sur le disque local ; seul le magasin est sur le volume.
travail=$(mktemp -d "${TMPDIR:-/tmp}/deux_machines_essai.XXXXXX")
nettoyer() {
    local p
    for p in $(jobs -p); do kill -9 "$p" 2>/dev/null || true; done
    rm -rf "$travail"
}
trap nettoyer EXIT
c++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$travail/verrou_nu" "$racine/bench/verrou_nu.cpp"

declare -A pids
# Lance la session NOM dans le dossier DOSSIER (le magasin vu d'une machine), strace à
# l'appui ; son entrée est le tube rendu dans ENTREE.
lancer() {
    local nom=$1 dossier=$2 tube=$travail/tour/$1
    mkfifo "$tube"
    (cd "$dossier" && exec strace -f --seccomp-bpf -ttt -T -e trace=openat,fcntl,close \
        -o "$travail/tour/$nom.trace" "$programme" <"$tube" \
        >"$travail/tour/$nom.sortie" 2>"$travail/tour/$nom.erreurs") &
    pids[$nom]=$!
    exec {ENTREE}>"$tube"
}

# Attend que la sortie de chaque session nommée montre le texte FOIS fois.
attendre_texte() {
    local texte=$1 fois=$2 nom
    shift 2
    local limite=$((SECONDS + DELAI))
    for nom in "$@"; do
        until [ "$(grep -oF -- "$texte" "$travail/tour/$nom.sortie" 2>/dev/null | wc -l)" -ge "$fois" ]; do
            [ "$SECONDS" -lt "$limite" ] || echec "$nom n'affiche pas « $texte »"
            kill -0 "${pids[$nom]}" 2>/dev/null || echec "$nom s'est arrêtée avant « $texte »"
            sleep 0.01
        done
    done
}

# Tenues et attentes du verrou lues dans les traces données : « tenue attente » par ligne,
# en secondes. Le verrou est d'abord essayé (F_SETLK), puis attendu (sur ce volume FUSE,
# d'autres F_SETLK après de courtes pauses ; ailleurs F_SETLKW) : l'attente va du premier
# essai au fcntl qui le pose, la tenue de là à la fin du close qui le rend.
tenues() {
    awk '
        function fin(t, d) { return t + substr(d, 2, length(d) - 2) }
        FNR == 1 { fd = -1; pris = -1; essai = -1 }
        {
            if ($1 !~ /\./) { $1 = ""; $0 = $0 }   # pid en tête avec -f
            t = $1
            d = $NF
        }
        /openat\(.*"donnee\/\.verrou"/ && $(NF - 1) ~ /^[0-9]+$/ { fd = $(NF - 1); essai = -1 }
        fd >= 0 && pris < 0 && index($0, "fcntl(" fd ", F_SETLK") {
            if (essai < 0) essai = t
            if ($(NF - 1) == 0) pris = fin(t, d)
        }
        pris >= 0 && index($0, "close(" fd ")") {
            print fin(t, d) - pris, pris - essai
            pris = -1; fd = -1; essai = -1
        }' "$@"
}

# --- 1. Les tours ---------------------------------------------------------------
magasin=$(basename "$(mktemp -d "$A/essai.XXXXXX")")
credits_attendus=0
credits_trouves=0
accordees_deux_fois=0
paires_total=0
sessions_total=0
refusees=0
changements_perdus=0
: >"$travail/tenues"
: >"$travail/refus"
debut=$(date +%s.%N)
for ((tour = 1; tour <= TOURS; tour++)); do
    rm -rf "$travail/tour"
    mkdir -p "$travail/tour"
    ici=$magasin/tour$tour
    mkdir -p "$A/$ici/donnee"
    printf '\t 101\t  1.00\t 1.00\t 10.00\n' >"$A/$ici/donnee/articles.txt"
    printf 'Khoor 3' >"$A/$ici/donnee/mdp.txt"
    {
        for ((k = 1; k <= CREDITES; k++)); do printf '%d 0.00 0\n' "$k"; done
        for ((p = 1; p <= PAIRES; p++)); do printf '%d 5.00 0\n' $((CREDITES + p)); done
    } >"$A/$ici/donnee/client.txt"
    pids=()
    declare -A entrees=()
    noms=()

    lancer respA "$A/$ici"
    entrees[respA]=$ENTREE
    printf '1\nHello\n5\n200\n2\n3\n4\n8\n%d\n' "$NOUVEAU" >&"$ENTREE"
    lancer respB "$B/$ici"
    entrees[respB]=$ENTREE
    printf '1\nHello\n5\n201\n1\n1\n1\n9\n%d\n0\n' "$SUSPENDU" >&"$ENTREE"
    attendre_texte 'Vous choisissez: ' 3 respA respB

    attendus=0
    for ((i = 0; i < CAISSES; i++)); do
        nom=caisse$i
        machine=$A
        if ((i % 2)); then machine=$B; fi
        lancer "$nom" "$machine/$ici"
        entrees[$nom]=$ENTREE
        quantite=$((i % 3 + 1))
        printf '2\n%d\n0\n1000\n1000\n2\n101\n%d\n9\n' $((i % CREDITES + 1)) "$quantite" >&"$ENTREE"
        attendus=$((attendus + quantite))
        noms+=("$nom")
    done
    for ((p = 1; p <= PAIRES; p++)); do
        for cote in A B; do
            nom=paire$p$cote
            machine=$A
            if [ "$cote" = B ]; then machine=$B; fi
            lancer "$nom" "$machine/$ici"
            entrees[$nom]=$ENTREE
            printf '2\n%d\n0\n1000\n1000\n9\n' $((CREDITES + p)) >&"$ENTREE"
            noms+=("$nom")
        done
    done
    attendre_texte 'Voulez-vous déduire de votre cagnotte avant de quitter ?' 1 "${noms[@]}"

    # Tous relâchés dans la même boucle.
    for nom in "${noms[@]}" respA respB; do
        case "$nom" in
        caisse*) printf '0\n' >&"${entrees[$nom]}" ;;
        paire*) printf '1\n5\n' >&"${entrees[$nom]}" ;;
        resp*) printf '12\n' >&"${entrees[$nom]}" ;;
        esac
    done
    for nom in "${noms[@]}" respA respB; do
        fd=${entrees[$nom]}
        exec {fd}>&-
        statut=0
        wait "${pids[$nom]}" || statut=$?
        sessions_total=$((sessions_total + 1))
        if [ "$statut" -ne 0 ] || [ -s "$travail/tour/$nom.erreurs" ]; then
            refusees=$((refusees + 1))
            printf 'tour %d %s statut %d : %s\n' "$tour" "$nom" "$statut" \
                "$(tr '\n' ' ' <"$travail/tour/$nom.erreurs")" >>"$travail/refus"
        fi
    done
    unset entrees

    # Relu par B : ce que verrait l'autre machine.
    registre=$B/$ici/donnee/client.txt
    trouves=$(awk -v n="$CREDITES" '$1 >= 1 && $1 <= n { s += $2 } END { printf "%.2f", s }' "$registre")
    credits_attendus=$((credits_attendus + attendus))
    credits_trouves=$(awk -v a="$credits_trouves" -v b="$trouves" 'BEGIN { printf "%.2f", a + b }')
    for ((p = 1; p <= PAIRES; p++)); do
        paires_total=$((paires_total + 1))
        deduites=$(cat "$travail/tour/paire${p}A.sortie" "$travail/tour/paire${p}B.sortie" |
            grep -c 'Le montant a été déduit de votre cagnotte.' || true)
        if [ "$deduites" -ge 2 ]; then accordees_deux_fois=$((accordees_deux_fois + 1)); fi
    done
    grep -qx "$SUSPENDU [0-9.]* 1" "$registre" || changements_perdus=$((changements_perdus + 1))
    grep -qx "$NOUVEAU 0.00 0" "$registre" || changements_perdus=$((changements_perdus + 1))
    grep -q '^	 200	' "$B/$ici/donnee/articles.txt" || changements_perdus=$((changements_perdus + 1))
    grep -q '^	 201	' "$B/$ici/donnee/articles.txt" || changements_perdus=$((changements_perdus + 1))
    tenues "$travail"/tour/*.trace >>"$travail/tenues"
done
fin=$(date +%s.%N)

printf 'programme                               %s\n' "$programme"
printf 'volume                                  %s\n' "$([ "$BRIQUES" = 2 ] && echo 'réplique sur 2 briques' || echo '1 brique')"
printf 'tours                                   %d (%d caisses, %d paires, 2 responsables)\n' "$TOURS" "$CAISSES" "$PAIRES"
printf 'sessions                                %d\n' "$sessions_total"
printf 'sessions refusées                       %d\n' "$refusees"
printf 'crédits attendus                        %d.00\n' "$credits_attendus"
printf 'crédits retrouvés (relus par B)         %s\n' "$credits_trouves"
printf 'cagnottes accordées deux fois           %d sur %d paires\n' "$accordees_deux_fois" "$paires_total"
printf 'changements des responsables perdus     %d sur %d\n' "$changements_perdus" $((4 * TOURS))
awk '{ if ($1 > t) t = $1; if ($2 > a) a = $2; n++ }
     END { printf "tenues du verrou mesurées               %d\n", n
           printf "tenue la plus longue (ms)               %.1f\n", t * 1000
           printf "attente la plus longue (ms)             %.1f\n", a * 1000 }' "$travail/tenues"
printf 'durée des tours (s)                     %s\n' "$(awk -v a="$debut" -v b="$fin" 'BEGIN { printf "%.1f", b - a }')"
if [ -s "$travail/refus" ]; then
    echo 'refus :'
    sort "$travail/refus" | sed 's/^/  /' | head -n 20
fi

# --- 2. Le débit ------------------------------------------------------------------
if [ "$DEBIT" != 0 ]; then
    ici=$magasin/debit
    mkdir -p "$A/$ici/donnee" "$A/$magasin/nu" "$travail/debit"
    printf '\t 101\t  1.00\t 1.00\t 10.00\n' >"$A/$ici/donnee/articles.txt"
    printf 'Khoor 3' >"$A/$ici/donnee/mdp.txt"
    for ((k = 1; k <= CAISSES_DEBIT; k++)); do printf '%d 0.00 0\n' "$k"; done >"$A/$ici/donnee/client.txt"
    taille=$(stat -c %s "$A/$ici/donnee/client.txt")

    # Une caisse : des sessions entières l'une après l'autre jusqu'à l'échéance.
    caisse() {
        local k=$1 dossier=$2 n=0 statut
        while [ "$(date +%s%N)" -lt "$echeance" ]; do
            n=$((n + 1))
            statut=0
            trace=()
            if [ "$TRACE_DEBIT" = 1 ]; then
                trace=(strace -f --seccomp-bpf -ttt -T -e trace=openat,fcntl,close
                    -o "$travail/debit/$k.$n.trace")
            fi
            printf '2\n%d\n0\n1000\n1000\n2\n101\n1\n9\n0\n' "$k" |
                (cd "$dossier" && exec "${trace[@]}" "$programme" >/dev/null \
                    2>>"$travail/debit/$k.erreurs") || statut=$?
            if [ "$statut" -eq 0 ]; then echo ok; else echo "statut $statut"; fi >>"$travail/debit/$k.fins"
        done
    }
    # La boucle nue et les caisses alternent par tranches, dans l'ordre nu, caisses, caisses,
    # nu, nu, caisses… : une charge de la machine qui change pendant l'essai pèse autant sur
    # les deux mesures.
    dossiers=()
    for ((k = 1; k <= CAISSES_DEBIT; k++)); do
        if ((k % 2)); then dossiers+=("$A/$magasin/nu"); else dossiers+=("$B/$magasin/nu"); fi
    done
    tranche=$(awk -v s="$DEBIT" -v n="$TRANCHES" 'BEGIN { print s / n }')
    tranche_ns=$((DEBIT * 1000000000 / TRANCHES))
    if [ "$ECHAUFFEMENT" != 0 ]; then
        "$travail/verrou_nu" "$ECHAUFFEMENT" "$taille" "$travail/echauffement" "${dossiers[@]}"
    fi
    duree_ns=0
    quittes_avant=0
    rapports=()
    # Une tranche de caisses ; quittes_tranche et duree_tranche (s) la résument.
    tranche_caisses() {
        local debut fin k machine
        debut=$(date +%s%N)
        echeance=$((debut + tranche_ns))
        for ((k = 1; k <= CAISSES_DEBIT; k++)); do
            machine=$A
            if ((k % 2 == 0)); then machine=$B; fi
            caisse "$k" "$machine/$ici" &
        done
        wait
        fin=$(date +%s%N)
        duree_ns=$((duree_ns + fin - debut))
        duree_tranche=$(awk -v a="$debut" -v b="$fin" 'BEGIN { print (b - a) / 1e9 }')
        local total
        total=$(cat "$travail"/debit/*.fins | grep -cx ok || true)
        quittes_tranche=$((total - quittes_avant))
        quittes_avant=$total
    }
    for ((t = 1; t <= TRANCHES; t++)); do
        if ((t % 2)); then
            "$travail/verrou_nu" "$tranche" "$taille" "$travail/nu.$t" "${dossiers[@]}"
            tranche_caisses
        else
            tranche_caisses
            "$travail/verrou_nu" "$tranche" "$taille" "$travail/nu.$t" "${dossiers[@]}"
        fi
        rapports+=("$(awk -v q="$quittes_tranche" -v d="$duree_tranche" -v n="$(cat "$travail"/nu."$t".* | wc -l)" \
            -v s="$tranche" 'BEGIN { printf "%.2f", (q / d) / (n / s) }')")
    done
    quittes=$(cat "$travail"/debit/*.fins | grep -cx ok || true)
    ratees=$(cat "$travail"/debit/*.fins | grep -cvx ok || true)
    trouves=$(awk '{ s += $2 } END { printf "%.2f", s }' "$B/$ici/donnee/client.txt")
    : >"$travail/tenues_debit"
    : >"$travail/attentes"
    if [ "$TRACE_DEBIT" = 1 ]; then
        tenues "$travail"/debit/*.trace >"$travail/debit.tenues"
        cut -d' ' -f1 "$travail/debit.tenues" | sort -g >"$travail/tenues_debit"
        cut -d' ' -f2 "$travail/debit.tenues" | sort -g >"$travail/attentes"
    fi
    tours_nus=$(cat "$travail"/nu.[0-9]*.* | wc -l)
    cat "$travail"/nu.[0-9]*.* | sort -n >"$travail/attentes_nues"

    centile() { # fichier trié, fraction, diviseur → valeur
        awk -v f="$2" -v d="$3" '{ v[NR] = $1 } END { i = int(NR * f); if (i < 1) i = 1; printf "%.1f", v[i] / d }' "$1"
    }
    secondes=$(awk -v d="$duree_ns" 'BEGIN { printf "%.2f", d / 1e9 }')
    par_seconde=$(awk -v n="$quittes" -v s="$secondes" 'BEGIN { printf "%.1f", n / s }')
    plancher=$(awk -v n="$tours_nus" -v s="$DEBIT" 'BEGIN { printf "%.1f", n / s }')
    printf 'débit : caisses                         %d (moitié sur A, moitié sur B), %s s\n' "$CAISSES_DEBIT" "$secondes"
    printf 'débit : sessions quittées (statut 0)    %d, autres %d\n' "$quittes" "$ratees"
    printf 'débit : crédits attendus, retrouvés     %d.00, %s\n' "$quittes" "$trouves"
    printf 'débit : quittés par seconde             %s\n' "$par_seconde"
    printf 'débit : attente du verrou p50, p99, max (ms)  %s, %s, %s\n' \
        "$(centile "$travail/attentes" 0.50 0.001)" "$(centile "$travail/attentes" 0.99 0.001)" \
        "$(centile "$travail/attentes" 1 0.001)"
    if [ "$TRACE_DEBIT" = 1 ]; then
        printf 'débit : tenue du verrou p50, p99 (ms)   %s, %s\n' \
            "$(centile "$travail/tenues_debit" 0.50 0.001)" "$(centile "$travail/tenues_debit" 0.99 0.001)"
    fi
    printf 'boucle nue : tours par seconde          %s (%d processus, %d octets)\n' \
        "$plancher" "$CAISSES_DEBIT" "$taille"
    printf 'boucle nue : attente p50, p99 (ms)      %s, %s\n' \
        "$(centile "$travail/attentes_nues" 0.50 1000)" "$(centile "$travail/attentes_nues" 0.99 1000)"
    printf 'rapport quittés / boucle nue            %s (par tranche : %s)\n' \
        "$(awk -v a="$par_seconde" -v b="$plancher" 'BEGIN { printf "%.2f", a / b }')" "${rapports[*]}"
    if [ -s "$travail/debit/1.erreurs" ] || cat "$travail"/debit/*.erreurs | grep -q .; then
        echo 'débit : flux d erreur :'
        cat "$travail"/debit/*.erreurs | sort | uniq -c | sed 's/^/  /' | head -n 10
    fi
fi

# --- 3. L'attente longue ------------------------------------------------------------
if [ "$TENUE" != 0 ]; then
    ici=$magasin/longue
    mkdir -p "$A/$ici/donnee" "$travail/longue"
    printf '\t 101\t  1.00\t 1.00\t 10.00\n' >"$A/$ici/donnee/articles.txt"
    printf 'Khoor 3' >"$A/$ici/donnee/mdp.txt"
    for ((k = 1; k <= CAISSES_DEBIT; k++)); do printf '%d 0.00 0\n' "$k"; done >"$A/$ici/donnee/client.txt"
    # Le verrou est posé par un processus de A, puis rendu au bout de TENUE secondes.
    "$travail/verrou_nu" --tenir "$TENUE" "$A/$ici/donnee" &
    sleep 0.3
    debut=$(date +%s%N)
    for ((k = 1; k <= CAISSES_DEBIT; k++)); do
        machine=$A
        if ((k % 2 == 0)); then machine=$B; fi
        (
            cd "$machine/$ici" &&
                printf '2\n%d\n0\n1000\n1000\n2\n101\n1\n9\n0\n' "$k" |
                "$programme" >/dev/null 2>"$travail/longue/$k.erreurs"
            echo "$? $(date +%s%N)" >"$travail/longue/$k.fin"
        ) &
    done
    limite=$((SECONDS + 30))
    until [ "$(find "$travail/longue" -name '*.fin' | wc -l)" -ge "$CAISSES_DEBIT" ] ||
        [ "$SECONDS" -ge "$limite" ]; do
        sleep 0.1
    done
    # Aucune caisse finie : aucun fichier .fin, que cat refuse.
    cat "$travail"/longue/*.fin >"$travail/longue.fins" 2>/dev/null || true
    finies=$(awk '$1 == 0' "$travail/longue.fins" | wc -l)
    plus_longue=$(awk -v d="$debut" '{ t = ($2 - d) / 1e9; if (t > m) m = t }
        END { printf "%.1f", m }' "$travail/longue.fins")
    annonces=$(cat "$travail"/longue/*.erreurs | grep -c 'Enregistrement en attente' || true)
    # Pas d'attente du processus qui tenait le verrou : bloqué lui aussi dans le client FUSE
    # quand les caisses le sont, il ne se termine qu'avec les démons.
    printf 'attente longue : verrou tenu (s)        %s, par un processus de A\n' "$TENUE"
    printf 'attente longue : caisses finies en 30 s %d sur %d (la dernière après %s s)\n' \
        "$finies" "$CAISSES_DEBIT" "${plus_longue:-0}"
    printf 'attente longue : attentes annoncées     %d\n' "$annonces"
    if [ "$finies" -eq "$CAISSES_DEBIT" ]; then
        printf 'attente longue : crédits retrouvés      %s sur %d.00\n' \
            "$(awk '{ s += $2 } END { printf "%.2f", s }' "$B/$ici/donnee/client.txt")" "$CAISSES_DEBIT"
    else
        # Des caisses restent bloquées dans le client FUSE : le nettoyage de
        # tests/deux_machines.sh les libère en arrêtant ses démons.
        echo 'attente longue : des caisses sont encore bloquées dans fcntl'
        exit 1
    fi
fi
