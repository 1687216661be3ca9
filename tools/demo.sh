#!/bin/sh
# make demo: a sample BBS in a folder of its own, and the door on one of its
# nodes in this terminal. Run it in a second terminal with another --node to
# have two callers on the same BBS.
#
#   sh tools/demo.sh [--node N] [--sysop | --user [U]] [--color | --mono | --plain]
#                    [--utf8 | --cp437] [--rows R] [--reset] [--dir DIR]
#                    [--telnet PORT] [--dropfile xtrn|door32|doorsys|dorinfo]
#                    [--lang de] [--league]
#
# The BBS is laid out by build/thbbs (the host stand-in) the first time, or
# again after --reset; a caller is logged on, the door runs, and the caller is
# logged off when it ends. Builds nothing: `make demo` has built it already.
#
# --utf8 is for a terminal that speaks UTF-8 (most do today): the door sends
# the PC character set's glyphs in UTF-8 and reads UTF-8 keys. Without
# either, the locale says which (LC_ALL, else LC_CTYPE, else LANG, as a C
# program takes them); --cp437 forces the PC character set.
#
# --user U: the sample caller with user number U (2, the default, to 8) at
# level 20: a second demo on another node as --user 3 is a second caller,
# who can vote on what the first one asked.
#
# --node N: a node that is busy (a sample caller, or another demo) is left
# alone; the demo says which nodes are free. A node a killed demo left busy
# is logged off at the next start, once its door has gone.
#
# --telnet PORT: the door takes callers on 127.0.0.1:PORT instead of this
# terminal (loopback only), one at a time, through build/thlisten, as a host
# hands a door the caller's connection: `telnet 127.0.0.1 PORT` from another
# terminal. Each caller is logged on when he connects and off when he leaves;
# his screen height comes from his window unless --rows gives it. Ctrl-C here
# stops it, hanging up a caller who is still on.
#
# --dropfile KIND: the drop file of another kind of host, which keeps no node
# file; the door runs as it would there (Ctrl-U and Ctrl-P say so).
#
# --lang de: the door in German, through a settings file of its own
# (ballot/tallyhold-de.ini, the demo's settings with [texts] file =
# texts.de.txt, the translation shipped in docs/), given with --config: a
# second node can run in German beside an English one.
#
# --league: the door on a board of a small league of three (demo/league/101,
# 21:1/101, with the hub 21:1/100 and a member 21:1/102 beside it, each a
# sample BBS of its own), where two questions asked on the other boards are
# voted on all three. Before the door starts, each board exports, the
# packets go to their links' inbounds as a mailer would carry them (the
# guide's "League polls" sets up binkd for this), and each imports: votes
# cast in the last run reach the other boards' totals at the next start.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLYHOLD_BUILD:-$here/build}
demo=$here/demo
node=1
who=sysop
caller=2
term=Y termopt=--color
charset=
port=
rows=
drop=xtrn
lang=
league=0
reset=0

say() { printf '%s\n' "$*" >&2; }
usage() {
    say "usage: sh tools/demo.sh [--node N] [--sysop | --user [U]] [--color | --mono | --plain]"
    say "                        [--utf8 | --cp437] [--rows R] [--reset] [--dir DIR]"
    say "                        [--telnet PORT] [--dropfile xtrn|door32|doorsys|dorinfo]"
    say "                        [--lang de] [--league]"
    exit 2
}
number() {
    case $2 in
        ''|*[!0-9]*) say "demo: $1 wants a number, not '$2'"; usage ;;
    esac
}

while [ $# -gt 0 ]; do
    case $1 in
        --node) [ $# -ge 2 ] || usage; number --node "$2"; node=$2; shift ;;
        --sysop) who=sysop ;;
        --user) who=user
            case ${2:-} in
                ''|*[!0-9]*) ;;
                *) [ "$2" -ge 2 ] || { say "demo: --user takes a sample caller, 2 to 8; 1 is --sysop"; usage; }
                   caller=$2; shift ;;
            esac ;;
        --color|--colour) term=Y termopt=--color ;;
        --mono) term=M termopt=--mono ;;
        --plain) term=N termopt=--plain ;;
        --utf8|--cp437) charset=$1 ;;
        --telnet) [ $# -ge 2 ] || usage; number --telnet "$2"; port=$2; shift ;;
        --rows) [ $# -ge 2 ] || usage; number --rows "$2"; rows=$2; shift ;;
        --dropfile) [ $# -ge 2 ] || usage
            case $2 in xtrn|door32|doorsys|dorinfo) drop=$2 ;;
                *) say "demo: --dropfile is xtrn, door32, doorsys or dorinfo, not '$2'"; usage ;;
            esac; shift ;;
        --lang) [ $# -ge 2 ] || usage
            case $2 in de) lang=$2 ;;
                *) say "demo: --lang is de (German), not '$2'"; usage ;;
            esac; shift ;;
        --league) league=1 ;;
        --reset) reset=1 ;;
        --dir) [ $# -ge 2 ] || usage; demo=$2; shift ;;
        -h|--help) usage ;;
        *) say "demo: unknown option '$1'"; usage ;;
    esac
    shift
done

build=$(cd "$build" 2>/dev/null && pwd) || build=${TALLYHOLD_BUILD:-$here/build}
for prog in thbbs tallyhold thlisten tallyhold-admin; do
    if [ ! -x "$build/$prog" ]; then
        say "demo: $build/$prog is missing; run 'make demo', which builds it first"
        exit 1
    fi
done

# --reset removes only what thbbs lays out (and the league's boards), never
# the folder itself
if [ "$reset" = 1 ]; then
    rm -rf "$demo/ctrl" "$demo/data" "$demo/ballot" "$demo"/node[0-9]* "$demo/league"
fi

# --league: three boards of one league, laid out once; a round of the
# exchange at every start; the demo then runs on the middle one
league_board() {  # ADDRESS-NODE NAME LINKS
    b=$lg/$1
    "$build/thbbs" setup "$b" --sample >/dev/null || return 1
    mkdir -p "$b/outbound" "$b/inbound" || return 1
    cat > "$b/ballot/tallyhold.ini" <<INI || return 1
; A board of the demo's league; tallyhold-admin league status shows it.
[results]
style = bars

[league]
name = demoleague
address = 21:1/$1
board = $2
links = $3
outbound = $b/outbound
inbound = $b/inbound
key_file = league.key
INI
    (umask 077 && cp "$lg/league.key" "$b/ballot/league.key") || return 1
    "$build/tallyhold-admin" -C "$b/ballot" init >/dev/null || return 1
}
league_admin() { b=$1; shift; "$build/tallyhold-admin" -C "$lg/$b/ballot" "$@"; }
# the number league question ID has on a board
league_number() { league_admin "$1" league list | awk -v id="$2" '$1 == id { print $3 }'; }
league_votes() {  # BOARD QUESTION USER:ANSWER...
    b=$lg/$1 n=$2; shift 2
    for v in "$@"; do
        u=${v%:*} a=${v#*:}
        "$build/thbbs" logon "$b" 1 --user "$u" --level 20 --term N --rows 0 >/dev/null &&
            printf 'V%s\r%s QQ' "$n" "$a" |
            (cd "$b/ballot" && "$build/tallyhold" ../node1/ >/dev/null 2>&1)
        "$build/thbbs" logoff "$b" 1 >/dev/null
    done
}
# every board exports; what each attached for a link goes to that link's
# inbound, as the mailer's session would carry it (deleting it once sent,
# as the ^ of its line asks); every board imports
league_round() {
    for b in 100 101 102; do league_admin "$b" league export >/dev/null || return 1; done
    for b in 100 101 102; do
        for flo in "$lg/$b"/outbound/*.flo; do
            [ -f "$flo" ] || continue
            to=$(basename "$flo" .flo)  # 0001NNNN: net 1, node NNNN in hex
            to=$((0x${to#0001}))
            while IFS= read -r line; do
                f=${line#^}
                [ -f "$f" ] && mv "$f" "$lg/$to/inbound/"
            done < "$flo"
            rm -f "$flo"
        done
    done
    for b in 100 101 102; do league_admin "$b" league import >/dev/null || return 1; done
}
if [ "$league" = 1 ]; then
    lg=$demo/league
    if [ ! -f "$lg/101/ballot/ballotlg.dat" ]; then
        rm -rf "$lg" && mkdir -p "$lg" || exit 1
        (umask 077 && "$build/tallyhold-admin" league key > "$lg/league.key") || exit 1
        league_board 100 "The Demo Hub" "21:1/101 21:1/102" &&
            league_board 101 "Riverside BBS" "21:1/100" &&
            league_board 102 "Eastgate Node" "21:1/100" || exit 1
        n=$(league_admin 100 add "Which network should the league join next?" \
            "fsxNet" "FidoNet" "A network of our own") &&
            league_admin 100 league share "$n" >/dev/null || exit 1
        m=$(league_admin 102 add "How many nodes should a board run?" \
            "One" "Two to four" "Five or more") &&
            league_admin 102 league share "$m" >/dev/null || exit 1
        league_round && league_round || exit 1
        # the stand-in boards' callers vote there, by the door, each on the
        # number the question has on his board
        league_votes 100 "$n" 2:1 3:1 4:2 5:3
        league_votes 102 "$(league_number 102 21:1/100#1)" 2:2 3:2 4:1
        league_votes 102 "$m" 5:1 6:2
        league_votes 100 "$(league_number 100 21:1/102#1)" 2:3 3:1
        league_round && league_round || exit 1
        say "demo: laid out a league of three boards in $lg; this demo is 21:1/101, Riverside BBS"
    else
        # twice: what a member sent reaches the other member through the hub
        league_round && league_round || exit 1
        say "demo: the league's packets exchanged; this demo is 21:1/101, Riverside BBS"
    fi
    demo=$lg/101
fi
if [ ! -f "$demo/ctrl/NODE.DAB" ]; then
    "$build/thbbs" setup "$demo" --sample || exit 1
    say "demo: laid out a sample BBS in $demo"
fi

# This terminal's character set, unless the command line gave one; the
# demo says which it took, once the node is its own
charsetsaid=
if [ -z "$charset" ]; then
    locale=${LC_ALL:-${LC_CTYPE:-${LANG:-}}}
    case $locale in
        *[Uu][Tt][Ff]-8*|*[Uu][Tt][Ff]8*) charset=--utf8
            charsetsaid="UTF-8, as the locale $locale says; --cp437 for the PC character set" ;;
        '') charset=--cp437
            charsetsaid="the PC character set, as no locale is set (LC_ALL, LC_CTYPE, LANG); --utf8 for a UTF-8 terminal" ;;
        *) charset=--cp437
            charsetsaid="the PC character set, as the locale $locale says; --utf8 for a UTF-8 terminal" ;;
    esac
fi

# A node with a caller on it is not taken over: status 0 is waiting for a call.
statuses() { od -An -v -tu1 -w15 "$demo/ctrl/NODE.DAB" | awk '{ print $1 }'; }
nodes=$(statuses | wc -l)

# Each demo's door leaves its process number in its node's folder while it
# runs (door.pid). A demo killed outright (SIGKILL, a window closed under
# it) runs no trap and leaves its node busy; so a node marked in use whose
# door has gone is logged off here. A door still running keeps its node:
# whatever lives under that number as a door (or as the shell about to
# become one) counts as alive, so a doubt never frees a node.
doorlives() {
    pid=$(cat "$1" 2>/dev/null) || return 1
    case $pid in ''|*[!0-9]*) return 1 ;; esac
    [ -d /proc/self ] || return 0  # no way to tell: alive
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
    state=${stat##*) } state=${state%% *}
    [ "$state" != Z ] || return 1  # ended, not yet waited for
    case $(cat "/proc/$pid/comm" 2>/dev/null) in tallyhold|sh|'') return 0 ;; esac
    return 1
}
n=0
for st in $(statuses); do
    n=$((n + 1))
    pidfile=$demo/node$n/door.pid
    [ -f "$pidfile" ] || continue
    doorlives "$pidfile" && continue
    if [ "$st" != 0 ]; then
        "$build/thbbs" logoff "$demo" "$n" || exit 1
        say "demo: node $n was left busy by a demo whose door has gone; logged it off"
    fi
    rm -f "$pidfile"
done
free=$(statuses | awk '$1 == 0 { printf "%s%d", sep, NR; sep = " " }')
if [ "$node" -lt 1 ] || [ "$node" -gt "$nodes" ]; then
    say "demo: the sample BBS has nodes 1 to $nodes; free now: ${free:-none}"
    exit 2
fi
if [ "$(statuses | sed -n "${node}p")" != 0 ]; then
    say "demo: node $node is busy (a sample caller, or another demo); free now: ${free:-none}"
    say "demo: $build/thbbs logoff $demo $node frees a node a killed demo left behind"
    exit 1
fi

# The settings that turn on all the door's callers' polls, and sample polls
# asked by sample callers on different days, written by the sysop's tool and
# voted on by sample callers through the door itself: once, in a ballot
# folder that has no settings yet (a BBS laid out before they existed too).
sample_polls() {
    ballot=$demo/ballot
    admin() { "$build/tallyhold-admin" -C "$ballot" "$@" >/dev/null; }
    day() { date -d "$1" +%Y-%m-%d; }
    # votes cast as the sample callers (user:answer), keys through a pipe, on
    # the node the demo is about to use, which is free; never by a question's
    # author, whose vote screen asks first whether to close or delete it
    votes() {
        n=$1; shift
        for v in "$@"; do
            u=${v%:*} a=${v#*:}
            "$build/thbbs" logon "$demo" "$node" --user "$u" --level 20 --term N --rows 0 \
                >/dev/null &&
                printf 'V%s\r%s QQ' "$n" "$a" |
                (cd "$ballot" && "$build/tallyhold" "../node$node/" >/dev/null 2>&1)
            "$build/thbbs" logoff "$demo" "$node" >/dev/null
        done
    }
    cat > "$ballot/tallyhold.ini" <<'INI'
; The demo's settings: every feature of the callers' polls turned on.
; tallyhold-admin -C demo/ballot config shows each key and where it came from.
[callers]
add = yes
level = 10
open_limit = 3

[questions]
write_ins = yes
changes = yes
results = always

[results]
style = bars

[log]
file = tallyhold.log
answers = yes

; The sysop's own menu screen, menu.ans (menu.asc for a caller without
; ANSI), beside the ballot files: the sample of docs/screens, which offers G.
[door]
show_minutes = yes
hangup = yes
INI
    for screen in menu.ans menu.asc; do
        cp "$here/docs/screens/$screen" "$ballot/$screen" || return 1
    done
    n=$("$build/tallyhold-admin" -C "$ballot" add --author "Bram Okafor" --user 3 \
        --added "$(day '12 days ago')" --write-ins \
        "Which kind of door game should come next?" \
        "A space trading game" "A fantasy adventure" "A word puzzle") || return 1
    votes "$n" 1:1 4:2 5:1
    n=$("$build/tallyhold-admin" -C "$ballot" add --author "Ilse Marrow" --user 4 \
        --added "$(day '3 days ago')" --closes "$(day tomorrow) 20:00" --write-ins=no \
        "Should the board stay up through the holidays?" "Yes" "No" "Only at night") ||
        return 1
    votes "$n" 1:1 3:1 6:3
    n=$("$build/tallyhold-admin" -C "$ballot" add --author "Quill Ashby" --user 5 \
        --added "$(day '30 days ago')" --write-ins=no \
        "What colour should the new logon banner be?" "Blue" "Green" "Amber") || return 1
    votes "$n" 1:3 3:3 4:1 6:2 8:3
    admin set "$n" --closes "$(day '5 days ago')"
    n=$("$build/tallyhold-admin" -C "$ballot" add --author "Dov Kettering" --user 6 \
        --added "$(day '6 days ago')" --results voted --write-ins=no \
        "How do you reach the board most often?" "Telnet" "SSH" "A dial-up modem, still") ||
        return 1
    votes "$n" 3:1 4:2 5:1
    say "demo: laid out $ballot/tallyhold.ini, a menu screen of the sysop's own and four sample polls"
}
if [ ! -f "$demo/ballot/tallyhold.ini" ]; then
    sample_polls || exit 1
fi

# --lang: the demo's settings and the translation's texts file, made afresh
# at each start so they follow the demo's settings and the shipped file
langopt=
if [ -n "$lang" ]; then
    cp "$here/docs/texts.$lang.txt" "$demo/ballot/texts.$lang.txt" || exit 1
    { cat "$demo/ballot/tallyhold.ini" &&
        printf '\n[texts]\nfile = texts.%s.txt\n' "$lang"; } >"$demo/ballot/tallyhold-$lang.ini" ||
        exit 1
    langopt=--config=tallyhold-$lang.ini
fi

# On a telnet port, each caller gets this script again on his connection.
# Rows 0 in the drop file leave the height to the caller's window.
if [ -n "$port" ]; then
    if [ "$port" = 0 ]; then
        say "demo: the door takes callers with: telnet 127.0.0.1 and the port named below (Ctrl-C stops it)"
    else
        say "demo: the door takes callers with: telnet 127.0.0.1 $port (Ctrl-C stops it)"
    fi
    exec "$build/thlisten" "$port" sh "$here/tools/demo.sh" --dir "$demo" --node "$node" \
        --"$who" $([ "$who" = user ] && echo "$caller") "$termopt" ${charset:+"$charset"} --rows "${rows:-0}" --dropfile "$drop" ${lang:+--lang "$lang"}
fi

# the caller's screen: as many rows as this terminal has, else 24
if [ -z "$rows" ]; then
    [ -t 0 ] && rows=$(stty size 2>/dev/null | cut -d' ' -f1)
    case $rows in ''|*[!0-9]*|0) rows=24 ;; esac
fi

# user 1 is the sample BBS's sysop, the others ordinary callers
if [ "$who" = sysop ]; then
    user=1 level=99
else
    user=$caller level=20
fi
"$build/thbbs" logon "$demo" "$node" --user "$user" --level "$level" \
    --term "$term" --rows "$rows" --dropfile "$drop" || exit 1

# the node goes back to waiting for a call however the door ends: here, or
# at the next start when this script is killed outright
doorpid=$demo/node$node/door.pid
trap 'rm -f "$doorpid"; "$build/thbbs" logoff "$demo" "$node"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# One ballot directory for every node; the node directory is the argument.
# Only DORINFO1.DEF is found without being named.
if [ "$drop" = dorinfo ]; then
    set -- --dropfile "../node$node/DORINFO$node.DEF"
else
    set -- "../node$node/"
fi
[ -n "$charsetsaid" ] && say "demo: $charsetsaid"
# the door's own process number, written by the shell that becomes the door
(cd "$demo/ballot" &&
    exec sh -c 'echo $$ >"$0" && exec "$@"' "$doorpid" "$build/tallyhold" ${charset:+"$charset"} ${langopt:+"$langopt"} "$@")
status=$?
exit $status
