// The PC character set (code page 437) and UTF-8. Stored texts are always
// code page 437, one byte a glyph; these turn them into UTF-8 for terminals
// and reports that speak it, and turn what such a caller types back.
#pragma once
#include <cstddef>
#include <cstdint>

// The UTF-8 form of one byte: bytes below 0x80 stand for themselves, the
// rest for their glyph. Writes 1 to 3 bytes to out and returns how many.
int cp437_toutf8(uint8_t ch, char *out);

// The same for a text read as a PC screen shows it: the control bytes and
// 0x7F give their pictures (0x01 a smiling face, 0x7F a house) instead of
// standing for themselves; what a report prints can then hold no control.
int cp437_picture(uint8_t ch, char *out);

// The byte of code page 437 for a character (a Unicode code point), or -1
// when the code page lacks it.
int cp437_fromchar(uint32_t cp);

// What a caller's character becomes in the code page: its byte, or for a
// typographic character the code page lacks the nearest it has (a dash
// becomes "-", a curly quote a straight one, an ellipsis "..."). Writes 0
// to CP437_NEARMAX bytes to out and returns how many; 0 when the code page
// has nothing near (the euro sign, an emoji). Never more bytes than the
// character's UTF-8 form.
enum { CP437_NEARMAX = 3 };
int cp437_nearest(uint32_t cp, char *out);

// Decoding UTF-8 a byte at a time, for input that may arrive split across
// reads. Feed bytes in order: a result of 0 or more is a whole character's
// code point, UTF8_MORE wants more bytes, UTF8_BAD means the sequence just
// ended was invalid or overlong and is dropped. A sequence cut short by a
// byte that cannot continue it is dropped too, and that byte read afresh.
enum : int32_t { UTF8_MORE = -1, UTF8_BAD = -2 };
struct utf8dec {
    uint32_t cp = 0;
    int need = 0;  // continuation bytes still to come
    int len = 0;   // length of the sequence being read
};
int32_t utf8_feed(utf8dec &d, uint8_t byte);
