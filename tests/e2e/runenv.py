"""How the end-to-end tests start the programs they test: which build they
come from, and the preloads that drive their clock or take their record
locks away.

The build directory comes from TALLYHOLD_BUILD (ctest sets it, for the plain
build and for the sanitizer build alike), else ../../build from this file.
"""
import glob
import os
import sysconfig

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("TALLYHOLD_BUILD")
                        or os.path.join(HERE, "..", "..", "build"))
NOLOCKS_LIB = os.path.join(BUILD, "libnolocks.so")  # every record lock fails with ENOLCK


def preload(lib):
    """Environment additions that load `lib` ahead of everything else. The
    address sanitizer refuses a library ahead of its own runtime unless told
    that the order is meant; other programs ignore the setting."""
    asan = os.environ.get("ASAN_OPTIONS")
    return {"LD_PRELOAD": lib,
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}


def faketime_lib():
    """libfaketime as installed for this machine's architecture (tools/deps.sh
    installs it), else wherever one is found."""
    arch = sysconfig.get_config_var("MULTIARCH") or "*"
    for pattern in ("/usr/lib/%s/faketime/libfaketime.so.1" % arch,
                    "/usr/lib/*/faketime/libfaketime.so.1",
                    "/usr/lib/faketime/libfaketime.so.1",
                    "/usr/local/lib/faketime/libfaketime.so.1"):
        found = sorted(glob.glob(pattern))
        if found:
            return found[0]
    raise AssertionError("libfaketime not found: run `make deps` (Debian package faketime)")


def faketime_env(speed):
    """Environment additions for a program whose clock runs `speed` times as fast."""
    env = preload(faketime_lib())
    env.update(FAKETIME="+0 x%s" % speed, FAKETIME_NO_CACHE="1")
    return env


NOBODY = 65534  # the unprivileged user a root test run hands a tree to


def unprivileged(tree):
    """The command prefix that runs a program where file modes hold: as
    root, which ignores them, the tree is given to user nobody and the
    program runs as nobody; as anyone else, as that user."""
    if os.geteuid() != 0:
        return []
    for top, dirs, files in os.walk(tree):
        for name in [top] + [os.path.join(top, n) for n in dirs + files]:
            os.lchown(name, NOBODY, NOBODY)
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"]
