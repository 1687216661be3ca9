"""The door under the hosts sysops run today: a caller on each of the four
drop files, a DOOR32.SYS host that hands over a telnet socket, hosts that keep
no node file, the command line's errors and exit statuses, and the command
line's values over the drop file's."""
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from bbs import DOOR, Bbs
from layout import counts_of, voter_of
from test_telnet import OFFER as TELNET_OFFER
from probe_env import Node, drop_lines
from runenv import NOLOCKS_LIB, preload

MENU = b"Kestrava Tallyhold : <V>ote <N>ew vote <Q>uit: "
NOT_AVAILABLE = b"\r\r\nNode information is not available on this system\r\r\n"
NO_MESSAGES = b"\r\r\nNode messages are not available on this system\r\r\n"
Q1 = b"Which evening should the monthly sysop chat move to?"
NO_DROP = b" (XTRN.DAT, DOOR32.SYS, DOOR.SYS or DORINFO1.DEF)\r\r\n"
MISSING = b"No such file or directory\r\r\n"
HINT = b"Try 'tallyhold --help' for the options.\n"


def counts(bbs, n):
    return counts_of(bbs.ballotfile("ballottl.dat"), n)[:4]


def voter(bbs, n, user):
    return voter_of(bbs.ballotfile("ans%d" % n), user)


class Base(unittest.TestCase):
    def bbs(self, **kw):
        b = Bbs(**kw)
        self.addCleanup(b.close)
        return b

    def session(self, bbs, node, args, keys):
        """The door on a pseudo-terminal: waits for the main menu, types the
        keys, and returns everything it sent and its exit status."""
        door = bbs.door(node, args=args)
        before = door.expect(MENU)
        door.send(keys)
        return before + MENU + door.rest(), door.wait()


class FourDropFiles(Base):
    # question 1 of the sample ballot has counts 1, 0, 2, 1; Tamsin Roke
    # (user 2) has not answered it and votes for answer 2
    VOTE = "V1\r2\r qQ"

    def test_a_caller_votes_with_each_drop_file(self):
        cases = [
            ("xtrn", 1, ["../node1/"]),
            ("door32", 1, ["../node1/"]),                           # found in the node directory
            ("doorsys", 2, ["--dropfile", "../node2/door.sys"]),    # named, in another case
            ("doorsys", 1, ["../node1"]),
        ]
        for kind, node, args in cases:
            with self.subTest(kind=kind, args=args):
                bbs = self.bbs(sample=True)
                bbs.logon(node, user=2, level=20, term="N", dropfile=kind)
                out, status = self.session(bbs, node, args, self.VOTE)
                self.assertEqual(status, 0, out)
                self.assertIn(b"Vote Entered\r\n", out)
                self.assertEqual(counts(bbs, 1), [1, 1, 2, 1])
                self.assertEqual(voter(bbs, 1, 2), (b"Tamsin Roke", 2))

    def test_a_dorinfo_caller_sees_the_results_but_has_no_user_number_to_vote_with(self):
        for node, args in ((1, ["../node1/"]), (3, ["--dropfile", "../node3/DORINFO3.DEF"])):
            with self.subTest(node=node):
                bbs = self.bbs(sample=True)
                bbs.logon(node, user=2, level=20, term="N", dropfile="dorinfo")
                before = bbs.ballotfile("ans1")
                out, status = self.session(bbs, node, args, self.VOTE)
                self.assertEqual(status, 0, out)
                self.assertIn(Q1 + b"\r\n", out)
                self.assertIn(b"3: Friday" + b" " * 62 + b"2 (50%)\r\n", out)
                self.assertIn(b"You need a user number to vote\r\n", out)
                self.assertNotIn(b"Vote Entered", out)
                self.assertEqual(counts(bbs, 1), [1, 0, 2, 1])
                self.assertEqual(bbs.ballotfile("ans1"), before)




class TelnetSocket(Base):
    def test_door32_comm_type_2_talks_over_the_handed_socket(self):
        bbs = self.bbs(sample=True)
        host, line = socket.socketpair()
        self.addCleanup(host.close)
        fd = line.fileno()
        bbs.logon(1, user=2, level=20, term="N", dropfile="door32", socket=fd)
        # a host on a socket leaves standard input and output to itself
        door = subprocess.Popen([DOOR, "--no-telnet", "../node1/"], cwd=bbs.ballot,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, pass_fds=(fd,))
        self.addCleanup(lambda: door.poll() is None and door.kill())
        line.close()

        def read_until(want, limit=10):
            got = b""
            end = time.monotonic() + limit
            while want not in got and time.monotonic() < end:
                if select.select([host], [], [], 0.2)[0]:
                    chunk = host.recv(4096)
                    if not chunk:
                        break
                    got += chunk
            return got

        self.assertIn(MENU, read_until(MENU))
        host.sendall(b"V1\r2\r qQ")
        rest = read_until(b"\x00never", limit=10)  # to the end: the door closes the line
        stdout, stderr = door.communicate(timeout=10)
        self.assertEqual(door.returncode, 0)
        self.assertIn(b"Vote Entered\r\n", rest)
        self.assertEqual((stdout, stderr), (b"", b""), "nothing goes to standard output")
        self.assertEqual(voter(bbs, 1, 2), (b"Tamsin Roke", 2))

    def tcp_pair(self):
        srv = socket.socket()
        self.addCleanup(srv.close)
        srv.bind(("127.0.0.1", 0))
        srv.listen(1)
        caller = socket.create_connection(srv.getsockname(), timeout=10)
        line, _ = srv.accept()
        return caller, line

    def test_door32_comm_type_2_speaks_telnet_there_first(self):
        # type 2 says the handle is telnet: the offer comes first on the handed
        # socket, a loopback TCP connection or a socket pair alike
        for kind, pair in (("tcp", self.tcp_pair), ("socket pair", socket.socketpair)):
            with self.subTest(kind):
                bbs = self.bbs()
                caller, line = pair()
                self.addCleanup(caller.close)
                caller.settimeout(10)
                fd = line.fileno()
                bbs.logon(1, user=2, term="N", dropfile="door32", socket=fd)
                door = subprocess.Popen([DOOR, "../node1/"], cwd=bbs.ballot,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        pass_fds=(fd,))
                self.addCleanup(lambda d=door: d.poll() is None and d.kill())
                line.close()
                got = b""
                while MENU not in got:
                    chunk = caller.recv(4096)
                    self.assertTrue(chunk, got)
                    got += chunk
                self.assertEqual(got[:len(TELNET_OFFER)], TELNET_OFFER)
                caller.sendall(b"Q")
                self.assertEqual(door.wait(timeout=10), 0)
                self.assertEqual(door.stdout.read(), b"", "nothing goes to standard output")

    def test_a_caller_who_hangs_up_ends_the_door(self):
        bbs = self.bbs()
        host, line = socket.socketpair()
        fd = line.fileno()
        bbs.logon(1, user=2, term="N", dropfile="door32", socket=fd)
        door = subprocess.Popen([DOOR, "--no-telnet", "../node1/"], cwd=bbs.ballot,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, pass_fds=(fd,))
        self.addCleanup(lambda: door.poll() is None and door.kill())
        line.close()
        got = b""
        while MENU not in got:
            self.assertTrue(select.select([host], [], [], 10)[0], got)
            chunk = host.recv(4096)
            self.assertTrue(chunk, got)
            got += chunk
        host.close()  # the carrier goes
        self.assertEqual(door.wait(timeout=10), 0)
        self.assertEqual(door.stdout.read(), b"")

    def test_a_handle_that_is_not_open_or_a_serial_line_is_refused(self):
        bbs = self.bbs()
        cases = [
            (["2", "250"], b"\x07DOOR32.SYS comm handle 250 is not an open descriptor\r\r\n"),
            (["1", "3"], b"\x07DOOR32.SYS comm type 1 is a serial line, which this door cannot "
                         b"drive: the host must run it on standard I/O (type 0) or hand it a "
                         b"telnet socket (type 2)\r\r\n"),
        ]
        for head, message in cases:
            with self.subTest(head=head):
                with open(os.path.join(bbs.nodedir(1), "DOOR32.SYS"), "wb") as f:
                    f.write(b"".join(l.encode() + b"\r\n" for l in head + [
                        "38400", "BBS", "2", "Tamsin Roke", "", "20", "60", "0", "1"]))
                status, out = bbs.rundoor(1)
                self.assertEqual((status, out), (1, message))
                self.assertFalse(os.path.exists(os.path.join(bbs.ballot, "ballotqn.dat")))


class NoNodeFile(Base):
    def test_ctrl_u_and_ctrl_p_say_so_and_draw_the_menu_again(self):
        for kind in ("door32", "doorsys", "dorinfo"):
            with self.subTest(kind=kind):
                bbs = self.bbs(sample=True)
                bbs.logon(1, user=2, level=20, term="N", dropfile=kind)
                dab = bbs.read("ctrl", "NODE.DAB")
                out, status = self.session(bbs, 1, ["../node1/"], "\x15\x10Q")
                self.assertEqual(status, 0, out)
                self.assertTrue(out.endswith(MENU + NOT_AVAILABLE + MENU + NOT_AVAILABLE + MENU +
                                             b"Q\r\n"), out)
                self.assertEqual(bbs.read("ctrl", "NODE.DAB"), dab)
                self.assertEqual(os.listdir(os.path.join(bbs.data, "MSGS")), [])

    def test_with_ctrl_and_data_the_node_file_is_used(self):
        bbs = self.bbs(nodes=6, sample=True)
        bbs.logon(1, user=2, level=20, term="N", dropfile="door32")
        args = ["--ctrl", "../ctrl", "--data", "../data/", "../node1/"]
        out, status = self.session(bbs, 1, args, "\x15Q")
        self.assertEqual(status, 0, out)
        # the node count comes from NODE.DAB: six nodes, the anonymous sixth one too
        self.assertIn(b"Node  3: Bram Okafor reading messages at 2400bps\r\n", out)
        self.assertIn(b"Node  6: UNKNOWN USER in multinode chat channel 1 locally\r\n", out)
        self.assertNotIn(b"Node  7: ", out)
        self.assertNotIn(NOT_AVAILABLE, out)

    def test_with_ctrl_but_no_data_directory_names_are_unknown_and_nothing_is_sent(self):
        bbs = self.bbs(sample=True)
        bbs.logon(1, user=2, level=20, term="N", dropfile="doorsys")
        out, status = self.session(bbs, 1, ["--ctrl", "../ctrl/", "../node1/"], "\x15\x10Q")
        self.assertEqual(status, 0, out)
        self.assertIn(b"Node  3: UNKNOWN USER reading messages at 2400bps\r\n", out)
        self.assertIn(NO_MESSAGES + MENU + b"Q\r\n", out)
        self.assertEqual(os.listdir(os.path.join(bbs.data, "MSGS")), [])

    def test_a_mistyped_directory_option_is_not_passed_over(self):
        bbs = self.bbs()
        bbs.logon(1, user=2, term="N", dropfile="door32")
        ballot = os.path.realpath(bbs.ballot).encode()
        cases = [
            (["--ctrl", "../nowhere"], b"\r\r\n\x07Error opening ../nowhere/NODE.DAB\r\r\n"
                                       b"NODE.DAB in %s/../nowhere: " % ballot + MISSING),
            (["--data", "../nowhere"], b"\r\r\n\x07Error opening ../nowhere/USER\\NAME.DAT\r\r\n"
                                       b"NAME.DAT in %s/../nowhere/USER: " % ballot + MISSING),
        ]
        for opts, message in cases:
            with self.subTest(opts=opts):
                status, out = bbs.rundoor(1, args=opts + ["../node1/"])
                self.assertEqual((status, out), (1, message))

    def test_without_working_locks_the_ballot_files_stop_the_door(self):
        bbs = self.bbs()
        bbs.logon(1, user=2, term="N", dropfile="door32")
        env = dict(os.environ, **preload(NOLOCKS_LIB))
        run = subprocess.run([DOOR, "../node1/"], cwd=bbs.ballot, env=env, input=b"Q",
                             capture_output=True, timeout=20)
        self.assertEqual((run.returncode, run.stdout),
                         (1, b"\r\r\n\x07File locking failed. Did you run SHARE?\r\r\n"
                             b"ballottl.dat in %s: No locks available\r\r\n"
                             % os.path.realpath(bbs.ballot).encode()))


class CommandLine(unittest.TestCase):
    def run_door(self, args, cwd):
        return subprocess.run([DOOR] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=20)

    def test_errors_and_exit_statuses(self):
        usage = lambda line: (2, b"", b"tallyhold: " + line + b"\n" + HINT)
        cases = [
            (["--bogus"], usage(b"unknown option '--bogus'")),
            (["-x", "../node1"], usage(b"unknown option '-x'")),
            (["--bogus=1"], usage(b"unknown option '--bogus'")),
            (["--node"], usage(b"--node needs a value")),
            (["--node", "0"], usage(b"--node wants a number from 1 to 255, not '0'")),
            (["--node=256"], usage(b"--node wants a number from 1 to 255, not '256'")),
            (["--nodes", "four"], usage(b"--nodes wants a number from 1 to 255, not 'four'")),
            (["--rows", "-1"], usage(b"--rows wants a number from 0 to 127, not '-1'")),
            (["--rows", "128"], usage(b"--rows wants a number from 0 to 127, not '128'")),
            (["--ctrl", ""], usage(b"--ctrl wants a directory of 1 to 126 characters, not ''")),
            (["--data", "d" * 127], usage(b"--data wants a directory of 1 to 126 characters, not '"
                                          + b"d" * 127 + b"'")),
            (["-d", "CHAIN.TXT"], usage(b"-d: 'CHAIN.TXT' is not a drop file name (XTRN.DAT, "
                                        b"DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF)")),
            (["--dropfile=DORINFO.DEF"], usage(b"--dropfile: 'DORINFO.DEF' is not a drop file name "
                                               b"(XTRN.DAT, DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF)")),
            (["--telnet=yes"], usage(b"--telnet takes no value")),
            (["../node1", "../node2"], usage(b"one node directory only, not '../node2' as well")),
            (["--version"], (0, b"tallyhold 1.0.0\n", b"")),
            (["-V"], (0, b"tallyhold 1.0.0\n", b"")),
            ([], (1, b"\x07No drop file in ." + NO_DROP + b"XTRN.DAT in %s: " + MISSING, b"")),
            (["nowhere/"], (1, b"\x07No drop file in nowhere/" + NO_DROP + b"XTRN.DAT in %s/nowhere: "
                            + MISSING, b"")),
            (["--", "-odd"], (1, b"\x07No drop file in -odd" + NO_DROP + b"XTRN.DAT in %s/-odd: "
                              + MISSING, b"")),
            (["-d", "nowhere/DOOR.SYS"], (1, b"Can't open nowhere/DOOR.SYS\r\nDOOR.SYS in %s/nowhere: "
                                          b"No such file or directory\r\n", b"")),
        ]
        for args, (status, out, err) in cases:
            with self.subTest(args=args):
                cwd = tempfile.mkdtemp(prefix="tallyhold-cmdline-")
                self.addCleanup(shutil.rmtree, cwd, True)
                run = self.run_door(args, cwd)
                if b"%s" in out:
                    out %= os.path.realpath(cwd).encode()
                self.assertEqual((run.returncode, run.stdout, run.stderr), (status, out, err))
                self.assertEqual(os.listdir(cwd), [], "nothing is made before start-up works")

    def test_a_named_drop_file_must_be_a_file(self):
        cwd = tempfile.mkdtemp(prefix="tallyhold-cmdline-")
        self.addCleanup(shutil.rmtree, cwd, True)
        for name in ("XTRN.DAT", "DOOR32.SYS"):
            os.makedirs(os.path.join(cwd, "n", name))
            run = self.run_door(["-d", "n/" + name], cwd)
            self.assertEqual((run.returncode, run.stdout),
                             (1, b"Can't open n/%s\r\n%s in %s/n: Is a directory\r\n"
                              % (name.encode(), name.encode(), os.path.realpath(cwd).encode())))
        self.assertEqual(os.listdir(cwd), ["n"])

    def test_help_lists_every_option(self):
        for flag in ("-h", "--help"):
            run = self.run_door([flag], "/")
            self.assertEqual((run.returncode, run.stderr), (0, b""))
            self.assertTrue(run.stdout.startswith(b"usage: tallyhold [options] [NODEDIR]\n"))
            for opt in (b"-d, --dropfile FILE", b"--ctrl DIR", b"--data DIR", b"--nodes N",
                        b"--node N", b"--rows N", b"--telnet", b"--no-telnet", b"--utf8",
                        b"--cp437", b"-h, --help", b"-V, --version"):
                self.assertIn(opt, run.stdout)


class OverTheDropFile(unittest.TestCase):
    """The runtime variables start-up fills, as the probe prints them."""

    def node(self):
        n = Node()
        self.addCleanup(n.close)
        return n

    def vars(self, node, *args):
        out, status = node.run(*args, "--", "vars")
        self.assertEqual(status, 0, out)
        return out.decode("latin-1")

    def test_command_line_values_win(self):
        n = self.node()
        text = self.vars(n, "--node", "3", "--rows", "50", "--nodes", "2")
        self.assertIn("sys_nodes=2 node_num=3 timeleft=3600 user_misc=3 user_rows=50", text)
        self.assertIn("sys_lacks=0 com_handle=-1 nodefile=open", text)

        os.unlink(n.path("XTRN.DAT"))
        n.write("DOOR32.SYS", b"0\r\n0\r\n9600\r\nTest BBS\r\n1\r\nSam Caller\r\n\r\n255\r\n"
                              b"30\r\n1\r\n4\r\n")
        text = self.vars(n)
        self.assertIn("node_num=4 timeleft=1800 user_misc=3 user_rows=24", text)
        self.assertIn("user_ml=127", text)
        self.assertIn("sys_lacks=3 com_handle=-1 nodefile=none", text)
        text = self.vars(n, "--ctrl", "ctrl", "--data", "data", "--rows", "0", "--node", "2")
        self.assertIn("ctrl_dir=[ctrl/] data_dir=[data/]", text)
        self.assertIn("sys_nodes=4 node_num=2", text)  # four records in NODE.DAB
        self.assertIn("user_rows=0", text)
        self.assertIn("sys_lacks=0 com_handle=-1 nodefile=open", text)
        self.assertIn("name_len=25", text)

    def test_every_form_of_an_option(self):
        n = self.node()
        forms = [
            ["--rows=50", "--node=3"], ["--ro", "50", "--node", "3"], ["--rows", "50", "--node=3"],
            ["-dXTRN.DAT", "--rows", "50", "--node", "3"], ["-d", "XTRN.DAT", "--row=50", "--node=3"],
            ["--drop", "XTRN.DAT", "--ro=50", "--node", "3"], [".", "--rows", "50", "--node", "3"],
        ]
        for args in forms:
            with self.subTest(args=args):
                self.assertIn("node_num=3 timeleft=3600 user_misc=3 user_rows=50",
                              self.vars(n, *args))
        # an abbreviation of two options is neither, and a long option is
        # named whole in a message however it was typed
        out, status = n.run("--no", "3", "--", "vars")
        self.assertEqual((status, out), (2, b"tallyhold: '--no' is short for more than one option\r\n"
                                            + HINT.replace(b"\n", b"\r\n")))
        out, status = n.run("--ro=x", "--", "vars")
        self.assertEqual((status, out), (2, b"tallyhold: --rows wants a number from 0 to 127, not 'x'"
                                            b"\r\n" + HINT.replace(b"\n", b"\r\n")))

    def test_an_xtrn_dat_named_on_the_command_line_keeps_its_dot_lines_beside_it(self):
        n = self.node()
        os.makedirs(n.path("node1"))
        n.write("node1/XTRN.DAT", "".join(
            l + "\r\n" for l in drop_lines(l1="Ada Node", l5="../ctrl/", l6="../data/")).encode())
        text = self.vars(n, "--dropfile", "node1/xtrn.dat")
        self.assertIn("user_name=[Ada Node]", text)
        self.assertIn("ctrl_dir=[node1/../ctrl/] data_dir=[node1/../data/]", text)
        # NODEDIR, when given, is the base instead
        os.makedirs(n.path("other"))
        text = self.vars(n, "--dropfile", "node1/XTRN.DAT", "other")
        self.assertIn("ctrl_dir=[other/../ctrl/] data_dir=[other/../data/]", text)


if __name__ == "__main__":
    unittest.main()
