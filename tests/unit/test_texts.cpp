// The table of caller texts and the filling in of their fields.
#include <gtest/gtest.h>

#include <cstring>

#include "texts.h"

TEST(Texts, FieldsFilledInUnknownOnesAndBracesLeftAsTheyStand)
{
    const txfield f[] = {{"number", "12"}, {"name", "Ann"}};
    const struct {
        const char *text, *want;
        size_t len;
    } cases[] = {
        {"Question {number} by {name}", "Question 12 by Ann", 64},
        {"{number}{number}", "1212", 64},
        {"{date} stays, {{number} is a brace", "{date} stays, {number} is a brace", 64},
        {"open { without a close", "open { without a close", 64},
        {"Question {number} by {name}", "Quest", 6},  // cut to the room there is
    };
    for (const auto &c : cases) {
        char out[64];
        size_t n = txtfill(c.text, f, 2, out, c.len);
        EXPECT_STREQ(out, c.want) << c.text;
        EXPECT_EQ(n, c.len < 64 ? strlen("Question 12 by Ann") : strlen(c.want)) << c.text;
    }
}

TEST(Texts, EveryKeyHasANameOfItsOwn)
{
    for (int i = 0; i < TX_COUNT; i++) {
        EXPECT_STRNE(txtname(i), "") << i;
        for (int j = 0; j < i; j++)
            EXPECT_STRNE(txtname(i), txtname(j)) << i << " " << j;
        EXPECT_STREQ(txt(i), txtdefault(i)) << txtname(i);
    }
}
