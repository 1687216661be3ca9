"""The door under the hosts sysops run today: a caller on each of the four
drop files, a DOOR32.SYS host that hands over a telnet socket, hosts that keep
no node file, the command line's errors and exit statuses, and the command
line's values over the drop file's."""
import os
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from bbs import DOOR, Bbs
from layout import counts_of, voter_of
from test_telnet import OFFER as TELNET_OFFER
from probe_env import Node, drop_lines
from runenv import NOLOCKS_LIB, preload

MENU = b"Kestrava Tallyhold : <V>ote <N>ew vote <Q>uit: "
NOT_AVAILABLE = b"\r\r\nNode information is not available on this system\r\r\n"
NO_MESSAGES = b"\r\r\nNode messages are not available on this system\r\r\n"
Q1 = b"Which evening should the monthly sysop chat move to?"
NO_DROP = b" (XTRN.DAT, DOOR32.SYS, DOOR.SYS or DORINFO1.DEF)\r\r\n"
MISSING = b"No such file or directory\r\r\n"
HINT = b"Try 'tallyhold --help' for the options.\n"
SELECT_PROMPT = b"Select question number to vote on (Q to quit): "


def counts(bbs, n):
    return counts_of(bbs.ballotfile("ballottl.dat"), n)[:4]


def voter(bbs, n, user):
    return voter_of(bbs.ballotfile("ans%d" % n), user)


def read_until(sock, want, limit=10):
    """What comes on sock until want has come (None: never), the connection
    ends or the limit (seconds) is up."""
    got = b""
    end = time.monotonic() + limit
    while (want is None or want not in got) and time.monotonic() < end:
        if select.select([sock], [], [], 0.2)[0]:
            chunk = sock.recv(4096)
            if not chunk:
                break
            got += chunk
    return got


class Base(unittest.TestCase):
    def bbs(self, **kw):
        b = Bbs(**kw)
        self.addCleanup(b.close)
        return b

    def session(self, bbs, node, args, keys):
        """The door on a pseudo-terminal: waits for the main menu, types the
        keys, and returns everything it sent and its exit status."""
        door = bbs.door(node, args=args)
        before = door.expect(MENU)
        door.send(keys)
        return before + MENU + door.rest(), door.wait()


class FourDropFiles(Base):
    # question 1 of the sample ballot has counts 1, 0, 2, 1; Tamsin Roke
    # (user 2) has not answered it and votes for answer 2
    VOTE = "V1\r2\r qQ"

    def test_a_caller_votes_with_each_drop_file(self):
        cases = [
            ("xtrn", 1, ["../node1/"]),
            ("door32", 1, ["../node1/"]),                           # found in the node directory
            ("doorsys", 2, ["--dropfile", "../node2/door.sys"]),    # named, in another case
            ("doorsys", 1, ["../node1"]),
        ]
        for kind, node, args in cases:
            with self.subTest(kind=kind, args=args):
                bbs = self.bbs(sample=True)
                bbs.logon(node, user=2, level=20, term="N", dropfile=kind)
                out, status = self.session(bbs, node, args, self.VOTE)
                self.assertEqual(status, 0, out)
                self.assertIn(b"Vote Entered\r\n", out)
                self.assertEqual(counts(bbs, 1), [1, 1, 2, 1])
                self.assertEqual(voter(bbs, 1, 2), (b"Tamsin Roke", 2))

    def test_a_dorinfo_caller_sees_the_results_but_has_no_user_number_to_vote_with(self):
        for node, args in ((1, ["../node1/"]), (3, ["--dropfile", "../node3/DORINFO3.DEF"])):
            with self.subTest(node=node):
                bbs = self.bbs(sample=True)
                bbs.logon(node, user=2, level=20, term="N", dropfile="dorinfo")
                before = bbs.ballotfile("ans1")
                out, status = self.session(bbs, node, args, self.VOTE)
                self.assertEqual(status, 0, out)
                self.assertIn(Q1 + b"\r\n", out)
                self.assertIn(b"3: Friday" + b" " * 62 + b"2 (50%)\r\n", out)
                self.assertIn(b"You need a user number to vote\r\n", out)
                self.assertNotIn(b"Vote Entered", out)
                self.assertEqual(counts(bbs, 1), [1, 0, 2, 1])
                self.assertEqual(bbs.ballotfile("ans1"), before)




class TelnetSocket(Base):
    def test_door32_comm_type_2_talks_over_the_handed_socket(self):
        bbs = self.bbs(sample=True)
        host, line = socket.socketpair()
        self.addCleanup(host.close)
        fd = line.fileno()
        bbs.logon(1, user=2, level=20, term="N", dropfile="door32", socket=fd)
        # a host on a socket leaves standard input and output to itself
        door = subprocess.Popen([DOOR, "--no-telnet", "../node1/"], cwd=bbs.ballot,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, pass_fds=(fd,))
        self.addCleanup(lambda: door.poll() is None and door.kill())
        line.close()
        self.assertIn(MENU, read_until(host, MENU))
        host.sendall(b"V1\r2\r qQ")
        rest = read_until(host, b"\x00never")  # to the end: the door closes the line
        stdout, stderr = door.communicate(timeout=10)
        self.assertEqual(door.returncode, 0)
        self.assertIn(b"Vote Entered\r\n", rest)
        self.assertEqual((stdout, stderr), (b"", b""), "nothing goes to standard output")
        self.assertEqual(voter(bbs, 1, 2), (b"Tamsin Roke", 2))

    def tcp_pair(self):
        srv = socket.socket()
        self.addCleanup(srv.close)
        srv.bind(("127.0.0.1", 0))
        srv.listen(1)
        caller = socket.create_connection(srv.getsockname(), timeout=10)
        line, _ = srv.accept()
        return caller, line

    def test_door32_comm_type_2_speaks_telnet_there_first(self):
        # type 2 says the handle is telnet: the offer comes first on the handed
        # socket, a loopback TCP connection or a socket pair alike
        for kind, pair in (("tcp", self.tcp_pair), ("socket pair", socket.socketpair)):
            with self.subTest(kind):
                bbs = self.bbs()
                caller, line = pair()
                self.addCleanup(caller.close)
                caller.settimeout(10)
                fd = line.fileno()
                bbs.logon(1, user=2, term="N", dropfile="door32", socket=fd)
                door = subprocess.Popen([DOOR, "../node1/"], cwd=bbs.ballot,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        pass_fds=(fd,))
                self.addCleanup(lambda d=door: d.poll() is None and d.kill())
                line.close()
                got = b""
                while MENU not in got:
                    chunk = caller.recv(4096)
                    self.assertTrue(chunk, got)
                    got += chunk
                self.assertEqual(got[:len(TELNET_OFFER)], TELNET_OFFER)
                caller.sendall(b"Q")
                self.assertEqual(door.wait(timeout=10), 0)
                self.assertEqual(door.stdout.read(), b"", "nothing goes to standard output")

    def test_small_writes_go_out_at_once_on_a_tcp_line(self):
        # The test keeps its own handle on the door's end of the connection,
        # so it reads the option the door set there.
        for kind in ("standard I/O", "DOOR32.SYS handle"):
            with self.subTest(kind):
                bbs = self.bbs()
                caller, line = self.tcp_pair()
                self.addCleanup(caller.close)
                self.addCleanup(line.close)
                caller.settimeout(10)
                fd = line.fileno()
                self.assertEqual(line.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY), 0)
                if kind == "standard I/O":
                    bbs.logon(1, user=2, term="N")
                    io = dict(stdin=fd, stdout=fd)
                else:
                    bbs.logon(1, user=2, term="N", dropfile="door32", socket=fd)
                    io = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, pass_fds=(fd,))
                door = subprocess.Popen([DOOR, "--no-telnet", "../node1/"], cwd=bbs.ballot, **io)
                self.addCleanup(lambda d=door: d.poll() is None and d.kill())
                got = b""
                while MENU not in got:
                    chunk = caller.recv(4096)
                    self.assertTrue(chunk, got)
                    got += chunk
                self.assertNotEqual(line.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY), 0)
                caller.sendall(b"Q")
                self.assertEqual(door.wait(timeout=10), 0)

    def test_a_caller_who_hangs_up_ends_the_door(self):
        bbs = self.bbs()
        host, line = socket.socketpair()
        fd = line.fileno()
        bbs.logon(1, user=2, term="N", dropfile="door32", socket=fd)
        door = subprocess.Popen([DOOR, "--no-telnet", "../node1/"], cwd=bbs.ballot,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, pass_fds=(fd,))
        self.addCleanup(lambda: door.poll() is None and door.kill())
        line.close()
        got = b""
        while MENU not in got:
            self.assertTrue(select.select([host], [], [], 10)[0], got)
            chunk = host.recv(4096)
            self.assertTrue(chunk, got)
            got += chunk
        host.close()  # the carrier goes
        self.assertEqual(door.wait(timeout=10), 0)
        self.assertEqual(door.stdout.read(), b"")

    def test_a_serial_line_is_refused(self):
        bbs = self.bbs()
        cases = [
            (["1", "3"], b"\x07DOOR32.SYS comm type 1 is a serial line, which this door cannot "
                         b"drive: the host must run it on standard I/O (type 0) or hand it a "
                         b"telnet socket (type 2)\r\r\n"),
        ]
        for head, message in cases:
            with self.subTest(head=head):
                with open(os.path.join(bbs.nodedir(1), "DOOR32.SYS"), "wb") as f:
                    f.write(b"".join(l.encode() + b"\r\n" for l in head + [
                        "38400", "BBS", "2", "Tamsin Roke", "", "20", "60", "0", "1"]))
                status, out = bbs.rundoor(1)
                self.assertEqual((status, out), (1, message))
                self.assertFalse(os.path.exists(os.path.join(bbs.ballot, "ballotqn.dat")))


class Door32OnStandardIO(Base):
    """A host that runs its DOOR32 doors on a pty writes comm type 2 with
    handle -1: the caller is on standard input and output."""

    @staticmethod
    def door32(handle):
        # as such a host writes it: CR LF lines, every field filled in
        return (b"2\r\n%s\r\n115200\r\nHarbour Lights BBS\r\n2\r\nTamsin Roke\r\n"
                b"Tamsin Roke\r\n20\r\n45\r\n1\r\n1\r\n" % handle)

    def test_a_handle_of_minus_one_or_a_closed_one_is_the_pty(self):
        for handle in (b"-1", b"250"):
            with self.subTest(handle=handle):
                bbs = self.bbs(sample=True)
                with open(os.path.join(bbs.nodedir(1), "DOOR32.SYS"), "wb") as f:
                    f.write(self.door32(handle))
                door = bbs.door(1)
                out = door.expect(b"uit: ")  # an ANSI caller's menu
                door.send(FourDropFiles.VOTE)
                out += door.rest()
                self.assertEqual(door.wait(), 0, out)
                self.assertIn(b"Vote Entered", out)
                self.assertNotIn(b"\xff", out, "no telnet on a pty")
                self.assertEqual(voter(bbs, 1, 2), (b"Tamsin Roke", 2))


class Relay:
    """A host in socket mode: it listens on a loopback port for the door
    and relays the bytes of its caller (the test, on `caller`) both ways,
    having spoken telnet with him itself. The caller hanging up closes the
    door's connection."""

    def __init__(self, test):
        self.srv = socket.socket()
        test.addCleanup(self.srv.close)
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(1)
        self.port = self.srv.getsockname()[1]
        self.caller, self.host = socket.socketpair()
        test.addCleanup(self.caller.close)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
        test.addCleanup(self.thread.join, 10)

    def run(self):
        self.srv.settimeout(10)
        try:
            door, _ = self.srv.accept()
        except OSError:
            self.host.close()
            return
        ends = [door, self.host]
        end = time.monotonic() + 30
        while time.monotonic() < end:
            for r in select.select(ends, [], [], 0.2)[0]:
                chunk = r.recv(4096)
                if not chunk:
                    door.close()
                    self.host.close()
                    return
                (self.host if r is door else door).sendall(chunk)
        door.close()
        self.host.close()


class TheLineNamed(Base):
    """The sysop names the caller's line on the command line: --connect to a
    host that listens for the door, --stdio over what DOOR32.SYS says."""

    def connectdoor(self, bbs, args):
        door = subprocess.Popen([DOOR] + args + ["../node1/"], cwd=bbs.ballot,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(lambda: door.poll() is None and door.kill())
        return door

    def test_connect_carries_a_whole_vote_through_the_relaying_host(self):
        for opt in ("%d", "127.0.0.1:%d", "localhost:%d"):
            with self.subTest(opt=opt):
                bbs = self.bbs(sample=True)
                bbs.logon(1, user=2, level=20, term="N", dropfile="doorsys")
                relay = Relay(self)
                door = self.connectdoor(bbs, ["--connect", opt % relay.port])
                got = read_until(relay.caller, MENU)
                self.assertTrue(got.startswith(b"\r\nKestrava Tallyhold"), got)  # no telnet
                relay.caller.sendall(b"V1\r2\r qQ")
                got += read_until(relay.caller, b"\x00never")  # to the end: the door hangs up
                stdout, stderr = door.communicate(timeout=10)
                self.assertEqual((door.returncode, stdout, stderr), (0, b"", b""))
                self.assertIn(b"Vote Entered\r\n", got)
                self.assertNotIn(b"\xff", got)
                self.assertEqual(voter(bbs, 1, 2), (b"Tamsin Roke", 2))

    def test_connect_speaks_telnet_only_when_asked_and_ends_when_the_caller_hangs_up(self):
        for args, first in ((["--telnet"], TELNET_OFFER), ([], b"\r\nKestrava")):
            with self.subTest(args=args):
                bbs = self.bbs()
                bbs.logon(1, user=2, term="N", dropfile="door32")
                relay = Relay(self)
                door = self.connectdoor(bbs, args + ["--connect", str(relay.port)])
                got = read_until(relay.caller, MENU)
                self.assertTrue(got.startswith(first), got)
                relay.caller.close()  # the caller hangs up at the menu
                door.communicate(timeout=10)
                self.assertEqual(door.returncode, 0)

    def test_connect_to_nobody_is_a_start_up_failure(self):
        bbs = self.bbs()
        bbs.logon(1, user=2, term="N", dropfile="doorsys")
        srv = socket.socket()
        srv.bind(("127.0.0.1", 0))
        port = srv.getsockname()[1]
        srv.close()  # nobody listens there
        status, out = bbs.rundoor(1, args=["--connect", str(port), "../node1/"])
        self.assertEqual((status, out), (1, b"\x07Can't connect to loopback port %d: "
                                            b"Connection refused\r\r\n" % port))
        self.assertFalse(os.path.exists(os.path.join(bbs.ballot, "ballotqn.dat")))

    def test_stdio_keeps_every_key_on_the_pty_with_a_live_socket_in_door32(self):
        bbs = self.bbs(sample=True)
        host, line = socket.socketpair()
        self.addCleanup(host.close)
        self.addCleanup(line.close)
        bbs.logon(1, user=2, level=20, term="N", dropfile="door32", socket=line.fileno())
        host.sendall(b"QQQQ")  # the host reads this socket itself
        door = bbs.door(1, args=["--stdio", "../node1/"], pass_fds=(line.fileno(),))
        out = door.expect(MENU)
        for key in "V1\r2\r q":  # one at a time: none may go astray
            door.send(key)
            time.sleep(0.05)
        out += door.expect(SELECT_PROMPT)
        door.send("Q")
        out += door.rest()
        self.assertEqual(door.wait(), 0, out)
        self.assertIn(b"Vote Entered\r\n", out)
        self.assertEqual(voter(bbs, 1, 2), (b"Tamsin Roke", 2))
        line.setblocking(False)
        self.assertEqual(line.recv(100), b"QQQQ", "the door read nothing from the socket")
        host.setblocking(False)
        with self.assertRaises(BlockingIOError, msg="and wrote nothing there"):
            host.recv(100)


class BallotDirectory(Base):
    """-C DIR: the door works in DIR, wherever it was started from, and the
    other paths of its command line mean what they meant where it started."""

    def run_from(self, cwd, args, keys=b""):
        run = subprocess.run([DOOR] + args, cwd=cwd, input=keys, capture_output=True, timeout=30)
        return run.returncode, run.stdout

    def test_the_door_works_in_dir_from_any_directory(self):
        elsewhere = tempfile.mkdtemp(prefix="tallyhold-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        for kind, cwd, args in [
            # XTRN.DAT's dot lines stay beside the node directory
            ("xtrn", "root", ["-C", "ballot", "node1/"]),
            ("doorsys", "/", ["--ballot", "{ballot}", "--dropfile", "{node1 from /}/DOOR.SYS"]),
            ("door32", elsewhere, ["-C{ballot from elsewhere}", "--ctrl", "{ctrl from elsewhere}",
                                   "--data", "{data from elsewhere}", "{node1 from elsewhere}"]),
            # a host that appends its node and the caller's socket, as
            # "command NODE SOCKET"
            ("door32", elsewhere, ["-C", "{ballot}", "--dropfile",
                                   "{node1 from elsewhere}/DOOR32.SYS", "1", "7"]),
        ]:
            with self.subTest(kind=kind, args=args):
                bbs = self.bbs(sample=True)
                bbs.logon(1, user=2, level=20, term="N", dropfile=kind)
                where = bbs.root if cwd == "root" else cwd
                names = {"ballot": bbs.ballot}
                for name in ("ballot", "ctrl", "data", "node1"):
                    path = os.path.join(bbs.root, name)
                    names["%s from /" % name] = os.path.relpath(path, "/")
                    names["%s from elsewhere" % name] = os.path.relpath(path, elsewhere)
                before = sorted(os.listdir(where))
                status, out = self.run_from(where, [a.format(**names) for a in args],
                                            b"\x15V1\r2\r qQ")
                self.assertEqual(status, 0, out)
                self.assertIn(b"Vote Entered\r\n", out)
                self.assertEqual(voter(bbs, 1, 2), (b"Tamsin Roke", 2))
                self.assertEqual(counts(bbs, 1), [1, 1, 2, 1])
                self.assertEqual(sorted(os.listdir(where)), before, "nothing made where it started")
                if kind == "xtrn" or "--ctrl" in args:  # the node list is there
                    self.assertIn(b"Node  1: Tamsin Roke", out)

    def test_a_missing_or_unwritable_dir_is_a_start_up_failure(self):
        cwd = tempfile.mkdtemp(prefix="tallyhold-cmdline-")
        self.addCleanup(shutil.rmtree, cwd, True)
        with open(os.path.join(cwd, "afile"), "w"):
            pass
        os.mkdir(os.path.join(cwd, "locked"), 0o555)
        cases = [("nowhere", b"No such file or directory"), ("afile", b"Not a directory"),
                 ("locked", b"Permission denied")]
        for name, reason in cases:
            with self.subTest(dir=name):
                if name == "locked" and os.geteuid() == 0:
                    self.skipTest("root may write anywhere (the unit tests make it fail)")
                status, out = self.run_from(cwd, ["-C", name])
                self.assertEqual((status, out), (1, b"\x07Can't work in ballot directory %s: %s"
                                                    b"\r\r\n" % (name.encode(), reason)))
                self.assertEqual(sorted(os.listdir(cwd)), ["afile", "locked"])
                self.assertEqual(os.listdir(os.path.join(cwd, "locked")), [])


class StaleDropFiles(Base):
    """A host deletes its drop file after the door, but not after a crash:
    the newest drop file in the node directory is this run's."""

    def test_the_newest_drop_file_is_read_either_way_round(self):
        # Tamsin Roke (user 2) logs on by one kind; a crashed run left Orla
        # Venn's (user 1) of the other kind, an hour old. Neither has
        # answered question 1.
        for fresh, stale in (("door32", "doorsys"), ("doorsys", "door32")):
            with self.subTest(fresh=fresh):
                bbs = self.bbs(sample=True)
                bbs.logon(1, user=1, level=20, term="N", dropfile=stale)
                node = bbs.nodedir(1)
                left = {n: bbs.read("node1", n) for n in os.listdir(node)}
                bbs.logon(1, user=2, level=20, term="N", dropfile=fresh)
                for name, text in left.items():
                    with open(os.path.join(node, name), "wb") as f:
                        f.write(text)
                    hour_ago = time.time() - 3600
                    os.utime(os.path.join(node, name), (hour_ago, hour_ago))
                out, status = self.session(bbs, 1, ["../node1/"], FourDropFiles.VOTE)
                self.assertEqual(status, 0, out)
                self.assertEqual(voter(bbs, 1, 2), (b"Tamsin Roke", 2))
                self.assertEqual(voter(bbs, 1, 1), (b"", 0))


class NoNodeFile(Base):
    def test_ctrl_u_and_ctrl_p_say_so_and_draw_the_menu_again(self):
        for kind in ("door32", "doorsys", "dorinfo"):
            with self.subTest(kind=kind):
                bbs = self.bbs(sample=True)
                bbs.logon(1, user=2, level=20, term="N", dropfile=kind)
                dab = bbs.read("ctrl", "NODE.DAB")
                out, status = self.session(bbs, 1, ["../node1/"], "\x15\x10Q")
                self.assertEqual(status, 0, out)
                self.assertTrue(out.endswith(MENU + NOT_AVAILABLE + MENU + NOT_AVAILABLE + MENU +
                                             b"Q\r\n"), out)
                self.assertEqual(bbs.read("ctrl", "NODE.DAB"), dab)
                self.assertEqual(os.listdir(os.path.join(bbs.data, "MSGS")), [])

    def test_with_ctrl_and_data_the_node_file_is_used(self):
        bbs = self.bbs(nodes=6, sample=True)
        bbs.logon(1, user=2, level=20, term="N", dropfile="door32")
        args = ["--ctrl", "../ctrl", "--data", "../data/", "../node1/"]
        out, status = self.session(bbs, 1, args, "\x15Q")
        self.assertEqual(status, 0, out)
        # the node count comes from NODE.DAB: six nodes, the anonymous sixth one too
        self.assertIn(b"Node  3: Bram Okafor reading messages at 2400bps\r\n", out)
        self.assertIn(b"Node  6: UNKNOWN USER in multinode chat channel 1 locally\r\n", out)
        self.assertNotIn(b"Node  7: ", out)
        self.assertNotIn(NOT_AVAILABLE, out)

    def test_with_ctrl_but_no_data_directory_names_are_unknown_and_nothing_is_sent(self):
        bbs = self.bbs(sample=True)
        bbs.logon(1, user=2, level=20, term="N", dropfile="doorsys")
        out, status = self.session(bbs, 1, ["--ctrl", "../ctrl/", "../node1/"], "\x15\x10Q")
        self.assertEqual(status, 0, out)
        self.assertIn(b"Node  3: UNKNOWN USER reading messages at 2400bps\r\n", out)
        self.assertIn(NO_MESSAGES + MENU + b"Q\r\n", out)
        self.assertEqual(os.listdir(os.path.join(bbs.data, "MSGS")), [])

    def test_a_mistyped_directory_option_is_not_passed_over(self):
        bbs = self.bbs()
        bbs.logon(1, user=2, term="N", dropfile="door32")
        ballot = os.path.realpath(bbs.ballot).encode()
        cases = [
            (["--ctrl", "../nowhere"], b"\r\r\n\x07Error opening ../nowhere/NODE.DAB\r\r\n"
                                       b"NODE.DAB in %s/../nowhere: " % ballot + MISSING),
            (["--data", "../nowhere"], b"\r\r\n\x07Error opening ../nowhere/USER\\NAME.DAT\r\r\n"
                                       b"NAME.DAT in %s/../nowhere/USER: " % ballot + MISSING),
        ]
        for opts, message in cases:
            with self.subTest(opts=opts):
                status, out = bbs.rundoor(1, args=opts + ["../node1/"])
                self.assertEqual((status, out), (1, message))

    def test_without_working_locks_the_ballot_files_stop_the_door(self):
        bbs = self.bbs()
        bbs.logon(1, user=2, term="N", dropfile="door32")
        env = dict(os.environ, **preload(NOLOCKS_LIB))
        run = subprocess.run([DOOR, "../node1/"], cwd=bbs.ballot, env=env, input=b"Q",
                             capture_output=True, timeout=20)
        self.assertEqual((run.returncode, run.stdout),
                         (1, b"\r\r\n\x07File locking failed. Did you run SHARE?\r\r\n"
                             b"ballottl.dat in %s: No locks available\r\r\n"
                             % os.path.realpath(bbs.ballot).encode()))


class CommandLine(unittest.TestCase):
    def run_door(self, args, cwd):
        return subprocess.run([DOOR] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=20)

    def test_errors_and_exit_statuses(self):
        usage = lambda line: (2, b"", b"tallyhold: " + line + b"\n" + HINT)
        cases = [
            (["--bogus"], usage(b"unknown option '--bogus'")),
            (["-x", "../node1"], usage(b"unknown option '-x'")),
            (["--bogus=1"], usage(b"unknown option '--bogus'")),
            (["--node"], usage(b"--node needs a value")),
            (["--node", "0"], usage(b"--node wants a number from 1 to 255, not '0'")),
            (["--node=256"], usage(b"--node wants a number from 1 to 255, not '256'")),
            (["--nodes", "four"], usage(b"--nodes wants a number from 1 to 255, not 'four'")),
            (["--rows", "-1"], usage(b"--rows wants a number from 0 to 127, not '-1'")),
            (["--rows", "128"], usage(b"--rows wants a number from 0 to 127, not '128'")),
            (["--ctrl", ""], usage(b"--ctrl wants a directory of 1 to 126 characters, not ''")),
            (["--data", "d" * 127], usage(b"--data wants a directory of 1 to 126 characters, not '"
                                          + b"d" * 127 + b"'")),
            (["-d", "CHAIN.TXT"], usage(b"-d: 'CHAIN.TXT' is not a drop file name (XTRN.DAT, "
                                        b"DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF)")),
            (["--dropfile=DORINFO.DEF"], usage(b"--dropfile: 'DORINFO.DEF' is not a drop file name "
                                               b"(XTRN.DAT, DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF)")),
            (["--telnet=yes"], usage(b"--telnet takes no value")),
            (["--stdio=yes"], usage(b"--stdio takes no value")),
            (["-C"], usage(b"-C needs a value")),
            (["--ballot", ""], usage(b"--ballot wants a directory of 1 to 255 characters, not ''")),
            (["../node1", "../node2"], usage(b"one node directory only, not '../node2' as well")),
            # numbers are passed over only beside --dropfile
            (["1", "7"], usage(b"one node directory only, not '7' as well")),
            (["-d", "DOOR.SYS", "1", "a", "7", "b"], usage(b"one node directory only, not 'b' as well")),
            (["-d", "DOOR.SYS"] + [str(i) for i in range(1, 10)],
             usage(b"one node directory only, not '9' as well")),
            (["--version"], (0, b"tallyhold 1.0.0\n", b"")),
            (["-V"], (0, b"tallyhold 1.0.0\n", b"")),
            ([], (1, b"\x07No drop file in ." + NO_DROP + b"XTRN.DAT in %s: " + MISSING, b"")),
            (["nowhere/"], (1, b"\x07No drop file in nowhere/" + NO_DROP + b"XTRN.DAT in %s/nowhere: "
                            + MISSING, b"")),
            (["--", "-odd"], (1, b"\x07No drop file in -odd" + NO_DROP + b"XTRN.DAT in %s/-odd: "
                              + MISSING, b"")),
            (["-d", "nowhere/DOOR.SYS"], (1, b"Can't open nowhere/DOOR.SYS\r\nDOOR.SYS in %s/nowhere: "
                                          b"No such file or directory\r\n", b"")),
        ] + [
            (["--connect", v], usage(b"--connect wants PORT or HOST:PORT, a port from 1 to 65535, "
                                     b"not '" + v.encode() + b"'"))
            for v in ("", "0", "65536", "host", ":2000", "host:", "[::1]", "a]:1", "12x")
        ]
        for args, (status, out, err) in cases:
            with self.subTest(args=args):
                cwd = tempfile.mkdtemp(prefix="tallyhold-cmdline-")
                self.addCleanup(shutil.rmtree, cwd, True)
                run = self.run_door(args, cwd)
                if b"%s" in out:
                    out %= os.path.realpath(cwd).encode()
                self.assertEqual((run.returncode, run.stdout, run.stderr), (status, out, err))
                self.assertEqual(os.listdir(cwd), [], "nothing is made before start-up works")

    def test_a_named_drop_file_must_be_a_file(self):
        cwd = tempfile.mkdtemp(prefix="tallyhold-cmdline-")
        self.addCleanup(shutil.rmtree, cwd, True)
        for name in ("XTRN.DAT", "DOOR32.SYS"):
            os.makedirs(os.path.join(cwd, "n", name))
            run = self.run_door(["-d", "n/" + name], cwd)
            self.assertEqual((run.returncode, run.stdout),
                             (1, b"Can't open n/%s\r\n%s in %s/n: Is a directory\r\n"
                              % (name.encode(), name.encode(), os.path.realpath(cwd).encode())))
        self.assertEqual(os.listdir(cwd), ["n"])

    def test_help_lists_every_option(self):
        for flag in ("-h", "--help"):
            run = self.run_door([flag], "/")
            self.assertEqual((run.returncode, run.stderr), (0, b""))
            self.assertTrue(run.stdout.startswith(b"usage: tallyhold [options] [NODEDIR]\n"))
            for opt in (b"-d, --dropfile FILE", b"--ctrl DIR", b"--data DIR", b"--nodes N",
                        b"--node N", b"--rows N", b"--telnet", b"--no-telnet", b"--utf8",
                        b"--cp437", b"-h, --help", b"-V, --version", b"-C, --ballot DIR",
                        b"--stdio", b"--connect [HOST:]PORT"):
                self.assertIn(opt, run.stdout)


class OverTheDropFile(unittest.TestCase):
    """The runtime variables start-up fills, as the probe prints them."""

    def node(self):
        n = Node()
        self.addCleanup(n.close)
        return n

    def vars(self, node, *args):
        out, status = node.run(*args, "--", "vars")
        self.assertEqual(status, 0, out)
        return out.decode("latin-1")

    def test_command_line_values_win(self):
        n = self.node()
        text = self.vars(n, "--node", "3", "--rows", "50", "--nodes", "2")
        self.assertIn("sys_nodes=2 node_num=3 timeleft=3600 user_misc=3 user_rows=50", text)
        self.assertIn("sys_lacks=0 com_handle=-1 nodefile=open", text)

        os.unlink(n.path("XTRN.DAT"))
        n.write("DOOR32.SYS", b"0\r\n0\r\n9600\r\nTest BBS\r\n1\r\nSam Caller\r\n\r\n255\r\n"
                              b"30\r\n1\r\n4\r\n")
        text = self.vars(n)
        self.assertIn("node_num=4 timeleft=1800 user_misc=3 user_rows=24", text)
        self.assertIn("user_ml=127", text)
        self.assertIn("sys_lacks=3 com_handle=-1 nodefile=none", text)
        text = self.vars(n, "--ctrl", "ctrl", "--data", "data", "--rows", "0", "--node", "2")
        self.assertIn("ctrl_dir=[ctrl/] data_dir=[data/]", text)
        self.assertIn("sys_nodes=4 node_num=2", text)  # four records in NODE.DAB
        self.assertIn("user_rows=0", text)
        self.assertIn("sys_lacks=0 com_handle=-1 nodefile=open", text)
        self.assertIn("name_len=25", text)

    def test_every_form_of_an_option(self):
        n = self.node()
        forms = [
            ["--rows=50", "--node=3"], ["--ro", "50", "--node", "3"], ["--rows", "50", "--node=3"],
            ["-dXTRN.DAT", "--rows", "50", "--node", "3"], ["-d", "XTRN.DAT", "--row=50", "--node=3"],
            ["--drop", "XTRN.DAT", "--ro=50", "--node", "3"], [".", "--rows", "50", "--node", "3"],
        ]
        for args in forms:
            with self.subTest(args=args):
                self.assertIn("node_num=3 timeleft=3600 user_misc=3 user_rows=50",
                              self.vars(n, *args))
        # an abbreviation of two options is neither, and a long option is
        # named whole in a message however it was typed
        out, status = n.run("--no", "3", "--", "vars")
        self.assertEqual((status, out), (2, b"tallyhold: '--no' is short for more than one option\r\n"
                                            + HINT.replace(b"\n", b"\r\n")))
        out, status = n.run("--ro=x", "--", "vars")
        self.assertEqual((status, out), (2, b"tallyhold: --rows wants a number from 0 to 127, not 'x'"
                                            b"\r\n" + HINT.replace(b"\n", b"\r\n")))

    def test_an_xtrn_dat_named_on_the_command_line_keeps_its_dot_lines_beside_it(self):
        n = self.node()
        os.makedirs(n.path("node1"))
        n.write("node1/XTRN.DAT", "".join(
            l + "\r\n" for l in drop_lines(l1="Ada Node", l5="../ctrl/", l6="../data/")).encode())
        text = self.vars(n, "--dropfile", "node1/xtrn.dat")
        self.assertIn("user_name=[Ada Node]", text)
        self.assertIn("ctrl_dir=[node1/../ctrl/] data_dir=[node1/../data/]", text)
        # NODEDIR, when given, is the base instead
        os.makedirs(n.path("other"))
        text = self.vars(n, "--dropfile", "node1/XTRN.DAT", "other")
        self.assertIn("ctrl_dir=[other/../ctrl/] data_dir=[other/../data/]", text)

    def test_the_numbers_a_host_appends_after_dropfile_are_passed_over(self):
        # "command NODE [SOCKET]": the drop file says the node, and which
        # line, already
        n = self.node()
        os.makedirs(n.path("node1"))
        os.makedirs(n.path("other"))
        n.write("node1/XTRN.DAT", "".join(
            l + "\r\n" for l in drop_lines(l1="Ada Node", l5="../ctrl/", l6="../data/")).encode())
        for args, base in [
            (["--dropfile", "node1/XTRN.DAT", "3"], "node1"),
            (["--dropfile", "node1/XTRN.DAT", "3", "7"], "node1"),
            (["3", "--dropfile", "node1/XTRN.DAT", "7"], "node1"),
            (["--dropfile", "node1/XTRN.DAT", "other", "3", "7"], "other"),
            (["--dropfile", "node1/XTRN.DAT", "3", "other", "7"], "other"),
        ]:
            with self.subTest(args=args):
                text = self.vars(n, *args)
                self.assertIn("user_name=[Ada Node]", text)
                self.assertIn("node_num=1 ", text)
                self.assertIn("ctrl_dir=[%s/../ctrl/] data_dir=[%s/../data/]" % (base, base), text)


if __name__ == "__main__":
    unittest.main()
