// The line editor: one line of text read from the caller and edited in place,
// every change echoed at once.
//
// Every escape sequence the editor sends, all of them ANSI-only (a caller
// without ANSI never gets one, and his cursor never leaves the end of the
// line):
//
//   GS_RIGHT   \e[C        cursor right one       Ctrl-F, Right
//   GS_LEFT    \e[D        cursor left one        DEL, Left
//   GS_RIGHTN  \e[<n>C     cursor right n         Ctrl-E, End, Ctrl-N, insert marker
//   GS_LEFTN   \e[<n>D     cursor left n          Ctrl-B, Home, Ctrl-\, deletions,
//                                                 inserting, redraw, field start
//   GS_SAVE    \e[s        save the cursor        insert marker
//   GS_RESTORE \e[u        restore the cursor     insert marker
//   GS_EOL     \e[s\e[K\e[u  erase the rest of the screen line, cursor kept:
//                                                 Ctrl-Y, redraw, prefilled line
//
// Colour changes go through attr(): 0x1F for a field, 7 when a field ends,
// blink and high intensity added for the insert marker. The plain byte
// sequences are "\b \b" (rub out the character left of the cursor) and
// "  \b\b" (blank the last column of the line and the one past it, sent
// when an insert reaches the last column).
//
// A count of 0 is never sent with <n>C or <n>D: most terminals read it as 1.
#include <cstdio>
#include <cstring>

#include "doorkit.h"
#include "platform.h"

#define GS_RIGHT "\x1b[C"
#define GS_LEFT "\x1b[D"
#define GS_RIGHTN "\x1b[%dC"
#define GS_LEFTN "\x1b[%dD"
#define GS_SAVE "\x1b[s"
#define GS_RESTORE "\x1b[u"
#define GS_EOL "\x1b[s\x1b[K\x1b[u"

enum : int {
    GS_MAXLEN = 80,       // longest line: the redraw buffer holds 80 and a NUL
    GS_TABSTOP = 4,       // tab stops every four columns of the field
    GS_SCREENCOLS = 80,   // the insert marker goes to the right margin
    GS_PLAINCOLS = 79,    // without ANSI a redraw clears a 79-column line
    GS_FIELDATR = 0x1F,   // bright white on blue
    GS_MARKERBITS = 0x88, // blink and high intensity
    GS_MARKER = 0xB0,     // light shade block of the PC character set
};

enum : int { GS_GOON = -1 };  // a key handler's "keep editing"

// The state of one getstr call. Only the first l bytes of str1 count.
struct edline {
    char str1[256];
    char str2[256];
    int i;       // cursor, 0..maxlen
    int l;       // length, 0..maxlen, never below i
    int maxlen;  // 1..GS_MAXLEN
    int mode;    // KM_* flags
    bool ins;    // insert mode
};

static bool ansi() { return user_misc & UM_ANSI; }
static uint8_t upcase(uint8_t c) { return (c >= 'a' && c <= 'z') ? (uint8_t)(c - 'a' + 'A') : c; }
static uint8_t lowcase(uint8_t c) { return (c >= 'A' && c <= 'Z') ? (uint8_t)(c - 'A' + 'a') : c; }

// ---- shared steps -------------------------------------------------------------

// Make room at the cursor; on a full line the last character falls off.
static void insertstep(edline &e)
{
    if (e.l < e.maxlen)
        e.l++;
    for (int x = e.l; x > e.i; x--)
        e.str1[x] = e.str1[x - 1];
}

// Make room at the cursor and show the moved tail again, coming back to the
// cursor. At the end of the line nothing moves: the terminal's cursor stays
// where it is (moving it back over a tail never sent would put the next
// character one column left of where the line holds it).
static void insertshown(edline &e)
{
    if (e.i >= e.l)
        return;
    insertstep(e);
    int n = e.l - e.i;
    for (int x = e.i; x < e.l; x++)
        outchar(e.str1[x]);
    rprintf(GS_LEFTN, n);
}

// Close the gap of n characters at the cursor, echoing the new tail and
// blanking the freed columns, then back to the cursor.
static void closegap(edline &e, int n)
{
    int z = e.i;
    for (; z < e.l - n; z++) {
        e.str1[z] = e.str1[z + n];
        outchar(e.str1[z]);
    }
    for (; z < e.l; z++)
        outchar(' ');
    if (z > e.i)
        bprintf(GS_LEFTN, z - e.i);
    e.l -= n;
}

// ---- cursor movement ------------------------------------------------------------

static void linestart(edline &e)  // Ctrl-B
{
    if (!ansi() || e.i <= 0)
        return;
    bprintf(GS_LEFTN, e.i);
    e.i = 0;
}

static void lineend(edline &e)  // Ctrl-E
{
    if (!ansi() || e.i >= e.l)
        return;
    bprintf(GS_RIGHTN, e.l - e.i);
    e.i = e.l;
}

static void cursorright(edline &e)  // Ctrl-F, ESC [ C
{
    if (!ansi() || e.i >= e.l)
        return;
    bputs(GS_RIGHT);
    e.i++;
}

static void cursorleft(edline &e)  // DEL, ESC [ D: moves only, deletes nothing
{
    if (!ansi() || e.i <= 0)
        return;
    bputs(GS_LEFT);
    e.i--;
}

static void nextword(edline &e)  // Ctrl-N
{
    if (!ansi() || e.i >= e.l)
        return;
    int x = e.i;
    while (e.i < e.l && e.str1[e.i] != ' ')
        e.i++;
    while (e.i < e.l && e.str1[e.i] == ' ')
        e.i++;
    bprintf(GS_RIGHTN, e.i - x);
}

static void prevword(edline &e)  // Ctrl-backslash
{
    if (!ansi() || e.i <= 0)
        return;
    int x = e.i;
    while (e.i > 0 && e.str1[e.i - 1] == ' ')
        e.i--;
    while (e.i > 0 && e.str1[e.i - 1] != ' ')
        e.i--;
    bprintf(GS_LEFTN, x - e.i);
}

// ---- deletion -------------------------------------------------------------------

static void backspace(edline &e)  // Backspace
{
    if (e.i <= 0)
        return;
    e.i--;
    e.l--;
    if (e.i == e.l) {
        bputs("\b \b");
        return;
    }
    outchar('\b');
    for (int z = e.i; z < e.l; z++) {
        e.str1[z] = e.str1[z + 1];
        outchar(e.str1[z]);
    }
    outchar(' ');
    bprintf(GS_LEFTN, e.l - e.i + 1);
}

static void delchar(edline &e)  // Delete: the character under the cursor
{
    if (!ansi() || e.i >= e.l)
        return;
    closegap(e, 1);
}

static void delword(edline &e)  // Ctrl-D: the word at the cursor and its spaces
{
    if (e.i >= e.l)
        return;
    int x = e.i;
    while (x < e.l && e.str1[x] != ' ') {
        outchar(' ');
        x++;
    }
    while (x < e.l && e.str1[x] == ' ') {
        outchar(' ');
        x++;
    }
    bprintf(GS_LEFTN, x - e.i);
    closegap(e, x - e.i);
}

static void delprevword(edline &e)  // Ctrl-W
{
    if (e.i == e.l) {
        while (e.i > 0 && e.str1[e.i - 1] == ' ') {
            e.i--;
            e.l--;
            bputs("\b \b");
        }
        while (e.i > 0 && e.str1[e.i - 1] != ' ') {
            e.i--;
            e.l--;
            bputs("\b \b");
        }
        return;
    }
    int x = e.i;
    while (e.i > 0 && e.str1[e.i - 1] == ' ') {
        outchar('\b');
        e.i--;
    }
    while (e.i > 0 && e.str1[e.i - 1] != ' ') {
        outchar('\b');
        e.i--;
    }
    closegap(e, x - e.i);
}

static void eraseline(edline &e)  // Ctrl-X
{
    while (e.i < e.l) {
        outchar(' ');
        e.i++;
    }
    while (e.l > 0) {
        bputs("\b \b");
        e.l--;
    }
    e.i = 0;
}

static void delrest(edline &e)  // Ctrl-Y
{
    if (!ansi())
        return;
    bputs(GS_EOL);
    e.l = e.i;
}

// ---- typing ---------------------------------------------------------------------

static void toggleins(edline &e)  // Ctrl-_
{
    if (!ansi())
        return;
    if (e.ins) {
        e.ins = false;
        redrwstr(e.str1, e.i, e.l, 0);  // also rubs out the marker
        return;
    }
    if (e.i >= e.l)
        return;
    e.ins = true;
    // the terminal stops the cursor at its right margin
    bprintf(GS_SAVE GS_RIGHTN, GS_SCREENCOLS - e.i);
    uint8_t saved = curatr;
    attr((uint8_t)(curatr | GS_MARKERBITS));
    outchar((char)GS_MARKER);
    attr(saved);
    bputs(GS_RESTORE);
}

static void tabstop(edline &e)  // Tab
{
    if (e.i >= e.maxlen)
        return;
    do {
        if (e.ins) {
            insertstep(e);
            if (e.i == e.maxlen - 1)
                e.ins = false;
        }
        e.str1[e.i] = ' ';
        outchar(' ');
        e.i++;
    } while (e.i < e.maxlen && e.i % GS_TABSTOP != 0);
    if (e.i > e.l)
        e.l = e.i;
    if (e.ins)
        redrwstr(e.str1, e.i, e.l, 0);
}

static void typecode(edline &e)  // Ctrl-A: the key after it is typed as usual
{
    // a code needs room for itself, its letter and one visible character
    if (!(e.mode & KM_MSGTEXT) || e.i > e.maxlen - 3)
        return;
    if (e.ins)
        insertshown(e);
    e.str1[e.i] = CTRL_A;
    outchar(CTRL_A);
    e.i++;
}

static void typebell(edline &e)  // Ctrl-G
{
    if (!(e.mode & KM_MSGTEXT))
        return;
    if (e.ins) {
        insertstep(e);
        if (e.i == e.maxlen - 1)
            e.ins = false;
    }
    if (e.i < e.maxlen) {
        e.str1[e.i] = '\a';
        outchar('\a');
        e.i++;
    }
}

static int wrapline(edline &e, uint8_t ch, char *strout);

static int typechar(edline &e, uint8_t ch, char *strout)  // printable keys
{
    if ((e.mode & KM_WORDWRAP) && e.i == e.maxlen && !e.ins)
        return wrapline(e, ch, strout);
    if (e.i >= e.maxlen)
        return GS_GOON;
    if (e.mode & KM_CAPWORDS) {
        char before = e.i > 0 ? e.str1[e.i - 1] : ' ';
        bool wordstart = before == ' ' || before == '-' || before == '.' || before == '_';
        ch = wordstart ? upcase(ch) : lowcase(ch);
    }
    if (e.ins) {
        insertshown(e);
        if (e.i == e.maxlen - 1) {
            bputs("  \b\b");
            e.ins = false;
        }
    }
    e.str1[e.i] = (char)ch;
    outchar((char)ch);
    e.i++;
    return GS_GOON;
}

// The keys of the caller's terminal (termkeys.cpp decodes them; only an
// ANSI caller has them). Up, Down, the page keys and every other one mean
// nothing on one line.
static void terminalkey(edline &e, int key)
{
    switch (key) {
    case TK_LEFT: cursorleft(e); break;
    case TK_RIGHT: cursorright(e); break;
    case TK_HOME: linestart(e); break;
    case TK_END: lineend(e); break;
    case TK_DELETE: delchar(e); break;
    case TK_INSERT: toggleins(e); break;
    default: break;
    }
}

// ---- ending the line ------------------------------------------------------------

// strout gets the first len bytes of str1; a line with Ctrl-A codes is drawn
// again with the codes acting.
static void giveline(edline &e, char *strout, int len, int cur, int rmode)
{
    memcpy(strout, e.str1, (size_t)len);
    strout[len] = 0;
    if (stripattr(strout))
        redrwstr(strout, cur, len, rmode);
}

// A printable key at the end of a full line in overtype mode.
static int wrapline(edline &e, uint8_t ch, char *strout)
{
    int maxlen = e.maxlen;
    e.str1[maxlen] = 0;
    if (ch == ' ') {  // the line is complete without it
        giveline(e, strout, maxlen, e.i, KM_MSGTEXT);
        outchar('\n');
        return maxlen;
    }
    wordwrap[0] = (char)ch;
    int z = 1;
    int x = e.i - 1;
    while (e.str1[x] != ' ' && x > 0) {
        wordwrap[z++] = e.str1[x];
        x--;
    }
    // A word that fills more than half the line stays where it is; so does
    // one with no space before it, which a one-column line would lose.
    if (x < maxlen / 2 || e.str1[x] != ' ') {
        wordwrap[1] = 0;
        giveline(e, strout, maxlen, e.i, KM_MSGTEXT);
        outchar('\n');
        return maxlen;
    }
    wordwrap[z] = 0;
    for (int n = 0; n < z; n++)
        bputs("\b \b");  // the partial word and the space before it
    for (int a = 0, b = z - 1; a < b; a++, b--) {
        char t = wordwrap[a];
        wordwrap[a] = wordwrap[b];
        wordwrap[b] = t;
    }
    giveline(e, strout, x, x, e.mode & KM_MSGTEXT);
    outchar('\n');
    return x;
}

// Ctrl-V: centre the visible text in the field and end input.
static int centreline(edline &e, char *strout)
{
    e.str1[e.l] = 0;
    int pad = (e.maxlen - bstrlen(e.str1)) / 2;
    // Ctrl-A codes take bytes but no columns: never pad past what strout holds
    if (pad > e.maxlen - e.l)
        pad = e.maxlen - e.l;
    memset(e.str2, ' ', (size_t)pad);
    memcpy(e.str2 + pad, e.str1, (size_t)e.l + 1);
    int len = pad + e.l;
    memcpy(strout, e.str2, (size_t)len + 1);
    if (e.mode & KM_MSGTEXT) {
        redrwstr(strout, e.i, len, KM_MSGTEXT);
    } else {
        for (int n = 0; n < e.i; n++)
            outchar('\b');
        bputs(strout);
        if (e.mode & KM_FIELD)
            attr(7);
    }
    outchar('\n');
    return len;
}

// Enter. The result is the length before invalid codes were taken out.
static int enterline(edline &e, char *strout)
{
    if (e.l < e.i)
        e.l = e.i;
    e.str1[e.l] = 0;
    memcpy(strout, e.str1, (size_t)e.l + 1);
    if (stripattr(strout) || e.ins)
        redrwstr(strout, e.i, e.l, KM_MSGTEXT);  // codes act; marker erased
    if (e.mode & KM_FIELD)
        attr(7);
    if (e.mode & KM_NOLINEEND)
        return e.l;
    outchar('\r');
    if (!(e.mode & KM_MSGTEXT))
        outchar('\n');
    return e.l;
}

// ---- the editor -----------------------------------------------------------------

// A character the caller typed that came as several keys (a UTF-8 caller's
// ellipsis, three dots) goes in whole or not at all: where the field has
// fewer places left, its other keys are dropped with the first, as a key
// past the end of a full line is. With word wrap a line has no end.
static bool wholefits(edline &e)
{
    int rest = plat_keyrest();
    if (rest == 0 || (e.mode & KM_WORDWRAP) || e.i + 1 + rest <= e.maxlen)
        return true;
    plat_skiprest();
    return false;
}

// One key; GS_GOON to keep editing, else the call's result.
static int editkey(edline &e, int ch, char *strout)
{
    if (ch > 0xFF) {
        terminalkey(e, ch);
        return GS_GOON;
    }
    switch (ch) {
    case CTRL_A: typecode(e); break;
    case CTRL_B: linestart(e); break;
    case CTRL_D: delword(e); break;
    case CTRL_E: lineend(e); break;
    case CTRL_F: cursorright(e); break;
    case CTRL_G: typebell(e); break;
    case '\b': backspace(e); break;
    case '\t': tabstop(e); break;
    case CTRL_N: nextword(e); break;
    case CTRL_R: redrwstr(e.str1, e.i, e.l, 0); break;
    case CTRL_V: return centreline(e, strout);
    case CTRL_W: delprevword(e); break;
    case CTRL_X: eraseline(e); break;
    case CTRL_Y: delrest(e); break;
    case KEY_ESC: break;  // the key alone; a terminal key comes decoded
    case CTRL_BACKSLASH: prevword(e); break;
    case CTRL_UNDERSCORE: toggleins(e); break;
    case KEY_DEL: cursorleft(e); break;
    default:
        if (ch >= 0x20 && wholefits(e))
            return typechar(e, (uint8_t)ch, strout);
        break;  // other control keys mean nothing here
    }
    return GS_GOON;
}

int getstr(char *strout, int maxlen, int mode)
{
    // No room at all: there is nothing to edit, and strout may not hold more
    // than its terminator.
    if (maxlen < 1) {
        if (maxlen == 0)
            strout[0] = 0;
        return 0;
    }
    edline e{};  // stale bytes past l are copied around, so none is left unset
    e.maxlen = maxlen > GS_MAXLEN ? GS_MAXLEN : maxlen;
    e.mode = mode;
    e.ins = false;

    if ((mode & KM_FIELD) && ansi()) {
        attr(GS_FIELDATR);
        for (int n = 0; n < e.maxlen; n++)
            outchar(' ');
        bprintf(GS_LEFTN, e.maxlen);
    }

    size_t len = 0;
    if (wordwrap[0]) {
        len = strnlen(wordwrap, sizeof wordwrap - 1);
        memcpy(e.str1, wordwrap, len);
        wordwrap[0] = 0;
    }
    if (len > (size_t)e.maxlen)
        len = (size_t)e.maxlen;
    if (mode & KM_PREFILL) {
        size_t add = strnlen(strout, (size_t)e.maxlen - len);
        memcpy(e.str1 + len, strout, add);
        len += add;
    }
    e.str1[len] = 0;
    rputs(e.str1);
    if ((mode & KM_PREFILL) && !(mode & KM_FIELD) && ansi())
        bputs(GS_EOL);
    e.i = e.l = (int)len;

    for (;;) {
        int ch = getxkey(mode);
        if (ch == '\r')
            break;
        int r = editkey(e, ch, strout);
        if (r != GS_GOON)
            return r;
        if (e.i > e.l)
            e.l = e.i;
        if ((mode & KM_EMPTYEXIT) && e.l == 0)
            return 0;
    }
    return enterline(e, strout);
}

void redrwstr(const char *strin, int i, int l, int mode)
{
    char buf[GS_MAXLEN + 1];
    if (l < 0)
        l = 0;
    if (l > GS_MAXLEN)
        l = GS_MAXLEN;
    if (i < 0)
        i = 0;
    snprintf(buf, sizeof buf, "%-*.*s", l, l, strin);
    for (int n = 0; n < i; n++)
        outchar('\b');
    if (mode & KM_MSGTEXT)
        bputs(buf);
    else
        rputs(buf);
    if (ansi()) {
        bputs(GS_EOL);
        if (i < l)
            bprintf(GS_LEFTN, l - i);
    } else {
        for (int n = l; n < GS_PLAINCOLS; n++)
            outchar(' ');
        for (int n = l; n < GS_PLAINCOLS; n++)
            outchar('\b');
    }
}
