// The door's command line: tallyhold [options] [NODEDIR]. It only fills the
// runtime's start-up variables; nothing is opened until start-up reads them,
// so a usage error leaves every file as it was.
#include <algorithm>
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
    "caller, in the ballot directory (or with -C), with the caller's node\n"
    "directory (or its drop file) as the argument.\n"
    "\n"
    "  -C, --ballot DIR     the ballot directory: the door works there; the other\n"
    "                       paths of the command line are taken from where it\n"
    "                       was started\n"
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
    "      --stdio          the caller is on standard input and output, whatever\n"
    "                       the drop file says (a host that keeps the socket\n"
    "                       named in DOOR32.SYS to itself)\n"
    "      --connect [HOST:]PORT\n"
    "                       connect to a host that listens for the door (HOST:\n"
    "                       loopback when not given) and take the caller there;\n"
    "                       no telnet on it unless --telnet\n"
    "      --telnet         speak telnet on the caller's line; never on a pty,\n"
    "                       nor where the host has spoken telnet with the caller\n"
    "      --no-telnet      never speak telnet, even on a network connection\n"
    "      --utf8           the caller's terminal shows UTF-8\n"
    "      --cp437          the caller's terminal shows the PC character set\n"
    "      --config FILE    the door's settings, over ./tallyhold.ini\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "With --dropfile, arguments that are whole numbers are passed over (the node\n"
    "and socket numbers of a host that starts doors as \"command NODE SOCKET\").\n"
    "Without --dropfile the door reads the newest of XTRN.DAT, DOOR32.SYS,\n"
    "DOOR.SYS and DORINFO1.DEF, in any case, in NODEDIR (or in the current\n"
    "directory); of files as old, the first in that order. Without --ctrl, a\n"
    "drop file other than XTRN.DAT means a host with no node file: Ctrl-U and\n"
    "Ctrl-P say node information is not available.\n"
    "\n"
    "The caller's time limit ends the door, except for a caller at the sysop's\n"
    "level (90 and up), who is never timed out.\n"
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
    OPT_BALLOT = 'C',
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
    OPT_STDIO,
    OPT_CONNECT,
};

static const char SHORTOPTS[] = "C:d:hV";
static const option LONGOPTS[] = {
    {"ballot", required_argument, nullptr, OPT_BALLOT},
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
    {"stdio", no_argument, nullptr, OPT_STDIO},
    {"connect", required_argument, nullptr, OPT_CONNECT},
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

// --connect's value: PORT, HOST:PORT or [IPv6]:PORT.
static bool takehostport(const char *value)
{
    const char *colon = strrchr(value, ':');
    const char *port = colon ? colon + 1 : value;
    long n;
    if (!wholenum(port, 1, 65535, &n))
        return false;
    size_t hostlen = colon ? (size_t)(colon - value) : 0;
    if (hostlen >= 2 && value[0] == '[' && value[hostlen - 1] == ']') {
        value++;
        hostlen -= 2;
    }
    if ((colon && hostlen == 0) || hostlen >= sizeof arg_host || memchr(value, ']', hostlen))
        return false;
    snprintf(arg_host, sizeof arg_host, "%.*s", (int)hostlen, value);
    arg_port = (uint16_t)n;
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
            return badusage("%s wants a file name of 1 to %zu characters", name,
                            sizeof cfg_path - 1);
        snprintf(cfg_path, sizeof cfg_path, "%s", value);
        cfg_given = true;
        break;
    case OPT_BALLOT:
        if (!value[0] || strlen(value) >= sizeof arg_ballot)
            return badusage("%s wants a directory of 1 to %zu characters, not '%s'", name,
                            sizeof arg_ballot - 1, value);
        snprintf(arg_ballot, sizeof arg_ballot, "%s", value);
        break;
    case OPT_CONNECT:
        if (!takehostport(value))
            return badusage("%s wants PORT or HOST:PORT, a port from 1 to 65535, not '%s'", name,
                            value);
        arg_line = AL_CONNECT;
        break;
    case OPT_STDIO: arg_line = AL_STDIO; break;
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

// A relative path as seen from cwd; false when it no longer fits. Joined
// as it is, so a symbolic link the sysop made to shorten it still counts;
// only a joined path too long is taken from the root without the detours.
static bool fromcwd(char *path, size_t len, const char *cwd)
{
    if (!path[0] || path[0] == '/')
        return true;
    char whole[512];
    int n = snprintf(whole, sizeof whole, "%s/%s", cwd, path);
    if (n < 0 || (size_t)n >= sizeof whole)
        return false;
    if ((size_t)n >= len) {
        bool dir = whole[n - 1] == '/';
        char real[512];
        if (plat_realpath(whole, real, sizeof real) != 0)
            return false;
        n = snprintf(whole, sizeof whole, "%s%s", real, dir && strcmp(real, "/") ? "/" : "");
        if ((size_t)n >= len)
            return false;
    }
    memcpy(path, whole, (size_t)n + 1);
    return true;
}

// With -C the door works elsewhere: the paths given with it are taken from
// where it was started, as the sysop typed them. The node directory comes
// back in nodedir.
static int resolvepaths(char *nodedir, size_t len)
{
    char cwd[256];
    if (plat_getcwd(cwd, sizeof cwd) != 0) {
        plat_puts("\aCan't tell the directory the door was started in\r\n");
        plat_flush();
        return 1;
    }
    if (!fromcwd(drop_file, sizeof drop_file, cwd))
        return badusage("--dropfile: the file name is too long from %s (%zu characters at most)",
                        cwd, sizeof drop_file - 1);
    if (!fromcwd(arg_ctrl, sizeof arg_ctrl, cwd) || !fromcwd(arg_data, sizeof arg_data, cwd))
        return badusage("--ctrl, --data: a directory is too long from %s (%zu characters at most)",
                        cwd, sizeof arg_ctrl - 2);
    // what the node directory keeps, with the slash it gets
    if (nodedir[0] && !fromcwd(nodedir, std::min(len, sizeof node_dir - 1), cwd))
        return takenodedir(nodedir);  // too long for the node directory either way
    return -1;
}

// The node directory, as given or, without one, an XTRN.DAT's own directory
// (its dot lines are relative to it).
static int takedirs(const char *nodedir)
{
    node_arg = nodedir;
    static char dir[512];
    snprintf(dir, sizeof dir, "%s", nodedir ? nodedir : "");
    if (arg_ballot[0])
        if (int status = resolvepaths(dir, sizeof dir); status >= 0)
            return status;
    if (nodedir)
        return takenodedir(dir);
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

// Hosts that start a door as "command NODE [SOCKET]" put their numbers
// after the sysop's words. With --dropfile the drop file says all they
// could, so whole numbers are passed over there; one other operand at most,
// the node directory. Without it every operand is a node directory, as ever.
enum { CMD_MAXOPERANDS = 8 };

static int takeoperands(const char *const *operand, int count)
{
    const char *nodedir = nullptr;
    for (int i = 0; i < count; i++) {
        long n;
        if (drop_file[0] && wholenum(operand[i], 0, 999999, &n))
            continue;
        if (nodedir)
            return badusage("one node directory only, not '%s' as well", operand[i]);
        nodedir = operand[i];
    }
    return takedirs(nodedir);
}

int cmdline(int argc, char **argv)
{
    const char *operand[CMD_MAXOPERANDS];
    int operands = 0;
    char name[64];
    optind = 0;
    for (;;) {
        int c = nextopt(argc, argv, OPT_INORDER, SHORTOPTS, LONGOPTS, name, sizeof name);
        switch (c) {
        case OPT_END: return takeoperands(operand, operands);
        case OPT_OPERAND:
            if (operands == CMD_MAXOPERANDS)
                return badusage("one node directory only, not '%s' as well", optarg);
            operand[operands++] = optarg;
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
