"""The sysop's own screens and the [door] settings, as callers meet them in
the door: whole sessions through a pipe (exact bytes), the sample menu in a
terminal emulator, the hang-up key on a socket the host keeps, and the demo's
own menu over its telnet port."""
import os
import re
import shutil
import socket
import subprocess
import time
import unittest

from bbs import BUILD, DOOR, Bbs
from layout import node_of
from test_hosts import read_until
from test_screen import render, text

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "docs", "screens")
DEMO_SH = os.path.join(HERE, "..", "..", "tools", "demo.sh")
MENU = b"Kestrava Tallyhold : <V>ote <N>ew vote <Q>uit: "
HANGUP_MENU = b"Kestrava Tallyhold : <V>ote <N>ew vote <G>oodbye <Q>uit: "
HANGUP_ASK = b"Hang up now (y/N) ? "


class Base(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(nodes=4, sample=True)
        self.addCleanup(self.bbs.close)

    def put(self, name, data):
        path = os.path.join(self.bbs.ballot, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())

    def log(self):
        return (self.bbs.ballotfile("tallyhold.log") or b"").decode().splitlines()


class Screens(Base):
    ART = {"logon": b"LOGON {name}\r\n", "menu": b"MENU {board}> ",
           "sysop": b"SYSOP node {node}> ", "list": b"LIST\r\n", "goodbye": b"BYE {name}\r\n"}

    def session(self):
        self.bbs.logon(1, user=1, level=99, term="N", rows=0)
        return self.bbs.rundoor(1, b"VQSQQ")

    def test_every_screen_in_a_session_and_none_without_settings(self):
        builtin = self.session()
        self.assertEqual(builtin[0], 0)
        self.assertIn(b"Voting Questions:", builtin[1])
        # screen files with no settings file: nothing is looked for, byte for byte
        for name, art in self.ART.items():
            self.put(name + ".asc", art)
            self.put(name + ".ans", b"\x1b[31m" + art)
        self.assertEqual(self.session(), builtin)
        # with one, the screens of [screens] dir stand in the built-in lines' places
        self.put("tallyhold.ini", "[screens]\ndir = art\n")
        for name, art in self.ART.items():
            self.put(os.path.join("art", name + ".asc"), art)
        status, out = self.session()
        self.assertEqual(status, 0)
        name = self.bbs.read("node1", "XTRN.DAT").split(b"\r\n")[0]
        self.assertTrue(out.startswith(b"LOGON " + name + b"\r\n\r\nMENU Tallyhold Demo BBS> V\r\n"
                                       b"\fLIST\r\n1: "), out[:80])
        self.assertNotIn(b"Voting Questions:", out)
        self.assertIn(b"\r\nMENU Tallyhold Demo BBS> S\r\nSYSOP node 1> Q\r\n"
                      b"\r\nMENU Tallyhold Demo BBS> Q\r\nBYE " + name + b"\r\n", out)
        self.assertTrue(out.endswith(b"BYE " + name + b"\r\n"))
        # one screen taken away: its built-in text again, the others stay
        os.unlink(os.path.join(self.bbs.ballot, "art", "sysop.asc"))
        out = self.session()[1]
        self.assertIn(b"MENU Tallyhold Demo BBS> S\r\nSysop Menu: <A>dd new question", out)
        self.assertIn(b"\fLIST\r\n1: ", out)

    def test_the_sample_menu_as_a_utf8_caller_sees_it(self):
        self.put("tallyhold.ini", "[door]\nhangup = yes\n")
        shutil.copy(os.path.join(SAMPLE, "menu.ans"), self.bbs.ballot)
        self.bbs.logon(1, user=2, level=20, term="Y", rows=24)
        door = self.bbs.door(1, args=["--utf8", "../node1/"])
        seen = door.expect(b"Your choice: \x1b[0;1;37m")
        screen = render(seen + b"Your choice: \x1b[0;1;37m")
        lines = text(screen)
        top = next(y for y, l in enumerate(lines) if l.startswith("\u2554"))
        self.assertEqual(lines[top:top + 4], [
            "\u2554" + "\u2550" * 56 + "\u2557",
            "\u2551" + "K E S T R A V A   T A L L Y H O L D".center(56) + "\u2551",
            "\u2551" + "the voting booth of the board".center(56) + "\u2551",
            "\u255a" + "\u2550" * 56 + "\u255d"])
        self.assertRegex(lines[top + 4],
                         r"^  Welcome to Tallyhold Demo BBS, Tamsin Roke: node 1, \d\d:\d\d$")
        self.assertEqual(lines[top + 7], "  [A] Add a question            [G] Goodbye: hang up")
        self.assertEqual(lines[top + 10], "  \u2591\u2592\u2593 Your choice:")
        # the art's own colours: a blue frame, red keys, the title in yellow
        row = screen.buffer[top + 7]
        self.assertEqual((screen.buffer[top][0].fg, screen.buffer[top][0].bold), ("blue", True))
        self.assertEqual((row[2].fg, row[3].fg, row[3].bold), ("red", "red", True))
        self.assertEqual(screen.buffer[top + 1][11].fg, "brown")  # pyte's name for yellow
        door.send("Q")
        self.assertEqual(door.wait(), 0)


class DoorKeys(Base):
    def menu(self, ini, level=20, keys=b"Q"):
        self.put("tallyhold.ini", ini)
        self.bbs.logon(1, user=2, level=level, term="N", rows=0, timeleft=3630)
        return self.bbs.rundoor(1, keys)

    def test_the_board_the_minutes_and_the_hangup_key_at_the_main_menu(self):
        sysop = b"Kestrava Tallyhold : <V>ote <N>ew vote <Q>uit <S>ysop: "
        cases = [
            ("[door]\nshow_board = yes\n", 20, b"Tallyhold Demo BBS\r\n" + MENU),
            ("[door]\nboard = The Lantern\nshow_board = yes\nshow_minutes = yes\nhangup = yes\n",
             20, b"The Lantern\r\nYou have 60 minutes left\r\n" + HANGUP_MENU),
            ("[door]\nboard = The Lantern\nshow_minutes = yes\n", 20,
             b"You have 60 minutes left\r\n" + MENU),
            ("[door]\nshow_minutes = yes\n", 99, sysop),  # no limit, no minutes
            ("[door]\nhangup = no\n", 20, MENU),
        ]
        for ini, level, want in cases:
            with self.subTest(ini=ini, level=level):
                # G where the hang-up key is off is no key at all
                keys = b"Q" if want == HANGUP_MENU or b"<G>" in want else b"GQ"
                self.assertEqual(self.menu(ini, level, keys), (0, b"\r\n" + want + b"Q\r\n"))

    def test_no_to_the_hangup_goes_back_to_the_menu(self):
        status, out = self.menu("[door]\nhangup = yes\n", keys=b"GnGNQ")
        self.assertEqual(status, 0)
        again = b"\r\n" + HANGUP_MENU + b"G\r\n" + HANGUP_ASK + b"No\r\r\n"
        self.assertEqual(out, again + again + b"\r\n" + HANGUP_MENU + b"Q\r\n")
        self.assertEqual(self.log()[-1][-len("door ended, the caller quit"):],
                         "door ended, the caller quit")

    def test_the_hangup_closes_the_line_the_host_still_holds(self):
        self.put("tallyhold.ini", "[door]\nhangup = yes\n")
        self.put("goodbye.asc", "So long, {name}\r\n")
        host, line = socket.socketpair()
        self.addCleanup(host.close)
        self.addCleanup(line.close)  # the host's own copy stays open throughout
        fd = line.fileno()
        self.bbs.logon(1, user=2, level=20, term="N", dropfile="door32", socket=fd)
        door = subprocess.Popen([DOOR, "--no-telnet", "../node1/"], cwd=self.bbs.ballot,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, pass_fds=(fd,))
        self.addCleanup(lambda: door.poll() is None and door.kill())
        self.addCleanup(door.stderr.close)
        self.assertIn(HANGUP_MENU, read_until(host, HANGUP_MENU))
        host.sendall(b"Gy")
        self.assertEqual(door.wait(timeout=10), 0)
        # the end of the connection comes although the host holds the line open
        rest = read_until(host, None, limit=5)
        self.assertEqual(rest, b"G\r\n" + HANGUP_ASK + b"Yes\r\r\nSo long, Tamsin Roke\r\n")
        host.settimeout(5)
        self.assertEqual(host.recv(16), b"")  # the end itself, not a wait
        self.assertEqual(door.stderr.read(), b"")
        self.assertTrue(self.log()[-1].endswith(
            "door ended, the caller hung up with G at the main menu"), self.log())


class Inactivity(Base):
    SPEED = 20  # the door's clock runs this many times as fast

    def idle(self, ini):
        if ini is not None:
            self.put("tallyhold.ini", ini + "[log]\nfile = tallyhold.log\n")
        self.bbs.logon(1, user=2, level=20, term="N", rows=0)
        door = self.bbs.door(1, speed=self.SPEED, timeout=30)
        out = door.rest()
        return door.wait(), out

    def test_the_limit_and_its_warning_from_the_settings(self):
        cases = [("[door]\nidle_limit = 30\nidle_warning = 10\n", 30, True),
                 ("[door]\nidle_limit = 40\nidle_warning = 0\n", 40, False),
                 ("[door]\nidle_limit = 30\nidle_warning = 30\n", 30, False),  # none before
                 ("", 120, True)]  # the settings file alone: 120 s and 60, as ever
        for ini, limit, bells in cases:
            with self.subTest(ini=ini):
                os.makedirs(self.bbs.ballot, exist_ok=True)
                try:
                    os.unlink(os.path.join(self.bbs.ballot, "tallyhold.log"))
                except FileNotFoundError:
                    pass
                status, out = self.idle(ini)
                self.assertEqual(status, 0)
                self.assertTrue(out.endswith(MENU + (b"\x07" * 5 if bells else b"")
                                             + b"\r\r\nInactive too long.\r\r\n"), out[-80:])
                # on the door's own clock, from its start to its end
                stamps = [re.match(r"\S+ (\d\d):(\d\d):(\d\d)", l).groups() for l in self.log()]
                start, end = [int(h) * 3600 + int(m) * 60 + int(s) for h, m, s in stamps]
                self.assertIn((end - start) % 86400, (limit, limit + 1), self.log())
                self.assertTrue(self.log()[-1].endswith("door ended, inactive too long"))


class Demo(unittest.TestCase):
    def test_the_demos_own_menu_and_its_hangup_over_telnet(self):
        demo = os.path.join(self.tmp(), "demo")
        env = dict(os.environ, TALLYHOLD_BUILD=BUILD)
        proc = subprocess.Popen(["sh", DEMO_SH, "--dir", demo, "--user", "--cp437", "--telnet",
                                 "0"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=env)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        self.addCleanup(proc.stderr.close)
        # the port the listener took, once it listens there
        for _ in range(20):
            line = proc.stderr.readline()
            self.assertTrue(line, "the demo ended before it listened")
            listening = re.search(rb"waiting for a caller on 127\.0\.0\.1:(\d+)", line)
            if listening:
                break
        port = int(listening.group(1))
        caller = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.addCleanup(caller.close)
        with open(os.path.join(SAMPLE, "menu.ans"), "rb") as f:
            sample = f.read()
        seen = read_until(caller, b"Your choice: ")
        self.assertIn(sample[:sample.index(b"\r\n") + 2], seen)  # the art as it is, CP437
        self.assertIn(b"You have ", seen)                          # the demo's minutes left
        caller.sendall(b"Gy")
        self.assertIn(HANGUP_ASK, read_until(caller, None, limit=10))  # to the end: closed
        # the demo, as a host, logs the caller off once his door has gone
        dab = os.path.join(demo, "ctrl", "NODE.DAB")
        for _ in range(100):
            with open(dab, "rb") as f:
                if node_of(f.read(), 1)["status"] == 0:
                    break
            time.sleep(0.1)
        with open(dab, "rb") as f:
            self.assertEqual(node_of(f.read(), 1)["status"], 0)

    def tmp(self):
        import tempfile
        d = tempfile.mkdtemp(prefix="tallyhold-demo-")
        self.addCleanup(shutil.rmtree, d, True)
        return d


if __name__ == "__main__":
    unittest.main()
