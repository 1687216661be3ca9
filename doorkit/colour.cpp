// Colour: the PC attribute byte, the Ctrl-A codes that change it, and the
// ANSI sequences that show it.
//
// Every sequence this file sends:
//   \e[0m  reset to normal (white on black)   \e[5m  blink   \e[1m  high intensity
//   \e[3Nm foreground N                       \e[4Nm background N (N in ANSI order)
//   \e[2J\e[H  clear screen, cursor home: the terminals of the BBS world
//               home the cursor on \e[2J alone, VT100-style ones (xterm, tmux,
//               the Linux console) leave it where it was
// Without ANSI nothing is sent at all; a clear screen is a form feed.
#include <cstring>

#include "doorkit.h"

// PC colour number (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 white) to its ANSI colour digit
static const char ANSI_DIGIT[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

enum : uint8_t { A_FG = 0x07, A_HIGH = 0x08, A_BG = 0x70, A_BLINK = 0x80 };

static void sendcolour(char layer, uint8_t colour)
{
    bprintf("\x1b[%c%cm", layer, ANSI_DIGIT[colour & 7]);
}

void attr(uint8_t atr)
{
    if (!(user_misc & UM_ANSI))
        return;
    if (!(user_misc & UM_COLOR)) {
        // monochrome: any colour becomes white, and white on white black on white
        if (atr & A_FG)
            atr |= A_FG;
        if (atr & A_BG)
            atr |= A_BG;
        if ((atr & A_FG) && (atr & A_BG))
            atr &= (uint8_t)~A_FG;
    }
    if (atr == curatr)
        return;
    if ((!(atr & A_HIGH) && (curatr & A_HIGH)) || (!(atr & A_BLINK) && (curatr & A_BLINK)) ||
        atr == 7) {
        bputs("\x1b[0m");
        curatr = 7;
    }
    if (atr == 7) {
        curatr = 7;
        return;
    }
    if ((atr & A_BLINK) && !(curatr & A_BLINK))
        bputs("\x1b[5m");
    if ((atr & A_HIGH) && !(curatr & A_HIGH))
        bputs("\x1b[1m");
    if ((atr & A_FG) != (curatr & A_FG))
        sendcolour('3', atr & A_FG);
    if ((atr & A_BG) != (curatr & A_BG))
        sendcolour('4', (atr & A_BG) >> 4);
    curatr = atr;
}

static uint8_t withfg(uint8_t atr, uint8_t colour)
{
    return (uint8_t)((atr & ~A_FG) | colour);
}

// the background digits follow ANSI colour order
static uint8_t withbg(uint8_t atr, char digit)
{
    static const uint8_t PC_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return (uint8_t)((atr & ~A_BG) | (PC_COLOUR[digit - '0'] << 4));
}

void ctrl_a(char x)
{
    uint8_t atr = curatr;
    if (x >= 'a' && x <= 'z')
        x = (char)(x - 'a' + 'A');
    switch (x) {
    case '-':
        if (atr & (A_HIGH | A_BLINK | A_BG))
            attr(7);
        break;
    case '_':
        if (atr & (A_BLINK | A_BG))
            attr(7);
        break;
    case 'N': attr(7); break;
    case 'H': attr(atr | A_HIGH); break;
    case 'I': attr(atr | A_BLINK); break;
    case 'K': attr(withfg(atr, 0)); break;
    case 'B': attr(withfg(atr, 1)); break;
    case 'G': attr(withfg(atr, 2)); break;
    case 'C': attr(withfg(atr, 3)); break;
    case 'R': attr(withfg(atr, 4)); break;
    case 'M': attr(withfg(atr, 5)); break;
    case 'Y': attr(withfg(atr, 6)); break;
    case 'W': attr(withfg(atr, 7)); break;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        attr(withbg(atr, x));
        break;
    case 'L': cls(); break;
    case 'P': pause(); break;
    default: break;
    }
}

// There is no local console to clear: the caller's screen is the only one.
void cls()
{
    if (user_misc & UM_ANSI)
        bprintf("\x1b[2J\x1b[H");
    else
        outchar('\f');
    tos = 1;
}

// Works in place, for a string of any length: the copy never runs ahead of
// the walk, so nothing is written beyond the string itself.
uint8_t stripattr(char *strin)
{
    static const char VALID[] = "-_01234567BCGHIKLMNPRWY";
    uint8_t count = 0;
    size_t out = 0;
    for (size_t in = 0; strin[in];) {
        if (strin[in] == CTRL_A) {
            count++;
            char next = strin[in + 1];
            if (next >= 'a' && next <= 'z')
                next = (char)(next - 'a' + 'A');
            if (next && strchr(VALID, next)) {
                strin[out++] = strin[in++];  // the code letter follows as a plain byte
            } else {
                in += next ? 2 : 1;
            }
        } else {
            strin[out++] = strin[in++];
        }
    }
    strin[out] = 0;
    return count;
}
