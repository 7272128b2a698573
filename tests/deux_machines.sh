#!/usr/bin/env bash
# Deux machines sur un seul dossier partagé, sur un vrai système de fichiers réseau : un
# volume GlusterFS servi sur une adresse de bouclage, monté deux fois par son client FUSE
# comme le feraient deux machines, puis la commande donnée lancée avec les deux montages
# dans MAGASIN_MACHINE_A et MAGASIN_MACHINE_B.
#
# Tout tourne dans des espaces de noms à part (montages, réseau, processus) : l'état de
# glusterd, ses journaux et ses sockets sont des dossiers temporaires montés par-dessus
# ceux de la machine, dont rien n'est touché, et aucun paquet ne sort du bouclage de
# l'espace réseau. Quoi qu'il arrive, les montages sont défaits, les démons arrêtés et
# le dossier temporaire retiré ; si ce script est tué, la fin de son espace de processus
# emporte les démons et ses montages.
#
# Usage : tests/deux_machines.sh [--briques 1|2] [--options sures|defaut] [--coupure]
#                                [--garder] -- COMMANDE [ARGUMENTS...]
#   --briques 2     deux briques en réplique (replica 2) ; une seule par défaut
#   --options       sures (par défaut) : performance.stat-prefetch et
#                   performance.open-behind désactivées, client.event-threads à 16 ;
#                   defaut : celles du volume
#   --coupure       la machine B a son propre réseau, relié au serveur par une paire veth :
#                   MAGASIN_COUPER et MAGASIN_RETABLIR sont les commandes qui coupent et
#                   rétablissent son lien ; le serveur tient pour morte, en quelques secondes,
#                   une machine qui ne répond plus, et rend ses verrous
#   --garder        garder le dossier temporaire (journaux de glusterd) à la fin
# Statut : celui de la commande ; 77 quand la machine ne peut pas faire tourner le volume
# (glusterd absent, pas root…), sauf sous CI=true où c'est un échec (statut 1).
set -euo pipefail

BRIQUES=1
OPTIONS=sures
GARDER=0
COUPURE=0
while [ "$#" -gt 0 ]; do
    case "$1" in
    --briques) BRIQUES=$2; shift 2 ;;
    --options) OPTIONS=$2; shift 2 ;;
    --garder) GARDER=1; shift ;;
    --coupure) COUPURE=1; shift ;;
    --) shift; break ;;
    *) echo "deux_machines : argument inconnu : $1" >&2; exit 2 ;;
    esac
done
[ "$#" -gt 0 ] || { echo "deux_machines : commande manquante après --" >&2; exit 2; }
case "$BRIQUES:$OPTIONS" in
1:sures | 1:defaut | 2:sures | 2:defaut) ;;
*) echo "deux_machines : --briques 1|2 et --options sures|defaut" >&2; exit 2 ;;
esac

# Impossible ici : sauté sur une machine de développement, échec en intégration continue.
impossible() {
    if [ "${CI:-}" = true ]; then
        echo "deux_machines : ÉCHEC : $*" >&2
        exit 1
    fi
    echo "deux_machines : sauté : $*" >&2
    exit 77
}

# --- Hors des espaces de noms : vérifications, puis on y rentre ---------------
if [ -z "${DEUX_MACHINES_DEDANS:-}" ]; then
    for c in glusterd gluster glusterfs unshare ip mountpoint; do
        command -v "$c" >/dev/null 2>&1 ||
            impossible "$c absent (apt-get install glusterfs-server glusterfs-client iproute2)"
    done
    [ "$(id -u)" -eq 0 ] || impossible "il faut root pour les espaces de noms et FUSE"
    [ -c /dev/fuse ] || impossible "/dev/fuse absent"
    unshare --mount --net --pid --fork true 2>/dev/null ||
        impossible "espaces de noms refusés (unshare --mount --net --pid)"
    for d in /var/lib/glusterd/groups /var/log/glusterfs; do
        [ -d "$d" ] || impossible "$d absent (paquets glusterfs-server et glusterfs-client)"
    done
    etat=$(mktemp -d "${TMPDIR:-/tmp}/deux_machines.XXXXXX")
    chmod 755 "$etat"
    statut=0
    # --pid : tous les démons meurent avec ce script ; --mount-proc : /proc dit les
    # numéros de cet espace, que les tests lisent.
    # En arrière-plan : un signal reçu ici (timeout, Ctrl-C) est passé à l'espace, dont le
    # piège démonte et arrête tout avant que le dossier soit retiré.
    DEUX_MACHINES_DEDANS=1 DEUX_MACHINES_ETAT=$etat DEUX_MACHINES_COUPURE=$COUPURE \
        unshare --mount --propagation private --net --pid --fork --mount-proc --kill-child=TERM \
        bash "${BASH_SOURCE[0]}" --briques "$BRIQUES" --options "$OPTIONS" -- "$@" 0<&0 &
    espace=$!
    # unshare ignore TERM pendant qu'il attend : le signal va au script dans l'espace.
    trap 'kill -TERM $(ps -o pid= --ppid "$espace") 2>/dev/null || true' TERM INT HUP
    until wait "$espace"; do
        statut=$?
        # wait rend plus de 128 quand un signal l'interrompt : l'espace tourne encore.
        kill -0 "$espace" 2>/dev/null || break
    done
    if [ "$GARDER" = 1 ]; then
        echo "deux_machines : dossier gardé : $etat" >&2
    else
        # Les briques tiennent des attributs étendus ; rien n'y est plus monté.
        rm -rf "$etat"
    fi
    exit "$statut"
fi

# --- Dans les espaces de noms -------------------------------------------------
etat=$DEUX_MACHINES_ETAT
VOLUME=magasin
HOTE=127.0.0.2
SOCK=$etat/run/glusterd.socket
A=$etat/machine-a
B=$etat/machine-b
mkdir -p "$etat/lib" "$etat/log" "$etat/run" "$A" "$B"
cp -r /var/lib/glusterd/groups "$etat/lib/"
gluster_cli() {
    gluster --mode=script --glusterd-sock="$SOCK" --log-file="$etat/log/cli.log" "$@"
}

# Tout ce qui tourne dans cet espace de processus, sauf ce script : démons, briques, clients
# FUSE et ce que la commande a laissé. Les clients FUSE d'abord tués, un processus bloqué
# dans un appel au volume est libéré ; rien ici ne touche au volume, qui peut ne plus
# répondre.
arreter() {
    local st=$?
    trap - EXIT
    local p m
    for p in $(ps -e -o pid= 2>/dev/null); do
        [ "$p" -ne 1 ] && [ "$p" -ne "$$" ] && kill -9 "$p" 2>/dev/null || true
    done
    for m in "$A" "$B"; do umount -l "$m" 2>/dev/null || true; done
    exit "$st"
}
trap arreter EXIT
trap 'exit 143' TERM INT HUP

ip link set lo up
# Avec --coupure, la machine B tourne dans un réseau à elle, relié à celui du serveur et de
# la machine A par une paire veth : le serveur a l'adresse de son bout, locale pour A.
RESEAU_B=()
if [ "${DEUX_MACHINES_COUPURE:-0}" = 1 ]; then
    HOTE=10.77.0.1
    unshare --net sleep infinity &
    espace_b=$!
    # Tué avec le reste à la fin, sans que bash le signale.
    disown "$espace_b"
    until [ "$(readlink "/proc/$espace_b/ns/net")" != "$(readlink /proc/$$/ns/net)" ]; do
        sleep 0.01
    done
    RESEAU_B=(nsenter "--net=/proc/$espace_b/ns/net")
    ip link add vserveur type veth peer name vmachineb
    ip link set vmachineb netns "$espace_b"
    ip addr add "$HOTE/24" dev vserveur
    ip link set vserveur up
    "${RESEAU_B[@]}" ip link set lo up
    "${RESEAU_B[@]}" ip addr add 10.77.0.2/24 dev vmachineb
    "${RESEAU_B[@]}" ip link set vmachineb up
    export MAGASIN_COUPER="${RESEAU_B[*]} ip link set vmachineb down"
    export MAGASIN_RETABLIR="${RESEAU_B[*]} ip link set vmachineb up"
else
    ip addr add "$HOTE/8" dev lo
fi

# Rien de la configuration de la machine n'est lu ni écrit : ces trois dossiers sont ceux
# de l'essai, dans cet espace de montages seulement.
# /run/gluster disparaît au redémarrage d'une machine sans systemd : un /run neuf, propre
# à cet espace, le remplace sans rien créer sur la machine.
if [ ! -d /run/gluster ]; then
    mount -t tmpfs -o mode=755 tmpfs /run
    mkdir /run/gluster
fi
mount --bind "$etat/lib" /var/lib/glusterd
mount --bind "$etat/log" /var/log/glusterfs
mount --bind "$etat/run" /run/gluster

cat >"$etat/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $etat/lib
    option transport-type socket
    option transport.socket.bind-address $HOTE
    option transport.socket.listen-port 24007
    option glusterd-sockfile $SOCK
    option ping-timeout 0
    option event-threads 1
end-volume
EOF

glusterd -f "$etat/glusterd.vol" -p "$etat/run/glusterd.pid" \
    -l "$etat/log/glusterd.log" --log-level=WARNING

# Prêt quand le CLI répond.
attendre() {
    local quoi=$1 n
    shift
    for ((n = 0; n < 300; n++)); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.05
    done
    echo "deux_machines : $quoi ne vient pas (journaux : $etat/log)" >&2
    tail -n 20 "$etat/log/glusterd.log" >&2 || true
    return 1
}
attendre "glusterd" gluster_cli pool list

briques=()
for ((k = 1; k <= BRIQUES; k++)); do
    mkdir -p "$etat/brique$k"
    briques+=("$HOTE:$etat/brique$k")
done
replique=()
if [ "$BRIQUES" -eq 2 ]; then replique=(replica 2); fi
{
    gluster_cli volume create "$VOLUME" "${replique[@]}" "${briques[@]}" force
    if [ "$OPTIONS" = sures ]; then
        # stat-prefetch : le cache des attributs et des noms ; open-behind : l'ouverture
        # remise à plus tard. L'un et l'autre font lire l'ancien fichier après un
        # renommage fait par l'autre machine.
        gluster_cli volume set "$VOLUME" performance.stat-prefetch off
        gluster_cli volume set "$VOLUME" performance.open-behind off
        # Une demande de verrou interrompue (une caisse tuée pendant qu'elle le demande) retient
        # un fil de réseau du client du volume jusqu'à sa réponse ; quand tous le sont, le
        # montage ne répond plus. Plus de fils que de caisses sur une machine : jamais tous.
        gluster_cli volume set "$VOLUME" client.event-threads 16
    fi
    if [ "${DEUX_MACHINES_COUPURE:-0}" = 1 ]; then
        # Pour l'essai seulement (un magasin garde les valeurs du volume) : une machine qui ne
        # répond plus est tenue pour morte en quelques secondes, et non en plus de quarante ;
        # le serveur ferme sa connexion et rend ses verrous.
        for reglage in keepalive-time=1 keepalive-interval=1 keepalive-count=2 tcp-user-timeout=3; do
            gluster_cli volume set "$VOLUME" "server.${reglage%%=*}" "${reglage#*=}"
        done
    fi
    gluster_cli volume start "$VOLUME"
} >"$etat/log/volume.log" 2>&1 || {
    echo "deux_machines : le volume ne se crée pas" >&2
    cat "$etat/log/volume.log" >&2
    exit 1
}

for m in A B; do
    point=$etat/machine-$(echo "$m" | tr AB ab)
    reseau=()
    if [ "$m" = B ]; then reseau=("${RESEAU_B[@]}"); fi
    "${reseau[@]}" glusterfs --volfile-server="$HOTE" --volfile-id="$VOLUME" \
        --log-file="$etat/log/client-$m.log" --log-level=WARNING "$point"
done
attendre "le montage A" mountpoint -q "$A"
attendre "le montage B" mountpoint -q "$B"
# Le premier accès attend que le client ait rejoint ses briques.
attendre "le volume monté" test -w "$A/." -a -w "$B/."

export MAGASIN_MACHINE_A=$A MAGASIN_MACHINE_B=$B MAGASIN_VOLUME_OPTIONS=$OPTIONS
# En arrière-plan : un signal reçu pendant la commande lance aussitôt le nettoyage.
statut=0
"$@" 0<&0 &
wait "$!" || statut=$?
exit "$statut"
