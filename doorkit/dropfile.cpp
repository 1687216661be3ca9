// The drop files of today's hosts, DOOR32.SYS, DOOR.SYS and DORINFO<n>.DEF,
// each read field by field into the runtime variables, and how a drop file is
// known by its name and found in a node directory. XTRN.DAT, the runtime's
// own format, is read by initdata.cpp.
//
// The lines read, counted from 1; every other line is passed over:
//
//   DOOR32.SYS      1  comm type: 0 local (standard I/O), 1 serial, 2 telnet
//                   2  comm handle: for type 2 the socket descriptor the
//                      door inherits, its line for keys and output alike;
//                      -1 or anything but an open socket: standard I/O
//                   3  baud rate                         com_rate
//                   4  BBS name                          sys_name
//                   5  user record number, from 1        user_number
//                   6  real name
//                   7  alias: the caller's name in the door, the real name
//                      when it is empty                  user_name
//                   8  security level                    user_ml
//                   9  minutes left                      timeleft
//                  10  emulation: 0 ASCII, 1 and up ANSI user_misc
//                  11  node number                       node_num
//
//   DOOR.SYS        1  "COMn:", COM0: a local caller     com_port
//   (52 lines; the  2  baud rate                         com_rate
//   older form has  4  node number                       node_num
//   31, and no     10  full name
//   alias)         15  security level                    user_ml
//                  18  seconds left                      timeleft
//                  19  minutes left, when 18 is empty
//                  20  graphics: "GR" ANSI colour, "NG" and "7E" none
//                  21  page length                       user_rows
//                  26  user record number                user_number
//                  36  alias: the caller's name when not empty, else line 10
//
//   DORINFO<n>.DEF  1  BBS name                          sys_name
//                   2, 3  sysop's first and last name    sys_op
//                   4  "COMn", COM0 a local caller       com_port
//                   7, 8  caller's first and last name   user_name
//                  10  graphics: 0 none, 1 or 2 ANSI colour
//                  11  security level                    user_ml
//                  12  minutes left                      timeleft
//                  The node is n when n is a digit, else 1. There is no user
//                  number: the caller may look but not vote.
//
// The lines are read as XTRN.DAT's are (CR LF or LF, Ctrl-Z ends the file,
// 79 characters a line kept); missing lines read as empty and trailing
// blanks are cut. A number is clamped into its variable's range,
// never wrapped into it: a level of 255 counts as 127 (a sysop), not as -1,
// and 2000 minutes as 65535 seconds. A time line with no number means the
// host gave none; the caller then has 60 minutes. Names keep 25 characters.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "doorkit.h"
#include "platform.h"

enum {
    DROP_LINES = 52,        // DOOR.SYS, the longest of the three
    DROP_WIDTH = 81,        // a line as the text reader keeps it: 79 characters, LF, NUL
    DROP_NAMELEN = 25,      // the caller's name, as the user name file keeps it
    DROP_SYSLEN = 40,       // BBS and sysop names
    DROP_MINUTES = 60,      // allowed when the host gives no time
    DROP_ROWS = 24,         // screen lines when the host gives none
};

struct droplines {
    char line[DROP_LINES][DROP_WIDTH];
};

// ---- names ------------------------------------------------------------------------

static bool isalnumch(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static const char *dropbase(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

int dropformat(const char *path)
{
    const char *base = dropbase(path);
    if (!strcasecmp(base, "XTRN.DAT"))
        return DF_XTRN;
    if (!strcasecmp(base, "DOOR32.SYS"))
        return DF_DOOR32;
    if (!strcasecmp(base, "DOOR.SYS"))
        return DF_DOORSYS;
    if (strlen(base) == 12 && !strncasecmp(base, "DORINFO", 7) && isalnumch(base[7]) &&
        !strcasecmp(base + 8, ".DEF"))
        return DF_DORINFO;
    return DF_NONE;
}

// A host that writes several kinds into one node directory deletes each
// after its door, but not after a crash: the newest file is this run's, and
// a stale one must not shadow it. Equal times keep the order hosts are
// tried in, the runtime's own format first. The four are looked for in one
// listing of the directory: a search for each name missing in the spelling
// given would list it again, each time a good part of the door's start-up.
int finddrop(const char *dir, char *path, size_t len, bool *intrs)
{
    static const char *const NAMES[] = {"XTRN.DAT", "DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF",
                                        "INTRSBBS.DAT"};
    enum { NDROPS = 4, NNAMES = sizeof NAMES / sizeof NAMES[0] };
    char found[NNAMES][256];  // node_dir and a name, as the host spells them
    plat_findnames(dir, NAMES, NNAMES, found[0], sizeof found[0]);  // any case, files only
    if (intrs)
        *intrs = found[NDROPS][0] != 0;
    int format = DF_NONE;
    int64_t newest = 0;
    path[0] = 0;
    for (int i = 0; i < NDROPS; i++) {
        if (!found[i][0])
            continue;
        int64_t when = plat_mtime(found[i]);
        if (format == DF_NONE || when > newest) {
            format = dropformat(NAMES[i]);
            newest = when;
            snprintf(path, len, "%s%s", dir, NAMES[i]);
        }
    }
    return format;
}

// ---- lines and fields -----------------------------------------------------------------

static void readlines(const char *path, droplines &d)
{
    memset(&d, 0, sizeof d);
    // only an ordinary file: a directory opens, reads as nothing, and would
    // pass for a drop file of empty lines
    textfile f;
    if (!fexist(path))
        startfail("Can't open %s\n%s\n", path, startwhy(path, 0));
    if (!topen(f, path)) {
        int err = errno;
        startfail("Can't open %s\n%s\n", path, startwhy(path, err));
    }
    for (auto &line : d.line)
        if (!tgets(f, line))
            break;
    int err = errno;
    plat_close(f.fd);
    if (f.failed)
        startfail("Can't read %s\n%s\n", path, startwhy(path, err));
    for (auto &line : d.line)
        truncsp(line);
}

// line n, counted from 1
static const char *dline(const droplines &d, int n)
{
    return d.line[n - 1];
}

// A number as the host wrote it: blanks, a sign, digits. False when the line
// holds none. Past a billion it stops growing, so a clamp still sees a huge
// value as huge, never as wrapped round.
static bool dropnum(const char *s, long long *v)
{
    while (*s == ' ' || *s == '\t')
        s++;
    bool neg = false;
    if (*s == '-' || *s == '+')
        neg = *s++ == '-';
    if (*s < '0' || *s > '9')
        return false;
    long long n = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        if (n < 1000000000LL)
            n = n * 10 + (*s - '0');
    *v = neg ? -n : n;
    return true;
}

// the line's number clamped to lo..hi, or dflt when it holds none
static long long fieldnum(const char *s, long long lo, long long hi, long long dflt)
{
    long long v;
    if (!dropnum(s, &v))
        return dflt;
    return v < lo ? lo : v > hi ? hi : v;
}

static uint16_t minutesleft(const char *s)
{
    long long m;
    if (!dropnum(s, &m))
        m = DROP_MINUTES;
    long long secs = m * 60;
    return (uint16_t)(secs < 0 ? 0 : secs > 65535 ? 65535 : secs);
}

// "COMn" or "COMn:" as the port number; COM0 and anything else is local
static int8_t comport(const char *s)
{
    if (strncasecmp(s, "COM", 3) != 0)
        return 0;
    return (int8_t)fieldnum(s + 3, 0, 127, 0);
}

// first and last name joined by one space, either of them possibly empty
static void joinname(char *dst, size_t dstlen, int width, const char *first, const char *last)
{
    char both[2 * DROP_WIDTH];  // two lines of at most DROP_WIDTH - 1 and the blank
    snprintf(both, sizeof both, "%.*s%s%.*s", DROP_WIDTH - 1, first, first[0] && last[0] ? " " : "",
             DROP_WIDTH - 1, last);
    snprintf(dst, dstlen, "%.*s", width, both);
    truncsp(dst);
}

static void takename(char *dst, size_t dstlen, int width, const char *s)
{
    snprintf(dst, dstlen, "%.*s", width, s);
    truncsp(dst);
}

// What a field the format does not carry reads as: a local caller with no
// user number, level 0, no ANSI, 24 lines, 60 minutes, on node 1.
static void dropdefaults()
{
    user_name[0] = 0;
    user_number = 0;
    user_ml = 0;
    user_misc = 0;
    user_rows = DROP_ROWS;
    timeleft = DROP_MINUTES * 60;
    node_num = 1;
    com_port = 0;
    com_rate = 0;
    com_handle = -1;
    line_fixedrows = 0;  // 24 lines until the caller's window tells its height
    sys_name[0] = 0;
    sys_op[0] = 0;
}

static int8_t level(const char *s)
{
    return (int8_t)fieldnum(s, -128, 127, 0);
}

// ---- the three formats ----------------------------------------------------------------

void readdoor32(const char *path)
{
    droplines d;
    readlines(path, d);
    dropdefaults();

    long long type = 0;
    if (arg_line != AL_DROP)
        type = 0;  // the sysop named the line: the drop file's is not looked at
    else if (dline(d, 1)[0] && !dropnum(dline(d, 1), &type))
        type = -1;
    if (type == 1)
        startfail("\aDOOR32.SYS comm type 1 is a serial line, which this door cannot drive: "
                 "the host must run it on standard I/O (type 0) or hand it a telnet socket "
                 "(type 2)\r\n");
    if (type != 0 && type != 2)
        startfail("\aDOOR32.SYS comm type %s is not known: 0 (standard I/O) or 2 (telnet socket)\r\n",
                 dline(d, 1));
    // A handle that is no open socket (-1 from a host running the door on
    // its pty) means standard input and output, as type 0 does.
    long long fd;
    if (type == 2 && dropnum(dline(d, 2), &fd) && fd >= 0 && fd <= 65535 &&
        plat_issocket((int)fd)) {
        com_handle = (int)fd;
        com_port = 1;  // not a COM port: any number but 0 keeps the carrier watch on
        // type 2 says the handle is a telnet connection, whatever kind of
        // socket carries it; --no-telnet still has the last word
        if (line_telnet == LT_AUTO)
            line_telnet = LT_ON;
    }
    com_rate = (uint16_t)fieldnum(dline(d, 3), 0, 65535, 0);
    takename(sys_name, sizeof sys_name, DROP_SYSLEN, dline(d, 4));
    user_number = (uint16_t)fieldnum(dline(d, 5), 0, 65535, 0);
    takename(user_name, sizeof user_name, DROP_NAMELEN, dline(d, 7)[0] ? dline(d, 7) : dline(d, 6));
    user_ml = level(dline(d, 8));
    timeleft = minutesleft(dline(d, 9));
    user_misc = fieldnum(dline(d, 10), 0, 255, 0) >= 1 ? UM_ANSI | UM_COLOR : 0;
    node_num = (uint8_t)fieldnum(dline(d, 11), 1, 255, 1);
}

void readdoorsys(const char *path)
{
    droplines d;
    readlines(path, d);
    dropdefaults();

    com_port = comport(dline(d, 1));
    com_rate = (uint16_t)fieldnum(dline(d, 2), 0, 65535, 0);
    node_num = (uint8_t)fieldnum(dline(d, 4), 1, 255, 1);
    user_ml = level(dline(d, 15));
    long long secs = fieldnum(dline(d, 18), 0, 65535, -1);
    timeleft = secs >= 0 ? (uint16_t)secs : minutesleft(dline(d, 19));
    user_misc = !strcasecmp(dline(d, 20), "GR") ? UM_ANSI | UM_COLOR : 0;
    user_rows = (int8_t)fieldnum(dline(d, 21), 0, 127, DROP_ROWS);
    if (dline(d, 21)[0] && user_rows >= 2)
        line_fixedrows = 1;  // else the caller's window may tell its height
    user_number = (uint16_t)fieldnum(dline(d, 26), 0, 65535, 0);
    takename(user_name, sizeof user_name, DROP_NAMELEN, dline(d, 36)[0] ? dline(d, 36) : dline(d, 10));
}

void readdorinfo(const char *path)
{
    droplines d;
    readlines(path, d);
    dropdefaults();

    takename(sys_name, sizeof sys_name, DROP_SYSLEN, dline(d, 1));
    joinname(sys_op, sizeof sys_op, DROP_SYSLEN, dline(d, 2), dline(d, 3));
    com_port = comport(dline(d, 4));
    joinname(user_name, sizeof user_name, DROP_NAMELEN, dline(d, 7), dline(d, 8));
    long long g = fieldnum(dline(d, 10), 0, 255, 0);
    user_misc = g == 1 || g == 2 ? UM_ANSI | UM_COLOR : 0;
    user_ml = level(dline(d, 11));
    timeleft = minutesleft(dline(d, 12));
    const char *base = dropbase(path);
    char n = strlen(base) > 7 ? base[7] : 0;  // DORINFOn.DEF
    node_num = n >= '1' && n <= '9' ? (uint8_t)(n - '0') : 1;
}

// ---- which drop file ------------------------------------------------------------------

int choosedrop(char *path, size_t len, int *intrs)
{
    *intrs = -1;
    if (drop_file[0]) {
        snprintf(path, len, "%s", drop_file);
        int format = dropformat(path);
        if (format == DF_NONE)
            startfail("\a%s is not a drop file (XTRN.DAT, DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF)\r\n",
                     path);
        if (!fexist(path))  // missing, or a directory that would read as empty lines
            startfail("Can't open %s\n%s\n", path, startwhy(path, 0));
        return format;
    }
    bool there = false;
    int format = finddrop(node_dir, path, len, &there);
    *intrs = there;
    if (format == DF_NONE) {
        // why the first name, the runtime's own, is not there says where was looked
        snprintf(path, len, "%sXTRN.DAT", node_dir);
        startfail("\aNo drop file in %s (XTRN.DAT, DOOR32.SYS, DOOR.SYS or DORINFO1.DEF)\r\n%s\r\n",
                  node_arg && node_arg[0] ? node_arg : ".", startwhy(path, 0));
    }
    return format;
}

void readotherdrop(int format, const char *path)
{
    if (format == DF_DOOR32)
        readdoor32(path);
    else if (format == DF_DOORSYS)
        readdoorsys(path);
    else
        readdorinfo(path);
}
