"""A small BBS for the end-to-end tests, and doors running on it.

    bbs = Bbs(nodes=4)                  # a fresh BBS in a temporary folder
    bbs.logon(1, user=1, level=99)      # a caller on node 1 (drop file, NODE.DAB)
    door = bbs.door(1)                  # the door on node 1, on a pseudo-terminal
    door.expect(b"\\x1b[0m...")         # exact bytes, escape sequences included
    door.send(b"Q")
    door.wait()                         # -> exit status
    bbs.close()                         # or use Bbs as a context manager

The host side is build/thbbs; the door is build/tallyhold, started in the
shared ballot directory with its node directory as the argument, as a host
would. Which build they come from: runenv.py.
"""

import os
import shutil
import subprocess
import tempfile

import pexpect
import ptyprocess

from layout import node_of
from runenv import BUILD, faketime_env

THBBS = os.path.join(BUILD, "thbbs")
DOOR = os.path.join(BUILD, "tallyhold")

# names of the users every new BBS has (user 7 is deleted)
USERS = {1: "Orla Venn", 2: "Tamsin Roke", 3: "Bram Okafor", 4: "Ilse Marrow",
         5: "Quill Ashby", 6: "Dov Kettering", 8: "Philippa Thistlewood-Marsh"}


def thbbs(*args, check=True):
    """Runs the host tool; returns the CompletedProcess (stdout and stderr as bytes)."""
    run = subprocess.run([THBBS] + [str(a) for a in args], stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=30)
    if check and run.returncode != 0:
        raise AssertionError("thbbs %s failed (%d): %s" % (
            " ".join(str(a) for a in args), run.returncode, run.stderr.decode(errors="replace")))
    return run


class Bbs:
    """A new BBS in a temporary folder (under `parent` when given), removed
    again by close(); or, with `root`, a BBS that is already there, seen
    through another path, as another machine sees a shared one: close() then
    leaves its files alone. `launcher` is put before the door's command line
    (a host's network namespace, say)."""

    def __init__(self, nodes=4, name_len=25, sample=False, parent=None, root=None, launcher=()):
        self.owned = root is None
        self.launcher = list(launcher)
        if root is None:
            self.root = tempfile.mkdtemp(prefix="tallyhold-bbs-", dir=parent)
            args = ["setup", self.root, "--nodes", nodes, "--name-len", name_len]
            if sample:
                args.append("--sample")
            thbbs(*args)
        else:
            self.root = root
        self.ctrl = os.path.join(self.root, "ctrl")
        self.data = os.path.join(self.root, "data")
        self.ballot = os.path.join(self.root, "ballot")
        self.doors = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        for d in self.doors:
            d.close()
        if self.owned:
            shutil.rmtree(self.root, ignore_errors=True)

    def nodedir(self, node):
        return os.path.join(self.root, "node%d" % node)

    # ---- host side -----------------------------------------------------------

    def logon(self, node, user=1, **opts):
        """Logs a caller on: name, level, term, rows, timeleft, com, connection,
        xtrn (a list of program names; [] for none) as in `thbbs logon`."""
        args = ["logon", self.root, node, "--user", user]
        xtrns = opts.pop("xtrn", None)
        for key, value in opts.items():
            args += ["--" + key, value]
        if xtrns is not None:
            args += ["--no-xtrn"] if not xtrns else sum((["--xtrn", x] for x in xtrns), [])
        thbbs(*args)

    def logoff(self, node):
        thbbs("logoff", self.root, node)

    def setnode(self, node, **fields):
        """Sets fields of a node record: status, errors, action, user,
        connection, misc, aux, extaux (numbers)."""
        args = ["node", self.root, node]
        for key, value in fields.items():
            if key in ("misc", "extaux"):
                value = "%X" % value
            args += ["--" + key, value]
        thbbs(*args)

    def setuser(self, num, name=None):
        """Writes user `num`'s name record; None marks the user deleted."""
        thbbs("user", self.root, num, "--deleted" if name is None else name)

    def node(self, node):
        """Node record as a dict of its fields."""
        return node_of(self.read("ctrl", "NODE.DAB"), node)

    def messages(self, node):
        """What `thbbs messages` shows for a node: (exit status, output bytes)."""
        run = thbbs("messages", self.root, node, check=False)
        return run.returncode, run.stdout

    # ---- files ----------------------------------------------------------------

    def read(self, *path):
        """Bytes of a file under the BBS folder, or None when it is missing."""
        try:
            with open(os.path.join(self.root, *path), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def ballotfile(self, name):
        return self.read("ballot", name)

    # ---- doors ------------------------------------------------------------------

    def door(self, node, rows=24, cols=80, speed=None, timeout=10, args=None, pass_fds=()):
        """Starts the door on a node, on a pseudo-terminal of rows x cols.
        `speed` runs its clock faster through libfaketime; `args` replaces the
        node-directory argument; `pass_fds` are left open for it, as a host
        leaves the caller's socket open for a door."""
        d = Door(self, node, rows, cols, speed, timeout, args, pass_fds)
        self.doors.append(d)
        return d

    def rundoor(self, node, keys=b"", speed=None, timeout=30, args=None):
        """Runs the door with its keys from a pipe, to the end of input:
        (exit status, every byte it sent)."""
        env = dict(os.environ)
        if speed:
            env.update(faketime_env(speed))
        argv = self.launcher + [DOOR] + (["../node%d/" % node] if args is None else list(args))
        run = subprocess.run(argv, cwd=self.ballot, input=keys, capture_output=True,
                             env=env, timeout=timeout)
        return run.returncode, run.stdout


class _Spawn(pexpect.spawn):
    """pexpect's spawn with descriptors left open for the child."""

    def __init__(self, *args, pass_fds=(), **kw):
        self.pass_fds = tuple(pass_fds)
        super().__init__(*args, **kw)

    def _spawnpty(self, args, **kw):
        for fd in self.pass_fds:
            os.set_inheritable(fd, True)  # Python's own descriptors close at exec
        return ptyprocess.PtyProcess.spawn(args, pass_fds=self.pass_fds, **kw)


class Door:
    def __init__(self, bbs, node, rows, cols, speed, timeout, args, pass_fds=()):
        env = dict(os.environ)
        if speed:
            env.update(faketime_env(speed))
        argv = bbs.launcher + [DOOR] + (["../node%d/" % node] if args is None else list(args))
        self.child = _Spawn(argv[0], argv[1:], cwd=bbs.ballot, env=env, timeout=timeout,
                            dimensions=(rows, cols), pass_fds=pass_fds)
        self.status = None

    def expect(self, data, timeout=-1):
        """Waits for the exact bytes `data`; returns the bytes that came
        between the previous match and this one."""
        self.child.expect_exact(data, timeout=timeout)
        return self.child.before

    def send(self, keys):
        if isinstance(keys, str):
            keys = keys.encode("latin-1")
        self.child.send(keys)

    def rest(self, timeout=-1):
        """Everything the door sends until it ends."""
        self.child.expect(pexpect.EOF, timeout=timeout)
        return self.child.before

    def wait(self, timeout=-1):
        """Reads to the end and returns the exit status (-signal when killed)."""
        if self.status is None:
            self.rest(timeout)
            self.child.close()
            self.status = (self.child.exitstatus if self.child.signalstatus is None
                           else -self.child.signalstatus)
        return self.status

    def close(self):
        if self.status is None:
            self.child.close(force=True)
            self.status = (self.child.exitstatus if self.child.signalstatus is None
                           else -self.child.signalstatus)
