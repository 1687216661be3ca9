"""League questions in the door: a board with [league] and a ballotlg.dat
(laid out here byte by byte) shows its own counts plus the other boards',
which board asked, and how many boards reported and when; a local question
costs no read more; a torn or garbage league file never crashes the door
nor reaches the screen; and the door of before lists, shows and counts a
league question from the ballot files alone."""
import os
import re
import subprocess
import time
import unittest

import pyte

from layout import RV_VOTED, counts_of, put_meta, voter_of
from leaguefile import LF_ORIGIN, LS_REFUSED, league_file, put_league, record
from olddoor import OLD_DOOR, build_old
from test_admin import ADMIN
from test_bulletin import NEEDS_STRACE, strace
from test_polls import ANSWER, PollCase

LEAGUE_INI = "[league]\nname = fsxpoll\naddress = 21:1/101\nlinks = 21:1/100\n"
HUB = b"Hub of the North"
SGR = re.compile(rb"\x1b\[[0-9;]*m")


class LeagueCase(PollCase):
    def board(self, ini=LEAGUE_INI, league=None, slots=(1,)):
        """A board with a league question 1 (own counts 3 and 1) and a local
        question 2; slots lists the questions whose slot names a record,
        question n naming record n."""
        b = self.booth(ini)
        self.fresh(b)
        self.question(b, 1, "Best editor?", ["vi", "emacs"], [3, 1], added=1, level=0)
        self.question(b, 2, "Tea or coffee?", ["Tea", "Coffee"], [2, 2], added=1)
        qn = bytearray(b.ballotfile("ballotqn.dat"))
        for n in slots:
            put_league(qn, n, n)
        self.write(b, "ballotqn.dat", qn)
        if league is not None:
            self.write(b, "ballotlg.dat", league)
        return b

    def write(self, b, name, data):
        with open(os.path.join(b.ballot, name), "wb") as f:
            f.write(data)

    def screen(self, b, n, keys=b"\rQQ"):
        """The question screen of question n as a terminal shows it, the
        list before it, and the door's exit status."""
        b.logon(1, user=1, term="N", level=20)
        door = b.door(1)
        door.expect(b"uit: ")
        door.send("V")
        listed = door.expect(b"(Q to quit): ")
        door.send("%d\r" % n)
        seen = door.expect(ANSWER)
        door.send(keys)
        status = door.wait()
        # wide enough for a five-digit count, which runs past column 80 as
        # the answer line has always put it
        screen = pyte.Screen(100, 24)
        pyte.ByteStream(screen).feed(seen)
        lines = [l.rstrip() for l in screen.display if l.strip()]
        return SGR.sub(b"", listed).replace(b"\r\n", b"\n"), lines + [ANSWER.decode().rstrip()], status


def hub(now, **kw):
    kw.setdefault("board", HUB)
    kw.setdefault("boards", 2)
    kw.setdefault("oldest", now - 2 * 3600 - 300)
    kw.setdefault("newest", now - 600)
    kw.setdefault("counts", [40000, 7])
    return record(1, **kw)


class Screens(LeagueCase):
    def test_a_league_question_shows_every_boards_counts_and_whose_they_are(self):
        now = int(time.time())
        b = self.board(league=league_file(hub(now)))
        # the walk of new questions shows it as the list's V does
        b.logon(1, user=1, term="N", level=20)
        status, out = b.rundoor(1, b"N\r\rQ")
        self.assertEqual(status, 0)
        self.assertIn(b"Asked on Hub of the North\r\nVotes from 3 boards, the latest report 2 hours "
                      b"old\r\n", SGR.sub(b"", out))
        listed, lines, status = self.screen(b, 1, b"2\r\rQQ")
        self.assertEqual(status, 0)
        self.assertIn(b"1: *Best editor?\n      Asked on Hub of the North\n2: *Tea or coffee?\n",
                      listed)
        # 40003 of 40011 is 99%: the sums pass what a 16-bit count holds
        self.assertEqual(lines[-6:-1], [
            "1: vi" + " " * 66 + "40003 (99%)",
            "2: emacs" + " " * 63 + "8 (0%)",
            "Asked on 1970-01-01",
            "Asked on Hub of the North",
            "Votes from 3 boards, the latest report 2 hours old"])
        # the vote goes into this board's own files alone
        self.assertEqual(counts_of(b.ballotfile("ballottl.dat"), 1)[:2], [3, 2])
        self.assertEqual(voter_of(b.ballotfile("ans1"), 1)[1], 2)

    def test_with_no_other_board_and_without_a_league_it_is_this_boards_question(self):
        now = int(time.time())
        cases = [
            ("no other board yet", LEAGUE_INI, hub(now, boards=0, oldest=0, newest=0, counts=[]),
             ["1: vi" + " " * 66 + "3 (75%)", "2: emacs" + " " * 63 + "1 (25%)",
              "Asked on 1970-01-01", "Asked on Hub of the North",
              "Votes from this board only: no other board has reported yet"]),
            # a board that left the league reads nothing of it
            ("no [league]", "[callers]\nadd = no\n", hub(now),
             ["1: vi" + " " * 66 + "3 (75%)", "2: emacs" + " " * 63 + "1 (25%)",
              "Asked on 1970-01-01"]),
            # the record no longer this question's: refused here
            ("refused", LEAGUE_INI, hub(now, state=LS_REFUSED),
             ["1: vi" + " " * 66 + "3 (75%)", "2: emacs" + " " * 63 + "1 (25%)",
              "Asked on 1970-01-01"]),
        ]
        for what, ini, rec, want in cases:
            with self.subTest(what):
                b = self.board(ini, league_file(rec))
                listed, lines, status = self.screen(b, 1)
                self.assertEqual(status, 0)
                self.assertEqual(lines[-len(want) - 1:-1], want)
                self.assertEqual(b"Asked on Hub" in listed, what == "no other board yet")

    def test_results_held_back_hold_the_other_boards_back_too(self):
        now = int(time.time())
        b = self.board(league=league_file(hub(now)))
        qn, an = bytearray(b.ballotfile("ballotqn.dat")), bytearray(b.ballotfile("ballotan.dat"))
        put_meta(qn, an, 1, added=1, options=RV_VOTED << 2 | 1)  # write-ins asked for, too
        put_league(qn, 1, 1)
        self.write(b, "ballotqn.dat", qn)
        self.write(b, "ballotan.dat", an)
        _, lines, status = self.screen(b, 1)
        self.assertEqual(status, 0)
        self.assertEqual(lines[-6:], ["1: vi", "2: emacs", "Asked on 1970-01-01",
                                      "Asked on Hub of the North",
                                      "Results are shown once you have voted",
                                      # no <W>: a league question's answers are the same everywhere
                                      "Type answer number or ENTER to quit:"])

    def test_a_torn_or_garbage_league_file_shows_the_question_as_this_boards(self):
        now = int(time.time())
        good = hub(now)
        torn = bytearray(good)
        torn[80] ^= 0xFF  # a count changed after its CRC: a write caught half way
        cases = [
            ("torn record", league_file(bytes(torn))),
            ("cut short", league_file(good)[:64 + 100]),
            ("garbage", bytes((i * 131 + 7) % 256 for i in range(4000))),
            ("empty", b""),
            ("no file", None),
        ]
        for what, data in cases:
            with self.subTest(what):
                b = self.board(league=data)
                _, lines, status = self.screen(b, 1)
                self.assertEqual(status, 0)
                self.assertEqual(lines[-4:-1], ["1: vi" + " " * 66 + "3 (75%)",
                                                "2: emacs" + " " * 63 + "1 (25%)",
                                                "Asked on 1970-01-01"])
        # a board's name holding terminal codes is shown without them
        b = self.board(league=league_file(hub(now, board=b"Evil\x1b[2J\x01r\x07Board")))
        b.logon(1, user=1, term="N", level=20)
        status, out = b.rundoor(1, b"V1\r\rQQ")
        self.assertEqual(status, 0)
        self.assertIn(b"Asked on Evil[2JrBoard\r\n", out)
        self.assertNotIn(b"\x1b[2J", out)


class Mending(LeagueCase):
    def test_a_member_board_mends_no_text_and_no_board_drops_an_answer(self):
        now = int(time.time())
        cases = [(b"", b"A league question: mend it on its origin board, 21:1/100\r\n"),
                 (bytes([LF_ORIGIN]), b"Question 1 is a league question: its answers must "
                                      b"stay the same on every board\r\n")]
        for flags, said in cases:
            with self.subTest(flags=flags):
                b = self.board(league=league_file(hub(now, flags=flags[0] if flags else 0)))
                before = [b.ballotfile(n) for n in ("ballotqn.dat", "ballotan.dat", "ballottl.dat")]
                b.logon(1, user=1, term="N", level=99)
                status, out = b.rundoor(1, b"SE1\rDQQ")
                self.assertEqual(status, 0)
                self.assertIn(said, SGR.sub(b"", out))
                self.assertEqual([b.ballotfile(n) for n in ("ballotqn.dat", "ballotan.dat",
                                                           "ballottl.dat")], before)
                run = subprocess.run([ADMIN, "drop", "1", "2"], cwd=b.ballot, capture_output=True,
                                     stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual((run.returncode, run.stdout), (1, b""))
                self.assertIn(b"question 1 is a league question: its answers must stay the same "
                              b"on every board\n", run.stderr)
                self.assertEqual([b.ballotfile(n) for n in ("ballotqn.dat", "ballotan.dat",
                                                           "ballottl.dat")], before)


    def test_its_author_mends_it_only_while_no_board_has_a_vote_on_it(self):
        now = int(time.time())
        for counts, said in (([0, 0], b"Mend the <Q>uestion or which answer (ENTER to abort): "),
                             ([0, 1], b"E\r\nSomebody has voted: only the sysop may mend it now")):
            with self.subTest(counts=counts):
                b = self.board(league=league_file(hub(now, flags=LF_ORIGIN, counts=counts)))
                qn, an = bytearray(b.ballotfile("ballotqn.dat")), bytearray(b.ballotfile("ballotan.dat"))
                put_meta(qn, an, 1, author=1, name=b"Orla Venn", added=1)
                self.write(b, "ballotqn.dat", qn)
                self.write(b, "ballotan.dat", an)
                self.put_counts(b, 1, [0, 0])
                b.logon(1, user=1, term="N", level=20)
                status, out = b.rundoor(1, b"V1\rE\r\rQQ")
                self.assertEqual(status, 0)
                self.assertIn(b"Your question: <C> close it, <D> delete it, <E> mend it, or ENTER "
                              b"to go on: E", SGR.sub(b"", out))
                self.assertIn(said, SGR.sub(b"", out))


@NEEDS_STRACE
class Reads(LeagueCase):
    def reads(self, b, n):
        """(reads of every file, reads of ballotlg.dat, opens of it) of a
        session that lists the questions, shows question n and lists them
        again."""
        log = os.path.join(b.root, "trace")
        b.launcher = strace("-y", "-e", "trace=read,pread64,openat", out=log)
        b.logon(1, user=1, term="N", level=20)
        status, _ = b.rundoor(1, b"V%d\r\rQQ" % n)
        b.launcher = []
        self.assertEqual(status, 0)
        with open(log) as f:
            calls = [l.split(None, 1)[1] for l in f if "= -1" not in l]  # after the pid
        reads = [l for l in calls if l.startswith(("read(", "pread64("))]
        ours = [l for l in reads if "ballotlg.dat" in l]
        opens = [l for l in calls if l.startswith("openat(") and "ballotlg.dat" in l]
        return len(reads), len(ours), len(opens)

    def test_a_local_question_reads_nothing_more_and_a_league_one_its_record(self):
        now = int(time.time())
        lg = league_file(hub(now))
        plain = self.reads(self.board("[callers]\nadd = no\n", lg), 2)
        self.assertEqual(plain[1:], (0, 0))
        # a board in a league whose list names no record: not a read more
        self.assertEqual(self.reads(self.board(league=lg, slots=()), 2), plain)
        # each list reads the records once; the league question's screen its own
        self.assertEqual(self.reads(self.board(league=lg), 2), (plain[0] + 2, 2, 1))
        self.assertEqual(self.reads(self.board(league=lg), 1), (plain[0] + 3, 3, 1))


class OldDoor(LeagueCase):
    def test_the_old_door_lists_shows_and_counts_a_league_question_with_its_own_counts(self):
        why = build_old()
        if why:
            self.skipTest(why)
        now = int(time.time())
        b = self.board(league=league_file(hub(now)))
        b.logon(3, user=3, term="N", level=20)
        r = subprocess.run([OLD_DOOR, "../node3/"], cwd=b.ballot, input=b"V1\r2 QQ",
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0)
        out = SGR.sub(b"", r.stdout)
        self.assertIn(b"1: *Best editor?\r\n2: *Tea or coffee?\r\n", out)
        self.assertIn(b"The Question Is:\r\nBest editor?\r\nThe Possible Choices Are:\r\n"
                      b"1: vi" + b" " * 66 + b"3 (75%)\r\n2: emacs" + b" " * 63 + b"1 (25%)\r\n", out)
        self.assertIn(b"Vote Entered", out)
        self.assertEqual(counts_of(b.ballotfile("ballottl.dat"), 1)[:2], [3, 2])
        # its files are still the new door's league question
        listed, lines, status = self.screen(b, 1)
        self.assertEqual(lines[-6:-4], ["1: vi" + " " * 66 + "40003 (99%)",
                                        "2: emacs" + " " * 63 + "9 (0%)"])


if __name__ == "__main__":
    unittest.main()
