"""Runtime figures: CPU and wake-ups of a door idling at a prompt, write
system calls per screenful of output, start-up time to the first byte, and
the ballot door's start-up to its first byte and peak resident memory at its
main menu, beside the door of an earlier commit when TALLYHOLD_BASELINE names
its build directory (bench/run.sh builds 248a2af's). Prints figures; it
asserts nothing."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import pexpect  # noqa: E402
from bbs import DOOR, Bbs  # noqa: E402
from probe_env import PROBE, Node  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / HZ


# the system calls a door can sleep in; each one that returns is a wake-up
WAITS = ("poll", "ppoll", "select", "pselect6", "epoll_wait", "epoll_pwait", "nanosleep",
         "clock_nanosleep")
CALL = re.compile(r"(?:\d+ +)?(\w+)\(")  # "pid name(" as strace -f writes a call


def idle(node, seconds=60):
    """Two doors idle at a prompt for the same real minute with the start-up
    limits: one is timed for CPU, the other traced for the waits it makes
    (tracing slows a process, so the timed one runs untraced). The window
    starts a second after the prompt and ends before the inactivity end at
    120 s, so it holds the warning at 60 s. Returns (CPU seconds, wake-ups)."""
    timed = node.spawn("wait")
    traced = node.spawn("wait")
    for child in (timed, traced):
        child.expect_exact(b"\x1b[0m")
    time.sleep(1)
    log = tempfile.mktemp()
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=" + ",".join(WAITS),
                               "-o", log, "-p", str(traced.pid)])
    before = cpu_seconds(timed.pid)
    time.sleep(seconds)
    used = cpu_seconds(timed.pid) - before
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    with open(log) as f:
        # a call that was already waiting when the tracer came shows as
        # resumed, not as a call of its own
        calls = [l for l in f if (m := CALL.match(l)) and m.group(1) in WAITS]
    os.unlink(log)
    for child in (timed, traced):
        child.close(force=True)
    return used, len(calls)


LINEWRITES = re.compile(r"\d+ +(write|pwritev2|writev|sendto)\(")


def writes_per_screen(node):
    # 23 lines of 79 characters: one screen of a 24-row terminal, then the pause
    log = tempfile.mktemp()
    child = pexpect.spawn("strace", ["-f", "-e", "trace=write,pwritev2,writev,sendto", "-o", log,
                                     PROBE, "text",
                                     ("x" * 79 + r"\n") * 23], cwd=node.dir, timeout=20)
    child.expect_exact(b"[Hit a key] ")
    child.send(b"k")
    child.send(b"k")
    child.expect(pexpect.EOF)
    child.close()
    # the line is written through a description of its own on a terminal
    # (opened again through /proc), so every write counts, whatever its fd:
    # the probe writes nothing else
    with open(log) as f:
        calls = [l for l in f if LINEWRITES.match(l)]
    os.unlink(log)
    return len(calls)


def startup_to_first_byte(node, runs=20):
    best = []
    for _ in range(runs):
        t0 = time.perf_counter()
        proc = subprocess.Popen([PROBE, "wait"], cwd=node.dir, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE)
        proc.stdout.read(1)
        best.append(time.perf_counter() - t0)
        proc.stdin.close()
        proc.wait()
    best.sort()
    return best[len(best) // 2], best[0]


MENU = b"uit: "  # the end of the main menu line


def door_to_menu(bbs, door):
    """One start of the door on pipes, to its main menu: (seconds to its
    first byte, its peak resident memory there in kB, its minor page faults
    until then)."""
    t0 = time.perf_counter()
    proc = subprocess.Popen([door, "../node1/"], cwd=bbs.ballot, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
    try:
        seen = proc.stdout.read(1)
        first = time.perf_counter() - t0
        while seen and not seen.endswith(MENU):
            part = proc.stdout.read1(4096)
            if not part:
                raise RuntimeError("%s ended before its main menu" % door)
            seen += part
        with open("/proc/%d/status" % proc.pid) as f:
            peak = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
        with open("/proc/%d/stat" % proc.pid) as f:
            faults = int(f.read().rsplit(")", 1)[1].split()[7])
    finally:
        proc.stdin.close()  # the caller is gone: the door ends
        proc.stdout.read()
        proc.wait(timeout=10)
    return first, peak, faults


# a call that puts bytes on the line, as strace writes it
LINEWRITE = re.compile(r"(write|pwritev2|writev|sendto|send)\(\d+, .*\\33\[")


def calls_to_first_byte(bbs, door):
    """The system calls the door makes from its exec up to the write of its
    first byte, that one included, counted in one run under strace."""
    log = tempfile.mktemp()
    proc = subprocess.Popen(["strace", "-qq", "-o", log, door, "../node1/"], cwd=bbs.ballot,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        seen = b""
        while not seen.endswith(MENU):
            part = proc.stdout.read1(4096)
            if not part:
                break
            seen += part
    finally:
        proc.stdin.close()
        proc.stdout.read()
        proc.wait(timeout=10)
    with open(log) as f:
        lines = f.readlines()
    os.unlink(log)
    for n, line in enumerate(lines, 1):
        if LINEWRITE.match(line):
            return n
    return None


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def door_startup(rounds=200):
    """This build's door and the baseline's, started in turn on the same BBS,
    the order swapped every round: {name: (first byte median, fastest, peak
    kB median, smallest, minor faults median, system calls to the first
    byte)}."""
    builds = [("this build", DOOR)]
    if os.environ.get("TALLYHOLD_BASELINE"):
        builds.append(("baseline", os.path.join(os.path.abspath(
            os.environ["TALLYHOLD_BASELINE"]), "tallyhold")))
    figures = {}
    with Bbs(nodes=1) as bbs:
        bbs.logon(1, user=1)
        for _, door in builds:
            door_to_menu(bbs, door)  # the ballot files made, the files in the cache
        runs = {name: [] for name, _ in builds}
        for r in range(rounds):
            for name, door in (builds if r % 2 == 0 else builds[::-1]):
                runs[name].append(door_to_menu(bbs, door))
        calls = {name: calls_to_first_byte(bbs, door) for name, door in builds}
    for name, got in runs.items():
        firsts = sorted(f for f, _, _ in got)
        peaks = sorted(p for _, p, _ in got)
        figures[name] = (firsts[len(firsts) // 2], firsts[0], peaks[len(peaks) // 2], peaks[0],
                         median(n for _, _, n in got), calls[name])
    return figures, rounds


def main():
    node = Node()
    try:
        used, wakeups = idle(node)
        print("idle at a prompt for 60 s: %.3f s CPU (%.3f%% of a core), %d wake-ups"
              % (used, used * 100 / 60, wakeups))
        print("write system calls for one screenful (23 lines + pause prompt): %d"
              % writes_per_screen(node))
        median, fastest = startup_to_first_byte(node)
        print("start-up to first byte: median %.1f ms, fastest %.1f ms"
              % (median * 1000, fastest * 1000))
        figures, rounds = door_startup()
        print("the ballot door started to its main menu on pipes, %d times in turn with the"
              " baseline (medians):" % rounds)
        for name, (first, fastest, peak, least, faults, calls) in figures.items():
            print("  %-10s first byte %.3f ms (fastest %.3f); peak resident memory at the menu"
                  " %d kB (least %d); %d minor faults to the menu, %s system calls to the first"
                  " byte" % (name, first * 1000, fastest * 1000, peak, least, faults,
                             calls if calls is not None else "?"))
    finally:
        node.close()


if __name__ == "__main__":
    main()
