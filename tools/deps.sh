#!/bin/sh
# Packages the tests need beyond a fresh machine of this kind. Installs them with
# apt-get when run as root; otherwise says what to install.
#
#   sh tools/deps.sh           what make test needs, and as root what it wants
#   sh tools/deps.sh --build   only what building the door needs (make demo)
build=0
[ "${1:-}" = --build ] && build=1
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
# the door's settings file is read with inih, linked statically
[ -f /usr/include/ini.h ] && ls /usr/lib/*/libinih.a >/dev/null 2>&1 || need="$need libinih-dev"
# the sysop's tool signs the league's packets with libsodium, linked statically
[ -f /usr/include/sodium.h ] && ls /usr/lib/*/libsodium.a >/dev/null 2>&1 || need="$need libsodium-dev"
# installs $need (or names it, as what $1 needs, and fails) and $want; exits
install() {
    [ -z "$need$want" ] && exit 0
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "installing:$need$want"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >/dev/null
        if [ -n "$need" ]; then
            apt-get install -y -qq $need >/dev/null || {
                echo "apt-get could not install:$need" >&2; exit 1; }
        fi
        if [ -n "$want" ]; then
            apt-get install -y -qq $want >/dev/null ||
                echo "apt-get could not install:$want (the tests that want it will be skipped)" >&2
        fi
        exit 0
    fi
    [ -z "$need" ] && exit 0
    echo "$1 these Debian packages: sudo apt-get install$need" >&2
    exit 1
}
want=""
[ "$build" = 1 ] && install "Building the door needs"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
/usr/bin/python3 -c 'import pexpect' 2>/dev/null || need="$need python3-pexpect"
/usr/bin/python3 -c 'import pyte' 2>/dev/null || need="$need python3-pyte"
ls /usr/lib/*/faketime/libfaketime.so.1 >/dev/null 2>&1 || need="$need faketime"
[ -x /usr/bin/telnet ] || need="$need telnet"
command -v tmux >/dev/null 2>&1 || need="$need tmux"
# the bulletin's tests kill the sysop's tool at each of its calls, and trace the door's
command -v strace >/dev/null 2>&1 || need="$need strace"
# Wanted, not needed: the two-host tests run over GlusterFS, only as root, and
# say why they skipped when it is not there (the league's tests likewise, with
# binkd); the fuzz targets need clang (its
# libFuzzer), and make test says in one line that it skipped them without;
# the results page is tested in headless Chromium, skipped without it.
if [ "$(id -u)" = 0 ]; then
    command -v glusterd >/dev/null 2>&1 || want="$want glusterfs-server"
    command -v glusterfs >/dev/null 2>&1 || want="$want glusterfs-client"
    command -v ip >/dev/null 2>&1 || want="$want iproute2"
    # the league's tests: boards in network namespaces, each with its own mailer
    command -v binkd >/dev/null 2>&1 || want="$want binkd"
    # the benchmark's round trips added to the bed's links; this kernel has no netem
    command -v vde_switch >/dev/null 2>&1 || want="$want vde-switch"
    command -v wirefilter >/dev/null 2>&1 || want="$want vde-wirefilter"
    command -v ping >/dev/null 2>&1 || want="$want iputils-ping"
    command -v clang++ >/dev/null 2>&1 || want="$want clang"
    command -v chromium >/dev/null 2>&1 || want="$want chromium"
fi
install "The tests need"
