#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <csignal>
#include <ctime>
#include <vector>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "doorkit.h"
#include "platform.h"

static int keypipe[2] = {-1, -1};
static int outpipe[2] = {-1, -1};

// Door code that ends the door in the test process itself (a prompt that ran
// out of keys, a limit) would end the whole run with the door's status, 0
// most often, and the rest of the test unrun would pass. There it fails the
// run; in a child of a test (inchild, the racers) the door ends as it would.
static const pid_t testpid = getpid();
static void endedintest(int status)
{
    if (getpid() != testpid)
        return;
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    fprintf(stderr, "%s.%s: the door ended the test process (status %d)\n",
            t ? t->test_suite_name() : "?", t ? t->name() : "?", status);
    _exit(1);
}
static const bool endhooked = (plat_onexit(endedintest), true);

void harness_start()
{
    harness_stop();
    if (pipe(keypipe) != 0 || pipe(outpipe) != 0)
        abort();
    // Lets harness_output stop at an empty pipe instead of waiting for more.
    fcntl(outpipe[0], F_SETFL, O_NONBLOCK);
    // Nobody drains this pipe while the door is writing in the same thread, so 1 MiB of room keeps
    // long output from blocking.
    fcntl(outpipe[1], F_SETPIPE_SZ, 1 << 20);
    plat_setio(keypipe[0], outpipe[1]);

    // a plain ANSI colour caller on node 1 of 4, level 10, 24 rows, with an
    // hour left; the test terminal already shows the normal attribute, so the
    // start values send nothing down the line
    user_misc = UM_ANSI | UM_COLOR;
    curatr = 7;
    startvalues();
    snprintf(user_name, sizeof user_name, "%s", "Test Caller");
    user_number = 1;
    user_ml = 10;
    user_rows = 24;
    sys_nodes = 4;
    node_num = 1;
    com_port = 0;
    timeleft = 3600;
    name_len = 25;
    ctrl_dir[0] = data_dir[0] = node_dir[0] = 0;
    sys_lacks = 0;  // a host that keeps the node file and the data directory
    line_fixedrows = 0;
}

void harness_keys(std::string_view keys)
{
    // After harness_hangup the descriptor is -1, so queuing another key aborts.
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = write(keypipe[1], keys.data() + done, keys.size() - done);
        if (n <= 0)
            abort();
        done += (size_t)n;
    }
}

void harness_hangup()
{
    if (keypipe[1] >= 0)
        close(keypipe[1]);
    keypipe[1] = -1;
}

std::string harness_output()
{
    // Output still buffered in the platform layer has to reach the pipe before it is read.
    plat_flush();
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(outpipe[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, (size_t)n);
    }
    return out;
}

void harness_stop()
{
    for (int *p : {keypipe, outpipe})
        for (int i = 0; i < 2; i++)
            if (p[i] >= 0) {
                close(p[i]);
                p[i] = -1;
            }
    plat_setio(0, 1);
}

// ---- keys on a clock of the test's own ---------------------------------------------

static std::vector<timedkey> arrivals;
static size_t nextarrival = 0;
static uint64_t fakems = 0;
static const uint64_t FAKE_START_MS = 1000000;  // far from 0, which means "none" to some
static plat_calls realcalls;

static int fakeclock(int clock, struct timespec *ts)
{
    if (clock != CLOCK_MONOTONIC)
        return realcalls.clock_gettime(clock, ts);
    // A clock of 1000200 ms reads as 1000 s and 200000000 ns.
    ts->tv_sec = (time_t)(fakems / 1000);
    ts->tv_nsec = (long)(fakems % 1000) * 1000000L;
    return 0;
}

static int fakepoll(struct pollfd *fds, unsigned long n, int timeout)
{
    // Input already queued is reported without moving the clock.
    int r = realcalls.poll(fds, n, 0);
    if (r != 0 || nextarrival == arrivals.size())
        return r != 0 ? r : realcalls.poll(fds, n, timeout);
    uint64_t due = FAKE_START_MS + (uint64_t)arrivals[nextarrival].at_ms;
    // With keys due at 200 ms and waits of 150, the first wait ends empty at 150 and the second
    // moves the clock to 200 and queues them. A negative timeout has no limit and goes straight to
    // the next arrival.
    if (timeout >= 0 && due > fakems + (uint64_t)timeout) {
        fakems += (uint64_t)timeout;  // nothing comes within this wait
        return 0;
    }
    if (due > fakems)
        fakems = due;
    harness_keys(arrivals[nextarrival++].keys);
    return realcalls.poll(fds, n, 0);
}

TimedKeys::TimedKeys(const std::vector<timedkey> &list)
{
    arrivals = list;
    nextarrival = 0;
    fakems = FAKE_START_MS;
    // A second TimedKeys inside this one would save fakepoll as the real poll and recurse.
    realcalls = plat_sys;
    plat_sys.poll = fakepoll;
    plat_sys.clock_gettime = fakeclock;
}

TimedKeys::~TimedKeys()
{
    // Just the two replaced entries go back, so other changes made to the table meanwhile stay.
    plat_sys.poll = realcalls.poll;
    plat_sys.clock_gettime = realcalls.clock_gettime;
}

int inchild(void (*fn)(), int seconds)
{
    pid_t pid = fork();
    if (pid < 0)
        return -2;
    if (pid == 0) {
        plat_init();
        fn();
        plat_exit(0);
    }
    // Fifty waits of 20 ms make up each second.
    for (int i = 0; i < seconds * 50; i++) {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return st;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    // Reaps the killed child so that no zombie is left.
    waitpid(pid, nullptr, 0);
    return -1;
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/tallyhold-test-XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    path = tmpl;
    oldcwd = std::filesystem::current_path();
    std::filesystem::current_path(path);
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The process leaves the directory before it is removed, and the error_code forms keep the
    // destructor from throwing.
    std::filesystem::current_path(oldcwd, ec);
    std::filesystem::remove_all(path, ec);
}

std::string show(std::string_view bytes)
{
    // A backslash is doubled below, so the typed text \e and a real ESC byte stay distinct.
    std::string s;
    char tmp[8];
    for (unsigned char c : bytes) {
        if (c == 0x1B)
            s += "\\e";
        else if (c == '\r')
            s += "\\r";
        else if (c == '\n')
            s += "\\n";
        else if (c == '\\')
            s += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            snprintf(tmp, sizeof tmp, "\\x%02X", c);
            s += tmp;
        } else
            s += (char)c;
    }
    return s;
}

std::string readfile(const char *path)
{
    std::string s;
    FILE *f = fopen(path, "rb");
    if (!f)
        return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

void writefile(const char *path, std::string_view bytes)
{
    FILE *f = fopen(path, "wb");
    // fclose is checked too, since buffered bytes may fail to reach the file only then.
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
        abort();
}

bool fileexists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}
