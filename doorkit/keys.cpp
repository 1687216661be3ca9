// Key input: the key wait with its inactivity, time-left and carrier watch,
// the Ctrl-P / Ctrl-U interruptions, and the menu and number prompts.
#include "doorkit.h"
#include "platform.h"

// How long one empty poll sleeps in the kernel. Short enough that the limits
// are still checked several times a second, long enough that a door idling
// at a prompt costs nothing.
static const int KEY_POLL_MS = 100;

static int in_ctrl_p = 0;
static int slskipped = 0;  // interruptions nested deeper than the four slots

static bool isdigitkey(uint8_t c) { return c >= '0' && c <= '9'; }
static bool isletterkey(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static uint8_t upcase(uint8_t c) { return (c >= 'a' && c <= 'z') ? (uint8_t)(c - 'a' + 'A') : c; }

// ---- saved-line stack ---------------------------------------------------------
// A fifth nested interruption saves nothing, so the four lines below it stay
// as they are; its own line is simply not drawn again.

static void saveline()
{
    if (slcnt >= 4) {
        slskipped++;
        return;
    }
    slatr[slcnt] = latr;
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
    // the copy holds the bytes as sent, escapes included: draw it raw so the
    // caller sees the line as he left it and curatr keeps the line's start
    rputs(slbuf[slcnt]);
}

// ---- keys -----------------------------------------------------------------------

// What the host keeps too little for: a host with no node file has nobody to
// list or address, one with no data directory no message files to send
// through. The one line Ctrl-U or Ctrl-P answers with then, or null.
static const char *unavailable(uint8_t ch)
{
    if (sys_lacks & SL_NODEFILE)
        return "\r\nNode information is not available on this system\r\n";
    if (ch != 0x15 && (sys_lacks & SL_DATADIR))
        return "\r\nNode messages are not available on this system\r\n";
    return nullptr;
}

char inkey()
{
    uint8_t ch = 0;
    if (keybufbot != keybuftop) {
        ch = (uint8_t)keybuf[keybufbot];
        keybufbot = (int16_t)((keybufbot + 1) & 255);
    } else if (plat_kbhit(KEY_POLL_MS)) {
        ch = plat_getch();
    } else if (!plat_carrier() && com_port == 0) {
        // A closed line has no carrier watch for a local caller: without this
        // the door would wait at the prompt for ever.
        plat_exit(0);
    }

    if (ch == 0x10 || ch == 0x1E || ch == 0x15) {
        if (const char *why = unavailable(ch)) {
            saveline();
            bputs(why);
            restoreline();
            lncntr = 0;
            return 0;
        }
    }
    if (ch == 0x10 || ch == 0x1E) {  // Ctrl-P, Ctrl-^
        if (in_ctrl_p)
            return 0;
        in_ctrl_p = 1;
        saveline();
        outchar('\n');
        nodemsg();
        outchar('\n');
        restoreline();
        lncntr = 0;
        in_ctrl_p = 0;
        return 0;
    }
    if (ch == 0x15) {  // Ctrl-U
        saveline();
        outchar('\n');
        whos_online(1);
        outchar('\n');
        restoreline();
        lncntr = 0;
        return 0;
    }
    if (!ch && inDV)
        dv_pause();
    return (char)ch;
}

char getkey(int mode)
{
    lncntr = 0;
    long start = plat_time();
    bool warned = false;
    for (;;) {
        uint8_t ch = (uint8_t)inkey();
        long now = plat_time();
        int32_t idle = (int32_t)(now - start);
        if (ch) {
            bool printable = ch >= 0x20 && ch <= 0x7E;
            bool swallowed = ch == '\n' ||
                             ((mode & KM_DIGITS) && printable && !isdigitkey(ch)) ||
                             ((mode & KM_LETTERS) && printable && !isletterkey(ch));
            if (!swallowed)
                return (char)((mode & KM_UPCASE) ? upcase(ch) : ch);
        } else {
            checktimeleft();
            if (idle >= (int32_t)sec_warn && !warned) {
                for (int i = 0; i < 5; i++)
                    outchar('\a');
                warned = true;
            }
            checkline();
        }
        if (idle >= (int32_t)sec_timeout) {
            bputs("\r\nInactive too long.\r\n");
            plat_exit(0);
        }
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
    if (user_ml < 90 && (int32_t)(plat_time() - starttime) > (int32_t)timeleft) {
        bputs("\1_\n\1r\1hTime's up.\n");
        plat_exit(0);
    }
}

void checkline()
{
    if (com_port != 0 && !(plat_linestatus() & 0x8000))
        plat_exit(0);
}

// The time slice is given up in the key poll itself, which sleeps in the
// kernel; inDV stays 0, so this is never reached.
void dv_pause()
{
}

// ---- prompts --------------------------------------------------------------------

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
                return key;
            }
        }
        if (key == '\r' && max) {
            attr(7);
            outchar('\n');
            return digits ? (number | 0x8000) : 0;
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
                return number | 0x8000;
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
        if (key == 3) {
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
                return number;
            }
        }
    }
}
