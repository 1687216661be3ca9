"""A league of four boards, each in a network namespace of its own with
Debian's binkd, made by bed.sh: board 1 the hub, boards 2-4 its members.
Questions shared by two origins, votes cast by real doors on every board,
export, binkd sessions and import run as cron would, until every board
holds the same totals, equal to the sum of the boards' own counts; then
the same through lost, doubled, reordered, forged, cut and oversized mail;
then three boards in a full mesh.

Run as /usr/bin/python3 test_league.py; exits 77 with one line when the bed
cannot run here (bed.sh --check says why)."""
import glob
import hashlib
import hmac
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from bbs import DOOR, Bbs  # noqa: E402
from layout import counts_of  # noqa: E402
from leaguefile import LG_HEAD, LG_REC, league_records  # noqa: E402
from runenv import BUILD, faketime_lib, preload  # noqa: E402
from test_door import answer_line  # noqa: E402

BED = os.path.join(HERE, "bed.sh")
ADMIN = os.path.join(BUILD, "tallyhold-admin")
BOARDS = 4
HUB, MEMBERS = 1, (2, 3, 4)
WEEK = 7 * 86400
FIRST = 9  # the first user number of the callers made here

LS_ACTIVE = 1  # a league record's state: the question is on this board
# a packet: header, units, the packet's HMAC
LP_HEAD, MAC = 64, 32
LU_REPORT = 1


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def ahead_env(seconds):
    """Environment additions for a program whose clock is `seconds` ahead."""
    if not seconds:
        return {}
    env = preload(faketime_lib())
    env.update(FAKETIME="+%ds" % seconds, FAKETIME_NO_CACHE="1")
    return env


def addr(i):
    return (21, 1, 99 + i, 0)


def bed(*args, check=True):
    run = subprocess.run(["bash", BED] + [str(a) for a in args], capture_output=True,
                         timeout=120, stdin=subprocess.DEVNULL)
    if check and run.returncode != 0:
        raise AssertionError("bed.sh %s: %d %s" % (" ".join(map(str, args)), run.returncode,
                                                   run.stderr.decode(errors="replace")))
    return run


class Boards(unittest.TestCase):
    """A bed of boards, made for the class's tests and taken down after them."""
    UP = ("up", BOARDS)

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="thlg-test-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        os.environ["THLG_ROOT"] = cls.root = os.path.join(cls.tmp, "bed")
        os.environ["TALLYHOLD_BUILD"] = BUILD
        bed(*cls.UP)
        cls.addClassCleanup(bed, "down", "--remove", check=False)  # first, even after a failure
        # callers beyond the few every new BBS has, each board its own
        cls.fresh = {}
        for i in range(1, cls.UP[1] + 1):
            b = Bbs(root=os.path.join(cls.root, "b%d" % i, "bbs"))
            for u in range(FIRST, FIRST + 30):
                b.setuser(u, "Caller %d of board %d" % (u, i))
            cls.fresh[i] = FIRST
        cls.clock = 0  # seconds the tools' clocks are ahead: a week passes in a moment

    # ---- one board --------------------------------------------------------------

    def dir(self, i, *path):
        return os.path.join(self.root, "b%d" % i, *path)

    def ballot(self, i, *path):
        return self.dir(i, "bbs", "ballot", *path)

    def admin(self, i, *args, check=True):
        env = dict(os.environ)
        env.update(ahead_env(self.clock))
        run = subprocess.run([ADMIN, "-C", self.ballot(i)] + [str(a) for a in args],
                             capture_output=True, timeout=60, env=env, stdin=subprocess.DEVNULL)
        if check and run.returncode != 0:
            self.fail("board %d: tallyhold-admin %s: %d %s" % (
                i, " ".join(map(str, args)), run.returncode, run.stderr.decode(errors="replace")))
        return run

    def vote(self, i, number, votes):
        """Callers on board i, one after another on node 1 (users 1 up), each
        voting answer k on question `number` through the door."""
        b = Bbs(root=self.dir(i, "bbs"))
        for user, k in votes:
            b.logon(1, user=user, term="N")
            status, out = b.rundoor(1, keys=b"V%d\r%d Q Q" % (number, k))
            self.assertEqual(status, 0, out)
            self.assertIn(b"Vote Entered", out, "board %d, user %d" % (i, user))

    def screen(self, i, number, ahead=0):
        """The question screen a caller on board i sees for `number` (he
        leaves it at the answer prompt), by a clock `ahead` seconds on."""
        b = Bbs(root=self.dir(i, "bbs"))
        b.logon(2, user=FIRST + 29, term="N")
        env = dict(os.environ)
        env.update(ahead_env(ahead))
        run = subprocess.run([DOOR, "../node2/"], cwd=self.ballot(i), input=b"V%d\r\rQQ" % number,
                             capture_output=True, env=env, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout)
        return run.stdout

    def own(self, i, number):
        return list(counts_of(read(self.ballot(i, "ballottl.dat")), number))

    def records(self, i):
        """The league file's records in use: {(origin, serial): fields}."""
        data = read(self.ballot(i, "ballotlg.dat"))
        self.assertEqual(data[:4], b"THLG")
        recs = {}
        for n, r in enumerate(league_records(data)):
            off = LG_HEAD + n * LG_REC
            self.assertEqual(struct.unpack_from("<I", data, off + LG_REC - 4)[0],
                             zlib.crc32(data[off:off + LG_REC - 4]), "board %d, record %d" % (i, n))
            if r["state"]:
                recs[(r["origin"], r["serial"])] = r
        return recs

    def totals(self, i, ident):
        """What board i shows for a league question: its own counts plus the
        other boards' it holds; with how many boards have reported."""
        r = self.records(i)[ident]
        self.assertEqual(r["state"], LS_ACTIVE, "board %d, %s" % (i, ident))
        own = self.own(i, r["number"])
        return [a + b for a, b in zip(own, r["counts"])], r["boards"]

    # ---- the league -------------------------------------------------------------

    def cron(self, boards=(HUB,) + MEMBERS):
        """One round as the boards' cron lines run it: each member exports and
        polls the hub; the hub imports and exports; each member polls again
        and imports."""
        members = [m for m in MEMBERS if m in boards]
        for m in members:
            self.admin(m, "league", "export")
            bed("poll", m)
        if HUB in boards:
            self.admin(HUB, "league", "import")
            self.admin(HUB, "league", "export")
        for m in members:
            bed("poll", m)
            self.admin(m, "league", "import")

    def agreed(self, idents, boards=(HUB,) + MEMBERS):
        """Every board holds the same totals of every question, the sum of
        every board's own counts: nothing lost, nothing counted twice."""
        for ident in idents:
            want = [0] * 20
            for i in boards:
                r = self.records(i)[ident]
                for k, c in enumerate(self.own(i, r["number"])):
                    want[k] += c
            for i in boards:
                self.assertEqual(self.totals(i, ident), (want, len(boards) - 1),
                                 "board %d, question %s" % (i, ident))
        return want

    def packets(self, i):
        return sorted(glob.glob(self.dir(i, "inbound", "*.thl")))

    def bad(self, i):
        return sorted(os.listdir(self.dir(i, "inbound", "bad")))

    def more(self, i, callers=1, k=1):
        """New votes on board i: callers who have not voted yet vote answer k
        on both questions."""
        users = list(range(self.fresh[i], self.fresh[i] + callers))
        self.fresh[i] += callers
        recs = self.records(i)
        for ident in self.idents:
            self.vote(i, recs[ident]["number"], [(u, k) for u in users])


class League(Boards):
    """A hub and its members. The tests run in order, each from the state the
    last one left."""


    def test_1_binkd_carries_attached_files_both_ways(self):
        with open(self.dir(2, "plain.thl"), "wb") as f:
            f.write(os.urandom(200000))
        sent = read(self.dir(2, "plain.thl"))
        with open(self.dir(2, "outbound", "00010064.flo"), "w") as f:
            f.write("^%s\n" % self.dir(2, "plain.thl"))
        with open(self.dir(1, "held.thl"), "wb") as f:
            f.write(b"for board 3 when it calls")
        with open(self.dir(1, "outbound", "00010066.hlo"), "w") as f:
            f.write("^%s\n" % self.dir(1, "held.thl"))
        # a caller who knows no session password gets nothing through
        conf = read(self.dir(3, "binkd.conf"), "r")
        wrong = self.dir(3, "wrong.conf")
        with open(wrong, "w") as f:
            f.write(conf.replace(conf.split()[-1], "notthepassword"))
        subprocess.run(["ip", "netns", "exec", "thlg-b3", "timeout", "60", "binkd", "-p", "-q",
                        "-P", "21:1/100@thlg", wrong], capture_output=True, timeout=90)
        self.assertFalse(os.path.exists(self.dir(3, "inbound", "held.thl")))
        bed("poll", 2)
        self.assertEqual(read(self.dir(1, "inbound", "plain.thl")), sent)
        self.assertFalse(os.path.exists(self.dir(2, "plain.thl")))  # the ^ line: gone once sent
        self.assertFalse(os.path.exists(self.dir(2, "outbound", "00010064.flo")))
        bed("poll", 3)
        self.assertEqual(read(self.dir(3, "inbound", "held.thl")),
                         b"for board 3 when it calls")
        self.assertFalse(os.path.exists(self.dir(1, "held.thl")))
        # the exec hook ran once the session was over
        for _ in range(100):
            hook = self.dir(1, "hook.log")
            log = read(hook, "r") if os.path.exists(hook) else ""
            if "done" in log:
                break
            time.sleep(0.1)
        self.assertEqual(log, self.dir(1, "inbound", "plain.thl") + "\ndone\n")
        for f in (self.dir(1, "inbound", "plain.thl"), self.dir(3, "inbound", "held.thl"),
                  self.dir(1, "hook.log")):
            os.unlink(f)

    def test_2_votes_on_every_board_reach_every_board(self):
        for i in range(1, BOARDS + 1):
            self.admin(i, "init")
        self.admin(HUB, "add", "Move the league's chat night to Friday?", "Yes", "No", "Later")
        self.admin(2, "add", "A local question of board 2", "Aye", "Nay")
        self.admin(2, "add", "Which door game next season?", "Trade wars", "Empire", "Golf")
        self.admin(HUB, "league", "share", 1)
        self.admin(2, "league", "share", 2)
        hubq, memberq = (addr(HUB), 1), (addr(2), 1)
        type(self).idents = (hubq, memberq)
        self.cron()
        for i in range(1, BOARDS + 1):
            recs = self.records(i)
            self.assertEqual(set(recs), {hubq, memberq}, "board %d" % i)
        # every board's callers vote on both, by the numbers they have there
        for i in range(1, BOARDS + 1):
            recs = self.records(i)
            self.vote(i, recs[hubq]["number"], [(1, 1), (2, 1 + i % 3), (3, 2)][:1 + i % 3])
            self.vote(i, recs[memberq]["number"], [(1, i % 3 + 1), (4, 3)])
        self.cron()
        got = self.agreed(self.idents)
        self.assertEqual(sum(got), 2 * BOARDS)
        # a caller on a member sees the league's totals, and where they come from
        out = self.screen(3, self.records(3)[hubq]["number"])
        total = sum(self.totals(3, hubq)[0])
        for k, text in enumerate((b"Yes", b"No", b"Later"), 1):
            self.assertIn(answer_line(k, text, self.totals(3, hubq)[0][k - 1], total), out)
        self.assertIn(b"Asked on Board 1\r\n", out)
        self.assertIn(b"Votes from 4 boards, the latest report 1 minute old\r\n", out)
        # the tool's account, this board's counts and then each other board's,
        # adds up to the same
        out = self.admin(3, "league", "status").stdout.decode()
        for ident in self.idents:
            name = "%d:%d/%d#%d" % (ident[0][:3] + (ident[1],))
            rows = [line.rsplit(":", 1)[1].split("(")[0].split() for line in out.splitlines()
                    if line.split()[:1] == [name]]
            self.assertEqual(len(rows), BOARDS, out)
            summed = [sum(int(r[k]) for r in rows) for k in range(len(rows[0]))]
            self.assertEqual(summed, self.totals(3, ident)[0][:len(summed)], out)

    def test_3_packets_lost_and_doubled(self):
        self.more(3)
        self.admin(3, "league", "export")
        bed("poll", 3)
        self.admin(HUB, "league", "import")
        self.admin(HUB, "league", "export")
        bed("poll", 4)
        lost = self.packets(4)
        self.assertTrue(lost)
        for f in lost:  # gone before board 4's import
            os.unlink(f)
        self.admin(4, "league", "import")
        ident = self.idents[0]
        self.assertNotEqual(self.totals(4, ident), self.totals(HUB, ident))
        # board 2's next packet reaches the hub twice: copied back after the import
        self.more(2, 1, 2)
        self.admin(2, "league", "export")
        bed("poll", 2)
        twice = self.packets(HUB)
        self.assertTrue(twice)
        saved = [(f, read(f)) for f in twice]
        self.admin(HUB, "league", "import")
        after = self.totals(HUB, ident)
        for f, data in saved:
            with open(f, "wb") as out:
                out.write(data)
        self.admin(HUB, "league", "import")
        self.assertEqual(self.totals(HUB, ident), after)
        self.assertEqual(self.packets(HUB), [])
        self.cron()  # the next round heals board 4
        self.agreed(self.idents)

    def test_4_two_exports_delivered_newest_first(self):
        aside = self.dir(HUB, "aside")
        os.makedirs(aside)
        self.more(2)
        self.admin(2, "league", "export")
        bed("poll", 2)
        first = self.packets(HUB)
        for f in first:
            os.rename(f, os.path.join(aside, os.path.basename(f)))
        self.more(2, 2, 3)
        self.admin(2, "league", "export")
        bed("poll", 2)
        self.admin(HUB, "league", "import")
        newest = self.totals(HUB, self.idents[0])
        for f in first:  # the older packet comes after the newer
            os.rename(os.path.join(aside, os.path.basename(f)), f)
        self.admin(HUB, "league", "import")
        self.assertEqual(self.totals(HUB, self.idents[0]), newest)
        self.cron()
        self.agreed(self.idents)

    def test_5_a_board_away_for_a_week(self):
        away = 4
        before = self.records(2)[self.idents[0]]["oldest"]
        others = tuple(i for i in range(1, BOARDS + 1) if i != away)
        for day in range(1, 8):
            type(self).clock = day * 86400
            self.more(2 + day % 2, 1, 1 + day % 3)
            self.cron(others)
        for i in others:
            r = self.records(i)[self.idents[0]]
            # still counted, with the age of its last report
            self.assertEqual(r["boards"], BOARDS - 1, "board %d" % i)
            self.assertLessEqual(r["oldest"], before + 600, "board %d" % i)
        out = self.admin(2, "league", "status").stdout.decode()
        self.assertIn("days old", out)
        self.assertIn(b"Votes from 4 boards, the latest report 7 days old\r\n",
                      self.screen(2, self.records(2)[self.idents[0]]["number"], self.clock))
        self.cron()  # back, a week later by everybody's clock
        self.agreed(self.idents)
        self.assertGreater(self.records(2)[self.idents[0]]["oldest"], before + WEEK - 600)

    def test_6_the_hub_restarted(self):
        bed("stop", HUB)
        self.more(3, 1, 2)
        self.admin(3, "league", "export")
        bed("poll", 3)  # binkd -p gives up on a hub that does not answer, with status 0
        self.assertTrue(glob.glob(self.dir(3, "outbound", "00010064.?lo")))  # still waiting
        self.assertEqual(self.packets(HUB), [])
        bed("start", HUB)
        self.cron()
        self.agreed(self.idents)

    def units(self, packet):
        """A packet's units: (offset, type, body) each."""
        units, off = [], LP_HEAD
        end = LP_HEAD + struct.unpack_from("<I", packet, 56)[0]
        while off < end:
            length = struct.unpack_from("<I", packet, off + 4)[0]
            units.append((off, packet[off], packet[off + 8:off + 8 + length]))
            off += 8 + length + MAC
        return units

    def test_7_bad_packets_set_aside_with_their_reasons(self):
        key = bytes.fromhex(read(self.ballot(HUB, "league.key"), "r").strip())
        self.more(2, 1, 2)
        self.admin(2, "league", "export")
        bed("poll", 2)
        [good] = self.packets(HUB)
        packet = read(good)
        maker, seq = os.path.basename(good)[2:18], int(os.path.basename(good)[19:35], 16)

        def put(data, later, sign=None):
            name = self.dir(HUB, "inbound", "th%s-%016x.thl" % (maker, seq + later))
            if sign:
                data = data[:-MAC] + hmac.new(sign, data[:-MAC], hashlib.sha256).digest()
            with open(name, "wb") as f:
                f.write(data)
            return os.path.basename(name)

        # forged: board 2's report with a thousand votes more, signed with another key
        wrong = os.urandom(32)
        forged = bytearray(packet)
        struct.pack_into("<Q", forged, 40, seq + 1)
        for off, kind, body in self.units(packet):
            if kind == LU_REPORT and body[:8] == struct.pack("<4H", *addr(2)):
                struct.pack_into("<Q", forged, off + 8 + 8, seq + 1)
                first = off + 8 + 22 + 14  # the first entry's first count
                struct.pack_into("<i", forged, first,
                                 struct.unpack_from("<i", forged, first)[0] + 1000)
                end = off + 8 + len(body)
                forged[end:end + MAC] = hmac.new(wrong, bytes(forged[off:end]),
                                                 hashlib.sha256).digest()
        future = bytearray(packet)
        struct.pack_into("<H", future, 4, 7)
        names = {put(bytes(forged), 1, wrong): "not signed with the league's key",
                 put(packet[:len(packet) // 2], 2): "",  # cut: its HMAC is not there
                 put(packet[:40], 5): "shorter than a packet header",
                 put(bytes(future), 3, key): "version 7, this tool reads 1"}
        big = self.dir(HUB, "inbound", "th%s-%016x.thl" % (maker, seq + 4))
        subprocess.run(["truncate", "-s", "100M", big], check=True)
        names[os.path.basename(big)] = "too large"
        before = self.totals(HUB, self.idents[0])
        run = self.admin(HUB, "league", "import")  # bad packets are no failure of the import
        err = run.stderr.decode()
        self.assertEqual(self.bad(HUB), sorted(names))
        log = read(self.ballot(HUB, "tallyhold.log"), "r")
        for name, why in names.items():
            line = [x for x in err.splitlines() if x.startswith("league: %s: " % name)]
            self.assertEqual(len(line), 1, err)
            self.assertIn(why, line[0])
            self.assertIn(line[0], log)
        self.assertEqual(self.packets(HUB), [])
        # the good one was taken: board 2's new vote, and not a thousand more
        now = self.totals(HUB, self.idents[0])
        self.assertEqual(sum(now[0]), sum(before[0]) + 1)
        self.cron()
        self.agreed(self.idents)

    def test_8_the_hubs_exec_hook_imports_and_exports(self):
        with open(self.dir(HUB, "hook.on"), "w"):
            pass
        self.addCleanup(os.unlink, self.dir(HUB, "hook.on"))
        log = self.dir(HUB, "hook.log")
        if os.path.exists(log):
            os.unlink(log)  # the files of the tests before
        self.more(4, 2, 3)
        self.admin(4, "league", "export")
        bed("poll", 4)
        inbound = self.dir(HUB, "inbound")

        def finished():  # binkd runs the hook for each file, once the session is over
            lines = read(log, "r").splitlines() if os.path.exists(log) else []
            files = [x for x in lines if x.startswith(inbound)]
            return files and lines.count("done") == len(files) and lines[-1] == "done"

        for _ in range(300):
            if finished():
                break
            time.sleep(0.1)
        self.assertTrue(finished(), read(log, "r"))
        self.assertEqual(self.packets(HUB), [])
        for m in MEMBERS:  # no import or export run by hand on the hub
            bed("poll", m)
            self.admin(m, "league", "import")
        self.agreed(self.idents)


class Mesh(Boards):
    """Three boards, each linked to both others and none a hub: each calls
    the others in turn, and what one hears from another it passes on."""
    UP = ("up", 3, "--mesh")
    ALL = (1, 2, 3)

    def round(self):
        for i in self.ALL:
            self.admin(i, "league", "export")
        for i in self.ALL:
            for j in self.ALL:
                if i < j:
                    bed("poll", i, j)
        for i in self.ALL:
            self.admin(i, "league", "import")

    def test_every_board_agrees_and_stays_agreed(self):
        for i in self.ALL:
            self.admin(i, "init")
        self.admin(1, "add", "Mesh or hub for next year?", "Mesh", "Hub")
        self.admin(3, "add", "Best time for the league's chat?", "Evening", "Night", "Noon")
        self.admin(1, "league", "share", 1)
        self.admin(3, "league", "share", 1)
        self.round()
        type(self).idents = idents = ((addr(1), 1), (addr(3), 1))
        for i in self.ALL:
            self.more(i, i)
        self.round()
        want = self.agreed(idents, self.ALL)
        # more rounds with nothing new change nothing: no report comes back
        # round to be counted again
        for _ in range(2):
            self.round()
            self.assertEqual(self.agreed(idents, self.ALL), want)


if __name__ == "__main__":
    check = subprocess.run(["bash", BED, "--check"], capture_output=True, text=True)
    if check.returncode != 0:
        print(check.stdout.strip() or check.stderr.strip())
        sys.exit(77)
    unittest.main(verbosity=2)
