"""Callers' polls, turned on by tallyhold.ini: callers adding questions, who
asked and when, closing dates, write-ins, bars, results kept back, a minimum
level, changed votes, and the log; whole sessions on a pseudo-terminal,
checked byte for byte and against the ballot files."""
import datetime
import os
import re
import signal
import struct
import subprocess
import time
import unittest
from unittest import mock

import pyte

from bbs import DOOR
from layout import (QO_CHANGES, QO_WRITEINS, QSLOT, RV_CLOSED, RV_VOTED, aoff, counts_of, field,
                    meta_of, put_meta, qoff, voter_of)
from test_door import LIST, PAUSE, SELECT, DoorCase, answer_line, listing

BARS_INI = "[callers]\nadd = yes\nlevel = 20\n[results]\nstyle = bars\n"
MENU_ADD = b"\r\nKestrava Tallyhold : <V>ote <N>ew vote <A>dd a question <Q>uit: "
# the answer prompt with a settings file; test_door's ANSWER is the one without
ANSWER = b"Type answer number or ENTER to quit:  "
LOGLINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node (\d+) user (\d+) ([^:]*): (.*)$")


def day(t):
    return time.strftime("%Y-%m-%d", time.localtime(t)).encode()


def clock(t):
    return time.strftime("%Y-%m-%d %H:%M", time.localtime(t)).encode()


class PollCase(DoorCase):
    def booth(self, ini=BARS_INI, nodes=3):
        bbs = self.bbs(nodes=nodes)
        if ini is not None:
            with open(os.path.join(bbs.ballot, "tallyhold.ini"), "w") as f:
                f.write(ini)
        return bbs

    def events(self, bbs, name="tallyhold.log"):
        """(node, user, name, event) of every line of the log."""
        data = bbs.ballotfile(name)
        self.assertIsNotNone(data, "no log")
        lines = data.decode("utf-8").split("\n")
        self.assertEqual(lines[-1], "")
        out = []
        for line in lines[:-1]:
            m = LOGLINE.match(line)
            self.assertIsNotNone(m, line)
            out.append((int(m[1]), int(m[2]), m[3], m[4]))
        return out

    def question(self, bbs, n, text, answers, counts=(), **meta):
        """Lays out question n with its answers, counts, metadata and voter file."""
        qn = bytearray(bbs.ballotfile("ballotqn.dat"))
        an = bytearray(bbs.ballotfile("ballotan.dat"))
        qn[qoff(n):qoff(n) + 76] = field(text, 76)
        for k, a in enumerate(answers, 1):
            an[aoff(n, k):aoff(n, k) + 73] = field(a, 73)
        if meta:
            put_meta(qn, an, n, **meta)
        for name, data in (("ballotqn.dat", qn), ("ballotan.dat", an)):
            with open(os.path.join(bbs.ballot, name), "wb") as f:
                f.write(data)
        self.put_counts(bbs, n, counts)
        with open(os.path.join(bbs.ballot, "ans%d" % n), "wb") as f:
            f.write(bytes(9400))

    def session(self, bbs, node, keys, **kw):
        """As DoorCase's, with the line editor's and the door's texts' own
        CR before a line end folded into the one the line sends."""
        out, status = super().session(bbs, node, keys, **kw)
        return out.replace(b"\r\r\n", b"\r\n"), status

    def fresh(self, bbs):
        """The ballot files as a first run makes them."""
        bbs.logon(3, user=3, term="N")
        self.assertEqual(bbs.rundoor(3, b"Q")[0], 0)


class CallersAdd(PollCase):
    def test_a_caller_adds_a_question_that_records_him_and_its_options(self):
        bbs = self.booth()
        closes = int(time.mktime((2031, 1, 31, 18, 0, 0, 0, 0, -1)))
        out, status = self.session(bbs, 1, b"AFavourite pet?\rCat\r\rDog\r\rY2031-02-30\r2107-01-01\r"
                                   b"2031-01-31 18:00\rQ",
                                   level=20, first=MENU_ADD)
        self.assertEqual(status, 0)
        self.assertIn(
            MENU_ADD + b"A\r\nWhat would you like the question to be?\r\nFavourite pet?\r\n"
            b"Enter answer now or Enter to abort\r\n1:  Cat\r\n"
            b"Enter answer now or Enter to abort\r\n2:  \r\nA question needs 2 answers at least\r\n"
            b"Enter answer now or Enter to abort\r\n2:  Dog\r\n"
            b"Enter answer now or Enter to abort\r\n3:  \r\n"
            b"May voters write in answers of their own?  (y/N) ? Yes\r\n"
            b"Voting closes (YYYY-MM-DD or YYYY-MM-DD HH:MM, ENTER for never): 2031-02-30\r\n"
            b"That is not a date\r\n"
            # past what 32 bits of seconds hold
            b"Voting closes (YYYY-MM-DD or YYYY-MM-DD HH:MM, ENTER for never): 2107-01-01\r\n"
            b"That is not a date\r\n"
            b"Voting closes (YYYY-MM-DD or YYYY-MM-DD HH:MM, ENTER for never): 2031-01-31 18:00\r\n"
            b"Your question is number 1\r\n", out)
        qn, an = bbs.ballotfile("ballotqn.dat"), bbs.ballotfile("ballotan.dat")
        author, name, added, when, level, options = meta_of(qn, an, 1)
        self.assertEqual((author, name, when, level, options), (1, b"Orla Venn", closes, 0, QO_WRITEINS))
        self.assertLessEqual(abs(added - time.time()), 60)
        self.assertEqual(qn[:QSLOT][:15], b"Favourite pet?\0")
        self.assertEqual(an[aoff(1, 2):aoff(1, 2) + 4], b"Dog\0")
        self.assertEqual(self.events(bbs)[1], (1, 1, "Orla Venn", "question 1 added: Favourite pet?"))

    def test_below_the_level_or_at_the_limit_a_caller_adds_nothing(self):
        bbs = self.booth(BARS_INI.replace("level = 20\n", "level = 20\nopen_limit = 1\n"))
        # below the level: no A on the menu, and the key does nothing
        out, status = self.session(bbs, 1, b"AQ", level=19)
        self.assertEqual(status, 0)
        self.assertNotIn(b"<A>", out)
        self.assertTrue(out.endswith(b"uit: Q\r\n"), out)
        self.fresh(bbs)
        self.question(bbs, 4, "Mine?", ["a", "b"], author=1, name=b"Orla Venn", added=1)
        # the same number under another name is not his
        self.question(bbs, 5, "Not mine?", ["a", "b"], author=2, name=b"Someone Else", added=1)
        out, status = self.session(bbs, 1, b"AQ", level=20, first=MENU_ADD)
        self.assertIn(MENU_ADD + b"A\r\nYou have 1 open questions, as many as a caller may have\r\n" + MENU_ADD,
                      out)
        self.assertNotIn(b"What would you like", out)


class WriteIns(PollCase):
    def setUp(self):
        self.b = self.booth()
        self.fresh(self.b)
        self.added = int(time.mktime((2030, 6, 1, 12, 0, 0, 0, 0, -1)))
        self.question(self.b, 2, "Favourite pet?", ["Cat", "Dog"], [1, 0], author=1, name=b"Orla Venn",
                      added=self.added, options=QO_WRITEINS)

    def test_a_write_in_takes_the_next_slot_and_the_vote_and_shows_in_bars(self):
        out, status = self.session(self.b, 2, b"V2\rW  Parrot \r 2\r QQ", user=2, level=20, first=MENU_ADD)
        self.assertEqual(status, 0)
        self.assertIn(b"Asked by Orla Venn on " + day(self.added) + b"\r\n"
                      b"Type answer number, <W> to write one in, or ENTER to quit:  W\r\n\r\n"
                      b"Your answer:   Parrot \r\nVote Entered\r\n" + PAUSE, out)
        an = self.b.ballotfile("ballotan.dat")
        self.assertEqual(an[aoff(2, 3):aoff(2, 3) + 7], b"Parrot\0")  # the blanks around it gone
        self.assertEqual(counts_of(self.b.ballotfile("ballottl.dat"), 2)[:3], [1, 0, 1])
        self.assertEqual(voter_of(self.b.ballotfile("ans2"), 2), (b"Tamsin Roke", 3))
        # the bars of the next look: 80 columns less 20 for the indent and the count
        full, half, shade = b"\xdb", b"\xdd", b"\xb0"
        self.assertIn(b"1: Cat\r\n   " + full * 30 + shade * 30 + b" 1 (50%)\r\n"
                      b"2: Dog\r\n   " + shade * 60 + b" 0 (0%)\r\n"
                      b"3: Parrot\r\n   " + full * 30 + shade * 30 + b" 1 (50%)\r\n"
                      b"Total votes: 2\r\n", out)
        self.assertEqual([e[3] for e in self.events(self.b) if e[1] == 2],
                         ["door started", "answer written in on question 2", "vote counted on question 2",
                          "door ended, the caller quit"])

    def test_a_text_already_there_is_a_vote_for_it_and_a_full_question_says_so(self):
        out, status = self.session(self.b, 2, b"V2\rW dog\r QQ", user=2, level=20, first=MENU_ADD)
        self.assertIn(b"Your answer:  dog\r\nVote Entered\r\n", out)
        self.assertEqual(counts_of(self.b.ballotfile("ballottl.dat"), 2)[:3], [1, 1, 0])
        self.assertEqual(self.b.ballotfile("ballotan.dat")[aoff(2, 3)], 0)
        self.question(self.b, 3, "Full?", ["a%d" % k for k in range(1, 21)], options=QO_WRITEINS)
        out, status = self.session(self.b, 2, b"V3\r20 QQ", user=2, level=20, rows=60,
                                   first=MENU_ADD)
        self.assertIn(b"This question has no room for another answer\r\n"
                      + ANSWER + b"20\r\n\r\nVote Entered\r\n", out)
        self.assertEqual(counts_of(self.b.ballotfile("ballottl.dat"), 3)[19], 1)


class Utf8Texts(PollCase):
    """A UTF-8 caller on a pseudo-terminal adds a question pasted from a word
    processor, with its dashes, curly quotes and ellipsis, and sends a node
    message: the files get the nearest characters of the PC character set,
    without the blanks around each text, and an answer the same as one
    before it is refused."""

    def test_typographic_characters_become_their_nearest_and_the_same_answer_is_refused(self):
        b = self.booth()
        self.fresh(b)
        b.logon(1, user=1, term="N", level=20)
        b.logon(2, user=2)
        door = b.door(1, args=["--utf8", "../node1/"])
        door.expect(b"uit: ")
        steps = [("A", b"be?\r\n"), ("  Summer meet \u2014 where\u2026 \r", b"1:  "),
                 (" \u201cThe park\u201d \r", b"2:  "), ("\u201cthe  PARK\u201d\r", b"2:  "),
                 ("Bob\u2019s beach\r", b"3:  "), ("\r", b"? "), ("N\r", b"never): "),
                 ("\r", b"uit: "), ("\x10", b": "), ("2", b"\r\n"), ("Hi \u2013 see A\u2026\r", b"uit: ")]
        seen = b""
        for keys, until in steps:
            door.send(keys.encode("utf-8"))
            seen += door.expect(until) + until
        door.send(b"Q")
        self.assertEqual(door.wait(), 0)
        self.assertIn(b"2:  \"the  PARK\"\r\nThat is answer 1 already\r\n", seen.replace(b"\r\r\n", b"\r\n"))
        qn, an = b.ballotfile("ballotqn.dat"), b.ballotfile("ballotan.dat")
        self.assertEqual(qn[qoff(1):qoff(1) + 26], b"Summer meet - where...\0\0\0\0")
        self.assertEqual([an[aoff(1, k):aoff(1, k) + 14] for k in (1, 2, 3)],
                         [b'"The park"\0\0\0\0', b"Bob's beach\0\0\0", bytes(14)])
        msg = b.read("data", "MSGS", "N002.MSG") or b""
        self.assertIn(b"Hi - see A...", msg)


class ClosingAndLevels(PollCase):
    def test_past_its_closing_date_a_question_is_closed_everywhere(self):
        b = self.booth()
        self.fresh(b)
        past = int(time.time()) - 3600
        self.question(b, 1, "Over?", ["Yes", "No"], [2, 1], author=2, name=b"Tamsin Roke", added=past - 86400,
                      closes=past)
        soon = int(time.time()) + 86400
        self.question(b, 2, "Soon?", ["Yes", "No"], closes=soon)
        out, status = self.session(b, 1, b"V1\r 2\rQQNQQ", level=20, first=MENU_ADD)
        self.assertEqual(status, 0)
        self.assertIn(listing((1, b"Over?", False), (2, b"Soon?", True)), out)
        self.assertIn(b"Asked by Tamsin Roke on " + day(past - 86400) + b"\r\n"
                      b"Voting closed " + clock(past) + b"\r\nThis question is closed\r\n" + PAUSE, out)
        self.assertIn(b"2: No\r\n   " + b"\xb0" * 60 + b" 0 (0%)\r\nTotal votes: 0\r\n"
                      b"Voting closes " + clock(soon) + b"\r\n" + ANSWER + b"Q", out)
        # the walk of new questions passes the closed one by
        self.assertEqual(out.count(b"Over?\r\nThe Possible"), 1)
        self.assertEqual(counts_of(b.ballotfile("ballottl.dat"), 1)[:2], [2, 1])

    def test_a_question_above_the_callers_level_is_not_there_for_him(self):
        b = self.booth("[log]\nfile = none\n")
        self.fresh(b)
        self.question(b, 1, "Everyone?", ["a", "b"])
        self.question(b, 2, "Staff only?", ["a", "b"], level=50)
        out, status = self.session(b, 1, b"V2\rQNQQ", level=49)
        self.assertIn(listing((1, b"Everyone?", True)) + SELECT + b"2\r\n\f" + LIST, out)
        self.assertNotIn(b"Staff only?", out)
        self.assertEqual(out.count(b"The Question Is:"), 1)  # the walk: question 1 only
        out, status = self.session(b, 1, b"V2\r\rQQ", level=50)
        self.assertIn(b"The Question Is:\r\nStaff only?\r\n", out)
        self.assertIsNone(b.ballotfile("tallyhold.log"))


class ResultsAndChanges(PollCase):
    def test_results_wait_for_the_vote_and_a_vote_may_change(self):
        b = self.booth("[log]\nanswers = yes\n")
        self.fresh(b)
        self.question(b, 1, "Secret?", ["Red", "Blue"], [4, 1], options=QO_CHANGES | RV_VOTED << 2)
        out, status = self.session(b, 2, b"V1\r1 1\r2 1\r\rQQ", user=2, level=20)
        self.assertEqual(status, 0)
        first, second, third = out.split(b"The Possible Choices Are:\r\n")[1:4]
        self.assertTrue(first.startswith(b"1: Red\r\n2: Blue\r\nResults are shown once you have voted\r\n"
                                         + ANSWER + b"1\r\n"), first)
        self.assertTrue(second.startswith(answer_line(1, b"Red", 5, 6) + answer_line(2, b"Blue", 1, 6) +
                                          b"You have already voted, Your current answer is 1\r\n"
                                          b"Type a new answer to change your vote or ENTER to quit:  2\r\n\r\n"
                                          b"Vote Changed\r\n"), second)
        self.assertTrue(third.startswith(answer_line(1, b"Red", 4, 6) + answer_line(2, b"Blue", 2, 6)), third)
        self.assertEqual(counts_of(b.ballotfile("ballottl.dat"), 1)[:2], [4, 2])
        self.assertEqual(voter_of(b.ballotfile("ans1"), 2), (b"Tamsin Roke", 2))
        self.assertEqual([e[3] for e in self.events(b) if e[1] == 2][1:3],
                         ["vote counted on question 1, answer 1", "vote changed on question 1, answer 2"])

    def test_bars_in_utf8_are_the_pc_blocks_glyphs(self):
        b = self.booth()
        self.fresh(b)
        self.question(b, 1, "Pets?", ["Cat", "Dog"], [3, 1])
        b.logon(1, user=1, term="N", level=20)
        door = b.door(1, args=["--utf8", "../node1/"])
        seen = door.expect(b"uit: ")
        door.send("V1\r")
        seen += door.expect(ANSWER)
        screen = pyte.Screen(80, 24)
        pyte.ByteStream(screen).feed(seen)
        lines = [l.rstrip() for l in screen.display if l.strip()]
        # no window size without telnet: 80 columns, 60 of them the bar
        self.assertEqual(lines[-5:], ["1: Cat", "   " + "█" * 45 + "░" * 15 + " 3 (75%)",
                                        "2: Dog", "   " + "█" * 15 + "░" * 45 + " 1 (25%)",
                                        "Total votes: 4"])
        door.send("\rQQ")
        self.assertEqual(door.wait(), 0)


class LogAndConfig(PollCase):
    def test_config_names_the_file_and_its_problems_are_warnings_that_keep_no_one_out(self):
        b = self.booth(None)
        other = os.path.join(b.root, "booth.ini")
        with open(other, "w") as f:
            f.write("[log]\nfile = ../booth.log\ncolour = red\n[results]\nstyle = pie\n")
        b.logon(1, user=1, term="N")
        status, out = b.rundoor(1, b"Q", args=["--config", other, "../node1/"])
        self.assertEqual(status, 0)
        self.assertIsNone(b.ballotfile("tallyhold.log"))
        # one line for the file's problems at each start, the file named as given
        self.assertEqual([e[3] for e in self.events(b, "../booth.log")], [
            "warning: %s: 2 problems, `tallyhold-admin config` lists them" % other,
            "door started", "door ended, the caller quit"])

    def test_with_a_ballot_directory_the_file_and_its_log_are_there(self):
        b = self.booth("[log]\nanswers = yes\n")
        b.logon(1, user=1, term="N")
        run = subprocess.run([DOOR, "-C", "ballot", "node1/"], cwd=b.root, input=b"Q",
                             capture_output=True, timeout=30)
        self.assertEqual(run.returncode, 0)
        self.assertIsNone(b.read("tallyhold.log"))
        self.assertEqual([e[3] for e in self.events(b)], ["door started", "door ended, the caller quit"])

    def test_every_way_a_door_ends_is_named(self):
        def quit(b):
            return self.session(b, 1, b"Q")[1]

        def closed(b):  # the caller's keys end: his line closed
            return b.rundoor(1, b"")[0]

        def idle(b):
            return b.door(1, speed=120, timeout=30).wait()

        def timeup(b):
            b.logon(1, user=1, term="N", timeleft=30)
            return b.door(1, speed=60, timeout=30).wait()

        cases = [(quit, 0, "door ended, the caller quit"),
                 (closed, 0, "door ended on a hang-up (the line closed)"),
                 (idle, 0, "door ended, inactive too long"),
                 (timeup, 0, "door ended, the caller's time is up")]
        for run, status, event in cases:
            with self.subTest(event):
                b = self.booth("[log]\n")
                b.logon(1, user=1, term="N")
                self.assertEqual(run(b), status)
                self.assertEqual(self.events(b), [(1, 1, "Orla Venn", "door started"),
                                                  (1, 1, "Orla Venn", event)])

    def test_a_start_up_failure_is_a_door_that_started_and_ended(self):
        b = self.booth("[log]\nfile = ../start.log\n[callers]\ncolour = red\n")
        b.logon(1, user=1, term="N")
        os.remove(os.path.join(b.root, "data", "USER", "NAME.DAT"))
        self.assertEqual(b.rundoor(1, b"")[0], 1)
        # the node, the caller and the problem line, as far as start-up got
        os.remove(os.path.join(b.nodedir(1), "XTRN.DAT"))
        self.assertEqual(b.rundoor(1, b"", args=["--node", "3", "../node1/"])[0], 1)
        events = self.events(b, "../start.log")
        self.assertEqual([e[:3] for e in events], [(1, 1, "Orla Venn")] * 4 + [(3, 0, "")] * 4)
        failed = [e[3] for e in events]
        self.assertRegex(failed.pop(2), r"^start-up failed: Error opening \S*/data/USER\\NAME\.DAT; "
                                        r"NAME\.DAT in \S*/data/USER: No such file or directory$")
        self.assertRegex(failed.pop(5), r"^start-up failed: .*XTRN")
        problem = "warning: tallyhold.ini: 1 problem, `tallyhold-admin config` lists it"
        self.assertEqual(failed, [problem, "door started", "door ended, exit status 1"] * 2)

    def test_a_signal_ends_the_door_in_the_log_too(self):
        # the handler's own clock: a zone half an hour off the hour, from its start-up
        zone = {"TZ": "<+0530>-05:30"}
        for sig, status, event in ((signal.SIGHUP, 0, "door ended on a hang-up (SIGHUP)"),
                                   (signal.SIGTERM, -signal.SIGTERM,
                                    "door ended, stopped by SIGTERM"),
                                   (signal.SIGABRT, -signal.SIGABRT,
                                    "door ended, killed by SIGABRT")):
            with self.subTest(sig=sig):
                b = self.booth("[log]\n")
                b.logon(2, user=1, term="N")
                with mock.patch.dict(os.environ, zone):
                    door = b.door(2)
                door.expect(b"<Q>uit: ")
                os.kill(door.child.pid, sig)
                self.assertEqual(door.wait(), status)
                self.assertEqual(self.events(b),
                                 [(2, 1, "Orla Venn", "door started"), (2, 1, "Orla Venn", event)])
                stamp = b.ballotfile("tallyhold.log").decode().splitlines()[-1][:19]
                there = datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=5.5)))
                late = there.replace(tzinfo=None) - datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S")
                self.assertTrue(datetime.timedelta(0) <= late < datetime.timedelta(seconds=30),
                                (stamp, there))

    def test_no_name_in_the_settings_can_hang_a_door(self):
        # each door has a deadline: one waiting in open(2) fails the test
        start = ["door started", "door ended, the caller quit"]
        for where in ("tallyhold.ini", "--config", "[log] file"):
            with self.subTest(where):
                b = self.booth(None)
                fifo = os.path.join(b.root, "fifo")
                os.mkfifo(fifo)
                args = ["../node1/"]
                if where == "tallyhold.ini":
                    os.mkfifo(os.path.join(b.ballot, "tallyhold.ini"))
                elif where == "--config":
                    args = ["--config", fifo] + args
                else:
                    with open(os.path.join(b.ballot, "tallyhold.ini"), "w") as f:
                        f.write("[log]\nfile = %s\n" % fifo)
                b.logon(1, user=1, term="N")
                status, out = b.rundoor(1, b"Q", args=args, timeout=10)
                self.assertEqual(status, 0)
                self.assertIn(b"<Q>uit: ", out)  # the caller had his menu
                name = fifo if where == "--config" else "tallyhold.ini"
                first = ("warning: [log] file %s is not a regular file; the log is kept in "
                         "tallyhold.log" % fifo if where == "[log] file" else
                         "warning: %s: 1 problem, `tallyhold-admin config` lists it" % name)
                self.assertEqual([e[3] for e in self.events(b)], [first] + start)

    def test_no_settings_file_no_log(self):
        b = self.booth(None)
        out, status = self.session(b, 1, b"Q")
        self.assertEqual(status, 0)
        self.assertEqual(sorted(os.listdir(b.ballot)), ["ballotan.dat", "ballotqn.dat", "ballottl.dat"])


if __name__ == "__main__":
    unittest.main()
