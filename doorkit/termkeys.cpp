// The keys of an ANSI caller's terminal: each arrives as an ESC sequence,
// and each sequence becomes one key (a TK_ code) or nothing, never the
// letters and digits inside it.
//
// What a sequence is: ESC, then "[" (CSI) or "O" (SS3), then any parameter
// and intermediate bytes (0x20 to 0x3F), then one final byte (0x40 to 0x7E).
// The Linux console's function keys, ESC [ [ and one letter, are one key too.
// A byte outside that grammar ends the sequence unfinished: the sequence is
// nothing, and the byte is read again as a key of its own (an Enter or a
// Ctrl-P pressed in the middle is kept).
//
// A lone ESC from a person against the start of a sequence: a terminal sends
// a whole sequence in one write, so its bytes come together; an ESC with no
// byte after it within TK_WAIT_MS is the ESC key itself, and so is an ESC
// followed by anything but "[" or "O" (that byte is read again as a key).
// Each further byte of a sequence is waited for as long; a sequence cut
// short there is nothing.
//
// The keys understood (ESC [ is written CSI, ESC O SS3); a modifier
// parameter (CSI 1 ; 5 H) changes nothing:
//
//   TK_UP      CSI A   SS3 A          TK_HOME    CSI H   SS3 H   CSI 1 ~   CSI 7 ~
//   TK_DOWN    CSI B   SS3 B          TK_END     CSI F   SS3 F   CSI 4 ~   CSI 8 ~
//   TK_RIGHT   CSI C   SS3 C          TK_INSERT  CSI 2 ~
//   TK_LEFT    CSI D   SS3 D          TK_DELETE  CSI 3 ~
//   TK_PGUP    CSI 5 ~                TK_PGDN    CSI 6 ~
//
// Every other whole sequence (function keys, a keypad in application mode)
// is TK_OTHER.
#include "doorkit.h"

enum : int {
    TK_WAIT_MS = 300,  // a sequence's next byte, or the ESC key alone
    TK_MAXLEN = 64,    // bytes after ESC [ before it is no terminal key at all
};

struct tkseq {
    uint8_t final;  // the last byte
    int param;      // the first parameter of a "~" form; -1: any
    int key;
};

// clang-format off
static const tkseq TK_SEQS[] = {
    {'A', -1, TK_UP},     {'B', -1, TK_DOWN},  {'C', -1, TK_RIGHT},  {'D', -1, TK_LEFT},
    {'H', -1, TK_HOME},   {'F', -1, TK_END},
    {'~',  1, TK_HOME},   {'~',  7, TK_HOME},  {'~',  4, TK_END},    {'~',  8, TK_END},
    {'~',  2, TK_INSERT}, {'~',  3, TK_DELETE},
    {'~',  5, TK_PGUP},   {'~',  6, TK_PGDN},
};
// clang-format on

static bool isfinal(int b) { return b >= 0x40 && b <= 0x7E; }

static int lookup(uint8_t final, int param)
{
    for (const tkseq &s : TK_SEQS)
        if (s.final == final && (s.param < 0 || s.param == param))
            return s.key;
    return TK_OTHER;
}

// A byte that does not belong to the sequence: read again as a key.
static int unfinished(int b)
{
    if (b >= 0)
        unreadkey((uint8_t)b);
    return TK_OTHER;
}

int termkey()
{
    int intro = keywithin(TK_WAIT_MS);
    if (intro < 0)
        return KEY_ESC;
    if (intro != '[' && intro != 'O') {
        unreadkey((uint8_t)intro);
        return KEY_ESC;
    }
    int param = 0;  // the first parameter, as far as it goes
    bool inparam = true;
    for (int n = 0; n < TK_MAXLEN; n++) {
        int b = keywithin(TK_WAIT_MS);
        if (b < 0)
            return TK_OTHER;  // cut short
        if (n == 0 && intro == '[' && b == '[') {  // the Linux console's F1 to F5
            b = keywithin(TK_WAIT_MS);
            return isfinal(b) ? TK_OTHER : unfinished(b);
        }
        if (isfinal(b))
            return lookup((uint8_t)b, param);
        if (b < 0x20 || b > 0x3F)
            return unfinished(b);
        if (b >= '0' && b <= '9' && inparam) {
            if (param < 10000)
                param = param * 10 + (b - '0');
        } else {
            inparam = false;
        }
    }
    return TK_OTHER;
}
