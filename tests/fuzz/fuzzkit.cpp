#include "fuzzkit.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "door.h"
#include "doorkit.h"
#include "platform.h"
#include "tallylog.h"

namespace {

std::set<int> startfds;
std::jmp_buf backhere;
int keysfd = -1;

std::set<int> openfds()
{
    std::set<int> fds;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return fds;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            fds.insert(atoi(e->d_name));
    fds.erase(dirfd(d));
    closedir(d);
    return fds;
}

int nosync(int) { return 0; }
int noyield() { return 0; }

// A fuzzed file can name a path (a drop file's directories, the settings'
// log file): the door works in the scratch directory alone, and outside it
// nothing exists for it, so its own handling of a missing file still runs
// (a denial would be waited for, seconds an input).
bool outside(const char *path, const char *other = "")
{
    for (const char *p : {path, other})
        if (!p || p[0] == '/' || strstr(p, "..")) {
            errno = ENOENT;
            return true;
        }
    return false;
}

int (*realopen)(const char *, int, mode_t);
int (*realunlink)(const char *);
int (*realrename)(const char *, const char *);
int (*realmkdir)(const char *, mode_t);
int (*reallink)(const char *, const char *);
int (*realrenameat2)(int, const char *, int, const char *, unsigned);

int scratchopen(const char *path, int flags, mode_t mode)
{
    return outside(path) ? -1 : realopen(path, flags, mode);
}
int scratchunlink(const char *path) { return outside(path) ? -1 : realunlink(path); }
int scratchrename(const char *from, const char *to)
{
    return outside(from, to) ? -1 : realrename(from, to);
}
int scratchmkdir(const char *path, mode_t mode)
{
    return outside(path) ? -1 : realmkdir(path, mode);
}
int scratchlink(const char *from, const char *to)
{
    return outside(from, to) ? -1 : reallink(from, to);
}
int scratchrenameat2(int fromdir, const char *from, int todir, const char *to, unsigned flags)
{
    return outside(from, to) ? -1 : realrenameat2(fromdir, from, todir, to, flags);
}

// the scratch directory stays the one every run starts in
int nochdir(const char *)
{
    errno = EACCES;
    return -1;
}

[[noreturn]] void jumpback(int) { std::longjmp(backhere, 1); }

}  // namespace

void fuzz_init()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static char dir[] = "/tmp/tallyhold-fuzz-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        abort();
    // the scratch folder goes with the run (a crash keeps it, with its files)
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    // the fuzzer's own handlers come after these and stay: plat_init runs once
    plat_init();
    // durability is not what is fuzzed: a flush would only cost time
    plat_sys.fdatasync = nosync;
    // one process, nobody to give the processor to: a retry loop runs all its
    // turns (a record past the end of NODE.DAB is tried 100 times) without a
    // trip into the scheduler for each
    plat_sys.sched_yield = noyield;
    realopen = plat_sys.open;
    plat_sys.open = scratchopen;
    realunlink = plat_sys.unlink;
    plat_sys.unlink = scratchunlink;
    realrename = plat_sys.rename;
    plat_sys.rename = scratchrename;
    realmkdir = plat_sys.mkdir;
    plat_sys.mkdir = scratchmkdir;
    reallink = plat_sys.link;
    plat_sys.link = scratchlink;
    realrenameat2 = plat_sys.renameat2;
    plat_sys.renameat2 = scratchrenameat2;
    plat_sys.chdir = nochdir;
    startfds = openfds();
}

std::vector<std::string> fuzz_parts(const uint8_t *data, size_t size, int n)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (int i = 0; i < n - 1; i++) {
        size_t len = 0;
        if (at + 2 <= size)
            len = data[at] | (size_t)data[at + 1] << 8;
        at = at + 2 < size ? at + 2 : size;
        len = len < size - at ? len : size - at;
        parts.emplace_back((const char *)data + at, len);
        at += len;
    }
    parts.emplace_back((const char *)data + at, size - at);
    return parts;
}

void fuzz_clear()
{
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(".", ec))
        std::filesystem::remove_all(e.path(), ec);
}

void fuzz_file(const char *name, const std::string &bytes)
{
    if (bytes.empty())
        return;
    std::filesystem::path p(name);
    std::error_code ec;
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), ec);
    FILE *f = fopen(name, "wb");
    if (!f)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

void fuzz_line(const std::string &keys)
{
    // the keys from a file (a dot file, which the door never finds): it reads
    // as the keys, then as a line that ended
    fuzz_file(".keys", keys);
    keysfd = open(".keys", O_RDONLY | O_CLOEXEC);
    if (keysfd < 0)
        keysfd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // FUZZ_OUT=FILE keeps what the door sent, to see what an input does
    const char *show = getenv("FUZZ_OUT");
    int out = show ? open(show, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)
                   : open("/dev/null", O_WRONLY | O_CLOEXEC);
    plat_setio(keysfd, out);
}

void fuzz_run(void (*fn)())
{
    plat_onexit(jumpback);
    if (setjmp(backhere) == 0)
        fn();
    plat_onexit(nullptr);
    plat_atend(nullptr);  // the log's end line, set by the settings' start
    plat_atsignal(nullptr);
    onstartfail = nullptr;
    plat_flush();
    plat_restore();
    // what the process exit would close and free
    textdrop();
    nameclose();  // kept open for the run: the next run must not read through its number
    for (int fd : openfds())
        if (!startfds.count(fd))
            plat_close(fd);  // the platform forgets the locks it held there
    ballotqn = ballotan = ballottl = ans = nodefile = logfd = -1;
    if (xtrn) {
        for (unsigned i = 0; i < total_xtrns; i++)
            free(xtrn[i]);
        free(xtrn);
        xtrn = nullptr;
    }
    total_xtrns = 0;
    plat_setio(0, 1);
}
