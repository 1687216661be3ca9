// The caller hangs up at every prompt of the door, as a local caller (the
// line ends) and as a remote one (the carrier goes): each time the door ends
// quietly with status 0 at once, and the ballot files hold what was done
// before the hang-up, with every count matched by a voter record.
#include "ballot_fixture.h"
#include "nodefixture.h"
#include "platform.h"

namespace {

// Question 1 with votes from users 2 to 5; question 2 answered by the caller.
void layout()
{
    addq(1, "Best?", {"Red", "Green"}, {3, 1});
    std::string v = slurp("ans1");
    const char *names[] = {"Alice Archer", "Bob Baker", "Carol Cole", "Dan Drew"};
    const int answers[] = {1, 1, 1, 2};
    for (int i = 0; i < 4; i++)
        v.replace((size_t)(i + 1) * BAL_VREC, BAL_VREC, voterrec(names[i], answers[i]));
    putfile("ans1", v);
    addq(2, "Other?", {"Yes", "No"}, {1, 0});
    v = slurp("ans2");
    v.replace(0, BAL_VREC, voterrec("Test Caller", 1));
    putfile("ans2", v);
    for (int n = 3; n <= 6; n++)  // enough questions to page a short screen
        addq(n, "More?", {"Yes"});
}

void door() { command_line(); }

struct Prompt {
    const char *where;
    const char *keys;  // from the main menu to the prompt
    int rows;          // the caller's screen
    std::vector<int> one;  // counts of question 1 afterwards
    const char *shown;     // what the door shows last: the prompt
};

TEST(Hangup, AtEveryPromptTheDoorEndsAndTheFilesHold)
{
    const char *PAUSE = "[Hit a key] ";
    const Prompt prompts[] = {
        {"main menu", "", 24, {3, 1}, "<S>ysop: "},
        {"question number", "V", 24, {3, 1}, "Select question number to vote on (Q to quit): "},
        {"page pause of the question list", "V", 5, {3, 1}, PAUSE},
        {"answer", "V1\r", 24, {3, 1}, "Type answer answer or ENTER to quit:  "},
        {"pause after the vote", "V1\r2", 24, {3, 2}, PAUSE},
        {"pause after an earlier vote", "V2\r", 24, {3, 1}, PAUSE},
        {"answer, new vote", "N", 24, {3, 1}, "Type answer answer or ENTER to quit:  "},
        {"sysop menu", "S", 24, {3, 1}, "<Q>uit:"},
        {"add: number", "SA", 24, {3, 1}, "Add which question number (or Q to abort)?"},
        {"add: text", "SA9\r", 24, {3, 1}, "What would you like the question to be?\r\n"},
        {"add: second answer", "SA9\rNine?\rA\r", 24, {3, 1}, "2:  "},
        {"delete: number", "SD", 24, {3, 1}, "Delete which question number (or Q to abort)?"},
        {"delete: are you sure", "SD1\r", 24, {3, 1}, "(y/N) ? "},
        {"node list pause", "\x15", 4, {3, 1}, PAUSE},
        {"message: node number", "\x10", 24, {3, 1}, "uit [2]: "},
        {"message: text", "\x10" "2Hel", 24, {3, 1}, "Hel"},
    };
    for (const Prompt &p : prompts) {
        for (int remote = 0; remote <= 1; remote++) {
            SCOPED_TRACE(std::string(p.where) + (remote ? ", remote" : ", local"));
            TempDir dir;
            TestLine line;
            NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2), mknode(NS_IN_USE, 3),
                          mknode(NS_IN_USE, 4)});
            user_misc = 0;
            user_ml = 99;
            user_rows = (int8_t)p.rows;
            com_port = (int8_t)remote;
            open_dat();
            layout();
            harness_keys(p.keys);
            harness_hangup();
            int st = inchild(door, 10);
            ASSERT_NE(st, -1) << "still running after the hang-up";
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
            std::string out = harness_output();
            std::string shown = p.shown;
            EXPECT_TRUE(out.size() >= shown.size() && out.substr(out.size() - shown.size()) == shown)
                << "not at the prompt: " << show(out.substr(out.size() > 80 ? out.size() - 80 : 0));
            EXPECT_EQ(out.find("Inactive too long"), std::string::npos);
            EXPECT_EQ(out.find("\a"), std::string::npos) << "an error shown: " << show(out);

            EXPECT_EQ(fsize("ballotqn.dat"), BAL_QSIZE);
            EXPECT_EQ(fsize("ballotan.dat"), BAL_ASIZE);
            EXPECT_EQ(fsize("ballottl.dat"), BAL_TSIZE);
            std::vector<int> one = p.one;
            one.resize(BAL_ANSWERS, 0);
            EXPECT_EQ(countsof(1), one);
            for (int n = 1; n <= 2; n++)
                EXPECT_EQ(countsof(n), tally(n)) << "question " << n;
            // a question being added is stored only once the sysop has
            // finished it: a hang-up half-way leaves its number as it was
            char q[BAL_QTEXT], a[BAL_ATEXT];
            get_question(9, q);
            get_answer(9, 1, a);
            EXPECT_EQ(q[0], 0);
            EXPECT_EQ(a[0], 0);
            EXPECT_EQ(fsize("ans9"), -1);
            EXPECT_FALSE(fileexists("MSGS/N002.MSG")) << "a message half typed was sent";
            close_dat();
        }
    }
}

}  // namespace
