// The past polls: a closed question moved into the archive so that a stop
// anywhere leaves it in one place, the archive's torn tail left out and
// written over, and the door's list and one poll's screen.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

#include "archive.h"
#include "ballot_fixture.h"
#include "faults.h"
#include "platform.h"
#include "settings.h"

namespace {

const long NOW = 1798761600;  // 2027-01-01 00:00 UTC

// The polls the archive holds that are not still in their slots: "N:text"
// for each, newest first.
std::vector<std::string> archived()
{
    std::vector<std::string> out;
    int places;
    int fd = ar_open(&places);
    if (fd < 0)
        return out;
    static uint8_t slots[BAL_QSIZE];
    EXPECT_EQ(get_questions(slots), 0);
    for (int i = places - 1; i >= 0; i--) {
        arpoll p;
        if (ar_read(fd, i, &p) == 0 && !ar_pending(&p, slots + (p.number - 1) * BAL_QSLOT))
            out.push_back(std::to_string(p.number) + ":" + p.question);
    }
    plat_close(fd);
    return out;
}

bool inslot(int n)
{
    char q[BAL_QTEXT];
    EXPECT_EQ(get_question(n, q), 0);
    return q[0] != 0;
}

// Question 1 closed with four voters and counts to match; question 2 closed
// and archived already, so the record written is not the first.
void layout()
{
    unlink(AR_NAME);
    plainballots();
    addq(1, "Best editor?", {"vi", "emacs", "nano"}, {3, 1, 0});
    addq(2, "Tea or coffee?", {"tea", "coffee"}, {0, 2});
    ASSERT_EQ(put_mark(1, QM_CLOSED), 0);
    ASSERT_EQ(put_mark(2, QM_CLOSED), 0);
    std::string v(BAL_VSIZE, '\0');
    const char *names[] = {"Alice Archer", "Bob Baker", "Carol Cole", "Dan Drew"};
    const int answers[] = {1, 1, 1, 2};
    for (int i = 0; i < 4; i++)
        v.replace((size_t)i * BAL_VREC, BAL_VREC, voterrec(names[i], answers[i]));
    writefile("ans1", v);
    ASSERT_EQ(archive_question(2, NOW - 10, nullptr), AQ_DONE);
    close_dat();
}

// archive 1 in a process of its own, killed at call nth (0: never)
int archiver(int nth, bool after)
{
    return killedat(nth, after, [] { open_dat(); },
                    [] { return archive_question(1, NOW, nullptr) == AQ_DONE ? 0 : 1; });
}

TEST(ArchiveKill, EveryStopLeavesThePollInItsSlotOrInTheArchive)
{
    TempDir dir;
    TestLine line;
    layout();
    open_dat();
    int calls;
    {
        Faults f;
        ASSERT_EQ(archive_question(1, NOW, nullptr), AQ_DONE);
        calls = (int)fault_log().size();
    }
    close_dat();
    ASSERT_GT(calls, 10);

    int pending = 0, slot = 0, moved = 0;
    for (int nth = 1; nth <= calls; nth++) {
        for (bool after : {false, true}) {
            SCOPED_TRACE("killed " + std::string(after ? "after" : "before") + " call " +
                         std::to_string(nth) + " of " + std::to_string(calls));
            layout();
            int st = archiver(nth, after);
            ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "status " << st;
            open_dat();
            std::vector<std::string> past = archived();
            bool there = inslot(1);
            int ones = (int)std::count(past.begin(), past.end(), "1:Best editor?");
            EXPECT_EQ(ones + (there ? 1 : 0), 1) << "in the slot: " << there;
            EXPECT_EQ(std::count(past.begin(), past.end(), "2:Tea or coffee?"), 1);
            int places;
            int fd = ar_open(&places);
            ASSERT_GE(fd, 0);
            plat_close(fd);
            pending += there && places == 2;
            slot += there && places < 2;
            moved += !there;

            // the next archive finishes it, or finds it done; nothing lost
            arpoll p;
            int r = archive_question(1, NOW + 5, &p);
            if (there) {
                ASSERT_TRUE(r == AQ_DONE || r == AQ_FINISHED) << r;
                EXPECT_EQ(r == AQ_FINISHED, places == 2) << "a record not yet done is finished";
                EXPECT_EQ(p.serial, 2u);
                EXPECT_EQ(p.counts[0], 3);
                EXPECT_EQ(p.counts[1], 1);
                EXPECT_EQ(p.voters, 4u);
            } else {
                EXPECT_EQ(r, AQ_NONE);
            }
            EXPECT_FALSE(inslot(1));
            EXPECT_EQ(archived(), (std::vector<std::string>{"1:Best editor?", "2:Tea or coffee?"}));
            fd = ar_open(&places);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(places, 2) << "a record written twice";
            plat_close(fd);
            close_dat();
        }
    }
    // the sweep went through each state: before the record, the record
    // written with the slot still holding it, and the slot cleared
    EXPECT_GT(slot, 0);
    EXPECT_GT(pending, 0);
    EXPECT_GT(moved, 0);
}

TEST(Archive, ATornTailIsLeftOutAndWrittenOverADamagedRecordLeftOut)
{
    TempDir dir;
    TestLine line;
    layout();
    open_dat();
    std::string a = readfile(AR_NAME);
    ASSERT_EQ(a.size(), (size_t)(AR_HEAD + AR_REC));
    writefile(AR_NAME, a + std::string(700, 'x'));  // a record a stop cut short
    EXPECT_EQ(archived(), std::vector<std::string>{"2:Tea or coffee?"});
    arpoll p;
    ASSERT_EQ(archive_question(1, NOW, &p), AQ_DONE);
    EXPECT_EQ(p.serial, 2u);
    EXPECT_EQ(fsize(AR_NAME), AR_HEAD + 2 * AR_REC);
    EXPECT_EQ(archived(), (std::vector<std::string>{"1:Best editor?", "2:Tea or coffee?"}));
    // a byte of the first record changed: its checksum leaves it out, the
    // second still stands in its place
    a = readfile(AR_NAME);
    a[AR_HEAD + 50] ^= 1;
    writefile(AR_NAME, a);
    EXPECT_EQ(archived(), std::vector<std::string>{"1:Best editor?"});
    close_dat();
}

// The sysop's set on a question whose archiving a stop left half done: its
// metadata rewritten, the slot still names the record, the poll still in
// its slot only.
TEST(Archive, NewMetadataKeepsTheMarkOfAHalfDoneArchiving)
{
    TempDir dir;
    TestLine line;
    layout();
    open_dat();
    uint8_t slot[BAL_QSLOT];
    ASSERT_EQ(get_slot(1, slot), 0);
    arpoll p;
    ASSERT_EQ(archive_question(1, NOW, &p), AQ_DONE);
    putle32(slot + BAL_QSERIAL, p.serial);
    ASSERT_EQ(writeat(ballotqn, 0, slot, BAL_QSLOT), 0);
    EXPECT_EQ(archived(), std::vector<std::string>{"2:Tea or coffee?"});
    qmeta m;
    ASSERT_EQ(get_meta(1, &m), 0);
    m.level = 20;
    ASSERT_EQ(put_meta(1, &m), 0);
    EXPECT_EQ(archived(), std::vector<std::string>{"2:Tea or coffee?"});
    EXPECT_TRUE(inslot(1));
    close_dat();
}

TEST(Archive, OnlyAClosedQuestionIsArchived)
{
    TempDir dir;
    TestLine line;
    plainballots();
    addq(1, "Open?", {"yes", "no"}, {1, 0});
    addq(3, "Past its date?", {"yes", "no"});
    qmeta m = {};
    m.closes = NOW - 60;
    ASSERT_EQ(put_meta(3, &m), 0);
    std::string qn = readfile("ballotqn.dat");
    EXPECT_EQ(archive_question(1, NOW, nullptr), AQ_OPEN);
    EXPECT_EQ(archive_question(2, NOW, nullptr), AQ_NONE);
    EXPECT_FALSE(fileexists(AR_NAME)) << "made for nothing";
    EXPECT_EQ(readfile("ballotqn.dat"), qn);
    EXPECT_TRUE(fileexists("ans1"));
    // closed by its date alone, the mark never set
    arpoll p;
    ASSERT_EQ(archive_question(3, NOW, &p), AQ_DONE);
    EXPECT_EQ(p.meta.closes, (uint32_t)(NOW - 60));
    EXPECT_FALSE(inslot(3));
    EXPECT_FALSE(fileexists("ans3"));
    EXPECT_TRUE(allzero(readfile("ballotan.dat"), 2 * BAL_ABLOCK, 3 * BAL_ABLOCK));
    close_dat();
}

// ---- the door's past polls ----------------------------------------------------------------

struct PastPolls : ::testing::Test {
    TempDir dir;
    TestLine line;
    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
        user_misc = 0;
        plainballots();
        cfg_found = true;
        harness_output();
    }
    void TearDown() override
    {
        cfg_found = false;
        cfg_style = RS_PLAIN;
        close_ans_file();
        close_dat();
    }
    // question n closed and archived at time t
    void past(int n, const char *text, std::initializer_list<const char *> answers,
              std::initializer_list<int> counts, long t, const qmeta *m = nullptr)
    {
        addq(n, text, answers, counts);
        if (m) {
            ASSERT_EQ(put_meta(n, m), 0);
        }
        ASSERT_EQ(put_mark(n, QM_CLOSED), 0);
        ASSERT_EQ(archive_question(n, t, nullptr), AQ_DONE);
    }
};

TEST_F(PastPolls, NoMenuKeyWithoutTheArchiveNorWithoutSettings)
{
    EXPECT_FALSE(haspast());
    past(1, "Best editor?", {"vi", "emacs"}, {3, 1}, NOW);
    EXPECT_TRUE(haspast());
    cfg_found = false;
    EXPECT_FALSE(haspast());
}

TEST_F(PastPolls, TheListNewestFirstThenOnePollWithItsCounts)
{
    qmeta m = {};
    m.closes = (uint32_t)(NOW - 3600);  // 2026-12-31 23:00
    m.added = (uint32_t)(NOW - 86400 * 10);
    snprintf(m.authorname, sizeof m.authorname, "Alice Archer");
    past(1, "Best editor?", {"vi", "emacs"}, {3, 1}, NOW, &m);
    past(2, "Tea or coffee?", {"tea", "coffee"}, {0, 2}, NOW + 86400);
    qmeta high = {};
    high.level = 50;
    past(3, "Sysops only?", {"yes"}, {1}, NOW + 2 * 86400, &high);
    // one a stop left half archived: still a question, not a past poll
    addq(5, "Half done?", {"yes"}, {1});
    ASSERT_EQ(put_mark(5, QM_CLOSED), 0);
    uint8_t slot[BAL_QSLOT];
    ASSERT_EQ(get_slot(5, slot), 0);
    arpoll p;
    ASSERT_EQ(archive_question(5, NOW + 3 * 86400, &p), AQ_DONE);
    putle32(slot + BAL_QSERIAL, p.serial);
    ASSERT_EQ(writeat(ballotqn, 4 * BAL_QSLOT, slot, BAL_QSLOT), 0);
    user_ml = 10;
    addq(1, "A new question 1", {"one"});  // the number is free again and taken anew

    harness_keys("2 Q");
    past_polls();
    std::string erased;  // the pause takes itself back, one character at a time
    for (int i = 0; i < 12; i++)
        erased += "\b \b";
    std::string list = "\x0c"
                       "Past Polls:\r\n"
                       "1: Tea or coffee? (2027-01-02)\r\n"
                       "2: Best editor? (2026-12-31)\r\n"
                       "Select a past poll to view (Q to quit): 2\r\n";
    std::string want = list +
                       "\x0c"
                       "The Past Poll Was:\r\n"
                       "Best editor?\r\n"
                       "The Possible Choices Are:\r\n"
                       "1: vi" +
                       std::string(66, ' ') +
                       "3 (75%)\r\n"
                       "2: emacs" +
                       std::string(63, ' ') +
                       "1 (25%)\r\n"
                       "Asked by Alice Archer on 2026-12-22\r\n"
                       "Voting closed 2026-12-31 23:00\r\n"
                       "Archived on 2027-01-01\r\n"
                       "[Hit a key] " +
                       erased + list.substr(0, list.size() - 3) + "Q\r\nAborted\r\n";
    EXPECT_EQ(show(harness_output()), show(want));
}

TEST_F(PastPolls, TheListPausesEachScreenAndADigitThereIsTheNumber)
{
    for (int i = 1; i <= 30; i++)
        past(1, ("Poll " + std::to_string(i) + "?").c_str(), {"yes", "no"}, {i, 0}, NOW + i);
    user_rows = 24;
    harness_keys("7\r  Q");  // 7 typed at the first pause, Enter; the poll's pause, the list's
    past_polls();
    std::string got = harness_output();
    size_t pause = got.find("[Hit a key]");
    ASSERT_NE(pause, std::string::npos) << show(got);
    // the heading and 22 polls fill a screen of 24 rows with the pause's
    EXPECT_EQ(got.find("22: Poll 9? (2027-01-01)\r\n[Hit a key]"), pause - 26) << show(got);
    // the list drawn to its end without another pause, then the number
    size_t prompt =
        got.find("30: Poll 1? (2027-01-01)\r\nSelect a past poll to view (Q to quit): 7\r\n");
    ASSERT_NE(prompt, std::string::npos) << show(got);
    EXPECT_EQ(got.find("[Hit a key]", pause + 1), got.find("Archived on 2027-01-01\r\n") + 24)
        << "a pause only after the poll";
    EXPECT_NE(got.find("The Past Poll Was:\r\nPoll 24?\r\n", prompt), std::string::npos)
        << "poll 7 of the list shown";
}

}  // namespace
