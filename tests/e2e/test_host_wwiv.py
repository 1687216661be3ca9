"""The guide's WWIV 5 chains, as the guide gives them, started as WWIV starts
a chain: its Filename through /bin/bash -c from the BBS root, with %R (the
node's DOOR.SYS), %H (the caller's socket), %Z (the port WWIV listens on for
the door), %N and %I filled in. By Exec Mode:

- "DOOR32 (Socket)": Debian's telnet the caller, on the socket the door
  inherits as %H;
- "Listen Socket Port": WWIV, having done telnet with the caller, listens on
  %Z and relays him to the door;
- STDIO: WWIV relays the caller through the door's standard input and output,
  here a pseudo-terminal, whose closing sends the door SIGHUP, as WWIV's
  relay does when the caller hangs up."""
import os
import re
import subprocess
import unittest

import hostrun

GUIDE = hostrun.section("WWIV 5")
ENTRIES = re.findall(r"^    Filename: +(.*)\n    Exec Mode: +(.*)\n", GUIDE, re.M)


def start(test, bbs, entry):
    filename, mode = entry
    temp = os.path.join(bbs.root, "e", "1", "temp")  # the node's temporary directory
    # WWIV writes DOOR32.SYS too, newest, comm type 0 and the minutes left
    # (line 9) in seconds: a chain must name the DOOR.SYS
    doorsys, door32 = hostrun.dropfiles(bbs, temp, {"DOOR.SYS": "doorsys", "DOOR32.SYS": "door32"},
                                        comm=(0, 0))
    with open(door32, "r+b") as f:
        lines = f.read().split(b"\r\n")
        minutes = int(lines[8])
        lines[8] = b"%d" % (minutes * 60)
        f.seek(0)
        f.write(b"\r\n".join(lines))
    srv = hostrun.listener()
    test.addCleanup(srv.close)
    fill = {"R": doorsys, "E": door32, "N": "1", "I": temp, "T": str(minutes),
            "Z": str(srv.getsockname()[1])}
    if mode == "DOOR32 (Socket)":
        client, conn = hostrun.telnet_caller(test)
        test.addCleanup(conn.close)
        fill["H"] = str(conn.fileno())
    command = re.sub(r"%(.)", lambda m: fill[m.group(1)], hostrun.localise(filename, bbs))
    bash = ["/bin/bash", "-c", command]
    if mode == "STDIO":
        proc, line = hostrun.onpty(bash, cwd=bbs.root)
        return proc, line, line.close, None
    # the door's standard output stays WWIV's console: nothing may go there
    proc = subprocess.Popen(bash, cwd=bbs.root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            pass_fds=(conn.fileno(),) if "H" in fill else ())
    test.addCleanup(proc.stdout.close)
    after = lambda: test.assertEqual(proc.stdout.read(), b"", "nothing on WWIV's console")
    if mode == "DOOR32 (Socket)":
        conn.close()
        return proc, client, lambda: client.close(force=True), after
    conn, _ = srv.accept()
    line = hostrun.onsocket(conn)
    return proc, line, line.close, after


class Wwiv(hostrun.HostCase):
    def test_the_guide_gives_three_chains_that_fit_the_filename(self):
        self.assertEqual([mode for _, mode in ENTRIES], ["DOOR32 (Socket)", "Listen Socket Port", "STDIO"])
        self.assertTrue(all(len(f) <= 79 and "%R" in f for f, _ in ENTRIES), ENTRIES)

    def test_every_entry_votes_and_ends_at_a_hang_up(self):
        self.every_entry(ENTRIES, start)


if __name__ == "__main__":
    unittest.main()
