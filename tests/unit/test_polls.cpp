// A question's metadata in the ballot files' unused bytes: written and read
// back field by field, never touching a byte another door reads, and
// absent from files written before it existed.
#include "ballot_fixture.h"
#include "polls.h"

static qmeta fullmeta()
{
    qmeta m = {};
    m.author = 0x1234;
    snprintf(m.authorname, sizeof m.authorname, "%s", std::string(44, 'N').replace(0, 5, "Alice").c_str());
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
    EXPECT_EQ(show(slot.substr(77, 13)), show(std::string("\x01\x34\x12\xEF\xCD\xAB\x89\x00\xB3\x3F\x71\x2A\x0B", 13)));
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
