// The PC character set and UTF-8: the table, the encoder and decoder, and
// the two string conversions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "doorkit.h"
#include "harness.h"

namespace {

TEST(Cp437, GlyphsOfKnownBytes)
{
    struct {
        uint8_t ch;
        uint16_t ucs;
    } cases[] = {
        {'A', 'A'},     {' ', ' '},     {'~', '~'},
        {0x01, 0x263A}, {0x0D, 0x266A}, {0x1F, 0x25BC}, {0x7F, 0x2302},  // pictures of controls
        {0x80, 0x00C7}, {0x9E, 0x20A7}, {0xA9, 0x2310}, {0xAB, 0x00BD},  // letters, signs
        {0xB0, 0x2591}, {0xC4, 0x2500}, {0xDB, 0x2588}, {0xDF, 0x2580},  // shades, lines, blocks
        {0xE1, 0x00DF}, {0xE6, 0x00B5}, {0xFA, 0x00B7}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
    };
    for (auto &c : cases)
        EXPECT_EQ(cp437_ucs(c.ch), c.ucs) << (int)c.ch;
}

TEST(Cp437, HighBytesRoundTripAndControlPicturesDoNot)
{
    std::set<uint16_t> seen;
    for (int ch = 0x80; ch <= 0xFF; ch++) {
        EXPECT_EQ(ucs_cp437(cp437_ucs((uint8_t)ch)), ch) << ch;
        seen.insert(cp437_ucs((uint8_t)ch));
    }
    EXPECT_EQ(seen.size(), 128u);  // no two bytes share a character
    for (uint32_t cp : {0u, 9u, 0x41u, 0x7Fu})
        EXPECT_EQ(ucs_cp437(cp), (int)cp);
    // the pictures of the control bytes never turn back into control bytes
    for (uint32_t cp : {0x263Au, 0x266Au, 0x2302u, 0x2014u, 0x20ACu, 0x1F600u})
        EXPECT_EQ(ucs_cp437(cp), -1) << cp;
}

TEST(Utf8, EncodesAndDecodesEachLengthAtItsLimits)
{
    struct {
        uint32_t cp;
        std::string bytes;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (auto &c : cases) {
        char out[4];
        int n = utf8_put(c.cp, out);
        EXPECT_EQ(std::string(out, (size_t)n), c.bytes) << c.cp;
        uint32_t cp = 0;
        EXPECT_EQ(utf8_get(c.bytes.c_str(), &cp), (int)c.bytes.size()) << c.cp;
        EXPECT_EQ(cp, c.cp);
    }
}

TEST(Utf8, RefusesMalformedInput)
{
    const char *bad[] = {
        "\x80",              // a continuation byte alone
        "\xc3",              // cut short by the end of the text
        "\xc3(",             // cut short by another character
        "\xc0\x80",          // overlong zero
        "\xe0\x80\xaf",      // overlong slash
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // past U+10FFFF
        "\xf8\x88\x80\x80\x80",
        "\xff",
    };
    for (const char *s : bad) {
        uint32_t cp = 0;
        EXPECT_EQ(utf8_get(s, &cp), -1) << show(s);
    }
}

TEST(Cp437, ToUtf8TakesWholeCharactersThatFit)
{
    struct {
        std::string in;
        size_t room;
        std::string out;
    } cases[] = {
        {"Caf\x82 \xab", 64, "Caf\xc3\xa9 \xc2\xbd"},
        {"\xdb\xb0!", 64, "\xe2\x96\x88\xe2\x96\x91!"},
        {"\x01", 64, "\xe2\x98\xba"},
        {"", 64, ""},
        {"ab\xdb", 5, "ab"},  // the block needs 3 bytes and the zero a fourth
        {"ab\xdb", 6, "ab\xe2\x96\x88"},
    };
    for (auto &c : cases) {
        char out[64];
        int n = cp437_to_utf8(c.in.c_str(), out, c.room);
        EXPECT_EQ(show(out), show(c.out)) << show(c.in);
        EXPECT_EQ(n, (int)c.out.size());
    }
}

TEST(Cp437, FromUtf8ConvertsOrSaysWhy)
{
    struct {
        std::string in;
        size_t room;
        int result;
        std::string out;
        uint32_t bad;
    } cases[] = {
        {"Caf\xc3\xa9 \xc2\xbd \xe2\x96\x88", 64, 8, "Caf\x82 \xab \xdb", 0},
        {"plain", 6, 5, "plain", 0},
        {"plain", 5, CP_TOOLONG, "", 0},
        {"tab\there", 64, 8, "tab\there", 0},  // controls below 0x80 stand for themselves
        {"smile \xe2\x98\xba", 64, CP_LACKING, "", 0x263A},
        {"dash \xe2\x80\x94", 64, CP_LACKING, "", 0x2014},
        {"bad \xc3", 64, CP_BADUTF8, "", 0},
        {"", 1, 0, "", 0},
    };
    for (auto &c : cases) {
        char out[64] = {};
        uint32_t bad = 0;
        int n = utf8_to_cp437(c.in.c_str(), out, c.room, &bad);
        EXPECT_EQ(n, c.result) << show(c.in);
        if (n >= 0) {
            EXPECT_EQ(show(out), show(c.out)) << show(c.in);
        }
        EXPECT_EQ(bad, c.bad) << show(c.in);
    }
}

}  // namespace
