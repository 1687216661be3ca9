"""The door on machines sharing one GlusterFS volume, with a round trip added
to every machine's link, against one machine on its local disk.

For each screen a caller waits for (the node list of 250 nodes, the list of
100 questions, one question's screen, the vote from the answer key to "Vote
Entered") it prints the requests the brick served for it, counted by the
volume's own profile, and its time; then votes per second on one question
by 16 doors on 2 hosts and 64 doors on 8, each a caller of his own voting
in a loop, with every vote checked against the count and the voter
records, and how many were turned away "busy".

Runs inside the test bed (tests/multihost/bed.sh), which bench/run.sh starts
once for each round trip (THBED_DELAY, 0, 1 and 5 ms) with 8 hosts. Each
run prints its own figures and adds them to the file named by
THBENCH_TABLE; `bench_multihost.py --table FILE` prints them side by side.
The local disk is measured in the run without added delay. Prints figures,
asserts nothing."""
import json
import os
import re
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import pexpect  # noqa: E402
from bbs import DOOR, USERS, Bbs  # noqa: E402
from layout import NODE_FORMAT  # noqa: E402
from bench_door import (ANSWER, CHOOSE, MENU, PICK, VOTE_STEPS, WALK_STEPS, at_menu,  # noqa: E402
                        count_of, door_keys, doors, lay_out_ballot, number_keys, show_calls,
                        step_calls, voters_of)

REPEAT = 9         # timed screens of each kind, median shown
NODES = 250
ROUNDS = int(os.environ.get("THBENCH_ROUNDS", "3"))  # rounds of votes for each number of doors
# doors and hosts of each vote run, as "16:2 64:8"; THBENCH_SCREENS=no leaves
# out one caller's screens (a run of votes alone, against an earlier build)
VOTES = [tuple(int(x) for x in p.split(":"))
         for p in os.environ.get("THBENCH_VOTES", "16:2 64:8").split()]
SCREENS = os.environ.get("THBENCH_SCREENS", "yes") != "no"
NS_IN_USE, NA_EXTERNAL_PROGRAM = 3, 8
ENTERED = b"Vote Entered"
BUSY = b"busy, try again"
# the questions the screen runs vote on: the caller answered every third
OPEN = [n for n in range(1, 101) if n % 3][:REPEAT]


def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2] if xs else 0


# ---- where the doors run ---------------------------------------------------------

def machines():
    mounts = os.environ["THBED_MOUNTS"].split()
    nets = [["nsenter", "--net=" + n] for n in os.environ["THBED_NETS"].split()]
    return list(zip(mounts, nets))


def views(hosts, **setup):
    """One BBS made through the first host's mount, as each of `hosts`
    (mount, launcher) sees it; the local disk when hosts is None."""
    if hosts is None:
        return [Bbs(**setup)]
    first = Bbs(parent=hosts[0][0], launcher=hosts[0][1], **setup)
    rel = os.path.relpath(first.root, hosts[0][0])
    return [first] + [Bbs(root=os.path.join(m, rel), launcher=l) for m, l in hosts[1:]]


# ---- requests at the brick ---------------------------------------------------------

FOP = re.compile(r"^\s*[\d.]+\s+[\d.]+ [nu]s\s+[\d.]+ [nu]s\s+[\d.]+ [nu]s\s+(\d+)\s+([A-Z_]+)\s*$")


def profile(*args):
    return subprocess.run(["nsenter", "--net=" + os.environ["THBED_NET_SERVER"], "gluster",
                           "--mode=script", "volume", "profile", os.environ["THBED_VOL"]]
                          + list(args), capture_output=True, text=True, timeout=60).stdout


# the client sends these after close(2) has returned: nobody waits for them
ASYNC = ("RELEASE", "RELEASEDIR", "FORGET")


def brick_calls():
    """Requests the brick served since the last call that a caller waits
    for, by kind."""
    out = {}
    for line in profile("info", "incremental").splitlines():
        m = FOP.match(line)
        if m and m.group(2) not in ASYNC:
            out[m.group(2)] = out.get(m.group(2), 0) + int(m.group(1))
    return out


class Counter:
    """Brick requests around one screen; nothing on the local disk."""

    def __init__(self, remote):
        self.remote = remote

    def __enter__(self):
        if self.remote:
            brick_calls()
        self.t0 = time.perf_counter()
        return self

    def __exit__(self, *exc):
        self.seconds = time.perf_counter() - self.t0
        self.calls = brick_calls() if self.remote else {}


# ---- one caller's screens -------------------------------------------------------------

def spawn(bbs, node):
    argv = bbs.launcher + [DOOR, "../node%d/" % node]
    child = pexpect.spawn(argv[0], argv[1:], cwd=bbs.ballot, timeout=120, dimensions=(24, 80))
    child.delaybeforesend = None  # pexpect waits 50 ms before each send unless told not to
    return child


def screens(hosts):
    """{screen: [(seconds, brick requests by kind)]} for one caller on the
    first host (or the local disk)."""
    remote = hosts is not None
    bbs = views(hosts and hosts[:1], nodes=NODES)[0]
    got = {k: [] for k in ("node list", "question list", "question screen", "vote")}
    try:
        bbs.logon(1, user=1, rows=0)
        lay_out_ballot(bbs.ballot, voter=(1, USERS[1]))
        # every other node in use by one of the users, written the host's way
        with open(os.path.join(bbs.ctrl, "NODE.DAB"), "r+b") as f:
            for n in range(2, NODES + 1):
                f.seek((n - 1) * 15)
                f.write(struct.pack(NODE_FORMAT, NS_IN_USE, 0, NA_EXTERNAL_PROGRAM,
                                    sorted(USERS)[n % len(USERS)], 2400, 0, 0, 0))
        child = spawn(bbs, 1)
        try:
            child.expect_exact(MENU)
            for _ in range(REPEAT):
                with Counter(remote) as c:
                    child.send(b"\x15")
                    child.expect_exact(MENU)
                got["node list"].append((c.seconds, c.calls))
            for _ in range(REPEAT):
                with Counter(remote) as c:
                    child.send(b"V")
                    child.expect_exact(PICK)
                got["question list"].append((c.seconds, c.calls))
                child.send(b"Q")
                child.expect_exact(MENU)
            child.send(b"V")
            child.expect_exact(PICK)
            for q in OPEN:
                with Counter(remote) as c:
                    child.send(number_keys(q, 100))
                    child.expect_exact(CHOOSE)
                got["question screen"].append((c.seconds, c.calls))
                with Counter(remote) as c:
                    child.send(str(ANSWER).encode())
                    child.expect_exact(ENTERED)
                got["vote"].append((c.seconds, c.calls))
                child.send(b" ")
                child.expect_exact(PICK)
            child.send(b"Q")
            child.expect_exact(MENU)
            child.send(b"Q")
            child.expect(pexpect.EOF)
        finally:
            child.close(force=True)
    finally:
        bbs.close()
    return got


def show_screen(name, runs):
    ms = median([s for s, _ in runs]) * 1000
    totals = [sum(c.values()) for _, c in runs]
    line = "  %-16s %9.1f ms" % (name, ms)
    if any(totals):
        mid = sorted(runs, key=lambda r: sum(r[1].values()))[len(runs) // 2][1]
        kinds = ", ".join("%s %d" % kv for kv in sorted(mid.items(), key=lambda kv: -kv[1])[:5])
        line += "  %5d requests at the brick (%s)" % (median(totals), kinds)
    print(line)
    return {"ms": ms, "requests": median(totals)}


def calls(hosts):
    """The system calls of the list of 100 questions, the question shown, the
    vote and the walk of new questions to its first question, for this build
    and the baseline's (TALLYHOLD_BASELINE), by one caller on the first host
    (or the local disk)."""
    bbs = views(hosts and hosts[:1])[0]
    try:
        bbs.logon(1, user=1, rows=0)
        for name, door in doors():
            lay_out_ballot(bbs.ballot, voter=(1, USERS[1]))  # each build votes on the same files
            for want in (VOTE_STEPS, WALK_STEPS):
                steps = step_calls([door, "../node1/"], bbs.ballot, want, bbs.launcher)
                for (_, _, what), c in zip(want, steps):
                    print("  %-10s %-26s %s" % (name, what, show_calls(c)))
    finally:
        bbs.close()


# ---- votes ----------------------------------------------------------------------------

def drain(proc, out, t0, waits):
    """The door's whole output; and when its vote was told, in seconds
    from t0[0] (the keys)."""
    got = b""
    while True:
        b = proc.stdout.read1(4096)
        if not b:
            break
        got += b
        if not waits.get(proc.pid) and (ENTERED in got or BUSY in got):
            waits[proc.pid] = time.perf_counter() - t0[0]
    out.append(got)


def vote_round(doors, question):
    """Every door votes on `question` at once, each started and waiting at
    its menu first; seconds from the keys to the last exit, exit statuses,
    the outputs."""
    keys = door_keys(question)
    procs = []
    for bbs, node in doors:
        argv = bbs.launcher + [DOOR, "../node%d/" % node]
        procs.append(subprocess.Popen(argv, cwd=bbs.ballot, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE))
    for p in procs:
        at_menu(p)
    outs, waits, t0 = [], {}, [0.0]
    readers = [threading.Thread(target=drain, args=(p, outs, t0, waits)) for p in procs]
    t0[0] = time.perf_counter()
    for t in readers:
        t.start()
    for p in procs:
        p.stdin.write(keys)
        p.stdin.close()
    status = [p.wait(timeout=300) for p in procs]
    elapsed = time.perf_counter() - t0[0]
    for t in readers:
        t.join()
    return elapsed, status, outs, max(waits.values()) if waits else 0


def votes(hosts, doors):
    machines_ = views(hosts, nodes=doors)
    try:
        pairs = []
        for node in range(1, doors + 1):
            bbs = machines_[(node - 1) * len(machines_) // doors]  # as many on each host
            bbs.logon(node, user=node, name="Voter %02d" % node, rows=0)
            pairs.append((bbs, node))
        ballot = machines_[0].ballot
        lay_out_ballot(ballot)
        rates, notes, busy = [], [], 0
        for question in range(1, ROUNDS + 1):
            before = count_of(ballot, question, ANSWER)
            elapsed, status, outs, last = vote_round(pairs, question)
            rates.append(doors / elapsed)
            said = sum(o.count(ENTERED) for o in outs)
            turned = sum(o.count(BUSY) for o in outs)
            busy += turned
            notes.append("count +%d, %d voter records, %d \"Vote Entered\", %d busy, exit %s;"
                         " the last door told after %.2f s" % (
                             count_of(ballot, question, ANSWER) - before,
                             voters_of(ballot, question), said, turned,
                             ",".join(map(str, sorted(set(status)))), last))
        return rates, notes, busy
    finally:
        for m in reversed(machines_):
            m.close()


def ping():
    """The round trip from the first host to the server, while nothing runs."""
    out = subprocess.run(machines()[0][1] + ["ping", "-c", "20", "-i", "0.05", "-q", "10.211.0.1"],
                         capture_output=True, text=True).stdout
    m = re.search(r"= [\d.]+/([\d.]+)/", out)
    return float(m.group(1)) if m else None


def main():
    delay = int(os.environ.get("THBED_DELAY", "0"))
    hosts = machines()
    rtt = ping()
    print("%d ms added to each host's round trip (ping: %s ms); GlusterFS, one server, "
          "direct I/O, no client caching" % (delay, "%.2f" % rtt if rtt else "?"))
    profile("start")
    places = ([("local disk", None)] if delay == 0 else []) + [("%d ms" % delay, hosts)]
    table = {}
    for name, where in places:
        table[name] = {}
        if SCREENS:
            print("screens of one caller, %s (median of %d):" % (name, REPEAT))
            got = screens(where)
            table[name] = {k: show_screen(k, v) for k, v in got.items()}
            print("system calls of each step, %s, from the key to the next key read:" % name)
            calls(where)
    print("votes on one question, each door a caller of his own (%d rounds):" % ROUNDS)
    for name, where in places:
        for doors, nhosts in VOTES:
            rates, notes, busy = votes(where and where[:nhosts], doors)
            wherestr = "one machine" if where is None else "%d hosts" % nhosts
            print("  %-10s %2d doors on %-11s median %6.1f votes/s (%.1f to %.1f), %d busy" % (
                name, doors, wherestr, median(rates), min(rates), max(rates), busy))
            for n in notes:
                print("      " + n)
            table[name]["%d doors" % doors] = {"votes/s": median(rates), "busy": busy}
    profile("stop")
    out = os.environ.get("THBENCH_TABLE")
    if out:
        with open(out, "a") as f:
            for name, row in table.items():
                f.write(json.dumps({"where": name, "ping": rtt if name != "local disk" else None,
                                    "row": row}) + "\n")


def print_table(path):
    rows = [json.loads(line) for line in open(path)]
    cols = ["node list", "question list", "question screen", "vote"]
    print("%-12s" % "" + "".join("%-22s" % c for c in cols) + "%-18s64 doors" % "16 doors")
    for r in rows:
        cells = []
        for c in cols:
            v = r["row"].get(c)
            cells.append("%-22s" % ("%.1f ms, %d req" % (v["ms"], v["requests"]) if v else "-"))
        votes_ = "".join("%-18s" % ("%.1f/s %d busy" % (r["row"][k]["votes/s"], r["row"][k]["busy"])
                                    if k in r["row"] else "-") for k in ("16 doors", "64 doors"))
        print("%-12s" % r["where"] + "".join(cells) + votes_)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--table":
        print_table(sys.argv[2])
    else:
        main()
