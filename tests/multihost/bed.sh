#!/usr/bin/env bash
# The two-host test bed: one GlusterFS volume shared by two "machines".
#
#   bed.sh COMMAND [ARG...]
#   bed.sh --check          only says, in one line, why the bed cannot run
#
# Builds, in namespaces of its own:
#   server  network namespace with the volume's glusterd and brick, on a
#           bridge at 10.211.0.1
#   host a  network namespace at 10.211.0.2; its FUSE client mounts the volume
#           on $THBED_A
#   host b  the same at 10.211.0.3, mounted on $THBED_B
# and runs COMMAND with these in its environment:
#   THBED_A, THBED_B    the two mounts of one volume
#   THBED_NET_A/_B      network namespaces to run a host's programs in
#                       (nsenter --net=$THBED_NET_A ...)
#   THBED_BRICK         the server's own directory behind the volume
#   THBED_NOLOCKS       a FUSE mount whose file system refuses record locks
#   THBED_LOG           the daemons' logs
# Its exit status is COMMAND's. Each mount is its own client process talking
# TCP to the server, so a byte written on one host reaches the other only
# through the server, as between two machines.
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
    for c in unshare nsenter ip glusterd gluster glusterfs; do
        command -v $c >/dev/null 2>&1 ||
            skip "$c is missing (tools/deps.sh installs glusterfs-server and glusterfs-client as root)"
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
gdpid="" apid="" bpid="" nlpid="" cmdpid=""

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
    unmount $ROOT/a "$apid"
    unmount $ROOT/b "$bpid"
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
    for ns in server a b; do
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
mkdir -p /run/netns /run/gluster $LOG $ROOT/glusterd $ROOT/brick $ROOT/a $ROOT/b \
    $ROOT/nolocks $ROOT/nolocks-dir

# ---- network: a bridge in the server, one veth pair to each host ---------------

net() {
    ip netns add server && ip netns add a && ip netns add b || return 1
    local ns
    for ns in server a b; do ip -n $ns link set lo up || return 1; done
    ip -n server link add br0 type bridge &&
        ip -n server addr add $SRVIP/24 dev br0 &&
        ip -n server link set br0 up || return 1
    local h=a n=2
    for h in a b; do
        ip -n $h link add eth0 type veth peer name to$h netns server &&
            ip -n server link set to$h master br0 up &&
            ip -n $h addr add 10.211.0.$n/24 dev eth0 &&
            ip -n $h link set eth0 up || return 1
        n=$((n + 1))
    done
}
net 2>$LOG/net.log || { teardown; skip "cannot make network namespaces and veth pairs: $(head -1 $LOG/net.log)"; }

# ---- the server: glusterd, then one volume of one brick ------------------------

insrv() { nsenter --net=/run/netns/server "$@"; }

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
mountvol a
apid=$!
mountvol b
bpid=$!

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
    mountpoint -q $ROOT/a && mountpoint -q $ROOT/b && mountpoint -q $ROOT/nolocks && break
    sleep 0.1
done
((i < 150)) || fail "the mounts were not there within 15 seconds"
# a file written on one host is read on the other: the volume is shared
echo $$ >$ROOT/a/.bed && [ "$(cat $ROOT/b/.bed)" = $$ ] && rm $ROOT/b/.bed ||
    fail "host b does not see what host a wrote"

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
