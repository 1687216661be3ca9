"""Ballot files across the door's versions: the door as it was before
callers' polls (commit 248a2af, built here from the repository's history)
and the door of this build, each given the other's files. Skipped, with one
line, where the history or a compiler is not at hand."""
import os
import re
import shutil
import subprocess
import unittest

from bbs import DOOR, Bbs
from layout import BALLOT_FILES, QO_WRITEINS, counts_of, meta_of
from olddoor import OLD_DOOR, build_old

INI = "[callers]\nadd = yes\nlevel = 10\n"
SGR = re.compile(rb"\x1b\[[0-9;]*m")  # a colour change


def run(bbs, door, node, keys):
    """The door's whole session with keys from a pipe: (status, bytes sent)."""
    r = subprocess.run([door, "../node%d/" % node], cwd=bbs.ballot, input=keys, capture_output=True,
                       timeout=30)
    return r.returncode, r.stdout


class AcrossVersions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        why = build_old()
        if why:
            raise unittest.SkipTest(why)

    def setUp(self):
        self.bbs = Bbs(nodes=3)
        self.addCleanup(self.bbs.close)

    def files(self):
        return {name: self.bbs.ballotfile(name) for name, _ in BALLOT_FILES}

    def test_the_old_door_lists_shows_and_counts_the_new_doors_questions(self):
        b = self.bbs
        with open(os.path.join(b.ballot, "tallyhold.ini"), "w") as f:
            f.write(INI + "[results]\nstyle = bars\n")
        b.logon(1, user=1, term="N", level=20)
        status, out = run(b, DOOR, 1, b"APets?\rCat\rDog\r\rY2099-01-01\rQ")
        self.assertIn(b"Your question is number 1", out)
        b.logon(2, user=2, term="N", level=20)
        status, out = run(b, DOOR, 2, b"V1\rWParrot\r QQ")
        self.assertIn(b"Vote Entered", out)
        qn, an = b.ballotfile("ballotqn.dat"), b.ballotfile("ballotan.dat")
        self.assertEqual(meta_of(qn, an, 1)[:2], (1, b"Orla Venn"))
        self.assertEqual(meta_of(qn, an, 1)[5], QO_WRITEINS)
        os.remove(os.path.join(b.ballot, "tallyhold.ini"))

        b.logon(3, user=3, term="N", level=20)
        status, out = run(b, OLD_DOOR, 3, b"V1\r3 QQ")
        self.assertEqual(status, 0)
        self.assertIn(b"1: *Pets?\r\n", out)
        self.assertIn(b"The Question Is:\r\nPets?\r\nThe Possible Choices Are:\r\n"
                      b"1: Cat" + b" " * 65 + b"0 (0%)\r\n2: Dog" + b" " * 65 + b"0 (0%)\r\n"
                      b"3: Parrot" + b" " * 62 + b"1 (100%)\r\n", out)
        self.assertIn(b"Vote Entered", out)
        self.assertEqual(counts_of(b.ballotfile("ballottl.dat"), 1)[:3], [0, 0, 2])
        for name, size in BALLOT_FILES:
            self.assertEqual(len(b.ballotfile(name)), size, name)
        # the old door's vote left the new door's metadata as it was
        self.assertEqual(meta_of(b.ballotfile("ballotqn.dat"), b.ballotfile("ballotan.dat"), 1),
                         meta_of(qn, an, 1))

    def test_the_new_door_shows_the_old_doors_questions_as_it_did(self):
        b = self.bbs
        b.logon(1, user=1, term="N", level=99)
        status, out = run(b, OLD_DOOR, 1, b"SA4\rColours?\rRed\rBlue\r\rQQ")
        self.assertEqual(status, 0)
        b.logon(2, user=2, term="N", level=20)
        status, out = run(b, OLD_DOOR, 2, b"V4\r2 QQ")
        self.assertIn(b"Vote Entered", out)
        before = self.files()
        before["ans4"] = b.ballotfile("ans4")
        qn, an = before["ballotqn.dat"], before["ballotan.dat"]
        self.assertIsNone(meta_of(qn, an, 4))
        # the same look and the same vote through both doors, from the same
        # files; the new one with a settings file that turns callers' polls on
        keys = b"V4\r1 V4\r QQ"
        outs = []
        for door, ini in ((OLD_DOOR, None), (DOOR, INI)):
            for name, data in before.items():
                with open(os.path.join(b.ballot, name), "wb") as f:
                    f.write(data)
            if ini:
                with open(os.path.join(b.ballot, "tallyhold.ini"), "w") as f:
                    f.write(ini)
            b.logon(3, user=3, term="N", level=20)
            status, out = run(b, door, 3, keys)
            self.assertEqual(status, 0)
            outs.append((out, self.files(), b.ballotfile("ans4")))
        old, new = outs
        # the settings file's own words: the menu's A and the answer prompt
        self.assertEqual(new[0].replace(b"<A>dd a question ", b"")
                         .replace(b"Type answer number", b"Type answer answer"), old[0])
        self.assertEqual(new[1], old[1])
        self.assertEqual(new[2], old[2])
        self.assertEqual(counts_of(new[1]["ballottl.dat"], 4)[:2], [1, 1])

    def test_without_a_settings_file_every_screen_and_file_as_before(self):
        """A whole afternoon on the sample BBS through both doors, from the same
        files and without tallyhold.ini: the sysop looks who is on, sends a
        message, adds a question and deletes one; callers in colour, in mono
        and without ANSI list, vote, walk the new questions and see results."""
        b = Bbs(nodes=6, sample=True)
        self.addCleanup(b.close)
        # (node, user, level, term, keys); a number that ends itself (an
        # answer, a node) has no Enter after it, and no Add replaces a
        # question: those keys work otherwise since
        sessions = [
            (1, 1, 99, "Y", b"\x15\x102Hello there\rV1\r\rQSA5\rPizza?\rCheese\rOlives\r\r"
                            b"D2\rYQQ"),
            (2, 2, 20, "Y", b"V5\r2 5\r QN1 QQ"),
            (2, 3, 20, "M", b"V4\r3 Q\x15Q"),
            (2, 8, 20, "N", b"N2 1 1 V5\r\rQ?XQ"),
        ]

        def tree():
            """Every file of the BBS but the drop files, which the host's logon
            writes with the moment of the logon in them."""
            out = {}
            for top, _, names in os.walk(b.root):
                if os.path.relpath(top, b.root).startswith("node"):
                    continue
                for name in names:
                    path = os.path.join(top, name)
                    with open(path, "rb") as f:
                        out[os.path.relpath(path, b.root)] = f.read()
            return out

        start = tree()
        seen = []
        for door in (OLD_DOOR, DOOR):
            for rel in set(tree()) - set(start):
                os.remove(os.path.join(b.root, rel))
            for rel, data in start.items():
                with open(os.path.join(b.root, rel), "wb") as f:
                    f.write(data)
            outs = []
            for node, user, level, term, keys in sessions:
                b.logon(node, user=user, level=level, term=term)
                outs.append(run(b, door, node, keys))
                b.logoff(node)
            seen.append((outs, tree()))
        (old_outs, old_files), (new_outs, new_files) = seen
        for k, (old, new) in enumerate(zip(old_outs, new_outs)):
            if b"\x15" in sessions[k][4] or b"\x10" in sessions[k][4]:
                # After a line drawn again behind Ctrl-U or Ctrl-P the old door
                # took the terminal to be in the line's first colour, not its
                # last, and sent the next colour changes from there (the node
                # list after Ctrl-U came in the menu's blue). Everything but
                # those colour changes is as it was.
                self.assertEqual(new[0], old[0], "session %d" % k)
                self.assertEqual(SGR.sub(b"", new[1]), SGR.sub(b"", old[1]), "session %d" % k)
            else:
                self.assertEqual(new, old, "session %d" % k)
        self.assertEqual(sorted(new_files), sorted(old_files))
        for rel in old_files:
            self.assertEqual(new_files[rel], old_files[rel], rel)
        # the afternoon did what it says: a message, a question added, one deleted, votes
        self.assertNotEqual(new_files, start)
        self.assertIn(b"Pizza?", new_files[os.path.join("ballot", "ballotqn.dat")])
        self.assertEqual([o[0] for o in new_outs], [0] * len(sessions))


if __name__ == "__main__":
    unittest.main()
