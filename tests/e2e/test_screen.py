"""What a caller sees: sessions rendered in a terminal emulator (pyte, which
like xterm and tmux neither homes the cursor on a bare clear screen nor shows
a byte of the PC character set as its glyph), checked as screen text and
colours rather than bytes."""
import io
import unittest

import pyte

from bbs import Bbs
from layout import QTEXT, qoff


def render(data, rows=24, cols=80):
    screen = pyte.Screen(cols, rows)
    stream = pyte.ByteStream(screen)
    stream.feed(data)
    return screen


def text(screen):
    return [line.rstrip() for line in screen.display]


def leave(door, menu=b"uit: "):
    """From the question list: Q back to the main menu, Q out. Returns the exit status."""
    door.send("Q")
    door.expect(menu)
    door.send("Q")
    return door.wait()


class Screens(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(nodes=6, sample=True)
        self.addCleanup(self.bbs.close)

    def test_results_screen_of_a_colour_caller(self):
        self.bbs.logon(1, user=2, level=20, term="Y", rows=24)
        door = self.bbs.door(1)
        seen = door.expect(b"uit: ")
        door.send("V")
        seen += b"uit: " + door.expect(b"(Q to quit): ")
        door.send("1\r")
        seen += b"(Q to quit): " + door.expect(b"quit:  ")
        screen = render(seen + b"quit:  ")
        lines = [l for l in text(screen) if l]
        self.assertEqual(lines[-8:], [
            "The Question Is:",
            "Which evening should the monthly sysop chat move to?",
            "The Possible Choices Are:",
            "1: Monday" + " " * 62 + "1 (25%)",
            "2: Wednesday" + " " * 59 + "0 (0%)",
            "3: Friday" + " " * 62 + "2 (50%)",
            "4: Keep it on Sunday" + " " * 51 + "1 (25%)",
            "Type answer answer or ENTER to quit:",
        ])
        # the counts stand in column 72, the numbers in red, the texts in green
        row = next(y for y in range(24) if screen.display[y].startswith("1: Monday"))
        self.assertEqual(screen.display[row][71], "1")
        self.assertEqual(screen.buffer[row][0].fg, "red")
        self.assertEqual(screen.buffer[row][3].fg, "green")
        self.assertEqual(screen.buffer[row][71].fg, "green")
        door.send("2")
        door.expect(b"[Hit a key] ")
        door.send(" ")
        door.expect(b"(Q to quit): ")
        self.assertEqual(leave(door), 0)

    def test_node_list_interrupts_and_the_prompt_comes_back(self):
        self.bbs.logon(1, user=2, level=20, term="Y", rows=24)
        door = self.bbs.door(1)
        seen = door.expect(b"uit: ")
        door.send("\x15")  # Ctrl-U at the main menu
        door.send("Q")
        seen += b"uit: " + door.rest()
        screen = render(seen)
        lines = [l for l in text(screen) if l]
        nodes = [l for l in lines if l.startswith("Node ")]
        self.assertEqual(nodes[0], "Node  1: Tamsin Roke at main menu locally")
        self.assertTrue(any(l.startswith("Node  4: ") and l.endswith("(P)") for l in nodes), nodes)
        self.assertFalse(any("Node  5: " in l and "Waiting" not in l for l in nodes), nodes)
        # the menu line is drawn again under the list, and Q answers it
        self.assertEqual(lines[-1], "Kestrava Tallyhold : <V>ote <N>ew vote <Q>uit: Q")
        self.assertEqual(door.wait(), 0)

    def test_every_cleared_screen_starts_on_the_first_row(self):
        self.bbs.logon(1, user=2, level=20, term="Y", rows=24)
        door = self.bbs.door(1)
        shown = io.BytesIO()
        door.child.logfile_read = shown
        door.expect(b"uit: ")
        door.send("V")
        door.expect(b"(Q to quit): ")
        self.assertEqual(text(render(shown.getvalue()))[0], "Voting Questions:")
        door.send("1\r")
        door.expect(b"quit:  ")
        self.assertEqual(text(render(shown.getvalue()))[0], "The Question Is:")
        door.send("\r")
        door.expect(b"(Q to quit): ")
        self.assertEqual(text(render(shown.getvalue()))[0], "Voting Questions:")
        self.assertEqual(leave(door), 0)

    def test_a_utf8_caller_sees_the_glyphs_and_types_what_a_cp437_caller_reads(self):
        self.bbs.logon(1, user=1, level=99, term="Y", rows=24)
        door = self.bbs.door(1, args=["--utf8", "../node1/"])
        shown = io.BytesIO()
        door.child.logfile_read = shown
        door.expect(b"ysop: ")
        door.send("S")
        door.expect(b"uit:")
        door.send("A")
        door.expect(b"abort)?")
        door.send("9\r")
        door.expect(b"question to be?")
        door.send("Caf\u00e9 au lait?".encode())
        door.expect(b"lait?")
        # insert mode at the start of the line: its marker at the right edge
        door.send("\x02\x1f")
        door.expect(b"\x1b[u")
        screen = render(shown.getvalue())
        row = next(y for y, line in enumerate(text(screen)) if line.startswith("Caf"))
        self.assertEqual(text(screen)[row][:13], "Caf\u00e9 au lait?")
        self.assertEqual(screen.display[row][79], "\u2591")
        door.send("\r")
        door.expect(b"1:  ")
        door.send("Oui\r")
        door.expect(b"2:  ")
        door.send("\r")
        door.expect(b"uit:")
        door.send("Q")
        door.expect(b"ysop: ")
        door.send("V")
        door.expect(b"(Q to quit): ")
        lines = text(render(shown.getvalue()))
        self.assertEqual(lines[0], "Voting Questions:")
        self.assertIn("9: *Caf\u00e9 au lait?", lines)
        self.assertEqual(leave(door, b"ysop: "), 0)
        # stored in the PC character set, and so a caller of that set reads it
        qn = self.bbs.ballotfile("ballotqn.dat")
        self.assertEqual(qn[qoff(9):qoff(9) + QTEXT].split(b"\0")[0], b"Caf\x82 au lait?")
        self.bbs.logon(2, user=2, level=20, term="Y", rows=24)
        cp437 = self.bbs.door(2)
        cp437.expect(b"uit: ")
        cp437.send("V")
        self.assertIn(b"Caf\x82 au lait?", cp437.expect(b"(Q to quit): "))
        self.assertEqual(leave(cp437), 0)


if __name__ == "__main__":
    unittest.main()
