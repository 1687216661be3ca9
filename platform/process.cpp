// Process life and clocks: the exit hook that leaves the terminal as it was
// found, the signals a Linux door meets, and the two clocks the runtime reads.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

static void atexit_hook()
{
    plat_flush();
    plat_restore();
}

// SIGHUP is the line going away: like carrier loss, end quietly with status 0.
// SIGTERM is the host (or the sysop) stopping the door: give the terminal back
// and die of the signal so the host sees why.
static void on_signal(int sig)
{
    plat_restore();
    if (sig == SIGHUP)
        _exit(0);
    signal(sig, SIG_DFL);
    raise(sig);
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
    // a write to a line that hung up must fail with EPIPE, not kill us
    signal(SIGPIPE, SIG_IGN);
}

void plat_exit(int status)
{
    std::exit(status);  // runs atexit_hook: output flushed, terminal restored
}

long plat_time()
{
    return (long)time(nullptr);
}

uint64_t plat_msclock()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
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
