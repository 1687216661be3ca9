"""The door runtime on a real pseudo-terminal: start-up, prompts, paging,
limits, carrier loss and shared-file retries, checked byte for byte."""
import os
import signal
import subprocess
import threading
import unittest

import pexpect

from probe_env import GUARD, PROBE, Node, drop_lines, ofd_lock
from runenv import NOLOCKS_LIB, faketime_env, preload

RESET = b"\x1b[0m"  # start-up's attr(7) for an ANSI caller


def wakeups(pid):
    """Times the process has given up the processor to wait, so far."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    raise AssertionError("no voluntary_ctxt_switches for %d" % pid)


class Base(unittest.TestCase):
    def node(self, **kw):
        n = Node(**kw)
        self.addCleanup(n.close)
        return n


class StartUp(Base):
    def test_failures_give_one_message_and_status_1(self):
        # the first line as ever, then which file, in which directory, and why;
        # the modes are made to hold where the probe would run as root
        nodedab = RESET + b"\r\r\n\x07Error opening ./ctrl/NODE.DAB\r\r\nNODE.DAB in %s/ctrl: "
        namedat = RESET + b"\r\r\n\x07Error opening ./data/USER\\NAME.DAT\r\r\nNAME.DAT in %s/data/USER: "
        missing = b"No such file or directory\r\r\n"
        denied = b"Permission denied\r\r\n"
        cases = [
            ("no drop file", lambda n: os.unlink(n.path("XTRN.DAT")), False,
             b"\x07No drop file in . (XTRN.DAT, DOOR32.SYS, DOOR.SYS or DORINFO1.DEF)\r\r\n"
             b"XTRN.DAT in %s: " + missing),
            ("unreadable drop file", lambda n: os.chmod(n.path("XTRN.DAT"), 0), True,
             b"Can't open XTRN.DAT\r\nXTRN.DAT in %s: Permission denied\r\n"),
            ("no NODE.DAB", lambda n: os.unlink(n.path("ctrl/NODE.DAB")), False, nodedab + missing),
            ("read-only NODE.DAB", lambda n: os.chmod(n.path("ctrl/NODE.DAB"), 0o444), True,
             nodedab + denied),
            ("a directory for NODE.DAB", lambda n: (os.unlink(n.path("ctrl/NODE.DAB")),
                                                    os.mkdir(n.path("ctrl/NODE.DAB"))), False,
             nodedab + b"Is a directory\r\r\n"),
            ("no control directory", lambda n: n.drop(drop_lines(l5="./nowhere/")), False,
             RESET + b"\r\r\n\x07Error opening ./nowhere/NODE.DAB\r\r\nNODE.DAB in %s/nowhere: "
             + missing),
            ("no user name file", lambda n: os.unlink(n.path("data/USER/NAME.DAT")), False,
             namedat + missing),
            ("unreadable user directory", lambda n: os.chmod(n.path("data/USER"), 0), True,
             namedat + denied),
        ]
        for what, damage, modes_hold, message in cases:
            with self.subTest(what):
                n = self.node()
                damage(n)
                out, status = n.run("vars", modes_hold=modes_hold)
                self.assertEqual(out, message % os.path.realpath(n.dir).encode())
                self.assertEqual(status, 1)

    def test_no_record_locks_stops_after_node_dab(self):
        n = self.node()
        env = dict(os.environ, **preload(NOLOCKS_LIB))
        proc = subprocess.run([PROBE, "vars"], cwd=n.dir, env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=10)
        self.assertEqual(proc.stdout, RESET + b"\r\r\n\x07File locking failed. Did you run SHARE?\r\r\n"
                         b"NODE.DAB in %s/ctrl: No locks available\r\r\n" % os.path.realpath(n.dir).encode())
        self.assertEqual(proc.returncode, 1)

    def test_node_directory_prefix(self):
        n = self.node()  # the drop file in the current directory names another caller
        n.drop(drop_lines(l1="Wrong Caller"))
        os.makedirs(n.path("node1"))
        n.write("node1/XTRN.DAT", "".join(
            l + "\r\n" for l in drop_lines(l5="../ctrl/", l6="../data/")).encode())
        out, status = n.run("-d", "node1", "vars")
        self.assertEqual(status, 0, out)
        self.assertIn(b"user_name=[Sam Caller]", out)
        self.assertIn(b"ctrl_dir=[node1/../ctrl/] data_dir=[node1/../data/]", out)
        out, status = n.run("-d", "missing", "vars")
        self.assertEqual((out, status), (b"\x07No drop file in missing "
                                         b"(XTRN.DAT, DOOR32.SYS, DOOR.SYS or DORINFO1.DEF)\r\r\n"
                                         b"XTRN.DAT in %s/missing: No such file or directory\r\r\n"
                                         % os.path.realpath(n.dir).encode(), 1))

    def test_drop_file_fields(self):
        lines = drop_lines(l1="  Sam Caller\tthe remark  ", l9="70000", l10="y",
                           l13="200", l15="1/1/80", l21="2F8", l23="y", l24="Y",
                           l32="2", l37="")
        lines[32:32] = ["Door One  ", "Door Two\t#2"]
        lines[-1] = "ff"
        n = self.node(lines=lines)
        out, status = n.run("vars")
        self.assertEqual(status, 0, out)
        text = out.decode("latin-1")
        for want in ["user_name=[  Sam Caller]", "timeleft=4464", "user_misc=0", "user_ml=-56",
                     "user_birth=[1/1/80\r\n]", "com_base=760", "mdm_misc=3", "total_xtrns=2",
                     "xtrn0=[Door One] xtrn1=[Door Two]", "user_expire=255", "name_len=25",
                     "curatr=0"]:
            self.assertIn(want, text)

    def test_cut_directory_and_drop_file_ending_early(self):
        n = self.node(lines=drop_lines(l6="/" + "x" * 60)[:31])
        out, status = n.run("vars")
        self.assertEqual(status, 1)
        self.assertIn(b"Error opening /" + b"x" * 39 + b"USER\\NAME.DAT", out)
        n.drop(drop_lines()[:31])
        out, status = n.run("vars")
        self.assertEqual(status, 0)
        self.assertIn(b"total_xtrns=0", out)

    def test_bad_drop_files_never_crash(self):
        overlong = drop_lines(l1="N" * 300, l2="\xff\x01\x7f odd", l7="999999999999",
                              l11="-5", l17="99999999")
        cases = {
            "overlong lines stay aligned": overlong,
            "five lines": drop_lines()[:5],
            "empty": [],
            "binary": bytes(range(256)) * 4,
        }
        for what, lines in cases.items():
            with self.subTest(what):
                n = self.node(lines=lines)
                out, status = n.run("vars")
                self.assertIn(status, (0, 1), out)
                if what.startswith("overlong"):
                    self.assertEqual(status, 0, out)
                    self.assertIn(b"user_name=[" + b"N" * 25 + b"]", out)
                    self.assertIn(b"sys_name=[\xff\x01\x7f odd]", out)
                    self.assertIn(b"timeleft=3600", out)  # line 9 still line 9

    def test_intrsbbs_overrides_line_31_once(self):
        n = self.node(lines=drop_lines(l31="123"))
        n.write("INTRSBBS.DAT", b"456\r\n")
        out, _ = n.run("vars")
        self.assertIn(b"msr=456", out)
        self.assertFalse(os.path.exists(n.path("INTRSBBS.DAT")))
        out, _ = n.run("vars")
        self.assertIn(b"msr=123", out)

    def test_name_file_layout(self):
        cases = [(b"", 30), (b"A" * 25 + b"\r\n", 25), (b"A" * 30 + b"\r\n", 30),
                 (b"A" * 25 + b"\x03\r\n", 30), (b"short", 30)]
        for data, length in cases:
            with self.subTest(data=data):
                n = self.node(name_file=data)
                out, _ = n.run("vars")
                self.assertIn(b"name_len=%d" % length, out)

    def test_terminal_restored_on_every_way_out(self):
        fast = dict(os.environ, **faketime_env(120))
        cases = [("normal", "getnum 9", b"5", None, b"5\r\n[5]"),
                 ("start-up failure", "vars", b"", "ctrl/NODE.DAB", b"Error opening"),
                 ("inactivity", "wait", b"", None, b"Inactive too long.")]
        for what, args, keys, remove, way_out in cases:
            with self.subTest(what):
                n = self.node()
                if remove:
                    os.unlink(n.path(remove))
                cmd = "%s %s; stty -a" % (PROBE, args)
                child = pexpect.spawn("/bin/sh", ["-c", cmd], cwd=n.dir, timeout=20,
                                      env=fast if what == "inactivity" else dict(os.environ))
                child.send(keys)
                child.expect(pexpect.EOF)
                self.assertIn(way_out, child.before)  # it ended the way the case names
                settings = child.before.decode("latin-1")
                self.assertRegex(settings, r"(?<!-)icanon")
                self.assertRegex(settings, r"(?<!-)echo ")
                self.assertRegex(settings, r"(?<!-)opost")

    def test_terminal_restored_when_the_host_stops_the_door(self):
        n = self.node()
        child = pexpect.spawn("/bin/sh", ["-c", "%s wait; stty -a" % PROBE], cwd=n.dir, timeout=10)
        child.expect_exact(RESET)
        with open("/proc/%d/task/%d/children" % (child.pid, child.pid)) as f:
            os.kill(int(f.read().split()[0]), signal.SIGTERM)
        child.expect(pexpect.EOF)
        settings = child.before.decode("latin-1")
        self.assertRegex(settings, r"(?<!-)icanon")
        self.assertRegex(settings, r"(?<!-)echo ")


class Prompts(Base):
    def test_number_and_menu_prompts(self):
        cases = [
            (("getnum", "100"), b"100", b"100\r\n[100]"),
            (("getnum", "100"), b"101\r", b"10\r\n[10]"),
            (("getnum", "20"), b"2\x7f3", b"2\b \b3\r\n[3]"),  # the tty's erase key is backspace
            (("getnum", "20"), b"x\x03", b"\r\n[-1]"),          # Ctrl-C is a key, not a signal
            (("getnum", "20"), b"q", b"Q\r\n[-1]"),
            (("getkeys", "qa", "20"), b"a", b"A\r\n[65]"),
            (("getkeys", "qa", "20"), b"1a5", b"15\r\n[32783]"),
            (("getkeys", "vnq", "0"), b"\r7n", b"N\r\n[78]"),
            (("yesno",), b"xn", b"\x1b[34m\x1b[1mSure (Y/n) ? \x1b[37mNo\r\r\n[0]"),
            (("noyes",), b"\r", b"\x1b[34m\x1b[1mSure (y/N) ? \x1b[37mNo\r\r\n[1]"),
            (("getkey", "0"), b"\x00a\r\n\r", b"[97][13]"),  # NUL is no key, CR NUL / CR LF end
        ]
        n = self.node()
        for args, keys, want in cases:
            with self.subTest(args=args, keys=keys):
                out, status = n.run(*args, keys=keys)
                self.assertEqual(out, RESET + want)
                self.assertEqual(status, 0)

    def test_paging_after_rows_minus_one_lines(self):
        n = self.node(lines=drop_lines(l11="10"))
        child = n.spawn("lines", "12")
        prompt = b"\x1b[31m\x1b[1m[Hit a key] "
        child.expect_exact(prompt)
        want = RESET + b"".join(b"line %d\r\n" % i for i in range(1, 10))
        self.assertEqual(child.before, want)
        child.send(b" ")
        child.expect(pexpect.EOF)
        self.assertEqual(child.before, b"\b \b" * 12 + RESET + b"line 10\r\nline 11\r\nline 12\r\n[done]")

    def test_colour_modes(self):
        cases = [("Y", RESET + b"\x1b[44m\x1b[33m\x1b[1mHi"),
                 ("M", RESET + b"\x1b[30m\x1b[47m\x1b[1mHi"),  # monochrome: black on white
                 ("N", b"Hi")]
        for letter, want in cases:
            with self.subTest(letter):
                n = self.node(lines=drop_lines(l10=letter))
                out, _ = n.run("text", r"\14\1y\1hHi", keys=b"k")
                self.assertEqual(out, want)


class Limits(Base):
    def test_inactivity_bells_then_end(self):
        n = self.node()
        out, status = n.run("wait", fast_clock=60)  # a driven clock, not two real minutes
        self.assertEqual(out, RESET + b"\x07" * 5 + b"\r\r\nInactive too long.\r\r\n")
        self.assertEqual(status, 0)

    def test_idle_door_sleeps_until_a_limit_is_due(self):
        # The door's clock runs 60 times fast and its poll timeouts with it, so
        # the minute up to the bells passes in one real second. Every sleep
        # that ends is a voluntary context switch: a door that sleeps until
        # the bells wakes a few times in that minute; one that looked at the
        # clock each second would wake 60 times, each 100 ms 600 times.
        n = self.node()
        child = n.spawn("wait", fast_clock=60)
        child.expect_exact(RESET)
        before = wakeups(child.pid)
        child.expect_exact(b"\x07" * 5)
        woke = wakeups(child.pid) - before
        child.expect_exact(b"\r\r\nInactive too long.\r\r\n")
        child.expect(pexpect.EOF)
        self.assertLess(woke, 10)

    def test_time_used_up(self):
        n = self.node(lines=drop_lines(l9="1"))
        out, status = n.run("wait")
        self.assertEqual(out, RESET + b"\r\n\x1b[31m\x1b[1mTime's up.\r\n")
        self.assertEqual(status, 0)

    def test_sysop_has_no_time_limit(self):
        n = self.node(lines=drop_lines(l9="1", l13="90"))
        out, status = n.run("wait", fast_clock=60)
        self.assertNotIn(b"Time's up", out)
        self.assertTrue(out.endswith(b"Inactive too long.\r\r\n"), out)


class Carrier(Base):
    def test_hangup_ends_quietly(self):
        for com in ("0", "2"):
            with self.subTest(com_port=com):
                n = self.node(lines=drop_lines(l19=com))
                child = n.spawn("wait")
                child.expect_exact(RESET)
                child.close(force=False)  # the pty goes away: SIGHUP and end of input
                self.assertEqual(child.exitstatus, 0)

    def test_end_of_input_ends_with_status_0_and_no_message(self):
        for com in ("0", "2"):
            with self.subTest(com_port=com):
                n = self.node(lines=drop_lines(l19=com))
                proc = subprocess.run([PROBE, "getnum", "100"], cwd=n.dir, input=b"1",
                                      capture_output=True, timeout=10)
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(proc.stdout, RESET + b"1")


class SharedFiles(Base):
    def hold(self, n, seconds):
        fd = os.open(n.path("F"), os.O_RDWR)
        ofd_lock(fd, GUARD, 1)
        threading.Timer(seconds, os.close, [fd]).start()

    def test_nopen_gives_up_on_a_file_held_by_another_node(self):
        n = self.node()
        n.write("F", b"x")
        self.hold(n, 5)
        out, status = n.run("nopen", "F")
        self.assertEqual(out, RESET + b"\x07\r\r\nNOPEN: ACCESS DENIED\r\r\n\x07[-1]")

    def test_nopen_collision_then_success(self):
        n = self.node()
        n.write("F", b"x")
        self.hold(n, 1.8)  # between the 26th and the 50th denial
        out, status = n.run("nopen", "F")
        self.assertRegex(out, rb"^\x1b\[0m\r\r\nNOPEN COLLISION - File: F Count: (2[6-9]|[34]\d|50)\r\r\n\[fd ok\]$")


if __name__ == "__main__":
    unittest.main()
