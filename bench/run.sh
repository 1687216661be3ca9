#!/bin/sh
# All benchmarks: figures printed, nothing asserted. `make bench` runs this.
set -e
cd "$(dirname "$0")/.."
if ! command -v strace >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq strace >/dev/null
    else
        echo "the benchmarks count system calls with strace: apt-get install strace" >&2
        exit 1
    fi
fi
export TALLYHOLD_BUILD="$PWD/build"
# the door of 248a2af beside this build's, built once from the history into
# build/ (tests/e2e/olddoor.py); a TALLYHOLD_BASELINE given is used as it is
if [ -z "${TALLYHOLD_BASELINE:-}" ]; then
    if baseline=$(/usr/bin/python3 tests/e2e/olddoor.py); then
        export TALLYHOLD_BASELINE="$baseline"
    else
        echo "no baseline door: $baseline" >&2
    fi
fi
echo "== runtime"
/usr/bin/python3 bench/bench_runtime.py
for b in bench/bench_*.py; do
    [ "$b" = bench/bench_runtime.py ] || [ "$b" = bench/bench_multihost.py ] && continue
    echo "== $(basename "$b" .py | sed 's/^bench_//')"
    /usr/bin/python3 "$b"
done
for b in build/bench_*; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b" | sed 's/^bench_//')"
    "$b"
done
# the figures of several machines, inside the test bed with 8 hosts, once for
# each round trip added to their links; one line instead where it cannot run
echo "== multihost"
table=$(mktemp)
for ms in 0 1 5; do
    THBENCH_TABLE=$table THBED_HOSTS=8 THBED_DELAY=$ms \
        bash tests/multihost/bed.sh /usr/bin/python3 bench/bench_multihost.py || [ $? = 77 ]
done
if [ -s "$table" ]; then
    echo "== multihost, side by side (requests at the brick a caller waits for)"
    /usr/bin/python3 bench/bench_multihost.py --table "$table"
fi
rm -f "$table"
