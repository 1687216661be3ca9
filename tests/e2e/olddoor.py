"""The door as it was at commit 248a2af (before callers' polls), built once
from the repository's history into the build directory: the compatibility
tests run it on the new door's files, the benchmarks beside this build."""
import os
import shutil
import subprocess

from runenv import BUILD

OLD = "248a2af"
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OLD_DIR = os.path.join(BUILD, "old-" + OLD)
OLD_DOOR = os.path.join(OLD_DIR, "build", "tallyhold")


def build_old():
    """The old door, built once into this build directory; None with why not."""
    if os.path.exists(OLD_DOOR):
        return None
    try:
        src = subprocess.run(["git", "-C", REPO, "archive", OLD], capture_output=True, timeout=60)
        if src.returncode != 0:
            return "commit %s not in the history" % OLD
        shutil.rmtree(OLD_DIR, ignore_errors=True)
        os.makedirs(OLD_DIR)
        subprocess.run(["tar", "-x", "-C", OLD_DIR], input=src.stdout, check=True, timeout=60)
        build = os.path.join(OLD_DIR, "build")
        subprocess.run(["cmake", "-S", OLD_DIR, "-B", build, "-DTALLYHOLD_E2E=OFF"], check=True,
                       capture_output=True, timeout=120)
        subprocess.run(["cmake", "--build", build, "-j4", "--target", "tallyhold"], check=True,
                       capture_output=True, timeout=300)
    except (OSError, subprocess.SubprocessError) as e:
        return "cannot build the door of %s: %s" % (OLD, e)
    return None


if __name__ == "__main__":
    # bench/run.sh: the old door's build directory, or why there is none
    why = build_old()
    print(why or os.path.dirname(OLD_DOOR))
    raise SystemExit(1 if why else 0)
