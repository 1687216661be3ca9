"""make install into a scratch folder: the programs, the man page and the
sysop's guide where a sysop looks for them, the installed door starting a
caller from there, and make uninstall taking it all away again."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from runenv import BUILD

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MANIFEST = os.path.join(BUILD, "install_manifest.txt")


def make(*args):
    # a make of our own, not a part of the one that may be running the tests
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    run = subprocess.run(["make", "-s", "-C", ROOT, "BUILD=" + BUILD] + list(args), env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    if run.returncode != 0:
        raise AssertionError("make %s failed: %s" % (" ".join(args), run.stderr.decode()))
    return run


def files_under(top):
    return sorted(os.path.relpath(os.path.join(d, f), top)
                  for d, _, fs in os.walk(top) for f in fs)


class Install(unittest.TestCase):
    def setUp(self):
        # a sysop's own make install keeps its manifest, so make uninstall still works
        if os.path.exists(MANIFEST):
            with open(MANIFEST, "rb") as f:
                kept = f.read()

            def restore():
                with open(MANIFEST, "wb") as f:
                    f.write(kept)
            self.addCleanup(restore)

    def test_install_start_and_uninstall(self):
        for prefix in ("/usr/local", "/opt/tallyhold"):
            with self.subTest(prefix=prefix):
                dest = tempfile.mkdtemp(prefix="tallyhold-dest-")
                self.addCleanup(shutil.rmtree, dest, True)
                make("install", "DESTDIR=" + dest, "PREFIX=" + prefix)
                top = prefix.lstrip("/")
                want = [os.path.join(top, p) for p in (
                    "bin/tallyhold", "bin/tallyhold-admin", "bin/thbbs", "bin/thlisten",
                    "share/doc/tallyhold/README.md", "share/doc/tallyhold/SYSOP.md",
                    "share/doc/tallyhold/tallyhold.ini.example",
                    "share/doc/tallyhold/texts.txt", "share/doc/tallyhold/texts.de.txt",
                    "share/doc/tallyhold/screens/menu.ans",
                    "share/doc/tallyhold/screens/menu.asc",
                    "share/doc/tallyhold/hosts/tallyhold-envy",
                    "share/doc/tallyhold/hosts/tallyhold-magicka-pty",
                    "share/doc/tallyhold/hosts/tallyhold-magicka-sock",
                    "share/man/man1/tallyhold-admin.1", "share/man/man1/tallyhold.1")]
                got = files_under(dest)
                self.assertEqual(sorted(got), sorted(want))
                bindir = os.path.join(dest, top, "bin")
                mandir = os.path.join(dest, top, "share/man/man1")
                pages = {name: open(os.path.join(mandir, name), "rb").read()
                         for name in os.listdir(mandir)}
                self.assertTrue(pages["tallyhold.1"].startswith(b".TH TALLYHOLD 1 "))
                for prog in os.listdir(bindir):
                    self.assertTrue(os.access(os.path.join(bindir, prog), os.X_OK), prog)
                    # a page of its own, or a part of the door's page
                    self.assertTrue(prog + ".1" in pages or b"\n.B %s " % prog.encode()
                                    in pages["tallyhold.1"], prog)
                # the guide's host scripts, as in the source tree and ready to run
                hosts = os.path.join(dest, top, "share/doc/tallyhold/hosts")
                for name in os.listdir(hosts):
                    self.assertTrue(os.access(os.path.join(hosts, name), os.X_OK), name)
                    with open(os.path.join(hosts, name), "rb") as f, \
                            open(os.path.join(ROOT, "docs/hosts", name), "rb") as g:
                        self.assertEqual(f.read(), g.read(), name)
                self.versions(bindir, pages)
                # the texts files: the door's own table, and the translation sound
                docdir = os.path.join(dest, top, "share/doc/tallyhold")
                admin = os.path.join(bindir, "tallyhold-admin")
                table = subprocess.run([admin, "texts", "--defaults"], capture_output=True,
                                       check=True).stdout
                with open(os.path.join(docdir, "texts.txt"), "rb") as f:
                    self.assertEqual(f.read(), table)
                checked = subprocess.run([admin, "texts", os.path.join(docdir, "texts.de.txt")],
                                         capture_output=True)
                self.assertEqual((checked.returncode, checked.stderr), (0, b""))

                self.caller_votes(bindir)

                make("uninstall", "DESTDIR=" + dest)
                self.assertEqual(files_under(dest), [])
                self.assertFalse(os.path.exists(os.path.join(dest, top, "share/doc/tallyhold")))

    def caller_votes(self, bindir):
        """The installed host stand-in lays out a BBS, the installed door runs
        there with its keys from a pipe, and the vote is in the files."""
        door = os.path.join(bindir, "tallyhold")
        thbbs = os.path.join(bindir, "thbbs")
        bbs = tempfile.mkdtemp(prefix="tallyhold-installed-")
        self.addCleanup(shutil.rmtree, bbs, True)
        for args in (["setup", bbs, "--sample"],
                     ["logon", bbs, "1", "--user", "2", "--term", "N", "--dropfile", "door32"]):
            subprocess.run([thbbs] + args, check=True, stdin=subprocess.DEVNULL, timeout=30)
        run = subprocess.run([door, "../node1/"], cwd=os.path.join(bbs, "ballot"),
                             input=b"V1\r2\r qQ", capture_output=True, timeout=30)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertIn(b"Vote Entered\r\n", run.stdout)

    def versions(self, bindir, pages):
        """One version: the project's, in both programs and both pages."""
        with open(os.path.join(ROOT, "CMakeLists.txt"), "rb") as f:
            version = re.search(rb"project\(tallyhold VERSION (\S+)", f.read()).group(1)
        for prog, want in (("tallyhold", b"tallyhold %s\n"),
                           ("tallyhold-admin", b"tallyhold-admin (Kestrava Tallyhold) %s\n")):
            run = subprocess.run([os.path.join(bindir, prog), "--version"], capture_output=True,
                                 timeout=30)
            self.assertEqual(run.stdout, want % version)
        for name, page in pages.items():
            self.assertRegex(page.split(b"\n")[0], rb'^\.TH \S+ 1 \S+ "[^"]* %s" ' % re.escape(version),
                             name)


if __name__ == "__main__":
    unittest.main()
