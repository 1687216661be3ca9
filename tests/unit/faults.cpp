/*
 * Swaps the platform layer's call table, plat_sys, for wrappers that ask failnow whether a call is
 * to fail and otherwise forward it to the saved table, real. A forwarded call's result goes back
 * through donow, which first runs a hook left for after the call. Rules, counts and the log are
 * file-wide state that fault_reset clears, so rules have to be set after it and results read
 * before the next reset.
 */
#include "faults.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <map>
#include <string>
#include <unistd.h>

#include "platform.h"

namespace {

// seen counts the calls this rule has matched, so nth counts from when the rule was set and not
// from fault_reset.
struct rule {
    std::string call, part;
    int nth, err, seen;
    void (*fn)();  // a hook: run instead of failing
    bool after;    // the hook runs once the call is made
};

rule rules[8];
int nrules = 0;
int hits = 0;
std::map<std::string, int> ncalls;
std::vector<fault_call> calllog;
plat_calls real;      // the table as it was before the first rule
bool inhook = false;  // calls of a hook are the test's own
void (*pending)() = nullptr;  // an after-hook of the call being made

// A rule with a path part can't match a call that has no path, such as poll. The part is a plain
// substring: "ans1" also matches "ans12".
bool matches(const rule &r, const char *call, const char *path)
{
    if (r.call != "*" && r.call != call)
        return false;
    return r.part.empty() || (path && strstr(path, r.part.c_str()));
}

// While inhook is set, failnow returns at once, so a hook's own calls are neither counted nor
// logged and can't set off the hook again.
void runhook(void (*fn)())
{
    inhook = true;
    fn();
    inhook = false;
}

// True (errno set) when this call is to fail; runs a before-hook that is due
// and keeps an after-hook for donow.
bool failnow(const char *call, const char *path)
{
    if (inhook)
        return false;
    ncalls[call]++;
    calllog.push_back({call, path ? path : ""});
    for (int i = 0; i < nrules; i++) {
        rule &r = rules[i];
        if (!matches(r, call, path))
            continue;
        // Counted before nth is tested: with nth 3 the first two matches pass, the third acts and
        // the fourth, with seen at 4, passes again.
        r.seen++;
        if (r.nth != 0 && r.seen != r.nth)
            continue;
        if (r.fn && r.after) {
            pending = r.fn;
        } else if (r.fn) {
            runhook(r.fn);
        } else {
            hits++;
            errno = r.err;
            return true;
        }
    }
    return false;
}

// The result of a call that was made, after its after-hook has run.
template <typename T> T donow(T result)
{
    // The real call was made while the argument was evaluated. Clearing pending first makes the
    // hook run once, and errno is put back because the hook's calls may change it.
    if (pending && !inhook) {
        void (*fn)() = pending;
        pending = nullptr;
        int e = errno;
        runhook(fn);
        errno = e;
    }
    return result;
}

// The path a descriptor stands for, as the kernel names it now.
const char *pathof(int fd)
{
    // The buffer is shared, so each lookup overwrites the last one. readlink adds no terminating
    // zero, hence the byte kept spare.
    static char path[4096];
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return nullptr;
    path[n] = 0;
    return path;
}

int f_open(const char *path, int flags, mode_t mode)
{
    return failnow("open", path) ? -1 : donow(real.open(path, flags, mode));
}
int f_close(int fd)
{
    // The path has to be looked up before the close, while the descriptor still has its link.
    bool fail = failnow("close", pathof(fd));
    int r = real.close(fd);  // the descriptor goes either way, as with EIO
    return fail ? -1 : donow(r);
}
ssize_t f_read(int fd, void *b, size_t n) { return failnow("read", pathof(fd)) ? -1 : donow(real.read(fd, b, n)); }
ssize_t f_write(int fd, const void *b, size_t n) { return failnow("write", pathof(fd)) ? -1 : donow(real.write(fd, b, n)); }
ssize_t f_send(int fd, const void *b, size_t n, int fl) { return failnow("send", pathof(fd)) ? -1 : donow(real.send(fd, b, n, fl)); }
ssize_t f_writenow(int fd, const void *b, size_t n) { return failnow("write", pathof(fd)) ? -1 : donow(real.writenow(fd, b, n)); }
ssize_t f_pread(int fd, void *b, size_t n, off_t o) { return failnow("pread", pathof(fd)) ? -1 : donow(real.pread(fd, b, n, o)); }
ssize_t f_pwrite(int fd, const void *b, size_t n, off_t o) { return failnow("pwrite", pathof(fd)) ? -1 : donow(real.pwrite(fd, b, n, o)); }
int f_fstat(int fd, struct stat *st) { return failnow("fstat", pathof(fd)) ? -1 : donow(real.fstat(fd, st)); }
int f_stat(const char *p, struct stat *st) { return failnow("stat", p) ? -1 : donow(real.stat(p, st)); }
int f_lstat(const char *p, struct stat *st) { return failnow("lstat", p) ? -1 : donow(real.lstat(p, st)); }
int f_ftruncate(int fd, off_t l) { return failnow("ftruncate", pathof(fd)) ? -1 : donow(real.ftruncate(fd, l)); }
int f_fdatasync(int fd) { return failnow("fdatasync", pathof(fd)) ? -1 : donow(real.fdatasync(fd)); }
int f_lock(int fd, int cmd, struct flock *fl)
{
    // Unlocking goes through the same platform call, so the lock type picks the name that rules
    // and counts see.
    const char *name = fl->l_type == F_UNLCK ? "unlock" : "lock";
    return failnow(name, pathof(fd)) ? -1 : donow(real.lock(fd, cmd, fl));
}
int f_unlink(const char *p) { return failnow("unlink", p) ? -1 : donow(real.unlink(p)); }
// Rules see only the old name, here and in f_link and f_renameat2.
int f_rename(const char *a, const char *b) { return failnow("rename", a) ? -1 : donow(real.rename(a, b)); }
int f_mkdir(const char *p, mode_t m) { return failnow("mkdir", p) ? -1 : donow(real.mkdir(p, m)); }
int f_chdir(const char *p) { return failnow("chdir", p) ? -1 : donow(real.chdir(p)); }
int f_yield() { return failnow("sched_yield", nullptr) ? -1 : donow(real.sched_yield()); }
int f_poll(struct pollfd *f, unsigned long n, int t) { return failnow("poll", nullptr) ? -1 : donow(real.poll(f, n, t)); }

int f_link(const char *a, const char *b) { return failnow("link", a) ? -1 : donow(real.link(a, b)); }
int f_renameat2(int ad, const char *a, int bd, const char *b, unsigned fl)
{
    return failnow("renameat2", a) ? -1 : donow(real.renameat2(ad, a, bd, b, fl));
}
char *f_getcwd(char *b, size_t n)
{
    return failnow("getcwd", nullptr) ? nullptr : donow(real.getcwd(b, n));
}
int f_access(const char *p, int m) { return failnow("access", p) ? -1 : donow(real.access(p, m)); }

// the clock is never made to fail: it only passes through
int f_clock(int c, struct timespec *ts) { return real.clock_gettime(c, ts); }

// Filled by position, so the order must follow the members of plat_calls.
const plat_calls FAULTY = {f_open, f_close, f_read, f_write, f_send, f_writenow, f_pread,
                           f_pwrite, f_fstat, f_stat, f_lstat, f_ftruncate, f_fdatasync, f_lock,
                           f_unlink, f_rename, f_mkdir, f_chdir, f_yield, f_poll,
                           f_link, f_renameat2, f_getcwd, f_access, f_clock};

}  // namespace

// A null pathpart matches every path. Once all the slots are taken, a further rule is dropped
// without notice.
void fault_set(const char *call, const char *pathpart, int nth, int err)
{
    if (nrules == (int)(sizeof rules / sizeof rules[0]))
        return;
    rules[nrules++] = {call, pathpart ? pathpart : "", nth, err, 0, nullptr, false};
}

void fault_hook(const char *call, const char *pathpart, int nth, void (*fn)(), bool after)
{
    if (nrules == (int)(sizeof rules / sizeof rules[0]))
        return;
    rules[nrules++] = {call, pathpart ? pathpart : "", nth, 0, 0, fn, after};
}

// The real calls go back in before the table is saved. Otherwise a second reset would save FAULTY
// as real, and each wrapper would call itself without end.
void fault_reset()
{
    plat_resetcalls();
    real = plat_sys;
    plat_sys = FAULTY;
    nrules = 0;
    hits = 0;
    ncalls.clear();
    calllog.clear();
    pending = nullptr;
    inhook = false;
}

// This clears the counts and the log too, so a test reads them while its Faults still lives.
void fault_off()
{
    fault_reset();
    plat_resetcalls();
}

// Counts are kept under the wrappers' own names, so "*" gives 0 here.
int fault_calls(const char *call)
{
    auto it = ncalls.find(call);
    return it == ncalls.end() ? 0 : it->second;
}

int fault_hits()
{
    return hits;
}

// The reference is to the live log: later calls add to it and a reset empties it.
const std::vector<fault_call> &fault_log()
{
    return calllog;
}

static void killself() { raise(SIGKILL); }

// With nth 2 and after false, the first call is made and the second never is; with after true,
// both are. If op makes fewer than nth calls it runs to its end and the status shows a normal
// exit. A failed fork gives -1.
int killedat(int nth, bool after, void (*setup)(), int (*op)())
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (setup)
            setup();
        Faults f;
        if (nth > 0)
            fault_hook("*", nullptr, nth, killself, after);
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(op());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return st;
}
