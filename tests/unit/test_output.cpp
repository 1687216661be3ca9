// The byte sink: line copy, line counter, page pause, the writers and prompts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doorkit.h"
#include "harness.h"

namespace {

// Back, blank, back, twelve times over: wipes a prompt as wide as "[Hit a key] ", which is 12
// characters.
const std::string ERASE12 = [] {
    std::string s;
    for (int i = 0; i < 12; i++)
        s += "\b \b";
    return s;
}();

TEST(Outchar, LineFeedGoesOutAsCrLfAndResetsTheCopy)
{
    TestLine line;
    bputs("ab\r\n");
    // The line feed brings its own carriage return, so text that already ends in \r\n goes out
    // with two.
    EXPECT_EQ(harness_output(), "ab\r\r\n");
    EXPECT_EQ(lbuflen, 0);
    EXPECT_EQ(lncntr, 1);
    bputs("x\ry");
    EXPECT_EQ(std::string(lbuf, lbuflen), "x\ry");
}

TEST(Outchar, BackspaceShortensTheCopyButIsAlwaysSent)
{
    TestLine line;
    outchar('\b');
    // Nothing to take away: the length stays at 0 and does not go negative.
    EXPECT_EQ(lbuflen, 0);
    bputs("ab\b");
    EXPECT_EQ(std::string(lbuf, lbuflen), "a");
    EXPECT_EQ(harness_output(), "\bab\b");
}

TEST(Outchar, CopyKeepsTheStartingAttributeAndTheLatestBytes)
{
    TestLine line;
    curatr = 0x0C;
    rputs("a");
    curatr = 0x07;
    std::string longline(600, 'z');
    rputs(longline.c_str());
    EXPECT_EQ(latr, 0x0C);
    // 1 + 600 bytes went in. The copy starts over once 512 have gone by, which leaves 89, while
    // latr still holds the colour set before the first byte.
    EXPECT_EQ(lbuflen, 601 - 512);
}

TEST(Outchar, PausesAfterRowsMinusOneLines)
{
    TestLine line;
    user_rows = 24;
    harness_keys("k");
    for (int i = 1; i <= 30; i++)
        bprintf("%d\n", i);
    std::string out = harness_output();
    size_t prompt = out.find("[Hit a key] ");
    ASSERT_NE(prompt, std::string::npos);
    EXPECT_NE(out.rfind("23\r\n", prompt), std::string::npos);
    // the prompt is erased and the colour before it comes back before line 24
    EXPECT_EQ(out.find("24\r\n"), out.find(ERASE12 + "\x1b[0m") + ERASE12.size() + 4);
    // The count starts again at the pause: 30 - 23 = 7.
    EXPECT_EQ(lncntr, 7);
}

TEST(Outchar, TinyScreensNeverPause)
{
    // Rows minus one would be -1 or 0 here, a limit that must not count as reached.
    for (int rows : {0, 1}) {
        TestLine line;
        user_rows = (int8_t)rows;
        for (int i = 0; i < 300; i++)
            outchar('\n');
        EXPECT_EQ(harness_output().find("[Hit a key]"), std::string::npos) << rows;
    }
}

TEST(Pause, PromptErasedAndAttributeGivenBack)
{
    TestLine line;
    curatr = 0x02;
    harness_keys(" ");
    pause();
    // The bright prompt is ended by a full reset, so the green of 0x02 has to be sent again after
    // it.
    EXPECT_EQ(show(harness_output()),
              show("\x1b[31m\x1b[1m[Hit a key] " + ERASE12 + "\x1b[0m\x1b[32m"));
    EXPECT_EQ(curatr, 0x02);
}

TEST(Writers, CtrlACodesAndLengths)
{
    TestLine line;
    EXPECT_EQ(bstrlen("\1_\1r\1h[Hit a key] "), 12);
    EXPECT_EQ(bstrlen("\1r\1h"), 0);
    // A Ctrl-A with no code after it has no width either.
    EXPECT_EQ(bstrlen("ab\1"), 2);
    // The Ctrl-A at the end is dropped and does not take the next call's first byte as its code;
    // rputs sends its own Ctrl-A as it is.
    bputs("a\1");
    rputs("\1b");
    EXPECT_EQ(harness_output(), "a\1b");
}

TEST(Writers, FormattedTextIsCutNotOverrun)
{
    TestLine line;
    std::string big(5000, 'q');
    rprintf("%s", big.c_str());
    // What does not fit is dropped, not sent as a second piece.
    EXPECT_EQ(harness_output().size(), 1023u);
}

TEST(Prompts, YesNoTakeOnlyTheirKeys)
{
    // The result says whether the default was taken, not whether the answer was yes: noyes gives 1
    // for No. Enter picks the default, and other keys are passed over without an echo.
    struct {
        bool yesno;
        const char *keys;
        int result;
        const char *echo;
    } cases[] = {
        {true, "xy", 1, "Yes\r\r\n"},
        {true, "\r", 1, "Yes\r\r\n"},
        {true, "qn", 0, "No\r\r\n"},
        {false, "\r", 1, "No\r\r\n"},
        {false, "Y", 0, "Yes\r\r\n"},
        {false, "1n", 1, "No\r\r\n"},
    };
    for (const auto &c : cases) {
        TestLine line;
        harness_keys(c.keys);
        int r = c.yesno ? yesno("Go") : noyes("Go");
        EXPECT_EQ(r, c.result) << c.keys;
        std::string q = c.yesno ? "Go (Y/n) ? " : "Go (y/N) ? ";
        EXPECT_EQ(show(harness_output()), show("\x1b[34m\x1b[1m" + q + "\x1b[37m" + c.echo));
    }
}

// Y or N is taken without Enter, like a menu's key: the Enter typed after it
// is its own and must not answer the next prompt (a caller's Add asks for the
// closing date right after its yes/no). An Enter that chose the default is
// the caller's Enter itself, and takes nothing more.
TEST(Prompts, TheEnterAfterYesOrNoIsItsOwn)
{
    struct {
        bool yesno;
        std::vector<timedkey> keys;
        const char *next;  // what the next prompt reads
    } cases[] = {
        {true, {{0, "y\rx"}}, "x"},
        {false, {{0, "n\r\nx"}}, "x"},
        {false, {{0, "y"}, {200, "\r"}, {300, "x"}}, "x"},
        {true, {{0, "n"}, {1500, "\r"}}, "\r"},
        {true, {{0, "\r\r"}}, "\r"},
    };
    for (const auto &c : cases) {
        TestLine line;
        TimedKeys keys(c.keys);
        c.yesno ? yesno("Go") : noyes("Go");
        std::string next;
        for (size_t n = strlen(c.next); n > 0; n--)
            next += getkey(0);
        EXPECT_EQ(show(next), show(c.next)) << show(c.keys[0].keys);
    }
}

TEST(Mnemonics, HotKeysWithAndWithoutAnsi)
{
    {
        TestLine line;
        // The second tilde has no letter after it, so it is printed as text.
        mnemonics("~Vote~");
        EXPECT_EQ(show(harness_output()),
                  show("\x1b[32m\x1b[1m\x1b[37mV\x1b[0m\x1b[32mote~\x1b[0m"));
    }
    {
        TestLine line;
        // Without ANSI no colour can mark the hot key, so it stands in brackets.
        user_misc = 0;
        mnemonics("~Vote ~Quit");
        EXPECT_EQ(harness_output(), "(V)ote (Q)uit");
    }
}

}  // namespace
