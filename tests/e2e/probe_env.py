"""A minimal host for the runtime's end-to-end tests: one node directory with a
drop file, NODE.DAB and USER/NAME.DAT, and doorprobe started in it on a
pseudo-terminal."""
import os
import shutil
import struct
import tempfile

import pexpect

from layout import NODE_SIZE, name_record
from runenv import BUILD, faketime_env, unprivileged

PROBE = os.path.join(BUILD, "doorprobe")


def drop_lines(**over):
    """The 37 lines of a drop file with no external programs; keyword
    arguments replace lines by number, e.g. l9='30' (time left)."""
    lines = ["Sam Caller", "Test BBS", "The Sysop", "The Guru", "./ctrl/", "./data/",
             "4", "1", "3600", "Y", "24", "100", "10", "0", "01/01/80", "M", "1",
             "555-1212", "0", "4", "2F8", "38400", "N", "N", "ATZ", "", "", "", "", "",
             "0", "0", "", "", "", "", "0"]
    for key, value in over.items():
        lines[int(key[1:]) - 1] = value
    return lines


class Node:
    def __init__(self, lines=None, name_file=None, node_dab=True):
        self.dir = tempfile.mkdtemp(prefix="tallyhold-e2e-")
        os.makedirs(os.path.join(self.dir, "ctrl"))
        os.makedirs(os.path.join(self.dir, "data", "USER"))
        if node_dab:
            self.write("ctrl/NODE.DAB", bytes(NODE_SIZE * 4))
        if name_file is None:
            name_file = name_record("Sam Caller", 25)
        self.write("data/USER/NAME.DAT", name_file)
        self.drop(drop_lines() if lines is None else lines)

    def drop(self, lines):
        data = lines if isinstance(lines, bytes) else "".join(l + "\r\n" for l in lines).encode("latin-1")
        self.write("XTRN.DAT", data)

    def write(self, rel, data):
        with open(os.path.join(self.dir, rel), "wb") as f:
            f.write(data)

    def path(self, rel):
        return os.path.join(self.dir, rel)

    def spawn(self, *args, fast_clock=None, modes_hold=False):
        env = dict(os.environ)
        if fast_clock:
            env.update(faketime_env(fast_clock))
        cmd = (unprivileged(self.dir) if modes_hold else []) + [PROBE] + list(args)
        return pexpect.spawn(cmd[0], cmd[1:], cwd=self.dir, env=env, timeout=10)

    def run(self, *args, keys=b"", fast_clock=None, modes_hold=False):
        """Start the probe, type keys, and return (output, exit status);
        modes_hold runs it where file modes refuse what they say, as root too."""
        child = self.spawn(*args, fast_clock=fast_clock, modes_hold=modes_hold)
        if keys:
            child.send(keys)
        child.expect(pexpect.EOF, timeout=20)
        out = child.before
        child.close()
        return out, child.exitstatus

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def ofd_lock(fd, start, length, write=True):
    """Take an open-file-description lock, as another node's door would."""
    import fcntl
    flock = struct.pack("hhqqi4x", fcntl.F_WRLCK if write else fcntl.F_RDLCK, 0, start, length, 0)
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, flock)


GUARD = 1 << 62  # the byte whose lock stands for a DOS sharing mode
