// Start-up's first step: the ballot directory of -C, entered before anything
// is opened, and refused when the door could not write there. (The rest of
// start-up is run for real by the end-to-end tests.)
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

#include "doorkit.h"
#include "faults.h"
#include "harness.h"

namespace {

// Root may write anywhere but on a read-only mount: the refusals come from
// the table of calls, as the kernel would give them.
TEST(InitData, AnUnwritableBallotDirectoryEndsStartUp)
{
    struct {
        int err;
        const char *reason;
    } cases[] = {{EACCES, "Permission denied"}, {EROFS, "Read-only file system"}};
    for (auto &c : cases) {
        TempDir dir;
        TestLine line;
        ASSERT_EQ(mkdir("ballot", 0755), 0);
        snprintf(arg_ballot, sizeof arg_ballot, "ballot");
        Faults faults;
        fault_set("access", nullptr, 0, c.err);
        EXPECT_EXIT(initdata(), ::testing::ExitedWithCode(1), "") << c.reason;
        EXPECT_EQ(show(harness_output()), show(std::string("\aCan't work in ballot directory "
                                                           "ballot: ") + c.reason + "\r\r\n"));
        arg_ballot[0] = 0;
    }
}

}  // namespace
