// A question's metadata in the ballot files' unused bytes: written and read
// back field by field, never touching a byte another door reads, and
// absent from files written before it existed.
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "ballot_fixture.h"
#include "faults.h"
#include "platform.h"
#include "polls.h"
#include "racers.h"

static qmeta fullmeta()
{
    qmeta m = {};
    m.author = 0x1234;
    snprintf(m.authorname, sizeof m.authorname, "%s",
             std::string(44, 'N').replace(0, 5, "Alice").c_str());
    m.added = 0x89ABCDEF;
    m.closes = 1900000000;
    m.level = 42;
    m.options = QO_WRITEINS | QO_CHANGES;
    set_results(&m, RV_CLOSED);
    return m;
}

TEST_F(Ballot, MetaRoundTripsFieldByFieldLittleEndian)
{
    addq(7, "Best?", {"Red", "Green"}, {3, 1});
    put_mark(7, QM_CLOSED);
    std::string qn = slurp("ballotqn.dat"), an = slurp("ballotan.dat"), tl = slurp("ballottl.dat");
    qmeta m = fullmeta();
    ASSERT_EQ(put_meta(7, &m), 0);
    qmeta back;
    ASSERT_EQ(get_meta(7, &back), 0);
    EXPECT_EQ(back.author, 0x1234);
    EXPECT_STREQ(back.authorname, m.authorname);
    EXPECT_EQ(back.added, 0x89ABCDEFu);
    EXPECT_EQ(back.closes, 1900000000u);
    EXPECT_EQ(back.level, 42);
    EXPECT_EQ(back.options & (QO_WRITEINS | QO_CHANGES), QO_WRITEINS | QO_CHANGES);
    EXPECT_EQ(meta_results(&back), RV_CLOSED);

    // the slot's bytes 77-99, as the guide lays them out
    std::string slot = slurp("ballotqn.dat").substr(600, 100);
    EXPECT_EQ(show(slot.substr(77, 13)),
              show(std::string("\x01\x34\x12\xEF\xCD\xAB\x89\x00\xB3\x3F\x71\x2A\x0B", 13)));
    EXPECT_TRUE(allzero(slot, 90, 100));
    // every byte a door of before reads is as it was: texts, mark, counts
    std::string qn2 = slurp("ballotqn.dat"), an2 = slurp("ballotan.dat");
    EXPECT_EQ(qn2.substr(0, 677), qn.substr(0, 677));
    EXPECT_EQ(qn2.substr(700), qn.substr(700));
    for (int k = 1; k <= BAL_ANSWERS; k++) {
        size_t at = 6 * BAL_ABLOCK + (k - 1) * BAL_ASLOT;
        EXPECT_EQ(an2.substr(at, ans_room(k) + 1), an.substr(at, ans_room(k) + 1)) << k;
    }
    // the name: three bytes after each of the first fifteen answer texts
    EXPECT_EQ(an2.substr(6 * BAL_ABLOCK + 73, 3), "Ali");
    EXPECT_EQ(an2.substr(6 * BAL_ABLOCK + 76 + 73, 3), "ceN");
    EXPECT_EQ(an2.substr(6 * BAL_ABLOCK + 14 * 76 + 73, 3), std::string("NN\0", 3));
    EXPECT_EQ(an2.substr(0, 6 * BAL_ABLOCK), an.substr(0, 6 * BAL_ABLOCK));
    EXPECT_EQ(an2.substr(7 * BAL_ABLOCK), an.substr(7 * BAL_ABLOCK));
    EXPECT_EQ(slurp("ballottl.dat"), tl);
    char answers[BAL_ANSWERS][BAL_ATEXT];
    get_answers(7, answers);
    EXPECT_STREQ(answers[0], "Red");
    EXPECT_TRUE(question_closed(7));
}

// Bytes 91-96 belong to the archive (the serial of its record being
// written) and to the league (its record's index): a mend of the metadata
// keeps both, whatever the metadata says.
TEST_F(Ballot, MetaWrittenAgainKeepsTheArchiveSerialAndTheLeagueIndex)
{
    addq(4, "Shared?", {"yes", "no"});
    qmeta m = fullmeta();
    ASSERT_EQ(put_meta(4, &m), 0);
    const uint8_t kept[6] = {0x78, 0x56, 0x34, 0x12, 0x07, 0x01};
    ASSERT_EQ(writeat(ballotqn, 3 * BAL_QSLOT + BAL_QSERIAL, kept, 6), 0);
    m.level = 9;
    ASSERT_EQ(put_meta(4, &m), 0);
    std::string slot = slurp("ballotqn.dat").substr(3 * BAL_QSLOT, BAL_QSLOT);
    EXPECT_EQ(show(slot.substr(BAL_QSERIAL, 6)), show(std::string((const char *)kept, 6)));
    EXPECT_EQ(slot[88], 9);
}

TEST_F(Ballot, QuestionsOfBeforeAndClearedSlotsHaveNoMeta)
{
    // as the door before metadata wrote it: text, answers, counts, nothing else
    addq(3, "Old?", {"Yes", "No"}, {2, 5});
    qmeta m;
    ASSERT_EQ(get_meta(3, &m), 0);
    EXPECT_EQ(m.author, 0);
    EXPECT_STREQ(m.authorname, "");
    EXPECT_EQ(m.added, 0u);
    EXPECT_EQ(m.closes, 0u);
    EXPECT_EQ(m.level, 0);
    EXPECT_EQ(m.options, 0);
    EXPECT_EQ(meta_results(&m), RV_ALWAYS);
    EXPECT_FALSE(meta_closed(&m, 2000000000));
    EXPECT_TRUE(meta_visible(&m));

    // a question cleared by a door of before keeps the name's bytes after the
    // answer texts, but the slot no longer says they mean anything
    qmeta full = fullmeta();
    ASSERT_EQ(put_meta(3, &full), 0);
    ASSERT_EQ(clear_question(3), 0);
    addq(3, "New?", {"A", "B"});
    ASSERT_EQ(get_meta(3, &m), 0);
    EXPECT_EQ(m.author, 0);
    EXPECT_STREQ(m.authorname, "");
}

TEST_F(Ballot, ClosingDateAndLevelDecide)
{
    qmeta m = {};
    m.closes = 1000;
    EXPECT_FALSE(meta_closed(&m, 999));
    EXPECT_TRUE(meta_closed(&m, 1000));
    m.level = 50;
    user_ml = 49;
    EXPECT_FALSE(meta_visible(&m));
    user_ml = 50;
    EXPECT_TRUE(meta_visible(&m));
    m.level = 120;
    user_ml = 90;  // the sysop sees every question
    EXPECT_TRUE(meta_visible(&m));
    user_ml = -56;  // a level of 200 in the drop file
    m.level = 0;
    EXPECT_TRUE(meta_visible(&m));
}

// ---- votes on callers' questions, under the question's lock ----------------------------

TEST_F(Ballot, ThePassingClosingDateStopsEveryKindOfVoteUnderTheLock)
{
    addq(1, "Pets?", {"Cat", "Dog"}, {0, 1});
    user_number = 5;
    qmeta m = {};
    m.closes = (uint32_t)plat_time() + 3600;
    m.options = QO_WRITEINS;
    ASSERT_EQ(put_meta(1, &m), 0);
    ASSERT_EQ(cast_vote(1, 1, seen(1, "Pets?")), 0);
    m.closes = (uint32_t)plat_time() - 1;
    ASSERT_EQ(put_meta(1, &m), 0);
    int k = 0;
    user_number = 6;
    EXPECT_EQ(cast_vote(1, 1, seen(1, "Pets?")), CV_CLOSED);
    EXPECT_EQ(cast_writein(1, "Parrot", seen(1, "Pets?"), &k), CV_CLOSED);
    user_number = 5;
    EXPECT_EQ(cast_change(1, 2, seen(1, "Pets?")), CV_CLOSED);
    EXPECT_EQ(countsof(1), counts({1, 1}));
    char answers[BAL_ANSWERS][BAL_ATEXT];
    get_answers(1, answers);
    EXPECT_STREQ(answers[2], "");
}

TEST_F(Ballot, WriteInsTakeTheLowestFreeSlotOrTheEqualAnswerAndNeverAVotersSecondVote)
{
    addq(2, "Pets?", {"Cat", "Dog", "", "Fish"});
    put_answer(2, 3, "");
    user_number = 1;
    int k = 0;
    ASSERT_EQ(cast_writein(2, "Parrot", seen(2, "Pets?"), &k), 0);
    EXPECT_EQ(k, 3);  // the hole left by answer 3 first
    user_number = 2;
    ASSERT_EQ(cast_writein(2, "  fish ", seen(2, "Pets?"), &k), 0);
    EXPECT_EQ(k, 4);  // equal but for case and blanks: a vote for Fish
    EXPECT_EQ(cast_writein(2, "Hamster", seen(2, "Pets?"), &k), CV_VOTED);
    EXPECT_EQ(cast_writein(3, "Hamster", seen(3, "Pets?"), &k), CV_CHANGED);
    EXPECT_EQ(countsof(2), counts({0, 0, 1, 1}));
    EXPECT_EQ(tally(2), counts({0, 0, 1, 1}));
    char answers[BAL_ANSWERS][BAL_ATEXT];
    get_answers(2, answers);
    EXPECT_STREQ(answers[2], "Parrot");
    EXPECT_STREQ(answers[4], "");
    // full: no slot, no vote; the last slot holds 55 characters only
    for (int a = 5; a <= 19; a++)
        put_answer(2, a, ("A" + std::to_string(a)).c_str());
    user_number = 3;
    EXPECT_EQ(cast_writein(2, std::string(60, 'x').c_str(), seen(2, "Pets?"), &k), CV_TOOLONG);
    ASSERT_EQ(cast_writein(2, "Last", seen(2, "Pets?"), &k), 0);
    EXPECT_EQ(k, 20);
    user_number = 4;
    EXPECT_EQ(cast_writein(2, "More", seen(2, "Pets?"), &k), CV_FULL);
    EXPECT_EQ(countsof(2), counts({0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(Ballot, TwoCallersWritingInAtOnceGetTwoSlots)
{
    addq(4, "Pets?", {"Cat", "Dog"});
    const int KIDS = 6;
    auto ready = [](int) {
        close_dat();
        open_dat();
        return true;
    };
    auto run = [](int k) {
        user_number = (uint16_t)(10 + k);
        snprintf(user_name, sizeof user_name, "Caller %d", k);
        int answer;
        std::string text = "Pet " + std::to_string(k);
        return cast_writein(4, text.c_str(), seen(4, "Pets?"), &answer) == 0 ? 0 : 1;
    };
    Racers r;
    ASSERT_TRUE(racers_start(r, KIDS, ready, run));
    racers_go(r);
    racers_wait(r);
    for (int k = 0; k < KIDS; k++)
        EXPECT_EQ(racers_code(r, k), 0) << k;
    char answers[BAL_ANSWERS][BAL_ATEXT];
    get_answers(4, answers);
    std::set<std::string> texts;
    for (int a = 3; a <= 2 + KIDS; a++)
        texts.insert(answers[a - 1]);
    EXPECT_EQ(texts.size(), (size_t)KIDS);
    EXPECT_EQ(countsof(4), counts({0, 0, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(tally(4), counts({0, 0, 1, 1, 1, 1, 1, 1}));
}

// With write-ins and changes both on, a caller who has voted may write in
// his new answer: it becomes his changed vote, a new text or one equal to
// an answer there; the prompt says so.
TEST_F(Ballot, AWriteInAtTheChangePromptBecomesTheChangedVote)
{
    struct {
        const char *typed;
        int answer;  // his vote afterwards
        std::vector<int> counts;
        const char *third;  // answer 3 afterwards
    } cases[] = {
        {"Parrot", 3, counts({2, 1, 1}), "Parrot"},
        {" green", 2, counts({2, 2}), ""},
        {"red", 1, counts({3, 1}), ""},
    };
    for (auto &c : cases) {
        addq(1, "Pets?", {"Red", "Green", ""}, {3, 1});
        qmeta m = {};
        m.options = QO_WRITEINS | QO_CHANGES;
        ASSERT_EQ(put_meta(1, &m), 0);
        std::string v = slurp("ans1");
        v.replace(0, BAL_VREC, voterrec("Test Caller", 1));
        putfile("ans1", v);
        harness_keys(std::string("W") + c.typed + "\r ");
        vote_question(1);
        std::string got = harness_output();
        EXPECT_NE(got.find("You have already voted, Your current answer is 1\r\n"
                           "Type a new answer, <W> to write one in, or ENTER to quit:  W\r\n"),
                  std::string::npos)
            << c.typed << show(got);
        EXPECT_NE(got.find("Vote Changed\r\n"), std::string::npos) << c.typed << show(got);
        EXPECT_EQ(got.find("already voted on this question"), std::string::npos) << c.typed;
        EXPECT_EQ(countsof(1), c.counts) << c.typed;
        EXPECT_EQ(slurp("ans1").substr(0, BAL_VREC), voterrec("Test Caller", c.answer)) << c.typed;
        char a[BAL_ATEXT];
        get_answer(1, 3, a);
        EXPECT_STREQ(a, c.third) << c.typed;
    }
}

// his other node stores a question of his while this one types
static void hisotherquestion()
{
    lock_totals(1);
    put_answer(1, 1, "Yes");
    put_answer(1, 2, "No");
    qmeta m;
    newmeta(&m);
    put_meta(1, &m);
    put_question(1, "Elsewhere?");
    flush_dat();
    unlock_totals(1);
}

// The limit of open questions is one caller's on every node: checked again
// under the lock when the question is stored, not only before he types.
TEST_F(Ballot, OpenLimitHoldsForACallerOnTwoNodes)
{
    int oldlimit = cfg_openlimit;
    cfg_openlimit = 1;
    {
        Faults f;
        fault_hook("poll", nullptr, 1, hisotherquestion);  // at the question's text
        harness_keys("Pets?\rCat\rDog\r\r\r\r");
        add_poll();
    }
    cfg_openlimit = oldlimit;
    std::string got = harness_output();
    EXPECT_NE(got.find("You have 1 open questions, as many as a caller may have\r\n"),
              std::string::npos)
        << show(got);
    EXPECT_EQ(got.find("Your question is number"), std::string::npos) << show(got);
    char q[BAL_QTEXT];
    get_question(1, q);
    EXPECT_STREQ(q, "Elsewhere?");
    get_question(2, q);
    EXPECT_STREQ(q, "");
    EXPECT_EQ(fsize("ans2"), -1);
}

static void dieafter() { _exit(9); }

TEST_F(Ballot, AChangedVoteMovesOneCountAndADoorStoppedHalfWayLosesItNeverDoublesIt)
{
    addq(5, "Pets?", {"Cat", "Dog"}, {3, 2});
    user_number = 7;
    ans_file_read[0] = 0;
    ASSERT_EQ(takevote(5, 1), 0);
    ASSERT_EQ(cast_change(5, 2, seen(5, "Pets?")), 0);
    EXPECT_EQ(countsof(5), counts({3, 3}));
    EXPECT_EQ(ans_file_number, 2);
    EXPECT_EQ(tally(5), counts({0, 1}));
    ASSERT_EQ(cast_change(5, 2, seen(5, "Pets?")), 0);  // the same answer: nothing moves
    EXPECT_EQ(countsof(5), counts({3, 3}));
    // the door dies after each write of a change in turn: the total of the
    // counts never grows
    for (int nth = 1; nth <= 3; nth++) {
        int status = 0;
        {
            Faults f;
            fault_hook("pwrite", nullptr, nth, dieafter, true);
            pid_t pid = fork();
            if (pid == 0) {
                cast_change(5, 1, seen(5, "Pets?"));
                _exit(0);
            }
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "not stopped at " << nth;
        std::vector<int> c = countsof(5);
        EXPECT_LE(c[0] + c[1], 6) << nth;
        addq(5, "Pets?", {"Cat", "Dog"}, {3, 3});
        ans_file_number = 2;
        put_voter(5);
    }
}

TEST_F(Ballot, AMendKeepsCountsAndVotersAndRefusesAVoteFromTheOldScreen)
{
    addq(6, "Best?", {"Red", "Green"}, {0, 0});
    strcpy(user_name, "Ann Author");
    user_number = 3;
    qmeta m;
    newmeta(&m);
    ASSERT_EQ(put_meta(6, &m), 0);
    qshown before = *seen(6, "Best?");
    // the author, before any vote: answer 1 gets "dish" put after it
    harness_keys("1\rdish\r");
    EXPECT_EQ(edit_texts(6, "Best?", true), 1);
    char answers[BAL_ANSWERS][BAL_ATEXT];
    get_answers(6, answers);
    EXPECT_STREQ(answers[0], "Reddish");
    // a caller who saw the question before the mend
    user_number = 9;
    EXPECT_EQ(cast_vote(6, 1, &before), CV_CHANGED);
    EXPECT_EQ(cast_vote(6, 2, &before), CV_CHANGED);  // another answer of the mended screen
    ASSERT_EQ(cast_vote(6, 1, seen(6, "Best?")), 0);
    // once somebody has voted only the sysop mends it, and the vote stays
    user_number = 3;
    harness_output();
    harness_keys("QBest colour?\r");
    EXPECT_EQ(edit_texts(6, "Best?", true), 0);
    EXPECT_NE(harness_output().find("Somebody has voted: only the sysop may mend it now"),
              std::string::npos);
    harness_keys("Q colour\r");
    EXPECT_EQ(edit_texts(6, "Best?", false), 1);
    char q[BAL_QTEXT];
    get_question(6, q);
    EXPECT_STREQ(q, "Best? colour");
    EXPECT_EQ(countsof(6), counts({1}));
    EXPECT_EQ(tally(6), counts({1}));
    ASSERT_EQ(get_meta(6, &m), 0);
    EXPECT_EQ(m.edits, 2);
    EXPECT_STREQ(m.authorname, "Ann Author");
}

// A question's text is mended whole, as long as its field allows, not cut to
// an answer's length.
TEST_F(Ballot, AMendOfALongQuestionKeepsItWhole)
{
    std::string q74(74, 'q');
    addq(6, q74.c_str(), {"Red", "Green"}, {0, 0});
    harness_keys("Qx\r");
    EXPECT_EQ(edit_texts(6, q74.c_str(), false), 1);
    char q[BAL_QTEXT];
    get_question(6, q);
    EXPECT_EQ(std::string(q), q74 + "x");
}

// ---- callers' texts ---------------------------------------------------------------------------

TEST(CallersTexts, BlanksAroundGoAndTheSameAnswerIsTheSameWhateverItsCaseAndBlanks)
{
    struct {
        const char *typed, *stored;
    } trims[] = {
        {"  parrot ", "parrot"},    {"parrot", "parrot"}, {"   ", ""}, {"", ""},
        {"\xff a  b \xff", "a  b"},  // the no-break space is a blank too; inner ones stay
    };
    for (auto &t : trims) {
        char text[BAL_ATEXT] = {};
        snprintf(text, sizeof text, "%s", t.typed);
        trimtext(text);
        EXPECT_EQ(show(text), show(t.stored)) << show(t.typed);
        EXPECT_TRUE(allzero(std::string(text, sizeof text), strlen(t.stored), sizeof text))
            << "nothing of the old text after the new end: " << show(t.typed);
    }
    const char *pairs[][2] = {
        {"Fish", "  fISH "},         {"New York", "new   york"},
        {"New York", "new\xffyork"}, {"Caf\x82", "CAF\x90"},  // e acute and its capital
        {"M\x81ller", "M\x9aLLER"},                           // u umlaut
        {"Gar\x87on", "GAR\x80ON"},                           // c cedilla
    };
    for (auto &p : pairs)
        EXPECT_TRUE(sameanswer(p[0], p[1])) << show(p[0]) << " " << show(p[1]);
    const char *apart[][2] = {
        {"New York", "NewYork"}, {"Cat", "Cats"}, {"Cafe", "Caf\x82"}, {"a", ""},
        {"\x85", "A"},  // a grave has no capital in the code page: not the same as A
    };
    for (auto &p : apart)
        EXPECT_FALSE(sameanswer(p[0], p[1])) << show(p[0]) << " " << show(p[1]);
    char answers[4][BAL_ATEXT] = {"Red", "", "green", "Blue"};
    EXPECT_EQ(sameas(answers, 4, " GREEN", 0), 3);
    EXPECT_EQ(sameas(answers, 4, " GREEN", 3), 0) << "the answer being mended is not another";
    EXPECT_EQ(sameas(answers, 2, "blue", 0), 0) << "only the first count answers";
    EXPECT_EQ(sameas(answers, 4, "", 0), 0) << "an empty answer is the same as none";
}

// A mended text loses its blanks around; an answer mended into another
// answer of the question is refused with a word and nothing is written.
TEST_F(Ballot, AMendIsTrimmedAndRefusedWhenItIsAnotherAnswer)
{
    addq(6, "Best?", {"Red", "Green"}, {0, 0});
    std::string before = slurp("ballotan.dat");
    harness_keys("2\r\x18 rED \r");  // Ctrl-X clears the old text
    EXPECT_EQ(edit_texts(6, "Best?", false), 0);
    std::string got = harness_output();
    EXPECT_NE(got.find("That is answer 1 already\r\n"), std::string::npos) << show(got);
    EXPECT_EQ(slurp("ballotan.dat"), before);
    harness_keys("2\r\x18  Blue  \r");
    EXPECT_EQ(edit_texts(6, "Best?", false), 1);
    char answers[BAL_ANSWERS][BAL_ATEXT];
    get_answers(6, answers);
    EXPECT_STREQ(answers[1], "Blue");
    harness_keys("Q\x18 Best colour? \r");
    EXPECT_EQ(edit_texts(6, "Best?", false), 1);
    char q[BAL_QTEXT];
    get_question(6, q);
    EXPECT_STREQ(q, "Best colour?");
}

// ---- results ------------------------------------------------------------------------------

TEST_F(Ballot, BarsTakeTheTelnetWindowsWidthElseEighty)
{
    addq(8, "Pets?", {"Cat", "Dog"}, {3, 1});
    cfg_style = RS_BARS;
    std::string full(1, (char)0xDB), half(1, (char)0xDD), shade(1, (char)0xB0);
    auto bars = [&](int cells, int cat, bool cathalf, int dog, bool doghalf) {
        auto bar = [&](int n, bool h) {
            std::string s;
            for (int i = 0; i < n; i++)
                s += full;
            if (h)
                s += half;
            while ((int)s.size() < cells)
                s += shade;
            return s;
        };
        return "The Possible Choices Are:\r\n1: Cat\r\n   " + bar(cat, cathalf) +
               " 3 (75%)\r\n2: Dog\r\n   " + bar(dog, doghalf) + " 1 (25%)\r\nTotal votes: 4\r\n";
    };
    uint8_t block[BAL_ABLOCK];
    show_answers(8, true, block);
    EXPECT_EQ(show(harness_output()), show(bars(60, 45, false, 15, false)));
    plat_telnet(1);
    harness_output();
    // a window of 41 columns, 30 rows: 21 cells, 15.75 and 5.25 of them
    harness_keys(std::string("\xff\xfa\x1f\x00\x29\x00\x1e\xff\xf0k", 10));
    EXPECT_EQ(getkey(0), 'k');
    show_answers(8, true, block);
    EXPECT_EQ(show(harness_output()), show(bars(21, 15, true, 5, false)));
    cfg_style = RS_PLAIN;
}

// Callers' closing dates and the sysop's tool's dates: one parser, which
// refuses what no calendar has and what the files' 32 bits cannot hold.
TEST(ParseDate, EachFieldInItsRangeAndNoDateCarriedOver)
{
    struct Case {
        const char *text;
        bool endofday;
        const char *back;  // as the local clock shows it; null: refused
    };
    // clang-format off
    const Case cases[] = {
        {"2026-02-28",       true,  "2026-02-28 23:59"},
        {"2026-02-28",       false, "2026-02-28 00:00"},
        {"2026-02-28 18:30", true,  "2026-02-28 18:30"},
        {"2026-02-28T18:30", false, "2026-02-28 18:30"},
        {"2028-02-29",       true,  "2028-02-29 23:59"},
        {"2026-3-5 7:05",    true,  "2026-03-05 07:05"},
        {"2106-02-06",       true,  "2106-02-06 23:59"},
        {"2026-02-29",       true,  nullptr},
        {"2026-02-30",       true,  nullptr},
        {"2026-04-31",       false, nullptr},
        {"2026-13-01",       true,  nullptr},
        {"2026-00-10",       true,  nullptr},
        {"2026-01-00",       true,  nullptr},
        {"2026-01-01 24:00", true,  nullptr},
        {"2026-01-01 23:60", true,  nullptr},
        {"2026-01-01 -1:00", true,  nullptr},
        {"2026-01-01 12:00x", true, nullptr},
        {"2026-01-01x",      true,  nullptr},
        {"2026-01-01 12",    true,  nullptr},
        {"2026-01-01/12:00", true,  nullptr},
        {"1969-12-31",       true,  nullptr},
        {"2107-01-01",       true,  nullptr},  // past 32 bits of seconds
        {"",                 true,  nullptr},
        {"tomorrow",         true,  nullptr},
    };
    // clang-format on
    for (const Case &c : cases) {
        long t = parsedate(c.text, c.endofday);
        std::string got = "refused";
        if (t >= 0) {
            time_t tt = (time_t)t;
            struct tm tm;
            char text[32];
            strftime(text, sizeof text, "%Y-%m-%d %H:%M", localtime_r(&tt, &tm));
            got = text;
        }
        EXPECT_EQ(got, c.back ? c.back : "refused") << c.text;
    }
}

// The author's own menu on his question's screen takes the Enter typed with
// its key, as every menu does: E and Enter open the mend, not abort it.
TEST_F(Ballot, TheEnterAfterTheAuthorsKeyIsItsOwn)
{
    addq(6, "Best?", {"Red", "Green"}, {0, 0});
    strcpy(user_name, "Ann Author");
    user_number = 3;
    qmeta m;
    newmeta(&m);
    ASSERT_EQ(put_meta(6, &m), 0);
    harness_keys("E\r1\rdish\r ");
    EXPECT_EQ(vote_question(6), 0);
    char answers[BAL_ANSWERS][BAL_ATEXT];
    get_answers(6, answers);
    EXPECT_STREQ(answers[0], "Reddish") << show(harness_output());
}
