"""The guide's Magicka entries, started as Magicka starts a door, with
DOOR32.SYS (comm type 2, the caller's socket) and DOOR.SYS in node<N>/ under
its BBS Path:

- socket mode (stdio = false): the command through /bin/sh -c with " NODE
  SOCKET" appended, in the directory Magicka was started in, Debian's telnet
  the caller on the socket the door inherits as SOCKET;
- pseudo-terminal mode (stdio = true): execvp of [command, NODE, SOCKET] on a
  pseudo-terminal, while the socket DOOR32.SYS names stays live: the door
  must not touch it."""
import os
import re
import socket
import subprocess
import unittest

import hostrun

GUIDE = hostrun.section("Magicka")
COMMANDS = re.findall(r"^    command = (.*)\n    stdio = (\w+)\n", GUIDE, re.M)
SOCK = hostrun.script("tallyhold-magicka-sock")
# (what, the command, stdio, the scripts it names as the sysop installs them)
ENTRIES = [
    ("socket mode, no file", COMMANDS[0][0], "false", {}),
    ("socket mode, script", "/bbs/magicka/doors/tallyhold-magicka-sock", "false",
     {"tallyhold-magicka-sock": SOCK}),
    ("socket mode, script, UTF-8 callers: the copy with --utf8",
     "/bbs/magicka/doors/tallyhold-magicka-sock", "false",
     {"tallyhold-magicka-sock": SOCK.replace(" -C ", " --utf8 -C ")}),
    ("pseudo-terminal mode", "/bbs/magicka/doors/tallyhold-magicka-pty", "true",
     {"tallyhold-magicka-pty": hostrun.script("tallyhold-magicka-pty")}),
]


def start(test, bbs, entry):
    _, command, stdio, scripts = entry
    top = bbs.root  # the BBS Path: node1/ is where the host stand-in's node 1 is
    started_in = os.path.join(top, "magicka")
    os.makedirs(started_in)
    for name, text in scripts.items():
        hostrun.install(hostrun.localise(text, bbs, **{"/bbs/magicka": top}),
                        os.path.join(top, "doors", name))
    command = hostrun.localise(command, bbs, **{"/bbs/magicka": top})
    if stdio == "false":
        client, conn = hostrun.telnet_caller(test)
    else:
        # the caller's socket stays live: the host reads it itself, and the
        # keys in it are not the door's
        conn, host = socket.socketpair()
        test.addCleanup(host.close)
        test.addCleanup(conn.close)
        host.sendall(b"QQQQ")
    fd = conn.fileno()
    hostrun.dropfiles(bbs, os.path.join(top, "node1"),
                      {"DOOR32.SYS": "door32", "DOOR.SYS": "doorsys"}, comm=(2, fd))
    if stdio == "false":
        with conn:
            proc = subprocess.Popen(["/bin/sh", "-c", "%s 1 %d" % (command, fd)], cwd=started_in,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, pass_fds=(fd,))
        return proc, client, lambda: client.close(force=True), None

    def untouched():
        # the door read nothing of the socket and wrote nothing there
        conn.setblocking(False)
        test.assertEqual(conn.recv(100), b"QQQQ")
        host.setblocking(False)
        with test.assertRaises(BlockingIOError):
            host.recv(100)
    proc, line = hostrun.onpty([command, "1", str(fd)], cwd=started_in, keep=(fd,))
    return proc, line, line.close, untouched


class Magicka(hostrun.HostCase):
    def test_the_guide_gives_these_entries_and_shows_the_scripts(self):
        self.assertEqual(sorted(set((e[1], e[2]) for e in ENTRIES)), sorted(COMMANDS))
        for name in ("tallyhold-magicka-sock", "tallyhold-magicka-pty"):
            self.assertTrue(hostrun.shown(hostrun.script(name), GUIDE), name)

    def test_every_entry_votes_and_ends_at_a_hang_up(self):
        self.every_entry(ENTRIES, start)


if __name__ == "__main__":
    unittest.main()
