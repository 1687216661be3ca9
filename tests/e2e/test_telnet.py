"""The door on a network line, the way a host that hands the door the
caller's connection runs it, reached with Debian's telnet client: character
mode, one echo, Backspace, "are you there", the window size, and the ways a
connection ends. build/thlisten is the host's telnet port, on 127.0.0.1."""
import io
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import pexpect

from bbs import BUILD, DOOR, Bbs
from layout import ABLOCK, ASLOT, ATEXT, QSIZE, QSLOT, QTEXT, TSIZE, VSIZE, aoff, field, qoff
from probe_env import PROBE, Node, drop_lines
from runenv import faketime_env
from test_screen import render, text

THLISTEN = os.path.join(BUILD, "thlisten")
TELNET = "/usr/bin/telnet"
DEMO_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "demo.sh")
OFFER = bytes.fromhex("fffb01fffb03fffd03fffb00fffd00fffd1f")
PORT_LINE = re.compile(rb"waiting for a caller on 127\.0\.0\.1:(\d+)")


class Listener:
    """thlisten --once on a free loopback port: argv, run in cwd, gets the one caller."""

    def __init__(self, cwd, argv):
        self.proc = subprocess.Popen([THLISTEN, "--once", "0"] + argv, cwd=cwd,
                                     stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = self.proc.stderr.readline()
        found = PORT_LINE.search(line)
        if not found:
            self.close()
            raise AssertionError("thlisten did not listen: %r" % line)
        self.port = int(found.group(1))

    def wait(self, timeout=10):
        """The exit status of the program the caller had (thlisten --once passes it on)."""
        return self.proc.wait(timeout=timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()


def telnet(port, rows=24, cols=80):
    """Debian's telnet client in a terminal of rows x cols, connected."""
    client = pexpect.spawn(TELNET, ["127.0.0.1", str(port)], dimensions=(rows, cols), timeout=10)
    client.expect_exact(b"Escape character is '^]'.\r\n")
    return client


def until(client, data):
    """Waits for the exact bytes; returns what came before them."""
    client.expect_exact(data)
    return client.before


def question(bbs, n):
    return bbs.ballotfile("ballotqn.dat")[qoff(n):qoff(n) + QTEXT].split(b"\0")[0]


class TelnetClient(unittest.TestCase):
    def listen(self, cwd, argv):
        listener = Listener(cwd, argv)
        self.addCleanup(listener.close)
        return listener

    def client(self, port, **size):
        c = telnet(port, **size)
        self.addCleanup(c.close, force=True)
        return c

    def test_a_sysop_types_a_question_as_on_a_terminal(self):
        bbs = Bbs(nodes=4)
        self.addCleanup(bbs.close)
        bbs.logon(1, user=1, level=99, term="N")
        door = self.listen(bbs.ballot, [DOOR, "../node1/"])
        c = self.client(door.port)
        shown = io.BytesIO()
        c.logfile_read = shown
        c.expect_exact(b"<S>ysop: ")
        # character mode: every key goes out as it is typed, no Enter needed
        c.send(b"S")
        c.expect_exact(b"<Q>uit:")
        c.send(b"A")
        c.expect_exact(b"(or Q to abort)?")
        c.send(b"9\r")
        c.expect_exact(b"What would you like the question to be?\r\n")
        # one echo, the door's: nothing of the client's own comes before it;
        # Backspace (DEL from the client) deletes
        c.send(b"Hellx\x7fo")
        self.assertEqual(until(c, b"Hellx\b \bo"), b"")
        # "are you there" from the client's command mode: answered, the line back
        c.sendcontrol("]")
        c.expect_exact(b"telnet> ")
        c.send(b"send ayt\r")
        c.expect_exact(b"\r\n[Yes]\r\nHello")
        c.send(b" there\r")
        c.expect_exact(b"Enter answer now or Enter to abort\r\n1:  ")
        c.send(b"Yes\r")
        c.expect_exact(b"2:  ")
        c.send(b"\r")
        c.expect_exact(b"<Q>uit:")
        c.send(b"Q")
        c.expect_exact(b"ysop: ")
        c.send(b"Q")
        c.expect_exact(b"Connection closed by foreign host.")
        self.assertEqual(door.wait(), 0)
        self.assertEqual(question(bbs, 9), b"Hello there")
        screen = text(render(shown.getvalue()))
        self.assertIn("Hello there", screen)
        self.assertFalse(any("Hellx" in line or "HHe" in line for line in screen), screen)

    def test_the_window_size_sets_the_rows_unless_the_drop_file_gave_them(self):
        # (drop-file rows, window rows, window rows after the first pause,
        #  the lines shown before each pause)
        cases = [("0", 12, 8, [11, 7]),   # the window's height, and its new one at once
                 ("24", 12, 8, [])]       # the drop file's 24: 20 lines need no pause
        for droprows, rows, newrows, pages in cases:
            with self.subTest(droprows=droprows):
                node = Node(lines=drop_lines(l11=droprows))
                self.addCleanup(node.close)
                probe = self.listen(node.dir, [PROBE, "waitlines", "20"])
                c = self.client(probe.port, rows=rows)
                c.expect_exact(b"\x1b[0m")  # start-up is over: the window size has come
                c.send(b" ")
                seen = []
                for _ in pages:
                    seen.append(len(re.findall(rb"line \d+\r\n", until(c, b"[Hit a key] "))))
                    c.setwinsize(newrows, 80)
                    time.sleep(0.3)  # the client sends the new size on its own
                    c.send(b" ")
                rest = until(c, b"[done]")
                self.assertEqual(seen, pages)
                self.assertEqual(sum(pages) + len(re.findall(rb"line \d+\r\n", rest)), 20)
                self.assertEqual(probe.wait(), 0)


class NetworkLine(unittest.TestCase):
    """The bytes on the line itself, seen by a plain socket instead of a client."""

    def setUp(self):
        self.bbs = Bbs(nodes=4)
        self.addCleanup(self.bbs.close)
        self.bbs.logon(1, user=2, level=20, term="Y")

    def connect(self, args):
        door = Listener(self.bbs.ballot, [DOOR] + args + ["../node1/"])
        self.addCleanup(door.close)
        sock = socket.create_connection(("127.0.0.1", door.port), timeout=10)
        self.addCleanup(sock.close)
        return door, sock

    def upto(self, sock, end):
        data = b""
        deadline = time.monotonic() + 10
        while end not in data and time.monotonic() < deadline:
            part = sock.recv(4096)
            if not part:
                break
            data += part
        return data

    def test_telnet_is_spoken_on_a_network_line_unless_switched_off(self):
        cases = [([], True), (["--telnet"], True), (["--no-telnet"], False)]
        for args, offered in cases:
            with self.subTest(args=args):
                door, sock = self.connect(args)
                first = self.upto(sock, b"uit: ")
                self.assertIn(b"uit: ", first)  # the menu came, offer or not
                self.assertEqual(first.startswith(OFFER), offered, first[:40])
                self.assertEqual(first.count(b"\xff"), 6 if offered else 0)
                sock.close()
                self.assertEqual(door.wait(), 0)  # end of input: carrier loss

    def test_telnet_on_a_terminal_only_when_asked(self):
        for args, offered in (([], False), (["--telnet"], True)):
            with self.subTest(args=args):
                door = self.bbs.door(1, args=args + ["../node1/"])
                first = door.expect(b"uit: ")
                self.assertEqual(first.startswith(OFFER), offered, first[:40])
                door.send("Q")
                self.assertEqual(door.wait(), 0)

    def test_the_port_sends_small_writes_at_once(self):
        # what thlisten hands its program: the program asks its own standard input
        ask = ("import socket, sys; s = socket.socket(fileno=0); "
               "sys.stdout.buffer.write(b'nodelay=%d' % "
               "s.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY))")
        port = Listener(self.bbs.ballot, [sys.executable, "-c", ask])
        self.addCleanup(port.close)
        sock = socket.create_connection(("127.0.0.1", port.port), timeout=10)
        self.addCleanup(sock.close)
        answer = self.upto(sock, b"\x00never")
        self.assertRegex(answer, rb"^nodelay=[1-9]")
        self.assertEqual(port.wait(), 0)

    def test_a_reset_connection_ends_the_door_as_carrier_loss(self):
        door, sock = self.connect([])
        self.assertIn(b"uit: ", self.upto(sock, b"uit: "))
        # a close with SO_LINGER 0 resets the connection instead of ending it
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
        self.assertEqual(door.wait(), 0)


def long_ballot(ballot):
    """All 100 question slots in use: a list far longer than the line's buffers."""
    qn, an = bytearray(QSIZE), bytearray(100 * ABLOCK)
    for n in range(1, 101):
        qn[qoff(n):qoff(n) + QTEXT] = field("Question %d: should the board change the thing "
                                            "it changed last in the year?" % n, QTEXT)
        for k, text in ((1, "Yes"), (2, "No")):
            an[aoff(n, k):aoff(n, k) + ATEXT] = field(text, ATEXT)
        with open(os.path.join(ballot, "ans%d" % n), "wb") as f:
            f.write(bytes(VSIZE))
    for name, data in (("ballotqn.dat", qn), ("ballotan.dat", an), ("ballottl.dat", bytes(TSIZE))):
        with open(os.path.join(ballot, name), "wb") as f:
            f.write(data)


def reader_that_never_reads():
    """A socket whose receive window is soon shut: a small buffer, small segments."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
    return sock


class CallerWhoNeverReads(unittest.TestCase):
    """A caller who sends keys and telnet commands but reads nothing: once no
    output can be written for the inactivity limit (120 s) he counts as gone,
    and his time limit and a hang-up still end the door while output waits."""
    # Ctrl-U and "are you there": each answered with lines of their own and the menu again
    ASKS = b"\x15\xff\xf6"

    def setUp(self):
        self.bbs = Bbs(nodes=4)
        self.addCleanup(self.bbs.close)
        long_ballot(self.bbs.ballot)

    def client_of(self, port):
        c = telnet(port)
        self.addCleanup(c.close, force=True)
        return c

    def door_on(self, speed, timeleft):
        """The door on a loopback TCP connection whose far end never reads; its
        own end keeps a small send buffer (a test's stand-in for a slow line).
        Returns (the door, the caller's socket)."""
        self.bbs.logon(1, user=2, term="N", rows=0, timeleft=timeleft)
        srv = socket.socket()
        self.addCleanup(srv.close)
        srv.bind(("127.0.0.1", 0))
        srv.listen(1)
        caller = reader_that_never_reads()
        self.addCleanup(caller.close)
        caller.connect(srv.getsockname())
        line, _ = srv.accept()
        self.addCleanup(line.close)
        line.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1024)
        env = dict(os.environ, **faketime_env(speed)) if speed else None
        door = subprocess.Popen([DOOR, "../node1/"], cwd=self.bbs.ballot, env=env,
                                stdin=line.fileno(), stdout=line.fileno())
        self.addCleanup(lambda: door.poll() is None and door.kill())
        return door, caller

    def test_the_door_ends_while_output_waits(self):
        # (where the output stops, what ends it, clock speed, the caller's time)
        cases = [("at the menu", "nothing written for 120 s", 100, 3600),
                 ("in the list", "nothing written for 120 s", 100, 3600),
                 ("in the list", "the caller's time is up", None, 2),
                 ("in the list", "the caller hangs up", None, 3600)]
        for where, end, speed, timeleft in cases:
            with self.subTest(where=where, end=end):
                door, caller = self.door_on(speed, timeleft)
                caller.sendall(self.ASKS * 300 if where == "at the menu" else b"V")
                time.sleep(0.5)
                caller.sendall(self.ASKS)  # more while the door cannot answer
                if end == "the caller hangs up":
                    caller.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    caller.close()
                self.assertEqual(door.wait(timeout=30), 0)
                if end == "the caller hangs up":
                    continue
                caller.settimeout(0.5)
                sent = b""
                try:
                    while True:
                        part = caller.recv(65536)
                        if not part:
                            break
                        sent += part
                except socket.timeout:
                    pass
                # it ended with output still waiting, not at a later key wait
                self.assertNotIn(b"Inactive too long", sent)
                self.assertNotIn(b"Time's up", sent)
                if where == "in the list":
                    self.assertIn(b"Question 1:", sent)
                    self.assertNotIn(b"Question 100:", sent)

    def test_then_the_port_takes_the_next_caller(self):
        self.bbs.logon(1, user=2, term="N", rows=0)
        env = dict(os.environ, **faketime_env(100))
        port = subprocess.Popen([THLISTEN, "0", DOOR, "../node1/"], cwd=self.bbs.ballot, env=env,
                                stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (port.kill(), port.wait(), port.stderr.close()))
        number = int(PORT_LINE.search(port.stderr.readline()).group(1))
        first = reader_that_never_reads()
        self.addCleanup(first.close)
        first.connect(("127.0.0.1", number))
        first.sendall(b"VQ" * 50)  # fifty lists of a hundred questions, none of them read
        self.assertRegex(port.stderr.readline(), PORT_LINE)  # listening again
        second = self.client_of(number)
        second.expect_exact(b"uit: ")
        second.send(b"Q")
        second.expect_exact(b"Connection closed by foreign host.")


class DemoOnATelnetPort(unittest.TestCase):
    def test_callers_one_after_another_then_ctrl_c(self):
        with tempfile.TemporaryDirectory(prefix="tallyhold-demo-") as tmp:
            demo = os.path.join(tmp, "demo")
            env = dict(os.environ, TALLYHOLD_BUILD=BUILD)
            run = pexpect.spawn("sh", [DEMO_SH, "--telnet", "0", "--dir", demo, "--utf8"],
                                env=env, timeout=20)
            self.addCleanup(run.close, force=True)
            run.expect(PORT_LINE)
            port = int(run.match.group(1))
            dab = os.path.join(demo, "ctrl", "NODE.DAB")
            for caller in ("leaves", "is hung up"):
                with self.subTest(caller=caller):
                    c = telnet(port, rows=25)
                    self.addCleanup(c.close, force=True)
                    c.expect_exact(b"Your choice: ")  # the demo's own menu screen
                    with open(dab, "rb") as f:
                        self.assertEqual(f.read(1), b"\x03")  # node 1 in use while he is on
                    if caller == "leaves":
                        c.send(b"Q")
                        c.expect(pexpect.EOF)
                        run.expect(PORT_LINE)  # and the port is open for the next one
                    else:
                        c.send(b"V")
                        c.expect_exact(b"quit): ")
                        run.sendintr()
                        c.expect_exact(b"Connection closed by foreign host.")
                        run.expect(pexpect.EOF)
                    with open(dab, "rb") as f:
                        self.assertEqual(f.read(1), b"\x00")  # logged off again
            run.close()
            self.assertEqual(run.exitstatus, 0)


if __name__ == "__main__":
    unittest.main()
