// Ways a door's process ends: a crash gives the caller's terminal back
// before the door dies of the signal it got.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform.h"

namespace {

// far deeper than any stack; the sum keeps every frame alive
volatile int depth = 1 << 30;
volatile uintptr_t nowhere = 8;

__attribute__((noinline)) int recurse(int n)
{
    volatile char frame[4096];
    frame[0] = (char)n;
    return n < depth ? recurse(n + 1) + frame[0] : 0;
}

void stackoverflow() { std::exit(recurse(0)); }
void badaddress() { *(volatile int *)nowhere = 1; }

TEST(Crash, TerminalGivenBackThenTheSameSignal)
{
    struct {
        const char *what;
        int sig;
        void (*crash)();  // nullptr: the signal is raised
    } cases[] = {
        {"SIGSEGV", SIGSEGV, nullptr}, {"SIGBUS", SIGBUS, nullptr},
        {"SIGFPE", SIGFPE, nullptr},   {"SIGILL", SIGILL, nullptr},
        {"SIGABRT", SIGABRT, nullptr}, {"SIGQUIT", SIGQUIT, nullptr},
        {"bad address", SIGSEGV, badaddress}, {"stack overflow", SIGSEGV, stackoverflow},
    };
    for (auto &c : cases) {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios before;
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        ASSERT_TRUE(before.c_lflag & ECHO);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            rlimit none = {0, 0};
            setrlimit(RLIMIT_CORE, &none);  // no core files from the test
            plat_setio(slave, slave);
            plat_init();
            plat_rawmode();
            termios raw;
            if (tcgetattr(slave, &raw) != 0 || (raw.c_lflag & (ECHO | ICANON)))
                _exit(3);  // raw mode never came on: nothing to give back
            if (c.crash)
                c.crash();
            else
                raise(c.sig);
            _exit(4);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig)
            << c.what << ": status " << st;
        termios after;
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), before.c_lflag & (ECHO | ICANON | ISIG))
            << c.what << ": the terminal was left raw";
        EXPECT_EQ(after.c_oflag & OPOST, before.c_oflag & OPOST) << c.what;
        close(slave);
        close(master);
    }
}

}  // namespace
