// Shared files: names, sharing modes and region locks between processes,
// nopen's retries, fexist/flength, username and printfile.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "doorkit.h"
#include "harness.h"
#include "platform.h"

namespace {

// A child process that opens `name` with the given sharing mode (or locks a
// region), tells the parent it holds it, then holds it for `ms`.
struct Holder {
    pid_t pid = -1;
    Holder(const char *name, int oflags, int share, int64_t lockoff, int64_t locklen, int ms)
    {
        int p[2];
        if (pipe(p) != 0)
            abort();
        pid = fork();
        if (pid == 0) {
            close(p[0]);
            int fd = plat_sopen(name, oflags, share);
            if (fd < 0 || (locklen && plat_lock(fd, lockoff, locklen) != 0))
                _exit(3);
            if (write(p[1], "x", 1) != 1)
                _exit(4);
            usleep((useconds_t)ms * 1000);
            _exit(0);
        }
        close(p[1]);
        char c;
        if (read(p[0], &c, 1) != 1)
            ADD_FAILURE() << "holder could not take the file";
        close(p[0]);
    }
    ~Holder()
    {
        int st;
        waitpid(pid, &st, 0);
    }
};

TEST(Platform, DosNamesFindFilesInAnyCase)
{
    TempDir dir;
    mkdir("Data", 0777);
    mkdir("Data/user", 0777);
    writefile("Data/user/Name.Dat", "x");
    char out[256];
    plat_path("DATA\\USER\\NAME.DAT", out, sizeof out);
    EXPECT_STREQ(out, "Data/user/Name.Dat");
    plat_path("DATA\\MSGS\\N003.MSG", out, sizeof out);  // new names keep their spelling
    EXPECT_STREQ(out, "Data/MSGS/N003.MSG");
    EXPECT_EQ(fexist("data\\USER\\name.dat"), 1);
}

TEST(Platform, FindFirstMatchesOrdinaryFilesWithWildcards)
{
    TempDir dir;
    writefile("ANS7", "1234567");
    writefile("ballotqn.dat", "");
    writefile(".hidden", "x");
    mkdir("ANSDIR", 0777);
    EXPECT_EQ(fexist("ans?"), 1);
    EXPECT_EQ(fexist("*.DAT"), 1);
    EXPECT_EQ(fexist("ANSDIR"), 0);
    EXPECT_EQ(fexist(".hidden"), 0);
    EXPECT_EQ(fexist("nothing*"), 0);
    EXPECT_EQ(flength("ans7"), 7);
    EXPECT_EQ(flength("ballotqn.dat"), 0);
    EXPECT_EQ(flength("missing"), -1);
}

TEST(Platform, SharingModesBetweenProcesses)
{
    TempDir dir;
    writefile("F", "data");
    struct {
        int hold_flags, hold_share, open_flags, open_share;
        bool denied;
    } cases[] = {
        {O_RDONLY, SH_DENYWR, O_RDONLY, SH_DENYWR, false},  // readers share
        {O_RDONLY, SH_DENYWR, O_WRONLY, SH_DENYALL, true},  // a writer waits for readers
        {O_RDWR, SH_DENYALL, O_RDONLY, SH_DENYWR, true},    // a reader waits for a writer
        {O_RDWR, SH_DENYALL, O_RDWR, SH_DENYNONE, false},   // deny-none takes no part
    };
    for (const auto &c : cases) {
        Holder h("F", c.hold_flags, c.hold_share, 0, 0, 300);
        int fd = plat_sopen("F", c.open_flags, c.open_share);
        EXPECT_EQ(fd < 0, c.denied);
        if (fd < 0)
            EXPECT_EQ(errno, EACCES);
        else
            plat_close(fd);
    }
}

TEST(Platform, TruncationWaitsForTheSharingLock)
{
    TempDir dir;
    writefile("F", "keep me");
    {
        Holder h("F", O_RDONLY, SH_DENYWR, 0, 0, 300);
        EXPECT_LT(plat_sopen("F", O_WRONLY | O_TRUNC, SH_DENYALL), 0);
    }
    EXPECT_EQ(flength("F"), 7);
}

TEST(Platform, LockedRegionCanBeNeitherLockedNorRead)
{
    TempDir dir;
    writefile("NODE.DAB", std::string(45, 'n'));
    Holder h("NODE.DAB", O_RDWR, SH_DENYNONE, 15, 15, 300);
    int fd = plat_sopen("NODE.DAB", O_RDWR, SH_DENYNONE);
    ASSERT_GE(fd, 0);
    char buf[15];
    EXPECT_NE(plat_lock(fd, 15, 15), 0);
    EXPECT_EQ(plat_lockedread(fd, buf, 15, 15), -1);
    EXPECT_EQ(plat_lockedread(fd, buf, 15, 0), 15);  // other records are free
    // our own lock does not keep us out, nor does reading weaken it
    ASSERT_EQ(plat_lock(fd, 30, 15), 0);
    EXPECT_EQ(plat_lockedread(fd, buf, 15, 30), 15);
    int other = plat_sopen("NODE.DAB", O_RDWR, SH_DENYNONE);
    EXPECT_NE(plat_lock(other, 30, 15), 0);
    plat_unlock(fd, 30, 15);
    EXPECT_EQ(plat_lock(other, 30, 15), 0);
    plat_close(other);
    plat_close(fd);
}

TEST(Nopen, MissingFileFailsAtOnceWithoutMessage)
{
    TempDir dir;
    TestLine line;
    EXPECT_EQ(nopen("missing", O_RDONLY), -1);
    EXPECT_EQ(harness_output(), "");
}

TEST(Nopen, GivesUpAfterFiftyOneDeniedAttempts)
{
    TempDir dir;
    TestLine line;
    writefile("F", "x");
    Holder h("F", O_RDWR, SH_DENYALL, 0, 0, 5000);
    EXPECT_EQ(nopen("F", O_RDONLY), -1);
    EXPECT_EQ(show(harness_output()), show("\a\r\r\nNOPEN: ACCESS DENIED\r\r\n\a"));
}

TEST(Nopen, CollisionMessageWhenLateSuccess)
{
    TempDir dir;
    TestLine line;
    writefile("F", "x");
    // 10 immediate retries, then at least 50 ms before each: released after
    // 1.8 s, the open succeeds after at most 46 denials, and after more than
    // 26 unless each wait overran by half
    Holder h("F", O_RDWR, SH_DENYALL, 0, 0, 1800);
    int fd = nopen("F", O_RDONLY);
    EXPECT_GE(fd, 0);
    std::string out = harness_output();
    EXPECT_EQ(out.rfind("\r\r\nNOPEN COLLISION - File: F Count: ", 0), 0u) << show(out);
    int count = atoi(out.c_str() + 36);
    EXPECT_GE(count, 26);
    EXPECT_LE(count, 50);
    plat_close(fd);
}

std::string record(const std::string &name, int len)
{
    std::string r = name.substr(0, (size_t)len);
    r.resize((size_t)len, '\x03');
    return r + "\r\n";
}

TEST(Username, RecordLayouts)
{
    TempDir dir;
    TestLine line;
    mkdir("USER", 0777);
    for (int len : {25, 30}) {
        name_len = (uint8_t)len;
        std::string file = record("Alice", len) + record("", len) +
                           record("A name of twenty-eight chars", len);
        writefile("USER/NAME.DAT", file);
        EXPECT_STREQ(username(1), "Alice") << len;
        EXPECT_STREQ(username(2), "DELETED USER") << len;
        EXPECT_STREQ(username(3), "A name of twenty-eight ch") << len;  // 25 at most
        EXPECT_STREQ(username(4), "UNKNOWN USER") << len;
        EXPECT_STREQ(username(500), "UNKNOWN USER") << len;
    }
    writefile("USER/NAME.DAT", "Bob");  // a record cut short by the end of file
    name_len = 25;
    EXPECT_STREQ(username(1), "Bob");
    EXPECT_EQ(harness_output(), "");
    EXPECT_STREQ(username(0), "UNKNOWN USER");
    EXPECT_EQ(show(harness_output()), show("\ausername: called with zero usernumber\r\r\n"));
    unlink("USER/NAME.DAT");
    EXPECT_STREQ(username(1), "UNKNOWN USER");
    EXPECT_EQ(show(harness_output()), show("\ausername: couldn't open USER\\NAME.DAT\r\r\n"));
}

TEST(Printfile, WholeFileThroughCtrlACodes)
{
    TempDir dir;
    TestLine line;
    std::string big(70000, 'x');
    big[0] = '\1';
    big[1] = 'h';
    writefile("BIG.TXT", big);
    writefile("EMPTY.TXT", "");
    char name[32] = "big.txt";
    tos = 1;  // right after a clear screen: no new line first
    printfile(name);
    EXPECT_STREQ(name, "BIG.TXT");
    std::string out = harness_output();
    EXPECT_EQ(out.substr(0, 4), "\x1b[1m");
    EXPECT_EQ(out.size(), 4 + 69998u + 0);
    char empty[] = "empty.txt";
    tos = 0;
    printfile(empty);
    EXPECT_EQ(harness_output(), "\r\n");
    char missing[] = "nope.txt";
    tos = 1;
    printfile(missing);
    EXPECT_EQ(show(harness_output()), show("File not Found: NOPE.TXT\r\r\n"));
}

}  // namespace
