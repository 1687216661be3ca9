// Code page 437 and UTF-8. The table holds the glyphs of bytes 0x80 to 0xFF
// as Unicode code points; bytes below 0x80 are ASCII on both sides.
#include "cp437.h"

static const uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The pictures a PC screen shows for the control bytes 0x00 to 0x1F (0x00
// shows as a blank) and for 0x7F.
static const uint16_t CP437_LOW[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
enum : uint16_t { CP437_DEL = 0x2302 };

// Every glyph lies below U+10000: one to three bytes.
static int pututf8(uint32_t cp, char *out)
{
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | cp >> 6);
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = (char)(0xE0 | cp >> 12);
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
}

int cp437_toutf8(uint8_t ch, char *out)
{
    return pututf8(ch < 0x80 ? ch : CP437_HIGH[ch - 0x80], out);
}

int cp437_picture(uint8_t ch, char *out)
{
    if (ch < 0x20)
        return pututf8(CP437_LOW[ch], out);
    return ch == 0x7F ? pututf8(CP437_DEL, out) : cp437_toutf8(ch, out);
}

int cp437_fromchar(uint32_t cp)
{
    if (cp < 0x80)
        return (int)cp;
    for (int i = 0; i < 128; i++)
        if (CP437_HIGH[i] == cp)
            return 0x80 + i;
    return -1;
}

// Typographic characters the code page lacks, and the nearest it has: what
// word processors and phones put in place of what the caller typed. Each
// stands in for a character of three UTF-8 bytes and takes at most three,
// so text never grows as it turns into the code page.
// clang-format off
static const struct {
    uint16_t cp;
    const char *near;
} CP437_NEAR[] = {
    {0x2010, "-"}, {0x2011, "-"}, {0x2012, "-"}, {0x2013, "-"}, {0x2014, "-"}, {0x2015, "-"},
    {0x2212, "-"},                                              // hyphens, dashes, minus
    {0x2018, "'"}, {0x2019, "'"}, {0x201A, "'"}, {0x201B, "'"}, {0x2032, "'"},  // single quotes, prime
    {0x201C, "\""}, {0x201D, "\""}, {0x201E, "\""}, {0x201F, "\""}, {0x2033, "\""},  // double quotes
    {0x2039, "<"}, {0x203A, ">"},                               // single angle quotes
    {0x2026, "..."},                                            // ellipsis
    {0x2022, "\xF9"},                                           // bullet: the bullet operator
    {0x2002, " "}, {0x2003, " "}, {0x2004, " "}, {0x2005, " "}, {0x2006, " "}, {0x2007, " "},
    {0x2008, " "}, {0x2009, " "}, {0x200A, " "}, {0x202F, " "}, {0x205F, " "},  // spaces
};
// clang-format on

int cp437_nearest(uint32_t cp, char *out)
{
    int ch = cp437_fromchar(cp);
    if (ch >= 0) {
        out[0] = (char)ch;
        return 1;
    }
    for (const auto &n : CP437_NEAR)
        if (n.cp == cp) {
            int len = 0;
            for (const char *s = n.near; *s; s++)
                out[len++] = *s;
            return len;
        }
    return 0;
}

int32_t utf8_feed(utf8dec &d, uint8_t b)
{
    if (d.need > 0) {
        if ((b & 0xC0) == 0x80) {
            d.cp = d.cp << 6 | (b & 0x3F);
            if (--d.need > 0)
                return UTF8_MORE;
            // the shortest form only, and no surrogates or values past Unicode
            static const uint32_t LEAST[5] = {0, 0, 0x80, 0x800, 0x10000};
            bool ok = d.cp >= LEAST[d.len] && d.cp <= 0x10FFFF && (d.cp < 0xD800 || d.cp > 0xDFFF);
            return ok ? (int32_t)d.cp : UTF8_BAD;
        }
        d.need = 0;  // cut short: the sequence is dropped, this byte starts afresh
        return utf8_feed(d, b);
    }
    if (b < 0x80)
        return b;
    if ((b & 0xE0) == 0xC0) {
        d.cp = b & 0x1F;
        d.need = 1;
    } else if ((b & 0xF0) == 0xE0) {
        d.cp = b & 0x0F;
        d.need = 2;
    } else if ((b & 0xF8) == 0xF0) {
        d.cp = b & 0x07;
        d.need = 3;
    } else {
        return UTF8_BAD;  // a lone continuation byte or a byte UTF-8 never uses
    }
    d.len = d.need + 1;
    return UTF8_MORE;
}
