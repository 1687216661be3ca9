// thlisten: a host's telnet port for the demo and the tests.
//
//   thlisten [--once] PORT COMMAND [ARG]...
//
// Listens on 127.0.0.1:PORT only (PORT 0: any free port) and, for each caller
// who connects, runs COMMAND with the caller's connection as its standard
// input and output, the way a host hands a door the caller's socket. One
// caller at a time: while one is connected the port is closed, so a second
// caller is refused rather than left hanging. With --once it ends after the
// first caller, with COMMAND's exit status.
//
// It says on standard error "thlisten: waiting for a caller on
// 127.0.0.1:PORT" each time it listens (tests read the port from there).
// Ctrl-C hangs up a caller who is connected (the door sees the carrier go)
// and ends it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

enum { EXIT_FAIL = 1, EXIT_USAGE = 2 };

static volatile int stopping = 0;

static int onbreak()
{
    stopping = 1;
    return 1;
}

[[noreturn]] static void usage()
{
    fputs("usage: thlisten [--once] PORT COMMAND [ARG]...\n", stderr);
    exit(EXIT_USAGE);
}

// One caller: COMMAND on the connection until it ends. Returns its status.
static int serve(int conn, char **cmd)
{
    int pid = plat_spawn(cmd, conn);
    if (pid < 0) {
        fprintf(stderr, "thlisten: cannot start %s: %s\n", cmd[0], strerror(errno));
        return EXIT_FAIL;
    }
    bool hungup = false;
    for (;;) {
        int status = plat_waitchild(pid);
        if (status >= 0)
            return status;
        if (errno != EINTR) {
            fprintf(stderr, "thlisten: cannot wait for %s: %s\n", cmd[0], strerror(errno));
            return EXIT_FAIL;
        }
        if (stopping && !hungup) {
            plat_hangup(conn);
            hungup = true;
        }
    }
}

int main(int argc, char **argv)
{
    int a = 1;
    bool once = false;
    if (a < argc && strcmp(argv[a], "--once") == 0) {
        once = true;
        a++;
    }
    if (argc - a < 2)
        usage();
    char *end;
    long port = strtol(argv[a], &end, 10);
    if (end == argv[a] || *end || port < 0 || port > 65535) {
        fprintf(stderr, "thlisten: PORT wants a number from 0 to 65535, not \"%s\"\n", argv[a]);
        usage();
    }
    char **cmd = argv + a + 1;
    plat_init(onbreak);  // Ctrl-C interrupts the waits below instead of killing us

    for (;;) {
        int bound;
        int lfd = plat_listen((int)port, &bound);
        if (lfd < 0) {
            fprintf(stderr, "thlisten: cannot listen on 127.0.0.1:%ld: %s\n", port, strerror(errno));
            return EXIT_FAIL;
        }
        port = bound;  // a picked port stays the same for the next caller
        fprintf(stderr, "thlisten: waiting for a caller on 127.0.0.1:%d\n", bound);
        int conn;
        while ((conn = plat_accept(lfd)) < 0) {
            if (errno != EINTR) {
                fprintf(stderr, "thlisten: cannot take a call: %s\n", strerror(errno));
                return EXIT_FAIL;
            }
            if (stopping)
                return 0;
        }
        plat_close(lfd);  // one caller at a time
        (void)plat_nodelay(conn);  // the door sets it too; a failure costs only speed
        int status = serve(conn, cmd);
        plat_close(conn);
        if (once)
            return status;
        if (stopping)
            return 0;
    }
}
