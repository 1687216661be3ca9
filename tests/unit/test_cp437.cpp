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
