// The league file: records round-trip field by field, a torn or damaged
// record is never taken for a good one, and the door reads a question as a
// league question only when its slot and its record name each other.
#include <fcntl.h>
#include <unistd.h>

#include "ballot_fixture.h"
#include "league.h"
#include "platform.h"
#include "settings.h"

namespace {

using LeagueFile = LeagueBallot;

lgrec sample(uint16_t number, uint32_t serial)
{
    lgrec r = {};
    r.state = LS_ACTIVE;
    r.flags = LF_CLOSED;
    r.number = number;
    r.origin = {21, 1, 100, 3};
    r.serial = serial;
    r.revision = 7;
    snprintf(r.board, sizeof r.board, "%s", "The Hub");
    r.answers = 3;
    r.boards = 4;
    r.oldest = 1798761600;
    r.newest = 1798765200;
    r.counts[0] = 40000;  // sums pass the 16 bits of a board's own count
    r.counts[2] = -1;
    r.closes = 0xFFFFFFF0u;
    return r;
}

TEST_F(LeagueFile, RecordsRoundTripFieldByField)
{
    lghead h;
    ASSERT_EQ(lg_gethead(&h), 0);
    EXPECT_STREQ(h.league, "testleague");
    EXPECT_EQ(h.serial, 1u);
    lgrec a = sample(5, 9), b = sample(6, 10), got;
    ASSERT_EQ(lg_put(0, &a), 0);
    ASSERT_EQ(lg_put(2, &b), 0);  // a gap stays a free record
    ASSERT_EQ(lg_get(2, &got), 0);
    EXPECT_EQ(memcmp(&got.origin, &b.origin, sizeof got.origin), 0);
    EXPECT_EQ(got.number, 6);
    EXPECT_EQ(got.serial, 10u);
    EXPECT_EQ(got.revision, 7u);
    EXPECT_STREQ(got.board, "The Hub");
    EXPECT_EQ(got.counts[0], 40000);
    EXPECT_EQ(got.counts[2], -1);
    EXPECT_EQ(got.closes, 0xFFFFFFF0u);
    EXPECT_EQ(got.flags, LF_CLOSED);
    EXPECT_EQ(lg_get(1, &got), 1);
    EXPECT_EQ(lg_get(3, &got), 1);
    ASSERT_EQ(lg_gethead(&h), 0);
    EXPECT_EQ(h.records, 3u);
    // 64-bit sequence numbers keep their high half
    h.sequence = 0x123456789ABCull;
    ASSERT_EQ(lg_puthead(&h), 0);
    lghead again;
    ASSERT_EQ(lg_gethead(&again), 0);
    EXPECT_EQ(again.sequence, 0x123456789ABCull);
}

TEST_F(LeagueFile, ADamagedRecordIsAnErrorNotAQuestion)
{
    lgrec a = sample(5, 9), got;
    ASSERT_EQ(lg_put(0, &a), 0);
    // one byte changed where the counts are: the CRC tells
    uint8_t x = 0x55;
    ASSERT_EQ(pwrite(ballotlg, &x, 1, LG_HEAD + 80), 1);
    EXPECT_EQ(lg_get(0, &got), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(got.state, LS_FREE);
    // fields no record has, under a CRC that holds: damaged all the same,
    // never a number or answers past the ballot files' (nor free in a run)
    struct {
        const char *what;
        void (*spoil)(lgrec &);
    } bad[] = {
        {"21 answers", [](lgrec &r) { r.answers = 21; }},
        {"question 101", [](lgrec &r) { r.number = 101; }},
        {"active at no number", [](lgrec &r) { r.number = 0; }},
        {"a state there is not", [](lgrec &r) { r.state = 9; }},
    };
    for (auto &c : bad) {
        lgrec r = sample(5, 9);
        c.spoil(r);
        ASSERT_EQ(lg_put(0, &r), 0);
        EXPECT_EQ(lg_get(0, &got), -1) << c.what;
        EXPECT_EQ(errno, EIO) << c.what;
        EXPECT_EQ(got.answers, 0) << c.what;
        lgrec run[1];
        EXPECT_EQ(lg_getrun(0, 1, run), 1) << c.what;
        EXPECT_EQ(run[0].state, LS_FREE) << c.what;
        EXPECT_EQ(run[0].answers, 0) << c.what;
    }
    // a file cut inside a record
    ASSERT_EQ(lg_put(0, &a), 0);
    ASSERT_EQ(ftruncate(ballotlg, LG_HEAD + 100), 0);
    EXPECT_EQ(lg_get(0, &got), -1);
}

// A header that counts more records than the file holds (damaged) is read
// as the records there are: the tool neither walks nor makes room for the
// rest, and a record cut short at the end still counts, as damaged.
TEST_F(LeagueFile, AHeaderCountingPastTheFileIsTheRecordsThere)
{
    lgrec a = sample(5, 9);
    ASSERT_EQ(lg_put(0, &a), 0);
    ASSERT_EQ(lg_put(1, &a), 0);
    uint8_t many[4] = {0xF0, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(pwrite(ballotlg, many, 4, 12), 4);
    lghead h;
    ASSERT_EQ(lg_gethead(&h), 0);
    EXPECT_EQ(h.records, 2u);
    ASSERT_EQ(ftruncate(ballotlg, LG_HEAD + LG_REC + 100), 0);
    ASSERT_EQ(lg_gethead(&h), 0);
    EXPECT_EQ(h.records, 2u);
    ASSERT_EQ(ftruncate(ballotlg, LG_HEAD), 0);
    ASSERT_EQ(lg_gethead(&h), 0);
    EXPECT_EQ(h.records, 0u);
}

TEST_F(LeagueFile, TheDoorTakesOnlyARecordAndASlotThatNameEachOther)
{
    lgrec a = sample(5, 9), got;
    ASSERT_EQ(lg_put(0, &a), 0);
    uint8_t slot[BAL_QSLOT] = {};
    slot[BAL_QLEAGUE] = 1;  // record 0
    EXPECT_EQ(league_of(5, slot, &got), 1);
    EXPECT_EQ(got.counts[0], 40000);
    EXPECT_EQ(league_of(6, slot, &got), 0);  // the record is at another number
    slot[BAL_QLEAGUE] = 2;                   // a record not there
    EXPECT_EQ(league_of(5, slot, &got), 0);
    slot[BAL_QLEAGUE] = 1;
    a.state = LS_REFUSED;
    ASSERT_EQ(lg_put(0, &a), 0);
    EXPECT_EQ(league_of(5, slot, &got), 0);
    a.state = LS_ACTIVE;
    ASSERT_EQ(lg_put(0, &a), 0);
    cfg_league[0] = 0;  // no league in the settings: nothing is read
    EXPECT_EQ(league_of(5, slot, &got), 0);
    // put_league writes the slot's two bytes
    ASSERT_EQ(put_question(5, "League?"), 0);
    ASSERT_EQ(put_league(5, 300), 0);
    uint8_t s[BAL_QSLOT];
    ASSERT_EQ(get_slot(5, s), 0);
    EXPECT_EQ(slot_league(s), 300);
}

}  // namespace
