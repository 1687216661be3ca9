"""The guide's ENiGMA½ entries, as the guide's hjson gives them, started as
its abracadabra module starts a door: `cmd` and `args` without a shell,
{dropFilePath}, {termHeight} and {srvPort} filled in, the drop file written
for the run at {dropFilePath} (DOOR.SYS, or DOOR32.SYS with comm type 2 and
handle -1); with `io: stdio` the door on a pseudo-terminal, with `io:
socket` the host listening on a port for the door to connect to."""
import json
import os
import re
import subprocess
import unittest

import hostrun

GUIDE = hostrun.section("ENiGMA½")
BLOCKS = re.findall(r"```hjson\n(.*?)```", GUIDE, re.S)


def config(block):
    """The keys of an entry's config the host acts on, from the hjson text."""
    keys = dict(re.findall(r"^ *(dropFileType|encoding|cmd|io): (\S+)$", block, re.M))
    keys["args"] = json.loads(re.search(r"^ *args: (\[.*\])$", block, re.M).group(1))
    return keys


# (what, the entry's config): every entry of the guide, with DOOR.SYS and
# with DOOR32.SYS, which the guide says works in every one
ENTRIES = [("%s %s, %s" % (c["io"], c.get("encoding", "cp437"), drop), dict(c, dropFileType=drop))
           for c in (config(b) for b in BLOCKS if "args:" in b) for drop in ("DOOR", "DOOR32")]


def start(test, bbs, entry):
    c = entry[1]
    host = os.path.join(bbs.root, "enigma")
    drop = os.path.join(host, "drop", "node1")
    name = {"DOOR": "DOOR.SYS", "DOOR32": "DOOR32.SYS"}[c["dropFileType"]]
    hostrun.dropfiles(bbs, drop, {name: {"DOOR": "doorsys", "DOOR32": "door32"}[c["dropFileType"]]},
                      comm=(2, -1))
    srv = hostrun.listener()
    test.addCleanup(srv.close)
    fill = {"{dropFilePath}": os.path.join(drop, name), "{termHeight}": "24",
            "{srvPort}": str(srv.getsockname()[1])}
    argv = [hostrun.localise(a, bbs) for a in [c["cmd"]] + [fill.get(a, a) for a in c["args"]]]
    if c["io"] == "stdio":
        proc, line = hostrun.onpty(argv, cwd=host)
        return proc, line, line.close, None
    proc = subprocess.Popen(argv, cwd=host, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    conn, _ = srv.accept()
    line = hostrun.onsocket(conn)
    return proc, line, line.close, None


class Enigma(hostrun.HostCase):
    def test_the_guide_gives_a_menu_item_reaching_the_entries(self):
        self.assertEqual(sorted(e[0] for e in ENTRIES),
                         ["socket cp437, DOOR", "socket cp437, DOOR32", "stdio cp437, DOOR",
                          "stdio cp437, DOOR32", "stdio utf8, DOOR", "stdio utf8, DOOR32"])
        self.assertTrue(BLOCKS[0].startswith("thDoorsys: {\n"), "the entry the item names comes first")
        self.assertIn('{\n    value: { command: "TH1" }\n    action: @menu:thDoorsys\n}\n', BLOCKS)
        self.assertTrue(all("--utf8" in e[1]["args"] for e in ENTRIES if "utf8" in e[0]))

    def test_every_entry_votes_and_ends_at_a_hang_up(self):
        self.every_entry(ENTRIES, start)


if __name__ == "__main__":
    unittest.main()
