"""The guide's Envy entry, started as Envy starts a door: its `script` run
with execvp as one program path, the node number its only argument, in
Envy's run directory, on an 80x24 pseudo-terminal, with the DOOR32.SYS (comm
type 0) in tmp/NODE/ under the run directory."""
import os
import unittest

import hostrun

SCRIPT = hostrun.script("tallyhold-envy")
# (what, the script as the sysop installs it)
ENTRIES = [
    ("UTF-8 callers", SCRIPT),
    ("PC-character-set callers: the copy without --utf8", SCRIPT.replace(" --utf8", "")),
]


def start(test, bbs, entry):
    run = os.path.join(bbs.root, "envy")
    path = hostrun.install(hostrun.localise(entry[1], bbs, **{"/bbs/envy": run}),
                           os.path.join(run, "bin", "tallyhold-envy"))
    hostrun.dropfiles(bbs, os.path.join(run, "tmp", "1"), {"DOOR32.SYS": "door32"}, comm=(0, 0))
    proc, line = hostrun.onpty([path, "1"], cwd=run)
    return proc, line, line.close, None


class Envy(hostrun.HostCase):
    def test_the_guide_shows_the_script_and_names_it(self):
        guide = hostrun.section("Envy")
        self.assertTrue(hostrun.shown(SCRIPT, guide), "the guide shows docs/hosts/tallyhold-envy")
        self.assertIn('    script = "/bbs/envy/bin/tallyhold-envy"\n', guide)
        self.assertIn(" --utf8 ", SCRIPT, "the script is the UTF-8 callers' entry")

    def test_every_entry_votes_and_ends_at_a_hang_up(self):
        self.every_entry(ENTRIES, start)


if __name__ == "__main__":
    unittest.main()
