// Menu and number prompts, the mode filter, the key ring and the saved-line stack.
#include <gtest/gtest.h>

#include <string>

#include "doorkit.h"
#include "harness.h"

namespace {

struct NumCase {
    int max;
    const char *keys;
    int result;
    const char *echo;
};

TEST(Getnum, DigitRulesAndEnds)
{
    const NumCase cases[] = {
        {100, "100", 100, "100\r\n"},
        {100, "5\r", 5, "5\r\n"},
        {100, "50", 50, "50\r\n"},
        {100, "05\r", 5, "5\r\n"},           // a leading 0 is ignored
        {100, "101\r", 10, "10\r\n"},        // 101 > 100: the last 1 is ignored
        {100, "1010", 100, "100\r\n"},
        {20, "3", 3, "3\r\n"},
        {20, "20", 20, "20\r\n"},
        {20, "21\r", 2, "2\r\n"},
        {20, "q", -1, "Q\r\n"},
        {20, "1Q", -1, "1Q\r\n"},
        {20, "\x03", -1, "\r\n"},
        {20, "\r", 0, "\r\n"},
        {20, "\b1\b\b2\r", 2, "1\b \b2\r\n"},  // backspace only with digits typed
        {20, "x!\xe9\r", 0, "\r\n"},          // other keys and high bytes ignored
    };
    for (const auto &c : cases) {
        TestLine line;
        harness_keys(c.keys);
        EXPECT_EQ(getnum(c.max), c.result) << show(c.keys);
        EXPECT_EQ(show(harness_output()), show(c.echo)) << show(c.keys);
    }
}

struct KeysCase {
    const char *set;
    int max;
    const char *keys;
    int result;
    const char *echo;
};

TEST(Getkeys, MenuChoicesAndNumbers)
{
    const KeysCase cases[] = {
        {"QA", 20, "a", 'A', "A\r\n"},
        {"QA", 20, "5", 5 | 0x8000, "5\r\n"},
        {"QA", 20, "1\r", 1 | 0x8000, "1\r\n"},
        {"QA", 20, "15", 15 | 0x8000, "15\r\n"},
        {"QA", 20, "\r", 0, "\r\n"},
        {"QA", 20, "1a\b" "a", 'A', "1\b \bA\r\n"},  // A ignored while a digit stands
        {"vnq", 0, "\r5xn", 'N', "N\r\n"},          // max 0: Enter and digits ignored
    };
    for (const auto &c : cases) {
        TestLine line;
        char set[16];
        snprintf(set, sizeof set, "%s", c.set);
        harness_keys(c.keys);
        EXPECT_EQ(getkeys(set, c.max), c.result) << show(c.keys);
        EXPECT_EQ(show(harness_output()), show(c.echo)) << show(c.keys);
    }
}

TEST(Getkeys, UpcasesItsSetInPlace)
{
    TestLine line;
    char set[] = "qa";
    harness_keys("Q");
    EXPECT_EQ(getkeys(set, 0), 'Q');
    EXPECT_STREQ(set, "QA");
}

TEST(Getkey, ModeFilter)
{
    struct {
        int mode;
        const char *keys;
        const char *returned;
    } cases[] = {
        {KM_DIGITS, "a1!\r\b\xe9", "1\r\b\xe9"},
        {KM_LETTERS, "1a-Z\r", "aZ\r"},
        {KM_UPCASE, "ab\xe9", "AB\xe9"},
        {0, "\n\nx", "x"},  // a line feed never arrives
    };
    for (const auto &c : cases) {
        TestLine line;
        harness_keys(c.keys);
        std::string got;
        for (size_t n = std::string(c.returned).size(); n > 0; n--)
            got += getkey(c.mode);
        EXPECT_EQ(show(got), show(c.returned)) << c.mode;
    }
}

TEST(Ungetkey, PushedKeysComeFirstAndTheRingNeverOverflows)
{
    TestLine line;
    harness_keys("z");
    ungetkey('a');
    ungetkey('b');
    EXPECT_EQ(getkey(0), 'a');
    EXPECT_EQ(getkey(0), 'b');
    EXPECT_EQ(getkey(0), 'z');
    for (int i = 0; i < 300; i++)
        ungetkey('k');
    int n = 0;
    while (keybufbot != keybuftop) {
        EXPECT_EQ(inkey(), 'k');
        n++;
    }
    EXPECT_EQ(n, 255);
}

TEST(Inkey, CtrlUSavesAndRedrawsTheInterruptedLine)
{
    TestLine line;
    sys_nodes = 0;  // nobody else on the system: the list is one line
    bputs("\1hPartial");
    harness_output();
    harness_keys("\x15x");
    EXPECT_EQ(getkey(0), 'x');
    // line feed, the node list, line feed, the line again in its first colour
    EXPECT_EQ(show(harness_output()), show("\r\n\r\n\x1b[0mNo other active nodes.\r\r\n\r\n"
                                           "\x1b[1mPartial"));
    EXPECT_EQ(slcnt, 0);
    // the copy holds the escapes as sent; curatr keeps the line's first attribute
    EXPECT_EQ(curatr, 7);
}

}  // namespace
