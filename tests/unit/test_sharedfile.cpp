// Shared files: nopen's retries, username and printfile.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "doorkit.h"
#include "harness.h"
#include "platform.h"
#include "racers.h"

namespace {

// Runs nopen, username and printfile on real files in a temporary folder and compares their
// results and the text they print. harness_output hands over only what was printed since it was
// last called, so the order of calls and checks matters. A Holder keeps a file locked for a set
// time to make nopen collide. The globals name_len and tos steer username and printfile and are
// set before the calls.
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
    // The lock must outlast all the retries, which wait about 2 seconds in total; 5000 ms leaves
    // room for slow waits.
    Holder h("F", O_RDWR, SH_DENYALL, 0, 0, 5000);
    ASSERT_TRUE(h.held);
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
    ASSERT_TRUE(h.held);
    int fd = nopen("F", O_RDONLY);
    EXPECT_GE(fd, 0);
    std::string out = harness_output();
    EXPECT_EQ(out.rfind("\r\r\nNOPEN COLLISION - File: F Count: ", 0), 0u) << show(out);
    // The text before the number is 36 characters long with the one-letter file name; a longer
    // name would move the digits.
    int count = atoi(out.c_str() + 36);
    EXPECT_GE(count, 26);
    // The fifty-first denial gives up, so a success can follow 50 at most.
    EXPECT_LE(count, 50);
    plat_close(fd);
}

// Cuts or pads the name to len bytes and adds CR LF: at 25, Alice is 5 bytes, 20 of padding and 2
// of line end. An empty name gives padding alone, which username shows as deleted.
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
    // printfile turns the name into capitals in place, so it needs a writable array.
    char name[32] = "big.txt";
    tos = 1;  // right after a clear screen: no new line first
    printfile(name);
    EXPECT_STREQ(name, "BIG.TXT");
    std::string out = harness_output();
    EXPECT_EQ(out.substr(0, 4), "\x1b[1m");
    // The two bytes of the Ctrl-A code become a 4-byte escape sequence, and the other 69998 pass
    // unchanged.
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
