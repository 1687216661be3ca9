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

}  // namespace
