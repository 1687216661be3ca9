"""The door's question screen on a league question beside a local one, on a
board of 100 questions of which 50 are league questions: the system calls
that read (read and pread64) for each screen and the list after it, and the
time from the question's number to its answer prompt on a pseudo-terminal,
median and 90th percentile of 200 screens of each.

Then league polls through the sysop's tool: a league of 50 boards, one hub
and its 49 members named on several links lines (ballot folders with their
own settings files, the tool run in each as cron would run it) and 100
league questions asked on the hub. Time and peak memory (the tool's maximum
resident set, as GNU time reports it) of each step: the hub's first export (every
question to each of its 49 links), a member's import of it (100 questions
put on its board), the members' exports (their own counts), the hub's
import of its 49 members' reports, its export to its 49 links (each packet
carries the hub's and 48 members' reports and the 100 questions), and a
member's import of that. Per packet: the step's time over its packets.
Prints figures; it asserts nothing. TALLYHOLD_BUILD names the build."""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from bbs import DOOR, Bbs  # noqa: E402
from bench_door import lay_out_ballot  # noqa: E402
from layout import counts_of, counts_record, toff  # noqa: E402
from leaguefile import league_file, league_records, put_league, record  # noqa: E402
from runenv import BUILD  # noqa: E402

INI = "[league]\nname = benchleague\naddress = 21:1/101\nlinks = 21:1/100\n"
LEAGUE, LOCAL = 50, 51  # question 50 is a league question, 51 this board's
PICK = b"(Q to quit): "
CHOOSE = b"ENTER to quit:  "
SCREENS = 200
TRACED = 20


def lay_out(bbs):
    ballot = bbs.ballot
    lay_out_ballot(ballot)
    with open(os.path.join(ballot, "tallyhold.ini"), "w") as f:
        f.write(INI)
    now = int(time.time())
    qn = bytearray(open(os.path.join(ballot, "ballotqn.dat"), "rb").read())
    records = []
    for n in range(1, 51):
        put_league(qn, n, n)
        records.append(record(n, board=b"Board %d" % n, answers=4, boards=20, oldest=now - 7200,
                              newest=now - 60, counts=[1000 + n, 2000, 30, 4]))
    with open(os.path.join(ballot, "ballotqn.dat"), "wb") as f:
        f.write(qn)
    with open(os.path.join(ballot, "ballotlg.dat"), "wb") as f:
        f.write(league_file(*records))


def reads(bbs, number, screens):
    """Read calls of a session that shows question number screens times,
    each followed by the list again."""
    fd, log = tempfile.mkstemp(prefix="tallyhold-strace-")
    os.close(fd)
    keys = b"V" + b"%d\r\r" % number * screens + b"QQ"
    bbs.logon(1, user=1, term="N", level=20, rows=0)  # no page pauses
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=read,pread64", "-o", log, DOOR,
                    "../node1/"], cwd=bbs.ballot, input=keys, capture_output=True, timeout=120)
    with open(log) as f:
        n = sum(1 for line in f if " = -1" not in line)
    os.remove(log)
    return n


def timings(bbs, numbers):
    bbs.logon(1, user=1, term="N", level=20, rows=0)  # no page pauses
    door = bbs.door(1, timeout=30)
    door.child.delaybeforesend = None  # pexpect's own 50 ms before every send
    door.expect(b"uit: ")
    door.send("V")
    door.expect(PICK)
    times = {n: [] for n in numbers}
    for i in range(SCREENS):
        for n in numbers:
            t0 = time.perf_counter()
            door.send("%d\r" % n)
            door.expect(CHOOSE)
            times[n].append(time.perf_counter() - t0)
            door.send("\r")
            door.expect(PICK)
    door.send("QQ")
    door.wait()
    return times


def door_screens():
    with Bbs(nodes=2) as bbs:
        lay_out(bbs)
        base = reads(bbs, LOCAL, 0)
        per = {n: (reads(bbs, n, TRACED) - base) / TRACED for n in (LEAGUE, LOCAL)}
        times = timings(bbs, (LEAGUE, LOCAL))
    print("question screen and the list after it, 100 questions, 50 of them league questions")
    print("%-24s %12s %12s %12s" % ("", "reads", "median ms", "p90 ms"))
    for n, what in ((LEAGUE, "league question"), (LOCAL, "local question")):
        t = sorted(times[n])
        print("%-24s %12.1f %12.3f %12.3f" % (what, per[n], statistics.median(t) * 1000,
                                              t[int(len(t) * 0.9)] * 1000))
    print("reads more for a league question: %.1f" % (per[LEAGUE] - per[LOCAL]))


ADMIN = os.path.join(BUILD, "tallyhold-admin")
QUESTIONS = 100
KEY = "c3" * 32
# one hub and its 49 members, named on links lines of 10 addresses each
HUB = "1:1/1"
MEMBERS = 49


def member(i):
    return "1:1/%d" % (10 + i)


def settings(folder, addr, links):
    os.makedirs(os.path.join(folder, "in"), exist_ok=True)
    os.makedirs(os.path.join(folder, "out"), exist_ok=True)
    lines = "".join("links = %s\n" % " ".join(links[i:i + 10]) for i in range(0, len(links), 10))
    with open(os.path.join(folder, "tallyhold.ini"), "w") as f:
        f.write("[league]\nname = bench\naddress = %s\nboard = Board %s\n%s"
                "outbound = %s/out\ninbound = %s/in\n" % (addr, addr, lines, folder, folder))
    key = os.path.join(folder, "league.key")
    if not os.path.exists(key):
        with open(os.open(key, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(KEY + "\n")


# A child's maximum resident set counts what its process held before exec,
# and a child of this script starts as a copy of Python: the tool is run
# from GNU time, a small process, whose report is the tool's own.
GNUTIME = "/usr/bin/time"


def tool(folder, *args):
    """Runs the tool in folder: (seconds, peak resident kB, or None when
    GNU time is not there to measure it)."""
    measured = os.access(GNUTIME, os.X_OK)
    with tempfile.NamedTemporaryFile("r") as peak:
        cmd = [ADMIN] + list(args)
        if measured:
            cmd = [GNUTIME, "-f", "%M", "-o", peak.name] + cmd
        start = time.perf_counter()
        r = subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        took = time.perf_counter() - start
        if r.returncode != 0:
            raise SystemExit("%s in %s failed: %s" % (" ".join(args), folder,
                                                       r.stderr.decode()))
        return took, int(peak.read().split()[-1]) if measured else None


def flo(addr):
    zone, rest = addr.split(":")
    net, node = rest.split("/")
    return "%04x%04x.flo" % (int(net), int(node))


def mail(frm, boards):
    """What a mailer does with frm's attaches: each file into its link's
    inbound, then deleted (the ^ of its line), the control file gone."""
    out = os.path.join(frm, "out")
    for name in os.listdir(out):
        path = os.path.join(out, name)
        with open(path) as f:
            for line in f.read().splitlines():
                shutil.copy(line[1:], os.path.join(boards[name], "in"))
                os.unlink(line[1:])
        os.unlink(path)


def packetsize(folder):
    sizes = [os.path.getsize(os.path.join(d, f)) for d, _, fs in
             os.walk(os.path.join(folder, "league", "out")) for f in fs]
    return statistics.median(sizes)


def show(what, took, kb, packets=1, size=None):
    per = ", %7.2f ms a packet" % (1000 * took / packets) if packets > 1 else ""
    extra = ", %d bytes a packet" % size if size else ""
    mem = "peak %6d kB" % kb if kb is not None else "peak not measured (no %s)" % GNUTIME
    print("%-44s %8.1f ms%s, %s%s" % (what, 1000 * took, per, mem, extra))


def tool_exchange():
    root = tempfile.mkdtemp(prefix="tallyhold-league-bench-")
    try:
        hub = os.path.join(root, "hub")
        boards = {flo(HUB): hub}  # a control file's name in an outbound: the folder it goes to
        settings(hub, HUB, [member(i) for i in range(MEMBERS)])
        tool(hub, "init")
        for n in range(1, QUESTIONS + 1):
            for args in (("add", "Question %d of the league?" % n, "Yes", "No", "Maybe", "Never"),
                         ("league", "share", str(n))):
                subprocess.run([ADMIN] + list(args), cwd=hub, check=True, capture_output=True)
        # member 0 takes the questions; the other members start as copies of
        # it, with counts of their own
        first = os.path.join(root, "m0")
        os.makedirs(first)
        settings(first, member(0), [HUB])
        tool(first, "init")
        boards[flo(member(0))] = first
        took, kb = tool(hub, "league", "export")
        show("hub: first export, %d links, 100 questions" % MEMBERS, took, kb, MEMBERS,
             packetsize(hub))
        for name in os.listdir(os.path.join(hub, "out")):
            if boards.get(name) != first:
                with open(os.path.join(hub, "out", name)) as f:
                    os.unlink(f.read()[1:].strip())
                os.unlink(os.path.join(hub, "out", name))
        mail(hub, boards)
        took, kb = tool(first, "league", "import")
        show("member: import of 100 new questions", took, kb)
        members = []
        for i in range(MEMBERS):
            d = os.path.join(root, "m%d" % i)
            if d != first:
                shutil.copytree(first, d)
            settings(d, member(i), [HUB])
            boards[flo(member(i))] = d
            members.append(d)
        rng = random.Random(25)
        want = [[0] * 4 for _ in range(QUESTIONS)]
        for d in members:
            with open(os.path.join(d, "ballottl.dat"), "r+b") as f:
                for n in range(1, QUESTIONS + 1):
                    counts = [rng.randrange(0, 50) for _ in range(4)]
                    for k in range(4):
                        want[n - 1][k] += counts[k]
                    f.seek(toff(n))
                    f.write(counts_record(counts))
        times, kbs = [], []
        for d in members:
            took, kb = tool(d, "league", "export")
            times.append(took)
            kbs.append(kb)
            mail(d, boards)
        show("member: export of its counts (median of %d)" % MEMBERS, statistics.median(times),
             None if None in kbs else max(kbs))
        took, kb = tool(hub, "league", "import")
        show("hub: import of %d members' reports" % MEMBERS, took, kb, MEMBERS)
        took, kb = tool(hub, "league", "export")
        show("hub: export, %d links, %d reports forwarded" % (MEMBERS, MEMBERS - 1), took, kb,
             MEMBERS, packetsize(hub))
        mail(hub, boards)
        took, kb = tool(first, "league", "import")
        show("member: import of the hub's packet", took, kb)
        # the totals as the member's door adds them up, against every count made
        with open(os.path.join(first, "ballotlg.dat"), "rb") as f:
            recs = league_records(f.read())
        with open(os.path.join(first, "ballottl.dat"), "rb") as f:
            tl = f.read()
        agree = len(recs) == QUESTIONS and all(
            [counts_of(tl, r["number"])[k] + r["counts"][k] for k in range(4)] ==
            want[r["serial"] - 1] and r["boards"] == MEMBERS for r in recs)
        print("a member's totals of the 100 questions equal the sum of the %d members' counts "
              "(%d other boards reporting): %s" % (MEMBERS, MEMBERS, "yes" if agree else "NO"))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    door_screens()
    tool_exchange()


if __name__ == "__main__":
    main()
