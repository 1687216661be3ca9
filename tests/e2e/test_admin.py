"""The sysop's tool, build/tallyhold-admin, run as a sysop runs it from a
shell over a BBS's ballot files: every command's exact output, the reports
read back by Python's csv and json modules, check and recount on damaged
files and while doors vote, add's limits, and closed questions in the door
on a pseudo-terminal."""
import csv
import io
import json
import os
import re
import subprocess
import threading
import time
import unittest

from bbs import BUILD
from layout import (ABLOCK, ANSWERS, ASLOT, ATEXT, BALLOT_FILES, QM_CLOSED, QMARK, QMETA,
                    QO_CHANGES, QO_WRITEINS, QSIZE, QSLOT, RV_CLOSED, RV_VOTED, TREC, VREC, VSIZE,
                    aoff, field, meta_of, qoff, toff, voff, voter_record)
from test_door import (ANSWER, EMPTY_FILES, LIST, PAUSE, SELECT, USER_MENU, DoorCase,
                       question_screen)
from probe_env import PROBE
from test_screen import render, text

ADMIN = os.path.join(BUILD, "tallyhold-admin")

Q1 = "Which editor do you use?"
Q1_ANSWERS = ["vi", "emacs", "nano, of course"]
Q3 = "Café, thé or ½ and ½?"
Q3_ANSWERS = ["Café", "Thé", '"Both", please']


class AdminCase(DoorCase):
    def admin(self, bbs, *args, cwd=None):
        """Runs the tool in the ballot directory: (status, stdout, stderr)."""
        run = subprocess.run([ADMIN] + [a if isinstance(a, bytes) else str(a) for a in args],
                             cwd=cwd or bbs.ballot, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=30)
        return run.returncode, run.stdout, run.stderr

    def ok(self, bbs, *args):
        status, out, err = self.admin(bbs, *args)
        self.assertEqual((status, err), (0, b""), args)
        return out

    def put_voter(self, bbs, n, user, name, answer):
        with open(os.path.join(bbs.ballot, "ans%d" % n), "r+b") as f:
            f.seek(voff(user))
            f.write(voter_record(name, answer))

    def patch(self, bbs, name, offset, data):
        with open(os.path.join(bbs.ballot, name), "r+b") as f:
            f.seek(offset)
            f.write(data)

    def refused(self, bbs, cases, before):
        """Each (args, status, message) refused with its one line, the ballot
        files left as `before`."""
        for args, want_status, message in cases:
            with self.subTest(args=args):
                status, out, err = self.admin(bbs, *args)
                self.assertEqual((status, out, err.decode()),
                                 (want_status, b"", "tallyhold-admin: %s\n" % message))
        self.assertEqual(self.files(bbs), before)

    def at_answer_prompt(self, bbs):
        """A caller (user 6, who has not voted) at question 1's answer prompt."""
        bbs.logon(1, user=6, term="N")
        door = bbs.door(1)
        door.expect(USER_MENU)
        door.send("V1\r")
        door.expect(ANSWER)
        return door

    def small_ballot(self, bbs):
        """Question 1, open, 4 votes; question 3, closed, 3 votes; counts
        and voter records agree."""
        self.ok(bbs, "init")
        self.assertEqual(self.ok(bbs, "add", Q1, *Q1_ANSWERS), b"1\n")
        self.assertEqual(self.ok(bbs, "add", "--number", "3", Q3, *Q3_ANSWERS), b"3\n")
        for user, answer in ((1, 1), (2, 1), (3, 1), (4, 2)):
            self.put_voter(bbs, 1, user, "User %d" % user, answer)
        self.put_counts(bbs, 1, [3, 1])
        for user, answer in ((1, 1), (2, 2), (5, 2)):
            self.put_voter(bbs, 3, user, "User %d" % user, answer)
        self.put_counts(bbs, 3, [1, 2])
        self.ok(bbs, "close", "3")


def sgr(*codes):
    return b"".join(b"\x1b[%dm" % c for c in codes)


class Reports(AdminCase):
    TEXT = ("Question 1: Which editor do you use?\n"
            "   1  vi               3   75%\n"
            "   2  emacs            1   25%\n"
            "   3  nano, of course  0    0%\n"
            "      Total            4  (4 voters)\n"
            "\n"
            "Question 3 (closed): Café, thé or ½ and ½?\n"
            "   1  Café            1   33%\n"
            "   2  Thé             2   66%\n"
            "   3  \"Both\", please  0    0%\n"
            "      Total           3  (3 voters)\n").encode()
    CSV = ("question,question_text,answer,answer_text,count,percent,closed\r\n"
           "1,Which editor do you use?,1,vi,3,75,0\r\n"
           "1,Which editor do you use?,2,emacs,1,25,0\r\n"
           "1,Which editor do you use?,3,\"nano, of course\",0,0,0\r\n"
           "3,\"Café, thé or ½ and ½?\",1,Café,1,33,1\r\n"
           "3,\"Café, thé or ½ and ½?\",2,Thé,2,66,1\r\n"
           "3,\"Café, thé or ½ and ½?\",3,\"\"\"Both\"\", please\",0,0,1\r\n").encode()
    JSON = {"questions": [
        {"number": 1, "text": Q1, "closed": False, "voters": 4, "total": 4, "answers": [
            {"number": 1, "text": "vi", "count": 3, "percent": 75},
            {"number": 2, "text": "emacs", "count": 1, "percent": 25},
            {"number": 3, "text": "nano, of course", "count": 0, "percent": 0}]},
        {"number": 3, "text": Q3, "closed": True, "voters": 3, "total": 3, "answers": [
            {"number": 1, "text": "Café", "count": 1, "percent": 33},
            {"number": 2, "text": "Thé", "count": 2, "percent": 66},
            {"number": 3, "text": '"Both", please', "count": 0, "percent": 0}]}]}

    def test_each_format_exactly(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        one_json = json.dumps({"questions": self.JSON["questions"][:1]}, ensure_ascii=False)
        cases = [
            ([], self.TEXT),
            (["--format", "text"], self.TEXT),
            (["--format=csv"], self.CSV),
            (["--format", "json"], (json.dumps(self.JSON, ensure_ascii=False) + "\n").encode()),
            # numbered questions, in question order, each once
            (["3", "1", "3"], self.TEXT),
            (["1"], self.TEXT.split(b"\n\n")[0] + b"\n"),
            (["--format", "json", "1"], (one_json + "\n").encode()),
            (["--format", "csv", "--", "3"], self.CSV[:64] + self.CSV.split(b"0\r\n", 3)[3]),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(self.ok(bbs, "report", *args).decode(), want.decode())

    def test_nothing_to_report(self):
        bbs = self.bbs()
        self.ok(bbs, "init")
        cases = [("text", b"There are no questions\n"),
                 ("csv", b"question,question_text,answer,answer_text,count,percent,closed\r\n"),
                 ("json", b'{"questions": []}\n'),
                 ("ansi", sgr(0, 1, 31) + b"Voting Results:\r\n\r\n" + sgr(0, 31) +
                  b"There are no questions available to vote on\r\n" + sgr(0))]
        for fmt, want in cases:
            with self.subTest(fmt):
                self.assertEqual(self.ok(bbs, "report", "--format", fmt), want)

    def test_csv_and_json_read_back_agree_with_the_files(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        self.put_counts(bbs, 1, [53, 46, 1])  # the door's percentages: 53, 46, 1
        rows = list(csv.DictReader(io.StringIO(self.ok(bbs, "report", "--format", "csv").decode(),
                                               newline="")))
        doc = json.loads(self.ok(bbs, "report", "--format", "json"))
        texts = {1: (Q1, Q1_ANSWERS), 3: (Q3, Q3_ANSWERS)}
        self.assertEqual([q["number"] for q in doc["questions"]], [1, 3])
        self.assertEqual(len(rows), 6)
        for q in doc["questions"]:
            n = q["number"]
            counts = self.counts(bbs, n)
            total = sum(counts)
            self.assertEqual(q["total"], total)
            self.assertEqual(q["text"], texts[n][0])
            self.assertEqual(q["closed"], n == 3)
            for a in q["answers"]:
                k = a["number"]
                self.assertEqual(a["text"], texts[n][1][k - 1])
                self.assertEqual(a["count"], counts[k - 1])
                self.assertEqual(a["percent"], counts[k - 1] * 100 // total if total else 0)
                row = next(r for r in rows if r["question"] == str(n) and r["answer"] == str(k))
                self.assertEqual(row, {"question": str(n), "question_text": texts[n][0],
                                       "answer": str(k), "answer_text": a["text"],
                                       "count": str(a["count"]), "percent": str(a["percent"]),
                                       "closed": "1" if n == 3 else "0"})
        voters = bbs.ballotfile("ans1")
        named = sum(1 for u in range(1, len(voters) // VREC + 1) if voters[voff(u)] != 0)
        self.assertEqual(doc["questions"][0]["voters"], named)

    def test_csv_cells_a_spreadsheet_would_run_stay_text(self):
        """A text cell starting with =, +, - or @ gets a leading apostrophe,
        quoted or not; texts with those characters further in, and our own
        numbers, are as they were."""
        bbs = self.bbs()
        self.ok(bbs, "init")
        self.ok(bbs, "add", "--author", "@sysop", "=1+1 or not?", '=HYPERLINK("http://x","y")',
                "+39 phone", "--", "-1", "a=b", "@home, or not")
        self.put_counts(bbs, 1, [1, 0, 0, 0, 0])
        rows = list(csv.reader(io.StringIO(self.ok(bbs, "report", "--format", "csv").decode(),
                                           newline="")))
        self.assertEqual([(r[1], r[3], r[4], r[7]) for r in rows[1:]], [
            ("'=1+1 or not?", "'=HYPERLINK(\"http://x\",\"y\")", "1", "'@sysop"),
            ("'=1+1 or not?", "'+39 phone", "0", "'@sysop"),
            ("'=1+1 or not?", "'-1", "0", "'@sysop"),
            ("'=1+1 or not?", "a=b", "0", "'@sysop"),
            ("'=1+1 or not?", "'@home, or not", "0", "'@sysop"),
        ])
        raw = self.ok(bbs, "report", "--format", "csv").split(b"\r\n")
        self.assertEqual(raw[1], b"1,'=1+1 or not?,1,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",1,100,0,"
                                 b"'@sysop,0,%s,,0,0,0,always" % rows[1][9].encode())

    def test_texts_as_a_caller_sees_them(self):
        """Every byte above 0x7F as Python's code page 437 reads it; colour
        codes left out; control bytes as the pictures a PC shows for them."""
        bbs = self.bbs()
        self.ok(bbs, "init")
        high = bytes(range(0x80, 0xCB))  # 75 bytes
        self.put_question(bbs, 1, high, [bytes(range(0xCB, 0x100)) + b"!", b"\x01rRed\x01n or \x01hblue",
                                         b"note \x0e"])
        doc = json.loads(self.ok(bbs, "report", "--format", "json"))
        q = doc["questions"][0]
        self.assertEqual(q["text"], high.decode("cp437"))
        self.assertEqual([a["text"] for a in q["answers"]],
                         [bytes(range(0xCB, 0x100)).decode("cp437") + "!", "Red or blue", "note \u266b"])
        table = self.ok(bbs, "report").decode()
        self.assertIn("   2  Red or blue" + " " * 43 + "  0    0%\n", table)
        self.assertIn(high.decode("cp437"), table)
        # the bulletin keeps the code page and the door's colour codes go
        bulletin = self.ok(bbs, "report", "--format", "ansi")
        self.assertIn(b": " + sgr(33) + high + b"\r\n", bulletin)
        self.assertIn(sgr(32) + b"Red or blue\r\n", bulletin)

    def test_bulletin_bytes(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        bar_line = lambda full, pct, count: (
            b"      " + (sgr(0, 1, 32) + b"\xdb" * full if full else b"") +
            (sgr(0, 1, 30) + b"\xb0" * (50 - full) if full < 50 else b"") +
            sgr(0, 1) + b"  %3d%%" % pct + sgr(0) + b"  %d\r\n" % count)
        # the first answer follows the question's bright yellow, the others plain white
        answer_line = lambda k, t: (sgr(0, 31) if k == 1 else sgr(31)) + b"%4d" % k + sgr(0) + b": " + \
            sgr(32) + t + b"\r\n"
        want = (sgr(0, 1, 31) + b"Voting Results:\r\n"
                b"\r\n" + sgr(0, 1, 31) + b"1" + sgr(37) + b": " + sgr(33) + b"Which editor do you use?\r\n" +
                answer_line(1, b"vi") + bar_line(37, 75, 3) +
                answer_line(2, b"emacs") + bar_line(12, 25, 1) +
                answer_line(3, b"nano, of course") + bar_line(0, 0, 0) +
                sgr(36) + b"      Total: 4 votes from 4 voters\r\n")
        self.assertEqual(self.ok(bbs, "report", "--format", "ansi", "1"), want + sgr(0))

    def test_bulletin_in_either_character_set(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        cp437 = self.ok(bbs, "report", "--format", "ansi")
        self.assertIn(b"\xdb" * 37 + sgr(0, 1, 30) + b"\xb0" * 13, cp437)
        self.assertIn("Café".encode("cp437"), cp437)
        self.assertEqual(self.ok(bbs, "report", "--format", "ansi", "--charset", "cp437"), cp437)
        # the same bulletin, every glyph in UTF-8: bars and accents for a UTF-8 terminal
        self.assertEqual(self.ok(bbs, "report", "--format=ansi", "--charset=utf8"),
                         cp437.decode("cp437").encode("utf-8"))
        for args, message in ((["--charset", "latin1", "--format", "ansi"],
                               "report: no character set latin1 (cp437 or utf8)"),
                              (["--charset", "utf8"], "report: --charset is for --format ansi")):
            with self.subTest(args=args):
                self.assertEqual(self.admin(bbs, "report", *args),
                                 (2, b"", b"tallyhold-admin: %s\n" % message.encode()))

    def test_bulletin_on_a_screen(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        bulletin = self.ok(bbs, "report", "--format", "ansi")
        screen = render(bulletin.decode("cp437").encode("utf-8"), rows=30)
        lines = text(screen)
        bar = lambda pct, count: "      " + "█" * (pct // 2) + "░" * (50 - pct // 2) + "  %3d%%  %d" % (pct, count)
        self.assertEqual(lines[:21], [
            "Voting Results:", "",
            "1: Which editor do you use?",
            "   1: vi", bar(75, 3), "   2: emacs", bar(25, 1), "   3: nano, of course", bar(0, 0),
            "      Total: 4 votes from 4 voters", "",
            "3: Café, thé or ½ and ½?",
            "   1: Café", bar(33, 1), "   2: Thé", bar(66, 2), '   3: "Both", please', bar(0, 0),
            "      Total: 3 votes from 3 voters",
            "      This question is closed", "",
        ])
        bar = screen.buffer[4]
        self.assertEqual((bar[6].fg, bar[6].bold), ("green", True))
        self.assertEqual((bar[6 + 37].fg, bar[6 + 37].bold), ("black", True))  # dark grey
        self.assertEqual(screen.buffer[3][3].fg, "red")
        self.assertEqual(screen.buffer[2][3].fg, "brown")  # pyte's name for yellow


class CallersForms(AdminCase):
    """The bulletin and the web page are what callers see: they keep back
    what the door keeps back, unless made for a level or for the sysop;
    text, CSV and JSON stay the sysop's."""

    def ballot(self, bbs):
        """small_ballot's 1 (open, 4 votes) with results once voted; 3
        (closed) with results once closed; 2 for level 20 and up, 1 vote."""
        self.small_ballot(bbs)
        self.ok(bbs, "set", "1", "--results", "voted")
        self.ok(bbs, "set", "3", "--results", "closed")
        self.ok(bbs, "add", "--number", "2", "--level", "20", "Sysops only?", "Yes", "No")
        self.put_voter(bbs, 2, 1, "User 1", 2)
        self.put_counts(bbs, 2, [0, 1])

    def test_bulletin_keeps_back_what_the_door_does(self):
        bbs = self.bbs()
        self.ballot(bbs)
        q1 = (b"\r\n" + sgr(0, 1, 31) + b"1" + sgr(37) + b": " + sgr(33) + Q1.encode() + b"\r\n" +
              sgr(0, 36) + b"      Results once voted\r\n" +
              sgr(0, 31) + b"   1" + sgr(0) + b": " + sgr(32) + b"vi\r\n" +
              sgr(0, 31) + b"   2" + sgr(0) + b": " + sgr(32) + b"emacs\r\n" +
              sgr(0, 31) + b"   3" + sgr(0) + b": " + sgr(32) + b"nano, of course\r\n" +
              sgr(0, 33) + b"      Results once voting has closed\r\n")
        for args in ([], ["--level", "19"]):
            with self.subTest(args=args):
                bulletin = self.ok(bbs, "report", "--format", "ansi", *args)
                # 1 without its counts, 2 left out, 3 (closed) in full
                self.assertEqual(bulletin.split(b"\r\n" + sgr(0, 1, 31) + b"3")[0],
                                 sgr(0, 1, 31) + b"Voting Results:\r\n" + q1)
                self.assertNotIn(b"Sysops only?", bulletin)
                self.assertTrue(bulletin.endswith(b"Total: 3 votes from 3 voters\r\n" +
                                                  sgr(0, 1, 31) + b"      This question is closed\r\n" +
                                                  sgr(0)), bulletin[-200:])
        for level in ("20", "90"):  # a sysop's level sees every question, as in the door
            with self.subTest(level=level):
                bulletin = self.ok(bbs, "report", "--format", "ansi", "--level", level)
                self.assertIn(b"Sysops only?", bulletin)
                self.assertIn(b"Results once voting has closed", bulletin)
        # the sysop's bulletin: everything
        everything = self.ok(bbs, "report", "--format", "ansi", "--all")
        for n in (1, 2, 3):
            self.assertIn(b"\r\n" + sgr(0, 1, 31) + b"%d" % n + sgr(37) + b": ", everything)
        self.assertIn(b"Total: 4 votes from 4 voters", everything)
        self.assertIn(b"Total: 1 vote from 1 voter", everything)

        # once the question closes its counts are out, as they are in the door
        self.ok(bbs, "close", "1")
        self.assertIn(b"Total: 4 votes from 4 voters", self.ok(bbs, "report", "--format", "ansi"))
        self.ok(bbs, "open", "1")
        self.ok(bbs, "set", "1", "--closes", "2020-01-01")
        self.assertIn(b"Total: 4 votes from 4 voters", self.ok(bbs, "report", "--format", "ansi"))
        # asked for by number, a question above the level is still left out
        self.assertEqual(self.ok(bbs, "report", "--format", "ansi", "2"),
                         sgr(0, 1, 31) + b"Voting Results:\r\n\r\n" + sgr(0, 31) +
                         b"There are no questions available to vote on\r\n" + sgr(0))

    def test_sysops_forms_keep_every_count_and_say_who_sees_what(self):
        bbs = self.bbs()
        self.ballot(bbs)
        text = self.ok(bbs, "report").decode()
        self.assertIn("Question 1: " + Q1 + "\n      Results once voted\n   1  vi     "
                      "          3   75%", text)
        self.assertIn("Question 2: Sysops only?\n      Asked by Sysop on", text)
        self.assertIn("level 20 and up\n   1  Yes    0    0%\n   2  No     1  100%", text)
        doc = json.loads(self.ok(bbs, "report", "--format", "json"))
        self.assertEqual([(q["number"], q["level"], q["results"], q["total"],
                           [a["count"] for a in q["answers"]]) for q in doc["questions"]],
                         [(1, 0, "voted", 4, [3, 1, 0]), (2, 20, "always", 1, [0, 1]),
                          (3, 0, "closed", 3, [1, 2, 0])])
        rows = list(csv.DictReader(io.StringIO(self.ok(bbs, "report", "--format", "csv").decode(),
                                               newline="")))
        self.assertEqual([(r["question"], r["answer"], r["count"], r["level"], r["results"])
                          for r in rows if r["answer"] == "2"],
                         [("1", "2", "1", "0", "voted"), ("2", "2", "1", "20", "always"),
                          ("3", "2", "2", "0", "closed")])

    def test_level_and_all_are_for_the_callers_forms(self):
        bbs = self.bbs()
        self.ballot(bbs)
        for args, message in (
                (["--level", "20"], "report: --level is for --format ansi and html"),
                (["--all", "--format", "json"], "report: --all is for --format ansi and html"),
                (["--format", "html", "--all", "--level", "5"], "report: --all or --level, not both"),
                (["--format", "ansi", "--level", "128"],
                 "report: --level wants a security level, 0 to 127"),
                (["--format", "ansi", "--level", "x"],
                 "report: --level wants a security level, 0 to 127")):
            with self.subTest(args=args):
                self.assertEqual(self.admin(bbs, "report", *args),
                                 (2, b"", b"tallyhold-admin: %s\n" % message.encode()))


class Checks(AdminCase):
    def test_consistent_files(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        self.assertEqual(self.admin(bbs, "check"), (0, b"0 findings\n", b""))
        self.assertEqual(self.admin(bbs, "recount"), (0, b"0 counts would change\n", b""))

    def test_each_kind_of_difference(self):
        def lost_count(bbs):  # a door killed between the voter record and the count
            self.put_voter(bbs, 1, 9, "User 9", 2)

        def voters_file_cut(bbs):
            os.truncate(os.path.join(bbs.ballot, "ans1"), 9000)

        cases = [
            ("a vote without its count", lost_count,
             "question 1 answer 2: count 1, but 2 voter records"),
            ("a count without its vote", lambda b: self.put_counts(b, 1, [4, 1]),
             "question 1 answer 1: count 4, but 3 voter records"),
            ("a count on an answer with no text", lambda b: self.put_counts(b, 1, [3, 1, 0, 0, 0, 0, 2]),
             "question 1 answer 7 has no text, but a count of 2"),
            ("a voter record for an answer with no text", lambda b: self.put_voter(b, 1, 9, "User 9", 9),
             "question 1 answer 9 has no text, but 1 voter record"),
            ("both for an answer with no text",
             lambda b: (self.put_voter(b, 1, 9, "User 9", 9), self.put_counts(b, 1, [3, 1, 0, 0, 0, 0, 0, 0, 1])),
             "question 1 answer 9 has no text, but a count of 1 and 1 voter record"),
            ("a voter record for no answer at all", lambda b: self.put_voter(b, 3, 9, "User 9", 25),
             "question 3: 1 voter record holds an answer number outside 1 to 20"),
            ("counts on an empty slot", lambda b: self.put_counts(b, 2, [0, 1]),
             "question 2 has no text, but counts"),
            ("a ballot file too long", lambda b: self.patch(b, "ballotqn.dat", QSIZE, b"\0" * 10),
             "ballotqn.dat is 10010 bytes long, not 10000"),
            ("a voter file cut short", voters_file_cut,
             "ans1 is 9000 bytes long, not 9400 or more in whole records of 47"),
        ]
        for what, damage, line in cases:
            with self.subTest(what):
                bbs = self.bbs()
                self.small_ballot(bbs)
                damage(bbs)
                self.assertEqual(self.admin(bbs, "check"), (1, (line + "\n1 finding\n").encode(), b""))

    def test_check_status_tells_differences_from_trouble(self):
        """As cmp and diff: 0 consistent, 1 differences, 2 could not check;
        recount keeps 0 when it changes or would change counts."""
        def unreadable_voters(b):
            path = os.path.join(b.ballot, "ans1")
            os.unlink(path)
            os.mkdir(path)  # opens, but reads fail, for root too
        cases = [
            ("consistent", lambda b: None, 0),
            ("a count without its voter", lambda b: self.put_counts(b, 3, [1, 2, 0, 0, 5]), 1),
            ("a ballot file missing", lambda b: os.unlink(os.path.join(b.ballot, "ballottl.dat")), 2),
            ("a ballot file short", lambda b: os.truncate(os.path.join(b.ballot, "ballotan.dat"), 100), 2),
            ("a voter file unreadable", unreadable_voters, 2),
        ]
        for what, damage, status in cases:
            with self.subTest(what):
                bbs = self.bbs()
                self.small_ballot(bbs)
                damage(bbs)
                got, out, err = self.admin(bbs, "check")
                self.assertEqual(got, status, (out, err))
                self.assertEqual(err.count(b"\n"), 1 if status == 2 else 0, err)
                if status == 1:
                    self.assertEqual(self.admin(bbs, "recount")[0], 0)
                    self.assertEqual(self.admin(bbs, "recount", "--apply")[0], 0)
                    self.assertEqual(self.admin(bbs, "check"), (0, b"0 findings\n", b""))

    def test_recount_shows_then_applies(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        self.put_voter(bbs, 1, 9, "User 9", 2)  # lost count
        self.put_counts(bbs, 3, [1, 2, 0, 0, 5])  # count of no vote
        self.put_counts(bbs, 60, [7])  # counts of no question
        before = self.files(bbs)
        changes = (b"question 1 answer 2: count 1 -> 2\n"
                   b"question 3 answer 5: count 5 -> 0\n"
                   b"question 60 answer 1: count 7 -> 0\n")
        self.assertEqual(self.admin(bbs, "recount"), (0, changes + b"3 counts would change\n", b""))
        self.assertEqual(self.files(bbs), before)
        status, out, _ = self.admin(bbs, "check")
        self.assertEqual((status, out.splitlines()[-1]), (1, b"3 findings"))
        self.assertEqual(self.admin(bbs, "recount", "--apply"), (0, changes + b"3 counts changed\n", b""))
        self.assertEqual(self.counts(bbs, 1)[:2], [3, 2])
        self.assertEqual(self.counts(bbs, 3), [1, 2] + [0] * 18)
        self.assertEqual(self.counts(bbs, 60), [0] * 20)
        self.assertEqual(self.admin(bbs, "check"), (0, b"0 findings\n", b""))
        self.assertEqual(self.files(bbs)[:2], before[:2])  # only counts change

    def test_recount_while_doors_vote(self):
        """Four processes cast the door's own votes on question 1 while
        recount --apply runs over and over: no vote is lost or doubled."""
        bbs = self.bbs(nodes=4)
        self.ok(bbs, "init")
        self.ok(bbs, "add", Q1, *Q1_ANSWERS)
        per = 2000
        probes = []
        for node in range(1, 5):
            bbs.logon(node, user=node, term="N")
            first = (node - 1) * per + 1
            probes.append(subprocess.Popen(
                [PROBE, "-d", "../node%d" % node, "votes", "1", str(first), str(first + per - 1), "3"],
                cwd=bbs.ballot, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        results = []  # each recount's (status, out, err), asserted once the thread is done
        stop = threading.Event()

        def recount():
            while not stop.is_set() and len(results) < 1000:
                results.append(self.admin(bbs, "recount", "--apply"))

        runner = threading.Thread(target=recount)
        runner.start()
        outs = [p.communicate(timeout=120) for p in probes]
        stop.set()
        runner.join(timeout=60)
        self.assertFalse(runner.is_alive())
        self.assertEqual([o for o, _ in outs], [b"[0]"] * 4)
        self.assertGreater(len(results), 0)
        # every vote was seen wholly or not at all: no recount found a count to mend
        self.assertEqual(set(results), {(0, b"0 counts changed\n", b"")})
        votes = 4 * per
        want = [sum(1 for u in range(1, votes + 1) if 1 + u % 3 == k) for k in (1, 2, 3)]
        self.assertEqual(self.counts(bbs, 1)[:3], want)
        self.assertEqual(self.admin(bbs, "check"), (0, b"0 findings\n", b""))


class Changes(AdminCase):
    def test_init_makes_the_door_s_files_once(self):
        bbs = self.bbs()
        self.assertEqual(self.admin(bbs, "init"), (0, b"", b""))
        self.assertEqual(self.files(bbs), EMPTY_FILES)
        self.patch(bbs, "ballotqn.dat", 0, b"Kept?")
        self.assertEqual(self.admin(bbs, "init"), (0, b"", b""))
        self.assertEqual(self.files(bbs)[0][:6], b"Kept?\0")
        # and the door takes them as its own
        self.ok(bbs, "add", "--number", "1", "--replace", "Door?", "Yes")
        out, status = self.session(bbs, 1, "VqQ")
        self.assertEqual(out, USER_MENU + b"V\r\n" + LIST + b"1: *Door?\r\n" + SELECT +
                         b"Q\r\nAborted\r\n" + USER_MENU + b"Q\r\n")

    def test_add_stores_texts_in_the_callers_code_page(self):
        bbs = self.bbs()
        self.ok(bbs, "init")
        q75, a72, a55 = "q" * 74 + "é", "a" * 71 + "½", "z" * 55
        answers = [a72] * 19 + [a55]
        self.assertEqual(self.ok(bbs, "add", q75, *answers), b"1\n")
        self.assertEqual(self.ok(bbs, "add", "Two?", "x"), b"2\n")
        self.ok(bbs, "delete", "1")
        self.assertEqual(self.ok(bbs, "add", "Lowest free?", "--", "-x", "--y"), b"1\n")
        self.assertEqual(self.ok(bbs, "add", "--number=100", "Last?", "z"), b"100\n")
        qn, an, tl = self.files(bbs)
        self.assertEqual(qn[qoff(1):qoff(2)], field(b"Lowest free?", QSLOT))
        self.assertEqual(an[aoff(1, 1):aoff(2, 1)],
                         field(b"-x", ASLOT) + field(b"--y", ABLOCK - ASLOT))
        self.assertEqual(self.ok(bbs, "add", "--number", "5", q75, *answers), b"5\n")
        qn, an, tl = self.files(bbs)
        self.assertEqual(qn[qoff(5):qoff(6)], field(b"q" * 74 + b"\x82", QSLOT))
        for k in range(1, ANSWERS):
            self.assertEqual(an[aoff(5, k):aoff(5, k) + ATEXT], b"a" * 71 + b"\xab" + b"\0")
        self.assertEqual(an[aoff(5, ANSWERS):aoff(6, 1)], b"z" * 55 + b"\0")  # answer 20's part
        self.assertEqual(an[aoff(6, 1):aoff(6, 2)], bytes(ASLOT))  # question 6's answer 1 untouched
        self.assertEqual(bbs.ballotfile("ans5"), bytes(VSIZE))

    def test_add_refuses(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        many = ["a"] * 19
        cases = [
            (["%s" % ("q" * 76), "a"], "the question is longer than 75 characters"),
            (["Q?", "a" * 73], "answer 1 is longer than 72 characters"),
            (["Q?"] + many + ["z" * 56], "answer 20 is longer than 55 characters"),
            (["Q?", "x" * 5000], "answer 1 is longer than 72 characters"),
            (["Smile ☺?", "a"], "the question: ☺ (U+263A) is not in the PC character set"),
            (["Q?", "a — b"], "answer 1: — (U+2014) is not in the PC character set"),
            (["Q?", b"caf\xe9"], "answer 1 is not UTF-8 text"),
            (["Q?", "tab\there"], "answer 1 holds a control character"),
            (["Q?", "ok", "\x01r"], "answer 2 holds a control character"),
            (["", "a"], "the question is empty"),
            (["Q?", "a", ""], "answer 2 is empty"),
            (["--number", "3", "Q?", "a"], "question 3 is taken (--replace puts the new one in its place)"),
        ]
        before = self.files(bbs) + [bbs.ballotfile("ans3")]
        for args, message in cases:
            with self.subTest(message):
                status, out, err = self.admin(bbs, "add", *args)
                self.assertEqual((status, out, err.decode()), (1, b"", "tallyhold-admin: %s\n" % message))
                self.assertEqual(self.files(bbs) + [bbs.ballotfile("ans3")], before)
        for n in range(1, 101):
            if n not in (1, 3):
                self.put_question(bbs, n, b"Full?", [b"x"])
        status, out, err = self.admin(bbs, "add", "One more?", "a")
        self.assertEqual((status, out, err), (1, b"", b"tallyhold-admin: all 100 question numbers are taken\n"))

    def test_a_refused_replace_leaves_the_old_question_with_its_voters(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        before = (self.files(bbs), bbs.ballotfile("ans1"), sorted(os.listdir(bbs.ballot)))

        def small_files():
            # files of 4 kB at most: the ballot records of question 1 can be
            # written, its new voter file (9400 bytes) cannot
            import resource
            import signal
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        run = subprocess.run([ADMIN, "add", "--number", "1", "--replace", "New?", "Yes"],
                             cwd=bbs.ballot, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=30, preexec_fn=small_files)
        self.assertEqual((run.returncode, run.stdout, run.stderr),
                         (1, b"", b"tallyhold-admin: cannot write question 1: File too large\n"))
        self.assertEqual((self.files(bbs), bbs.ballotfile("ans1"), sorted(os.listdir(bbs.ballot))),
                         before)

    def test_add_replace_delete_close_open(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        # question 3 is closed and has votes; --replace puts a new one wholly in its place
        self.assertEqual(self.files(bbs)[0][qoff(3) + QMARK], QM_CLOSED)
        self.assertEqual(self.ok(bbs, "add", "--number", "3", "--replace", "New?", "Yes"), b"3\n")
        qn, an, tl = self.files(bbs)
        self.assertEqual(qn[qoff(3):qoff(4)], field(b"New?", QSLOT))
        self.assertEqual(an[aoff(3, 1):aoff(4, 1)], field(b"Yes", ABLOCK))
        self.assertEqual(self.counts(bbs, 3), [0] * 20)
        self.assertEqual(bbs.ballotfile("ans3"), bytes(VSIZE))

        self.ok(bbs, "close", "1")
        self.assertEqual(self.files(bbs)[0][qoff(1) + QMARK], QM_CLOSED)
        self.ok(bbs, "close", "1")  # already closed: nothing changes
        self.assertEqual(self.files(bbs)[0][qoff(1) + QMARK], QM_CLOSED)
        self.ok(bbs, "open", "1")
        self.assertEqual(self.files(bbs)[0][qoff(1):qoff(2)], field(Q1, QSLOT))

        self.ok(bbs, "close", "1")
        self.ok(bbs, "delete", "1")  # as the door deletes: every record of it, the mark too
        qn, an, tl = self.files(bbs)
        self.assertEqual((qn[qoff(1):qoff(2)], an[aoff(1, 1):aoff(2, 1)], tl[toff(1):toff(2)]),
                         (bytes(QSLOT), bytes(ABLOCK), bytes(TREC)))
        self.assertIsNone(bbs.ballotfile("ans1"))
        self.ok(bbs, "delete", "1")  # a free number is cleared all the same
        self.assertEqual(self.admin(bbs, "close", "1"),
                         (1, b"", b"tallyhold-admin: there is no question 1\n"))
        self.assertEqual(self.admin(bbs, "report", "7"),
                         (1, b"", b"tallyhold-admin: there is no question 7\n"))


class Edits(AdminCase):
    def test_edit_mends_texts_and_keeps_the_votes(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        before = self.files(bbs) + [bbs.ballotfile("ans1"), bbs.ballotfile("ans3")]
        self.assertEqual(self.ok(bbs, "edit", "1", "Which text editor do you use?"), b"")
        self.assertEqual(self.ok(bbs, "edit", "1", "3", "nano"), b"")  # shorter than before
        self.assertEqual(self.ok(bbs, "edit", "3", "2", "Thé, s'il vous plaît"), b"")  # closed
        self.assertEqual(self.ok(bbs, "edit", "--", "3", "1", "-Café-"), b"")
        self.assertEqual(self.ok(bbs, "edit", "1", "2", "emacs"), b"")  # the same: nothing written
        qn, an, tl = self.files(bbs)
        self.assertEqual(qn[qoff(1):qoff(1) + 30], b"Which text editor do you use?\0")
        self.assertEqual(an[aoff(1, 3):aoff(1, 3) + 5], b"nano\0")
        self.assertEqual(an[aoff(3, 2):aoff(3, 2) + 21], "Thé, s'il vous plaît\0".encode("cp437"))
        self.assertEqual(an[aoff(3, 1):aoff(3, 1) + 7], "-Café-\0".encode("cp437"))
        # every byte outside the texts written is as it was: counts, marks,
        # the other questions and answers, the voter records
        # each question counts its two mends (the same text again is none), so
        # a vote from a screen drawn before either is refused
        for n in (1, 3):
            self.assertEqual(qn[qoff(n) + QMETA:qoff(n) + QMETA + 14], b"\x01" + bytes(12) + b"\x02")
            self.assertNotIn(b'"author"', self.ok(bbs, "report", "--format", "json", n))  # no more
        edited = [(0, qoff(1), 30), (1, aoff(1, 3), 5), (1, aoff(3, 2), 21), (1, aoff(3, 1), 7),
                  (0, qoff(1) + QMETA, 14), (0, qoff(3) + QMETA, 14)]
        now = [bytearray(qn), bytearray(an), tl]
        for f, off, n in edited:
            now[f][off:off + n] = before[f][off:off + n]
        self.assertEqual([bytes(d) for d in now], before[:3])
        self.assertEqual([bbs.ballotfile("ans1"), bbs.ballotfile("ans3")], before[3:])
        self.assertEqual(self.ok(bbs, "report", "1", "3").decode(),
                         "Question 1: Which text editor do you use?\n"
                         "   1  vi     3   75%\n"
                         "   2  emacs  1   25%\n"
                         "   3  nano   0    0%\n"
                         "      Total  4  (4 voters)\n"
                         "\n"
                         "Question 3 (closed): Café, thé or ½ and ½?\n"
                         "   1  -Café-                1   33%\n"
                         "   2  Thé, s'il vous plaît  2   66%\n"
                         "   3  \"Both\", please        0    0%\n"
                         "      Total                 3  (3 voters)\n")
        self.assertEqual(self.admin(bbs, "check"), (0, b"0 findings\n", b""))

    def test_edit_refuses(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        self.ok(bbs, "add", "--number", "4", "Twenty?", *["a%d" % k for k in range(1, 21)])
        before = self.files(bbs)
        cases = [
            (["edit", "2", "Nothing here?"], 1, "there is no question 2"),
            (["edit", "1", "4", "four"], 1, "question 1 has no answer 4"),
            (["edit", "1", "q" * 76], 1, "the question is longer than 75 characters"),
            (["edit", "1", "1", "a" * 73], 1, "answer 1 is longer than 72 characters"),
            (["edit", "4", "20", "z" * 56], 1, "answer 20 is longer than 55 characters"),
            (["edit", "1", ""], 1, "the question is empty"),
            (["edit", "1", "1", "\u2014"], 1, "answer 1: \u2014 (U+2014) is not in the PC character set"),
            (["edit", "1"], 2, "edit wants N TEXT, or N K TEXT for answer K"),
            (["edit", "1", "2", "x", "y"], 2, "edit wants N TEXT, or N K TEXT for answer K"),
            (["edit", "1", "21", "x"], 2, "\"21\" is not an answer number (1 to 20)"),
            (["edit", "0", "x"], 2, "\"0\" is not a question number (1 to 100)"),
            (["edit", "1", "-x"], 2, "edit: unknown option -x"),
        ]
        self.refused(bbs, cases, before)
        self.ok(bbs, "edit", "4", "20", "z" * 55)  # answer 20's whole room

    def test_vote_on_the_old_text_is_not_counted(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        before = bbs.ballotfile("ans1")
        # the question's text, then an answer's, mended while the caller decides
        for edit in (["1", "Which editor do you use most?"], ["1", "1", "vim"]):
            with self.subTest(edit=edit):
                door = self.at_answer_prompt(bbs)
                self.ok(bbs, "edit", *edit)
                door.send("1")
                self.assertEqual(door.expect(PAUSE[:12]),
                                 b"1\r\n\r\n\aThis question was changed, your vote was not recorded\r\r\n")
                door.send(" qQ")
                self.assertEqual(door.wait(), 0)
                self.assertEqual(self.counts(bbs, 1)[:3], [3, 1, 0])
                self.assertEqual(bbs.ballotfile("ans1"), before)
        # shown the new texts, he votes as before, on the votes kept
        out, status = self.session(bbs, 1, "V1\r1 qQ", user=6)
        self.assertIn(b"Which editor do you use most?\r\n", out)
        self.assertIn(b"1: vim", out)
        self.assertIn(b"Vote Entered\r\n", out)
        self.assertEqual(self.counts(bbs, 1)[:3], [4, 1, 0])


def local(text):
    """Calendar seconds of a local "YYYY-MM-DD HH:MM:SS", as the tool reads dates."""
    return int(time.mktime(time.strptime(text, "%Y-%m-%d %H:%M:%S")))


def iso(seconds):
    z = time.strftime("%z", time.localtime(seconds))
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(seconds)) + z[:3] + ":" + z[3:]


class Metadata(AdminCase):
    """Who asked a question and when, its closing date, level and options:
    written by add and set into the bytes the layout left unused, shown by
    every report; without a settings file and without these options add
    writes what it always did (the tests above)."""

    SETTINGS = "[questions]\nwrite_ins = yes\nresults = voted\n"

    def test_add_set_and_every_report(self):
        bbs = self.bbs()
        self.small_ballot(bbs)  # questions 1 and 3 from before: no metadata
        before = self.files(bbs)
        self.assertEqual(self.ok(bbs, "add", "--number", "2", "--author", "Dov Kettering",
                                 "--user", "6", "--added", "2026-03-01", "--closes",
                                 "2026-04-01 18:30", "--level", "20", "--write-ins", "--changes",
                                 "--results", "voted", "Best BBS software?", "Mine", "Theirs"),
                         b"2\n")
        qn, an, tl = self.files(bbs)
        options = QO_WRITEINS | QO_CHANGES | RV_VOTED << 2
        self.assertEqual(meta_of(qn, an, 2), (6, b"Dov Kettering", local("2026-03-01 00:00:00"),
                                              local("2026-04-01 18:30:00"), 20, options))
        self.assertEqual(qn[qoff(2) + QMETA + 13:qoff(3)], bytes(10))  # the rest unused
        for n in (1, 3):  # the other questions untouched
            self.assertEqual(qn[qoff(n):qoff(n + 1)], before[0][qoff(n):qoff(n + 1)])
            self.assertEqual(an[aoff(n, 1):aoff(n + 1, 1)], before[1][aoff(n, 1):aoff(n + 1, 1)])

        # set changes only what it is given, on old questions too
        self.ok(bbs, "set", "2", "--write-ins=no", "--closes", "none", "--results", "always")
        self.ok(bbs, "set", "3", "--closes", "2026-05-01", "--author", "Ana Sousa")
        qn, an, tl = self.files(bbs)
        self.assertEqual(meta_of(qn, an, 2), (6, b"Dov Kettering", local("2026-03-01 00:00:00"),
                                              0, 20, QO_CHANGES))
        self.assertEqual(meta_of(qn, an, 3), (0, b"Ana Sousa", 0, local("2026-05-01 23:59:00"),
                                              0, 0))
        self.assertEqual(qn[qoff(3) + QMARK], QM_CLOSED)  # the mark stays
        self.assertEqual(tl, before[2])  # no count moved
        self.assertEqual(self.admin(bbs, "check"), (0, b"0 findings\n", b""))

        text = self.ok(bbs, "report").decode()
        self.assertIn("Question 1: Which editor do you use?\n   1  vi", text)  # nothing new
        self.assertIn("Question 2: Best BBS software?\n"
                      "      Asked by Dov Kettering on 2026-03-01; level 20 and up;"
                      " votes may change\n   1  Mine", text)
        self.assertIn("Question 3 (closed): Café, thé or ½ and ½?\n"
                      "      Asked by Ana Sousa; voting closed 2026-05-01 23:59\n", text)
        doc = json.loads(self.ok(bbs, "report", "--format", "json"))
        q1, q2, q3 = doc["questions"]
        self.assertEqual(sorted(q1), ["answers", "closed", "number", "text", "total", "voters"])
        self.assertEqual({k: q2[k] for k in q2 if k not in ("answers", "text", "number")},
                         {"closed": False, "author": "Dov Kettering", "user": 6,
                          "added": iso(local("2026-03-01 00:00:00")), "closes": None,
                          "level": 20, "write_ins": False, "changes": True, "results": "always",
                          "voters": 0, "total": 0})
        self.assertEqual((q3["author"], q3["added"], q3["closes"]),
                         ("Ana Sousa", None, iso(local("2026-05-01 23:59:00"))))
        rows = list(csv.reader(io.StringIO(self.ok(bbs, "report", "--format", "csv").decode())))
        self.assertEqual(rows[0], ["question", "question_text", "answer", "answer_text", "count",
                                   "percent", "closed", "author", "user", "added", "closes",
                                   "level", "write_ins", "changes", "results"])
        self.assertEqual(rows[1][7:], [""] * 8)  # question 1 has none
        self.assertEqual(rows[4][:2] + rows[4][7:],
                         ["2", "Best BBS software?", "Dov Kettering", "6",
                          iso(local("2026-03-01 00:00:00")), "", "20", "0", "1", "always"])
        ansi = self.ok(bbs, "report", "--format", "ansi", "--level", "20")  # level 20 sees it
        self.assertIn(b"\x1b[0m\x1b[36m      Asked by Dov Kettering on 2026-03-01; level 20 and"
                      b" up; votes may change\r\n\x1b[0m\x1b[31m   1", ansi)

    def test_add_takes_the_settings_file_s_defaults(self):
        bbs = self.bbs()
        self.ok(bbs, "init")
        with open(os.path.join(bbs.ballot, "tallyhold.ini"), "w") as f:
            f.write(self.SETTINGS)
        t0 = int(time.time())
        self.ok(bbs, "add", "Write in?", "Yes")
        self.ok(bbs, "add", "--results", "closed", "--write-ins=no", "Not this one?", "No")
        t1 = int(time.time())
        qn, an, _ = self.files(bbs)
        first, second = meta_of(qn, an, 1), meta_of(qn, an, 2)
        self.assertTrue(t0 <= first[2] <= t1, (t0, first, t1))
        self.assertEqual(first[:2] + first[3:], (0, b"Sysop", 0, 0, QO_WRITEINS | RV_VOTED << 2))
        self.assertEqual(second[:2] + second[3:], (0, b"Sysop", 0, 0, RV_CLOSED << 2))

    def test_set_and_the_options_refuse(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        before = self.files(bbs)
        cases = [
            (["set", "2", "--level", "5"], 1, "there is no question 2"),
            (["set", "1"], 2, "set 1: nothing to change (tallyhold-admin --help lists the options)"),
            (["set", "--level", "5"], 2, "set wants a question number and what to change"),
            (["set", "1", "3", "--level", "5"], 2, "set wants one question number and its options"),
            (["set", "1", "--level", "128"], 2,
             "--level wants a security level from 0 to 127, not 128"),
            (["set", "1", "--closes", "2026-02-30"], 2,
             "--closes wants YYYY-MM-DD, YYYY-MM-DD HH:MM or none, not 2026-02-30"),
            (["set", "1", "--closes", "tomorrow"], 2,
             "--closes wants YYYY-MM-DD, YYYY-MM-DD HH:MM or none, not tomorrow"),
            (["set", "1", "--added", "none"], 2,
             "--added wants YYYY-MM-DD or YYYY-MM-DD HH:MM, not none"),
            (["set", "1", "--results", "never"], 2,
             "--results wants always, voted or closed, not never"),
            (["set", "1", "--write-ins=maybe"], 2, "--write-ins wants yes or no, not maybe"),
            (["set", "1", "--user", "65536"], 2,
             "--user wants a user number from 0 to 65535, not 65536"),
            (["set", "1", "--author", "x" * 45], 1,
             "the author's name is longer than 44 characters"),
            (["add", "--level", "-1", "Q?", "A"], 2,
             "--level wants a security level from 0 to 127, not -1"),
        ]
        self.refused(bbs, cases, before)


class Drops(AdminCase):
    """An answer nobody chose, found by check, and drop, which takes one
    answer away with its count and voter records."""

    def log(self, bbs):
        with open(os.path.join(bbs.ballot, "votes.log"), encoding="utf-8") as f:
            return [line.split(": ", 1)[1] for line in f.read().splitlines()
                    if " tallyhold-admin: " in line]

    def test_a_write_in_nobody_chose_is_found_and_dropped(self):
        bbs = self.bbs()
        self.ok(bbs, "init")
        with open(os.path.join(bbs.ballot, "tallyhold.ini"), "w") as f:
            f.write("[log]\nfile = votes.log\n")
        self.assertEqual(self.ok(bbs, "add", "--write-ins", "Pets?", "Cat", "Dog"), b"1\n")
        out, status = self.session(bbs, 1, b"V1\rWParrot\r QQ", user=2)
        self.assertEqual(status, 0)
        self.assertIn(b"Vote Entered", out)
        self.assertEqual(self.admin(bbs, "check"), (0, b"0 findings\n", b""))
        # what a door killed between the write-in's text and its vote leaves
        self.put_voter(bbs, 1, 2, "", 0)
        self.put_counts(bbs, 1, [0, 0, 0])
        self.assertEqual(self.admin(bbs, "check"), (0, (
            b"question 1 answer 3 was written in, but nobody has voted for it"
            b" (tallyhold-admin drop 1 3 takes it away)\n"
            b"0 findings, 1 written-in answer without a vote\n"), b""))
        self.assertEqual(self.ok(bbs, "drop", "1", "3"),
                         b"question 1: answer 3 dropped, 0 votes taken back\n")
        self.assertEqual(self.admin(bbs, "check"), (0, b"0 findings\n", b""))
        self.assertEqual(self.log(bbs), ["question 1 added: Pets?",
                                         "answer 3 of question 1 dropped: Parrot"])
        an = bbs.ballotfile("ballotan.dat")
        self.assertEqual(an[aoff(1, 3)], 0)

    def test_drop_takes_the_votes_and_the_answers_after_move_up(self):
        bbs = self.bbs()
        self.small_ballot(bbs)  # question 1: vi 3 (users 1 to 3), emacs 1 (user 4), nano 0
        before = self.files(bbs)
        self.assertEqual(self.ok(bbs, "drop", "1", "1"),
                         b"question 1: answer 1 dropped, 3 votes taken back;"
                         b" answers 2 to 3 are now 1 to 2\n")
        self.assertEqual(self.ok(bbs, "report", "1").decode(),
                         "Question 1: Which editor do you use?\n"
                         "   1  emacs            1  100%\n"
                         "   2  nano, of course  0    0%\n"
                         "      Total            1  (1 voter)\n")
        self.assertEqual([self.voter(bbs, 1, u) for u in (1, 2, 3, 4)],
                         [(b"", 0)] * 3 + [(b"User 4", 1)])
        self.assertEqual(self.admin(bbs, "check"), (0, b"0 findings\n", b""))
        qn, an, tl = self.files(bbs)
        for n in (2, 3):  # nothing of another question moved
            self.assertEqual(qn[qoff(n):qoff(n + 1)], before[0][qoff(n):qoff(n + 1)])
            self.assertEqual(an[aoff(n, 1):aoff(n + 1, 1)], before[1][aoff(n, 1):aoff(n + 1, 1)])
            self.assertEqual(tl[toff(n):toff(n + 1)], before[2][toff(n):toff(n + 1)])
        # a caller whose vote went with vi may vote again
        out, status = self.session(bbs, 1, b"V1\r2 QQ", user=1)
        self.assertEqual(status, 0)
        self.assertIn(b"Vote Entered", out)
        self.assertEqual(self.counts(bbs, 1)[:3], [1, 1, 0])
        # an answer word for word another's is that answer: its votes go there
        self.patch(bbs, "ballotan.dat", aoff(3, 4), field("Café".encode("cp437"), ATEXT))
        self.put_voter(bbs, 3, 7, "User 7", 4)
        self.put_counts(bbs, 3, [1, 2, 0, 1])
        self.assertEqual(self.ok(bbs, "drop", "3", "4"),
                         b"question 3: answer 4 dropped, its 1 vote moved to answer 1, the same text\n")
        self.assertEqual(self.counts(bbs, 3)[:4], [2, 2, 0, 0])
        self.assertEqual(self.voter(bbs, 3, 7), (b"User 7", 1))

    def test_the_sysops_edit_in_the_door_drops_one_too(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        with open(os.path.join(bbs.ballot, "tallyhold.ini"), "w") as f:
            f.write("[log]\nfile = votes.log\n")
        out, status = self.session(bbs, 1, b"SE1\rD1\ryQQ", level=99)
        self.assertEqual(status, 0)
        self.assertIn(b"Mend the <Q>uestion or which answer, <D>rop an answer (ENTER to abort): D\r\n"
                      b"Drop which answer (or Q to abort)?1\r\n"
                      b"Drop answer 1 and its votes?  Are you sure?  (y/N) ? Yes\r\r\n"
                      b"Dropped, the answers after it moved up one\r\n", out)
        self.assertEqual(self.ok(bbs, "report", "1").decode(),
                         "Question 1: Which editor do you use?\n"
                         "   1  emacs            1  100%\n"
                         "   2  nano, of course  0    0%\n"
                         "      Total            1  (1 voter)\n")
        self.assertEqual(self.admin(bbs, "check"), (0, b"0 findings\n", b""))
        with open(os.path.join(bbs.ballot, "votes.log"), encoding="utf-8") as f:
            self.assertIn(" node 1 user 1 ", [l for l in f.read().splitlines()
                                              if l.endswith(": answer 1 of question 1 dropped: vi")][0])

    def test_drop_refuses(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        self.ok(bbs, "add", "--number", "4", "Alone?", "Yes")
        self.refused(bbs, [
            (["drop", "1"], 2, "drop wants N K: question N's answer K"),
            (["drop", "1", "2", "3"], 2, "drop wants N K: question N's answer K"),
            (["drop", "1", "21"], 2, '"21" is not an answer number (1 to 20)'),
            (["drop", "2", "1"], 1, "there is no question 2"),
            (["drop", "1", "9"], 1, "question 1 has no answer 9"),
            (["drop", "4", "1"], 1, "answer 1 is question 4's only answer (delete 4 takes the question)"),
        ], self.files(bbs))


class SysopsLog(AdminCase):
    def test_each_change_is_a_line_in_the_door_s_log(self):
        bbs = self.bbs()
        self.ok(bbs, "init")
        self.ok(bbs, "add", "Unlogged?", "Yes")  # no settings file: no log
        self.assertFalse(os.path.exists(os.path.join(bbs.ballot, "tallyhold.log")))
        with open(os.path.join(bbs.ballot, "tallyhold.ini"), "w") as f:
            f.write("[log]\nfile = votes.log\n")
        steps = [
            (["add", "Café?", "Oui", "Non"], "question 2 added: Café?"),
            (["edit", "2", "Café ou thé?"], "question 2 edited: Café ou thé?"),
            (["edit", "2", "2", "Non"], None),  # unchanged: nothing written, nothing logged
            (["edit", "2", "2", "Thé"], "answer 2 of question 2 edited: Thé"),
            (["set", "2", "--level", "20", "--closes", "2027-01-06 18:00", "--write-ins"],
             "question 2 changed: closes 2027-01-06 18:00, level 20, write-ins, results always"),
            (["close", "2"], "question 2 closed"),
            (["close", "2"], None),
            (["open", "2"], "question 2 opened"),
            (["delete", "2"], "question 2 deleted"),
            (["report"], None),
        ]
        want = []
        for args, line in steps:
            # from the BBS's root, so the log is found beside the ballot files
            status, _, err = self.admin(bbs, "-C", "ballot", *args, cwd=bbs.root)
            self.assertEqual((status, err), (0, b""), args)
            if line:
                want.append(line)
        with open(os.path.join(bbs.ballot, "votes.log"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 0 user 0 tallyhold-admin: "
        for got, line in zip(lines, want):
            self.assertRegex(got, "^" + stamp + re.escape(line) + "$")
        self.assertEqual(len(lines), len(want), lines)


class Config(AdminCase):
    def test_every_setting_its_value_and_where_from(self):
        bbs = self.bbs()
        self.ok(bbs, "init")
        keys = [("callers", "add", "no"), ("callers", "level", "10"),
                ("callers", "open_limit", "3"), ("questions", "write_ins", "no"),
                ("questions", "changes", "no"), ("questions", "results", "always"),
                ("results", "style", "plain"), ("results", "archive_after", "0"),
                ("results", "bulletin", "none"),
                ("results", "bulletin_format", "ansi"), ("results", "bulletin_charset", "cp437"),
                ("results", "bulletin_open", "no"), ("log", "file", "tallyhold.log"),
                ("log", "answers", "no"), ("texts", "file", "none"),
                ("screens", "dir", ""),
                ("door", "idle_limit", "120"), ("door", "idle_warning", "60"),
                ("door", "board", ""), ("door", "show_board", "no"),
                ("door", "show_minutes", "no"), ("door", "hangup", "no"),
                ("league", "name", ""), ("league", "address", ""), ("league", "board", ""),
                ("league", "links", ""), ("league", "outbound", ""), ("league", "inbound", ""),
                ("league", "key_file", "league.key"), ("league", "flavour", "normal"),
                ("league", "accept", "yes")]

        def listing(path, head, values):
            out, section = ["# " + path + head], None
            for (sect, key, _), (value, origin) in zip(keys, values):
                if sect != section:
                    out += ([""] if section else []) + ["[%s]" % sect]
                    section = sect
                out.append("%-28s ; %s" % ("%s = %s" % (key, value), origin))
            return "\n".join(out) + "\n"

        defaults = [(v, "default") for _, _, v in keys]
        ini = os.path.join(bbs.ballot, "tallyhold.ini")
        self.assertEqual(self.admin(bbs, "-C", "ballot", "config", cwd=bbs.root),
                         (0, listing("ballot/tallyhold.ini",
                                     " is not there: every setting has its default",
                                     defaults).encode(), b""))
        with open(ini, "w") as f:
            f.write("; the board's settings\n[callers]\nadd = yes\nlevel = 200\n\n"
                    "[results]\nstyle = bars\ncolour = red\n[log]\nfile = none\n")
        values = list(defaults)
        values[0] = ("yes", "tallyhold.ini:3")
        values[6] = ("bars", "tallyhold.ini:7")
        values[keys.index(("log", "file", "tallyhold.log"))] = ("none", "tallyhold.ini:10")
        status, out, err = self.admin(bbs, "config")
        self.assertEqual((status, out.decode()), (1, listing("tallyhold.ini", "", values)))
        self.assertEqual(err.decode().splitlines(),
                         ["tallyhold.ini:4: level wants a number from 0 to 127, not '200'; "
                          "the default 10 holds",
                          "tallyhold.ini:8: no key colour in [results]"])
        # --config names another file, as the door's own option does
        other = os.path.join(bbs.root, "board.ini")
        with open(other, "w") as f:
            f.write("[callers]\nopen_limit = 5\n")
        values = list(defaults)
        values[2] = ("5", "board.ini:2")
        self.assertEqual(self.admin(bbs, "--config", "board.ini", "-C", "ballot", "config",
                                    cwd=bbs.root),
                         (0, listing("board.ini", "", values).encode(), b""))
        # the guide's example file: every key, each at its default, no problem
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                               "tallyhold.ini.example")
        status, out, err = self.admin(bbs, "--config", example, "config")
        self.assertEqual((status, err), (0, b""))
        origins = [line.split(" ; ")[1] for line in out.decode().splitlines() if " ; " in line]
        self.assertEqual(len(origins), len(keys))
        self.assertTrue(all(o.startswith(example + ":") for o in origins), origins)
        self.assertEqual([line.split(" ; ")[0].split(" = ")[1].strip()
                          for line in out.decode().splitlines() if " ; " in line],
                         [v for _, _, v in keys])
        self.assertEqual(self.admin(bbs, "--config", "gone.ini", "config")[0::2],
                         (1, b"gone.ini: no such file\n"))
        # a name too long to keep is refused, not cut to the name of another file
        long = "./" * 140 + "board.ini"
        self.assertEqual(self.admin(bbs, "--config", long, "config")[0::2],
                         (1, b"tallyhold-admin: settings file name too long: %s\n" % long.encode()))
        self.assertEqual(self.admin(bbs, "config", "x")[0::2],
                         (2, b"tallyhold-admin: config takes no arguments\n"))


    def test_nothing_in_the_file_reaches_the_terminal_raw_and_nothing_hangs_it(self):
        bbs = self.bbs()
        self.ok(bbs, "init")
        ini = os.path.join(bbs.ballot, "tallyhold.ini")
        with open(ini, "wb") as f:
            f.write(b"[log]\nfile = \x1b[2J\xc2\x9bx \xe9t\xc3\xa9\xf8\x88\x80\n"
                    b"\x1b]0;owned\x07 = 1\n[results]\nstyle = \x1b[5m\n")
        status, out, err = self.admin(bbs, "config")
        self.assertEqual(status, 1)
        # a byte that begins no UTF-8 character (0xF5 to 0xFF) is written out too
        self.assertIn("file = \\x1b[2J\\xc2\\x9bx \\xe9té\\xf8\\x88\\x80 ".encode(), out)
        self.assertEqual(err.decode().splitlines(), [
            "tallyhold.ini:3: no key \\x1b]0;owned\\x07 in [log]",
            "tallyhold.ini:5: style wants one of plain,bars, not '\\x1b[5m'; the default plain holds"])
        # a FIFO as the file, or as the log, is named and not waited on (a deadline of 30 s)
        fifo = os.path.join(bbs.root, "fifo")
        os.mkfifo(fifo)
        with open(ini, "w") as f:
            f.write("[log]\nfile = %s\n" % fifo)
        status, out, err = self.admin(bbs, "config")
        self.assertEqual((status, err.decode()), (1, "tallyhold.ini: [log] file %s is not a regular "
                                                     "file; the log is kept in tallyhold.log\n" % fifo))
        self.assertEqual(self.admin(bbs, "--config", fifo, "config")[0::2],
                         (1, b"%s: cannot be read (not a regular file); every key keeps its default\n"
                          % fifo.encode()))

    def test_add_and_set_say_in_one_line_that_the_file_has_problems(self):
        bbs = self.bbs()
        self.ok(bbs, "init")
        with open(os.path.join(bbs.ballot, "tallyhold.ini"), "w") as f:
            f.write("[callers]\ncolour = red\nwrite_ins\n[questions]\nchanges = maybe\n")
        line = b"tallyhold-admin: tallyhold.ini: 3 problems, `tallyhold-admin config` lists them\n"
        self.assertEqual(self.admin(bbs, "add", "Tea?", "Yes", "No"), (0, b"1\n", line))
        self.assertEqual(self.admin(bbs, "set", "1", "--level", "5"), (0, b"", line))
        # a FIFO as the log holds no command (a deadline of 30 s): its lines go to the default
        fifo = os.path.join(bbs.root, "fifo")
        os.mkfifo(fifo)
        with open(os.path.join(bbs.ballot, "tallyhold.ini"), "w") as f:
            f.write("[questions]\nchanges = yes\n[log]\nfile = %s\n" % fifo)
        self.assertEqual(self.admin(bbs, "set", "1", "--level", "6"), (0, b"", b""))
        self.assertRegex(bbs.ballotfile("tallyhold.log").decode().splitlines()[-1],
                         r" node 0 user 0 tallyhold-admin: question 1 changed: level 6, results always$")


class CommandLine(AdminCase):
    def test_usage_errors_are_one_line_and_status_2(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        cases = [
            [], ["vote"], ["--frob"], ["-C"], ["report", "--format", "xml"], ["report", "--format"],
            ["report", "0"], ["report", "101"], ["report", "x"], ["report", "--all"],
            ["add"], ["add", "Q?"], ["add", "Q?"] + ["a"] * 21, ["add", "--number", "0", "Q?", "a"],
            ["add", "--number", "3x", "Q?", "a"], ["delete"], ["delete", "1", "2"], ["close", "abc"],
            ["open"], ["init", "now"], ["check", "1"], ["recount", "1"], ["recount", "--force"],
        ]
        before = self.files(bbs)
        for args in cases:
            with self.subTest(args=args):
                status, out, err = self.admin(bbs, *args)
                self.assertEqual((status, out), (2, b""))
                self.assertTrue(err.startswith(b"tallyhold-admin: ") and err.count(b"\n") == 1, err)
        self.assertEqual(self.files(bbs), before)

    def test_help_version_and_folder(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        for args in (["-h"], ["--help"], ["report", "--help"]):
            status, out, err = self.admin(bbs, *args)
            self.assertEqual((status, err), (0, b""))
            self.assertTrue(out.startswith(b"usage: tallyhold-admin [-C DIR] [--config FILE] COMMAND [ARGS]\n"))
        self.assertEqual(self.admin(bbs, "--version"),
                         (0, b"tallyhold-admin (Kestrava Tallyhold) 1.0.0\n", b""))
        for args in (["-C", bbs.ballot], ["-C" + bbs.ballot], ["-C", "ballot"]):
            self.assertEqual(self.admin(bbs, *args, "report", "1", cwd=bbs.root),
                             (0, Reports.TEXT.split(b"\n\n")[0] + b"\n", b""))
        self.assertEqual(self.admin(bbs, "-C", "nowhere", "report", cwd=bbs.root)[:2], (1, b""))
        self.assertEqual(self.admin(bbs, "-C", "nowhere", "check", cwd=bbs.root)[:2], (2, b""))

    def test_every_form_of_an_option(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        csv1 = self.ok(bbs, "report", "--format", "csv", "1")
        self.assertTrue(csv1.startswith(b"question,"), csv1)
        for args in (["--format=csv", "1"], ["--form", "csv", "1"], ["1", "--f=csv"],
                     ["--format", "csv", "--", "1"]):
            with self.subTest(args=args):
                self.assertEqual(self.ok(bbs, "report", *args), csv1)
        # after "--" a text may begin with a dash; "--rep" is --replace
        self.assertEqual(self.ok(bbs, "add", "--num=3", "--rep", "--", "-1 or +1?", "-1", "+1"),
                         b"3\n")
        self.assertEqual(self.files(bbs)[0][qoff(3):qoff(4)], field(b"-1 or +1?", QSLOT))
        self.assertEqual(self.admin(bbs, "add", "--replace=yes", "Q?", "a"),
                         (2, b"", b"tallyhold-admin: add: --replace takes no value\n"))

    def test_output_that_cannot_be_written(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        for args in (["report"], ["report", "--format", "ansi"], ["report", "--format", "json"], ["check"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                run = subprocess.run([ADMIN] + args, cwd=bbs.ballot, stdin=subprocess.DEVNULL,
                                     stdout=full, stderr=subprocess.PIPE, timeout=30)
                self.assertEqual(run.returncode, 2 if args == ["check"] else 1)
                self.assertTrue(run.stderr.startswith(b"tallyhold-admin: cannot write standard output"))
                self.assertEqual(run.stderr.count(b"\n"), 1)

    def test_missing_or_short_ballot_files(self):
        commands = [["report"], ["check"], ["recount", "--apply"], ["add", "Q?", "a"],
                    ["delete", "1"], ["close", "1"], ["open", "1"]]
        for name in ("ballotqn.dat", "ballotan.dat", "ballottl.dat"):
            for cut in (None, 100):
                bbs = self.bbs()
                self.small_ballot(bbs)
                path = os.path.join(bbs.ballot, name)
                if cut is None:
                    os.unlink(path)
                    message = "%s/%s is missing (tallyhold-admin init creates the ballot files)\n"
                else:
                    os.truncate(path, cut)
                    message = "%%s/%%s is short: 100 bytes, not %d\n" % dict(BALLOT_FILES)[name]
                listing = sorted(os.listdir(bbs.ballot))
                files = self.files(bbs)
                for args in commands:
                    with self.subTest(name=name, cut=cut, args=args):
                        status, out, err = self.admin(bbs, "-C", "ballot", *args, cwd=bbs.root)
                        failed = 2 if args == ["check"] else 1  # check: could not check
                        self.assertEqual((status, out, err.decode()),
                                         (failed, b"", "tallyhold-admin: " + message % ("ballot", name)))
                        self.assertEqual(sorted(os.listdir(bbs.ballot)), listing)  # nothing made
                        self.assertEqual(self.files(bbs), files)


class ClosedInTheDoor(AdminCase):
    def test_closed_question_shows_results_without_a_prompt(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        q1, q3 = Q1.encode(), Q3.encode("cp437")
        # a caller who has voted on neither: 1 is new, 3 is closed and is not
        # (the first Enter after the menu's N is N's own)
        out, status = self.session(bbs, 1, "V3\r qN\r\rQ", user=6)
        lst = LIST + b"1: *" + q1 + b"\r\n3:  " + q3 + b"\r\n"
        self.assertEqual(out, USER_MENU + b"V\r\n" + lst + SELECT + b"3\r\n" +
                         question_screen(q3, [a.encode("cp437") for a in Q3_ANSWERS], [1, 2]) +
                         b"This question is closed\r\r\n" + PAUSE + b"\r\n" +
                         lst + SELECT + b"Q\r\nAborted\r\n" +
                         # the new-vote walk offers 1 and passes 3 by
                         USER_MENU + b"N\r\n" +
                         question_screen(q1, [a.encode() for a in Q1_ANSWERS], [3, 1]) + ANSWER +
                         b"\r\n\r\n\f" + USER_MENU + b"Q\r\n")
        self.assertEqual(status, 0)
        self.assertEqual(self.admin(bbs, "check"), (0, b"0 findings\n", b""))

    def test_vote_in_progress_is_refused_after_the_close(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        before = bbs.ballotfile("ans1")
        door = self.at_answer_prompt(bbs)
        self.ok(bbs, "close", "1")  # while the caller sits at the answer prompt
        door.send("1")
        self.assertEqual(door.expect(PAUSE[:12]), b"1\r\n\r\n\aYour vote could not be recorded\r\r\n"
                                                  b"This question is closed\r\r\n")
        door.send(" qQ")
        self.assertEqual(door.wait(), 0)
        self.assertEqual(self.counts(bbs, 1)[:3], [3, 1, 0])
        self.assertEqual(bbs.ballotfile("ans1"), before)

        # opened again, the same caller votes as before
        self.ok(bbs, "open", "1")
        out, status = self.session(bbs, 1, "V1\r1 qQ", user=6)
        self.assertIn(b"Vote Entered\r\n", out)
        self.assertEqual(self.counts(bbs, 1)[:3], [4, 1, 0])
        self.assertEqual(self.voter(bbs, 1, 6), (b"Dov Kettering", 1))


class SysopsDay(AdminCase):
    def test_add_watch_post_export_close_check_repair(self):
        """What a sysop does from a shell, with real doors voting between."""
        bbs = self.bbs()
        self.assertEqual(self.ok(bbs, "init"), b"")
        self.assertEqual(self.ok(bbs, "add", "Best day for the chat?", "Monday", "Friday"), b"1\n")
        for user, keys in ((2, "V1\r2 qQ"), (3, "V1\r2 qQ"), (4, "V1\r1 qQ")):
            out, status = self.session(bbs, 1, keys, user=user)
            self.assertIn(b"Vote Entered", out)
        self.assertIn(b"   2  Friday  2   66%\n", self.ok(bbs, "report"))
        self.assertIn(b"\xdb" * 33 + sgr(0, 1, 30) + b"\xb0" * 17, self.ok(bbs, "report", "--format", "ansi"))
        self.assertEqual(json.loads(self.ok(bbs, "report", "--format", "json"))["questions"][0]["voters"], 3)
        self.ok(bbs, "close", "1")
        out, status = self.session(bbs, 1, "V1\r qQ", user=5)
        self.assertIn(b"This question is closed\r\r\n", out)
        self.assertNotIn(ANSWER, out)
        # a crash between a voter record and its count, and the repair
        self.put_voter(bbs, 1, 5, "Quill Ashby", 1)
        self.assertEqual(self.admin(bbs, "check"),
                         (1, b"question 1 answer 1: count 1, but 2 voter records\n1 finding\n", b""))
        self.ok(bbs, "recount", "--apply")
        self.assertEqual(self.admin(bbs, "check"), (0, b"0 findings\n", b""))
        self.assertEqual(self.counts(bbs, 1)[:2], [2, 2])


if __name__ == "__main__":
    unittest.main()
