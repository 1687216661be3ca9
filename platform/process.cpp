// Process life and clocks: the exit hook that leaves the terminal as it was
// found, the signals a Linux door meets, and the two clocks the runtime reads.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static void atexit_hook()
{
    plat_flush();
    plat_restore();
}

// SIGHUP is the line going away: like carrier loss, end quietly with status 0.
// SIGTERM is the host (or the sysop) stopping the door: give the terminal back
// and die of the signal so the host sees why.
static void (*signalfn)(int) = nullptr;

void plat_atsignal(void (*fn)(int sig)) { signalfn = fn; }

static void on_signal(int sig)
{
    if (signalfn)
        signalfn(sig);
    plat_restore();
    if (sig == SIGHUP)
        _exit(0);
    signal(sig, SIG_DFL);
    raise(sig);
}

// A crash, or a quit from the keyboard of the machine: the caller's terminal
// is given back (tcsetattr is safe inside a signal handler; nothing here
// flushes or allocates), then the door dies of the same signal, so the host
// and a core dump see what happened. The handler has a stack of its own: a
// stack overflow is a SIGSEGV too.
static const int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

static void on_crash(int sig)
{
    if (signalfn)
        signalfn(sig);
    plat_restore();
    signal(sig, SIG_DFL);
    raise(sig);  // delivered as the handler returns; a fault also comes back at once
}

static void crashhandlers()
{
    static char altstack[64 * 1024];
    stack_t ss = {};
    ss.ss_sp = altstack;
    ss.ss_size = sizeof altstack;
    // without a stack of its own only an overflow goes uncaught
    bool own = sigaltstack(&ss, nullptr) == 0;
    struct sigaction sa = {};
    sa.sa_handler = on_crash;
    sa.sa_flags = own ? SA_ONSTACK : 0;
    sigemptyset(&sa.sa_mask);
    for (int sig : CRASH_SIGNALS)
        sigaction(sig, &sa, nullptr);
}

// Ctrl-C and Ctrl-Break: the hook decides, and every hook so far goes on.
static int (*breakhook)() = nullptr;

static void on_break(int)
{
    if (breakhook)
        (void)breakhook();
}

void plat_init(int (*onbreak)())
{
    if (onbreak)
        breakhook = onbreak;
    static bool done = false;
    if (done)
        return;
    done = true;
    atexit(atexit_hook);
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = on_break;
    sigaction(SIGINT, &sa, nullptr);
    crashhandlers();
    // a write to a line that hung up must fail with EPIPE, not kill us
    signal(SIGPIPE, SIG_IGN);
}

static void (*exithook)(int) = nullptr;

void plat_onexit(void (*hook)(int status))
{
    exithook = hook;
}

static void (*endfn)(int, const char *) = nullptr;

void plat_atend(void (*fn)(int status, const char *why)) { endfn = fn; }

void plat_exit(int status, const char *why)
{
    if (endfn)
        endfn(status, why);
    if (exithook)
        exithook(status);
    std::exit(status);  // runs atexit_hook: output flushed, terminal restored
}

long plat_time()
{
    return (long)time(nullptr);
}

void plat_localtime(long t, struct tm *out)
{
    time_t tt = (time_t)t;
    if (!localtime_r(&tt, out))
        memset(out, 0, sizeof *out);
}

long plat_mklocal(struct tm *in)
{
    in->tm_isdst = -1;  // the zone's rule decides, as a caller's wall clock does
    struct tm want = *in;
    time_t t = mktime(in);
    // mktime carries an impossible date over (31 April to 1 May): refused
    if (t == (time_t)-1 || in->tm_mday != want.tm_mday || in->tm_mon != want.tm_mon ||
        in->tm_year != want.tm_year)
        return -1;
    return (long)t;
}

uint64_t plat_msclock()
{
    timespec ts;
    if (plat_sys.clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;  // cannot fail for this clock; a test's clock may
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

void plat_yield()
{
    plat_sys.sched_yield();
}

void plat_sleepms(unsigned ms)
{
    plat_flush();
    timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The grandchild of a fork twice over: the helper between exits at once and
// is reaped here, so the program is the init process's (or the host's
// subreaper's) to reap, and this process never waits on it. Only calls safe
// after fork in the children, and _exit, never exit: our atexit hook would
// flush the caller's output buffer a second time.
static void freechild(char *const argv[])
{
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
        _exit(127);
    // a caller's socket or terminal held open in the program would keep
    // his line from hanging up until it ended
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
        long most = sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < (most > 0 && most < 65536 ? most : 65536); fd++)
            close((int)fd);
    }
    // what we ignore or block would stay so across exec
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    static const int GIVEBACK[] = {SIGPIPE, SIGINT, SIGHUP, SIGTERM, SIGCHLD};
    for (int sig : GIVEBACK)
        signal(sig, SIG_DFL);
    execv(argv[0], argv);
    _exit(127);
}

int plat_spawnfree(char *const argv[])
{
    pid_t helper = fork();
    if (helper < 0)
        return -1;
    if (helper == 0) {
        setsid();  // its own session: our line's hang-up is not its
        pid_t pid = fork();
        if (pid == 0)
            freechild(argv);
        _exit(pid < 0 ? 1 : 0);
    }
    int status;
    while (waitpid(helper, &status, 0) < 0) {
        if (errno == ECHILD)
            return 0;  // a host that ignores SIGCHLD: the helper was reaped for us
        if (errno != EINTR)
            return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        errno = EAGAIN;  // the helper could not fork
        return -1;
    }
    return 0;
}

int plat_selfpath(char *buf, size_t len)
{
    ssize_t n = readlink("/proc/self/exe", buf, len);
    if (n < 0 || (size_t)n >= len)
        return -1;
    buf[n] = 0;
    return 0;
}
