// The door's command line: tallyhold [options] [NODEDIR]. It only fills the
// runtime's start-up variables; nothing is opened until start-up reads them,
// so a usage error leaves every file as it was.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "door.h"
#include "doorkit.h"
#include "options.h"
#include "platform.h"
#include "settings.h"

#ifndef TALLYHOLD_VERSION
#error "the build gives TALLYHOLD_VERSION"
#endif

enum { EXIT_USAGE = 2 };

static const char HELP[] =
    "usage: tallyhold [options] [NODEDIR]\n"
    "\n"
    "The Kestrava Tallyhold voting booth door. A BBS host starts it for one\n"
    "caller, in the ballot directory, with the caller's node directory (or\n"
    "its drop file) as the argument.\n"
    "\n"
    "  -d, --dropfile FILE  read this drop file; its format is known from its\n"
    "                       name, in any case: XTRN.DAT, DOOR32.SYS, DOOR.SYS\n"
    "                       or DORINFO<n>.DEF\n"
    "      --ctrl DIR       the control directory, where NODE.DAB is\n"
    "      --data DIR       the data directory, where USER/NAME.DAT and MSGS/ are\n"
    "      --nodes N        the number of nodes, 1 to 255\n"
    "                       (these three over what an XTRN.DAT says)\n"
    "      --node N         this node's number, 1 to 255, over the drop file's\n"
    "      --rows N         lines on the caller's screen, 0 to 127 (below 2: no\n"
    "                       pauses), over the drop file's\n"
    "      --telnet         speak telnet on the caller's line\n"
    "      --no-telnet      never speak telnet, even on a network connection\n"
    "      --utf8           the caller's terminal shows UTF-8\n"
    "      --cp437          the caller's terminal shows the PC character set\n"
    "      --config FILE    the door's settings, over ./tallyhold.ini\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Without --dropfile the door reads the first of XTRN.DAT, DOOR32.SYS,\n"
    "DOOR.SYS and DORINFO1.DEF that it finds, in any case, in NODEDIR (or in the\n"
    "current directory). Without --ctrl, a drop file other than XTRN.DAT means\n"
    "a host with no node file: Ctrl-U and Ctrl-P say node information is not\n"
    "available.\n"
    "\n"
    "Exit status: 0 when the caller leaves (or hangs up, or his time is up),\n"
    "1 when start-up fails, 2 for a command line it does not understand.\n"
    "More in tallyhold(1) and the sysop's guide, SYSOP.md.\n";

static const char HINT[] = "Try 'tallyhold --help' for the options.\n";

static void say(int fd, const char *text)
{
    plat_write(fd, text, strlen(text));
}

// A usage error: one line naming what is wrong, then the hint.
static int badusage(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static int badusage(const char *fmt, ...)
{
    char line[512];
    int n = snprintf(line, sizeof line, "tallyhold: ");
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line + n, sizeof line - (size_t)n - 1, fmt, ap);
    va_end(ap);
    strcat(line, "\n");
    say(2, line);
    say(2, HINT);
    return EXIT_USAGE;
}

// Long options alone have values above any letter's.
enum {
    OPT_DROPFILE = 'd',
    OPT_HELP = 'h',
    OPT_VERSION = 'V',
    OPT_CTRL = 256,
    OPT_DATA,
    OPT_NODES,
    OPT_NODE,
    OPT_ROWS,
    OPT_TELNET,
    OPT_NOTELNET,
    OPT_UTF8,
    OPT_CP437,
    OPT_CONFIG,
};

static const char SHORTOPTS[] = "d:hV";
static const option LONGOPTS[] = {
    {"dropfile", required_argument, nullptr, OPT_DROPFILE},
    {"ctrl", required_argument, nullptr, OPT_CTRL},
    {"data", required_argument, nullptr, OPT_DATA},
    {"nodes", required_argument, nullptr, OPT_NODES},
    {"node", required_argument, nullptr, OPT_NODE},
    {"rows", required_argument, nullptr, OPT_ROWS},
    {"telnet", no_argument, nullptr, OPT_TELNET},
    {"no-telnet", no_argument, nullptr, OPT_NOTELNET},
    {"utf8", no_argument, nullptr, OPT_UTF8},
    {"cp437", no_argument, nullptr, OPT_CP437},
    {"config", required_argument, nullptr, OPT_CONFIG},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// A whole decimal number from lo to hi, nothing else in the text.
static bool wholenum(const char *s, long lo, long hi, long *v)
{
    if (!*s)
        return false;
    long n = 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9' || n > hi)
            return false;
        n = n * 10 + (*s - '0');
    }
    if (n < lo || n > hi)
        return false;
    *v = n;
    return true;
}

// A directory option as the prefix the runtime puts before its file names.
static bool takedirarg(char *dst, size_t dstlen, const char *dir)
{
    size_t len = strlen(dir);
    bool slash = len > 0 && dir[len - 1] == '/';
    if (len == 0 || len + (slash ? 0 : 1) >= dstlen)
        return false;
    snprintf(dst, dstlen, "%s%s", dir, slash ? "" : "/");
    return true;
}

// One option, with its value if it takes one: -1 to go on, else the exit
// status (a usage error, or --help and --version done).
static int takeoption(int id, const char *name, const char *value)
{
    long n;
    switch (id) {
    case OPT_DROPFILE:
        if (strlen(value) >= sizeof drop_file)
            return badusage("%s: the file name is too long (%zu characters at most)", name,
                            sizeof drop_file - 1);
        if (dropformat(value) == DF_NONE)
            return badusage("%s: '%s' is not a drop file name (XTRN.DAT, DOOR32.SYS, "
                            "DOOR.SYS or DORINFO<n>.DEF)", name, value);
        snprintf(drop_file, sizeof drop_file, "%s", value);
        break;
    case OPT_CTRL:
    case OPT_DATA:
        if (!takedirarg(id == OPT_CTRL ? arg_ctrl : arg_data, sizeof arg_ctrl, value))
            return badusage("%s wants a directory of 1 to %zu characters, not '%s'", name,
                            sizeof arg_ctrl - 2, value);
        break;
    case OPT_NODES:
    case OPT_NODE:
        if (!wholenum(value, 1, 255, &n))
            return badusage("%s wants a number from 1 to 255, not '%s'", name, value);
        (id == OPT_NODES ? arg_nodes : arg_node) = (uint8_t)n;
        break;
    case OPT_ROWS:
        if (!wholenum(value, 0, 127, &n))
            return badusage("%s wants a number from 0 to 127, not '%s'", name, value);
        arg_rows = (int8_t)n;
        break;
    case OPT_CONFIG:
        if (!*value || strlen(value) >= sizeof cfg_path)
            return badusage("%s wants a file name of 1 to %zu characters", name, sizeof cfg_path - 1);
        snprintf(cfg_path, sizeof cfg_path, "%s", value);
        break;
    case OPT_TELNET: line_telnet = LT_ON; break;
    case OPT_NOTELNET: line_telnet = LT_OFF; break;
    case OPT_UTF8: line_utf8 = 1; break;
    case OPT_CP437: line_utf8 = 0; break;
    case OPT_HELP: say(1, HELP); return 0;
    case OPT_VERSION: say(1, "tallyhold " TALLYHOLD_VERSION "\n"); return 0;
    }
    return -1;
}

// The node directory is the prefix of the drop file's name, and of the
// directory lines of an XTRN.DAT that begin with a dot.
static int takenodedir(const char *dir)
{
    if (set_node_dir(dir) != 0) {
        plat_puts("\aNode directory too long (44 characters at most, with its trailing /)\r\n");
        plat_flush();
        return 1;
    }
    return -1;
}

// The node directory, as given or, without one, an XTRN.DAT's own directory
// (its dot lines are relative to it).
static int takedirs(const char *nodedir)
{
    node_arg = nodedir;
    if (nodedir)
        return takenodedir(nodedir);
    if (drop_file[0] && dropformat(drop_file) == DF_XTRN) {
        char dir[sizeof drop_file];
        snprintf(dir, sizeof dir, "%s", drop_file);
        char *slash = strrchr(dir, '/');
        if (slash) {
            slash[1] = 0;
            return takenodedir(dir);
        }
    }
    return -1;
}

int cmdline(int argc, char **argv)
{
    const char *nodedir = nullptr;
    char name[64];
    optind = 0;
    for (;;) {
        int c = nextopt(argc, argv, OPT_INORDER, SHORTOPTS, LONGOPTS, name, sizeof name);
        switch (c) {
        case OPT_END: return takedirs(nodedir);
        case OPT_OPERAND:
            if (nodedir)
                return badusage("one node directory only, not '%s' as well", optarg);
            nodedir = optarg;
            continue;
        case OPT_UNKNOWN: return badusage("unknown option '%s'", name);
        case OPT_AMBIGUOUS: return badusage("'%s' is short for more than one option", name);
        case OPT_NEEDSVALUE: return badusage("%s needs a value", name);
        case OPT_NOVALUE: return badusage("%s takes no value", name);
        }
        if (int status = takeoption(c, name, optarg); status >= 0)
            return status;
    }
}
