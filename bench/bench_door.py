"""Ballot door figures on a BBS with 100 questions: write system calls and
bytes per screen for listing the questions, voting on one and quitting; every
system call of the list of 100 questions, of one vote and of the walk of new
questions to its first question, by name, for this build and
(TALLYHOLD_BASELINE=DIR, a build directory of an earlier commit) for that one
beside it; votes per second with 8 and 32 doors voting on one
question at once, with the final count beside the number of voters; and the
time from the answer key to "Vote Entered" on the caller's screen, with 1 and
8 doors voting at once, each on a loopback TCP connection and each on a
pseudo-terminal. Prints figures; it asserts nothing. The lock-free baseline
for the votes is build/bench_votes. TALLYHOLD_BUILD names the build measured
(another one: the figures before a change)."""
import collections
import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import pexpect  # noqa: E402
from bbs import DOOR, USERS, Bbs  # noqa: E402
from layout import (ABLOCK, ASLOT, ATEXT, QSLOT, QTEXT, QUESTIONS, TREC, VNAME, VREC,  # noqa: E402
                    VSIZE, field)

ANSWERS = ("Yes", "No", "Only on weekends", "I have no opinion either way")
TOPICS = ("the file areas", "the message bases", "the door games", "the logon screen",
          "the sysop chat hour", "the new-user questionnaire", "the QWK packets",
          "the weekly bulletin")

PAUSE = b"[Hit a key] "
MENU = b"uit: "              # the end of the main menu line
PICK = b"(Q to quit): "      # the question-number prompt
CHOOSE = b"ENTER to quit:  "  # the answer prompt
VOTE_ON = 50                 # question voted on in the screen run
ANSWER = 2


def question_text(n):
    # lengths from about 40 up to the full 75 characters
    text = "Question %d: should we change %s %s?" % (
        n, TOPICS[n % len(TOPICS)], "this season" if n % 2 else "before the end of the year")
    return (text + " Vote once, it counts." * (n % 3))[:QTEXT - 1]


def lay_out_ballot(ballot, voter=None):
    """Writes the 100 questions with four answers each, some votes, and a
    voter file for every question, in the door's formats. When `voter` is
    (user number, name), that caller has answered every third question."""
    qn = bytearray(QUESTIONS * QSLOT)
    an = bytearray(QUESTIONS * ABLOCK)
    tl = bytearray(QUESTIONS * TREC)
    for n in range(1, QUESTIONS + 1):
        qn[(n - 1) * QSLOT:(n - 1) * QSLOT + QTEXT] = field(question_text(n), QTEXT)
        for k, text in enumerate(ANSWERS):
            off = (n - 1) * ABLOCK + k * ASLOT
            an[off:off + ATEXT] = field(text, ATEXT)
        counts = [(n * (k + 3)) % 17 for k in range(len(ANSWERS))]
        ans = bytearray(VSIZE)
        if voter and n % 3 == 0:
            user, name = voter
            off = (user - 1) * VREC
            ans[off:off + VNAME] = field(name, VNAME)
            struct.pack_into("<h", ans, off + VNAME, 1)
            counts[0] += 1
        for k, c in enumerate(counts):
            struct.pack_into("<h", tl, (n - 1) * TREC + 2 * k, c)
        with open(os.path.join(ballot, "ans%d" % n), "wb") as f:
            f.write(ans)
    for name, data in (("ballotqn.dat", qn), ("ballotan.dat", an), ("ballottl.dat", tl)):
        with open(os.path.join(ballot, name), "wb") as f:
            f.write(data)


def count_of(ballot, question, answer):
    with open(os.path.join(ballot, "ballottl.dat"), "rb") as f:
        f.seek((question - 1) * TREC + 2 * (answer - 1))
        return struct.unpack("<h", f.read(2))[0]


def voters_of(ballot, question):
    with open(os.path.join(ballot, "ans%d" % question), "rb") as f:
        data = f.read()
    return sum(1 for off in range(0, len(data) - VREC + 1, VREC) if data[off])


def number_keys(n, largest):
    # getnum takes the number as soon as no further digit could fit
    return str(n).encode() + (b"" if n * 10 > largest else b"\r")


# ---- write system calls per screen --------------------------------------------------

# strace -y names each descriptor's file: the door writes to the terminal
# through a description of its own, not through fd 1
CALL = re.compile(r"^(?:\d+\s+)?(read|write)\((\d+)(?:<([^>]*)>)?, (.*)\)\s+= (-?\d+)")


def parse_strace(log):
    """The door's terminal traffic in order: ("read", size, "") for a key
    read, ("write", size, arguments as strace shows them) for a write to the
    terminal."""
    events = []
    with open(log, encoding="latin-1") as f:
        for line in f:
            m = CALL.match(line.rstrip("\n"))
            if not m:
                continue
            call, fd, path, args, ret = (m.group(1), int(m.group(2)), m.group(3) or "",
                                         m.group(4), int(m.group(5)))
            if call == "read" and fd == 0 and ret > 0:
                events.append(("read", ret, ""))
            elif call == "write" and path.startswith("/dev/pts/") and ret > 0:
                events.append(("write", ret, args))
    return events


def screen_run(bbs):
    """List (V), page through the list, vote on one question, see the list
    again, quit; returns the strace events."""
    fd, log = tempfile.mkstemp(prefix="tallyhold-strace-")
    os.close(fd)
    child = pexpect.spawn("strace", ["-f", "-qq", "-y", "-s", "65536", "-e", "trace=read,write",
                                     "-o", log, DOOR, "../node1/"],
                          cwd=bbs.ballot, timeout=20, dimensions=(24, 80))
    try:
        child.expect_exact(MENU)
        child.send(b"V")
        voted = False
        while True:
            i = child.expect_exact([PAUSE, PICK, CHOOSE])
            if i == 0:
                child.send(b" ")
            elif i == 1:
                child.send(number_keys(VOTE_ON, QUESTIONS) if not voted else b"Q")
                if voted:
                    break
            else:
                child.send(str(ANSWER).encode())
                child.expect_exact(PAUSE)
                child.send(b" ")
                voted = True
        child.expect_exact(MENU)
        child.send(b"Q")
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    try:
        return parse_strace(log)
    finally:
        os.unlink(log)


def report_screens(events, ballot, before):
    # what the caller saw between two keys, with what it ended at
    segments, cur = [], [0, 0, ""]
    for kind, size, text in events:
        if kind == "read":
            segments.append(cur)
            cur = [0, 0, ""]
        else:
            cur[0] += 1
            cur[1] += size
            cur[2] = text
    segments.append(cur)

    def ending(args):
        text = args.rsplit(", ", 1)[0]  # the quoted bytes, without the length
        for mark, name in (("[Hit a key] ", "pause"), ("(Q to quit): ", "question prompt"),
                           ("ENTER to quit:  ", "answer prompt"), ("uit: ", "main menu")):
            if text.endswith(mark + '"'):
                return name
        return "end"

    writes = sum(s[0] for s in segments)
    sent = sum(s[1] for s in segments)
    pauses = sum(1 for s in segments if ending(s[2]) == "pause")
    screens = pauses + 1
    print("list 100 questions, page through, vote on question %d, list again, quit (24 rows):"
          % VOTE_ON)
    print("  %-3s %-16s %7s %7s" % ("#", "then waits at", "writes", "bytes"))
    for i, (w, b, text) in enumerate(segments):
        print("  %-3d %-16s %7d %7d" % (i, ending(text), w, b))
    print("  screens: %d (%d pauses + final); write calls %d, bytes %d"
          % (screens, pauses, writes, sent))
    print("  per screen: %.2f write calls, %.0f bytes" % (writes / screens, sent / screens))
    print("  count of answer %d of question %d: %d before the vote, %d after"
          % (ANSWER, VOTE_ON, before, count_of(ballot, VOTE_ON, ANSWER)))


# ---- every system call of the list and of the vote --------------------------------------

SYSCALL = re.compile(r"^(?:\d+\s+)?([a-z0-9_]+)\((\d*)[^)]*.*\)\s+= (-?\d+)")

# (keys, what the door shows when it is done with them, what the step is)
VOTE_STEPS = [
    (b"V", PICK, "the list of 100 questions"),
    (number_keys(VOTE_ON, QUESTIONS), CHOOSE, "the question shown"),
    (str(ANSWER).encode(), PAUSE, "the vote"),
]
# N at the main menu: the walk of new questions up to its first one's prompt
# (question 1: the caller answered every third)
WALK_STEPS = [(b"N", CHOOSE, "the walk's first question")]


def keyed_calls(log, steps):
    """The calls of a strace log by step, as step_calls counts them; and
    whether the read that ends the last step is in the log yet."""
    bounds, total = [], 0
    for keys, _, _ in steps:
        bounds.append(total)
        total += len(keys)
    counted = [collections.Counter() for _ in steps]
    read, step = 0, -1
    with open(log, encoding="latin-1") as f:
        for line in f:
            m = SYSCALL.match(line)
            if not m:
                continue
            name, fd_, ret = m.group(1), m.group(2), int(m.group(3))
            if name == "read" and fd_ == "0" and ret > 0:
                if read >= total:
                    return counted, True
                if read in bounds:
                    step = bounds.index(read)
                read += ret
            if step >= 0:
                counted[step][name] += 1
    return counted, False


def step_calls(argv, cwd, steps, launcher=()):
    """Runs the door of argv (through the launcher, a machine of the two-host
    bed) under strace from its main menu through the steps, then leaves it;
    returns a Counter of system calls, by name, for each step, from the first
    read of its keys to the first read of the next step's (the last step's
    ends at the read of a Ctrl-C, which is waited for). A step's keys are sent
    only once the door has shown the end of the one before, so no read holds
    keys of two steps."""
    fd, log = tempfile.mkstemp(prefix="tallyhold-strace-")
    os.close(fd)
    cmd = list(launcher) + ["strace", "-f", "-qq", "-o", log] + argv
    child = pexpect.spawn(cmd[0], cmd[1:], cwd=cwd, timeout=60, dimensions=(24, 80))
    child.delaybeforesend = None
    try:
        child.expect_exact(MENU)
        for keys, back, _ in steps:
            child.send(keys)
            child.expect_exact(back)
        child.send(b"\x03")  # read by whatever prompt the last step left
        for _ in range(200):  # at most 10 s for strace to write that read down
            counted, ended = keyed_calls(log, steps)
            if ended:
                return counted
            time.sleep(0.05)
        raise RuntimeError("the door did not read the key after the last step")
    finally:
        child.close(force=True)
        os.unlink(log)


def show_calls(counted):
    top = ", ".join("%s %d" % kv for kv in sorted(counted.items(), key=lambda kv: (-kv[1], kv[0])))
    return "%3d system calls (%s)" % (sum(counted.values()), top)


def doors():
    """(name, door program) of this build and of the baseline build, if any."""
    builds = [("this build", DOOR)]
    baseline = os.environ.get("TALLYHOLD_BASELINE")
    if baseline:
        builds.append(("baseline", os.path.join(os.path.abspath(baseline), "tallyhold")))
    return builds


# every feature on, as the demo has it; an earlier build reads no such file
ALL_ON = ("[callers]\nadd = yes\n[questions]\nwrite_ins = yes\nchanges = yes\n"
          "[results]\nstyle = bars\n[log]\nanswers = yes\n")


def report_calls(bbs):
    print("system calls of each step, from the key to the next key read (caller 1, who has"
          " answered every third question):")
    ini = os.path.join(bbs.ballot, "tallyhold.ini")
    for settings in (None, ALL_ON):
        print("  %s:" % ("no tallyhold.ini" if settings is None else
                         "a tallyhold.ini that turns everything on (the log's line a write)"))
        if settings:
            with open(ini, "w") as f:
                f.write(settings)
        for name, door in doors():
            lay_out_ballot(bbs.ballot, voter=(1, USERS[1]))  # each build votes on the same files
            for steps in (VOTE_STEPS, WALK_STEPS):
                for (_, _, what), counted in zip(steps, step_calls([door, "../node1/"],
                                                                   bbs.ballot, steps)):
                    print("    %-10s %-26s %s" % (name, what, show_calls(counted)))
    os.unlink(ini)


# ---- concurrent votes -----------------------------------------------------------------

def door_keys(question):
    # V, the question, the answer, a key for the pause, Q at the list, Q at the menu
    return (b"V" + number_keys(question, QUESTIONS) + str(ANSWER).encode() + b" QQ")


def drain(proc, out):
    out.append(proc.stdout.read())


def at_menu(p):
    """Reads a door's output up to its main menu (or its end)."""
    seen = b""
    while not seen.endswith(MENU):
        b = p.stdout.read1(4096)
        if not b:
            break
        seen += b


def vote_round(bbs, voters, question, warm, doors=None):
    """`voters` doors (nodes 1..voters) vote on `question` at once; or the
    doors given as (bbs, node), each started through its BBS's launcher.
    Warm: every door is started and waits at its menu before the keys go to
    all of them; cold: every door starts with its keys already in its pipe.
    Returns the wall time from the keys (warm) or the first start (cold) to
    the last exit."""
    keys = door_keys(question)
    procs = []
    t0 = time.perf_counter()
    for bbs, node in doors or [(bbs, n) for n in range(1, voters + 1)]:
        argv = bbs.launcher + [DOOR, "../node%d/" % node]
        if warm:
            p = subprocess.Popen(argv, cwd=bbs.ballot, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE)
        else:
            r, w = os.pipe()
            os.write(w, keys)  # far below a pipe's capacity
            os.close(w)
            p = subprocess.Popen(argv, cwd=bbs.ballot, stdin=r, stdout=subprocess.PIPE)
            os.close(r)
        procs.append(p)
    if warm:
        for p in procs:
            at_menu(p)
        t0 = time.perf_counter()
        for p in procs:
            p.stdin.write(keys)
            p.stdin.close()
    outs = []
    readers = [threading.Thread(target=drain, args=(p, outs)) for p in procs]
    for t in readers:
        t.start()
    status = [p.wait(timeout=60) for p in procs]
    elapsed = time.perf_counter() - t0
    for t in readers:
        t.join()
    entered = sum(o.count(b"Vote Entered") for o in outs)
    return elapsed, status, entered


def report_votes(bbs, counts, rounds):
    print("votes on one question, each door a different caller on its own node"
          " (%d rounds, a fresh question each):" % rounds)
    question = 1
    for voters in counts:
        for warm in (True, False):
            rates, finals, records, entered, codes = [], [], [], [], set()
            for _ in range(rounds):
                before = count_of(bbs.ballot, question, ANSWER)
                elapsed, status, said = vote_round(bbs, voters, question, warm)
                rates.append(voters / elapsed)
                finals.append(count_of(bbs.ballot, question, ANSWER) - before)
                records.append(voters_of(bbs.ballot, question))
                entered.append(said)
                codes.update(status)
                question += 1
            rates.sort()
            print("  %2d doors, %s: median %6.1f votes/s (%.1f to %.1f)"
                  % (voters, "waiting at the menu" if warm else "from start-up      ",
                     rates[len(rates) // 2], rates[0], rates[-1]))
            print("      final count %s of %d voters; voter records %s; \"Vote Entered\" %s;"
                  " exit status %s"
                  % (",".join(map(str, finals)), voters, ",".join(map(str, records)),
                     ",".join(map(str, entered)), ",".join(map(str, sorted(codes)))))


# ---- key to screen, on TCP and on a pty ------------------------------------------------

def door_on_line(bbs, node, kind):
    """The door of a node on a line of its own: (process, the caller's end as
    a descriptor, whatever must stay open with it)."""
    argv = [DOOR, "--no-telnet", "../node%d/" % node]
    if kind == "tcp":
        srv = socket.socket()
        srv.bind(("127.0.0.1", 0))
        srv.listen(1)
        caller = socket.create_connection(srv.getsockname())
        line, _ = srv.accept()
        srv.close()
        proc = subprocess.Popen(argv, cwd=bbs.ballot, stdin=line.fileno(), stdout=line.fileno())
        line.close()
        return proc, caller.fileno(), caller
    master, slave = os.openpty()
    proc = subprocess.Popen(argv, cwd=bbs.ballot, stdin=slave, stdout=slave,
                            start_new_session=True)
    os.close(slave)
    return proc, master, None


def read_until(fd, mark, limit=20):
    seen = b""
    end = time.monotonic() + limit
    while mark not in seen and time.monotonic() < end:
        if select.select([fd], [], [], 0.5)[0]:
            try:
                part = os.read(fd, 65536)
            except OSError:  # a pty whose door has ended
                break
            if not part:
                break
            seen += part
    return seen


def key_to_screen_round(bbs, voters, question, kind):
    """`voters` doors wait at the answer prompt of one question; the answer
    key goes to each in turn. Returns each door's time from its key to
    "Vote Entered", and the votes per second from the first key to the last
    "Vote Entered"."""
    doors = [door_on_line(bbs, n, kind) for n in range(1, voters + 1)]
    for _, fd, _ in doors:
        read_until(fd, MENU)
        os.write(fd, b"V" + number_keys(question, QUESTIONS))
        read_until(fd, CHOOSE)
    times = [None] * voters
    sent = [0.0] * voters

    def watch(i, fd):
        read_until(fd, b"Vote Entered")
        times[i] = time.perf_counter() - sent[i]

    watchers = [threading.Thread(target=watch, args=(i, d[1])) for i, d in enumerate(doors)]
    for t in watchers:
        t.start()
    t0 = time.perf_counter()
    for i, (_, fd, _) in enumerate(doors):
        sent[i] = time.perf_counter()
        os.write(fd, str(ANSWER).encode())
    for t in watchers:
        t.join()
    elapsed = max(s + t for s, t in zip(sent, times)) - t0
    for proc, fd, keep in doors:
        os.write(fd, b" QQ")
        read_until(fd, b"\x00never", limit=5)
        proc.wait(timeout=10)
        if keep is None:
            os.close(fd)
        else:
            keep.close()
    return times, voters / elapsed


def report_key_to_screen(bbs, counts, rounds):
    print("from the answer key to \"Vote Entered\" on the caller's screen"
          " (%d rounds, a fresh question each):" % rounds)
    question = 1
    for voters in counts:
        for kind in ("tcp", "pty"):
            times, rates = [], []
            for _ in range(rounds):
                t, rate = key_to_screen_round(bbs, voters, question, kind)
                times += t
                rates.append(rate)
                question += 1
            times.sort()
            rates.sort()
            print("  %d door%s on %-5s: key to screen median %5.1f ms (%.1f to %.1f);"
                  " %6.1f votes/s (median of rounds)"
                  % (voters, "s" if voters > 1 else " ", "TCP" if kind == "tcp" else "a pty",
                     times[len(times) // 2] * 1000, times[0] * 1000, times[-1] * 1000,
                     rates[len(rates) // 2]))


def main():
    with Bbs(nodes=1) as bbs:
        bbs.logon(1, user=1)
        lay_out_ballot(bbs.ballot, voter=(1, USERS[1]))
        before = count_of(bbs.ballot, VOTE_ON, ANSWER)
        report_screens(screen_run(bbs), bbs.ballot, before)
        bbs.logon(1, user=1, rows=0)  # the whole list on one screen
        report_calls(bbs)

    counts, rounds = (8, 32), 5
    with Bbs(nodes=max(counts)) as bbs:
        # rows 0: no page pauses, so every door's keys are known in advance
        for node in range(1, max(counts) + 1):
            bbs.logon(node, user=node, name="Voter %02d" % node, rows=0)
        lay_out_ballot(bbs.ballot)
        report_votes(bbs, counts, rounds)

    with Bbs(nodes=8) as bbs:
        for node in range(1, 9):
            bbs.logon(node, user=node, name="Voter %02d" % node, rows=0)
        lay_out_ballot(bbs.ballot)
        report_key_to_screen(bbs, (1, 8), rounds)


if __name__ == "__main__":
    main()
