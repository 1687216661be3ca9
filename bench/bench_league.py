"""The door's question screen on a league question beside a local one, on a
board of 100 questions of which 50 are league questions: the system calls
that read (read and pread64) for each screen and the list after it, and the
time from the question's number to its answer prompt on a pseudo-terminal,
median and 90th percentile of 200 screens of each. Prints figures; it
asserts nothing. TALLYHOLD_BUILD names the build measured."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from bbs import DOOR, Bbs  # noqa: E402
from bench_door import lay_out_ballot  # noqa: E402
from leaguefile import league_file, put_league, record  # noqa: E402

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


def main():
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


if __name__ == "__main__":
    main()
