"""The door on two machines sharing one GlusterFS volume, against one machine
on its local disk: votes per second with 32 doors voting on one question at
once (16 on each host, or all 32 on the local disk); the time of one list of
100 questions and of one node list of 250 nodes; the system calls of each,
and of one vote, beside those of a baseline build (TALLYHOLD_BASELINE).
Runs inside the two-host test bed (tests/multihost/bed.sh), which bench/run.sh
starts; prints figures, asserts nothing."""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import pexpect  # noqa: E402
from bbs import DOOR, USERS, Bbs  # noqa: E402
from layout import NODE_FORMAT  # noqa: E402
from bench_door import (ANSWER, MENU, PICK, VOTE_ON, VOTE_STEPS, count_of, doors,  # noqa: E402
                        lay_out_ballot, show_calls, step_calls, vote_round, voters_of)

LISTS = 15         # timed lists of each kind, median shown
VOTERS = 32
ROUNDS = 3
NODES = 250
NS_IN_USE, NA_EXTERNAL_PROGRAM = 3, 8


def hosts():
    """(name, parent folder, launchers of its machines): the local disk, one
    machine; the volume, two machines."""
    a = ["nsenter", "--net=" + os.environ["THBED_NET_A"]]
    b = ["nsenter", "--net=" + os.environ["THBED_NET_B"]]
    return [("local disk", None, [[]]), ("two hosts", os.environ["THBED_A"], [a, b])]


def views(parent, launchers, **setup):
    """One BBS, made under `parent` by the first machine, as each machine
    sees it: the second mount holds the same files under its own path."""
    first = Bbs(parent=parent, launcher=launchers[0], **setup)
    out = [first]
    if len(launchers) > 1:
        rel = os.path.relpath(first.root, os.environ["THBED_A"])
        out.append(Bbs(root=os.path.join(os.environ["THBED_B"], rel), launcher=launchers[1]))
    return out


def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2]


# ---- one screen: time and system calls -----------------------------------------------

def spawn(bbs, node):
    argv = bbs.launcher + [DOOR, "../node%d/" % node]
    child = pexpect.spawn(argv[0], argv[1:], cwd=bbs.ballot, timeout=60, dimensions=(24, 80))
    child.delaybeforesend = None  # pexpect waits 50 ms before each send unless told not to
    return child


def timed(bbs, node, key, back, after=b""):
    """Median seconds from `key` to `back`; `after` answers the prompt it
    leaves the door at."""
    child = spawn(bbs, node)
    try:
        child.expect_exact(MENU)
        times = []
        for _ in range(LISTS):
            t0 = time.perf_counter()
            child.send(key)
            child.expect_exact(back)
            times.append(time.perf_counter() - t0)
            if after:
                child.send(after)
                child.expect_exact(MENU)
        child.send(b"Q")
        child.expect(pexpect.EOF)
        return median(times)
    finally:
        child.close(force=True)


def question_list(parent, launchers):
    """The median time of the list of 100 questions, and the system calls of
    the list, of the question shown and of the vote."""
    bbs = views(parent, launchers, nodes=1)[0]
    try:
        bbs.logon(1, user=1, rows=0)
        lay_out_ballot(bbs.ballot, voter=(1, USERS[1]))
        seconds = timed(bbs, 1, b"V", PICK, after=b"Q")
        counted = []
        for name, door in doors():
            lay_out_ballot(bbs.ballot, voter=(1, USERS[1]))  # each build votes on the same files
            counted.append((name, step_calls([door, "../node1/"], bbs.ballot, VOTE_STEPS,
                                             bbs.launcher)))
        return seconds, counted
    finally:
        bbs.close()


def node_list(parent, launchers):
    bbs = views(parent, launchers, nodes=NODES)[0]
    try:
        bbs.logon(1, user=1, rows=0)
        # every other node in use by one of the users, written the host's way
        with open(os.path.join(bbs.ctrl, "NODE.DAB"), "r+b") as f:
            for n in range(2, NODES + 1):
                user = sorted(USERS)[n % len(USERS)]
                f.seek((n - 1) * 15)
                f.write(struct.pack(NODE_FORMAT, NS_IN_USE, 0, NA_EXTERNAL_PROGRAM, user,
                                    2400, 0, 0, 0))
        seconds = timed(bbs, 1, b"\x15", MENU)
        return seconds, step_calls([DOOR, "../node1/"], bbs.ballot, [(b"\x15", MENU, "")],
                                   bbs.launcher)[0]
    finally:
        bbs.close()


# ---- votes --------------------------------------------------------------------------

def votes(parent, launchers):
    machines = views(parent, launchers, nodes=VOTERS)
    try:
        doors = []
        for node in range(1, VOTERS + 1):
            bbs = machines[(node - 1) * len(machines) // VOTERS]  # first half on a, rest on b
            bbs.logon(node, user=node, name="Voter %02d" % node, rows=0)
            doors.append((bbs, node))
        ballot = machines[0].ballot
        lay_out_ballot(ballot)
        rates, notes = [], []
        for question in range(1, ROUNDS + 1):
            before = count_of(ballot, question, ANSWER)
            elapsed, status, entered = vote_round(None, VOTERS, question, True, doors=doors)
            rates.append(VOTERS / elapsed)
            notes.append("count +%d, %d voter records, %d \"Vote Entered\", exit %s" % (
                count_of(ballot, question, ANSWER) - before, voters_of(ballot, question),
                entered, ",".join(map(str, sorted(set(status))))))
        return rates, notes
    finally:
        for m in reversed(machines):
            m.close()


def main():
    places = hosts()
    print("the door on one machine's local disk against two machines sharing a GlusterFS"
          " volume (veth, one server; direct I/O, no client caching)")
    print("one list of 100 questions (median of %d), then the system calls of the list,"
          " of question %d shown and of the vote on it:" % (LISTS, VOTE_ON))
    for name, parent, launchers in places:
        seconds, counted = question_list(parent, launchers)
        print("  %-10s %8.2f ms" % (name, seconds * 1000))
        for build, steps in counted:
            for (_, _, what), c in zip(VOTE_STEPS, steps):
                print("      %-10s %-26s %s" % (build, what, show_calls(c)))
    print("one node list of %d nodes, %d in use (median of %d):" % (NODES, NODES - 1, LISTS))
    for name, parent, launchers in places:
        seconds, counted = node_list(parent, launchers)
        print("  %-10s %8.2f ms  %s" % (name, seconds * 1000, show_calls(counted)))
    print("%d doors voting on one question at once, each a caller of its own"
          " (%d rounds):" % (VOTERS, ROUNDS))
    for name, parent, launchers in places:
        where = "%d on each host" % (VOTERS // 2) if len(launchers) > 1 else "all on one host"
        rates, notes = votes(parent, launchers)
        print("  %-10s median %6.1f votes/s (%.1f to %.1f), %s" % (
            name, median(rates), min(rates), max(rates), where))
        for n in notes:
            print("      " + n)


if __name__ == "__main__":
    main()
