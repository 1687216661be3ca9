// Output: the one byte sink with its line copy, line counter and page pause,
// and the writers and prompts built on it.
#include <cstdarg>
#include <cstdio>

#include "doorkit.h"
#include "platform.h"

void outchar(char ch)
{
    plat_putc((uint8_t)ch);
    switch (ch) {
    case '\n':
        lncntr++;
        lbuflen = 0;
        tos = 0;
        break;
    case '\f':
        lncntr = 0;
        lbuflen = 0;
        tos = 1;
        break;
    case '\b':
        if (lbuflen > 0)
            lbuflen--;
        break;
    case '\a': break;  // no part of the line: drawn again, it would ring again
    default:
        if (lbuflen == 0)
            latr = curatr;
        if (lbuflen >= (int16_t)sizeof lbuf)
            lbuflen = 0;  // keep only the latest bytes of an endless line
        lbuf[lbuflen++] = ch;
        break;
    }
    // Heights below 2 would pause at every byte (1) or after 255 lines (0):
    // such a screen gets no paging at all.
    if (user_rows >= 2 && lncntr == user_rows - 1) {
        lncntr = 0;
        if (pausedigit != PD_KEPT)
            pause();
    }
}

// For a reader that must know where the caller may next be kept waiting:
// the line end that many lines on brings the page pause.
int pauselines()
{
    if (user_rows < 2)
        return 0;
    int left = user_rows - 1 - lncntr;
    return left > 0 ? left : 1;
}

void bputs(const char *str)
{
    for (const char *p = str; *p; p++) {
        if (*p == CTRL_A) {
            if (!p[1])
                break;  // a lone Ctrl-A at the end is dropped
            ctrl_a(*++p);
        } else {
            outchar(*p);
        }
    }
}

void rputs(const char *str)
{
    for (const char *p = str; *p; p++)
        outchar(*p);
}

// Text longer than the buffer is cut at 1023 characters, never overrun.
void bprintf(const char *fmt, ...)
{
    char buf[1024];
    FORMATARGS(buf, fmt);
    bputs(buf);
}

void rprintf(const char *fmt, ...)
{
    char buf[1024];
    FORMATARGS(buf, fmt);
    rputs(buf);
}

void stdprintf(const char *fmt, ...)
{
    char str[512];
    FORMATARGS(str, fmt);
    plat_puts(str);
}

int bstrlen(const char *str)
{
    int n = 0;
    for (const char *p = str; *p; p++) {
        if (*p == CTRL_A) {
            if (!p[1])
                break;
            p++;
        } else {
            n++;
        }
    }
    return n;
}

void pause()
{
    uint8_t saved = curatr;
    lncntr = 0;
    const char *prompt = kittext(KT_PAUSE);
    bputs(prompt);
    int key = getxkey(0);  // a terminal key is a key too
    for (int n = bstrlen(prompt); n > 0; n--)
        bputs("\b \b");
    attr(saved);
    // a caller who sees the number he wants types it here: the digit is the
    // number's, and a later pause would take the next one
    if (pausedigit == PD_KEEP && key >= '0' && key <= '9') {
        unreadkey((uint8_t)key);
        pausedigit = PD_KEPT;
    }
}

// Both yes/no prompts: Enter takes the default. 1 when the caller takes it.
static char askyn(const char *str, bool defyes)
{
    const txfield f[] = {{"text", str}, {"choices", kittext(defyes ? KT_DEFYES : KT_DEFNO)}};
    bputkit(KT_ASKYN, f, 2);
    for (;;) {
        char ch = getkey(KM_UPCASE);
        if (ch == 'Y' || ch == 'N' || ch == '\r') {
            bool yes = ch == 'Y' || (ch == '\r' && defyes);
            bputs(kittext(yes ? KT_YES : KT_NO));
            if (ch != '\r')
                hotkeydone();  // Y and N are taken without Enter, as a menu's key
            return yes == defyes;
        }
    }
}

char yesno(const char *str)
{
    return askyn(str, true);
}

char noyes(const char *str)
{
    return askyn(str, false);
}

void mnemonics(const char *str)
{
    attr(mnelow);
    for (const char *p = str; *p; p++) {
        if (*p == '~' && p[1]) {
            if (!(user_misc & UM_ANSI))
                outchar('(');
            attr(mnehigh);
            outchar(*++p);
            if (!(user_misc & UM_ANSI))
                outchar(')');
            attr(mnelow);
        } else {
            outchar(*p);
        }
    }
    attr(7);
}
