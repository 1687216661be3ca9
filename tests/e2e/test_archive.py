"""The past polls from a shell: tallyhold-admin archive moving a closed
question out of its slot, archive_after from cron, report --archive in
every format, and check on an archive a stop left half done."""
import json
import os
import shutil
import tempfile
import time
import unittest

from layout import QSLOT, ABLOCK, TREC, aoff, qoff, toff
from test_admin import Q1, Q3, Q3_ANSWERS, AdminCase
from test_door import PAUSE
from test_webpage import CHROMIUM, Questions, chromium

AR_HEAD, AR_REC = 16, 1672
SERIAL = 91  # the slot's bytes that name the record while it is written


class Archive(AdminCase):
    def archive_3(self, bbs):
        self.small_ballot(bbs)
        out = self.ok(bbs, "archive", "3")
        self.assertEqual(out, b"question 3 archived as past poll 1\n")
        return time.strftime("%Y-%m-%d")

    def test_only_a_closed_question_and_its_slot_freed(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        self.refused(bbs, [
            (["archive", "1"], 1, "question 1 is open: close it first (tallyhold-admin close 1)"),
            (["archive", "2"], 1, "there is no question 2"),
            (["archive", "1", "3"], 2, "archive wants one question number, or none"),
            (["archive"], 2, "archive: which question? (or set archive_after in [results] of"
                             " tallyhold.ini)"),
        ], self.files(bbs))
        self.assertFalse(os.path.exists(os.path.join(bbs.ballot, "ballotar.dat")))
        self.ok(bbs, "archive", "3")
        with open(os.path.join(bbs.ballot, "ballotqn.dat"), "rb") as f:
            self.assertEqual(f.read()[qoff(3):qoff(3) + QSLOT], bytes(QSLOT))
        self.assertFalse(os.path.exists(os.path.join(bbs.ballot, "ans3")))
        self.assertEqual(os.path.getsize(os.path.join(bbs.ballot, "ballotar.dat")),
                         AR_HEAD + AR_REC)
        self.assertEqual(self.ok(bbs, "check"), b"0 findings\n")
        self.refused(bbs, [(["archive", "3"], 1, "there is no question 3")], self.files(bbs))
        # a record before the last that a disk fault changed is a finding
        self.ok(bbs, "close", "1")
        self.assertEqual(self.ok(bbs, "archive", "1"), b"question 1 archived as past poll 2\n")
        self.patch(bbs, "ballotar.dat", AR_HEAD + 50, b"?")
        self.assertEqual(self.admin(bbs, "check"),
                         (1, b"ballotar.dat: 1 record is damaged and left out\n1 finding\n", b""))
        self.assertEqual(self.ok(bbs, "report", "--archive").decode().split("\n\n")[-1]
                         .split("\n")[0], "Past poll 2 (question 1, archived %s): %s"
                         % (time.strftime("%Y-%m-%d"), Q1))

    def test_report_archive_in_each_format(self):
        bbs = self.bbs()
        day = self.archive_3(bbs)
        text = self.ok(bbs, "report", "--archive").decode()
        self.assertEqual(text.split("\n\nPast polls:\n\n")[1],
                         "Past poll 1 (question 3, archived %s): %s\n"
                         "   1  Café            1   33%%\n"
                         "   2  Thé             2   66%%\n"
                         "   3  \"Both\", please  0    0%%\n"
                         "      Total           3  (3 voters)\n" % (day, Q3))
        # without --archive the report is as it was
        self.assertNotIn("Past", self.ok(bbs, "report").decode())
        js = json.loads(self.ok(bbs, "report", "--archive", "--format", "json"))
        self.assertEqual([q["number"] for q in js["questions"]], [1])
        past = js["past_polls"]
        self.assertEqual(len(past), 1)
        self.assertEqual((past[0]["past_poll"], past[0]["number"], past[0]["text"],
                          past[0]["closed"], past[0]["voters"], past[0]["total"]),
                         (1, 3, Q3, True, 3, 3))
        self.assertTrue(past[0]["archived"].startswith(day + "T"))
        self.assertEqual([(a["text"], a["count"]) for a in past[0]["answers"]],
                         list(zip(Q3_ANSWERS, [1, 2, 0])))
        rows = self.ok(bbs, "report", "--archive", "--format", "csv").decode().split("\r\n")
        self.assertTrue(rows[0].endswith(",results,past_poll,archived"))
        self.assertEqual(rows[1].split(",")[-2:], ["", ""])
        self.assertEqual(rows[4].split(",")[:2], ["3", '"Café'])
        self.assertEqual(rows[4].split(",")[-2], "1")
        self.assertTrue(rows[4].split(",")[-1].startswith(day))
        ansi = self.ok(bbs, "report", "--archive", "--format", "ansi", "--charset", "utf8")
        self.assertIn(b"Past Polls:\r\n\r\n\x1b[0m\x1b[1m\x1b[31mPast poll 1 (question 3, archived "
                      + day.encode() + b")\x1b[37m: \x1b[33m" + Q3.encode() + b"\r\n", ansi)
        html = self.ok(bbs, "report", "--archive", "--format", "html").decode()
        section = html.split('<section class="past" id="past">\n<h2>Past polls</h2>\n')[1]
        self.assertIn('<section class="question" id="p1">\n<h3>1. ' + Q3 + "</h3>", section)
        self.assertIn('<span class="archived">Question 3, archived %s</span>' % day, section)
        self.assertNotIn('id="q3"', html)
        self.assertIn('id="q1"', html.split('id="past"')[0])

    def test_check_sees_a_half_done_archive_and_archive_finishes_it(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        saved = {}
        for name, off, size in (("ballotqn.dat", qoff(3), QSLOT), ("ballotan.dat", aoff(3, 1), ABLOCK),
                                ("ballottl.dat", toff(3), TREC)):
            with open(os.path.join(bbs.ballot, name), "rb") as f:
                saved[name] = (off, f.read()[off:off + size])
        with open(os.path.join(bbs.ballot, "ans3"), "rb") as f:
            voters = f.read()
        self.ok(bbs, "archive", "3")
        # stopped after the record, before the slot's clearing: the slot as it
        # was, naming the record
        for name, (off, data) in saved.items():
            if name == "ballotqn.dat":
                data = data[:SERIAL] + (1).to_bytes(4, "little") + data[SERIAL + 4:]
            self.patch(bbs, name, off, data)
        with open(os.path.join(bbs.ballot, "ans3"), "wb") as f:
            f.write(voters)
        self.assertEqual(self.ok(bbs, "check").decode(),
                         "question 3: its archiving was begun but not finished; it counts in its"
                         " slot, not in the past polls (tallyhold-admin archive 3 finishes it)\n"
                         "0 findings\n")
        text = self.ok(bbs, "report", "--archive").decode()
        self.assertIn("Question 3 (closed): " + Q3, text)
        self.assertTrue(text.endswith("\nPast polls:\nThere are no past polls\n"))
        # a torn record after it is told too, and is no difference
        with open(os.path.join(bbs.ballot, "ballotar.dat"), "ab") as f:
            f.write(b"POLL" + bytes(300))
        self.assertEqual(self.ok(bbs, "check").decode().split("\n")[1],
                         "ballotar.dat ends in a record cut short by a stop; it is left out, and"
                         " the next archive writes over it")
        # the cron run finishes it, in the same record
        with open(os.path.join(bbs.ballot, "tallyhold.ini"), "w") as f:
            f.write("[results]\narchive_after = 30\n")
        self.assertEqual(self.ok(bbs, "archive"), b"question 3 archived as past poll 1\n")
        self.assertEqual(self.ok(bbs, "check").decode().split("\n")[1:], ["0 findings", ""])
        self.assertEqual(len(json.loads(self.ok(bbs, "report", "--archive", "--format", "json"))
                             ["past_polls"]), 1)

    def test_archive_after_takes_those_closed_that_long(self):
        bbs = self.bbs()
        self.ok(bbs, "init")
        day = 86400
        old = time.strftime("%Y-%m-%d %H:%M", time.localtime(time.time() - 10 * day))
        recent = time.strftime("%Y-%m-%d %H:%M", time.localtime(time.time() - 3 * day))
        later = time.strftime("%Y-%m-%d %H:%M", time.localtime(time.time() + 3 * day))
        self.ok(bbs, "add", "--closes", old, "Old?", "a", "b")
        self.ok(bbs, "add", "--closes", recent, "Recent?", "a", "b")
        self.ok(bbs, "add", "--closes", later, "Open?", "a", "b")
        self.ok(bbs, "add", "Marked?", "a", "b")
        self.ok(bbs, "close", "4")
        with open(os.path.join(bbs.ballot, "tallyhold.ini"), "w") as f:
            f.write("[results]\narchive_after = 7\n")
        self.assertEqual(self.ok(bbs, "archive").decode(),
                         "question 1 archived as past poll 1\n"
                         "question 4 is closed but has no closing date to count from"
                         " (tallyhold-admin archive 4 archives it)\n")
        js = json.loads(self.ok(bbs, "report", "--archive", "--format", "json"))
        self.assertEqual([q["text"] for q in js["questions"]], ["Recent?", "Open?", "Marked?"])
        self.assertEqual([q["text"] for q in js["past_polls"]], ["Old?"])
        # the past polls in the door's list, newest first
        self.ok(bbs, "archive", "4")
        self.assertEqual([q["text"] for q in json.loads(self.ok(
            bbs, "report", "--archive", "--format", "json"))["past_polls"]], ["Marked?", "Old?"])


class InTheDoor(AdminCase):
    def test_the_main_menu_offers_the_past_polls_once_there_are_some(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        menu = (b"\r\nKestrava Tallyhold : <V>ote <N>ew vote <P>ast polls <Q>uit: ")
        # no settings file: no key, whatever the archive holds
        self.ok(bbs, "archive", "3")
        out, status = self.session(bbs, 1, "PQ", user=6)
        self.assertNotIn(b"<P>ast", out)
        with open(os.path.join(bbs.ballot, "tallyhold.ini"), "w") as f:
            f.write("[results]\n")
        out, status = self.session(bbs, 1, "P1 QQ", user=6, first=menu)
        self.assertEqual(status, 0)
        day = time.strftime("%Y-%m-%d").encode()
        listing = (b"\fPast Polls:\r\n1: " + Q3.encode("cp437") + b" (" + day + b")\r\n"
                   b"Select a past poll to view (Q to quit): ")
        self.assertEqual(out, menu + b"P\r\n" + listing + b"1\r\n"
                         b"\fThe Past Poll Was:\r\n" + Q3.encode("cp437") + b"\r\n"
                         b"The Possible Choices Are:\r\n" +
                         b"".join(b"%d: %s%s%d (%d%%)\r\n" % (k + 1, a.encode("cp437"),
                                                              b" " * (68 - len(a)), c, p)
                                  for k, (a, c, p) in enumerate(zip(Q3_ANSWERS, [1, 2, 0],
                                                                    [33, 66, 0]))) +
                         b"Archived on " + day + b"\r\n" + PAUSE + listing + b"Q\r\nAborted\r\n"
                         + menu + b"Q\r\n")


class PastQuestions(Questions):
    """The page's sections, a past poll's h3 read as a question's h2."""

    def handle_starttag(self, tag, attrs):
        super().handle_starttag("h2" if tag == "h3" else tag, attrs)

    def handle_endtag(self, tag):
        super().handle_endtag("h2" if tag == "h3" else tag)


@unittest.skipUnless(CHROMIUM, "chromium is not installed (tools/deps.sh installs it as root)")
class PastPollsPage(AdminCase):
    def test_the_page_has_a_past_polls_section(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        self.ok(bbs, "archive", "3")
        tmp = tempfile.mkdtemp(prefix="tallyhold-web-")
        self.addCleanup(shutil.rmtree, tmp, True)
        page = os.path.join(tmp, "vote.html")
        with open(page, "wb") as f:
            f.write(self.ok(bbs, "report", "--format", "html", "--archive"))
        dom = PastQuestions()
        dom.feed(chromium("--dump-dom", "file://" + page,
                          profile=os.path.join(tmp, "profile")).decode("utf-8"))
        got = [(q["id"], q["heading"], q["state"], q["rows"], q["total"]) for q in dom.questions]
        self.assertEqual(got[1:], [
            ("past", "Past polls", "", [], None),
            ("p1", "1. " + Q3, "Closed",
             [["1", "Café", "1", "33%", "width: 33%"], ["2", "Thé", "2", "66%", "width: 66%"],
              ["3", '"Both", please', "0", "0%", "width: 0%"]], ["", "Total", "3", "3 voters"]),
        ])
        self.assertEqual(got[0][0], "q1")


if __name__ == "__main__":
    unittest.main()
