"""One BBS on two machines: doors on host a and host b at once, sharing the
control, data and ballot directories on one GlusterFS volume. Runs inside
bed.sh, which makes the hosts and says why when it cannot.

Every file a test checks is read through the other host's mount, or from
the server's own brick, never through the mount that wrote it."""
import fcntl
import os
import re
import shutil
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from bbs import USERS, Bbs  # noqa: E402
from test_door import (ANSWER, ENTER_ANSWER, LIST, SELECT, SYSOP, SYSOP_MENU,  # noqa: E402
                       USER_MENU, DoorCase, listing, question_screen)

A, B, BRICK = os.environ["THBED_A"], os.environ["THBED_B"], os.environ["THBED_BRICK"]
NET_A, NET_B = ["nsenter", "--net=" + os.environ["THBED_NET_A"]], \
    ["nsenter", "--net=" + os.environ["THBED_NET_B"]]
NOLOCKS = os.environ["THBED_NOLOCKS"]
WAIT = 60  # seconds any one answer of a door may take on a loaded machine
NM_NODE_MSG = 0x0800
HIT = b"[Hit a key] "
AGAIN = b"<N>ew vote <Q>uit: "  # the menu line, also as drawn again after Ctrl-U or Ctrl-P


def twohosts(nodes, **setup):
    """A new BBS laid out through host a's mount, and the same BBS as host b
    sees it through its own."""
    a = Bbs(nodes=nodes, parent=A, launcher=NET_A, **setup)
    b = Bbs(root=os.path.join(B, os.path.relpath(a.root, A)), launcher=NET_B)
    return a, b


class Worker(threading.Thread):
    """A thread whose failure fails the test: finish() joins it and raises
    what it raised, instead of letting it die alone."""

    def __init__(self, target, *args):
        super().__init__()
        self.work, self.args, self.failure = target, args, None

    def run(self):
        try:
            self.work(*self.args)
        except BaseException as e:  # noqa: B902 - handed to the test thread
            self.failure = e

    def finish(self, case):
        self.join(WAIT)
        case.assertFalse(self.is_alive(), "still running after %d s" % WAIT)
        if self.failure:
            raise self.failure


def fast(door):
    """Keys go out at once: a door waiting at a prompt takes them as they come."""
    door.child.delaybeforesend = None
    return door


class TwoHosts(DoorCase):
    def hosts(self, nodes, **setup):
        a, b = twohosts(nodes, **setup)
        self.addCleanup(a.close)
        self.addCleanup(b.close)  # b's doors first; a removes the files
        return a, b

    def start(self, bbs, node, first=USER_MENU, **logon):
        """A plain-terminal caller on `node` of that host, his door at its menu."""
        logon.setdefault("term", "N")
        bbs.logon(node, **logon)
        door = fast(bbs.door(node, timeout=WAIT))
        door.expect(first)
        return door

    def brick(self, name):
        with open(os.path.join(BRICK, os.path.relpath(name, A)), "rb") as f:
            return f.read()


class RecordLocks(unittest.TestCase):
    """What the door relies on from the file system, tried straight: locks of
    one host hold off the other, and every read finds the other's last write."""

    F_OFD_SETLK, F_OFD_SETLKW = 37, 38

    def lock(self, fd, kind, start, length, wait=False):
        fl = struct.pack("hhqqi4x", kind, os.SEEK_SET, start, length, 0)
        fcntl.fcntl(fd, self.F_OFD_SETLKW if wait else self.F_OFD_SETLK, fl)

    def test_locks_and_fresh_reads_between_hosts(self):
        name = "locks-%d" % os.getpid()
        with open(os.path.join(A, name), "wb") as f:
            f.write(bytes(100))
        self.addCleanup(os.unlink, os.path.join(A, name))
        fa = os.open(os.path.join(A, name), os.O_RDWR)
        fb = os.open(os.path.join(B, name), os.O_RDWR)
        self.addCleanup(os.close, fb)
        self.lock(fa, fcntl.F_WRLCK, 0, 15)
        with self.assertRaises(BlockingIOError):
            self.lock(fb, fcntl.F_WRLCK, 0, 15)
        self.lock(fb, fcntl.F_WRLCK, 15, 15)  # the next record stays free
        self.lock(fa, fcntl.F_RDLCK, 1 << 62, 1)  # a sharing mode's guard byte
        with self.assertRaises(BlockingIOError):
            self.lock(fb, fcntl.F_WRLCK, 1 << 62, 1)
        got = []
        waiter = Worker(lambda: (self.lock(fb, fcntl.F_WRLCK, 0, 15, wait=True), got.append(True)))
        waiter.start()
        time.sleep(0.2)
        self.assertEqual(got, [])
        os.close(fa)  # the holder goes: the waiting lock is granted
        waiter.finish(self)
        self.assertEqual(got, [True])
        fa = os.open(os.path.join(A, name), os.O_RDWR)
        self.addCleanup(os.close, fa)
        for i in range(200):
            os.pwrite(fa, b"%05d" % i, 30)
            self.assertEqual(os.pread(fb, 5, 30), b"%05d" % i)
            os.pwrite(fb, b"%05d" % -i, 40)
            self.assertEqual(os.pread(fa, 5, 40), b"%05d" % -i)


class Votes(TwoHosts):
    def test_sixteen_callers_on_each_host_vote_at_once(self):
        per, rounds = 16, 3
        a, b = self.hosts(2 * per)
        texts = [b"Round %d: move the chat hour?" % r for r in range(1, rounds + 1)]
        for r, text in enumerate(texts, 1):
            self.put_question(a, r, text, [b"Yes", b"No"])
        doors = []
        for node in range(1, 2 * per + 1):
            host = a if node <= per else b
            doors.append(self.start(host, node, user=node, name="Voter %02d" % node))
        for r, text in enumerate(texts, 1):
            for d in doors:
                d.send("V")
            for d in doors:
                d.expect(SELECT)
                d.send("%d\r" % r)
            for d in doors:
                d.expect(ANSWER)
            for node, d in enumerate(doors, 1):  # every answer key at once
                d.send("1" if node % 2 else "2")
            for d in doors:
                d.expect(b"Vote Entered\r\n" + HIT)
                d.send(" ")
            for d in doors:
                d.expect(SELECT)
                d.send("Q")
                d.expect(USER_MENU)
            # through host b's mount and on the server's own disk alike
            tl = self.brick(os.path.join(a.ballot, "ballottl.dat"))
            self.assertEqual(list(struct.unpack("<20h", tl[(r - 1) * 40:r * 40]))[:3],
                             [per, per, 0], "round %d" % r)
            self.assertEqual(self.counts(b, r)[:3], [per, per, 0], "round %d" % r)
            voters = self.brick(os.path.join(a.ballot, "ans%d" % r))
            for node in range(1, 2 * per + 1):
                want = (b"Voter %02d" % node, 1 if node % 2 else 2)
                self.assertEqual(self.voter(b, r, node), want)
                rec = voters[(node - 1) * 47:node * 47]
                self.assertEqual((rec[:45].split(b"\0")[0], struct.unpack("<h", rec[45:])[0]),
                                 want)
        for d in doors:
            d.send("Q")
        for d in doors:
            self.assertEqual(d.wait(), 0)


class SysopAndCallers(TwoHosts):
    """The sysop on host a replaces and deletes question 50 round after round
    while callers on host b list and vote; a lister on b lists all the while."""

    def test_callers_see_each_question_whole_and_vote_on_the_one_they_saw(self):
        rounds, callers = 4, 4
        a, b = self.hosts(2 + callers)
        stable = b"Keep the door open all night?"
        self.put_question(a, 1, stable, [b"Yes", b"No"])
        texts = [b"Round %d of the sysop: which evening suits you best?" % r
                 for r in range(1, rounds + 1)]
        answers = [[b"Monday %d" % r, b"Friday %d" % r, b"Sunday %d" % r]
                   for r in range(1, rounds + 1)]
        sysop = self.start(a, 1, first=SYSOP_MENU, user=1, level=99)
        sysop.send("S")
        sysop.expect(SYSOP)
        lister = self.start(b, 2, user=2)
        voters = [self.start(b, 3 + i, user=3 + i) for i in range(callers)]

        seen, stop = [], threading.Event()

        def listing_loop():
            for _ in range(10000):  # bounded; ends when the rounds are over
                if stop.is_set():
                    return
                lister.send("V")
                lister.expect(LIST)
                seen.append(lister.expect(SELECT))
                lister.send("Q")
                lister.expect(USER_MENU)

        loop = Worker(listing_loop)
        loop.start()
        try:
            for r in range(rounds):
                # add over the number (rounds 2, 4) or after a delete (1, 3)
                keys = "A50%s\r" % texts[r].decode() + "".join(
                    "%s\r" % x.decode() for x in answers[r]) + "\r"
                sysop.send(keys)
                sysop.expect(ENTER_ANSWER + b"4:  \r\r\n" + SYSOP)
                # every caller on b finds the new question new, sees it whole
                # and votes on it; his vote goes to it alone
                for i, d in enumerate(voters):
                    d.send("V")
                    got = d.expect(SELECT)
                    self.assertIn(b"50: *" + texts[r] + b"\r\n", got)
                    d.send("50")  # no third digit fits: taken at once
                    before = [sum(1 for j in range(i) if j % 3 == k) for k in range(3)]
                    self.assertEqual(d.expect(ANSWER),
                                     b"50\r\n" + question_screen(texts[r], answers[r], before))
                    d.send(str(1 + i % 3))
                    d.expect(b"Vote Entered\r\n" + HIT)
                    d.send(" ")
                    self.assertIn(b"50:  " + texts[r] + b"\r\n", d.expect(SELECT))
                    d.send("Q")
                    d.expect(USER_MENU)
                want = [sum(1 for i in range(callers) if i % 3 == k) for k in range(3)]
                self.assertEqual(self.counts(b, 50)[:3], want, "round %d" % (r + 1))
                for i in range(callers):
                    self.assertEqual(self.voter(b, 50, 3 + i), (USERS[3 + i].encode(), 1 + i % 3))
                if r % 2 == 0:
                    sysop.send("D50y")
                    sysop.expect(b"Yes\r\r\n" + SYSOP)
                    self.assertIsNone(b.ballotfile("ans50"))
                    self.assertEqual(self.counts(b, 50), [0] * 20)
        finally:
            stop.set()
            loop.finish(self)
        self.assertGreater(len(seen), rounds, "the lister listed all along")
        # no list ever held a piece of a question: the stable one always,
        # question 50 whole or not at all
        whole = {texts[r] for r in range(rounds)}
        for got in seen:
            lines = got.split(b"\r\n")[:-1]
            self.assertEqual(lines[0], b"1: *" + stable, got)
            for line in lines[1:]:
                self.assertTrue(line.startswith(b"50: *") and line[5:] in whole, got)
        sysop.send("QQ")
        self.assertEqual(sysop.wait(), 0)
        for d in [lister] + voters:
            d.send("Q")
            self.assertEqual(d.wait(), 0)


class NodesBetweenHosts(TwoHosts):
    def test_messages_both_ways_and_who_is_online(self):
        count = 5
        a, b = self.hosts(3)
        one = self.start(a, 1, user=1)
        two = self.start(b, 2, user=2)
        # each host lists the other's caller
        one.send("\x15")
        self.assertIn(b"Node  2: Tamsin Roke at main menu", one.expect(AGAIN))
        two.send("\x15")
        self.assertIn(b"Node  1: Orla Venn at main menu", two.expect(AGAIN))
        # a caller logging on at b shows at a at once, and goes again
        b.logon(3, user=3)
        one.send("\x15")
        self.assertIn(b"Node  3: Bram Okafor", one.expect(AGAIN))
        b.logoff(3)
        one.send("\x15")
        self.assertNotIn(b"Node  3:", one.expect(AGAIN))

        # one message: the flag is up on both hosts until b's BBS shows it
        one.send("\x10")
        one.expect(b"Quit [2]: ")
        one.send("\r")
        one.expect(b"Message: ")
        one.send("The polls close at midnight\r")
        one.expect(AGAIN)
        self.assertEqual((a.node(2)["misc"], b.node(2)["misc"]), (NM_NODE_MSG, NM_NODE_MSG))
        self.assertEqual(b.messages(2), (0, b"\aNode  1: Orla Venn sent you a message:\r\r\n"
                                            b"The polls close at midnight\r\r\n"))
        self.assertEqual((a.node(2)["misc"], b.node(2)["misc"]), (0, 0))
        self.assertEqual(b.messages(2), (0, b"No messages waiting for node 2.\r\n"))

        # Both send at once; each host's BBS shows its node's messages (the
        # door itself only sends), reading while the other still sends.
        shown = {1: [], 2: []}

        def send(door, to, host):
            for i in range(count):
                door.send("\x10")
                door.expect(b"Quit [%d]: " % to)
                door.send("\r")
                door.expect(b"Message: ")
                door.send("From %s to node %d, number %d\r" % (host, to, i))
                door.expect(AGAIN)

        def read(bbs, node, senders):
            for _ in range(200):  # bounded
                status, out = bbs.messages(node)
                self.assertEqual(status, 0)
                shown[node].append(out)
                if not any(s.is_alive() for s in senders):
                    break
                time.sleep(0.05)
            shown[node].append(bbs.messages(node)[1])

        senders = [Worker(send, one, 2, "a"), Worker(send, two, 1, "b")]
        readers = [Worker(read, b, 2, senders), Worker(read, a, 1, senders)]
        for t in senders + readers:
            t.start()
        for t in senders + readers:
            t.finish(self)
        for node, host, sender in ((2, "a", "Orla Venn"), (1, "b", "Tamsin Roke")):
            text = b"".join(shown[node])
            for i in range(count):
                line = b"From %s to node %d, number %d\r\r\n" % (host.encode(), node, i)
                self.assertEqual(text.count(line), 1, (node, i, text))
            self.assertEqual(text.count(b"sent you a message:"), count)
            lines = [m for m in text.split(b"\r\r\n") if m.startswith(b"From ")]
            self.assertEqual(lines, sorted(lines), "in the order sent")
            # the flag went up with each message and is down once all are shown
            self.assertEqual(a.node(node)["misc"] & NM_NODE_MSG, 0)
            self.assertEqual(b.node(node)["misc"] & NM_NODE_MSG, 0)
        one.send("Q")
        two.send("Q")
        self.assertEqual((one.wait(), two.wait()), (0, 0))


class StartUp(TwoHosts):
    def gate(self, path, launcher):
        """A launcher that holds the door until the file lock on `path` is
        let go, and then starts it in the same process."""
        code = ("import fcntl, os, sys\n"
                "fcntl.flock(os.open(sys.argv[1], os.O_RDONLY), fcntl.LOCK_SH)\n"
                "os.execvp(sys.argv[2], sys.argv[2:])\n")
        return [sys.executable, "-c", code, path] + launcher

    def ballot_fds(self, door):
        """(path, inode) of every ballot file the door holds open."""
        out = []
        pid = door.child.pid
        for fd in os.listdir("/proc/%d/fd" % pid):
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            if "ballot" in os.path.basename(target) or "(deleted)" in target:
                out.append((target, os.stat("/proc/%d/fd/%s" % (pid, fd)).st_ino))
        return sorted(out)

    def test_two_doors_on_two_hosts_start_together_on_an_empty_directory(self):
        a, b = self.hosts(2)
        a.logon(1, user=1, level=99, term="N")
        b.logon(2, user=2, term="N")
        fd, gate = tempfile.mkstemp(prefix="tallyhold-gate-")  # local to both
        os.close(fd)
        self.addCleanup(os.unlink, gate)
        launch_a, launch_b = a.launcher, b.launcher
        names = ["ballotan.dat", "ballotqn.dat", "ballottl.dat"]
        for trial in range(4):
            for bbs in (a, b):
                bbs.ballot = os.path.join(bbs.root, "ballot%d" % trial)
            os.mkdir(a.ballot)
            held = os.open(gate, os.O_RDWR | os.O_CREAT)
            fcntl.flock(held, fcntl.LOCK_EX)
            a.launcher, b.launcher = self.gate(gate, launch_a), self.gate(gate, launch_b)
            one, two = fast(a.door(1, timeout=WAIT)), fast(b.door(2, timeout=WAIT))
            time.sleep(0.3)  # both wait at the gate
            os.close(held)
            one.expect(SYSOP_MENU)
            two.expect(USER_MENU)
            a.launcher, b.launcher = launch_a, launch_b
            # one set of files, nothing else, each door holding that set
            self.assertEqual(sorted(os.listdir(b.ballot)), names, "trial %d" % trial)
            for bbs, door in ((a, one), (b, two)):
                held_files = self.ballot_fds(door)
                self.assertEqual([os.path.basename(p) for p, _ in held_files], names)
                for path, ino in held_files:
                    self.assertEqual(os.stat(path).st_ino, ino, path)
            self.assertEqual([ino for _, ino in self.ballot_fds(one)],
                             [ino for _, ino in self.ballot_fds(two)], "the same files")
            self.assertEqual([len(self.brick(os.path.join(a.ballot, n))) for n in names],
                             [150000, 10000, 4000])
            if trial == 0:
                # what the sysop on a adds, the caller on b lists
                one.send("SA7\rShared?\rYes\r\rQ")
                one.expect(SYSOP_MENU)
                two.send("V")
                self.assertEqual(two.expect(SELECT), b"V\r\n" + listing((7, b"Shared?", True)))
                two.send("Q")
                two.expect(USER_MENU)
            one.send("Q")
            two.send("Q")
            self.assertEqual((one.wait(), two.wait()), (0, 0))

    def test_a_file_system_without_record_locks_stops_the_door(self):
        # laid out on a local disk (the host stand-in needs locks too), then
        # copied onto the mount that refuses them
        local = Bbs(nodes=2)
        self.addCleanup(local.close)
        local.logon(1, user=1, term="N")
        root = os.path.join(NOLOCKS, os.path.basename(local.root))
        shutil.copytree(local.root, root)
        self.addCleanup(shutil.rmtree, root, True)
        bbs = Bbs(root=root)
        status, out = bbs.rundoor(1, keys=b"Q")
        self.assertEqual(status, 1)
        self.assertRegex(out, b"\r\r\n\x07File locking failed. Did you run SHARE\\?\r\r\nNODE.DAB in "
                         + re.escape(os.path.realpath(bbs.ballot).encode() + b"/../node1/../ctrl")
                         + b": [^\r]+\r\r\n$")
        self.assertEqual(os.listdir(bbs.ballot), [], "nothing was made unguarded")


if __name__ == "__main__":
    unittest.main()
