#!/bin/sh
# Packages the tests need beyond a fresh machine of this kind. Installs them with
# apt-get when run as root; otherwise says what to install.
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
/usr/bin/python3 -c 'import pexpect' 2>/dev/null || need="$need python3-pexpect"
/usr/bin/python3 -c 'import pyte' 2>/dev/null || need="$need python3-pyte"
ls /usr/lib/*/faketime/libfaketime.so.1 >/dev/null 2>&1 || need="$need faketime"
[ -x /usr/bin/telnet ] || need="$need telnet"
[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing:$need"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null && apt-get install -y -qq $need >/dev/null || {
        echo "apt-get could not install:$need" >&2; exit 1; }
else
    echo "The tests need these Debian packages: sudo apt-get install$need" >&2
    exit 1
fi
