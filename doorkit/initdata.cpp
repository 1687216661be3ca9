// Start-up: the drop file, INTRSBBS.DAT, the start values of the runtime,
// NODE.DAB and the lock test, and the layout of the user name file. The drop
// files of other hosts are read in dropfile.cpp.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "doorkit.h"
#include "platform.h"

// ---- reading the host's text files -------------------------------------------------
//
// The drop file is a DOS text file: CR LF ends a line, Ctrl-Z ends the file.
// A line is read with a limit of 80 characters including its line end; the
// rest of a longer line is skipped, so one overlong line cannot shift every
// line after it into the wrong variable.

static int tgetc(textfile &f)
{
    if (f.eof)
        return -1;
    if (f.pos == f.len) {
        long n = plat_read(f.fd, f.buf, sizeof f.buf);
        if (n <= 0) {
            f.eof = true;
            f.failed = n < 0;
            return -1;
        }
        f.pos = 0;
        f.len = (size_t)n;
    }
    int c = (unsigned char)f.buf[f.pos++];
    if (c == 0x1A) {
        f.eof = true;
        return -1;
    }
    return c;
}

bool tgets(textfile &f, char *line)
{
    size_t n = 0;
    int c;
    bool any = false;
    while ((c = tgetc(f)) >= 0) {
        any = true;
        if (c == '\r') {
            continue;  // text mode: CR LF reads as LF
        }
        if (c == '\n') {
            if (n < 80)
                line[n++] = '\n';
            break;
        }
        if (n < 79)
            line[n++] = (char)c;
    }
    line[n] = 0;
    return any;
}

bool topen(textfile &f, const char *name)
{
    f.pos = f.len = 0;
    f.eof = f.failed = false;
    f.fd = plat_sopen(name, O_RDONLY, SH_DENYNONE);
    return f.fd >= 0;
}

// the next line, or an empty one: only the count line's absence is noticed
static void nextline(textfile &f, char *line)
{
    if (!tgets(f, line))
        line[0] = 0;
}

// ---- the fields of the drop file ------------------------------------------------------

// first `width` characters, trimmed or as read, into a buffer of dstlen bytes
static void takefield(char *dst, size_t dstlen, const char *line, int width, bool trim)
{
    snprintf(dst, dstlen, "%.*s", width, line);
    if (trim)
        truncsp(dst);
}

// The standard decimal conversion of a long: leading blanks, an optional
// sign, digits up to the first other character. Callers keep the low bits.
static uint32_t decimal(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    bool neg = false;
    if (*s == '-' || *s == '+')
        neg = *s++ == '-';
    uint32_t v = 0;
    while (*s >= '0' && *s <= '9')
        v = v * 10 + (uint32_t)(*s++ - '0');
    return neg ? (uint32_t)(0u - v) : v;
}

static void takedir(char *dst, size_t dstlen, const char *line)
{
    if (line[0] == '.')
        snprintf(dst, dstlen, "%s%s", node_dir, line);
    else
        snprintf(dst, dstlen, "%.40s", line);
    truncsp(dst);
}

// ---- the steps of start-up -------------------------------------------------------------

// A start-up failure: one message straight to standard output, exit status 1.
void (*onstartfail)(const char *msg) = nullptr;

void startfail(const char *fmt, ...)
{
    char msg[512];
    FORMATARGS(msg, fmt);
    if (onstartfail)
        onstartfail(msg);
    plat_puts(msg);
    plat_flush();  // on the line even where no exit hook was set up
    plat_exit(1);
}

const char *startwhy(const char *path, int err)
{
    static char why[600];
    int kind = plat_filekind(path);
    const char *reason = strerror(err ? err : errno);  // 0: what the name itself gives
    if (kind == PK_DIR)
        reason = strerror(EISDIR);
    else if (kind == PK_OTHER)
        reason = "not an ordinary file";
    // DOS names from the host ("USER\\NAME.DAT") part at either slash
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    int dirlen = (int)(base - path);
    const char *dir = path;
    while (dirlen >= 2 && dir[0] == '.' && (dir[1] == '/' || dir[1] == '\\'))
        dir += 2, dirlen -= 2;  // "./ctrl/" is ctrl/ here
    if (dirlen > 1)
        dirlen--;  // the directory without its trailing slash, but "/" stays
    char cwd[256] = "";
    if (dir[0] != '/' && plat_getcwd(cwd, sizeof cwd) != 0)
        snprintf(cwd, sizeof cwd, ".");  // gone, or too long to tell
    snprintf(why, sizeof why, "%s in %s%s%.*s: %s", base, cwd, cwd[0] && dirlen ? "/" : "", dirlen,
             dir, reason);
    return why;
}

static void mustopen(textfile &f, const char *name)
{
    if (!topen(f, name)) {
        int err = errno;
        startfail("Can't open %s\n%s\n", name, startwhy(name, err));
    }
}

// The caller's line: raw keys, small writes sent at once on a TCP line,
// telnet when asked for or when the line is a network connection, and the
// caller's character set. Telnet's offers are the first bytes the caller
// gets. Run again after the line changes hands (plat_setio).
static void lineopen()
{
    plat_rawmode();
    bool net = plat_netline();  // the key side asked once: it decides telnet too
    // A failure costs only speed: the line works as it did.
    if (com_handle >= 0) {
        (void)plat_nodelay(com_handle);
    } else {
        if (net)
            (void)plat_nodelay(0);  // standard input and output: one socket, or either alone
        (void)plat_nodelay(1);
    }
    if (line_telnet == LT_ON || (line_telnet == LT_AUTO && net))
        plat_telnet(1);
    plat_utf8(line_utf8);
}

int cbreakh()
{
    return 1;  // go on: Ctrl-C and Ctrl-Break never stop the door
}

// Drop-file lines 1 to 31: one variable a line, in the host's fixed order.
static void readfixed(textfile &f)
{
    char line[81];
    nextline(f, line); takefield(user_name, sizeof user_name, line, 25, true);
    nextline(f, line); takefield(sys_name, sizeof sys_name, line, 40, true);
    nextline(f, line); takefield(sys_op, sizeof sys_op, line, 40, true);
    nextline(f, line); takefield(sys_guru, sizeof sys_guru, line, 40, true);
    nextline(f, line); takedir(ctrl_dir, sizeof ctrl_dir, line);
    nextline(f, line); takedir(data_dir, sizeof data_dir, line);
    nextline(f, line); sys_nodes = (uint8_t)decimal(line);
    nextline(f, line); node_num = (uint8_t)decimal(line);
    nextline(f, line); timeleft = (uint16_t)decimal(line);
    nextline(f, line);
    user_misc = 0;  // upper case only, unlike the modem flags below
    if (line[0] == 'Y')
        user_misc = UM_ANSI | UM_COLOR;
    else if (line[0] == 'M')
        user_misc = UM_ANSI;
    nextline(f, line); user_rows = (int8_t)(uint8_t)decimal(line);
    if (user_rows >= 2)
        line_fixedrows = 1;  // else no paging until the caller's window tells its size
    nextline(f, line); user_cdt = decimal(line);
    nextline(f, line); user_ml = (int8_t)(uint8_t)decimal(line);
    nextline(f, line); user_tl = (int8_t)(uint8_t)decimal(line);
    nextline(f, line); takefield(user_birth, sizeof user_birth, line, 8, false);
    nextline(f, line); user_sex = line[0];
    nextline(f, line); user_number = (uint16_t)decimal(line);
    nextline(f, line); takefield(user_phone, sizeof user_phone, line, 12, false);
    nextline(f, line); com_port = (int8_t)(uint8_t)decimal(line);
    nextline(f, line); com_irq = (uint16_t)decimal(line);
    nextline(f, line); truncsp(line); com_base = (uint16_t)ahtoul(line);
    nextline(f, line); com_rate = (uint16_t)decimal(line);
    nextline(f, line); if (line[0] == 'Y' || line[0] == 'y') mdm_misc |= 0x01;
    nextline(f, line); if (line[0] == 'Y' || line[0] == 'y') mdm_misc |= 0x02;
    nextline(f, line); takefield(mdm_init, sizeof mdm_init, line, 40, false);
    nextline(f, line); takefield(mdm_spec, sizeof mdm_spec, line, 40, false);
    nextline(f, line); takefield(mdm_term, sizeof mdm_term, line, 40, false);
    nextline(f, line); takefield(mdm_dial, sizeof mdm_dial, line, 40, false);
    nextline(f, line); takefield(mdm_offh, sizeof mdm_offh, line, 40, false);
    nextline(f, line); takefield(mdm_answ, sizeof mdm_answ, line, 40, false);
    nextline(f, line); msr = decimal(line);
}

// The count line and the external program names, each in its own block,
// kept for the whole run.
static void readxtrns(textfile &f)
{
    char line[81];
    total_xtrns = tgets(f, line) ? (uint16_t)decimal(line) : 0;
    if (!total_xtrns)
        return;
    xtrn = (char **)malloc(sizeof(char *) * total_xtrns);
    if (!xtrn)
        startfail("Allocation error 1: %u\r\n", (unsigned)total_xtrns * 2);  // counted in 2-byte pointers
    for (unsigned i = 0; i < total_xtrns; i++) {
        nextline(f, line);
        truncsp(line);
        size_t size = strlen(line) + 1;
        xtrn[i] = (char *)malloc(size);
        if (!xtrn[i])
            startfail("Allocation error 2 (%u): %u\r\n", i, (unsigned)size);
        memcpy(xtrn[i], line, size);
    }
}

// the lines after the program names: the flag sets and the expiry date
static void readflags(textfile &f)
{
    char line[81];
    nextline(f, line); takefield(user_mf, sizeof user_mf, line, 26, false);
    nextline(f, line); takefield(user_tf, sizeof user_tf, line, 26, false);
    nextline(f, line); takefield(user_exempt, sizeof user_exempt, line, 26, false);
    nextline(f, line); takefield(user_rest, sizeof user_rest, line, 26, false);
    nextline(f, line); truncsp(line); user_expire = (int32_t)ahtoul(line);
}

// XTRN.DAT at str: node_dir followed by XTRN.DAT, or the file the command
// line named
static void readdrop(const char *str)
{
    textfile f;
    mustopen(f, str);
    readfixed(f);
    readxtrns(f);
    readflags(f);
    plat_close(f.fd);
}

// The host's override of the line status address, used once: the file is
// deleted after reading. seen: whether the node directory's listing for the
// drop file had it (-1: not listed, looked for here).
static void readoverride(int seen)
{
    char str[256];
    snprintf(str, sizeof str, "%sINTRSBBS.DAT", node_dir);
    if (seen == 0 || (seen < 0 && !fexist(str)))
        return;
    textfile f;
    mustopen(f, str);
    char line[81];
    nextline(f, line);
    msr = decimal(line);
    plat_close(f.fd);
    char path[1024];
    plat_path(str, path, sizeof path);
    plat_unlink(path);
}

// The runtime's own state at the start of a run: the clock the caller's time
// runs from, the limits, and the terminal and input state. The test line
// starts from here too, so tests see the state a real start leaves.
void startvalues()
{
    starttime = plat_time();  // the caller's time left counts from here
    fdelay(0);
    // zero at a real start already; a test line starts over from them
    latr = 0;
    lbuflen = 0;
    slcnt = 0;
    keybuftop = keybufbot = 0;
    numenter = 0;
    pausedigit = PD_OFF;
    wordwrap[0] = 0;
    attr(7);  // an ANSI caller's screen to the normal attribute
    mnehigh = 0x0F;
    mnelow = 0x02;
    sec_warn = 60;
    sec_timeout = 120;
    sec_lockwait = 10;
    lncntr = 0;
    tos = 0;
    lastnodemsg = 0;
}

// NODE.DAB, open for the whole run; region locks must work on it, since the
// node records and the message flags depend on them.
static void opennodefile()
{
    char str[256];
    snprintf(str, sizeof str, "%sNODE.DAB", ctrl_dir);
    nodefile = plat_sopen(str, O_RDWR, SH_DENYNONE);
    if (nodefile < 0) {
        int err = errno;
        char msg[1024];
        snprintf(msg, sizeof msg, "\r\n\aError opening %s\r\n%s\r\n", str, startwhy(str, err));
        if (onstartfail)
            onstartfail(msg);
        bputs(msg);
        plat_exit(1);
    }
    locktest(nodefile, str);
}

// The node count of a host whose drop file does not carry it: the node file
// holds one record per node.
static uint8_t nodecount()
{
    int64_t size = plat_size(nodefile);
    if (size < 0)
        return 0;
    return (uint8_t)(size / NODE_T_SIZE > 255 ? 255 : size / NODE_T_SIZE);
}

// The line the command line names: standard input and output whatever a
// DOOR32.SYS says, or the connection made at the start, on which telnet is
// spoken only when asked for (the host listening there has spoken it with
// the caller already).
static int connected = -1;

static void connectline()
{
    char why[256];
    connected = plat_connect(arg_host[0] ? arg_host : nullptr, arg_port, why, sizeof why);
    if (connected < 0)
        startfail("\aCan't connect to %s port %u: %s\r\n", arg_host[0] ? arg_host : "loopback",
                  (unsigned)arg_port, why);
    plat_setio(connected, connected);  // start-up's own messages reach the caller there
    plat_rawmode();
    if (line_telnet == LT_AUTO)
        line_telnet = LT_OFF;
}

static void takeline()
{
    if (arg_line == AL_STDIO) {
        com_handle = -1;
    } else if (arg_line == AL_CONNECT) {
        com_handle = connected;
        com_port = 1;  // not a COM port: the end of the connection is the caller hanging up
    }
}

// The ballot directory of -C, entered before anything is opened; the paths
// of the command line were made absolute before, so they mean what the
// sysop typed. The door writes there: an unwritable one fails now, not at
// the caller's first vote.
static void enterballot()
{
    if (!arg_ballot[0])
        return;
    if (plat_chdir(arg_ballot) != 0 || !plat_writable(".")) {
        int err = errno;
        startfail("\aCan't work in ballot directory %s: %s\r\n", arg_ballot, strerror(err));
    }
}

// The command line's values go over the drop file's. A drop file other than
// XTRN.DAT names neither the control nor the data directory: without the
// options this system has no node file or no data directory.
static void takeargs(int format)
{
    if (arg_ctrl[0])
        snprintf(ctrl_dir, sizeof ctrl_dir, "%s", arg_ctrl);
    if (arg_data[0])
        snprintf(data_dir, sizeof data_dir, "%s", arg_data);
    if (arg_nodes)
        sys_nodes = arg_nodes;
    if (arg_node)
        node_num = arg_node;
    if (arg_rows >= 0) {
        user_rows = arg_rows;
        line_fixedrows = 1;  // the sysop's word: the caller's window does not change it
    }
    takeline();
    sys_lacks = 0;
    if (format != DF_XTRN && !arg_ctrl[0])
        sys_lacks |= SL_NODEFILE;
    if (format != DF_XTRN && !arg_data[0])
        sys_lacks |= SL_DATADIR;
}

// Which layout the user name file has: 25-byte names end in a CR at byte 25.
static void namelayout()
{
    char str[256];
    snprintf(str, sizeof str, "%sUSER\\NAME.DAT", data_dir);
    int fd = nopenq(str, O_RDONLY);  // the one message below says why
    if (fd < 0) {
        int err = errno;
        startfail("\r\n\aError opening %s\r\n%s\r\n", str, startwhy(str, err));
    }
    char head[30] = {};
    plat_read(fd, head, 26);  // a shorter file leaves zeros: 30-byte names
    plat_close(fd);
    name_len = head[25] == '\r' ? 25 : 30;
}

void initdata()
{
    plat_init(cbreakh);
    plat_rawmode();  // start-up's own messages already raw; given back at every exit
    inDV = 0;  // no multitasker to ask: the key wait sleeps in the kernel instead
    if (arg_line == AL_CONNECT)
        connectline();
    enterballot();
    // the drop file the command line named, else the first found in the node
    // directory; INTRSBBS.DAT belongs to XTRN.DAT hosts only
    char drop[256];
    int intrs;
    int format = choosedrop(drop, sizeof drop, &intrs);
    if (format == DF_XTRN) {
        readdrop(drop);
        readoverride(intrs);
    } else {
        readotherdrop(format, drop);
    }
    takeargs(format);
    // Telnet and the character set go on the line the caller is on: a
    // DOOR32.SYS may name a socket of the host's instead of standard I/O.
    if (com_handle >= 0)
        plat_setio(com_handle, com_handle);
    lineopen();
    startvalues();
    // output that waits on a caller who reads nothing ends as a key wait would
    plat_outlimit(sec_timeout, is_sysop() ? 0 : starttime + timeleft + 1);
    // a host with no node file or no data directory has none to open
    if (!(sys_lacks & SL_NODEFILE)) {
        opennodefile();
        if (format != DF_XTRN && !arg_nodes)
            sys_nodes = nodecount();
    }
    if (!(sys_lacks & SL_DATADIR))
        namelayout();
}
