"""What the stand-in tests of real hosts (test_host_*.py) share: the guide's
entries as the guide and docs/hosts/ give them, made to name a test's BBS;
the door on a pseudo-terminal, a caller on Debian's telnet, or a bare socket
as its line; the caller's vote every test drives through the entry, and his
hang-up.

The BBS is one the host stand-in lays out (bbs.Bbs, the sample ballot) with
Tamsin Roke (user 2, ANSI, level 20) on node 1; `dropfiles` puts the drop
files a host writes where that host puts them."""
import fcntl
import os
import re
import socket
import struct
import subprocess
import termios
import unittest

from pexpect import fdpexpect

from bbs import DOOR, Bbs
from layout import counts_of, voter_of
from test_telnet import telnet

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GUIDE = os.path.join(ROOT, "docs", "SYSOP.md")
SCRIPTS = os.path.join(ROOT, "docs", "hosts")

USER, NAME = 2, b"Tamsin Roke"
MENU = b"uit: "
SELECT = b"Select question number to vote on (Q to quit): "
ANSWER = b"ENTER to quit: "
KEY = b"[Hit a key] "
# question 2 of the sample ballot has counts 0, 2, 1, 0; Tamsin votes 1
RESULTS = re.compile(rb"None, a plain menu is fine +1 \(25%\)")


def section(title):
    """The guide's section "### title", to the next heading."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    start = text.index("\n### %s\n" % title)
    end = re.compile(r"\n#{2,3} ").search(text, start + 1)
    return text[start:end.start() if end else len(text)]


def script(name):
    """The text of a script of docs/hosts/, as a sysop copies it."""
    with open(os.path.join(SCRIPTS, name), encoding="utf-8") as f:
        return f.read()


def shown(text, guide):
    """Whether the guide shows the script's text, as an indented block."""
    return "".join("    " + l + "\n" for l in text.splitlines()) in guide


def localise(text, bbs, **dirs):
    """An entry made to name this BBS: the built door, its ballot directory,
    and the host's own directories (dirs: the guide's path for each)."""
    text = text.replace("/usr/local/bin/tallyhold", DOOR).replace("/bbs/ballot", bbs.ballot)
    for guide_path, here in dirs.items():
        text = text.replace(guide_path, here)
    return text


def install(text, path):
    """Writes a script where the sysop puts it, executable."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


def dropfiles(bbs, where, kinds, comm=None):
    """The drop files of the logged-on caller, written into `where` under the
    names a host gives them: kinds maps a name (DOOR32.SYS, DOOR.SYS) to the
    host stand-in's kind (door32, doorsys). comm, when given, is the comm
    type and handle of the host's DOOR32.SYS."""
    texts = {}
    for name, kind in kinds.items():
        bbs.logon(1, user=USER, level=20, term="Y", dropfile=kind)
        texts[name] = bbs.read("node1", {"door32": "DOOR32.SYS", "doorsys": "DOOR.SYS"}[kind])
        if kind == "door32" and comm is not None:
            lines = texts[name].split(b"\r\n")
            lines[0:2] = [b"%d" % comm[0], b"%d" % comm[1]]
            texts[name] = b"\r\n".join(lines)
    os.makedirs(where, exist_ok=True)
    for name, text in texts.items():
        with open(os.path.join(where, name), "wb") as f:
            f.write(text)
    return [os.path.join(where, name) for name in texts]


def onpty(argv, cwd, keep=(), rows=24, cols=80):
    """argv run with execvp (no shell) in cwd, on a pseudo-terminal of rows x
    cols that is its controlling terminal, with the descriptors `keep` left
    open in it. Returns (process, the host's end of the terminal)."""
    master, slave = os.openpty()
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    proc = subprocess.Popen(argv, cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                            pass_fds=keep, start_new_session=True,
                            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    return proc, fdpexpect.fdspawn(master, timeout=10)


def onsocket(sock):
    """The expect interface on a socket's descriptor (taken over from sock):
    close() is the hang-up."""
    return fdpexpect.fdspawn(sock.detach(), timeout=10)


def listener():
    """A socket listening on a free loopback port."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    srv.settimeout(10)
    return srv


def telnet_caller(test):
    """Debian's telnet client calling a port the host (the test) listens on:
    (the client on its terminal, the host's end of the connection)."""
    srv = listener()
    with srv:
        client = telnet(srv.getsockname()[1])
        test.addCleanup(client.close, force=True)
        conn, _ = srv.accept()
    return client, conn


class HostCase(unittest.TestCase):
    """A stand-in of one host: start(test, bbs, entry) starts the door as the
    host does and returns (the door's process, the caller's line, the
    hang-up, and a check of what the host sees after the door, or None)."""

    def bbs(self):
        b = Bbs(sample=True)
        self.addCleanup(b.close)
        return b

    def started(self, bbs, start, entry):
        proc, line, hangup, after = start(self, bbs, entry)
        self.addCleanup(line.close)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc, line, hangup, after

    def ended(self, proc, after):
        try:
            status = proc.wait(timeout=10)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if after:
            after()
        return status

    def vote(self, bbs, start, entry):
        """The caller lists the questions, votes 1 on question 2 ("2" Enter,
        "1" Enter), sees the results, leaves the walk of new questions with Q
        and quits; the vote is in the ballot files."""
        proc, line, _, after = self.started(bbs, start, entry)
        seen = b""
        for want, keys in [(MENU, "V"), (SELECT, "2\r"), (ANSWER, "1\r"), (b"Vote Entered", ""),
                           (KEY, " "), (SELECT, "2\r"), (b"current answer is 1", ""), (KEY, " "),
                           (SELECT, "Q"), (MENU, "N"), (ANSWER, "Q"), (MENU, "Q")]:
            line.expect_exact(want)
            seen += line.before + want
            if keys:
                line.send(keys)
        self.assertEqual(self.ended(proc, after), 0, seen)
        self.assertRegex(seen, RESULTS)
        self.assertEqual(voter_of(bbs.ballotfile("ans2"), USER), (NAME, 1))
        self.assertEqual(counts_of(bbs.ballotfile("ballottl.dat"), 2)[:4], [1, 2, 1, 0])

    def hangup(self, bbs, start, entry):
        """The caller hangs up at the answer prompt: the door ends, no vote."""
        proc, line, hangup, after = self.started(bbs, start, entry)
        for want, keys in [(MENU, "V"), (SELECT, "2\r"), (ANSWER, "")]:
            line.expect_exact(want)
            if keys:
                line.send(keys)
        hangup()
        self.assertEqual(self.ended(proc, after), 0)
        self.assertEqual(voter_of(bbs.ballotfile("ans2"), USER), (b"", 0))
        self.assertEqual(counts_of(bbs.ballotfile("ballottl.dat"), 2)[:4], [0, 2, 1, 0])

    def every_entry(self, entries, start):
        """Both sessions through every entry of the table (its first item names it)."""
        for entry in entries:
            for session in (self.vote, self.hangup):
                with self.subTest(entry=entry[0], session=session.__name__):
                    session(self.bbs(), start, entry)
