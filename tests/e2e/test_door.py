"""Whole caller sessions of the ballot door on a pseudo-terminal, checked
byte for byte: the menus, the list with its new-markers, votes and results,
the sysop's add and delete, several nodes voting at once, and a caller who
hangs up at the pause after his vote."""
import os
import unittest

import pexpect

from bbs import DOOR, USERS, Bbs
from layout import (ABLOCK, ASLOT, BALLOT_FILES, QSIZE, QSLOT, VSIZE, aoff, counts_of, counts_record,
                    field, qoff, toff, voter_of, voter_record)

EMPTY_FILES = [bytes(size) for _, size in BALLOT_FILES]

MENU = b"\r\nKestrava Tallyhold : <V>ote <N>ew vote <Q>uit"
USER_MENU = MENU + b": "
SYSOP_MENU = MENU + b" <S>ysop: "
SYSOP = b"Sysop Menu: <A>dd new question <D>elete question  <Q>uit:"
LIST = b"\fVoting Questions:\r\n"
SELECT = (b"Questions with * beside it are new\r\n"
          b"Select question number to vote on (Q to quit): ")
ANSWER = b"Type answer answer or ENTER to quit:  "
PAUSE = b"[Hit a key] " + b"\b \b" * 12
ENTER_ANSWER = b"Enter answer now or Enter to abort\r\n"


def answer_line(k, text, count, total):
    """One line of the results: the count of a text of up to 67 characters
    lines up in one column; the percentage is cut toward zero."""
    pct = count * 100 // total if total and count else 0
    return b"%d: %s%s%d (%d%%)\r\n" % (k, text, b" " * max(1, 68 - len(text)), count, pct)


def question_screen(text, answers, counts):
    counts = list(counts) + [0] * (20 - len(counts))
    total = sum(counts)
    return (b"\fThe Question Is:\r\n" + text + b"\r\nThe Possible Choices Are:\r\n" +
            b"".join(answer_line(k, a, counts[k - 1], total) for k, a in enumerate(answers, 1)))


def listing(*lines):
    """The question list: (number, text, new) for each question present."""
    return LIST + b"".join(b"%d: %s%s\r\n" % (n, b"*" if new else b" ", t) for n, t, new in lines)


class DoorCase(unittest.TestCase):
    def bbs(self, **kw):
        b = Bbs(**kw)
        self.addCleanup(b.close)
        return b

    def session(self, bbs, node, keys, user=1, first=None, **logon):
        """Logs a plain-terminal caller on, waits for the first menu (keys sent
        before the door sets up its line would be thrown away), sends every
        key, and returns all the door sent and its exit status."""
        logon.setdefault("term", "N")
        bbs.logon(node, user=user, **logon)
        door = bbs.door(node)
        if first is None:
            first = SYSOP_MENU if int(logon.get("level", 10)) in range(90, 128) else USER_MENU
        before = door.expect(first)
        door.send(keys)
        out = before + first + door.rest()
        return out, door.wait()

    # ---- ballot files, read and written the door's way ------------------------------

    def files(self, bbs):
        return [bbs.ballotfile(name) for name, _ in BALLOT_FILES]

    def counts(self, bbs, n):
        return counts_of(bbs.ballotfile("ballottl.dat"), n)

    def voter(self, bbs, n, user):
        return voter_of(bbs.ballotfile("ans%d" % n), user)

    def put_counts(self, bbs, n, counts):
        path = os.path.join(bbs.ballot, "ballottl.dat")
        with open(path, "r+b") as f:
            f.seek(toff(n))
            f.write(counts_record(counts))

    def put_question(self, bbs, n, text, answers):
        """A question laid out straight in the files, as another node's sysop
        would have left it."""
        for name, size in BALLOT_FILES:
            path = os.path.join(bbs.ballot, name)
            if not os.path.exists(path):
                with open(path, "wb") as f:
                    f.write(bytes(size))
        with open(os.path.join(bbs.ballot, "ballotqn.dat"), "r+b") as f:
            f.seek(qoff(n))
            f.write(text + b"\0")
        with open(os.path.join(bbs.ballot, "ballotan.dat"), "r+b") as f:
            for k, a in enumerate(answers, 1):
                f.seek(aoff(n, k))
                f.write(a + b"\0")
        self.put_counts(bbs, n, [])
        with open(os.path.join(bbs.ballot, "ans%d" % n), "wb") as f:
            f.write(bytes(VSIZE))


class Menus(DoorCase):
    def test_main_menu_by_level(self):
        bbs = self.bbs()
        cases = [
            # S, Enter and other keys do nothing below the sysop level
            (10, "S\rxQ", USER_MENU + b"Q\r\n"),
            (200, "SQ", USER_MENU + b"Q\r\n"),  # reads as -56
            (90, "\rSQQ", SYSOP_MENU + b"S\r\n" + SYSOP + b"Q\r\n" + SYSOP_MENU + b"Q\r\n"),
        ]
        for level, keys, want in cases:
            with self.subTest(level=level):
                out, status = self.session(bbs, 1, keys, level=level)
                self.assertEqual(out, want)
                self.assertEqual(status, 0)

    def test_colour_menu(self):
        bbs = self.bbs()
        out, status = self.session(bbs, 1, "Q", term="Y", first=b"uit: ")
        self.assertEqual(out, b"\x1b[0m\r\n\x1b[33m\x1b[1mKestrava Tallyhold : \x1b[31m<V>\x1b[34mote "
                              b"\x1b[31m<N>\x1b[34mew vote \x1b[31m<Q>\x1b[34muit: Q\x1b[0m\r\n")
        self.assertEqual(status, 0)

    def test_first_run_makes_the_files_and_nothing_to_vote_on(self):
        bbs = self.bbs()
        out, status = self.session(bbs, 1, "VQ")
        self.assertEqual(out, USER_MENU + b"V\r\n" + LIST +
                         b"There are no questions available to vote on" + USER_MENU + b"Q\r\n")
        self.assertEqual(status, 0)
        self.assertEqual([len(f) for f in self.files(bbs)], [size for _, size in BALLOT_FILES])
        self.assertEqual(self.files(bbs), EMPTY_FILES)


class Voting(DoorCase):
    def test_sysop_adds_and_a_caller_votes(self):
        bbs = self.bbs()
        keys = "SA3\rFavourite colour?\rRed\rGreen\rBlue\r\rQQ"
        out, status = self.session(bbs, 1, keys, level=99)
        self.assertEqual(out, SYSOP_MENU + b"S\r\n" + SYSOP + b"A\r\n" + LIST +
                         b"All questions are ready to be added\r\n"
                         b"Add which question number (or Q to abort)?3\r\n"
                         b"What would you like the question to be?\r\nFavourite colour?\r\r\n" +
                         ENTER_ANSWER + b"1:  Red\r\r\n" + ENTER_ANSWER + b"2:  Green\r\r\n" +
                         ENTER_ANSWER + b"3:  Blue\r\r\n" + ENTER_ANSWER + b"4:  \r\r\n" +
                         SYSOP + b"Q\r\n" + SYSOP_MENU + b"Q\r\n")
        self.assertEqual(status, 0)
        qn, an, tl = self.files(bbs)
        self.assertEqual(qn[qoff(3):qoff(4)], field(b"Favourite colour?", QSLOT))
        self.assertEqual(an[aoff(3, 1):aoff(3, 4)],
                         b"".join(field(a, ASLOT) for a in (b"Red", b"Green", b"Blue")))
        self.assertEqual(bbs.ballotfile("ans3"), bytes(VSIZE))

        colours = [b"Red", b"Green", b"Blue"]
        q = b"Favourite colour?"
        out, status = self.session(bbs, 2, "V3\r2 3\r qQ", user=2)
        self.assertEqual(out, USER_MENU + b"V\r\n" + listing((3, q, True)) + SELECT + b"3\r\n" +
                         question_screen(q, colours, [0, 0, 0]) + ANSWER + b"2\r\n\r\n" +
                         b"Vote Entered\r\n" + PAUSE + b"\f" +
                         listing((3, q, False)) + SELECT + b"3\r\n" +
                         question_screen(q, colours, [0, 1, 0]) +
                         b"You have already voted, Your current answer is 2\r\n"
                         b"You cannot change your answer\r\n" + PAUSE + b"\r\n" +
                         listing((3, q, False)) + SELECT + b"Q\r\nAborted\r\n" +
                         USER_MENU + b"Q\r\n")
        self.assertEqual(status, 0)
        self.assertEqual(self.counts(bbs, 3), [0, 1] + [0] * 18)
        self.assertEqual(self.voter(bbs, 3, 2), (b"Tamsin Roke", 2))

    def test_markers_and_results_of_the_sample_ballot(self):
        bbs = self.bbs(sample=True)
        q1 = b"Which evening should the monthly sysop chat move to?"
        q2 = b"How much ANSI art should greet callers at logon?"
        q4 = b"Should the file areas get a weekly new-uploads bulletin?"
        evenings = [b"Monday", b"Wednesday", b"Friday", b"Keep it on Sunday"]
        # Bram Okafor (user 3) answered questions 1 and 2, not 4
        out, status = self.session(bbs, 1, "V1\r qQ", user=3)
        self.assertEqual(out, USER_MENU + b"V\r\n" +
                         listing((1, q1, False), (2, q2, False), (4, q4, True)) + SELECT + b"1\r\n" +
                         question_screen(q1, evenings, [1, 0, 2, 1]) +
                         b"You have already voted, Your current answer is 1\r\n"
                         b"You cannot change your answer\r\n" + PAUSE + b"\r\n" +
                         listing((1, q1, False), (2, q2, False), (4, q4, True)) + SELECT +
                         b"Q\r\nAborted\r\n" + USER_MENU + b"Q\r\n")
        self.assertEqual(status, 0)
        self.assertIn(b"3: Friday" + b" " * 62 + b"2 (50%)\r\n", out)

    def test_exact_percentages(self):
        bbs = self.bbs()
        self.put_question(bbs, 9, b"Exact?", [b"Yes", b"No", b"Maybe"])
        for counts, shown in (([53, 46, 1], (53, 46, 1)), ([59, 41, 0], (59, 41, 0)),
                              ([1, 2, 0], (33, 66, 0))):
            with self.subTest(counts=counts):
                self.put_counts(bbs, 9, counts)
                out, status = self.session(bbs, 1, "V9\r\rqQ")
                for k, (text, count, pct) in enumerate(zip([b"Yes", b"No", b"Maybe"], counts, shown), 1):
                    self.assertIn(b"%d: %s%s%d (%d%%)\r\n" % (k, text, b" " * (68 - len(text)), count, pct), out)
                self.assertEqual(self.counts(bbs, 9)[:3], counts)

    def test_aborted_and_refused_answers(self):
        bbs = self.bbs()
        self.put_question(bbs, 2, b"Pick one", [b"A", b"B"])
        # Enter, Q, Ctrl-C and a digit above the number of answers take no vote
        # (the first Enter after the menu's V is V's own)
        out, status = self.session(bbs, 1, "V2\r\r2\rq2\r\x032\r5\r\x03V\r\rV\x03Q")
        self.assertEqual(status, 0)
        self.assertNotIn(b"Vote Entered", out)
        self.assertEqual(out.count(ANSWER + b"\r\n\r\n\f"), 3)
        self.assertEqual(out.count(ANSWER + b"Q\r\n\r\n\f"), 1)
        self.assertEqual(out.count(SELECT + b"\r\nAborted\r\n"), 3)
        self.assertEqual(self.counts(bbs, 2), [0] * 20)
        self.assertEqual(bbs.ballotfile("ans2"), bytes(VSIZE))

    def test_new_vote_walks_every_unanswered_question(self):
        bbs = self.bbs(sample=True)
        q4 = b"Should the file areas get a weekly new-uploads bulletin?"
        q4answers = [b"Yes", b"No", b"Only for the games area"]
        self.put_question(bbs, 60, b"Sixty?", [b"Up", b"Down"])
        # Quill Ashby (user 5) answered 1 and 2: 4 and 60 are offered, 60 skipped
        out, status = self.session(bbs, 1, "N1 \rQ", user=5)
        self.assertEqual(out, USER_MENU + b"N\r\n" +
                         question_screen(q4, q4answers, []) + ANSWER + b"1\r\n\r\n" +
                         b"Vote Entered\r\n" + PAUSE + b"\f" +
                         question_screen(b"Sixty?", [b"Up", b"Down"], []) + ANSWER + b"\r\n\r\n\f" +
                         USER_MENU + b"Q\r\n")
        self.assertEqual(status, 0)
        self.assertEqual(self.counts(bbs, 4)[:3], [1, 0, 0])
        self.assertEqual(self.voter(bbs, 4, 5), (b"Quill Ashby", 1))
        # only question 60 is left; once it is answered nothing is offered
        out, status = self.session(bbs, 1, "N2 NQ", user=5)
        self.assertEqual(out, USER_MENU + b"N\r\n" +
                         question_screen(b"Sixty?", [b"Up", b"Down"], []) + ANSWER + b"2\r\n\r\n" +
                         b"Vote Entered\r\n" + PAUSE + b"\f" + USER_MENU + b"N\r\n" + USER_MENU + b"Q\r\n")
        self.assertEqual(self.counts(bbs, 60)[:2], [0, 1])

    def test_the_walk_ends_where_the_caller_gives_up(self):
        q4 = question_screen(b"Should the file areas get a weekly new-uploads bulletin?",
                             [b"Yes", b"No", b"Only for the games area"], [])
        sixty = question_screen(b"Sixty?", [b"Up", b"Down"], [])
        # Quill Ashby (user 5) has 4 and 60 left: Q or Ctrl-C at 4 is back at
        # the menu without 60; Enter at 4 still moves on to 60 (the first
        # Enter after the menu's N is N's own)
        cases = [("NQQ", ANSWER + b"Q\r\n\r\n\f"),
                 ("N\x03Q", ANSWER + b"\r\n\r\n\f"),
                 ("N\r\rQQ", ANSWER + b"\r\n\r\n\f" + sixty + ANSWER + b"Q\r\n\r\n\f")]
        for keys, walk in cases:
            with self.subTest(keys=keys):
                bbs = self.bbs(sample=True)
                self.put_question(bbs, 60, b"Sixty?", [b"Up", b"Down"])
                out, status = self.session(bbs, 1, keys, user=5)
                self.assertEqual(out, USER_MENU + b"N\r\n" + q4 + walk + USER_MENU + b"Q\r\n")
                self.assertEqual(status, 0)

    def test_a_caller_with_no_user_number_is_told_once_and_not_walked(self):
        bbs = self.bbs(sample=True)
        before = self.files(bbs)
        out, status = self.session(bbs, 1, "NQ", user=2, dropfile="dorinfo")
        self.assertEqual(out, USER_MENU + b"N\r\nYou need a user number to vote\r\n" +
                         USER_MENU + b"Q\r\n")
        self.assertEqual(status, 0)
        self.assertEqual(self.files(bbs), before)

    def test_hang_up_at_the_pause_after_the_vote(self):
        bbs = self.bbs()
        self.put_question(bbs, 1, b"Stay or go?", [b"Stay", b"Go"])
        bbs.logon(1, user=4, term="N", com=1)
        door = bbs.door(1)
        door.expect(USER_MENU)
        door.send("V1\r2")
        door.expect(b"Vote Entered\r\n" + b"[Hit a key] ")
        door.close()  # the line drops while the door waits at the pause
        self.assertEqual(self.counts(bbs, 1)[:2], [0, 1])
        self.assertEqual(self.voter(bbs, 1, 4), (b"Ilse Marrow", 2))

        out, status = self.session(bbs, 1, "V1\r qQ", user=4, com=1)
        self.assertIn(b"You have already voted, Your current answer is 2\r\n"
                      b"You cannot change your answer\r\n", out)
        self.assertEqual(status, 0)
        self.assertEqual(self.counts(bbs, 1)[:2], [0, 1])

    def test_doors_voting_at_the_same_moment(self):
        nodes = 8
        bbs = self.bbs(nodes=nodes)
        self.put_question(bbs, 5, b"All at once?", [b"Yes", b"No"])
        doors = []
        for n in range(1, nodes + 1):
            bbs.logon(n, user=10 + n, name="Voter %d" % n, term="N")
            d = bbs.door(n)
            d.expect(USER_MENU)
            d.send("V5\r")
            d.expect(ANSWER)
            doors.append(d)
        for n, d in enumerate(doors, 1):  # every answer key at once
            d.send("1" if n % 2 else "2")
        for d in doors:
            d.expect(b"Vote Entered\r\n")
            d.send(" qQ")
        for d in doors:
            self.assertEqual(d.wait(), 0)
        self.assertEqual(self.counts(bbs, 5)[:2], [nodes // 2, nodes // 2])
        for n in range(1, nodes + 1):
            self.assertEqual(self.voter(bbs, 5, 10 + n), (b"Voter %d" % n, 1 if n % 2 else 2))


class Administration(DoorCase):
    def test_delete_with_its_confirmation(self):
        bbs = self.bbs()
        self.put_question(bbs, 3, b"Three?", [b"a", b"b"])
        self.put_question(bbs, 4, b"Four?", [b"c"])
        self.put_counts(bbs, 3, [5, 6])
        before = self.files(bbs)
        # (the first Enter after a menu key is that key's own, as after D here)
        out, status = self.session(bbs, 1, "SD3\rnD3\r\rD\r\rDqD3\ryD4\ryDQQ", level=99)
        lst = listing((3, b"Three?", True), (4, b"Four?", True))
        ask = b"Delete which question number (or Q to abort)?"
        self.assertEqual(out, SYSOP_MENU + b"S\r\n" +
                         SYSOP + b"D\r\n" + lst + ask + b"3\r\nDelete 3?  Are you sure?  (y/N) ? No\r\r\n" +
                         SYSOP + b"D\r\n" + lst + ask + b"3\r\nDelete 3?  Are you sure?  (y/N) ? No\r\r\n" +
                         SYSOP + b"D\r\n" + lst + ask + b"\r\n" +
                         SYSOP + b"D\r\n" + lst + ask + b"Q\r\nAborted\r\n" +
                         SYSOP + b"D\r\n" + lst + ask + b"3\r\nDelete 3?  Are you sure?  (y/N) ? Yes\r\r\n" +
                         SYSOP + b"D\r\n" + listing((4, b"Four?", True)) + ask +
                         b"4\r\nDelete 4?  Are you sure?  (y/N) ? Yes\r\r\n" +
                         SYSOP + b"D\r\n" + LIST + b"No questions to delete\r\n" +
                         SYSOP + b"Q\r\n" + SYSOP_MENU + b"Q\r\n")
        self.assertEqual(status, 0)
        self.assertEqual(self.files(bbs), EMPTY_FILES)
        self.assertNotEqual(before[0], bytes(QSIZE))
        self.assertIsNone(bbs.ballotfile("ans3"))
        self.assertIsNone(bbs.ballotfile("ans4"))

    def test_add_aborts_and_replacing_a_question(self):
        bbs = self.bbs()
        self.put_question(bbs, 3, b"An old and rather long question about the old days?",
                          [b"first old answer", b"second", b"third", b"fourth"])
        self.put_counts(bbs, 3, [4, 3, 2, 1])
        with open(os.path.join(bbs.ballot, "ans3"), "r+b") as f:
            f.write(voter_record(b"Orla Venn", 2))
        before = self.files(bbs) + [bbs.ballotfile("ans3")]
        ask = b"Add which question number (or Q to abort)?"
        text = b"What would you like the question to be?\r\n"
        lst = listing((3, b"An old and rather long question about the old days?", False))
        replace = b"Replace question 3 and its votes (y/N) ? "
        first = b"Enter answer now or Enter to abort\r\n1:  "
        # Q and Enter at the number; No (Enter) to replacing it; an empty
        # text; no first answer: nothing changes (the Enter typed with A is A's,
        # and the one typed with y is y's)
        out, status = self.session(bbs, 1, "SAqA\r\rA3\r\rA3\ry\r\rA3\ryNew?\r\rQQ", level=99)
        self.assertEqual(out, SYSOP_MENU + b"S\r\n" +
                         SYSOP + b"A\r\n" + lst + ask + b"Q\r\nAborted\r\n" +
                         SYSOP + b"A\r\n" + lst + ask + b"\r\nAborted\r\n" +
                         SYSOP + b"A\r\n" + lst + ask + b"3\r\n" + replace + b"No\r\r\n" +
                         SYSOP + b"A\r\n" + lst + ask + b"3\r\n" + replace + b"Yes\r\r\n" +
                         text + b"\r\r\nAborted\r\n" +
                         SYSOP + b"A\r\n" + lst + ask + b"3\r\n" + replace + b"Yes\r\r\n" +
                         text + b"New?\r\r\n" + first + b"\r\r\nAborted\r\n" +
                         SYSOP + b"Q\r\n" + SYSOP_MENU + b"Q\r\n")
        self.assertEqual(self.files(bbs) + [bbs.ballotfile("ans3")], before)

        out, status = self.session(bbs, 1, "SA3\ryNew?\rYes\r\rQQ", level=99)
        self.assertEqual(status, 0)
        qn, an, tl = self.files(bbs)
        self.assertEqual(qn[qoff(3):qoff(4)], field(b"New?", QSLOT))
        self.assertEqual(an[aoff(3, 1):aoff(4, 1)], field(b"Yes", ABLOCK))
        self.assertEqual(self.counts(bbs, 3), [0] * 20)
        self.assertEqual(bbs.ballotfile("ans3"), bytes(VSIZE))
        out, status = self.session(bbs, 1, "V3\r\rqQ", user=1)
        self.assertIn(question_screen(b"New?", [b"Yes"], []) + ANSWER, out)


class StartUp(DoorCase):
    def test_node_directory_too_long(self):
        bbs = self.bbs()
        for arg in ("d" * 44, "d" * 44 + "/", "x" * 300):
            with self.subTest(len=len(arg)):
                status, out = bbs.rundoor(1, args=[arg])
                self.assertEqual(status, 1)
                self.assertEqual(out, b"\x07Node directory too long (44 characters at most, "
                                      b"with its trailing /)\r\r\n")

    def test_failures_reach_a_terminal_as_written_and_give_it_back(self):
        # The door's "\r\n" goes out as CR CR LF; a terminal left cooked for
        # a message would add a CR of its own to every line feed.
        bbs = self.bbs()
        bbs.logon(1, user=1, term="N")
        os.makedirs(os.path.join(bbs.root, "nodrop"))
        os.mkdir(os.path.join(bbs.ballot, "ballotqn.dat"))  # so it cannot be made
        cases = [("node directory too long", "d" * 44,
                  b"\x07Node directory too long (44 characters at most, with its trailing /)\r\r\n"),
                 ("no drop file", "../nodrop/",
                  b"\x07No drop file in ../nodrop/ (XTRN.DAT, DOOR32.SYS, DOOR.SYS or DORINFO1.DEF)"
                  b"\r\r\nXTRN.DAT in %s/../nodrop: No such file or directory\r\r\n"
                  % os.path.realpath(bbs.ballot).encode()),
                 ("a ballot file that cannot be made", "../node1/",
                  b"\x07Can't create ballotqn.dat\r\r\nballotqn.dat in %s: Is a directory\r\r\n"
                  % os.path.realpath(bbs.ballot).encode())]
        for what, arg, message in cases:
            with self.subTest(what):
                shell = pexpect.spawn("/bin/sh", ["-c", '"$0" "$1"; echo "[$?]"; stty -a',
                                                  DOOR, arg], cwd=bbs.ballot, timeout=10)
                self.addCleanup(shell.close, force=True)
                shell.expect(pexpect.EOF)
                out = shell.before
                self.assertTrue(out.startswith(message + b"[1]\r\n"), out[:200])
                settings = out.decode("latin-1")
                for flag in ("icanon", "echo", "opost", "onlcr"):
                    self.assertRegex(settings, r"(?<![-\w])%s\b" % flag, "not given back")

    def test_without_an_argument_the_drop_file_is_in_the_current_directory(self):
        bbs = self.bbs()
        bbs.logon(2, user=2, term="N")
        with open(os.path.join(bbs.ballot, "XTRN.DAT"), "wb") as f:
            f.write(bbs.read("node2", "XTRN.DAT"))
        status, out = bbs.rundoor(2, keys=b"Q", args=[])
        self.assertEqual((status, out), (0, USER_MENU + b"Q\r\n"))
        status, out = bbs.rundoor(2, keys=b"Q", args=["../node2"])
        self.assertEqual((status, out), (0, USER_MENU + b"Q\r\n"))

    def test_external_program_names_at_the_drop_file_line_limit(self):
        # A drop-file line keeps 79 characters; the rest of a longer one is
        # skipped, so the lines after it stay in their places. The names
        # show in the node list of a caller who presses Ctrl-U.
        names = [b"A" * 78, b"B" * 79, b"C" * 80, b"D" * 81 + b" and more", b"Fifth Door"]
        kept = [b"A" * 78, b"B" * 79, b"C" * 79, b"D" * 79, b"Fifth Door"]
        bbs = self.bbs(nodes=6)
        bbs.logon(1, user=1, term="N", xtrn=["x"] * len(names))
        lines = bbs.read("node1", "XTRN.DAT").split(b"\r\n")  # a host that writes them whole
        lines[32:32 + len(names)] = names
        with open(os.path.join(bbs.nodedir(1), "XTRN.DAT"), "wb") as f:
            f.write(b"\r\n".join(lines))
        for k in range(1, len(names) + 1):  # node k + 1 runs program k
            bbs.setnode(k + 1, status=3, user=k + 1, action=8, aux=k)
        status, out = bbs.rundoor(1, keys=b"\x15Q")
        self.assertEqual(status, 0)
        listed = [b"Node %2d: %s running %s locally\r\n" % (k + 1, USERS[k + 1].encode(), name)
                  for k, name in enumerate(kept, 1)]
        self.assertIn(b"Node  1: Orla Venn at main menu locally\r\n" + b"".join(listed) + b"\r\n", out)

    def test_ballot_file_that_cannot_be_made(self):
        bbs = self.bbs()
        bbs.logon(1, user=1, term="N")
        for name in ("ballotan.dat", "ballotqn.dat", "ballottl.dat"):
            with self.subTest(name):
                path = os.path.join(bbs.ballot, name)
                if os.path.exists(path):
                    os.unlink(path)
                os.mkdir(path)
                status, out = bbs.rundoor(1, keys=b"Q")
                self.assertEqual((status, out), (1, b"\x07Can't create %s\r\r\n%s in %s: Is a directory\r\r\n"
                                                 % (name.encode(), name.encode(),
                                                    os.path.realpath(bbs.ballot).encode())))
                os.rmdir(os.path.join(bbs.ballot, name))
                status, out = bbs.rundoor(1, keys=b"Q")
                self.assertEqual(status, 0)


if __name__ == "__main__":
    unittest.main()
