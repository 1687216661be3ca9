// Calls made to fail through the platform layer's table, as the fault tests
// of the door and the runtime use them.
#include <cerrno>
#include <fcntl.h>

#include "ballot_fixture.h"
#include "faults.h"
#include "platform.h"

TEST(Faults, ChosenCallFailsWithChosenErrnoAndRealCallsComeBack)
{
    TempDir dir;
    writefile("ans5", "abc");
    writefile("ans6", "abc");
    {
        Faults f;
        fault_set("open", "ans5", 0, EACCES);  // every open of ans5
        fault_set("write", nullptr, 2, ENOSPC);  // the second write of any file
        for (int i = 0; i < 2; i++) {
            errno = 0;
            EXPECT_EQ(plat_open("ans5", O_RDONLY), -1);
            EXPECT_EQ(errno, EACCES);
        }
        int fd = plat_open("ans6", O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(plat_write(fd, "x", 1), 1);
        errno = 0;
        EXPECT_EQ(plat_write(fd, "y", 1), -1);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(plat_write(fd, "z", 1), 1);  // only the second
        plat_close(fd);
        EXPECT_EQ(fault_calls("open"), 3);
        EXPECT_EQ(fault_hits(), 3);
    }
    int fd = plat_open("ans5", O_RDONLY);
    EXPECT_GE(fd, 0) << "the real open is back";
    plat_close(fd);
    EXPECT_EQ(readfile("ans6"), "xzc");
}

// A vote that cannot be recorded wholly is never confirmed, and both of its
// records stay as they were: the voter record cannot be written, or the
// question's lock, under which the voter record alone is written, cannot be
// had.
TEST_F(Ballot, VoteThatCannotBeRecordedChangesNothing)
{
    struct {
        const char *call, *path;
        int err;
    } cases[] = {
        {"pwrite", "/ans1", ENOSPC},
        {"lock", "ballottl", ENOLCK},
    };
    for (auto &c : cases) {
        addq(1, "Best?", {"Red", "Green"}, {3, 1});
        std::string voters = slurp("ans1");
        Faults f;
        fault_set(c.call, c.path, 0, c.err);
        harness_keys("2 ");
        vote_question(1);
        std::string got = harness_output();
        EXPECT_EQ(got.find("Vote Entered"), std::string::npos) << c.call << show(got);
        EXPECT_NE(got.find("\aYour vote could not be recorded\r\r\n"), std::string::npos)
            << c.call << show(got);
        EXPECT_GE(fault_hits(), 1) << c.call;
        EXPECT_EQ(countsof(1), counts({3, 1})) << c.call;
        EXPECT_EQ(slurp("ans1"), voters) << c.call;
    }
}
