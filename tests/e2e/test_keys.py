"""Today's callers at the keyboard: the Enter typed after a number that ends by
itself or after a menu key, a number typed at the list's page pause, typing
in a dialogue that counts as activity, and the keys of today's terminals
(arrows, Home, End, Insert, Delete, the page and function keys), which arrive
as ESC sequences. On a pseudo-terminal, on a telnet socket, with Debian's
telnet client and in tmux."""
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import pexpect

from bbs import DOOR
from layout import counts_of, field, qoff, aoff, QTEXT, ATEXT
from test_door import ANSWER, LIST, USER_MENU, DoorCase
from test_telnet import Listener, telnet

SELECT = b"Select question number to vote on (Q to quit): "
PAUSE = b"[Hit a key] "
VOTED = b"Vote Entered\r\n"
MENU_END = b"uit: "  # the main menu's last bytes, in colour or not
SYSOP_END = b"ysop: "
TMUX = shutil.which("tmux")

# what an xterm sends for its keys (CSI and SS3 forms both)
UP, DOWN, LEFT, RIGHT = b"\x1b[A", b"\x1b[B", b"\x1b[D", b"\x1bOC"
HOME, END, INSERT, DELETE = b"\x1b[1~", b"\x1bOF", b"\x1b[2~", b"\x1b[3~"
PGUP, PGDN, F1, F5 = b"\x1b[5~", b"\x1b[6~", b"\x1bOP", b"\x1b[15~"


def forty(case, bbs):
    """Questions 1 to 40, each with three answers."""
    for n in range(1, 41):
        case.put_question(bbs, n, b"Question %d?" % n, [b"One", b"Two", b"Three"])


class Tmux:
    """The door in a tmux window of 80 x 24 with xterm keys, for one test."""

    def __init__(self, case, cwd):
        self.case = case
        tmp = tempfile.mkdtemp(prefix="tallyhold-tmux-")
        case.addCleanup(shutil.rmtree, tmp, True)
        self.sock = os.path.join(tmp, "sock")
        case.addCleanup(self.tmux, "kill-server", check=False)
        self.tmux("new-session", "-d", "-x", "80", "-y", "24", "-s", "door", "-c", cwd,
                  DOOR + " ../node1/")
        self.tmux("set-window-option", "-g", "xterm-keys", "on", check=False)

    def tmux(self, *args, check=True):
        return subprocess.run([TMUX, "-S", self.sock, "-f", "/dev/null"] + list(args),
                              capture_output=True, check=check, timeout=10)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "door").stdout.decode("latin-1")

    def until(self, text, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            shown = self.screen()
            if text in shown:
                return shown
            time.sleep(0.05)
        self.case.fail("not on the screen: %r\n%s" % (text, self.screen()))

    def keys(self, *names):
        for name in names:
            self.tmux("send-keys", "-t", "door", name)
            time.sleep(0.1)


class EnterAfterANumber(DoorCase):
    """"32" at the question list and "2" at the answer prompt end by
    themselves; the Enter typed after each is theirs when it comes at once or
    within a second, and the next prompt's when it comes later. The door's
    clock runs SPEED times as fast, so the gaps below are its seconds."""

    SPEED = 4

    def typed(self, door, number, gap):
        """The number, then its Enter `gap` of the door's seconds after the
        number's echo (None: in the same write, as a paste)."""
        if gap is None:
            door.send(number + b"\r")
            return
        door.send(number)
        door.expect(number + b"\r\n")
        time.sleep(gap / self.SPEED)
        door.send(b"\r")

    def test_the_enter_belongs_to_the_number_when_it_comes_within_a_second(self):
        for gap in (None, 0.2, 1.5):
            with self.subTest(gap=gap):
                bbs = self.bbs()
                forty(self, bbs)
                bbs.logon(1, user=2, level=20, term="N", rows=50)
                door = bbs.door(1, rows=50, speed=self.SPEED)
                door.expect(USER_MENU)
                door.send(b"V")
                door.expect(SELECT)
                self.typed(door, b"32", gap)
                door.expect(b"Question 32?")
                door.expect(ANSWER)
                if gap == 1.5:
                    # the late Enter answered "ENTER to quit": the list, no vote
                    door.expect(LIST)
                    door.expect(SELECT)
                    self.assertEqual(counts_of(bbs.ballotfile("ballottl.dat"), 32), [0] * 20)
                    door.send(b"Q")
                else:
                    self.typed(door, b"2", gap)
                    door.expect(VOTED + PAUSE)
                    # the pause waits: the Enter after "2" did not dismiss it
                    got = door.child.expect_exact([b"\b", pexpect.TIMEOUT], timeout=0.5)
                    self.assertEqual(got, 1, "the pause went by itself")
                    door.send(b" ")
                    door.expect(SELECT)
                    door.send(b"Q")
                    self.assertEqual(counts_of(bbs.ballotfile("ballottl.dat"), 32),
                                     [0, 1] + [0] * 18)
                door.expect(USER_MENU)
                door.send(b"Q")
                self.assertEqual(door.wait(), 0)


class Vote32Of40(DoorCase):
    """A caller votes on question 32 of 40 by typing "32" Enter and "2" Enter,
    as today's callers do, and sees "Vote Entered"."""

    def setUp(self):
        self.ballot = self.bbs()
        forty(self, self.ballot)
        self.ballot.logon(1, user=2, level=20, term="Y")

    def voted(self):
        self.assertEqual(counts_of(self.ballot.ballotfile("ballottl.dat"), 32),
                         [0, 1] + [0] * 18)

    def test_with_debians_telnet_client(self):
        door = Listener(self.ballot.ballot, [DOOR, "../node1/"])
        self.addCleanup(door.close)
        c = telnet(door.port)
        self.addCleanup(c.close, force=True)
        c.expect_exact(MENU_END)
        c.send(b"V")
        while c.expect_exact([PAUSE, SELECT]) == 0:
            c.send(b" ")
        for key in (b"3", b"2", b"\r"):  # as a person types, about 100 ms apart
            c.send(key)
            time.sleep(0.1)
        c.expect_exact(ANSWER)
        c.send(b"2\r")
        c.expect_exact(VOTED)
        c.expect_exact(PAUSE)
        self.assertEqual(c.expect_exact([b"\b \b", pexpect.TIMEOUT], timeout=0.5), 1,
                         "the pause went by itself")
        c.send(b" ")
        while c.expect_exact([PAUSE, SELECT]) == 0:
            c.send(b" ")
        c.send(b"Q")
        c.expect_exact(MENU_END)
        c.send(b"Q")
        c.expect_exact(b"Connection closed by foreign host.")
        self.assertEqual(door.wait(), 0)
        self.voted()

    @unittest.skipUnless(TMUX, "tmux is not installed (tools/deps.sh installs it)")
    def test_in_tmux_with_its_xterm_keys(self):
        t = Tmux(self, self.ballot.ballot)
        screen, until, keys = t.screen, t.until, t.keys

        until("<Q>uit:")
        # the terminal's keys at the main menu are no menu choices: Left is
        # no "D", Down no "B", and nothing of them is echoed
        keys("Up", "Down", "Left", "Right", "Home", "End", "PageUp", "NPage", "IC", "DC", "F1")
        time.sleep(0.3)
        self.assertNotIn("Voting Questions", screen())
        self.assertTrue(screen().rstrip().endswith("<Q>uit:"), screen())
        keys("V")
        for _ in range(100):  # the list of 40 pauses on a screen of 24 rows
            last = [line for line in screen().splitlines() if line.strip()][-1]
            if "[Hit a key]" in last:
                keys("Space")
            elif "Q to quit):" in last:
                break
            time.sleep(0.05)
        keys("3", "2", "Enter")
        until("ENTER to quit:")
        keys("2", "Enter")
        until("Vote Entered")
        time.sleep(0.5)
        self.assertIn("[Hit a key]", screen(), "the pause went by itself")
        self.voted()


class HotKeysAndPauses(DoorCase):
    """With Debian's telnet client: "V" and Enter typed together at the main
    menu open the list and leave its prompt waiting; "32" typed at the list's
    page pause opens question 32."""

    def session(self, questions):
        bbs = self.bbs()
        for n in range(1, questions + 1):
            self.put_question(bbs, n, b"Question %d?" % n, [b"One", b"Two", b"Three"])
        bbs.logon(1, user=2, level=20, term="Y")
        door = Listener(bbs.ballot, [DOOR, "../node1/"])
        self.addCleanup(door.close)
        c = telnet(door.port)
        self.addCleanup(c.close, force=True)
        c.expect_exact(MENU_END)
        return door, c

    def quit(self, door, c):
        c.send(b"Q")
        c.expect_exact(MENU_END)
        c.send(b"Q")
        c.expect_exact(b"Connection closed by foreign host.")
        self.assertEqual(door.wait(), 0)

    def test_the_enter_after_a_menu_key_is_its_own(self):
        door, c = self.session(2)
        c.send(b"V\r")
        c.expect_exact(SELECT)
        self.assertEqual(c.expect_exact([b"Aborted", pexpect.TIMEOUT], timeout=0.5), 1,
                         "the Enter after V answered the list's prompt")
        self.quit(door, c)

    def test_a_number_typed_at_the_lists_pause(self):
        door, c = self.session(40)
        c.send(b"V")
        c.expect_exact(PAUSE)
        for key in (b"3", b"2", b"\r"):  # as a person types, about 100 ms apart
            c.send(key)
            time.sleep(0.1)
        c.expect_exact(SELECT)
        c.expect_exact(b"Question 32?")
        c.expect_exact(ANSWER)
        c.send(b"\r")
        while c.expect_exact([PAUSE, SELECT]) == 0:
            c.send(b" ")
        self.quit(door, c)


class InsertModeOnScreen(DoorCase):
    """In tmux: the sysop types an answer, goes back to its start, turns
    insert mode on, goes to its end (End, or Right three times) and types on.
    The screen shows the text where the file gets it, beside its prompt,
    before Enter and after."""

    @unittest.skipUnless(TMUX, "tmux is not installed (tools/deps.sh installs it)")
    def test_typing_at_the_end_in_insert_mode(self):
        for to_end in (["End"], ["Right", "Right", "Right"]):
            with self.subTest(to_end=to_end):
                bbs = self.bbs()
                bbs.logon(1, user=1, level=99, term="Y")
                t = Tmux(self, bbs.ballot)

                def answerline():  # the first 40 columns: the insert marker is at the margin
                    return [l[:40].rstrip() for l in t.screen().splitlines() if l.startswith("1:")]

                t.until("ysop:")
                t.keys("S")
                t.until("uit:")
                t.keys("A")
                t.until("Add which question number (or Q to abort)?")
                t.keys("9", "Enter")
                t.until("What would you like the question to be?")
                t.keys("W", "h", "y", "?", "Enter")
                t.until("Enter answer now")
                t.keys("a", "b", "c", "Home", "IC", *to_end, "d")
                time.sleep(0.3)
                self.assertEqual(answerline(), ["1:  abcd"], t.screen())
                t.keys("Enter")
                t.until("2:")
                self.assertEqual(answerline(), ["1:  abcd"], t.screen())
                t.keys("Enter")
                t.until("uit:")
                an = bbs.ballotfile("ballotan.dat")
                self.assertEqual(an[aoff(9, 1):aoff(9, 1) + ATEXT], field(b"abcd", ATEXT))


class TypingIsActivity(DoorCase):
    """A caller who types in a node message or pages node lists is not idle:
    the inactivity limit (bells at 60 s, the end at 120 s) runs from the last
    key the door read anywhere, not from the last key of the menu. The door's
    clock runs SPEED times as fast; the waits below are its seconds."""

    SPEED = 20

    def setUp(self):
        self.ballot = self.bbs()
        self.ballot.logon(1, user=1, level=20, term="N")
        self.ballot.logon(2, user=2)
        self.door = self.ballot.door(1, speed=self.SPEED, timeout=20)
        self.addCleanup(self.door.close)
        self.door.expect(USER_MENU)

    def idle(self, seconds):
        time.sleep(seconds / self.SPEED)

    def still_there(self, seconds):
        """Nothing of the limits for that long."""
        got = self.door.child.expect_exact([b"\x07", b"Inactive too long", pexpect.TIMEOUT],
                                           timeout=seconds / self.SPEED)
        self.assertEqual(got, 2, "the limits ran from the menu's last key: %r"
                         % (self.door.child.before + self.door.child.buffer))

    def ends_idle(self):
        """Left alone now, the door warns and then ends, with status 0."""
        self.door.expect(b"\x07" * 5, timeout=10)
        self.door.expect(b"\r\r\nInactive too long.\r\r\n", timeout=10)
        self.assertEqual(self.door.wait(), 0)

    def test_a_node_message_typed_slowly(self):
        self.idle(100)
        self.door.send(b"\x10")  # Ctrl-P
        self.door.expect(b"uit [2]: ")  # the node the list offers
        self.door.send(b"2")  # 2 of 4 nodes is whole: no Enter
        self.door.expect(b"Message: ")
        for ch in b"Hello":  # 30 s of typing
            self.idle(6)
            self.door.send(bytes([ch]))
        self.door.send(b"\r")
        self.door.expect(MENU_END)  # the menu's line again
        self.still_there(30)
        self.assertIn(b"Hello", self.ballot.read("data", "MSGS", "N002.MSG") or b"")
        self.ends_idle()

    def test_node_lists_six_seconds_apart(self):
        self.idle(65)
        for _ in range(10):  # a minute of node lists
            self.door.send(b"\x15")  # Ctrl-U
            self.door.expect(MENU_END)
            self.idle(6)
        self.still_there(20)
        self.door.send(b"Q")
        self.assertEqual(self.door.wait(), 0)

    def test_a_page_pause_inside_the_node_list(self):
        # a screen of 4 rows pauses the node list: the key there counts too
        self.door.close()
        self.ballot.logon(1, user=1, level=20, term="N", rows=4)
        self.door = self.ballot.door(1, rows=4, speed=self.SPEED, timeout=20)
        self.door.expect(USER_MENU)
        self.idle(100)
        self.door.send(b"\x15")
        self.door.expect(PAUSE)
        self.idle(50)
        self.door.send(b" ")
        self.door.expect(MENU_END)
        self.still_there(30)
        self.door.send(b"Q")
        self.assertEqual(self.door.wait(), 0)


class TerminalKeysInTheEditor(DoorCase):
    """The sysop adds a question and sends a node message with the terminal's
    keys among the typing, on a pseudo-terminal and on a telnet socket, each
    key in one write and a byte at a time: the files get the text as edited,
    never a byte of a sequence."""

    KEYS = [
        b"S", UP, LEFT, DOWN, PGUP,             # the sysop menu takes none as a choice
        b"A", HOME, b"9\r",                     # Home types no 1: question 9
        b"xello worl", HOME, DELETE, INSERT, b"H", END, b"d?", PGDN, F1, F5, UP, b"\r",
        b"Ye", LEFT, LEFT, DELETE, b"N", RIGHT, b"o\r", b"\r",
        b"Q",
        b"\x10", HOME, b"2",                    # Ctrl-P to node 2 (no Enter: 2 of 4 is whole)
        b"Hi", LEFT, RIGHT, UP, b" there", F1, b"\r",
        b"Q",
    ]

    def setUp(self):
        self.ballot = self.bbs()
        self.ballot.logon(1, user=1, level=99, term="Y")
        self.ballot.logon(2, user=2)

    def paced(self, send, bytewise):
        for k in self.KEYS:
            for part in ([k[i:i + 1] for i in range(len(k))] if bytewise else [k]):
                send(part)
                time.sleep(0.03)

    def check(self, how):
        qn = self.ballot.ballotfile("ballotqn.dat")
        an = self.ballot.ballotfile("ballotan.dat")
        self.assertEqual(qn[qoff(9):qoff(9) + QTEXT], field(b"Hello world?", QTEXT), how)
        self.assertEqual(an[aoff(9, 1):aoff(9, 1) + ATEXT], field(b"No", ATEXT), how)
        self.assertEqual(an[aoff(9, 2)], 0, how)
        self.assertEqual(qn[:qoff(9)] + qn[qoff(10):], bytes(len(qn) - 100), how)
        msg = self.ballot.read("data", "MSGS", "N002.MSG") or b""
        self.assertEqual(msg.count(b"Hi there"), 1, how)
        for byte in (b"\x1b", b"[", b"~"):
            self.assertNotIn(byte, msg, how)

    def reset(self):
        for name in ("ballotqn.dat", "ballotan.dat", "ballottl.dat", "ans9"):
            path = os.path.join(self.ballot.ballot, name)
            if os.path.exists(path):
                os.unlink(path)
        msgs = os.path.join(self.ballot.data, "MSGS")
        for name in os.listdir(msgs) if os.path.isdir(msgs) else []:
            if name.upper().startswith("N002"):
                os.unlink(os.path.join(msgs, name))

    def test_on_a_pseudo_terminal(self):
        for bytewise in (False, True):
            with self.subTest(bytewise=bytewise):
                self.reset()
                door = self.ballot.door(1)
                door.expect(SYSOP_END)
                self.paced(door.send, bytewise)
                self.assertEqual(door.wait(), 0)
                self.check("pty, bytewise=%s" % bytewise)

    def test_on_a_telnet_socket(self):
        for bytewise in (False, True):
            with self.subTest(bytewise=bytewise):
                self.reset()
                door = Listener(self.ballot.ballot, [DOOR, "../node1/"])
                self.addCleanup(door.close)
                sock = socket.create_connection(("127.0.0.1", door.port), timeout=10)
                self.addCleanup(sock.close)
                seen = []

                def drain():  # a caller reads what he is sent
                    while True:
                        try:
                            part = sock.recv(4096)
                        except OSError:
                            return
                        if not part:
                            return
                        seen.append(part)

                reader = threading.Thread(target=drain, daemon=True)
                reader.start()
                deadline = time.monotonic() + 10
                while SYSOP_END not in b"".join(seen) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertIn(SYSOP_END, b"".join(seen))
                self.paced(sock.sendall, bytewise)
                self.assertEqual(door.wait(), 0)
                reader.join(10)
                self.check("socket, bytewise=%s" % bytewise)


if __name__ == "__main__":
    unittest.main()
