// The sysop's own screens and the [door] settings of the main menu.
//
// A screen is a file in the screens directory ([screens] dir, else the
// ballot directory): NAME.ans for an ANSI caller (NAME.asc when there is no
// .ans), NAME.asc for any other, who never gets an .ans; NAME in lower case,
// else in upper case as DOS left it. Only with a settings file is a screen
// looked for, so a door without one reads nothing more than it always did.
// The file is the sysop's CP437 art: its bytes go out as they are, through
// outchar, so the line counter brings the page pause and the line gives a
// UTF-8 caller each glyph in UTF-8. Only the named fields change, as in the
// texts; a CR before a line end is dropped (the line sends CR LF for every
// line end) and a Ctrl-Z ends the file, as in DOS, with any record after it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>

#include "cp437.h"
#include "doorkit.h"
#include "platform.h"
#include "screens.h"
#include "settings.h"
#include "tallylog.h"
#include "texts.h"

static const char *const SCREENS[SCR_COUNT] = {"menu", "sysop", "list", "logon", "goodbye"};
static bool screenwarned[SCR_COUNT];  // one warning a screen in the log, not one a showing

const char *screenname(int which) { return which >= 0 && which < SCR_COUNT ? SCREENS[which] : ""; }

// [door] board as the sysop's editor wrote it: UTF-8 becomes the PC
// character set the door speaks, as a caller's UTF-8 keys do; a name that is
// no UTF-8 is taken as written in the PC character set already.
static void boardtext(const char *in, char *out, size_t len)
{
    utf8dec d;
    bool utf8 = true;
    for (const char *p = in; *p && utf8; p++) {
        bool cut = d.need > 0 && ((uint8_t)*p & 0xC0) != 0x80;  // a sequence cut short
        utf8 = utf8_feed(d, (uint8_t)*p) != UTF8_BAD && !cut;
    }
    if (!utf8 || d.need) {
        size_t n = strnlen(in, len - 1);  // cut where the room ends
        memcpy(out, in, n);
        out[n] = 0;
        return;
    }
    d = utf8dec();
    size_t o = 0;
    for (const char *p = in; *p; p++) {
        int32_t cp = utf8_feed(d, (uint8_t)*p);
        char near[CP437_NEARMAX];
        int n = cp >= 0 ? cp437_nearest((uint32_t)cp, near) : 0;
        for (int i = 0; i < n && o + 1 < len; i++)
            out[o++] = near[i];
    }
    out[o] = 0;
}

const char *boardname()
{
    static char board[sizeof sys_name];  // cut at the drop file's 40 characters
    if (!cfg_board[0])
        return sys_name;
    boardtext(cfg_board, board, sizeof board);
    return board;
}

// The caller's whole minutes left, as the time limit counts them.
static long minutesleft()
{
    long left = (long)timeleft - (plat_time() - starttime);
    return left > 0 ? left / 60 : 0;
}

// The fields a screen and the main menu's lines take, into f[SCR_FIELDS].
enum { SCR_FIELDS = 7 };
struct screenvalues {
    char node[8], minutes[24], date[64], time[32];
};

static void screenfields(txfield *f, screenvalues &v)
{
    snprintf(v.node, sizeof v.node, "%u", (unsigned)node_num);
    snprintf(v.minutes, sizeof v.minutes, "%ld", minutesleft());
    // in the texts file's date and time formats, as every date a caller sees
    showdate((uint32_t)plat_time(), v.date, sizeof v.date);
    showtime((uint32_t)plat_time(), v.time, sizeof v.time);
    f[0] = {"board", boardname()};
    f[1] = {"name", user_name};
    f[2] = {"sysop", sys_op};
    f[3] = {"node", v.node};
    f[4] = {"minutes", v.minutes};
    f[5] = {"date", v.date};
    f[6] = {"time", v.time};
}

// The path of NAME.EXT in the screens directory, in lower case or upper.
static void screenpath(const char *name, const char *ext, bool upper, char *out, size_t len)
{
    char file[32];
    snprintf(file, sizeof file, "%s%s", name, ext);
    for (char *p = file; upper && *p; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = (char)(*p - 'a' + 'A');
    bool slash = cfg_screens[0] && cfg_screens[strlen(cfg_screens) - 1] == '/';
    snprintf(out, len, "%s%s%s", cfg_screens, cfg_screens[0] && !slash ? "/" : "", file);
}

static void screenwarn(int which, const char *path, const char *why)
{
    if (screenwarned[which])
        return;
    screenwarned[which] = true;
    logevent("warning: screen %s %s; the built-in text is shown", path, why);
}

// The caller's screen file into buf[SCR_FILEMAX + 1], ended by a 0: its
// length, and whether it is an ANSI one; -1 when there is none to show.
static long readscreen(int which, char *buf, bool *ansi)
{
    static const char *const EXTS[] = {".ans", ".asc"};
    bool ansicaller = user_misc & UM_ANSI;
    for (int e = ansicaller ? 0 : 1; e < 2; e++) {
        for (int upper = 0; upper < 2; upper++) {
            char path[320];
            screenpath(SCREENS[which], EXTS[e], upper, path, sizeof path);
            int fd = plat_openfile(path, O_RDONLY);
            if (fd < 0 && errno == ENOENT)
                continue;
            if (fd < 0) {
                screenwarn(which, path,
                           errno == EINVAL || errno == EISDIR ? "is not a regular file"
                                                              : strerror(errno));
                return -1;
            }
            long n = plat_read(fd, buf, SCR_FILEMAX + 1);
            int err = errno;
            plat_close(fd);
            if (n < 0) {
                screenwarn(which, path, strerror(err));
                return -1;
            }
            if (n > SCR_FILEMAX) {
                char why[64];
                snprintf(why, sizeof why, "is longer than %d bytes", SCR_FILEMAX);
                screenwarn(which, path, why);
                return -1;
            }
            buf[n] = 0;
            *ansi = e == 0;
            return n;
        }
    }
    return -1;
}

// The file's text as it is shown: up to a Ctrl-Z (or a zero byte), each CR
// LF as a line end alone. In place; the length left.
static long screentext(char *buf, long n)
{
    long o = 0;
    for (long i = 0; i < n && buf[i] && buf[i] != CTRL_Z; i++)
        if (!(buf[i] == '\r' && i + 1 < n && buf[i + 1] == '\n'))
            buf[o++] = buf[i];
    buf[o] = 0;
    return o;
}

bool showscreen(int which)
{
    if (!cfg_found || which < 0 || which >= SCR_COUNT)
        return false;
    static char file[SCR_FILEMAX + 1];
    static char filled[SCR_FILEMAX + 4096];  // room for the fields' values
    bool ansi = false;
    long n = readscreen(which, file, &ansi);
    if (n < 0)
        return false;
    screentext(file, n);
    txfield f[SCR_FIELDS];
    screenvalues v;
    screenfields(f, v);
    txtfill(file, f, SCR_FIELDS, filled, sizeof filled);
    for (const char *p = filled; *p; p++)
        outchar(*p);
    // the art's own escapes leave the terminal's colour unknown: with every
    // bit set, the door's next colour (a "\1_", attr(7) after a key) begins
    // with a reset and is sent whole
    if (ansi)
        curatr = 0xFF;
    return true;
}

void doorlimits()
{
    if (!cfg_found)
        return;
    sec_timeout = cfg_idlelimit;
    // the bells that long before the end; none when that would be before any idle second
    bool bells = cfg_idlewarning > 0 && cfg_idlewarning < cfg_idlelimit;
    sec_warn = bells ? (uint16_t)(cfg_idlelimit - cfg_idlewarning) : UINT16_MAX;
    // output that waits on a caller who reads nothing ends at the same limit
    plat_outlimit(sec_timeout, is_sysop() ? 0 : starttime + timeleft + 1);
}

void menulines()
{
    txfield f[SCR_FIELDS];
    screenvalues v;
    if (cfg_showboard || cfg_showminutes)
        screenfields(f, v);
    if (cfg_showboard)
        bputf(TX_BOARDLINE, f, SCR_FIELDS);
    // a sysop is never timed out: he has no minutes left to count
    if (cfg_showminutes && !is_sysop())
        bputf(TX_MINUTESLEFT, f, SCR_FIELDS);
}

const char *hangupkey() { return cfg_hangup ? "G" : ""; }

void menuhangup()
{
    if (cfg_hangup)
        bputx(TX_MENUHANGUP);
}

// The caller's own hang-up ends the door as a lost carrier does: status 0,
// the line closed, the node left to the host, which sees the caller gone.
void hangup()
{
    if (noyes(txt(TX_HANGUPASK)))
        return;
    showscreen(SCR_GOODBYE);
    plat_hangupline();
    plat_exit(0, "door ended, the caller hung up with G at the main menu");
}
