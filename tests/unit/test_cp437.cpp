// Code page 437 against UTF-8, both ways, and the byte-at-a-time decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp437.h"

static std::string utf8of(uint8_t ch)
{
    char out[4];
    return std::string(out, (size_t)cp437_toutf8(ch, out));
}

TEST(Cp437, GlyphsToUtf8AndBack)
{
    struct {
        uint8_t ch;
        const char *utf8;
    } cases[] = {
        {'A', "A"}, {0x7F, "\x7F"}, {0x80, "\u00C7"}, {0x82, "\u00E9"}, {0x9E, "\u20A7"},
        {0xB0, "\u2591"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
    };
    for (auto &c : cases)
        EXPECT_EQ(utf8of(c.ch), c.utf8) << (int)c.ch;
    // every byte comes back from its glyph
    for (int ch = 0; ch < 256; ch++) {
        std::string u = utf8of((uint8_t)ch);
        utf8dec d;
        int32_t cp = UTF8_MORE;
        for (char b : u)
            cp = utf8_feed(d, (uint8_t)b);
        ASSERT_GE(cp, 0) << ch;
        EXPECT_EQ(cp437_fromchar((uint32_t)cp), ch);
    }
    EXPECT_EQ(cp437_fromchar(0x20AC), -1);  // the euro sign is not in the code page
    EXPECT_EQ(cp437_fromchar(0x1F600), -1);
}

// What a caller's character becomes: its own byte, the nearest the code page
// has for a typographic one, nothing for the rest; never longer than the
// character's UTF-8 form, so typed text never grows in the key buffer.
TEST(Cp437, NearestForWhatTheCodePageLacks)
{
    struct {
        uint32_t cp;
        const char *near;
    } cases[] = {
        {'a', "a"},      {0xE9, "\x82"},   {0xA0, "\xff"},  // the code page's own
        {0x2013, "-"},   {0x2014, "-"},    {0x2212, "-"},   // en and em dash, minus
        {0x2018, "'"},   {0x2019, "'"},    {0x201C, "\""}, {0x201D, "\""}, {0x201E, "\""},
        {0x2026, "..."}, {0x2022, "\xf9"}, {0x2009, " "},  // ellipsis, bullet, thin space
        {0x20AC, ""},    {0x1F600, ""},    {0x200B, ""},   // euro, emoji, zero-width space
    };
    for (auto &c : cases) {
        char out[CP437_NEARMAX];
        int n = cp437_nearest(c.cp, out);
        EXPECT_EQ(std::string(out, (size_t)n), c.near) << std::hex << c.cp;
    }
    for (uint32_t cp = 0; cp < 0x30000; cp++) {
        char out[CP437_NEARMAX];
        int n = cp437_nearest(cp, out);
        int utf8len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        ASSERT_LE(n, utf8len) << std::hex << cp;
        ASSERT_LE(n, CP437_NEARMAX);
    }
}

TEST(Cp437, PicturesOfControlBytes)
{
    struct {
        uint8_t ch;
        const char *utf8;
    } cases[] = {
        {0x00, " "}, {0x01, "\u263A"}, {0x07, "\u2022"}, {0x0A, "\u25D9"}, {0x0D, "\u266A"},
        {0x1B, "\u2190"}, {0x1F, "\u25BC"}, {0x7F, "\u2302"},
        {'A', "A"}, {' ', " "}, {0x80, "\u00C7"}, {0xDB, "\u2588"},  // the rest as cp437_toutf8
    };
    for (auto &c : cases) {
        char out[4];
        EXPECT_EQ(std::string(out, (size_t)cp437_picture(c.ch, out)), c.utf8) << (int)c.ch;
    }
    // no picture is a control byte or maps back to one
    for (int ch = 0; ch < 256; ch++) {
        char out[4];
        int n = cp437_picture((uint8_t)ch, out);
        EXPECT_FALSE(n == 1 && ((uint8_t)out[0] < 0x20 || out[0] == 0x7F)) << ch;
    }
}

// What the decoder gives for each byte of a stream: code points, M for
// more wanted, B for a dropped sequence.
static std::string decode(const std::string &bytes)
{
    utf8dec d;
    std::string out;
    for (char b : bytes) {
        int32_t r = utf8_feed(d, (uint8_t)b);
        if (r == UTF8_MORE)
            out += "M";
        else if (r == UTF8_BAD)
            out += "B";
        else
            out += "<" + std::to_string(r) + ">";
    }
    return out;
}

TEST(Cp437, DecoderKeepsSplitSequencesAndDropsBadOnes)
{
    struct {
        const char *in, *want;
    } cases[] = {
        {"a\xC3\xA9", "<97>M<233>"},
        {"\xE2\x96\x91", "MM<9617>"},
        {"\xF0\x9F\x98\x80", "MMM<128512>"},
        {"\xC0\xAF", "MB"},              // overlong "/"
        {"\xE0\x80\xAF", "MMB"},         // overlong, three bytes
        {"\xED\xA0\x80", "MMB"},         // a surrogate
        {"\xF4\x90\x80\x80", "MMMB"},    // past Unicode
        {"\x80x", "B<120>"},             // a lone continuation byte
        {"\xC3x", "M<120>"},             // cut short by ASCII: dropped, the ASCII kept
        {"\xC3\xC3\xA9", "MM<233>"},     // cut short by a new start
        {"\xFF\xFE", "BB"},
    };
    for (auto &c : cases)
        EXPECT_EQ(decode(c.in), c.want) << c.in;
}
