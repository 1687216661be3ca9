#!/usr/bin/env python3
"""Whether a shared directory can carry the BBS between machines: run it on
two machines at once, in the same shared directory.

    machine 1:  python3 fscheck.py first DIR
    machine 2:  python3 fscheck.py second DIR      (within a minute)

It checks the two things the doors rely on:
  - locks: a record lock one machine holds is refused on the other;
  - fresh reads: what one machine wrote and flushed before it let go of a
    lock, the other reads once it has that lock, every time (ROUNDS rounds).
The two machines take turns through two lock bytes of one scratch file,
fscheck.dat in DIR: the first writes round i and lets go of the lock the
second waits for; the second reads and must find round i. A file system
that keeps old data on the second machine shows it as a stale read.

Exit status 0 when both hold, 1 when one does not (said in one line), 2 for
a usage error. The scratch file is removed at the end."""
import errno
import fcntl
import os
import signal
import struct
import sys
import time

ROUNDS = 200
WAIT = 60  # seconds either machine waits for the other at most
NAME = "fscheck.dat"
TURN = (8, 9)  # the two lock bytes the machines hand to each other


class Late(Exception):
    pass


def alarm(*_):
    raise Late()


def lock(fd, byte, wait=True):
    """An exclusive lock on one byte; with wait, for at most WAIT seconds."""
    signal.alarm(WAIT if wait else 0)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | (0 if wait else fcntl.LOCK_NB), 1, byte)
    finally:
        signal.alarm(0)


def unlock(fd, byte):
    fcntl.lockf(fd, fcntl.LOCK_UN, 1, byte)


def refused(fd, byte):
    try:
        lock(fd, byte, wait=False)
    except OSError as e:
        if e.errno in (errno.EAGAIN, errno.EACCES):
            return True
        raise
    unlock(fd, byte)
    return False


def write(fd, value):
    os.pwrite(fd, struct.pack("<Q", value), 0)
    os.fsync(fd)


def read(fd):
    return struct.unpack("<Q", os.pread(fd, 8, 0).ljust(8, b"\0"))[0]


def first(fd):
    # The first holds turn 0 before the second comes; it waits until the
    # second holds turn 1, which proves the second sees a lock from here.
    lock(fd, TURN[0])
    write(fd, 0)
    deadline = time.monotonic() + WAIT
    while not refused(fd, TURN[1]):
        if time.monotonic() > deadline:
            return "the second machine did not come (or its lock is not seen here)"
        time.sleep(0.05)
    held = 0
    for i in range(1, ROUNDS + 1):
        write(fd, i)
        unlock(fd, TURN[held])   # the second may read round i now
        lock(fd, TURN[1 - held])  # and lets go of the other once it has
        held = 1 - held
    unlock(fd, TURN[held])
    return None


def second(fd):
    if not refused(fd, TURN[0]):
        return "locks are not carried: the first machine's lock is not seen here"
    lock(fd, TURN[1])
    held = 1
    stale = []
    for i in range(1, ROUNDS + 1):
        lock(fd, TURN[1 - held])  # the first has written round i and let go
        got = read(fd)
        if got != i:
            stale.append((i, got))
        unlock(fd, TURN[held])
        held = 1 - held
    unlock(fd, TURN[held])
    if stale:
        i, got = stale[0]
        return "%d of %d reads were stale (round %d read %d): data is cached" % (
            len(stale), ROUNDS, i, got)
    return None


def main(argv):
    if len(argv) != 3 or argv[1] not in ("first", "second"):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    signal.signal(signal.SIGALRM, alarm)
    path = os.path.join(argv[2], NAME)
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o666)
    except OSError as e:
        print("fscheck: cannot open %s: %s" % (path, e.strerror))
        return 1
    try:
        why = first(fd) if argv[1] == "first" else second(fd)
    except Late:
        why = "the other machine stopped answering (waited %d s)" % WAIT
    except OSError as e:
        why = "a lock failed: %s (record locks are not supported)" % e.strerror
    os.close(fd)
    if argv[1] == "first":
        try:
            os.unlink(path)
        except OSError:
            pass
    if why:
        print("fscheck: NOT SAFE: " + why)
        return 1
    if argv[1] == "first":
        print("fscheck: %d rounds written; the second machine says how they read" % ROUNDS)
    else:
        print("fscheck: locks carried and %d of %d reads fresh" % (ROUNDS, ROUNDS))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
