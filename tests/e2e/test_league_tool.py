"""League polls through the sysop's tool: three boards, each a BBS of its own
in a folder of this machine, a hub and two members (one a point, one in
another zone). No mailer runs: `mail` does what binkd does with the file
attaches that `league export` leaves in each board's outbound (each file
sent to the link's inbound and deleted, the control file gone). Votes are
cast by the door. Every round ends with the same totals on every board,
each board's own counts in its ballottl.dat and the others' summed in its
ballotlg.dat."""
import glob
import hashlib
import hmac
import json
import os
import re
import shutil
import struct
import subprocess
import unittest

from bbs import BUILD, Bbs
from test_bulletin import NEEDS_STRACE, strace
from layout import counts_of, qoff
from leaguefile import LS_ACTIVE, LS_PENDING, LS_REFUSED, LS_WITHDRAWN, QLEAGUE, league_records

ADMIN = os.path.join(BUILD, "tallyhold-admin")
KEY = "5a" * 32
LEAGUE = "autumn"

# address, board name, links, flavour; the hub names its links on two lines, as a
# hub of more members than one line holds does
HUB = ("1:1/1", "Harbour Hub", "1:1/2.5,\nlinks = 2:5/7", "normal")
POINT = ("1:1/2.5", "Point Five", "1:1/1", "normal")
FAR = ("2:5/7", "Far Zone BBS", "1:1/1", "crash")

QUESTION = "Which season is the best?"
ANSWERS = ["Spring", "Summer", "Autumn", "Winter"]


def parse(addr):
    zone, rest = addr.split(":")
    net, rest = rest.split("/")
    node, _, point = rest.partition(".")
    return int(zone), int(net), int(node), int(point or 0)


class Board:
    def __init__(self, addr, name, links, flavour, league=LEAGUE, key=KEY, extra=""):
        self.addr, self.name = addr, name
        self.bbs = Bbs(nodes=2)
        self.outbound = os.path.join(self.bbs.root, "outbound")
        self.inbound = os.path.join(self.bbs.root, "inbound")
        os.makedirs(self.outbound)
        os.makedirs(self.inbound)
        with open(os.path.join(self.bbs.ballot, "tallyhold.ini"), "w") as f:
            f.write("[league]\nname = %s\naddress = %s\nboard = %s\nlinks = %s\n"
                    "outbound = %s\ninbound = %s\nflavour = %s\n%s" % (
                        league, addr, name, links, self.outbound, self.inbound, flavour, extra))
        keyfile = os.path.join(self.bbs.ballot, "league.key")
        with open(os.open(keyfile, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(key + "\n")
        self.ok("init")

    def run(self, *args, umask=None):
        r = subprocess.run([ADMIN] + [str(a) for a in args], cwd=self.bbs.ballot,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                           preexec_fn=None if umask is None else lambda: os.umask(umask))
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    def ok(self, *args, umask=None):
        status, out, err = self.run(*args, umask=umask)
        if status != 0:
            raise AssertionError("%s: %s failed (%d): %s" % (self.name, args, status, err))
        return out

    def vote(self, user, number, answer):
        self.bbs.logon(1, user=user)
        status, _ = self.bbs.rundoor(1, b"V%d\r%d QQ" % (number, answer))
        assert status == 0, status

    def file(self, name):
        return self.bbs.ballotfile(name)

    def records(self):
        return league_records(self.file("ballotlg.dat"))

    def record(self, origin, serial):
        for r in self.records():
            if r["origin"] == parse(origin) and r["serial"] == serial:
                return r
        return None

    def totals(self, origin, serial):
        """The league's totals as this board's door adds them up: its own
        counts and the others' summed; and how many other boards reported."""
        r = self.record(origin, serial)
        own = counts_of(self.file("ballottl.dat"), r["number"])
        return [own[k] + r["counts"][k] for k in range(r["answers"])], r["boards"]

    def log(self):
        return (self.file("tallyhold.log") or b"").decode(errors="replace")

    def close(self):
        self.bbs.close()


def flopath(sender, link):
    """Where sender's outbound holds its file attaches for link, BSO style."""
    zone, net, node, point = parse(link.addr)
    base = sender.outbound if zone == parse(sender.addr)[0] else \
        "%s.%03x" % (sender.outbound, zone)
    ext = {"normal": "flo", "crash": "clo", "hold": "hlo"}[sender.flavour]
    if point:
        return os.path.join(base, "%04x%04x.pnt" % (net, node), "0000%04x.%s" % (point, ext))
    return os.path.join(base, "%04x%04x.%s" % (net, node, ext))


def mail(boards, drop=()):
    """One session between every pair of links: each attached file goes to
    the link's inbound and is deleted (the ^ of its line), the control
    file removed. Files whose names are in drop are lost on the way.
    The packets' names delivered, by the receiving board."""
    byaddr = {b.addr: b for b in boards}
    got = {b.addr: [] for b in boards}
    for b in boards:
        for link in b.links:
            if link not in byaddr:
                continue
            flo = flopath(b, byaddr[link])
            if not os.path.exists(flo):
                continue
            with open(flo) as f:
                lines = f.read().splitlines()
            for line in lines:
                assert line.startswith("^/"), line
                path = line[1:]
                name = os.path.basename(path)
                if name not in drop:
                    shutil.copy(path, os.path.join(byaddr[link].inbound, name))
                    got[link].append(name)
                os.unlink(path)
            os.unlink(flo)
    return got


class League(unittest.TestCase):
    def setUp(self):
        self.boards = []
        for addr, name, links, flavour in (HUB, POINT, FAR):
            b = Board(addr, name, links, flavour)
            b.links = re.findall(r"[0-9]+:[0-9]+/[0-9.]+", links)
            b.flavour = flavour
            self.boards.append(b)
        self.hub, self.point, self.far = self.boards

    def tearDown(self):
        for b in self.boards:
            b.close()

    def round(self, members_first=True):
        """Members export, the hub imports and exports, the members import."""
        for b in (self.point, self.far):
            b.ok("league", "export")
        mail(self.boards)
        self.hub.ok("league", "import")
        self.hub.ok("league", "export")
        mail(self.boards)
        for b in (self.point, self.far):
            b.ok("league", "import")

    def share(self):
        self.hub.ok("add", QUESTION, *ANSWERS)
        self.assertEqual(self.hub.ok("league", "share", "1"), "1:1/1#1\n")
        # the point board has a question of its own at 1: the league's goes to 2
        self.point.ok("add", "Tea or coffee?", "Tea", "Coffee")
        self.hub.ok("league", "export")
        mail(self.boards)
        for b in (self.point, self.far):
            b.ok("league", "import")

    def assertAgree(self, want, boards=2):
        for b in (self.hub, self.point, self.far):
            self.assertEqual(b.totals("1:1/1", 1), (want, boards), b.name)

    def test_shared_voted_and_the_same_totals_everywhere(self):
        self.share()
        self.assertEqual([(r["state"], r["number"], r["board"]) for r in self.point.records()],
                         [(1, 2, b"Harbour Hub")])
        self.assertEqual(self.far.ok("league", "list"),
                         "1:1/1#1              active      1  Harbour Hub\n")
        # the question as the hub asked it, its slot naming its record
        qn = self.point.file("ballotqn.dat")
        self.assertEqual(qn[qoff(2):qoff(2) + len(QUESTION)], QUESTION.encode())
        self.assertEqual(struct.unpack_from("<H", qn, qoff(2) + QLEAGUE)[0], 1)
        self.assertEqual(self.hub.ok("league", "list"),
                         "1:1/1#1              active      1  Harbour Hub, asked here\n")

        self.hub.vote(1, 1, 1)
        self.hub.vote(2, 1, 2)
        self.point.vote(1, 2, 1)
        self.far.vote(1, 1, 3)
        self.far.vote(2, 1, 3)
        self.far.vote(3, 1, 1)
        self.round()
        self.assertAgree([3, 1, 2, 0])
        # a round with nothing new changes nothing
        self.round()
        self.assertAgree([3, 1, 2, 0])
        status = self.hub.ok("league", "status")
        self.assertIn("  1:1/1#1              question   1: 1 1 0 0 (2)\n", status)
        self.assertIn("board 2:5/7: report ", status)
        self.assertIn("  1:1/1#1              question   1: 1 0 2 0 (3)\n", status)

    def test_duplicates_reorder_loss_and_a_late_packet(self):
        self.share()
        self.far.vote(1, 1, 2)
        self.far.ok("league", "export")
        first = mail(self.boards)[self.hub.addr]
        self.far.vote(2, 1, 2)
        self.far.ok("league", "export")
        second = mail(self.boards)[self.hub.addr]
        # the newer one first, then the older, then the newer again
        inbound = self.hub.inbound
        held = {}
        for name in first + second:
            with open(os.path.join(inbound, name), "rb") as f:
                held[name] = f.read()
            os.unlink(os.path.join(inbound, name))

        def deliver(name, as_name=None):
            with open(os.path.join(inbound, as_name or name), "wb") as f:
                f.write(held[name])

        deliver(second[0])
        self.hub.ok("league", "import")
        self.assertEqual(self.hub.totals("1:1/1", 1), ([0, 2, 0, 0], 1))
        deliver(first[0])
        deliver(second[0], "again-" + second[0])
        self.hub.ok("league", "import")
        self.assertEqual(self.hub.totals("1:1/1", 1), ([0, 2, 0, 0], 1))
        self.assertEqual(os.listdir(inbound), [])
        # a packet lost on the way is healed by the next
        self.far.vote(3, 1, 4)
        self.far.ok("league", "export")
        lost = mail(self.boards, drop=[os.path.basename(p) for p in glob.glob(
            os.path.join(self.far.bbs.ballot, "league", "out", "*", "*.thl"))])
        self.assertEqual(lost[self.hub.addr], [])
        self.hub.ok("league", "import")
        self.assertEqual(self.hub.totals("1:1/1", 1), ([0, 2, 0, 0], 1))
        self.round()
        self.assertAgree([0, 2, 0, 1])

    def test_a_held_packet_is_replaced_by_the_next(self):
        self.share()
        # a hub that holds its members' mail until they call
        ini = os.path.join(self.hub.bbs.ballot, "tallyhold.ini")
        with open(ini) as f:
            text = f.read()
        with open(ini, "w") as f:
            f.write(text.replace("flavour = normal", "flavour = hold"))
        self.hub.flavour = "hold"
        self.far.vote(1, 1, 1)
        self.point.vote(1, 2, 2)
        for b in (self.point, self.far):
            b.ok("league", "export")
        mail(self.boards)
        self.hub.ok("league", "import")
        pointout = os.path.join(self.hub.bbs.ballot, "league", "out", "%04x" * 4 % parse(
            self.point.addr))
        # one sent long ago that no control file lists, and one of today
        old, new = (os.path.join(pointout, "th%s-%016x.thl" % ("%04x" * 4 % parse(self.hub.addr),
                                                               n)) for n in (1, 2))
        for path in (old, new):
            with open(path, "wb") as f:
                f.write(b"sent")
        os.utime(old, (0, 1_000_000_000))
        for user in (1, 2, 3):  # a week of exports while the point is away
            self.hub.vote(user, 1, 3)
            self.hub.ok("league", "export", umask=0o002)
        hlo = flopath(self.hub, self.point)
        with open(hlo) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertEqual(sorted(os.listdir(pointout)),
                         sorted([os.path.basename(new), os.path.basename(lines[0])]))
        # as the umask allows: the mailer of the board's group deletes what it sent
        self.assertEqual(os.stat(lines[0][1:]).st_mode & 0o777, 0o664)
        self.assertEqual(os.stat(hlo).st_mode & 0o777, 0o664)
        self.assertEqual(mail(self.boards)[self.point.addr], [os.path.basename(lines[0])])
        self.point.ok("league", "import")
        self.assertEqual(self.point.totals("1:1/1", 1), ([1, 1, 3, 0], 2))

    def packet(self):
        """A good packet from the far board for the hub, its bytes."""
        self.far.ok("league", "export")
        name = mail(self.boards)[self.hub.addr][0]
        path = os.path.join(self.hub.inbound, name)
        with open(path, "rb") as f:
            data = f.read()
        os.unlink(path)
        return data

    def test_bad_packets_are_set_aside_with_their_reasons(self):
        self.share()
        self.far.vote(1, 1, 1)
        self.round()
        self.assertAgree([1, 0, 0, 0])
        good = self.far.record("1:1/1", 1)
        data = self.packet()

        def resigned(body, key=bytes.fromhex(KEY)):
            return body + hmac.new(key, body, hashlib.sha256).digest()

        future = bytearray(data)
        future[4:6] = struct.pack("<H", 7)
        other = Board("1:1/9", "Elsewhere", "1:1/1", "normal", league="winter")
        other.links, other.flavour = ["1:1/1"], "normal"
        self.boards.append(other)
        other.ok("league", "export")
        mail(self.boards)
        (othername,) = [n for n in os.listdir(self.hub.inbound)]
        cases = {
            "forged.thl": (resigned(data[:-32], b"k" * 32), "not signed with the league's key"),
            "cut.thl": (data[:len(data) // 2], "cut short: %d bytes of %d" % (
                len(data) // 2, len(data))),
            "future.thl": (bytes(future), "version 7, this tool reads 1"),
            "short.thl": (data[:40], "shorter than a packet header: 40 bytes"),
            "junk.thl": (b"x" * 100, "not a league packet (no THLP at its start)"),
        }
        for name, (body, _) in cases.items():
            with open(os.path.join(self.hub.inbound, name), "wb") as f:
                f.write(body)
        with open(os.path.join(self.hub.inbound, "huge.thl"), "wb") as f:
            f.truncate(100 * 1024 * 1024)  # sparse: no disk is used
        cases["huge.thl"] = (None, "too large: 104857600 bytes, at most 4194304")
        cases[othername] = (None, "for league winter, not autumn")
        status, _, err = self.hub.run("league", "import")
        self.assertEqual(status, 0, err)
        self.assertEqual(os.listdir(self.hub.inbound), ["bad"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.hub.inbound, "bad"))),
                         sorted(cases))
        log = self.hub.log()
        for name, (_, why) in cases.items():
            self.assertIn("league: %s: %s\n" % (name, why), err)
            self.assertIn("tallyhold-admin: league: %s: %s\n" % (name, why), log)
        # nothing of them counted; the good packet afterwards still is
        self.assertAgree([1, 0, 0, 0])
        self.assertEqual(self.far.record("1:1/1", 1), good)

    def test_mended_closed_and_withdrawn_by_the_origin(self):
        self.share()
        self.point.vote(1, 2, 4)
        self.hub.ok("edit", "1", "Which season do you like best?")
        self.hub.ok("league", "close", "1:1/1#1")
        self.round()
        qn = self.point.file("ballotqn.dat")
        self.assertEqual(qn[qoff(2):qoff(2) + 31], b"Which season do you like best?\0")
        self.assertEqual(qn[qoff(2) + 76] & 1, 1)  # closed there too
        self.assertEqual(counts_of(self.point.file("ballottl.dat"), 2)[:4], [0, 0, 0, 1])
        self.assertAgree([0, 0, 0, 1])
        self.hub.ok("league", "withdraw", "1")
        self.round()
        for b in self.boards:
            self.assertEqual([r["state"] for r in b.records()], [LS_WITHDRAWN], b.name)
        self.assertEqual(self.point.file("ballotqn.dat")[qoff(2)], 0)
        # the point's own question is still there
        self.assertEqual(self.point.file("ballotqn.dat")[qoff(1):qoff(1) + 14], b"Tea or coffee?")

    def test_refused_forgotten_and_deleted_here(self):
        self.share()
        self.far.vote(1, 1, 2)
        replay = self.packet()
        with open(os.path.join(self.hub.inbound, "first.thl"), "wb") as f:
            f.write(replay)
        self.round()
        self.assertAgree([0, 1, 0, 0])
        # the far board is gone: its counts leave the hub's totals, and
        # its old packets are refused from then on
        self.hub.ok("league", "forget", "2:5/7")
        self.assertEqual(self.hub.totals("1:1/1", 1), ([0, 0, 0, 0], 1))
        with open(os.path.join(self.hub.inbound, "replay.thl"), "wb") as f:
            f.write(replay)
        status, _, err = self.hub.run("league", "import")
        self.assertEqual(status, 0)
        self.assertIn("which was forgotten", err)
        self.assertEqual(self.hub.totals("1:1/1", 1), ([0, 0, 0, 0], 1))
        # back on the air: its next report counts again
        self.far.ok("league", "export")
        mail(self.boards)
        self.hub.ok("league", "import")
        self.assertEqual(self.hub.totals("1:1/1", 1), ([0, 1, 0, 0], 2))
        # the point deletes the question: refused there, its counts out
        self.point.vote(1, 2, 1)
        self.round()
        self.assertAgree([1, 1, 0, 0])
        self.point.ok("delete", "2")
        self.round()
        self.assertEqual(self.point.record("1:1/1", 1)["state"], LS_REFUSED)
        self.assertEqual(self.hub.totals("1:1/1", 1), ([0, 1, 0, 0], 1))
        # and it stays off the point's board
        self.round()
        self.assertEqual(self.point.file("ballotqn.dat")[qoff(2)], 0)

    def test_counts_made_before_the_close_still_count_when_the_question_leaves(self):
        self.share()
        self.point.vote(1, 2, 1)
        self.far.vote(1, 1, 2)
        self.far.vote(2, 1, 2)
        self.hub.vote(1, 1, 4)
        self.round()
        self.hub.ok("league", "close", "1")
        self.hub.ok("league", "export")
        mail(self.boards)
        self.far.vote(3, 1, 3)  # before the close reached it: in no report yet
        for b in (self.point, self.far):
            b.ok("league", "import")
        # the far board archives it, the point deletes it: both closed first
        self.assertIn("archived as past poll", self.far.ok("archive", "1"))
        self.point.ok("delete", "2")
        self.round()
        self.round()
        self.assertEqual(self.hub.totals("1:1/1", 1), ([1, 2, 1, 1], 2))
        for b in (self.point, self.far):
            r = b.record("1:1/1", 1)
            self.assertEqual((r["state"], r["number"], r["flags"] & 4), (LS_REFUSED, 0, 4),
                             b.name)
            self.assertIn("left this board, its counts kept", b.ok("league", "list"))
        self.assertIn("closed and gone from that board", self.hub.ok("league", "status"))
        self.assertIn("  1:1/1#1              gone        : 0 2 1 0 (3), kept from before its "
                      "close\n", self.far.ok("league", "status"))
        # the origin archives it too: every board's sums still hold the others'
        self.hub.ok("archive", "1")
        self.round()
        self.round()
        self.assertEqual(self.far.record("1:1/1", 1)["counts"][:4], [1, 0, 0, 1])
        self.assertEqual(self.point.record("1:1/1", 1)["counts"][:4], [0, 2, 1, 1])
        self.assertEqual(self.hub.record("1:1/1", 1)["counts"][:4], [1, 2, 1, 0])
        # and a kept question is not taken back by accept
        status, _, err = self.far.run("league", "accept", "1:1/1#1")
        self.assertEqual(status, 1)
        self.assertIn("left this board after its close", err)

    def test_reports_show_the_league_totals(self):
        self.share()
        self.assertIn("      Asked on Harbour Hub, votes from this board only: no other board "
                      "has reported yet\n", self.hub.ok("report"))
        self.hub.vote(1, 1, 1)
        self.point.vote(1, 2, 2)
        self.far.vote(1, 1, 2)
        self.round()
        line = "Asked on Harbour Hub, votes from 3 boards, the latest report 1 minute old"
        formats = {}
        for fmt in ("text", "csv", "json", "ansi", "html"):
            status, out, err = self.point.run("report", "--format", fmt,
                                              *(("--charset", "utf8") if fmt == "ansi" else ()))
            self.assertEqual((status, err), (0, ""), fmt)
            formats[fmt] = out
        self.assertIn("      %s\n   1  Spring  1   33%%\n   2  Summer  2   66%%\n"
                      "   3  Autumn  0    0%%\n   4  Winter  0    0%%\n"
                      "      Total   3  (1 voter here)\n" % line, formats["text"])
        # the point's own question is as ever
        self.assertIn("   1  Tea     0    0%\n   2  Coffee  0    0%\n      Total   0  (0 voters)\n",
                      formats["text"])
        rows = formats["csv"].split("\r\n")
        self.assertTrue(rows[0].endswith(",results,league"), rows[0])
        self.assertTrue(rows[1].startswith("1,Tea or coffee?,1,Tea,0,0,0,") and
                        rows[1].endswith(",always,"), rows[1])
        self.assertTrue(rows[4].startswith("2,Which season is the best?,2,Summer,2,66,0,") and
                        rows[4].endswith(',"%s"' % line), rows[4])
        q1, q2 = json.loads(formats["json"])["questions"]
        self.assertNotIn("league", q1)
        self.assertEqual((q2["total"], [a["count"] for a in q2["answers"]], q2["voters"]),
                         (3, [1, 2, 0, 0], 1))
        self.assertEqual((q2["league"]["board"], q2["league"]["boards"], q2["league"]["line"]),
                         ("Harbour Hub", 3, line))
        self.assertIn("\x1b[36mAsked on Harbour Hub\r\n\x1b[0m      \x1b[36mVotes from 3 boards, "
                      "the latest report 1 minute old\r\n", formats["ansi"])
        self.assertIn("   66%\x1b[0m  2\r\n", formats["ansi"])
        self.assertIn("Total: 3 votes from 1 voter here\r\n", formats["ansi"])
        self.assertIn('<span class="league">%s</span>' % line, formats["html"])
        self.assertIn('<td class="count">3</td><td class="voters" colspan="2">1 voter here</td>',
                      formats["html"])
        # without [league] the board's own counts, and no word of a league
        ini = os.path.join(self.point.bbs.ballot, "tallyhold.ini")
        with open(ini) as f:
            text = f.read()
        with open(ini, "w") as f:
            f.write(text.replace("name = autumn\n", ""))
        for fmt in ("text", "csv", "json", "html"):
            out = self.point.ok("report", "--format", fmt)
            self.assertNotIn("league", out, fmt)
            self.assertNotIn("Asked on", out, fmt)
        self.assertIn("   2  Summer  1  100%\n   3  Autumn  0    0%\n   4  Winter  0    0%\n"
                      "      Total   1  (1 voter)\n", self.point.ok("report"))

    def test_accepted_when_asked_for_and_refused(self):
        with open(os.path.join(self.far.bbs.ballot, "tallyhold.ini"), "a") as f:
            f.write("accept = ask\n")
        self.share()
        # waiting: known, not on the far board
        self.assertEqual(self.far.ok("league", "list"),
                         "1:1/1#1              pending     -  Harbour Hub\n")
        self.assertEqual(self.far.file("ballotqn.dat")[qoff(1)], 0)
        self.round()
        self.assertEqual(self.far.record("1:1/1", 1)["state"], LS_PENDING)
        self.assertEqual(self.far.ok("league", "accept", "1:1/1#1"), "1\n")
        self.far.vote(1, 1, 3)
        self.point.vote(1, 2, 1)
        self.round()
        self.assertAgree([1, 0, 1, 0])
        # refused on the point: off its board, its vote out of every total
        self.point.ok("league", "refuse", "2")
        self.assertEqual(self.point.file("ballotqn.dat")[qoff(2)], 0)
        self.round()
        self.round()
        for b in (self.hub, self.far):
            self.assertEqual(b.totals("1:1/1", 1), ([0, 0, 1, 0], 1), b.name)
        status, _, err = self.point.run("league", "refuse", "1:1/1#1")
        self.assertEqual((status, err), (1, "tallyhold-admin: 1:1/1#1 is not on this board\n"))

    @NEEDS_STRACE
    def test_an_import_killed_at_any_write_puts_the_question_on_once(self):
        """Killed at each write and flush of the import that puts a question
        received on the board, then run again: the question is on the board
        once, at one number, marked as the league's."""
        self.hub.ok("add", QUESTION, *ANSWERS)
        self.hub.ok("league", "share", "1")
        self.hub.ok("league", "export")
        got = mail(self.boards)["2:5/7"]
        self.assertEqual(len(got), 1)
        ballot, inbound = self.far.bbs.ballot, self.far.inbound
        before = os.path.join(self.far.bbs.root, "before")
        shutil.copytree(ballot, os.path.join(before, "ballot"))
        shutil.copytree(inbound, os.path.join(before, "inbound"))
        kills = 0
        for call in ("pwrite64", "fdatasync", "rename"):
            for n in range(1, 80):
                for name, there in (("ballot", ballot), ("inbound", inbound)):
                    shutil.rmtree(there)
                    shutil.copytree(os.path.join(before, name), there)
                run = subprocess.run(strace("-e", "inject=%s:signal=KILL:when=%d" % (call, n),
                                            ADMIN, "league", "import"),
                                     cwd=ballot, capture_output=True, timeout=60)
                if run.returncode == 0:
                    break
                self.assertEqual(run.returncode, -9, run.stderr)
                kills += 1
                self.far.ok("league", "import")
                with self.subTest(call=call, n=n):
                    qn = self.far.file("ballotqn.dat")
                    asked = [q for q in range(1, 101)
                             if qn[qoff(q):qoff(q) + len(QUESTION)] == QUESTION.encode()]
                    self.assertEqual(len(asked), 1, "the question at %s" % asked)
                    self.assertEqual(self.far.ok("league", "list"),
                                     "1:1/1#1              active      %d  Harbour Hub\n"
                                     % asked[0])
                    self.assertEqual(struct.unpack_from("<H", qn, qoff(asked[0]) + QLEAGUE)[0],
                                     1)
        self.assertGreater(kills, 10)

    @NEEDS_STRACE
    def test_a_withdrawal_killed_at_any_write_still_reaches_the_league(self):
        """The origin's withdraw killed at each write, flush, rename and
        removal, then an export: every board takes the question off."""
        self.hub.ok("add", QUESTION, *ANSWERS)
        self.hub.ok("league", "share", "1")
        self.hub.ok("league", "export")
        mail(self.boards)
        self.far.ok("league", "import")
        saved = os.path.join(self.hub.bbs.root, "saved")
        for b, name in ((self.hub, "hub"), (self.far, "far")):
            shutil.copytree(b.bbs.root, os.path.join(saved, name),
                            ignore=shutil.ignore_patterns("saved"))
        kills = withdrawn = 0
        for call in ("pwrite64", "fdatasync", "rename", "unlink"):
            for n in range(1, 80):
                for b, name in ((self.hub, "hub"), (self.far, "far")):
                    for part in ("ballot", "inbound", "outbound"):
                        there = os.path.join(b.bbs.root, part)
                        shutil.rmtree(there)
                        shutil.copytree(os.path.join(saved, name, part), there)
                run = subprocess.run(strace("-e", "inject=%s:signal=KILL:when=%d" % (call, n),
                                            ADMIN, "league", "withdraw", "1:1/1#1"),
                                     cwd=self.hub.bbs.ballot, capture_output=True, timeout=60)
                if run.returncode == 0:
                    break
                self.assertEqual(run.returncode, -9, run.stderr)
                kills += 1
                # cron's next export and import, no hand of the sysop's
                self.hub.ok("league", "export")
                mail(self.boards)
                self.far.ok("league", "import")
                with self.subTest(call=call, n=n):
                    on = [b.file("ballotqn.dat")[qoff(1):qoff(1) + len(QUESTION)] ==
                          QUESTION.encode() for b in (self.hub, self.far)]
                    far = [r["state"] for r in self.far.records()]
                    # withdrawn everywhere, or (killed before its first write) nowhere
                    self.assertIn((on, far), [([False, False], [LS_WITHDRAWN]),
                                              ([True, True], [LS_ACTIVE])])
                    withdrawn += on == [False, False]
        self.assertGreater(kills, 3)
        self.assertGreater(withdrawn, 0)

    def test_refusals_of_the_commands(self):
        self.hub.ok("add", "--write-ins", "Pick one", "A", "B")
        for args, want in (
                (("league", "share", "1"), "takes write-ins"),
                (("league", "share", "5"), "there is no question 5"),
                (("league", "close", "9:9/9#1"), "has no league question 9:9/9#1"),
        ):
            status, _, err = self.hub.run(*args)
            self.assertEqual(status, 1, args)
            self.assertIn(want, err, args)
        self.hub.ok("set", "1", "--write-ins=no")
        self.hub.ok("league", "share", "1")
        self.hub.ok("league", "export")
        mail(self.boards)
        self.far.ok("league", "import")
        before = self.far.file("ballotqn.dat"), self.far.file("ballotan.dat")
        for board, args, want in (
                (self.hub, ("drop", "1", "2"), "question 1 is a league question: its answers "
                                               "must stay the same on every board\n"),
                (self.hub, ("set", "1", "--write-ins"), "question 1 is a league question: it "
                                                        "takes no write-ins\n"),
                (self.far, ("edit", "1", "Pick two"), "question 1 is a league question asked on "
                                                      "Harbour Hub: mend it on its origin "
                                                      "board\n"),
                (self.far, ("league", "close", "1"), "1:1/1#1 was asked on Harbour Hub: only "
                                                     "its origin closes it\n"),
        ):
            self.assertEqual(board.run(*args)[0::2], (1, "tallyhold-admin: " + want), args)
        self.assertEqual((self.far.file("ballotqn.dat"), self.far.file("ballotan.dat")), before)
        # on the origin board its texts are mended as any question's
        self.hub.ok("edit", "1", "Pick two")
        # a key that others may read is refused
        os.chmod(os.path.join(self.hub.bbs.ballot, "league.key"), 0o644)
        status, _, err = self.hub.run("league", "export")
        self.assertEqual(status, 1)
        self.assertIn("group or others may read the league's key", err)
        key = self.hub.ok("league", "key")
        self.assertRegex(key, r"^[0-9a-f]{64}\n$")
        self.assertNotEqual(key, self.hub.ok("league", "key"))


if __name__ == "__main__":
    unittest.main()
