"""The host stand-in writes the host's files in the formats the door reads."""

import json
import os
import re
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import pexpect

from bbs import BUILD, USERS, Bbs, thbbs
from layout import (ABLOCK, ANSWERS, ASLOT, ATEXT, BALLOT_FILES, QSIZE, QSLOT, QTEXT, QUESTIONS,
                    VOTERS, VREC, VSIZE, aoff, counts_of, name_record, qoff, voff, voter_of)

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO_SH = os.path.join(HERE, "..", "..", "tools", "demo.sh")


def lines_of(data):
    """Lines of a DOS text file; fails unless every line ends in CR LF."""
    assert data.endswith(b"\r\n"), data[-20:]
    body = data[:-2].split(b"\r\n")
    for line in body:
        assert b"\n" not in line and b"\r" not in line, line
    return body


class XtrnDatTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(nodes=5)
        self.addCleanup(self.bbs.close)

    def test_lines_in_order_for_any_number_of_programs(self):
        for names in ([], ["Alpha Door"], ["First", "Second", "Third"]):
            with self.subTest(programs=len(names)):
                self.bbs.logon(3, user=4, level=55, term="M", rows=31, timeleft=1234,
                               xtrn=names)
                lines = lines_of(self.bbs.read("node3", "XTRN.DAT"))
                n = len(names)
                self.assertEqual(len(lines), 37 + n)
                line = lambda k: lines[k - 1].decode("latin-1")  # numbered from 1
                self.assertEqual(line(1), USERS[4])
                self.assertEqual(line(3), USERS[1])  # the sysop is user 1
                self.assertEqual([line(7), line(8), line(9), line(10), line(11)],
                                 ["5", "3", "1234", "M", "31"])
                self.assertEqual([line(13), line(14), line(17), line(19)], ["55", "55", "4", "0"])
                self.assertEqual(line(32), str(n))
                self.assertEqual([line(33 + i) for i in range(n)], names)
                int(line(37 + n), 16)  # the expiry date is hexadecimal
                for k, text in enumerate(lines, 1):
                    self.assertLessEqual(len(text), 79, "line %d" % k)

    def test_directory_lines_resolve_from_the_ballot_directory(self):
        # The door prefixes lines that begin with a dot with its node
        # directory argument and works in the ballot directory.
        self.bbs.logon(2, user=2)
        lines = lines_of(self.bbs.read("node2", "XTRN.DAT"))
        for k, want in ((5, self.bbs.ctrl), (6, self.bbs.data)):
            text = lines[k - 1].decode()
            self.assertTrue(text.startswith(".") and text.endswith("/"), text)
            got = os.path.normpath(os.path.join(self.bbs.ballot, "../node2/" + text))
            self.assertEqual(got, os.path.normpath(want))

    def test_serial_port_lines(self):
        for com, irq, base in ((0, "0", "0"), (1, "4", "3F8"), (2, "3", "2F8")):
            with self.subTest(com=com):
                self.bbs.logon(1, user=1, com=com)
                lines = lines_of(self.bbs.read("node1", "XTRN.DAT"))
                self.assertEqual([lines[18], lines[19], lines[20]],
                                 [str(com).encode(), irq.encode(), base.encode()])

    def test_name_comes_from_the_user_file_or_goes_into_it(self):
        self.bbs.logon(1, user=3)
        self.assertEqual(lines_of(self.bbs.read("node1", "XTRN.DAT"))[0], USERS[3].encode())
        self.bbs.logon(1, user=11, name="Nell Farrow")
        self.assertEqual(lines_of(self.bbs.read("node1", "XTRN.DAT"))[0], b"Nell Farrow")
        names = self.bbs.read("data", "USER", "NAME.DAT")
        self.assertEqual(names[10 * 27:11 * 27], b"Nell Farrow" + b"\x03" * 14 + b"\r\n")

    def test_a_deleted_or_missing_user_without_a_name_is_refused(self):
        for user in (7, 40):
            with self.subTest(user=user):
                run = thbbs("logon", self.bbs.root, 1, "--user", user, check=False)
                self.assertEqual(run.returncode, 1)
                self.assertIn(b"no name", run.stderr)
                self.assertIsNone(self.bbs.read("node1", "XTRN.DAT"))
                self.assertEqual(self.bbs.node(1)["status"], 0)


class OtherDropFilesTest(unittest.TestCase):
    """The drop files of hosts that run native doors: the lines the door
    reads, numbered from 1, and only one host's file in a node directory."""

    def setUp(self):
        self.bbs = Bbs(nodes=4)
        self.addCleanup(self.bbs.close)

    def lines(self, node, name):
        return [l.decode("latin-1") for l in lines_of(self.bbs.read("node%d" % node, name))]

    def test_door32_sys(self):
        self.bbs.logon(2, user=2, level=20, term="N", timeleft=1234, dropfile="door32")
        self.assertEqual(self.lines(2, "DOOR32.SYS"),
                         ["0", "0", "0", "Tallyhold Demo BBS", "2", USERS[2], USERS[2], "20", "20",
                          "0", "2"])
        self.bbs.logon(2, user=2, term="Y", com=1, dropfile="door32", socket=5)
        got = self.lines(2, "DOOR32.SYS")
        self.assertEqual([got[0], got[1], got[2], got[9]], ["2", "5", "38400", "1"])

    def test_door_sys(self):
        self.bbs.logon(3, user=4, level=55, term="Y", rows=31, timeleft=1234, com=2,
                       dropfile="doorsys")
        got = self.lines(3, "DOOR.SYS")
        self.assertEqual(len(got), 52)
        want = {1: "COM2:", 2: "38400", 4: "3", 10: USERS[4], 15: "55", 18: "1234", 19: "20",
                20: "GR", 21: "31", 26: "4", 36: USERS[4]}
        self.assertEqual({k: got[k - 1] for k in want}, want)
        self.assertEqual(set(got[k - 1] for k in range(1, 53) if k not in want), {""})
        self.bbs.logon(3, user=4, term="N", dropfile="doorsys")
        self.assertEqual(self.lines(3, "DOOR.SYS")[19], "NG")

    def test_dorinfo_def(self):
        # user 8's name as the 25-byte user file keeps it, split at its first blank
        self.bbs.logon(3, user=8, level=30, term="M", timeleft=600, dropfile="dorinfo")
        self.assertEqual(self.lines(3, "DORINFO3.DEF"),
                         ["Tallyhold Demo BBS", "Orla", "Venn", "COM0", "", "", "Philippa",
                          "Thistlewood-Mars", "", "1", "30", "10", ""])

    def test_one_host_one_drop_file(self):
        node1 = os.path.join(self.bbs.root, "node1")
        for kind, name in (("xtrn", "XTRN.DAT"), ("door32", "DOOR32.SYS"),
                           ("doorsys", "DOOR.SYS"), ("dorinfo", "DORINFO1.DEF"),
                           ("xtrn", "XTRN.DAT")):
            with self.subTest(kind=kind):
                self.bbs.logon(1, user=1, dropfile=kind)
                self.assertEqual(os.listdir(node1), [name])

    def test_options_that_do_not_fit_the_drop_file_are_refused(self):
        for args in (["--socket", "5"], ["--dropfile", "door32", "--socket", "x"],
                     ["--dropfile", "chain"]):
            with self.subTest(args=args):
                run = thbbs("logon", self.bbs.root, 1, "--user", 1, *args, check=False)
                self.assertEqual(run.returncode, 2)
        with Bbs(nodes=10) as big:
            run = thbbs("logon", big.root, 10, "--user", 1, "--dropfile", "dorinfo", check=False)
            self.assertEqual(run.returncode, 2)
            self.assertIn(b"nodes 1 to 9", run.stderr)

    def test_messages_for_a_node_on_any_drop_file(self):
        for kind in ("door32", "doorsys", "dorinfo"):
            with self.subTest(kind=kind):
                self.bbs.logon(2, user=2, term="N", dropfile=kind)
                with open(os.path.join(self.bbs.data, "MSGS", "N002.MSG"), "ab") as f:
                    f.write(b"Note for %s\r\n" % kind.encode())
                self.bbs.setnode(2, misc=0x0800)
                status, out = self.bbs.messages(2)
                self.assertEqual(status, 0, out)
                self.assertIn(b"Note for %s\r" % kind.encode(), out)
                self.assertEqual(self.bbs.node(2)["misc"], 0)


class NameDatTest(unittest.TestCase):
    def test_record_layout(self):
        for name_len in (25, 30):
            with self.subTest(name_len=name_len), Bbs(name_len=name_len) as bbs:
                data = bbs.read("data", "USER", "NAME.DAT")
                size = name_len + 2
                self.assertEqual(len(data), 8 * size)
                # the door's layout test: byte 25 is CR only in the 25-byte layout
                self.assertEqual(data[25] == 0x0D, name_len == 25)
                for user in range(1, 9):
                    rec = data[(user - 1) * size:user * size]
                    self.assertEqual(rec, name_record(USERS.get(user, ""), name_len),
                                     "user %d" % user)

    def test_new_user_after_a_gap_keeps_the_layout(self):
        for name_len in (25, 30):
            with self.subTest(name_len=name_len), Bbs(name_len=name_len) as bbs:
                bbs.setuser(11, "Rook Haldane")
                bbs.setuser(2)  # deleted
                data = bbs.read("data", "USER", "NAME.DAT")
                size = name_len + 2
                self.assertEqual(len(data), 11 * size)
                deleted = name_record("", name_len)
                self.assertEqual(data[size:2 * size], deleted)
                self.assertEqual(data[8 * size:10 * size], deleted * 2)
                self.assertEqual(data[10 * size:], name_record("Rook Haldane", name_len))
                self.assertEqual(data[:size], name_record(USERS[1], name_len))


class NodeDabTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(nodes=4)
        self.addCleanup(self.bbs.close)

    def dab(self):
        return self.bbs.read("ctrl", "NODE.DAB")

    def test_new_bbs_has_every_node_waiting(self):
        self.assertEqual(self.dab(), bytes(4 * 15))

    def test_logon_and_logoff_records(self):
        self.bbs.logon(2, user=0x0102, name="Wren Tal")  # two different bytes
        data = self.dab()
        self.assertEqual(data[15:30], bytes([3, 0, 0, 0x02, 0x01]) + bytes(10))
        self.assertEqual(data[:15] + data[30:], bytes(45))
        self.bbs.logon(3, user=1, com=1, connection=2400)
        self.assertEqual(self.dab()[30:45], bytes([3, 0, 0, 1, 0, 0x60, 0x09]) + bytes(8))
        self.bbs.logoff(2)
        self.assertEqual(self.dab()[15:30], bytes(15))

    def test_every_field_little_endian(self):
        self.bbs.setnode(4, status=9, errors=2, action=0x11, user=0x1234, connection=0x2580,
                         misc=0x0811, aux=0xABCD, extaux=0x89ABCDEF)
        self.assertEqual(self.dab()[45:60],
                         bytes.fromhex("09 02 11 3412 8025 1108 cdab efcdab89"))
        # a later change leaves the other fields alone
        self.bbs.setnode(4, misc=0x0010)
        self.assertEqual(self.dab()[45:60],
                         bytes.fromhex("09 02 11 3412 8025 1000 cdab efcdab89"))
        self.assertEqual(self.bbs.node(4)["misc"], 0x0010)

    def test_node_outside_the_file_is_refused(self):
        for node in (0, 5):
            with self.subTest(node=node):
                run = thbbs("node", self.bbs.root, node, "--status", 3, check=False)
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(self.dab(), bytes(60))


class SampleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bbs = Bbs(nodes=6, sample=True)

    @classmethod
    def tearDownClass(cls):
        cls.bbs.close()

    def test_sample_nodes(self):
        nodes = {n: self.bbs.node(n) for n in range(1, 7)}
        self.assertEqual([nodes[n]["status"] for n in range(1, 7)], [0, 0, 3, 3, 4, 3])
        self.assertEqual([nodes[n]["useron"] for n in range(3, 7)], [3, 4, 5, 6])
        self.assertTrue(nodes[4]["misc"] & 0x0010)  # do not disturb
        for n in (3, 4, 5, 6):
            self.assertIsNotNone(self.bbs.read("node%d" % n, "XTRN.DAT"))

    def test_ballot_files(self):
        qn, an, tl = (self.bbs.ballotfile(name) for name, _ in BALLOT_FILES)
        self.assertEqual((len(qn), len(an), len(tl)), tuple(size for _, size in BALLOT_FILES))
        present = [n for n in range(1, QUESTIONS + 1) if qn[qoff(n)] != 0]
        self.assertEqual(present, [1, 2, 4])
        for n in range(1, QUESTIONS + 1):
            slot = qn[qoff(n):qoff(n) + QSLOT]
            block = an[aoff(n, 1):aoff(n, 1) + ABLOCK]
            counts = counts_of(tl, n)
            voters = self.bbs.ballotfile("ans%d" % n)
            if n not in present:
                self.assertEqual(slot + block, bytes(QSLOT + ABLOCK), "question %d" % n)
                self.assertEqual(counts, [0] * ANSWERS)
                self.assertIsNone(voters)
                continue
            self.assertEqual(slot[QTEXT:], bytes(QSLOT - QTEXT))
            self.assertIn(0, slot[:QTEXT])
            starts = [aoff(1, k) for k in range(1, ANSWERS + 1)]  # within the block
            answers = [block[at:at + ATEXT].split(b"\0")[0] for at in starts]
            given = [a for a in answers if a]
            self.assertGreater(len(given), 1)
            self.assertEqual(answers[:len(given)], given)  # no gaps
            for at in starts[:-1]:  # the unused tail of each slot (answer 20's lies outside)
                self.assertEqual(block[at + ATEXT:at + ASLOT], bytes(ASLOT - ATEXT))
            # the counts are the voter records' answers
            self.assertEqual(len(voters), VSIZE)
            tally = [0] * ANSWERS
            for u in range(1, VOTERS + 1):
                rec = voters[voff(u):voff(u) + VREC]
                if rec[0]:
                    name, choice = voter_of(voters, u)
                    self.assertEqual(name, USERS[u].encode())
                    self.assertTrue(1 <= choice <= len(given))
                    tally[choice - 1] += 1
                else:
                    self.assertEqual(rec, bytes(VREC))
            self.assertEqual(counts, tally, "question %d" % n)


class MessagesTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(nodes=3)
        self.addCleanup(self.bbs.close)
        self.bbs.logon(2, user=2, term="N")

    def test_node_messages_are_shown_once(self):
        msgs = os.path.join(self.bbs.data, "MSGS")
        text = b"First note\r\nSecond note\r\n"
        with open(os.path.join(msgs, "N002.MSG"), "wb") as f:
            f.write(text)
        self.bbs.setnode(2, misc=0x0800)
        status, out = self.bbs.messages(2)
        self.assertEqual(status, 0)
        self.assertLess(out.index(b"First note\r"), out.index(b"Second note\r"))
        self.assertNotIn(b"No messages", out)
        self.assertEqual(self.bbs.read("data", "MSGS", "N002.IXB"), struct.pack("<i", len(text)))
        self.assertEqual(self.bbs.node(2)["misc"], 0)
        status, out = self.bbs.messages(2)
        self.assertEqual((status, out), (0, b"No messages waiting for node 2.\r\n"))

    def test_user_messages_are_shown_and_emptied(self):
        path = os.path.join(self.bbs.data, "MSGS", "0002.MSG")
        with open(path, "wb") as f:
            f.write(b"Your upload was validated.\r\n")
        self.bbs.setnode(2, misc=0x0008)
        status, out = self.bbs.messages(2)
        self.assertEqual(status, 0)
        self.assertIn(b"Your upload was validated.\r", out)
        self.assertEqual(os.path.getsize(path), 0)
        self.assertEqual(self.bbs.node(2)["misc"], 0)

    def test_node_without_a_caller_is_refused(self):
        status, out = self.bbs.messages(3)
        self.assertEqual((status, out), (1, b""))


class MessageFloodTest(unittest.TestCase):
    """A node with over 64 KB of messages waiting: the door's Ctrl-P is
    refused, the host's reader shows them a screenful per run (its input is
    not a terminal, so it hangs up at each page pause), every line once and
    in order, and then Ctrl-P reaches the node again."""

    def test_flood_refused_then_shown_in_screenfuls(self):
        with Bbs(nodes=3) as bbs:
            bbs.logon(1, user=1, level=20, term="N")
            bbs.logon(2, user=2, level=20, term="N")
            lines = [b"flood %04d %s\r\n" % (i, b"x" * 60) for i in range(1000)]
            with open(os.path.join(bbs.data, "MSGS", "N002.MSG"), "wb") as f:
                f.write(b"".join(lines))
            one = bbs.door(1)
            menu = b"Kestrava Tallyhold : <V>ote <N>ew vote <Q>uit: "
            one.expect(menu)
            one.send(b"\x10")  # Ctrl-P
            one.expect(b"Quit [2]: ")
            one.send(b"\r")
            one.expect(b"Message: ")
            one.send(b"Are you there?\r")
            self.assertIn(b"Node 2 has too many messages waiting\r", one.expect(menu))
            self.assertEqual(os.path.getsize(os.path.join(bbs.data, "MSGS", "N002.MSG")),
                             sum(map(len, lines)))

            shown = []
            for _ in range(len(lines)):  # a screenful or more each run
                bbs.setnode(2, misc=0x0800)  # as a sender leaves it
                status, out = bbs.messages(2)
                self.assertEqual(status, 0)
                got = re.findall(rb"flood \d{4} x+\r", out)
                if not got:
                    break
                shown += got
            self.assertEqual(shown, [l[:-1] for l in lines])

            one.send(b"\x10")
            one.expect(b"Quit [2]: ")
            one.send(b"\r")
            one.expect(b"Message: ")
            one.send(b"Are you there?\r")
            self.assertNotIn(b"too many", one.expect(menu))
            self.assertTrue(bbs.read("data", "MSGS", "N002.MSG").endswith(b"Are you there?\x01n\r\n"))
            one.send(b"Q")


class TwoNodesTest(unittest.TestCase):
    """Two doors at once in one ballot directory, each with its own caller."""

    def test_message_from_node_1_reaches_node_2(self):
        with Bbs(nodes=3) as bbs:
            bbs.logon(1, user=1, level=99, term="N")
            bbs.logon(2, user=2, level=20, term="N")
            one, two = bbs.door(1), bbs.door(2)
            menu = b"Kestrava Tallyhold : <V>ote <N>ew vote <Q>uit"
            one.expect(menu + b" <S>ysop: ")
            two.expect(menu + b": ")
            one.send(b"\x10")  # Ctrl-P
            self.assertIn(b"Node  2: Tamsin Roke at main menu locally\r\n",
                          one.expect(b"Quit [2]: "))
            one.send(b"\r")
            one.expect(b"Message: ")
            one.send(b"Polls close at midnight\r")
            one.expect(menu)
            self.assertEqual(bbs.node(2)["misc"], 0x0800)
            self.assertEqual(bbs.messages(2), (0, b"\aNode  1: Orla Venn sent you a message:\r\r\n"
                                                  b"Polls close at midnight\r\r\n"))
            self.assertEqual(bbs.node(2)["misc"], 0)
            one.send(b"Q")
            two.send(b"Q")
            self.assertEqual((one.wait(), two.wait()), (0, 0))


class DepsTest(unittest.TestCase):
    """tools/deps.sh --build, which make demo runs first: what the door's build needs."""

    def test_names_what_building_needs_and_is_quiet_when_it_is_there(self):
        deps = os.path.join(HERE, "..", "..", "tools", "deps.sh")
        run = subprocess.run(["sh", deps, "--build"], capture_output=True, timeout=60)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""))
        # without cmake, g++ and apt-get on the PATH, even as root it can only name them
        with tempfile.TemporaryDirectory() as bare:
            for prog in ("id", "ls"):
                os.symlink(subprocess.check_output(["sh", "-c", "command -v " + prog]).strip(),
                           os.path.join(bare, prog))
            run = subprocess.run(["/bin/sh", deps, "--build"], capture_output=True, timeout=60,
                                 env=dict(os.environ, PATH=bare))
        self.assertEqual((run.returncode, run.stdout, run.stderr),
                         (1, b"", b"Building the door needs these Debian packages: "
                                  b"sudo apt-get install cmake g++\n"))

    def test_make_demo_runs_it_before_building(self):
        run = subprocess.run(["make", "-n", "-C", os.path.join(HERE, "..", ".."), "demo"],
                             capture_output=True, timeout=60)
        steps = run.stdout.decode()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertLess(steps.index("sh tools/deps.sh --build"), steps.index("cmake --build"))


class DemoTest(unittest.TestCase):
    """tools/demo.sh, without a terminal: the door ends at the end of input."""

    def test_lays_out_runs_and_logs_off(self):
        with tempfile.TemporaryDirectory(prefix="tallyhold-demo-") as tmp:
            demo = os.path.join(tmp, "demo")
            env = dict(os.environ, TALLYHOLD_BUILD=BUILD)
            run = subprocess.run(["sh", DEMO_SH, "--dir", demo, "--node", "2", "--user",
                                  "--plain", "--rows", "30"], stdin=subprocess.DEVNULL,
                                 capture_output=True, env=env, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(demo, "node2", "XTRN.DAT"), "rb") as f:
                lines = f.read().split(b"\r\n")
            self.assertEqual([lines[0], lines[9], lines[10], lines[12], lines[16]],
                             [USERS[2].encode(), b"N", b"30", b"20", b"2"])
            with open(os.path.join(demo, "ctrl", "NODE.DAB"), "rb") as f:
                dab = f.read()
            self.assertEqual(dab[15:30], bytes(15))  # node 2 logged off again
            self.assertEqual(dab[30], 3)             # the sample nodes stay
            self.assertEqual(os.path.getsize(os.path.join(demo, "ballot", "ballotqn.dat")), QSIZE)
            # a second run keeps the BBS; --reset lays it out anew
            marker = os.path.join(demo, "ballot", "ans99")
            open(marker, "wb").close()
            for extra, kept in (([], True), (["--reset"], False)):
                run = subprocess.run(["sh", DEMO_SH, "--dir", demo] + extra,
                                     stdin=subprocess.DEVNULL, capture_output=True, env=env,
                                     timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(os.path.exists(marker), kept)

    def test_sample_polls_and_settings(self):
        with tempfile.TemporaryDirectory(prefix="tallyhold-demo-") as tmp:
            demo = os.path.join(tmp, "demo")
            env = dict(os.environ, TALLYHOLD_BUILD=BUILD)
            run = subprocess.run(["sh", DEMO_SH, "--dir", demo, "--plain"],
                                 stdin=subprocess.DEVNULL, capture_output=True, env=env,
                                 timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            ballot = os.path.join(demo, "ballot")
            admin = os.path.join(BUILD, "tallyhold-admin")

            def tool(*args):
                r = subprocess.run([admin, "-C", ballot] + list(args), capture_output=True,
                                   timeout=30)
                self.assertEqual((r.returncode, r.stderr), (0, b""), args)
                return r.stdout.decode()

            config = tool("config")  # no problem in the demo's settings
            for line in ("add = yes", "write_ins = yes", "changes = yes", "style = bars",
                         "answers = yes"):
                self.assertRegex(config, r"(?m)^%s +; .*/ballot/tallyhold\.ini:\d+$" % line)
            self.assertEqual(tool("check"), "0 findings\n")  # votes as the door casts them
            asked = [q for q in json.loads(tool("report", "--format", "json"))["questions"]
                     if "author" in q]
            self.assertEqual([q["author"] for q in asked],
                             ["Bram Okafor", "Ilse Marrow", "Quill Ashby", "Dov Kettering"])
            self.assertEqual(len({q["added"][:10] for q in asked}), 4)  # on four days
            def day(offset):
                return time.strftime("%Y-%m-%d", time.localtime(time.time() + offset * 86400))

            self.assertEqual([(q["write_ins"], q["closed"], (q["closes"] or "")[:10], q["results"])
                              for q in asked],
                             [(True, False, "", "always"), (False, False, day(1), "always"),
                              (False, True, day(-5), "always"), (False, False, "", "voted")])
            self.assertEqual([q["total"] for q in asked], [3, 3, 5, 3])  # every sample vote
            # a second run keeps the sysop's settings and adds no more polls
            with open(os.path.join(ballot, "tallyhold.ini"), "a") as f:
                f.write("; mine\n")
            run = subprocess.run(["sh", DEMO_SH, "--dir", demo, "--plain"],
                                 stdin=subprocess.DEVNULL, capture_output=True, env=env,
                                 timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(len(json.loads(tool("report", "--format", "json"))["questions"]), 7)
            with open(os.path.join(ballot, "tallyhold.ini")) as f:
                self.assertTrue(f.read().endswith("; mine\n"))

    def test_league_of_three_boards(self):
        """--league: the votes of the three boards add up on the demo's own,
        and a vote cast there reaches the others at the next start."""
        with tempfile.TemporaryDirectory(prefix="tallyhold-demo-") as tmp:
            demo = os.path.join(tmp, "demo")
            env = dict(os.environ, TALLYHOLD_BUILD=BUILD)
            admin = os.path.join(BUILD, "tallyhold-admin")

            def totals(board):
                r = subprocess.run([admin, "-C", os.path.join(demo, "league", board, "ballot"),
                                    "league", "status"], capture_output=True, timeout=30)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                return sorted(re.findall(r"(?m)^totals (\S+) +question +\d+: ([\d ]+) \((\d+)\), "
                                  r"(\d) boards", r.stdout.decode()))

            run = subprocess.run(["sh", DEMO_SH, "--dir", demo, "--league", "--user", "--plain"],
                                 stdin=subprocess.DEVNULL, capture_output=True, env=env,
                                 timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn(b"this demo is 21:1/101", run.stderr)
            want = [("21:1/100#1", "3 3 1", "7", "3"), ("21:1/102#1", "2 1 1", "4", "3")]
            self.assertEqual(totals("101"), want)
            # the demo's caller (user 2) votes for answer 3 of the hub's question
            r = subprocess.run([admin, "-C", os.path.join(demo, "league", "101", "ballot"),
                                "league", "list"], capture_output=True, timeout=30)
            number = re.search(rb"(?m)^21:1/100#1 +active +(\d+) ", r.stdout)
            self.assertIsNotNone(number, r.stdout)
            run = subprocess.run(["sh", DEMO_SH, "--dir", demo, "--league", "--user", "--plain"],
                                 input=b"V" + number.group(1) + b"\r3 QQ",
                                 capture_output=True, env=env, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn(b"Votes from 3 boards", run.stdout)
            run = subprocess.run(["sh", DEMO_SH, "--dir", demo, "--league", "--user", "--plain"],
                                 stdin=subprocess.DEVNULL, capture_output=True, env=env,
                                 timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            want[0] = ("21:1/100#1", "3 3 2", "8", "3")
            for board in ("100", "101", "102"):
                self.assertEqual(totals(board), want, board)
            # the demo's own sample BBS is not touched
            self.assertFalse(os.path.exists(os.path.join(demo, "ballot")))

    def test_each_hosts_drop_file(self):
        with tempfile.TemporaryDirectory(prefix="tallyhold-demo-") as tmp:
            demo = os.path.join(tmp, "demo")
            env = dict(os.environ, TALLYHOLD_BUILD=BUILD)
            # the demo lays out its own menu screen; without it the door's
            # own menu line tells what each host lets a caller do
            run = subprocess.run(["sh", DEMO_SH, "--dir", demo, "--node", "2", "--plain",
                                  "--cp437"],
                                 stdin=subprocess.DEVNULL, capture_output=True, env=env,
                                 timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(HERE, "..", "..", "docs", "screens", "menu.asc"), "rb") as f:
                sample = f.read()
            self.assertIn(sample.split(b"\r\n")[0], run.stdout)
            for screen in ("menu.ans", "menu.asc"):
                os.unlink(os.path.join(demo, "ballot", screen))
            for kind, name in (("door32", "DOOR32.SYS"), ("doorsys", "DOOR.SYS"),
                               ("dorinfo", "DORINFO2.DEF"), ("xtrn", "XTRN.DAT")):
                with self.subTest(kind=kind):
                    run = subprocess.run(["sh", DEMO_SH, "--dir", demo, "--node", "2", "--plain",
                                          "--dropfile", kind], stdin=subprocess.DEVNULL,
                                         capture_output=True, env=env, timeout=60)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    # the demo's settings offer callers to add questions, where the
                    # host tells who the caller is
                    menu = b"Kestrava Tallyhold : <V>ote <N>ew vote %s<G>oodbye <Q>uit" % (
                        b"" if kind == "dorinfo" else b"<A>dd a question ")
                    self.assertIn(menu, run.stdout)
                    self.assertEqual(os.listdir(os.path.join(demo, "node2")), [name])


class DemoChoices(unittest.TestCase):
    """What tools/demo.sh takes from the locale, and what it will not take over."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="tallyhold-demo-")
        self.addCleanup(tmp.cleanup)
        self.dir = os.path.join(tmp.name, "demo")

    def demo(self, *args, keys=b"", locale=None):
        env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG")}
        env.update(locale or {}, TALLYHOLD_BUILD=BUILD)
        return subprocess.run(["sh", DEMO_SH, "--dir", self.dir, "--plain"] + list(args),
                              input=keys, capture_output=True, env=env, timeout=60)

    def test_the_character_set_comes_from_the_locale(self):
        # the sysop adds a question typed in UTF-8: read as UTF-8, the é is
        # stored as the PC character set's byte; read as that set, as two bytes
        keys = "SA20\rCafé?\rOui\r\rQQ".encode()  # 20: past the sample polls
        utf8, cp437 = b"Caf\x82?", "Café?".encode()
        # what the demo says it took, and how to take the other; nothing when told
        def said(charset, why):
            other = ("--cp437 for the PC character set" if charset == "UTF-8"
                     else "--utf8 for a UTF-8 terminal")
            return "demo: %s, as %s; %s\n" % (charset, why, other)

        pc = "the PC character set"
        cases = [
            ({"LANG": "C.UTF-8"}, [], utf8, said("UTF-8", "the locale C.UTF-8 says")),
            ({"LANG": "C", "LC_CTYPE": "en_US.utf8"}, [], utf8,
             said("UTF-8", "the locale en_US.utf8 says")),
            ({"LANG": "C.UTF-8", "LC_ALL": "C"}, [], cp437,  # LC_ALL over everything
             said(pc, "the locale C says")),
            ({"LANG": "C.UTF-8", "LC_ALL": ""}, [], utf8,    # an empty one is unset
             said("UTF-8", "the locale C.UTF-8 says")),
            ({"LANG": "C.UTF-8"}, ["--cp437"], cp437, None),
            ({"LANG": "C"}, ["--utf8"], utf8, None),
            ({}, [], cp437, said(pc, "no locale is set (LC_ALL, LC_CTYPE, LANG)")),
        ]
        for locale, args, stored, line in cases:
            with self.subTest(locale=locale, args=args):
                run = self.demo("--reset", *args, keys=keys, locale=locale)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(os.path.join(self.dir, "ballot", "ballotqn.dat"), "rb") as f:
                    self.assertEqual(f.read()[qoff(20):qoff(20) + 8], stored + bytes(8 - len(stored)))
                told = [l + "\n" for l in run.stderr.decode().splitlines()
                        if "character set" in l or "UTF-8" in l]
                self.assertEqual(told, [line] if line else [])

    def test_a_busy_node_is_left_alone(self):
        self.assertEqual(self.demo().returncode, 0)  # lays the sample BBS out
        dab = os.path.join(self.dir, "ctrl", "NODE.DAB")
        with open(dab, "rb") as f:
            before = f.read()
        hint = "demo: %s/thbbs logoff %s 3 frees a node a killed demo left behind\n" % (BUILD, self.dir)
        for node, status, said in (
                ("3", 1, "demo: node 3 is busy (a sample caller, or another demo); free now: 1 2\n"
                 + hint),
                ("7", 2, "demo: the sample BBS has nodes 1 to 6; free now: 1 2\n")):
            with self.subTest(node=node):
                run = self.demo("--node", node, keys=b"Q")
                self.assertEqual((run.returncode, run.stdout, run.stderr.decode()), (status, b"", said))
                with open(dab, "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_a_killed_demo_leaves_its_node_to_the_next_start(self):
        self.assertEqual(self.demo().returncode, 0)  # lays the sample BBS out
        dab = os.path.join(self.dir, "ctrl", "NODE.DAB")
        pidfile = os.path.join(self.dir, "node1", "door.pid")

        def status():
            with open(dab, "rb") as f:
                return f.read(1)[0]

        ballot = os.path.realpath(os.path.join(self.dir, "ballot"))

        def doorpid():  # the door running in this BBS's ballot folder
            for _ in range(300):
                for pid in filter(str.isdigit, os.listdir("/proc")):
                    try:
                        with open("/proc/%s/comm" % pid) as f:
                            if (f.read() == "tallyhold\n" and
                                    os.readlink("/proc/%s/cwd" % pid) == ballot):
                                return int(pid)
                    except OSError:
                        pass
                time.sleep(0.05)
            self.fail("no door in %s" % ballot)

        def gone(pid):  # ended (a zombie nobody waits for counts as ended)
            for _ in range(300):
                try:
                    with open("/proc/%d/stat" % pid) as f:
                        if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                            return
                except OSError:
                    return
                time.sleep(0.05)
            self.fail("process %d did not end" % pid)

        env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG")}
        env["TALLYHOLD_BUILD"] = BUILD
        # the door killed, the demo alive: its trap logs the node off
        demo = subprocess.Popen(["sh", DEMO_SH, "--dir", self.dir, "--plain"],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=env)
        try:
            door = doorpid()
            self.assertEqual(status(), 3)
            os.kill(door, signal.SIGKILL)
            demo.wait(timeout=30)
        finally:
            demo.stdin.close()
            demo.kill()
            demo.wait()
        self.assertEqual((status(), os.path.exists(pidfile)), (0, False))

        # the demo killed in a terminal whose shell lives on: its door runs on
        term = pexpect.spawn("sh", ["-c", 'sh "$0" "$@"; sleep 60', DEMO_SH, "--dir", self.dir,
                                    "--plain"], env=env, timeout=30)
        self.addCleanup(term.close, force=True)
        term.expect(re.escape(b"Your choice: "))  # the demo's own menu screen
        door = doorpid()
        self.addCleanup(lambda: os.path.exists("/proc/%d" % door) and os.kill(door, signal.SIGKILL))
        with open("/proc/%d/status" % door) as f:
            shell = int(re.search(r"(?m)^PPid:\s*(\d+)", f.read()).group(1))
        os.kill(shell, signal.SIGKILL)
        gone(shell)
        with open(dab, "rb") as f:
            before = f.read()
        self.assertEqual(before[0], 3)
        # a node whose door lives is never freed
        run = self.demo(keys=b"Q")
        self.assertEqual((run.returncode, run.stdout), (1, b""))
        self.assertIn(b"demo: node 1 is busy", run.stderr)
        with open(dab, "rb") as f:
            self.assertEqual(f.read(), before)
        # once the door has gone too, the next start logs the node off and takes it
        os.kill(door, signal.SIGKILL)
        gone(door)
        run = self.demo(keys=b"Q")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr.decode().splitlines()[0],
                         "demo: node 1 was left busy by a demo whose door has gone; logged it off")
        self.assertIn(b"Your choice: Q", run.stdout)
        self.assertEqual((status(), os.path.exists(pidfile)), (0, False))

    def test_user_takes_a_sample_caller(self):
        # a second ordinary caller for a second node, who is not the first one
        for args, status, name in ((["--user"], 0, USERS[2]), (["--user", "3"], 0, USERS[3]),
                                   (["--user", "5", "--mono"], 0, USERS[5]),
                                   (["--user", "1"], 2, None)):
            with self.subTest(args=args):
                drop = os.path.join(self.dir, "node2", "XTRN.DAT")
                run = self.demo("--node", "2", *args, keys=b"Q")
                self.assertEqual(run.returncode, status, run.stderr)
                if name is None:
                    self.assertIn(b"demo: --user takes a sample caller, 2 to 8; 1 is --sysop\n",
                                  run.stderr)
                    continue
                with open(drop, "rb") as f:
                    lines = f.read().split(b"\r\n")
                self.assertEqual((lines[0], lines[12]), (name.encode(), b"20"))

    def test_the_telnet_port_is_named(self):
        with socket.socket() as s:  # a port free a moment ago
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        env = dict(os.environ, TALLYHOLD_BUILD=BUILD)
        proc = subprocess.Popen(["sh", DEMO_SH, "--dir", self.dir, "--telnet", str(port)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=env)
        try:
            lines = [proc.stderr.readline() for _ in range(3)]
        finally:
            proc.kill()
            proc.wait()
        # after the lines that say what the demo laid out
        self.assertIn(b"demo: the door takes callers with: telnet 127.0.0.1 %d "
                      b"(Ctrl-C stops it)\n" % port, lines)


if __name__ == "__main__":
    unittest.main()
