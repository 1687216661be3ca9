// Key input: the key wait with its inactivity, time-left and carrier watch,
// the Ctrl-P / Ctrl-U interruptions, and the menu and number prompts.
//
// An ANSI caller's terminal keys (arrows, Home, End, ...) arrive as ESC
// sequences; getxkey hands each on as one TK_ code (termkeys.cpp decodes
// them) and getkey passes over them, so no prompt ever takes the letters or
// digits inside a sequence for keys of their own.
#include <algorithm>
#include <cstdio>

#include "doorkit.h"
#include "platform.h"

// The longest single sleep of the key wait. The limits are counted on the
// calendar clock, which can be stepped while the door sleeps (by the sysop, by
// time sync): looking at it at least once a minute sees a step within a minute.
static const int KEY_MAXWAIT_S = 60;

// How long after a choice taken without Enter (a number that ended itself, a
// menu's key) a line end is still the Enter the caller typed after it (a
// person types it within a few hundred ms).
static const int NUM_ENTER_MS = 1000;

static int in_ctrl_p = 0;
static int slskipped = 0;  // interruptions nested deeper than the four slots
static uint8_t slend[4];   // the attribute each saved line ended in
// Ctrl-P and Ctrl-U dialogues running, one inside the other (at their page
// pauses and prompts). No more nest than the saved-line stack holds: a
// pasted burst of Ctrl-U would otherwise go one level deeper per key until
// the stack overflows.
static int interrupts = 0;
enum { INTERRUPT_DEPTH = 4 };

// The inactivity limit and its warning run from the last key the door read,
// wherever it read it: a caller typing a node message, paging a node list or
// answering a pause inside a prompt's wait is not idle. Every wait starts
// the count afresh too, as the door was busy until then.
static long keytime = 0;
static bool keywarned = false;

static void keyactive()
{
    keytime = plat_time();
    keywarned = false;
}

static bool isdigitkey(uint8_t c) { return c >= '0' && c <= '9'; }
static bool isletterkey(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static uint8_t upcase(uint8_t c) { return (c >= 'a' && c <= 'z') ? (uint8_t)(c - 'a' + 'A') : c; }

// ---- saved-line stack ---------------------------------------------------------
// A fifth nested interruption saves nothing, so the four lines below it stay
// as they are; its own line is simply not drawn again. A line comes back
// byte for byte as it went, however often it is interrupted.

static void saveline()
{
    if (slcnt >= 4) {
        slskipped++;
        return;
    }
    slatr[slcnt] = latr;
    slend[slcnt] = curatr;
    int n = 0;
    while (n < lbuflen && lbuf[n])
        n++;
    for (int i = 0; i < n; i++)
        slbuf[slcnt][i] = lbuf[i];
    slbuf[slcnt][n] = 0;
    slcnt++;
}

static void restoreline()
{
    if (slskipped > 0) {
        slskipped--;
        return;
    }
    if (slcnt <= 0)
        return;
    slcnt--;
    attr(slatr[slcnt]);
    // The colour change above is not part of the line: kept in the line copy,
    // it would be saved and drawn again at the next interruption, once more
    // each time.
    lbuflen = 0;
    // the copy holds the bytes as sent, escapes included: draw it raw so the
    // caller sees the line as he left it; its escapes leave the terminal in
    // the attribute the line ended in, and curatr must say so, or the next
    // redraw would skip the change back to the line's first attribute
    rputs(slbuf[slcnt]);
    curatr = slend[slcnt];
}

// ---- keys -----------------------------------------------------------------------

// What the host keeps too little for: a host with no node file has nobody to
// list or address, one with no data directory no message files to send
// through. The one line Ctrl-U or Ctrl-P answers with then, or null.
static const char *unavailable(uint8_t ch)
{
    if (sys_lacks & SL_NODEFILE)
        return kittext(KT_NONODES);
    if (ch != CTRL_U && (sys_lacks & SL_DATADIR))
        return kittext(KT_NOMSGS);
    return nullptr;
}

static const char AYT_ANSWER[] = "[Yes]";

// Something shown in the middle of the caller's line (a dialogue, an
// answer): the line is saved, show runs on lines of its own, and the line
// comes back as the caller left it.
static void aside(void (*show)())
{
    // a page pause inside the dialogue keeps no digit for the list below it
    uint8_t keep = pausedigit;
    pausedigit = PD_OFF;
    saveline();
    outchar('\n');
    show();
    outchar('\n');
    restoreline();
    lncntr = 0;
    pausedigit = keep;
}

// The caller's telnet client speaks besides keys: a new window size sets the
// screen rows (unless they were given), and "are you there" is answered like
// an interruption, so the caller's line comes back under the answer.
static void linenews()
{
    int rows = plat_winrows();
    if (rows && !line_fixedrows)
        user_rows = (int8_t)rows;
    if (plat_ayt())
        aside([] { bputs(AYT_ANSWER); });
}

// inkey, waiting up to wait_ms for a key when the ring is empty
static char inkeywait(int wait_ms)
{
    uint8_t ch = 0;
    if (keybufbot != keybuftop) {
        ch = (uint8_t)keybuf[keybufbot];
        keybufbot = (int16_t)((keybufbot + 1) & 255);
    } else if (plat_kbhit(wait_ms)) {
        ch = plat_getch();
    } else if (!plat_carrier() && com_port == 0) {
        // A closed line has no carrier watch for a local caller: without this
        // the door would wait at the prompt for ever.
        linelost();
    }
    linenews();
    if (ch && numenter) {
        // the first key after a choice taken without Enter
        bool itsenter = (ch == '\r' || ch == '\n') && plat_msclock() < numenter;
        numenter = 0;
        if (itsenter)
            return 0;
    }

    if (ch == CTRL_P || ch == CTRL_CARET || ch == CTRL_U) {
        keyactive();
        if (interrupts >= INTERRUPT_DEPTH)
            return 0;  // dropped
        if (const char *why = unavailable(ch)) {
            saveline();
            bputs(why);
            restoreline();
            lncntr = 0;
            return 0;
        }
    }
    if (ch == CTRL_P || ch == CTRL_CARET) {
        if (in_ctrl_p)
            return 0;
        in_ctrl_p = 1;
        interrupts++;
        aside(nodemsg);
        interrupts--;
        in_ctrl_p = 0;
        keyactive();
        return 0;
    }
    if (ch == CTRL_U) {
        interrupts++;
        aside([] { whos_online(1); });
        interrupts--;
        keyactive();
        return 0;
    }
    return (char)ch;
}

char inkey()
{
    return inkeywait(0);
}

// The next byte of the line as it came, without the interruptions, waiting
// at most ms for it: -1 when none came. For what reads a key ahead and may
// give it back with unreadkey.
int keywithin(int ms)
{
    uint64_t end = plat_msclock() + (uint64_t)(ms > 0 ? ms : 0);
    for (;;) {
        if (keybufbot != keybuftop) {
            uint8_t ch = (uint8_t)keybuf[keybufbot];
            keybufbot = (int16_t)((keybufbot + 1) & 255);
            return ch;
        }
        uint64_t now = plat_msclock();
        int left = now < end ? (int)(end - now) : 0;
        // a read that gave no key (telnet commands, half a UTF-8 character)
        // ends the poll early: wait again for the rest of the time
        if (plat_kbhit(left))
            return plat_getch();
        if (left == 0 || !plat_carrier())
            return -1;
    }
}

// A key read ahead goes back in front of every other: the next read takes it.
void unreadkey(uint8_t ch)
{
    int16_t prev = (int16_t)((keybufbot - 1) & 255);
    if (prev == keybuftop)
        return;  // ring full: as ungetkey, nothing unread is overwritten
    keybufbot = prev;
    keybuf[keybufbot] = (char)ch;
}

// How long getkey may sleep before one of its limits can fall due: the
// warning, the inactivity end, the caller's time (the carrier needs no
// clock: a hang-up wakes the wait). The clock gives whole seconds, and a
// sleep of n whole seconds from a reading taken inside second `now` ends
// inside second now + n, so a limit still fires within the second it falls
// due. 0 when one is due already. (A test clock sped up with libfaketime
// shortens poll timeouts by the same factor, so the sleeps keep in step.)
int keywait(long now, long start, bool warned)
{
    int64_t idle = (int32_t)(now - start);
    int64_t due = KEY_MAXWAIT_S;
    if (!warned)
        due = std::min(due, sec_warn - idle);
    due = std::min(due, sec_timeout - idle);
    if (!is_sysop())
        due = std::min(due, timeleft + 1 - (int64_t)(int32_t)(now - starttime));
    return due > 0 ? (int)(due * 1000) : 0;
}

int getxkey(int mode)
{
    lncntr = 0;
    keyactive();
    long now = keytime;
    for (;;) {
        uint8_t ch = (uint8_t)inkeywait(keywait(now, keytime, keywarned));
        now = plat_time();
        int32_t idle = (int32_t)(now - keytime);
        if (ch) {
            bool printable = ch >= 0x20 && ch <= 0x7E;
            bool swallowed = ch == '\n' ||
                             ((mode & KM_DIGITS) && printable && !isdigitkey(ch)) ||
                             ((mode & KM_LETTERS) && printable && !isletterkey(ch));
            if (ch == KEY_ESC && (user_misc & UM_ANSI)) {
                int k = termkey();
                if (k != KEY_ESC) {
                    keyactive();
                    return k;
                }
            }
            if (!swallowed) {
                keyactive();  // for a wait this one interrupted
                if (pausedigit == PD_KEPT)
                    pausedigit = PD_OFF;  // the digit a page pause kept, read by its prompt
                return (mode & KM_UPCASE) ? upcase(ch) : ch;
            }
        } else {
            checktimeleft();
            if (idle >= (int32_t)sec_warn && !keywarned) {
                for (int i = 0; i < 5; i++)
                    outchar('\a');
                keywarned = true;
            }
            checkline();
        }
        if (idle >= (int32_t)sec_timeout) {
            bputs(kittext(KT_INACTIVE));
            plat_exit(0, "door ended, inactive too long");
        }
    }
}

// Every prompt but the line editor and the page pause: a terminal key means
// nothing here, and none of its bytes is taken for a key.
char getkey(int mode)
{
    for (;;) {
        int k = getxkey(mode);
        if (k <= 0xFF)
            return (char)k;
    }
}

void ungetkey(char ch)
{
    int16_t next = (int16_t)((keybuftop + 1) & 255);
    if (next == keybufbot)
        return;  // ring full: the key is dropped rather than overwrite unread ones
    keybuf[keybuftop] = ch;
    keybuftop = next;
}

void checktimeleft()
{
    if (!is_sysop() && (int32_t)(plat_time() - starttime) > (int32_t)timeleft) {
        bputs(kittext(KT_TIMEUP));
        plat_exit(0, "door ended, the caller's time is up");
    }
}

void checkline()
{
    if (com_port != 0 && !(plat_linestatus() & 0x8000))
        linelost();
}

void linelost()
{
    static char why[96];
    switch (plat_linegone()) {
    case LG_STALLED:
        snprintf(why, sizeof why,
                 "door ended, the line stalled (the caller took nothing for %u seconds)",
                 (unsigned)sec_timeout);
        break;
    case LG_TIMEUP: snprintf(why, sizeof why, "door ended, the caller's time is up"); break;
    default: snprintf(why, sizeof why, "door ended on a hang-up (the line closed)"); break;
    }
    plat_exit(0, why);
}

// ---- prompts --------------------------------------------------------------------

// A choice taken without Enter (a number that ended itself, a menu's key):
// callers type one all the same, and it must not answer the next prompt. One
// already waiting goes now (a paste, a client sending whole lines); one that
// comes within NUM_ENTER_MS goes when it is read. Any other key, or a later
// line end, stays for the next prompt. (CR LF and CR NUL need nothing more:
// getkey never returns a line feed, and a NUL is no key.)
void hotkeydone()
{
    int k = keywithin(0);
    if (k < 0)
        numenter = plat_msclock() + NUM_ENTER_MS;
    else if (k != '\r' && k != '\n')
        unreadkey((uint8_t)k);
}

// One step of number entry shared by getkeys and getnum: a digit is taken
// unless it would be a leading 0 or push the number past max. Returns true
// when the number is complete (no further digit could fit).
static bool takedigit(uint8_t key, int max, int &number, int &digits)
{
    int d = key - '0';
    if ((digits == 0 && d == 0) || number * 10 + d > max)
        return false;
    number = number * 10 + d;
    digits++;
    outchar((char)key);
    return number * 10 > max;
}

int getkeys(char *str, int max)
{
    for (char *p = str; *p; p++)
        *p = (char)upcase((uint8_t)*p);
    int number = 0, digits = 0;
    for (;;) {
        uint8_t key = (uint8_t)getkey(KM_UPCASE);
        if (max && key > 0x7F)
            continue;
        if (key && !digits) {
            bool inset = false;
            for (char *p = str; *p; p++)
                if ((uint8_t)*p == key)
                    inset = true;
            if (inset) {
                outchar((char)key);
                attr(7);
                outchar('\n');
                if (key != '\r')  // an Enter chosen is the caller's Enter itself
                    hotkeydone();
                return key;
            }
        }
        if (key == '\r' && max) {
            attr(7);
            outchar('\n');
            return digits ? (number | GK_NUMBER) : 0;
        }
        if (key == '\b' && digits) {
            bputs("\b \b");
            number /= 10;
            digits--;
            continue;
        }
        if (max && isdigitkey(key)) {
            if (takedigit(key, max, number, digits)) {
                attr(7);
                outchar('\n');
                hotkeydone();
                return number | GK_NUMBER;
            }
        }
    }
}

int getnum(int max)
{
    int number = 0, digits = 0;
    for (;;) {
        uint8_t key = (uint8_t)getkey(KM_UPCASE);
        if (key > 0x7F)
            continue;
        if (key == 'Q') {
            outchar('Q');
            outchar('\n');
            return -1;
        }
        if (key == CTRL_C) {
            outchar('\n');
            return -1;
        }
        if (key == '\r') {
            outchar('\n');
            return number;
        }
        if (key == '\b' && digits) {
            bputs("\b \b");
            number /= 10;
            digits--;
            continue;
        }
        if (isdigitkey(key)) {
            if (takedigit(key, max, number, digits)) {
                outchar('\n');
                hotkeydone();
                return number;
            }
        }
    }
}
