"""The bulletin: `tallyhold-admin report --output` writing a file whole or
not at all (under a kill at every system call of its own), `--open`, and the
door's own rewrite of [results] bulletin after every kind of change, while
16 doors vote with a reader on the file, and not at all without the key."""
import os
import re
import shutil
import signal
import subprocess
import threading
import time
import unittest

from bbs import DOOR
from test_admin import ADMIN, AdminCase

STRACE = shutil.which("strace")
NEEDS_STRACE = unittest.skipUnless(STRACE, "strace is not installed (tools/deps.sh installs it)")
SGR = re.compile(rb"\x1b\[[0-9;]*m")
TRACED = "trace=clone,clone3,fork,vfork,execve,write,pwritev2"  # a pipe takes writes that never wait


def strace(*args, out="/dev/null"):
    # the leak checker of a sanitizer build cannot run under ptrace
    asan = ":".join(o for o in (os.environ.get("ASAN_OPTIONS"), "detect_leaks=0") if o)
    return [STRACE, "-f", "-qq", "-E", "ASAN_OPTIONS=" + asan, "-o", out] + list(args)


class BulletinCase(AdminCase):
    def report(self, bbs, *args):
        return self.ok(bbs, "report", *args)

    def settled(self, bbs, name, want, what):
        """The door's rewrite is detached: waits (a bounded while) for `name`
        to hold `want`, then says whether it does."""
        path = os.path.join(bbs.ballot, name)
        deadline = time.monotonic() + 20
        got = None
        while time.monotonic() < deadline:
            got = bbs.ballotfile(name)
            if got == want:
                break
            time.sleep(0.05)
        self.assertEqual(got, want, "%s: %s is not the report of the files" % (what, path))


class Output(BulletinCase):
    # every call of the tool's own that could leave a torn file, killed in turn
    CALLS = ("openat", "write", "dup2", "fchmod", "fdatasync", "rename", "pwrite64", "fcntl",
             "close")

    @NEEDS_STRACE
    def test_a_kill_at_any_call_leaves_the_old_file_or_the_new(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        path = os.path.join(bbs.ballot, "vote.ans")
        self.report(bbs, "--output", "vote.ans", "--format", "ansi")
        old = bbs.ballotfile("vote.ans")
        self.put_counts(bbs, 1, [3, 2])
        new = self.report(bbs, "--format", "ansi")
        self.assertNotEqual(old, new)
        seen = set()
        for call in self.CALLS:
            for n in range(1, 200):
                with open(path, "wb") as f:
                    f.write(old)
                run = subprocess.run(strace("-e", "inject=%s:signal=KILL:when=%d" % (call, n),
                                            ADMIN, "report", "--output", "vote.ans",
                                            "--format", "ansi"),
                                     cwd=bbs.ballot, capture_output=True, timeout=30)
                got = bbs.ballotfile("vote.ans")
                with self.subTest(call=call, n=n):
                    self.assertTrue(got in (old, new), "a torn bulletin of %d bytes" % len(got))
                if run.returncode == 0:
                    self.assertEqual(got, new)
                    break
                self.assertEqual(run.returncode, -9, run.stderr)  # strace dies of it too
                seen.add((call, got == new))
        # the sweep went past the rename: a kill after it keeps the new file
        self.assertIn(("rename", False), seen)
        self.assertIn(("close", True), seen)
        self.report(bbs, "--output", "vote.ans", "--format", "ansi")  # a leftover .tmp is no bar
        self.assertEqual(bbs.ballotfile("vote.ans"), new)

    @NEEDS_STRACE
    def test_a_writer_that_finds_it_held_has_the_holder_write_once_more(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        path = os.path.join(bbs.ballot, "vote.ans")
        trace = os.path.join(bbs.root, "trace")
        # the sysop's writer, held up for a while before its first rename
        holder = subprocess.Popen(strace("-e", "trace=rename", "-e",
                                         "inject=rename:delay_enter=3000000:when=1", ADMIN,
                                         "report", "--output", "vote.ans", "--format", "ansi",
                                         out=trace), cwd=bbs.ballot)
        self.addCleanup(holder.kill)
        deadline = time.monotonic() + 20
        while not os.path.exists(path + ".tmp") or not os.path.getsize(path + ".tmp"):
            self.assertLess(time.monotonic(), deadline, "the holder never wrote")
            time.sleep(0.01)
        first = self.report(bbs, "--format", "ansi")
        self.put_counts(bbs, 1, [3, 2])  # a vote the holder's round has not seen
        # a door's writer: it finds the lock held and ends at once
        self.assertEqual(self.admin(bbs, "report", "--output", "vote.ans", "--format", "ansi",
                                    "--nowait"), (0, b"", b""))
        self.assertEqual(holder.wait(timeout=30), 0)
        with open(trace) as f:
            self.assertEqual(f.read().count("rename("), 2)
        last = self.report(bbs, "--format", "ansi")
        self.assertNotEqual(first, last)
        self.assertEqual(bbs.ballotfile("vote.ans"), last)

    def test_a_failure_leaves_the_old_file_and_says_so(self):
        bbs = self.bbs()
        self.small_ballot(bbs)
        self.report(bbs, "--output", "a.txt")
        os.mkdir(os.path.join(bbs.ballot, "a.txt.tmp"))
        os.mkdir(os.path.join(bbs.ballot, "d.txt"))
        old = bbs.ballotfile("a.txt")
        d = bbs.ballot
        cases = [
            ("a.txt", "cannot write %s/a.txt.tmp: Is a directory\n"
                      "tallyhold-admin: %s/a.txt is left as it was" % (d, d)),
            ("d.txt", "cannot rename %s/d.txt.tmp to %s/d.txt: Is a directory\n"
                      "tallyhold-admin: %s/d.txt is left as it was" % (d, d, d)),
            ("none/b.txt", "cannot open %s/none/b.txt.lock: No such file or directory" % d),
        ]
        for name, message in cases:
            with self.subTest(name=name):
                status, out, err = self.admin(bbs, "report", "--output", name)
                self.assertEqual((status, out, err.decode()),
                                 (1, b"", "tallyhold-admin: %s\n" % message))
        self.assertEqual(bbs.ballotfile("a.txt"), old)
        self.assertFalse(os.path.exists(os.path.join(d, "d.txt.tmp")))
        self.assertEqual(os.listdir(os.path.join(d, "d.txt")), [])

    def test_open_and_every_form_into_a_file(self):
        bbs = self.bbs()
        self.small_ballot(bbs)  # question 3 is closed
        self.ok(bbs, "add", "--closes", "2020-01-01", "Past its date?", "Yes", "No")
        self.ok(bbs, "add", "Still open?", "Yes", "No")
        text = self.report(bbs, "--open").decode()
        self.assertEqual(re.findall(r"(?m)^Question (\d+)", text), ["1", "4"])
        self.assertNotIn("closed", text)
        self.assertEqual(self.report(bbs, "--open", "1", "3"), self.report(bbs, "1"))
        out = os.path.join(bbs.root, "out")
        os.mkdir(out)
        for form in (["--format", "text"], ["--format", "csv"], ["--format", "json"],
                     ["--format", "html", "--open"], ["--format", "ansi", "--charset", "utf8"],
                     ["--format", "ansi", "--open", "--level", "20"]):
            with self.subTest(form=form):
                # from another folder, with -C: FILE is where the shell names it
                run = subprocess.run([ADMIN, "-C", "ballot", "report", "--output", "out/r"] + form,
                                     cwd=bbs.root, capture_output=True, timeout=30)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""))
                with open(os.path.join(out, "r"), "rb") as f:
                    self.assertEqual(f.read(), self.report(bbs, *form))
        # a new file is readable by the host whatever the umask; a sysop's mode stays
        os.unlink(os.path.join(out, "r"))
        for mode, want in ((None, 0o644), (0o640, 0o640)):
            if mode:
                os.chmod(os.path.join(out, "r"), mode)
            subprocess.run([ADMIN, "-C", "ballot", "report", "--output", "out/r"], cwd=bbs.root,
                           check=True, timeout=30, preexec_fn=lambda: os.umask(0o077))
            self.assertEqual(os.stat(os.path.join(out, "r")).st_mode & 0o7777, want)

    def test_nowait_is_for_output(self):
        bbs = self.bbs()
        self.ok(bbs, "init")
        self.assertEqual(self.admin(bbs, "report", "--nowait"),
                         (2, b"", b"tallyhold-admin: report: --nowait is for --output\n"))
        self.assertEqual(self.admin(bbs, "report", "--output="),
                         (2, b"", b"tallyhold-admin: report: --output needs a file\n"))


BULLETIN_INI = "[log]\nfile = t.log\n[callers]\nadd = yes\nlevel = 10\n[results]\nbulletin = bull.ans\n"


class DoorRewrites(BulletinCase):
    def ballot(self, bbs, ini=BULLETIN_INI):
        self.ok(bbs, "init")
        self.ok(bbs, "add", "--user", "1", "--author", "Orla Venn", "--write-ins", "--changes",
                "Pets?", "Cat", "Dog")
        self.ok(bbs, "add", "Tea?", "Yes", "No")
        with open(os.path.join(bbs.ballot, "tallyhold.ini"), "w") as f:
            f.write(ini)

    def test_each_kind_of_change_rewrites_the_bulletin(self):
        bbs = self.bbs()
        self.ballot(bbs)
        # (what, user, keys, the log's line); each changes what the bulletin shows
        steps = [
            ("vote", 2, b"V2\r1 QQ", "vote counted on question 2"),
            ("a vote on a question that takes changes", 2, b"V1\r1 QQ",
             "vote counted on question 1"),
            ("change", 2, b"V1\r2 QQ", "vote changed on question 1"),
            ("write-in", 3, b"V1\rWParrot\r QQ", "answer written in on question 1"),
            ("sysop's add", 1, b"SA5\rNew?\rA\rB\r\rQQ", "question 5 added: New?"),
            ("mend", 1, b"SE5\r1\r\x08Aye\rQQ", "answer 1 of question 5 edited: Aye"),
            ("drop", 1, b"SE2\rD2\ryQQ", "answer 2 of question 2 dropped: No"),
            ("sysop's delete", 1, b"SD5\ryQQ", "question 5 deleted"),
            ("author's close", 1, b"V1\rC QQ", "question 1 closed: Pets?"),
            ("caller's add", 4, b"AFish?\rCod\rEel\r\rN\r\rQ", "question 3 added: Fish?"),
            ("author's delete", 4, b"V3\rDy QQ", "question 3 deleted: Fish?"),
        ]
        before = None
        for what, user, keys, line in steps:
            with self.subTest(what=what):
                bbs.logon(1, user=user, level=99 if user == 1 else 20, term="N")
                logged = len((bbs.ballotfile("t.log") or b"").splitlines())
                status, _ = bbs.rundoor(1, keys)
                self.assertEqual(status, 0)
                lines = bbs.ballotfile("t.log").decode().splitlines()[logged:]
                self.assertTrue([l for l in lines if l.endswith(": " + line)], lines)
                want = self.report(bbs, "--format", "ansi", "--charset", "cp437")
                self.assertNotEqual(want, before)
                self.settled(bbs, "bull.ans", want, what)
                before = want
        self.assertIn(b"This question is closed", before)

    def test_the_bulletin_s_form_and_a_path_of_its_own(self):
        cases = [
            ("bulletin_format = html\nbulletin_open = yes\n", ["--format", "html", "--open"]),
            ("bulletin_charset = utf8\n", ["--format", "ansi", "--charset", "utf8"]),
            ("bulletin_format = text\n", ["--format", "text"]),
        ]
        for keys, form in cases:
            with self.subTest(form=form):
                bbs = self.bbs()
                where = os.path.join(bbs.root, "bulletins")
                os.mkdir(where)
                self.ballot(bbs, "[results]\nbulletin = %s/b\n%s" % (where, keys))
                self.ok(bbs, "close", "2")
                self.ok(bbs, "edit", "2", "Thé?")
                bbs.logon(1, user=2, term="N")
                self.assertEqual(bbs.rundoor(1, b"V1\r1 QQ")[0], 0)
                want = self.report(bbs, *form)
                self.settled(bbs, "../bulletins/b", want, " ".join(form))
                self.assertEqual(b"Th" in want, "--open" not in form)
                self.assertEqual(os.stat(os.path.join(where, "b")).st_mode & 0o777, 0o644)

    @NEEDS_STRACE
    def test_without_the_key_no_process_and_with_it_one_after_the_confirmation(self):
        for ini in ("[log]\nfile = t.log\n", BULLETIN_INI):
            with self.subTest(ini=ini):
                bbs = self.bbs()
                self.ballot(bbs, ini)
                trace = os.path.join(bbs.root, "trace")
                bbs.launcher = strace("-s", "4000", "-e", TRACED, out=trace)
                bbs.logon(1, user=2, term="N")
                self.assertEqual(bbs.rundoor(1, b"V2\r1 QQ")[0], 0)
                with open(trace, encoding="latin-1") as f:
                    calls = f.read()
                started = re.findall(r"^\d+ +(clone3?|v?fork|execve)\((.*)$", calls, re.M)
                if "bulletin" not in ini:
                    self.assertEqual([c for c, _ in started], ["execve"])
                    self.assertFalse(os.path.exists(os.path.join(bbs.ballot, "bull.ans")))
                    continue
                self.settled(bbs, "bull.ans", self.report(bbs, "--format", "ansi"), "vote")
                # the door (its first pid) writes Vote Entered, then forks its helper
                door = calls.split(None, 1)[0]
                mine = [l for l in calls.splitlines() if l.startswith(door + " ")]
                entered = next(i for i, l in enumerate(mine) if "Vote Entered" in l)
                forks = [i for i, l in enumerate(mine) if re.match(r"\d+ +(clone|fork|vfork)", l)]
                self.assertEqual(len(forks), 1, mine)
                self.assertGreater(forks[0], entered)
                tool = os.path.join(os.path.dirname(DOOR), "tallyhold-admin")
                self.assertIn('execve("%s", ["%s", "report", "--output", "bull.ans", '
                              '"--format", "ansi", "--charset", "cp437", "--nowait"]'
                              % (tool, tool), calls)

    def test_a_door_killed_while_its_bulletin_is_written_does_not_stop_the_writing(self):
        bbs = self.bbs()
        self.ballot(bbs)
        # the door run from a folder of its own, whose tool takes a second to start
        bindir = os.path.join(bbs.root, "bin")
        os.mkdir(bindir)
        shutil.copy2(DOOR, bindir)
        tool = os.path.join(bindir, "tallyhold-admin")
        with open(tool, "w") as f:
            f.write('#!/bin/sh\nsleep 1\nexec "%s" "$@"\n' % ADMIN)
        os.chmod(tool, 0o755)
        bbs.launcher = ["/bin/sh", "-c", 'shift; exec "%s/tallyhold" "$@"' % bindir, "sh"]
        bbs.logon(1, user=2, term="N")
        door = bbs.door(1)
        door.expect(b"<Q>uit: ")
        door.send(b"V2\r1")
        door.expect(b"[Hit a key] ")  # after the tool was started
        # the host ends the door's whole process group at once, as on a hang-up
        os.killpg(door.child.pid, signal.SIGKILL)
        self.settled(bbs, "bull.ans", self.report(bbs, "--format", "ansi"), "after the kill")

    def test_a_host_that_ignores_sigchld(self):
        bbs = self.bbs()
        self.ballot(bbs)
        bbs.launcher = ["/usr/bin/python3", "-c", "import os, signal, sys; "
                        "signal.signal(signal.SIGCHLD, signal.SIG_IGN); "
                        "os.execv(sys.argv[1], sys.argv[1:])"]
        bbs.logon(1, user=2, term="N")
        self.assertEqual(bbs.rundoor(1, b"V2\r1 QQ")[0], 0)
        self.settled(bbs, "bull.ans", self.report(bbs, "--format", "ansi"), "SIGCHLD ignored")
        self.assertNotIn(b"bulletin", bbs.ballotfile("t.log"))

    def test_the_door_leaves_no_child_behind(self):
        bbs = self.bbs()
        self.ballot(bbs)
        bbs.logon(1, user=2, term="N")
        door = bbs.door(1)
        door.expect(b"<Q>uit: ")
        door.send(b"V2\r1 Q")
        door.expect(b"<Q>uit: ")
        self.settled(bbs, "bull.ans", self.report(bbs, "--format", "ansi"), "vote")
        pid = door.child.pid
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            self.assertEqual(f.read().split(), [])
        door.send(b"Q")
        self.assertEqual(door.wait(), 0)


class SixteenDoors(BulletinCase):
    QUESTIONS = 5

    def whole(self, data):
        """A bulletin read whole: the heading, every question with its total,
        the closing reset; not a file cut short or two files in one."""
        plain = SGR.sub(b"", data)
        return (plain.startswith(b"Voting Results:\r\n") and data.endswith(b"\x1b[0m")
                and plain.count(b"Total: ") == self.QUESTIONS
                and plain.count(b"Voting Results:") == 1)

    def test_read_while_16_doors_vote_never_torn_and_last_the_final_report(self):
        bbs = self.bbs(nodes=16)
        self.ok(bbs, "init")
        for q in range(1, self.QUESTIONS + 1):
            self.ok(bbs, "add", "Question %d?" % q, "Yes", "No", "Maybe")
        with open(os.path.join(bbs.ballot, "tallyhold.ini"), "w") as f:
            f.write("[results]\nbulletin = bull.ans\n")
        users = [1, 2, 3, 4, 5, 6, 8] + list(range(9, 18))
        for user in users[7:]:
            bbs.setuser(user, "Voter %d" % user)
        self.report(bbs, "--output", "bull.ans", "--format", "ansi")
        done = threading.Event()
        reads = {"n": 0, "torn": []}

        def reader():
            path = os.path.join(bbs.ballot, "bull.ans")
            deadline = time.monotonic() + 120
            while not done.is_set() and reads["n"] < 200000 and time.monotonic() < deadline:
                with open(path, "rb") as f:
                    data = f.read()
                reads["n"] += 1
                if not self.whole(data):
                    reads["torn"].append(data)

        def door(node, user):
            keys = b"V" + b"".join(b"%d\r%d " % (q, 1 + (user + q) % 3)
                                   for q in range(1, self.QUESTIONS + 1)) + b"QQ"
            statuses[node] = bbs.rundoor(node, keys, timeout=120)[0]

        statuses = {}
        for node, user in enumerate(users, 1):
            bbs.logon(node, user=user, term="N")
        r = threading.Thread(target=reader)
        r.start()
        doors = [threading.Thread(target=door, args=(node, user))
                 for node, user in enumerate(users, 1)]
        for t in doors:
            t.start()
        for t in doors:
            t.join()
        done.set()
        r.join()
        self.assertEqual(statuses, {node: 0 for node in range(1, 17)})
        self.assertEqual([len(t) for t in reads["torn"]], [], "torn reads (their lengths)")
        self.assertGreater(reads["n"], 0)
        text = self.report(bbs).decode()
        self.assertEqual(text.count("Total            16  (16 voters)")
                         + text.count("Total  16  (16 voters)"), self.QUESTIONS, text)
        self.settled(bbs, "bull.ans", self.report(bbs, "--format", "ansi"), "16 doors")


if __name__ == "__main__":
    unittest.main()
