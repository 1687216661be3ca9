"""What a caller sees: sessions rendered in a terminal emulator (pyte), checked
as screen text and colours rather than bytes."""
import unittest

import pyte

from bbs import Bbs


def render(data, rows=24, cols=80):
    screen = pyte.Screen(cols, rows)
    stream = pyte.ByteStream(screen)
    stream.feed(data)
    return screen


def text(screen):
    return [line.rstrip() for line in screen.display]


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
        door.send("Q")
        door.expect(b"uit: ")
        door.send("Q")
        self.assertEqual(door.wait(), 0)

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


if __name__ == "__main__":
    unittest.main()
