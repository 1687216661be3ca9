"""The texts file: a sysop's own words over the door's, the German
translation walked through a whole session on a pseudo-terminal, the
problems of a texts file, and tallyhold-admin texts."""
import os
import re
import subprocess
import tempfile
import time
import unittest

from runenv import BUILD
from test_polls import PollCase

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ADMIN = os.path.join(BUILD, "tallyhold-admin")
GERMAN = os.path.join(ROOT, "docs", "texts.de.txt")
INI = "[callers]\nadd = yes\nlevel = 20\n[results]\nstyle = bars\n[texts]\nfile = %s\n"


def de(text):
    """A text as a plain caller is sent it: in the PC character set."""
    return text.encode("cp437")


def keys(table):
    return [line.split(b"=")[0].strip() for line in table.splitlines()
            if line.strip() and not line.startswith((b";", b"#"))]


class Translation(PollCase):
    def test_a_whole_session_in_german(self):
        bbs = self.booth(INI % GERMAN)
        self.fresh(bbs)
        added = int(time.mktime((2026, 11, 3, 9, 0, 0, 0, 0, -1)))
        self.question(bbs, 2, "Bester Editor?", ["vi", "emacs"], counts=(3, 1),
                      author=9, name="Ida Berg", added=added)
        menu = de("\r\nKestrava Tallyhold : <V>otum <N>eue Fragen <A>nfrage stellen <Q> Ende: ")
        out, status = self.session(
            bbs, 1, b"ALieblingstier?\rKatze\r\rHund\r\r\r2031-01-31 18:00\r"
            b"V1\r\r1QQ" b"N1QN" b"\x15Q", level=20, first=menu)
        self.assertEqual(status, 0)
        want = [
            # the callers' polls
            "A\r\nWie soll die Frage lauten?\r\nLieblingstier?\r\n"
            "Antwort eingeben, ENTER bricht ab\r\n1:  Katze\r\n"
            "Antwort eingeben, ENTER bricht ab\r\n2:  \r\n"
            "Eine Frage braucht mindestens 2 Antworten\r\n"
            "Antwort eingeben, ENTER bricht ab\r\n2:  Hund\r\n"
            "Antwort eingeben, ENTER bricht ab\r\n3:  \r\n"
            "Dürfen die Abstimmenden eigene Antworten hinzufügen?  (y=Ja/N) ? Nein\r\n"
            "Abstimmung endet (JJJJ-MM-TT oder JJJJ-MM-TT HH:MM, ENTER für nie): "
            "2031-01-31 18:00\r\nIhre Frage hat die Nummer 1\r\n",
            # the list
            "\fAbstimmungen:\r\n1: *Lieblingstier?\r\n2: *Bester Editor?\r\n"
            "Fragen mit * davor sind neu\r\n"
            "Nummer der Frage, über die Sie abstimmen wollen (Q für Ende): 1\r\n",
            # the question, its results and the caller's own menu
            "\fDie Frage lautet:\r\nLieblingstier?\r\nZur Auswahl stehen:\r\n1: Katze\r\n",
            "Stimmen insgesamt: 0\r\n",
            "Abstimmung endet am 31.01.2031 um 18:00 Uhr\r\n"
            "Ihre Frage: <C> beenden, <D> löschen, <E> ändern oder ENTER für weiter: ",
            "Nummer der Antwort oder ENTER zum Beenden:  1\r\n\r\nStimme gezählt\r\n",
            "Abgebrochen\r\n",
            # the walk: the one question left, then none
            "\fDie Frage lautet:\r\nBester Editor?\r\n", " 3 (75 %)\r\n", " 1 (25 %)\r\n",
            "Stimmen insgesamt: 4\r\nGefragt von Ida Berg am 03.11.2026\r\n",
            "Sie haben schon über jede Frage abgestimmt",
            # the node list
            "Knoten  1: Orla Venn im Hauptmenü vor Ort\r\n",
        ]
        at = 0
        for w in want:
            i = out.find(de(w), at)
            self.assertGreaterEqual(i, 0, "%r not after %d in %r" % (w, at, out[at:]))
            at = i + len(de(w))
        # nothing of the door's English is left on the way
        for english in (b"Vote Entered", b"Voting", b"Total votes", b"Select", b"Aborted",
                        b"answer", b"Node "):
            self.assertNotIn(english, out)
        self.assertEqual(self.counts(bbs, 1)[:2], [1, 0])
        self.assertEqual(self.counts(bbs, 2)[:2], [4, 1])


class Families(PollCase):
    def test_each_familys_text_reaches_the_screen_with_its_colour_and_fields(self):
        """One text of each part of the door in magenta on a colour caller's
        screen, with its fields filled in."""
        bbs = self.booth(INI % "texts.txt")
        marks = {  # key: (text, what the caller sees)
            "main_menu_end": ("^A_^Am:END: ", b":END: "),                       # menus
            "your_number": ("^A_^AmNR {number}^J", b"NR 1"),                    # callers' polls
            "list_line": ("^A_^Am#{number} {question}^J", b"#1 Pet?"),          # the list
            "answer_line": ("^A_^AmA{number}={answer}", b"A2=Dog"),             # the vote
            "total_votes": ("^A_^AmSUM {count}{{}^J", b"SUM 0{}"),              # the results
            "pause": ("^A_^Am[PAUSE] ", b"[PAUSE] "),                            # start and end
            "walk_all_voted": ("^A_^AmALLDONE", b"ALLDONE"),                    # the walk
            "node_line": ("^A_^AmN{node}: ", b"N 1: "),                          # node list
        }
        with open(os.path.join(bbs.ballot, "texts.txt"), "w") as f:
            f.write("".join('%s = "%s"\n' % (k, t) for k, (t, _) in marks.items()))
        out, status = self.session(bbs, 1, b"APet?\rCat\rDog\r\r\r\rV1\r\r1QQN\x15Q",
                                   level=20, term="Y", first=b":END: ")
        self.assertEqual(status, 0)
        for key, (_, seen) in marks.items():
            magenta = re.search(rb"\x1b\[(?:[0-9]*;)*35(?:;[0-9]*)*m" + re.escape(seen), out)
            self.assertIsNotNone(magenta, "%s: %r not in magenta in %r" % (key, seen, out))
        self.assertNotIn(b"{number}", out)


class Problems(PollCase):
    def test_a_bad_line_keeps_the_built_in_text_and_is_one_warning(self):
        bbs = self.booth(INI % "texts.txt")
        with open(os.path.join(bbs.ballot, "texts.txt"), "wb") as f:
            f.write(b"; the board's words\n"
                    b"main_menu = " + b"x" * 400 + b"\n"           # too long
                    b"aborted = Abgebrochen: {number}\n"           # a field it does not take
                    b"main_menu_quit = ^A_^Ar<Q>^A_^Ab^Ah Ende\n"  # sound
                    b"main_manu = Men\x81\n")                      # no such key
        menu = b"\r\nKestrava Tallyhold : <V>ote <N>ew vote <A>dd a question <Q> Ende: "
        out, status = self.session(bbs, 1, b"A\r\rQ", level=20, first=menu)
        self.assertEqual(status, 0)
        self.assertIn(b"What would you like the question to be?\r\n\r\nAborted\r\n", out)
        warnings = [e for e in self.events(bbs) if e[3].startswith("warning")]
        self.assertEqual(warnings, [(1, 1, "Orla Venn", "warning: texts.txt: 3 problems, "
                                     "`tallyhold-admin texts` lists them")])
        run = subprocess.run([ADMIN, "texts"], cwd=bbs.ballot, capture_output=True)
        self.assertEqual((run.returncode, run.stdout, run.stderr.decode().splitlines()), (1, b"", [
            "texts.txt:2: main_menu is 400 bytes, longer than its 260; the built-in text holds",
            "texts.txt:3: aborted takes no field {number} (it takes none); the built-in text holds",
            "texts.txt:5: no text main_manu in the door's table"]))


class AdminTexts(unittest.TestCase):
    def admin(self, *args):
        run = subprocess.run([ADMIN] + list(args), capture_output=True)
        return run.returncode, run.stdout, run.stderr

    def test_defaults_are_the_shipped_file_and_the_translation_has_every_key(self):
        status, table, err = self.admin("texts", "--defaults")
        self.assertEqual((status, err), (0, b""))
        with open(os.path.join(ROOT, "docs", "texts.txt"), "rb") as f:
            self.assertEqual(f.read(), table, "docs/texts.txt is not texts --defaults")
        with open(GERMAN, "rb") as f:
            german = f.read()
        self.assertEqual(keys(german), keys(table))
        self.assertEqual(self.admin("texts", GERMAN), (0, b"", b""))
        german.decode("cp437")
        self.assertNotIn(b"\xc3", german, "the translation is in UTF-8, not the PC code page")

    def test_the_guides_table_is_the_doors(self):
        run = subprocess.run([os.path.join(ROOT, "tools", "textstable.py"), "--check", BUILD],
                             capture_output=True)
        self.assertEqual((run.returncode, run.stderr), (0, b""))

    def test_texts_needs_a_file_and_takes_one(self):
        status, out, err = self.admin("texts", "a", "b")
        self.assertEqual((status, out), (2, b""))
        with tempfile.TemporaryDirectory() as d:
            self.assertEqual(self.admin("-C", d, "texts")[0::2],
                             (1, b"tallyhold-admin: %s/tallyhold.ini is not there: name a texts "
                                 b"file (texts FILE)\n" % d.encode()))
            with open(os.path.join(d, "tallyhold.ini"), "w") as f:
                f.write("[log]\nfile = none\n")
            self.assertEqual(self.admin("-C", d, "texts")[0::2],
                             (1, b"tallyhold-admin: %s/tallyhold.ini names no texts file "
                                 b"([texts] file); name one: texts FILE\n" % d.encode()))
        status, out, err = self.admin("texts", "/nonexistent/texts.txt")
        self.assertEqual((status, err), (1, b"/nonexistent/texts.txt: cannot be read "
                                            b"(No such file or directory); every text is the "
                                            b"built-in one\n"))


if __name__ == "__main__":
    unittest.main()
