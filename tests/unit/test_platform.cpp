// The platform layer, in the order of platform/: DOS names and find-first,
// sharing modes and region locks between processes (files.cpp).
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "doorkit.h"
#include "harness.h"
#include "platform.h"
#include "racers.h"

namespace {

// ---- files.cpp: names -------------------------------------------------------------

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

// Several names looked for in one listing find what plat_findfirst finds for
// each: ordinary files in any case, the spelling given first where two
// spellings are there, nothing for a directory, a dot file or a missing name.
TEST(Platform, FindNamesFindsEachNameAsFindFirstDoes)
{
    TempDir dir;
    mkdir("Node1", 0777);
    writefile("Node1/door.sys", "x");
    writefile("Node1/xtrn.dat", "x");
    writefile("Node1/XTRN.DAT", "x");
    mkdir("Node1/DORINFO1.DEF", 0777);
    writefile("Node1/.CHAIN.TXT", "x");
    const char *names[] = {"DOOR.SYS", "XTRN.DAT", "DORINFO1.DEF", ".CHAIN.TXT", "DOOR32.SYS"};
    const char *want[] = {"Node1/door.sys", "Node1/XTRN.DAT", "", "", ""};
    for (const char *given : {"NODE1/", "node1", "Node1//"}) {
        char found[5][256];
        memset(found, 'x', sizeof found);
        EXPECT_EQ(plat_findnames(given, names, 5, found[0], sizeof found[0]), 2) << given;
        for (int i = 0; i < 5; i++)
            EXPECT_STREQ(found[i], want[i]) << given << " " << names[i];
    }
    char found[1][256];
    EXPECT_EQ(plat_findnames("nowhere/", names, 1, found[0], sizeof found[0]), 0);
    EXPECT_STREQ(found[0], "");
}

// ---- files.cpp: sharing modes and region locks between processes ----------------------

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
        ASSERT_TRUE(h.held);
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
        ASSERT_TRUE(h.held);
        EXPECT_LT(plat_sopen("F", O_WRONLY | O_TRUNC, SH_DENYALL), 0);
    }
    EXPECT_EQ(flength("F"), 7);
}

TEST(Platform, LockedRegionCanBeNeitherLockedNorRead)
{
    TempDir dir;
    writefile("NODE.DAB", std::string(45, 'n'));
    Holder h("NODE.DAB", O_RDWR, SH_DENYNONE, 15, 15, 300);
    ASSERT_TRUE(h.held);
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

// A close gives up the open's locks, and the layer forgets them with it: the
// next file opened under the same descriptor number is read under the brief
// lock again, so another process's lock there still keeps the read out.
TEST(Platform, LocksGoneWithTheirDescriptor)
{
    TempDir dir;
    writefile("A", std::string(45, 'a'));
    writefile("B", std::string(45, 'b'));
    Holder h("B", O_RDWR, SH_DENYNONE, 15, 15, 300);
    ASSERT_TRUE(h.held);
    int fd = plat_sopen("A", O_RDWR, SH_DENYNONE);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(plat_lock(fd, 15, 15), 0);
    plat_close(fd);
    int again = plat_sopen("B", O_RDWR, SH_DENYNONE);
    ASSERT_EQ(again, fd) << "the test needs the number used again";
    char buf[15];
    EXPECT_EQ(plat_lockedread(again, buf, 15, 15), -1) << "read through another process's lock";
    EXPECT_EQ(plat_lockedread(again, buf, 15, 0), 15);
    plat_close(again);
}

}  // namespace

// ---- many small reads at once ------------------------------------------------------

// Files present, cut short and missing give the same answers read one after
// the other and read at once.
TEST(Platform, ReadManyGivesEachFileItsOwnAnswer)
{
    TempDir dir;
    writefile("whole", "0123456789");
    writefile("short", "012");
    for (int width : {1, 4, 64}) {
        struct {
            const char *path;
            int64_t off;
            long got;
            int err;
            const char *bytes;
        } cases[] = {
            {"whole", 2, 4, 0, "2345"}, {"short", 1, 2, 0, "12"}, {"short", 9, 0, 0, ""},
            {"missing", 0, -1, ENOENT, ""}, {"whole", 8, 2, 0, "89"},
        };
        const int n = sizeof cases / sizeof cases[0];
        char bufs[n][8] = {};
        plat_readreq reqs[n];
        for (int i = 0; i < n; i++)
            reqs[i] = {cases[i].path, bufs[i], 4, cases[i].off, 99, 99};
        plat_readmany(reqs, n, width);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(reqs[i].got, cases[i].got) << width << " " << i;
            EXPECT_EQ(reqs[i].err, cases[i].err) << width << " " << i;
            EXPECT_STREQ(bufs[i], cases[i].bytes) << width << " " << i;
        }
    }
}

// Reads and name checks of open files give the same answers one after the
// other and at once: bytes where the file has them, the length and whether
// the file still has a name, the errno of a descriptor that is not open.
TEST(Platform, ReadFdsGivesEachRequestItsOwnAnswer)
{
    TempDir dir;
    writefile("whole", "0123456789");
    writefile("gone", "012");
    int whole = open("whole", O_RDONLY), gone = open("gone", O_RDONLY);
    ASSERT_GE(whole, 0);
    ASSERT_GE(gone, 0);
    ASSERT_EQ(unlink("gone"), 0);
    for (int width : {1, 6}) {
        struct {
            int fd;
            bool read;
            int64_t off;
            long got;
            int err;
            int64_t offafter;
            const char *bytes;
        } cases[] = {
            {whole, true, 2, 4, 0, 2, "2345"}, {gone, true, 1, 2, 0, 1, "12"},
            {whole, false, 0, 0, 0, 10, ""},   {gone, false, 0, 1, 0, 3, ""},
            {-1, true, 0, -1, EBADF, 0, ""},   {-1, false, 0, -1, EBADF, 0, ""},
        };
        const int n = sizeof cases / sizeof cases[0];
        char bufs[n][8] = {};
        plat_fdreq reqs[n];
        for (int i = 0; i < n; i++)
            reqs[i] = {cases[i].fd, cases[i].read ? bufs[i] : nullptr, 4, cases[i].off, 99, 99};
        plat_readfds(reqs, n, width);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(reqs[i].got, cases[i].got) << width << " " << i;
            EXPECT_EQ(reqs[i].err, cases[i].err) << width << " " << i;
            EXPECT_EQ(reqs[i].off, cases[i].offafter) << width << " " << i;
            EXPECT_STREQ(bufs[i], cases[i].bytes) << width << " " << i;
        }
    }
    close(whole);
    close(gone);
}

// Read at once, the requests really are waited for together: each of these
// files is a pipe whose open waits for its writer, and the writer opens them
// last to first. Read one after the other, the first open would wait for a
// writer that waits for the last; the writer gives up after a while (and
// then lets every open through, so the test ends either way).
TEST(Platform, ReadManyWaitsForAllRequestsAtOnce)
{
    TempDir dir;
    const int N = 8;
    char names[N][16];
    for (int i = 0; i < N; i++) {
        snprintf(names[i], sizeof names[i], "fifo%d", i);
        ASSERT_EQ(mkfifo(names[i], 0600), 0);
    }
    auto ready = [](int) { return true; };
    auto run = [&](int) {
        int fds[N];
        for (int &fd : fds)
            fd = -1;
        bool late = false;
        uint64_t start = plat_msclock();
        for (int i = N - 1; i >= 0 && !late; i--) {
            // a writer's open without a reader fails at once, so it is retried
            while ((fds[i] = open(names[i], O_WRONLY | O_NONBLOCK)) < 0 && !late) {
                usleep(1000);
                late = plat_msclock() - start > 3000;
            }
        }
        // first to last, each written at once: a reader one after the other gets through
        for (int i = 0; i < N; i++) {
            if (fds[i] < 0)
                fds[i] = open(names[i], O_WRONLY);
            if (write(fds[i], "x", 1) != 1)
                return 2;
            close(fds[i]);
        }
        return late ? 1 : 0;
    };
    Racers r;
    ASSERT_TRUE(racers_start(r, 1, ready, run));
    racers_go(r);
    char bufs[N][2] = {};
    plat_readreq reqs[N];
    for (int i = 0; i < N; i++)
        reqs[i] = {names[i], bufs[i], 1, -1, 0, 0};
    plat_readmany(reqs, N, N);
    racers_wait(r);
    EXPECT_EQ(racers_code(r, 0), 0) << "the reads waited for one another";
    for (int i = 0; i < N; i++)
        EXPECT_EQ(reqs[i].got, 1) << i;
}
