// A door killed at every step of a vote: SIGKILL before and after each of
// its system calls in turn, every time on the same fresh files. After each,
// no vote is counted twice, the voter records and the counts differ by at
// most the one vote in flight, and the caller voting again afterwards adds
// at most that one vote.
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "ballot_fixture.h"
#include "faults.h"
#include "platform.h"

namespace {

// Question 1 with four voters on users 2 to 5 and counts to match; the
// caller (user 1) has not voted.
void layout()
{
    plainballots();
    bestquestion();
    close_dat();
    std::string v(BAL_VSIZE, '\0');
    const char *names[] = {"Alice Archer", "Bob Baker", "Carol Cole", "Dan Drew"};
    const int answers[] = {1, 1, 1, 2};
    for (int i = 0; i < 4; i++)
        v.replace((size_t)(i + 1) * BAL_VREC, BAL_VREC, voterrec(names[i], answers[i]));
    writefile("ans1", v);
}

void vote() { vote_question(1); }

// Runs the vote in a door of its own (its own opens, so its locks die with
// it), killed at call `nth` when nth > 0. The exit status.
int door(int nth, bool after)
{
    harness_start();
    harness_keys("2 \r");
    int st = killedat(nth, after, [] { open_dat(); }, [] {
        vote();
        return 0;
    });
    harness_output();
    return st;
}

TEST(KillSweep, NoVoteCountedTwiceWhereverTheDoorDies)
{
    TempDir dir;
    TestLine line;
    // how many calls a whole vote makes
    layout();
    open_dat();
    int calls;
    {
        Faults f;
        harness_keys("2 \r");
        vote();
        calls = (int)fault_log().size();
    }
    close_ans_file();
    close_dat();
    ASSERT_GT(calls, 10);

    int lost = 0, whole = 0, none = 0;
    for (int nth = 1; nth <= calls; nth++) {
        for (bool after : {false, true}) {
            SCOPED_TRACE("killed " + std::string(after ? "after" : "before") + " call " +
                         std::to_string(nth) + " of " + std::to_string(calls));
            layout();
            int st = door(nth, after);
            ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "status " << st;
            open_dat();
            std::vector<int> c = countsof(1), v = tally(1);
            for (int k = 0; k < BAL_ANSWERS; k++)
                EXPECT_LE(c[k], v[k]) << "answer " << k + 1 << " counted more than voted for";
            int votes = c[0] + c[1], cast = v[0] + v[1];
            EXPECT_TRUE(votes == 4 || votes == 5) << votes;
            EXPECT_LE(cast - votes, 1) << "more than the one vote in flight lost";
            lost += cast == 5 && votes == 4;
            whole += cast == 5 && votes == 5;
            none += cast == 4;
            close_dat();

            // the caller comes back and votes again
            EXPECT_TRUE(WIFEXITED(door(0, false)));
            open_dat();
            c = countsof(1);
            v = tally(1);
            EXPECT_EQ(v[1], 2) << "his record is there";
            EXPECT_LE(c[1], 2) << "counted twice";
            EXPECT_EQ(c[0], 3);
            close_dat();
        }
    }
    // the sweep went through the whole vote, the window between the two
    // writes included
    EXPECT_GT(none, 0);
    EXPECT_GT(lost, 0);
    EXPECT_GT(whole, 0);
}

}  // namespace
