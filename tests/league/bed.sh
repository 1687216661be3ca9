#!/usr/bin/env bash
# The league test bed: three to five boards, each in a network namespace of
# its own with its own Debian binkd, one hub and its members, as a league of
# boards on an FTN network runs.
#
#   bed.sh --check        only says, in one line, why the bed cannot run
#   bed.sh up N [--mesh]  N boards (3 to 5), left running; --mesh: every board
#                         links every other and runs a daemon, none a hub
#   bed.sh down [--remove]  every binkd stopped by its pid, namespaces and
#                         links gone; --remove removes the boards' folders too
#   bed.sh start I        board I's binkd as a daemon that answers calls (up
#                         starts the hub's, or with --mesh every board's)
#   bed.sh stop I         board I's daemon stopped, by its pid
#   bed.sh poll I [J]     board I calls board J (default: the hub) once, sends
#                         and fetches what waits, and returns when the queue is
#                         empty (binkd -p -P), as a member's cron line does
#   bed.sh in I CMD...    runs CMD in board I's network namespace
#
#   THLG_ROOT=DIR         the boards' folders (default /tmp/thlg-bed)
#   TALLYHOLD_BUILD=DIR   where thbbs is (default: the repository's build/)
#
# Board 1 is the hub, 21:1/100, at 10.212.0.1; board I is 21:1/(99+I) at
# 10.212.0.I, in network namespace thlg-bI. Every board's eth0 is one end of
# a veth pair whose other end is a port of bridge br0 in namespace thlg-br.
# Board I's folder, $THLG_ROOT/bI:
#   bbs/              a BBS made by thbbs setup (ctrl, data, ballot); its
#                     ballot/tallyhold.ini has the [league] section and
#                     ballot/league.key the league's key (0600)
#   binkd.conf        its binkd's configuration; binkd.log its log
#   inbound/          where binkd puts what arrives in a password-protected
#                     session (the league's inbound); insecure/ the rest
#   outbound/         its BSO outbound for zone 21; tmp/ binkd's temp inbound
#   hook.sh           binkd's exec hook for every *.thl received: it writes the
#                     file's name into hook.log and, when the file hook.on is
#                     there, runs tallyhold-admin league import and export,
#                     then writes "done"
# Every link has a session password of its own (CRAM-MD5 required).
#
# The hub runs as a daemon and holds the members' mail (flavour hold): the
# members poll it, as the members of a league usually do (a member's board
# need not take calls from the net). Members send with flavour normal. In a
# mesh every board's daemon holds its mail for the others until they call.
#
# Skipped with one line and exit status 77 where it cannot run: not root, no
# binkd, no ip netns or veth pairs.
set -u

SKIP=77
ROOT=${THLG_ROOT:-/tmp/thlg-bed}
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${TALLYHOLD_BUILD:-$HERE/../../build}
LOCK=/run/thlg-bed.lock
NET=10.212.0
PORT=24554

skip() {
    echo "league bed: skipped: $*"
    exit $SKIP
}

die() {
    echo "bed.sh: $*" >&2
    exit 1
}

check() {
    [ "$(id -u)" = 0 ] || skip "needs root for network namespaces"
    local c
    for c in binkd ip ss flock timeout; do
        command -v $c >/dev/null 2>&1 ||
            skip "$c is missing (tools/deps.sh installs binkd and iproute2 as root)"
    done
    # a namespace and a veth pair of our own, made and removed again
    local t=thlg-check$$
    ip netns add $t 2>/dev/null || skip "cannot make network namespaces (ip netns)"
    if ! ip -n $t link add c0 type veth peer name c1 2>/dev/null; then
        ip netns del $t
        skip "cannot make veth pairs"
    fi
    ip netns del $t
}

addr() { echo "21:1/$((99 + $1))"; }     # board I's FTN address
bso() { printf '%04x%04x' 1 $((99 + $1)); }  # its BSO name in zone 21
hexkey() { od -An -tx1 -N32 /dev/urandom | tr -d ' \n'; }

# Stops process $1, waiting up to $2 tenths of a second before killing it.
stoppid() {
    local pid=$1 tenths=$2 i
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for ((i = 0; i < tenths; i++)); do
        # gone, or a zombie its parent has yet to reap
        case $(ps -o stat= -p "$pid" 2>/dev/null) in "" | Z*) return 0 ;; esac
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
}

# binkd.conf of board $1 with links $2...; $pw[i-j] the session passwords
conf() {
    local i=$1 d=$ROOT/b$1 j host
    shift
    cat >"$d/binkd.conf" <<EOF
domain thlg $d/outbound 21
address $(addr $i)@thlg
sysname "Board $i"
location "League bed"
sysop "Sysop of board $i"
nodeinfo TCP,BINKP
log $d/binkd.log
loglevel 4
pid-file $d/binkd.pid
iport $PORT
oport $PORT
inbound $d/inbound
inbound-nonsecure $d/insecure
temp-inbound $d/tmp
call-delay 1
rescan-delay 2
try 3
hold 5s
send-if-pwd
remove-try-files
kill-dup-partial-files
kill-old-bsy 4h
exec "$d/hook.sh *F" *.thl
EOF
    for j in "$@"; do
        # the hub is called at its address; members are not called, they poll
        # (in a mesh every board is called)
        host=-
        [ "$j" = 1 ] || ((MESH)) && host=$NET.$j
        echo "node $(addr $j)@thlg -md $host ${pw[$(pair $i $j)]}" >>"$d/binkd.conf"
    done
}

pair() { (($1 < $2)) && echo "$1-$2" || echo "$2-$1"; }

hook() {
    local d=$ROOT/b$1 admin
    admin=$(readlink -f "$BUILD/tallyhold-admin" 2>/dev/null || echo tallyhold-admin)
    cat >"$d/hook.sh" <<EOF
#!/bin/sh
# binkd runs this for every *.thl received, once the session is over
echo "\$1" >>$d/hook.log
if [ -f $d/hook.on ]; then
    $admin -C $d/bbs/ballot league import >>$d/hook.log 2>&1
    $admin -C $d/bbs/ballot league export >>$d/hook.log 2>&1
fi
echo done >>$d/hook.log
EOF
    chmod 755 "$d/hook.sh"
}

# the BBS and the [league] section of board $1 with links $2...
board() {
    local i=$1 d=$ROOT/b$1 links="" j flavour=normal
    shift
    for j in "$@"; do links="$links${links:+ }$(addr $j)"; done
    [ "$i" = 1 ] || ((MESH)) && flavour=hold
    if [ -x "$BUILD/thbbs" ]; then
        "$BUILD/thbbs" setup "$d/bbs" --nodes 4 >/dev/null || return 1
    else
        mkdir -p "$d/bbs/ballot" || return 1
    fi
    cat >>"$d/bbs/ballot/tallyhold.ini" <<EOF
[door]
board = Board $i

[league]
name = bedleague
address = $(addr $i)
links = $links
outbound = $d/outbound
inbound = $d/inbound
key_file = league.key
flavour = $flavour
accept = yes
EOF
    (umask 077 && echo "$KEY" >"$d/bbs/ballot/league.key")
}

up() {
    local n=$1 i j others
    mkdir -p "$ROOT" && echo "$n" >"$ROOT/boards" || die "cannot make $ROOT"
    KEY=$(hexkey)
    declare -gA pw
    for ((i = 2; i <= n; i++)); do pw[1-$i]=$(hexkey | cut -c1-16); done

    ip netns add thlg-br && ip -n thlg-br link set lo up &&
        ip -n thlg-br link add br0 type bridge && ip -n thlg-br link set br0 up ||
        return 1
    for ((i = 1; i <= n; i++)); do
        ip netns add thlg-b$i && ip -n thlg-b$i link set lo up &&
            ip -n thlg-b$i link add eth0 type veth peer name to$i netns thlg-br &&
            ip -n thlg-br link set to$i master br0 up &&
            ip -n thlg-b$i addr add $NET.$i/24 dev eth0 &&
            ip -n thlg-b$i link set eth0 up || return 1
        mkdir -p "$ROOT/b$i"/{inbound,insecure,outbound,tmp} || return 1
    done
    if ((MESH)); then
        for ((i = 1; i <= n; i++)); do
            for ((j = i + 1; j <= n; j++)); do pw[$i-$j]=$(hexkey | cut -c1-16); done
        done
        for ((i = 1; i <= n; i++)); do
            others=$(seq 1 $n | grep -vx $i)
            conf $i $others && board $i $others && hook $i && start $i || return 1
        done
        return 0
    fi
    conf 1 $(seq 2 $n) && board 1 $(seq 2 $n) && hook 1 || return 1
    for ((i = 2; i <= n; i++)); do
        conf $i 1 && board $i 1 && hook $i || return 1
    done
    start 1
}

start() {
    local i=$1 d=$ROOT/b$1 k
    [ -f "$d/binkd.conf" ] || die "no board $i"
    if [ -f "$d/binkd.pid" ] && kill -0 "$(cat "$d/binkd.pid")" 2>/dev/null; then
        die "board $i's binkd runs already"
    fi
    rm -f "$d/binkd.pid"
    # -s: it answers and never calls; the calls are the boards' polls, made
    # when a test (or a cron line) says, so no call of a daemon's own crosses
    # a poll in the same outbound
    ip netns exec thlg-b$i binkd -D -s -q "$d/binkd.conf" </dev/null >>"$d/binkd.out" 2>&1 9>&- ||
        die "board $i's binkd did not start: $(tail -1 "$d/binkd.log")"
    # up once it listens
    for ((k = 0; k < 50; k++)); do
        [ -f "$d/binkd.pid" ] && ip netns exec thlg-b$i ss -Hltn "sport = :$PORT" |
            grep -q . && return 0
        sleep 0.1
    done
    die "board $i's binkd does not listen within 5 seconds"
}

stop() {
    local d=$ROOT/b$1 pid
    [ -f "$d/binkd.pid" ] || return 0
    pid=$(cat "$d/binkd.pid")
    # a pid file left behind names another process by now, or none
    [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = binkd ] && stoppid "$pid" 50
    rm -f "$d/binkd.pid"
}

poll() {
    local i=$1 j=${2:-1} d=$ROOT/b$1
    [ -f "$d/binkd.conf" ] || die "no board $i"
    # -p: a client only, gone once the queue is empty; bounded in any case
    ip netns exec thlg-b$i timeout 60 binkd -p -q -P "$(addr $j)@thlg" "$d/binkd.conf" 9>&- \
        </dev/null >>"$d/binkd.out" 2>&1
}

down() {
    local i
    for ((i = 1; i <= 5; i++)); do stop $i; done
    for ns in /run/netns/thlg-b[0-9]* /run/netns/thlg-br; do
        [ -e "$ns" ] && ip netns del "$(basename "$ns")"
    done
    if [ "${1:-}" = --remove ]; then
        # only a folder this script made
        [ -f "$ROOT/boards" ] && rm -rf "$ROOT"
    fi
    return 0
}

[ $# -gt 0 ] ||
    die "usage: bed.sh --check | up N [--mesh] | down [--remove] | start I | stop I | poll I [J] | in I CMD..."
cmd=$1
shift
if [ "$cmd" = --check ]; then
    check
    exit 0
fi
[ "$cmd" = up ] && check

# one up or down at a time: the bed's names are fixed
lock() {
    exec 9>$LOCK || die "cannot open $LOCK"
    flock -w 60 9 || die "the bed is busy"
}
case $cmd in
up)
    lock
    MESH=0
    [ "${2:-}" = --mesh ] && MESH=1 && set -- "$1"
    [ $# = 1 ] && [[ "$1" =~ ^[3-5]$ ]] || die "up takes 3 to 5 boards (and --mesh for a mesh)"
    [ -e /run/netns/thlg-br ] && die "a bed is up already (bed.sh down first)"
    [ -e "$ROOT" ] && die "$ROOT is there already (bed.sh down --remove first)"
    trap 'down' EXIT  # a bed half made is taken down again
    up "$1" || { echo "bed.sh: up failed" >&2; exit 1; }
    trap - EXIT
    ;;
down)
    lock
    down "$@"
    ;;
start | stop)
    [ $# = 1 ] && [[ "$1" =~ ^[1-5]$ ]] || die "$cmd takes a board's number"
    $cmd "$1"
    ;;
poll)
    [ $# -ge 1 ] && [[ "$1" =~ ^[1-5]$ ]] || die "poll takes a board's number"
    poll "$@"
    ;;
in)
    [ $# -ge 2 ] && [[ "$1" =~ ^[1-5]$ ]] || die "in takes a board's number and a command"
    i=$1
    shift
    exec ip netns exec thlg-b$i "$@"
    ;;
*) die "no command $cmd" ;;
esac
