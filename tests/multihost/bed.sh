#!/usr/bin/env bash
# The multihost test bed: one GlusterFS volume shared by two or more
# "machines", with a round trip of our choosing on each machine's link.
#
#   bed.sh COMMAND [ARG...]
#   bed.sh --check          only says, in one line, why the bed cannot run
#
#   THBED_HOSTS=N           client hosts (default 2, at most 26)
#   THBED_DELAY=MS          round trip added to every host's link, in whole
#                           milliseconds (default 0: none)
#
# Builds, in namespaces of its own:
#   server  network namespace with the volume's glusterd and brick, on a
#           bridge at 10.211.0.1
#   host a  network namespace at 10.211.0.2; its FUSE client mounts the volume
#           on $THBED_A
#   host b  the same at 10.211.0.3, mounted on $THBED_B; hosts c, d, ... go on
#           at 10.211.0.4 and up
# and runs COMMAND with these in its environment:
#   THBED_A, THBED_B    the first two mounts of one volume
#   THBED_NET_A/_B      network namespaces to run a host's programs in
#                       (nsenter --net=$THBED_NET_A ...)
#   THBED_MOUNTS        every host's mount, in host order, blank between
#   THBED_NETS          every host's network namespace, in the same order
#   THBED_NET_SERVER    the server's network namespace (its gluster command)
#   THBED_VOL           the volume's name
#   THBED_DELAY         the round trip added, as asked
#   THBED_BRICK         the server's own directory behind the volume
#   THBED_NOLOCKS       a FUSE mount whose file system refuses record locks
#   THBED_LOG           the daemons' logs
# Its exit status is COMMAND's. Each mount is its own client process talking
# TCP to the server, so a byte written on one host reaches the other only
# through the server, as between two machines.
#
# The added round trip: this kernel has no netem, so each host's link runs
# through a hub and a wire filter in user space. The host's veth end in the
# server moves from the network's bridge to a bridge of its own, with tap
# device A; tap B is on the network's bridge; vde_switch (a hub on tap A)
# and wirefilter (from the hub to tap B) carry every frame between the two,
# the filter holding it half the round trip in each direction (whole
# milliseconds: the filter's clock has no finer steps, so an odd round trip
# is split one more towards the server). Both run in
# the server's namespace, started with setsid and </dev/null, never through
# dpipe, which damages frames. With a filter in the way the hosts and the
# server know each other's addresses from static ARP entries, so no
# broadcast has to cross the filters.
#
# The mounts are made the way a BBS needs them: every read goes to the server
# (direct I/O, no attribute, entry or negative caching in the kernel, the
# volume's caching translators off). Record locks are the volume's own, kept
# by the server for both clients.
#
# Everything lives in a private mount namespace and a private process
# namespace, with /run, the glusterd state and the logs on tmpfs there: the
# machine's own /run, /var/lib/glusterd and /var/log/glusterfs are never
# touched, two beds can run at once, and when this script ends, however it
# ends, the kernel ends every process the bed started and drops its mounts
# and network namespaces. On an ordinary way out it also takes the bed down
# itself, in order, each process by its id.
#
# Skipped with one line and exit status 77 where it cannot run: not root, no
# namespaces or veth pairs, no FUSE, GlusterFS not installed.
set -u

SKIP=77
VOL=tallyhold
SRVIP=10.211.0.1

skip() {
    echo "multihost: skipped: $*"
    exit $SKIP
}

if [ -z "${THBED_INSIDE:-}" ]; then
    [ $# -gt 0 ] || { echo "usage: bed.sh COMMAND [ARG...]" >&2; exit 2; }
    [ "$(id -u)" = 0 ] || skip "needs root for namespaces and FUSE mounts"
    hosts=${THBED_HOSTS:-2}
    [[ "$hosts" =~ ^[0-9]+$ ]] && ((hosts >= 2 && hosts <= 26)) ||
        { echo "bed.sh: THBED_HOSTS must be 2 to 26" >&2; exit 2; }
    [[ "${THBED_DELAY:-0}" =~ ^[0-9]+$ ]] ||
        { echo "bed.sh: THBED_DELAY must be whole milliseconds" >&2; exit 2; }
    tools="unshare nsenter ip glusterd gluster glusterfs"
    [ "${THBED_DELAY:-0}" = 0 ] || tools="$tools vde_switch wirefilter setsid ping"
    for c in $tools; do
        command -v $c >/dev/null 2>&1 ||
            skip "$c is missing (tools/deps.sh installs glusterfs-server, glusterfs-client, vde-switch and vde-wirefilter as root)"
    done
    [ -c /dev/fuse ] || skip "no /dev/fuse"
    unshare --mount --pid --fork --net true 2>/dev/null || skip "cannot make namespaces"
    [ "$1" = --check ] && exit 0
    # Our copy inside is the process namespace's first process. unshare
    # ignores SIGTERM and SIGINT, so a signal to us ends unshare instead, and
    # --kill-child passes it on: the copy inside takes the bed down, and its
    # end takes whatever is left with it.
    THBED_INSIDE=1 unshare --mount --propagation private --pid --fork \
        --mount-proc --kill-child=SIGTERM bash "$(readlink -f "$0")" "$@" &
    inner=$!
    trap 'kill -KILL $inner' TERM INT HUP
    wait $inner
    exit $?
fi

# ---- inside the bed's own namespaces ------------------------------------------

ROOT=/run/tallyhold-bed
LOG=$ROOT/log
HOSTS=${THBED_HOSTS:-2}
DELAY=${THBED_DELAY:-0}
NAMES=()
for ((i = 0; i < HOSTS; i++)); do NAMES+=("$(printf "\\$(printf %o $((97 + i)))")"); done
gdpid="" nlpid="" cmdpid=""
declare -A mpid  # each host's client process

# Waits up to $2 tenths of a second for process $1 to go; then kills it.
stop() {
    local pid=$1 tenths=$2 i
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for ((i = 0; i < tenths; i++)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
}

unmount() {
    local dir=$1 pid=$2 i
    if mountpoint -q "$dir"; then
        umount "$dir" 2>/dev/null || umount -l "$dir"
    fi
    # the client ends by itself once its mount is gone
    for ((i = 0; i < 30; i++)); do
        [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    stop "$pid" 20
}

teardown() {
    trap - EXIT INT TERM HUP
    [ -n "$cmdpid" ] && stop "-$cmdpid" 30  # the command's whole process group
    local h
    for h in "${NAMES[@]}"; do unmount $ROOT/$h "${mpid[$h]:-}"; done
    unmount $ROOT/nolocks "$nlpid"
    if [ -n "$gdpid" ]; then
        timeout 20 nsenter --net=/run/netns/server gluster --mode=script volume stop $VOL \
            >/dev/null 2>&1
        stop "$gdpid" 30
    fi
    # the brick process glusterd started, should the stop have missed it
    for f in /run/gluster/vols/$VOL/*.pid; do
        [ -f "$f" ] && stop "$(cat "$f")" 30
    done
    # the hubs and filters, each in a session of its own
    for f in $ROOT/vde/*.pid; do
        [ -f "$f" ] && stop "-$(cat "$f")" 10
    done
    for ns in server "${NAMES[@]}"; do
        [ -e /run/netns/$ns ] && ip netns del $ns
    done
}

fail() {
    echo "multihost: $*" >&2
    grep -h ' [EC] \[' $LOG/*.log /var/log/glusterfs/bricks/*.log 2>/dev/null | tail -20 >&2
    teardown
    exit 1
}

trap teardown EXIT
trap 'teardown; exit 143' TERM
trap 'teardown; exit 130' INT
trap 'teardown; exit 129' HUP

mount -t tmpfs -o mode=0755 tmpfs /run || fail "cannot mount a tmpfs on /run"
mount -t tmpfs tmpfs /var/log/glusterfs 2>/dev/null ||
    { mkdir -p /var/log/glusterfs && mount -t tmpfs tmpfs /var/log/glusterfs; } ||
    fail "cannot mount a tmpfs on /var/log/glusterfs"
mkdir -p /run/netns /run/gluster $LOG $ROOT/glusterd $ROOT/brick $ROOT/nolocks \
    $ROOT/nolocks-dir $ROOT/vde
for h in "${NAMES[@]}"; do mkdir -p $ROOT/$h; done

# ---- network: a bridge in the server, one veth pair to each host ---------------

insrv() { nsenter --net=/run/netns/server "$@"; }

net() {
    ip netns add server || return 1
    ip -n server link set lo up || return 1
    # An address of its own: a bridge takes its lowest port's otherwise, and
    # would take another when the taps come, behind the static ARP entries.
    ip -n server link add br0 address 02:11:00:00:00:01 type bridge &&
        ip -n server addr add $SRVIP/24 dev br0 &&
        ip -n server link set br0 up || return 1
    local h n=2
    for h in "${NAMES[@]}"; do
        ip netns add $h && ip -n $h link set lo up &&
            ip -n $h link add eth0 type veth peer name to$h netns server &&
            ip -n server link set to$h master br0 up &&
            ip -n $h addr add 10.211.0.$n/24 dev eth0 &&
            ip -n $h link set eth0 up || return 1
        n=$((n + 1))
    done
}

mac() { ip -n "$1" -o link show "$2" | sed -n 's#.*link/ether \([0-9a-f:]*\).*#\1#p'; }

# Static ARP both ways: the server's bridge for every host, every host for
# the server. Hosts talk only to the server.
arp() {
    local srvmac h n=2
    srvmac=$(mac server br0)
    [ -n "$srvmac" ] || return 1
    for h in "${NAMES[@]}"; do
        ip -n $h neigh replace $SRVIP lladdr $srvmac dev eth0 nud permanent &&
            ip -n server neigh replace 10.211.0.$n lladdr "$(mac $h eth0)" dev br0 \
                nud permanent || return 1
        n=$((n + 1))
    done
}

# The round trip on host h's link: its veth end onto a bridge of its own
# with tap A, tap B onto the network's bridge, and between the taps a hub
# and a filter that holds every frame half the round trip each way.
slowlink() {
    local h=$1 there=$(((DELAY + 1) / 2)) back=$((DELAY / 2))
    ip -n server link add s${h}br type bridge &&
        ip -n server link set to$h nomaster &&
        ip -n server link set to$h master s${h}br &&
        ip -n server tuntap add dev s${h}ta mode tap &&
        ip -n server tuntap add dev s${h}tb mode tap &&
        ip -n server link set s${h}ta master s${h}br up &&
        ip -n server link set s${h}tb master br0 up &&
        ip -n server link set s${h}br up || return 1
    insrv vde_switch --daemon --hub --tap s${h}ta --sock $ROOT/vde/$h \
        --pidfile $ROOT/vde/sw$h.pid </dev/null >$LOG/vde-$h.log 2>&1 || return 1
    # wirefilter reads commands from its standard input and ends at its end:
    # an input that never ends keeps it running, in a session of its own
    insrv setsid -f sh -c 'echo $$ >'$ROOT/vde/wf$h.pid'; exec sleep infinity | wirefilter -v '$ROOT/vde/$h':tap://s'$h'tb -d LR'$there' -d RL'$back \
        </dev/null >$LOG/wirefilter-$h.log 2>&1 || return 1
}

net 2>$LOG/net.log || { teardown; skip "cannot make network namespaces and veth pairs: $(head -1 $LOG/net.log)"; }
arp 2>>$LOG/net.log || fail "cannot set the static ARP entries: $(tail -1 $LOG/net.log)"
if [ "$DELAY" != 0 ]; then
    for h in "${NAMES[@]}"; do
        slowlink $h 2>>$LOG/net.log || fail "cannot delay host $h's link: $(tail -1 $LOG/net.log)"
    done
    # the filters are up once a ping crosses each of them
    for h in "${NAMES[@]}"; do
        for ((i = 0; i < 50; i++)); do
            nsenter --net=/run/netns/$h ping -c1 -W1 -q $SRVIP >/dev/null 2>&1 && break
            sleep 0.1
        done
        ((i < 50)) || fail "host $h does not reach the server through its filter"
    done
fi

# ---- the server: glusterd# ---- the server: glusterd, then one volume of one brick ------------------------

sed "s#option working-directory .*#option working-directory $ROOT/glusterd#" \
    /etc/glusterfs/glusterd.vol >$ROOT/glusterd.vol || fail "no /etc/glusterfs/glusterd.vol"
insrv glusterd -N -f $ROOT/glusterd.vol -l $LOG/glusterd.log &
gdpid=$!
for ((i = 0; i < 150; i++)); do
    insrv gluster --mode=script pool list >/dev/null 2>&1 && break
    kill -0 $gdpid 2>/dev/null || fail "glusterd ended at start"
    sleep 0.1
done
((i < 150)) || fail "glusterd did not answer within 15 seconds"

# no caching on the way: every read is answered by the brick
insrv gluster --mode=script volume create $VOL $SRVIP:$ROOT/brick force >$LOG/cli.log 2>&1 &&
    insrv gluster --mode=script volume set $VOL \
        performance.write-behind off performance.read-ahead off performance.io-cache off \
        performance.quick-read off performance.open-behind off performance.stat-prefetch off \
        >>$LOG/cli.log 2>&1 &&
    insrv gluster --mode=script volume start $VOL >>$LOG/cli.log 2>&1 ||
    fail "the volume could not be made: $(tail -1 $LOG/cli.log)"

# ---- the two hosts' mounts, and one without record locks -----------------------

mountvol() {
    nsenter --net=/run/netns/$1 glusterfs -N --volfile-server=$SRVIP --volfile-id=$VOL \
        --direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0 --negative-timeout=0 \
        -l $LOG/$1.log $ROOT/$1 &
}
for h in "${NAMES[@]}"; do
    mountvol $h
    mpid[$h]=$!
done

# A local file system behind FUSE with no lock translator: it answers every
# lock request with ENOSYS, as a network file system without lock support
# refuses them.
cat >$ROOT/nolocks.vol <<EOF
volume nolocks
    type storage/posix
    option directory $ROOT/nolocks-dir
end-volume
EOF
glusterfs -N -f $ROOT/nolocks.vol -l $LOG/nolocks.log $ROOT/nolocks &
nlpid=$!

for ((i = 0; i < 150; i++)); do
    up=1
    for h in "${NAMES[@]}" nolocks; do mountpoint -q $ROOT/$h || up=0; done
    ((up)) && break
    sleep 0.1
done
((i < 150)) || fail "the mounts were not there within 15 seconds"
# a file written on one host is read on every other: the volume is shared
echo $$ >$ROOT/a/.bed || fail "host a cannot write the volume"
for h in "${NAMES[@]:1}"; do
    [ "$(cat $ROOT/$h/.bed)" = $$ ] || fail "host $h does not see what host a wrote"
done
rm $ROOT/b/.bed

THBED_MOUNTS="" THBED_NETS=""
for h in "${NAMES[@]}"; do
    THBED_MOUNTS="$THBED_MOUNTS${THBED_MOUNTS:+ }$ROOT/$h"
    THBED_NETS="$THBED_NETS${THBED_NETS:+ }/run/netns/$h"
done
export THBED_MOUNTS THBED_NETS THBED_NET_SERVER=/run/netns/server THBED_VOL=$VOL
export THBED_DELAY=$DELAY THBED_HOSTS=$HOSTS
export THBED_A=$ROOT/a THBED_B=$ROOT/b THBED_BRICK=$ROOT/brick THBED_NOLOCKS=$ROOT/nolocks
export THBED_NET_A=/run/netns/a THBED_NET_B=/run/netns/b THBED_LOG=$LOG
unset THBED_INSIDE

# In the background, in a process group of its own, so a signal to the bed is
# acted on at once and the command can be stopped as a whole.
set -m
"$@" &
cmdpid=$!
set +m
wait $cmdpid
status=$?
cmdpid=""
teardown
exit $status
