// What the door shows of a league question: the age of the oldest report
// spelled, this board's counts plus the others', and the list's one read of
// the league file for every record its slots name.
#include <climits>

#include "ballot_fixture.h"
#include "faults.h"
#include "league.h"
#include "platform.h"
#include "settings.h"

namespace {

struct LeagueView : LeagueBallot {
    // record index, active at number, asked on board
    void share(int index, int number, const char *board, uint8_t state = LS_ACTIVE)
    {
        lgrec r = {};
        r.state = state;
        r.number = (uint16_t)number;
        r.origin = {21, 1, 100, 0};
        r.serial = (uint32_t)index + 1;
        snprintf(r.board, sizeof r.board, "%s", board);
        r.answers = 1;
        ASSERT_EQ(lg_put(index, &r), 0);
        ASSERT_EQ(put_league(number, index + 1), 0);
    }
};

// calls on the league file since fault_reset
int leaguecalls()
{
    int n = 0;
    for (const fault_call &c : fault_log())
        n += c.path.find("ballotlg.dat") != std::string::npos;
    return n;
}

}  // namespace

TEST(LeagueShown, AgeTakesTheLargestUnitThatFitsCutTowardZero)
{
    struct {
        long seconds;
        const char *shown;
    } cases[] = {{0, "1 minute"},      {59, "1 minute"}, {119, "1 minute"}, {120, "2 minutes"},
                 {3599, "59 minutes"}, {3600, "1 hour"}, {7199, "1 hour"},  {7200, "2 hours"},
                 {86399, "23 hours"},  {86400, "1 day"}, {172799, "1 day"}, {9 * 86400, "9 days"},
                 {-3600, "1 minute"}};  // a report from a clock ahead of this one
    for (auto &c : cases) {
        char out[64];
        agetext(c.seconds, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.seconds;
    }
}

TEST(LeagueShown, CountsShownAreOwnPlusTheOthersIn64Bits)
{
    int own[BAL_ANSWERS] = {3, 1, 32767, 0, -2};
    lgrec r = {};
    r.counts[0] = 40000;
    r.counts[1] = 7;
    r.counts[2] = INT32_MAX;  // no sum wraps
    r.counts[3] = -5;         // a count that cannot be is none
    int64_t shown[BAL_ANSWERS];
    league_sums(own, &r, shown);
    EXPECT_EQ(shown[0], 40003);
    EXPECT_EQ(shown[1], 8);
    EXPECT_EQ(shown[2], 32767LL + INT32_MAX);
    EXPECT_EQ(shown[3], 0);
    EXPECT_EQ(shown[4], -2);  // this board's own as its file holds them, as ever
    league_sums(own, nullptr, shown);
    EXPECT_EQ(shown[0], 3);
    EXPECT_EQ(percent(shown[2], shown[2] * 2), 50);
}

// The origin's name as the caller sees it: what would act on his terminal
// left out, and the origin's address where no name is left.
TEST(LeagueShown, ABoardIsShownByItsNameOrElseByItsAddress)
{
    struct {
        const char *name;
        const char *shown;
    } cases[] = {{"The Hub", "The Hub"},
                 {"Far \x1b[2JAway\x01r", "Far [2JAwayr"},
                 {"", "21:1/100.7"},
                 {"  \xff ", "21:1/100.7"},
                 {"\x1b\x07", "21:1/100.7"}};
    for (auto &c : cases) {
        lgrec r = {};
        r.origin = {21, 1, 100, 7};
        snprintf(r.board, sizeof r.board, "%s", c.name);
        char out[LG_BOARDNAME];
        league_board(&r, out);
        EXPECT_STREQ(out, c.shown) << c.name;
    }
}

TEST_F(LeagueView, TheListReadsTheLeagueFileOnceAndMarksActiveQuestionsOnly)
{
    addq(1, "First?", {"a"});
    addq(2, "Local?", {"a"});
    addq(3, "Refused here?", {"a"});
    addq(4, "Shared?", {"a"});
    share(0, 1, "The Hub");
    share(5, 3, "Elsewhere", LS_REFUSED);
    share(9, 4, "Far \x1b[2JAway\x01r");  // terminal codes in a name do not reach the caller
    {
        Faults f;
        EXPECT_EQ(view_question(), 4);
        // the questions, each voter record, and the records 1 to 10 at once
        EXPECT_EQ(fault_calls("pread"), 1 + 4 + 1);
        EXPECT_EQ(leaguecalls(), 1);
    }
    EXPECT_EQ(show(harness_output()), show("\fVoting Questions:\r\n"
                                           "1: *First?\r\n"
                                           "      Asked on The Hub\r\n"
                                           "2: *Local?\r\n"
                                           "3: *Refused here?\r\n"
                                           "4: *Shared?\r\n"
                                           "      Asked on Far [2JAwayr\r\n"));
    // a torn record is read again, then left out; the others stand
    uint8_t b[LG_REC];
    ASSERT_EQ(readat(ballotlg, LG_HEAD, b, LG_REC), 0);
    b[30] ^= 1;
    ASSERT_EQ(writeat(ballotlg, LG_HEAD, b, LG_REC), 0);
    harness_output();
    EXPECT_EQ(view_question(), 4);
    std::string out = harness_output();
    EXPECT_EQ(out.find("The Hub"), std::string::npos) << show(out);
    EXPECT_NE(out.find("Asked on Far"), std::string::npos) << show(out);
}

TEST_F(LeagueView, NoSlotNamingARecordOrNoLeagueReadsNothingOfIt)
{
    addq(1, "First?", {"a"});
    addq(2, "Second?", {"a"});
    lg_close();  // as the door starts: the league file not yet open
    {
        Faults f;
        view_question();
        EXPECT_EQ(leaguecalls(), 0);
        EXPECT_EQ(fault_calls("pread"), 1 + 2);
    }
    ASSERT_EQ(put_league(1, 1), 0);
    cfg_league[0] = 0;  // a board that left its league
    harness_output();
    {
        Faults f;
        view_question();
        EXPECT_EQ(leaguecalls(), 0);
        EXPECT_EQ(fault_calls("pread"), 1 + 2);
    }
    EXPECT_EQ(harness_output().find("Asked on"), std::string::npos);
}
