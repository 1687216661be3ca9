// report --output FILE: the report written whole or not at all, by one
// writer at a time, so a host showing FILE as a logon bulletin never shows
// it half-written and two writers never write it together.
//
// Each round writes the report into FILE.tmp beside it, flushes it to disk
// and renames it over FILE: a reader opens either the old file or the new
// one, and a writer killed at any step leaves the old one (and at most a
// FILE.tmp, written afresh by the next round).
//
// The writers (the doors after every change, the sysop from his shell or
// cron) meet at FILE.lock: byte 0 is the writers' lock, byte 1 a mark, "a
// change came while you wrote". A door's writer (--nowait) never waits for
// the lock: finding it held, it sets the mark and tries once more; the
// holder, after each round, lets the lock go and then looks at the mark,
// and when it is set takes the lock again and writes once more. So the
// change of a writer that went away is always in a round that began after
// it: either the holder's next one, or that of the writer that took the
// lock between. A round is only ever repeated for a change made while the
// last one ran, so the rounds end when the changes do.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "admin.h"
#include "platform.h"

enum { OUT_LOCK = 0, OUT_MARK = 1 };

static void lockfail(const std::string &name)
{
    die("cannot lock %s: %s", name.c_str(), strerror(errno));
}

static void setmark(int fd, const std::string &name, bool on)
{
    uint8_t b = on ? 1 : 0;
    if (plat_pwrite(fd, &b, 1, OUT_MARK) != 1)
        die("cannot write %s: %s", name.c_str(), strerror(errno));
}

static bool marked(int fd, const std::string &name)
{
    uint8_t b = 0;
    long n = plat_pread(fd, &b, 1, OUT_MARK);
    if (n < 0)
        die("cannot read %s: %s", name.c_str(), strerror(errno));
    return n == 1 && b != 0;
}

// 1 taken, 0 another writer holds it
static int trylock(int fd, const std::string &name)
{
    if (plat_lock(fd, OUT_LOCK, 1) == 0)
        return 1;
    if (errno != EAGAIN && errno != EACCES)
        lockfail(name);
    return 0;
}

// One round: standard output goes into FILE.tmp for write(), which is then
// flushed and given FILE's name. The old FILE's permissions are kept (a
// sysop may have set them for his host); a new FILE is readable by all, as
// a host running as another account must read it, whatever the umask.
static void writeonce(const char *path, const std::function<void()> &write)
{
    std::string tmp = std::string(path) + ".tmp";
    int mode = plat_filemode(path);
    if (mode < 0)
        mode = 0644;
    outputpending(tmp.c_str(), path);
    int fd = plat_open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        die("cannot write %s: %s", tmp.c_str(), strerror(errno));
    fflush(stdout);
    if (plat_dupto(fd, 1) != 0)
        die("cannot write %s: %s", tmp.c_str(), strerror(errno));
    plat_setio(0, 1);  // the door's output, for the ansi form, starts afresh on it
    write();
    if (fflush(stdout) != 0 || ferror(stdout))
        die("cannot write %s: %s", tmp.c_str(), strerror(errno));
    if (plat_fchmod(fd, mode) != 0 || plat_datasync(fd) != 0)
        die("cannot write %s: %s", tmp.c_str(), strerror(errno));
    if (plat_rename(tmp.c_str(), path) != 0)
        die("cannot rename %s to %s: %s", tmp.c_str(), path, strerror(errno));
    outputpending(nullptr, nullptr);
    plat_close(fd);
}

void reportto(const char *path, bool nowait, const std::function<void()> &write)
{
    std::string name = std::string(path) + ".lock";
    int fd = plat_open(name.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0)
        die("cannot open %s: %s", name.c_str(), strerror(errno));
    if (nowait && !trylock(fd, name)) {
        setmark(fd, name, true);
        if (!trylock(fd, name))
            return;  // the holder sees the mark once it lets go, and writes again
    } else if (!nowait && plat_lockwait(fd, OUT_LOCK, 1) != 0) {
        lockfail(name);
    }
    for (;;) {
        setmark(fd, name, false);  // this round sees every change made before here
        writeonce(path, write);
        if (plat_unlock(fd, OUT_LOCK, 1) != 0)
            lockfail(name);
        if (!marked(fd, name) || !trylock(fd, name))
            break;  // no change since, or a writer that came after took it
    }
    plat_close(fd);
}
