"""The door needs the C library alone at run time: its dynamic section names
no C++ runtime library (libstdc++, libgcc_s) nor libm, which would double
its memory at the menu, and none of them is mapped into a door at its main
menu. A sanitizer build links the sanitizers' runtimes, which need them:
there the test says so and skips."""
import re
import subprocess
import unittest

from bbs import DOOR, Bbs

RUNTIMES = re.compile(r"^(libstdc\+\+|libgcc_s|libm)\.so")
SANITIZERS = re.compile(r"^lib(asan|ubsan|tsan|lsan)\.so")


def needed(path):
    """The libraries the dynamic section of the program at path names."""
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True,
                         timeout=30).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


class Linkage(unittest.TestCase):
    def setUp(self):
        try:
            self.needed = needed(DOOR)
        except FileNotFoundError:
            self.skipTest("readelf (binutils) not found")
        if any(SANITIZERS.match(n) for n in self.needed):
            self.skipTest("a sanitizer build: its runtimes need the C++ libraries")

    def test_the_door_names_the_c_library_alone(self):
        self.assertIn("libc.so.6", self.needed)
        self.assertEqual([n for n in self.needed if RUNTIMES.match(n)], [], self.needed)

    def test_a_door_at_its_menu_has_no_cxx_runtime_mapped(self):
        with Bbs(nodes=1) as bbs:
            bbs.logon(1, user=1)
            door = bbs.door(1)
            door.expect(b"uit: ")
            with open("/proc/%d/maps" % door.child.pid) as f:
                libs = sorted({line.split()[-1].rsplit("/", 1)[-1] for line in f
                               if ".so" in line})
            door.send(b"Q")
            self.assertEqual(door.wait(), 0)
        self.assertIn("libc.so.6", libs)
        self.assertEqual([n for n in libs if RUNTIMES.match(n)], [], libs)


if __name__ == "__main__":
    unittest.main()
