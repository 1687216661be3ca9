// Attribute transitions, Ctrl-A codes, cls and stripattr.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doorkit.h"
#include "harness.h"

namespace {

// Checks the exact bytes sent to the terminal and the attribute remembered in curatr, which must
// agree or later changes would be worked out from a wrong start. The tables drive attr directly
// and through Ctrl-A codes in bputs; user_misc decides which sequences may be sent. The stripattr
// tests need no line, as it only edits a string.
struct AttrCase {
    uint8_t misc, from, to;
    const char *bytes;
    // Differs from the attribute asked for when the terminal can't show it.
    uint8_t after;
};

TEST(Attr, SendsOnlyTheSequencesThatChange)
{
    // M has no colour, so any colour but black becomes white: 0x1E is kept as 0x78, black on white
    // with high intensity.
    const uint8_t C = UM_ANSI | UM_COLOR, M = UM_ANSI;
    // Switching off high intensity or blink takes a full reset, after which what is still wanted
    // is sent again: 0x1F to 0x17 gives the reset, then background 44.
    const AttrCase cases[] = {
        {C, 0x07, 0x0C, "\x1b[1m\x1b[31m", 0x0C},
        {C, 0x1F, 0x17, "\x1b[0m\x1b[44m", 0x17},
        {C, 0x0C, 0x07, "\x1b[0m", 0x07},
        {C, 0x07, 0x07, "", 0x07},
        {C, 0x02, 0x07, "\x1b[0m", 0x07},
        {C, 0x07, 0x8F, "\x1b[5m\x1b[1m", 0x8F},
        {C, 0x0A, 0x0C, "\x1b[31m", 0x0C},
        {C, 0x8C, 0x0C, "\x1b[0m\x1b[1m\x1b[31m", 0x0C},
        {C, 0x07, 0x1E, "\x1b[1m\x1b[33m\x1b[44m", 0x1E},
        {C, 0x07, 0x00, "\x1b[30m", 0x00},
        {M, 0x07, 0x1E, "\x1b[1m\x1b[30m\x1b[47m", 0x78},
        {M, 0x07, 0x0E, "\x1b[1m", 0x0F},
        {M, 0x07, 0x00, "\x1b[30m", 0x00},
        {0, 0x07, 0x0C, "", 0x07},
    };
    for (const auto &c : cases) {
        TestLine line;
        user_misc = c.misc;
        curatr = c.from;
        attr(c.to);
        EXPECT_EQ(show(harness_output()), show(c.bytes))
            << "misc " << int(c.misc) << " from " << int(c.from) << " to " << int(c.to);
        EXPECT_EQ(curatr, c.after) << "to " << int(c.to);
    }
}

struct CodeCase {
    const char *codes;  // Ctrl-A code letters applied in order, from curatr 7
    uint8_t after;
    const char *bytes;
};

TEST(CtrlA, CodesChangeTheAttribute)
{
    // The attribute numbers colours differently from ANSI: digit 1 sends 41 but is stored as
    // background 4, giving 0x47.
    const CodeCase cases[] = {
        {"hr", 0x0C, "\x1b[1m\x1b[31m"},
        {"hr_", 0x0C, "\x1b[1m\x1b[31m"},               // _ leaves high intensity alone
        {"hr-", 0x07, "\x1b[1m\x1b[31m\x1b[0m"},        // - resets it
        {"4YH", 0x1E, "\x1b[44m\x1b[33m\x1b[1m"},
        {"4YHK", 0x18, "\x1b[44m\x1b[33m\x1b[1m\x1b[30m"},
        {"1", 0x47, "\x1b[41m"},                        // digits are ANSI colour numbers
        {"6", 0x37, "\x1b[46m"},
        {"i", 0x87, "\x1b[5m"},
        {"gN", 0x07, "\x1b[32m\x1b[0m"},
        {"QZ?", 0x07, ""},                              // unknown codes do nothing
    };
    for (const auto &c : cases) {
        TestLine line;
        std::string s;
        // Each letter gets its own Ctrl-A, as one introduces a single code.
        for (const char *p = c.codes; *p; p++) {
            s += '\1';
            s += *p;
        }
        bputs(s.c_str());
        EXPECT_EQ(curatr, c.after) << c.codes;
        EXPECT_EQ(show(harness_output()), show(c.bytes)) << c.codes;
    }
}

TEST(CtrlA, WithoutAnsiColoursSendNothingButClearAndPauseAct)
{
    TestLine line;
    user_misc = 0;
    curatr = 0;
    // Answers the pause that \1p makes; C can only follow once it is taken.
    harness_keys("x");
    bputs("\1r\1hA\1lB\1pC");
    EXPECT_EQ(curatr, 0);
    std::string out = harness_output();
    EXPECT_EQ(out.substr(0, 3), "A\fB");
    EXPECT_NE(out.find("[Hit a key] "), std::string::npos);
    EXPECT_EQ(out.back(), 'C');
    EXPECT_EQ(tos, 1);
}

TEST(Cls, AnsiClearKeepsThePageCount)
{
    TestLine line;
    // Not zero, so that a reset of the count would show.
    lncntr = 5;
    cls();
    EXPECT_EQ(show(harness_output()), show("\x1b[2J\x1b[H"));
    EXPECT_EQ(lncntr, 5);
    EXPECT_EQ(tos, 1);
}

TEST(Stripattr, KeepsValidCodesDropsTheRest)
{
    struct {
        const char *in, *out;
        // Counts the Ctrl-A codes met, kept or dropped, not bytes removed. A lone Ctrl-A at the
        // end counts too, hence 3 in the second row.
        int count;
    } cases[] = {
        {"a\1Qb\1Rc", "ab\1Rc", 2},
        {"\1h\1x\1", "\1h", 3},
        {"plain", "plain", 0},
        {"\1\1r", "r", 1},  // a Ctrl-A eats the byte after it when that is no code
        {"\1n\1-\1_\1l", "\1n\1-\1_\1l", 4},
    };
    for (const auto &c : cases) {
        char buf[100];
        snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(stripattr(buf), c.count) << show(c.in);
        EXPECT_EQ(show(buf), show(c.out)) << show(c.in);
    }
}

TEST(Stripattr, LongStringStaysInsideItself)
{
    std::string s(300, 'x');
    s[150] = '\1';
    s[151] = 'Q';
    std::string buf = s;
    EXPECT_EQ(stripattr(buf.data()), 1);
    // The two bytes of \1Q are gone. strlen is needed because the string object's own size stays
    // 300.
    EXPECT_EQ(strlen(buf.c_str()), 298u);
}

}  // namespace
