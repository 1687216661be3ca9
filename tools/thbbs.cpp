// thbbs: the host side of a small multi-node BBS, for the demo and the
// end-to-end tests.
//
// A door takes for granted that a BBS host has laid out its shared files and
// written a drop file for the caller before starting it. This tool writes
// exactly those files, in the formats the door reads, and nothing more; the
// door cannot tell it from a real host. A BBS folder looks like this:
//
//   DIR/ctrl/NODE.DAB         one 15-byte status record per node
//   DIR/data/USER/NAME.DAT    one fixed-size name record per user
//   DIR/data/MSGS/            message files between nodes and users
//   DIR/ballot/               the shared ballot files; every door runs here
//   DIR/nodeN/XTRN.DAT        node N's drop file (or DOOR32.SYS, DOOR.SYS,
//                             DORINFOn.DEF: logon --dropfile picks the host)
//
// A door on node N is started as `cd DIR/ballot && tallyhold ../nodeN/`.
//
// Every file is written field by field, little-endian, with explicit widths.
// Every failure ends the tool with a message on standard error and status 1
// (2 for a command line it does not understand).
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <vector>

#include "door.h"  // the ballot file layout, BAL_*
#include "doorkit.h"
#include "lefield.h"
#include "platform.h"

enum { EXIT_FAIL = 1, EXIT_USAGE = 2 };

enum {
    TH_DEFNODES = 6,     // nodes of a new BBS
    TH_MAXNODES = 250,   // node message names stay three digits; sys_nodes is 8 bits
    TH_LINEMAX = 79,     // the door reads at most 79 characters of a drop-file line
};

static const char *USAGE =
    "usage:\n"
    "  thbbs setup DIR [--nodes N] [--name-len 25|30] [--sample]\n"
    "  thbbs user DIR NUM (NAME | --deleted)\n"
    "  thbbs logon DIR NODE --user NUM [--name NAME] [--level L] [--term Y|M|N]\n"
    "        [--rows R] [--timeleft S] [--com PORT] [--connection BPS]\n"
    "        [--xtrn NAME]... [--no-xtrn]\n"
    "        [--dropfile xtrn|door32|doorsys|dorinfo] [--socket FD]\n"
    "  thbbs logoff DIR NODE\n"
    "  thbbs node DIR NODE [--status S] [--errors E] [--action A] [--user U]\n"
    "        [--connection BPS] [--misc HEX] [--aux N] [--extaux N]\n"
    "  thbbs messages DIR NODE\n";

// ---- failures ---------------------------------------------------------------

[[noreturn]] __attribute__((format(printf, 1, 2))) static void die(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("thbbs: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    exit(EXIT_FAIL);
}

[[noreturn]] __attribute__((format(printf, 1, 2))) static void usage(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("thbbs: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    fputs(USAGE, stderr);
    exit(EXIT_USAGE);
}

// ---- numbers from the command line ------------------------------------------

static long argnum(const char *opt, const char *s, long lo, long hi)
{
    char *end;
    errno = 0;
    long v = strtol(s, &end, 0);
    if (errno != 0 || end == s || *end != 0)
        usage("%s wants a number, not \"%s\"", opt, s);
    if (v < lo || v > hi)
        usage("%s %s is out of range (%ld to %ld)", opt, s, lo, hi);
    return v;
}

static uint32_t arghex(const char *opt, const char *s)
{
    char *end;
    errno = 0;
    unsigned long v = strtoul(s, &end, 16);
    if (errno != 0 || end == s || *end != 0 || v > 0xFFFFFFFFul)
        usage("%s wants a hexadecimal number, not \"%s\"", opt, s);
    return (uint32_t)v;
}

// The value after an option, or a usage error when there is none.
static const char *optval(int argc, char **argv, int &i)
{
    if (i + 1 >= argc)
        usage("%s needs a value", argv[i]);
    return argv[++i];
}

// ---- files ------------------------------------------------------------------

static std::string joinpath(std::string_view dir, std::string_view name)
{
    std::string p(dir);
    if (!p.empty() && p.back() != '/')
        p += '/';
    p += name;
    return p;
}

static void makedir(const std::string &path)
{
    if (plat_mkdir(path.c_str()) != 0 && errno != EEXIST)
        die("cannot make directory %s: %s", path.c_str(), strerror(errno));
    int kind = plat_filekind(path.c_str());
    if (kind == PK_NONE)
        die("cannot look at %s: %s", path.c_str(), strerror(errno));
    if (kind != PK_DIR)
        die("%s is in the way: it is not a directory", path.c_str());
}

static int openfile(const std::string &path, int flags)
{
    int fd = plat_open(path.c_str(), flags);
    if (fd < 0)
        die("cannot open %s: %s", path.c_str(), strerror(errno));
    return fd;
}

static void closefile(int fd, const std::string &path)
{
    if (plat_close(fd) != 0)
        die("cannot close %s: %s", path.c_str(), strerror(errno));
}

static void writeat(int fd, const void *buf, size_t len, off_t off, const std::string &path)
{
    if (plat_pwrite(fd, buf, len, off) != (long)len)
        die("cannot write %zu bytes to %s: %s", len, path.c_str(), strerror(errno));
}

// Reads up to len bytes at off; returns how many there were.
static size_t readat(int fd, void *buf, size_t len, off_t off, const std::string &path)
{
    long n = plat_pread(fd, buf, len, off);
    if (n < 0)
        die("cannot read %s: %s", path.c_str(), strerror(errno));
    return (size_t)n;
}

static off_t filesize(int fd, const std::string &path)
{
    int64_t size = plat_size(fd);
    if (size < 0)
        die("cannot look at %s: %s", path.c_str(), strerror(errno));
    return (off_t)size;
}

// A new file of `size` zero bytes (an existing one is emptied first).
static void zerofile(const std::string &path, size_t size)
{
    int fd = openfile(path, O_WRONLY | O_CREAT | O_TRUNC);
    std::vector<uint8_t> zero(size, 0);
    writeat(fd, zero.data(), zero.size(), 0, path);
    closefile(fd, path);
}

// ---- the BBS folder ---------------------------------------------------------

static std::string ctrlpath(const char *dir) { return joinpath(dir, "ctrl"); }
static std::string datapath(const char *dir) { return joinpath(dir, "data"); }
static std::string nodedab(const char *dir) { return joinpath(ctrlpath(dir), "NODE.DAB"); }
static std::string namedat(const char *dir) { return joinpath(datapath(dir), "USER/NAME.DAT"); }
static std::string ballotpath(const char *dir) { return joinpath(dir, "ballot"); }

static std::string nodepath(const char *dir, int node)
{
    char name[16];
    snprintf(name, sizeof name, "node%d", node);
    return joinpath(dir, name);
}

// ---- user name file ---------------------------------------------------------
//
// Record of user n at (n - 1) * (name_len + 2): the name, ETX (0x03) up to
// name_len bytes, then CR LF. The door tells the two layouts apart by byte 25
// of the file, a CR only in the 25-byte layout, so we read it the same way.

static const uint8_t ETX = 0x03;

static int namelen(int fd, const std::string &path)
{
    uint8_t head[30] = {};
    readat(fd, head, 26, 0, path);
    return head[25] == '\r' ? 25 : 30;
}

// One record into rec[len + 2]; the empty name is a deleted user.
static void namerec(uint8_t *rec, int len, const char *name)
{
    memset(rec, ETX, (size_t)len);
    size_t n = strlen(name);
    if (n > (size_t)len)
        n = (size_t)len;
    memcpy(rec, name, n);
    rec[len] = '\r';
    rec[len + 1] = '\n';
}

static void putname(int fd, const std::string &path, int len, int usernum, const char *name)
{
    uint8_t rec[32];
    int reclen = len + 2;
    // users between the old end and this one become deleted records
    namerec(rec, len, "");
    off_t off = (off_t)(usernum - 1) * reclen;
    for (off_t gap = (filesize(fd, path) / reclen) * reclen; gap < off; gap += reclen)
        writeat(fd, rec, (size_t)reclen, gap, path);
    namerec(rec, len, name);
    writeat(fd, rec, (size_t)reclen, off, path);
}

// The name of user n as the host keeps it; empty for a deleted or missing user.
static std::string getname(const char *dir, int usernum)
{
    std::string path = namedat(dir);
    int fd = openfile(path, O_RDONLY);
    int len = namelen(fd, path);
    uint8_t rec[30];
    size_t n = readat(fd, rec, (size_t)len, (off_t)(usernum - 1) * (len + 2), path);
    closefile(fd, path);
    std::string name;
    for (size_t i = 0; i < n && rec[i] != ETX && rec[i] != 0; i++)
        name += (char)rec[i];
    return name;
}

// ---- node status file -------------------------------------------------------
//
// Records change under the same 15-byte region lock the doors take, so a door
// never reads a record we are halfway through writing.

static int nodecount(const char *dir)
{
    std::string path = nodedab(dir);
    int64_t size = 0;
    if (plat_filekind(path.c_str(), &size) == PK_NONE)
        die("cannot find %s (run thbbs setup first): %s", path.c_str(), strerror(errno));
    return (int)(size / NODE_T_SIZE);
}

static void writenodes(const char *dir, const std::vector<node_t> &nodes)
{
    std::string path = nodedab(dir);
    int fd = openfile(path, O_WRONLY | O_CREAT | O_TRUNC);
    for (size_t i = 0; i < nodes.size(); i++) {
        uint8_t rec[NODE_T_SIZE];
        node_encode(nodes[i], rec);
        writeat(fd, rec, sizeof rec, (off_t)i * NODE_T_SIZE, path);
    }
    closefile(fd, path);
}

// Fields to change in a record; -1 leaves a field as it is.
struct nodefields {
    long status = -1, errors = -1, action = -1, useron = -1, connection = -1;
    long misc = -1, aux = -1;
    long long extaux = -1;
};

static void setfields(node_t *n, const nodefields &f)
{
    if (f.status >= 0)
        n->status = (uint8_t)f.status;
    if (f.errors >= 0)
        n->errors = (uint8_t)f.errors;
    if (f.action >= 0)
        n->action = (uint8_t)f.action;
    if (f.useron >= 0)
        n->useron = (uint16_t)f.useron;
    if (f.connection >= 0)
        n->connection = (uint16_t)f.connection;
    if (f.misc >= 0)
        n->misc = (uint16_t)f.misc;
    if (f.aux >= 0)
        n->aux = (uint16_t)f.aux;
    if (f.extaux >= 0)
        n->extaux = (uint32_t)f.extaux;
}

// Every field of a record, all zero: a node waiting for a call.
static nodefields allfields()
{
    nodefields f;
    f.status = NS_WAITING_FOR_CALL;
    f.errors = f.action = f.useron = f.connection = f.misc = f.aux = 0;
    f.extaux = 0;
    return f;
}

// Read-modify-write of one record: lock, read, change, write, unlock.
static void changenode(const char *dir, int num, const nodefields &f)
{
    std::string path = nodedab(dir);
    int count = nodecount(dir);
    if (num < 1 || num > count)
        die("node %d is not in %s (nodes 1 to %d)", num, path.c_str(), count);
    int fd = plat_sopen(path.c_str(), O_RDWR, SH_DENYNONE);
    if (fd < 0)
        die("cannot open %s: %s", path.c_str(), strerror(errno));
    off_t off = (off_t)(num - 1) * NODE_T_SIZE;
    if (plat_lockwait(fd, off, NODE_T_SIZE) != 0)
        die("cannot lock node %d in %s: %s", num, path.c_str(), strerror(errno));
    uint8_t rec[NODE_T_SIZE];
    if (readat(fd, rec, sizeof rec, off, path) != sizeof rec)
        die("node %d's record in %s is cut short", num, path.c_str());
    node_t node;
    node_decode(rec, &node);
    setfields(&node, f);
    node_encode(node, rec);
    writeat(fd, rec, sizeof rec, off, path);
    if (plat_unlock(fd, off, NODE_T_SIZE) != 0)
        die("cannot unlock node %d in %s: %s", num, path.c_str(), strerror(errno));
    if (plat_close(fd) != 0)
        die("cannot close %s: %s", path.c_str(), strerror(errno));
}

// ---- drop file --------------------------------------------------------------
//
// XTRN.DAT as a DOS host writes it: one value a line, CR LF line ends, 37 + n
// lines for n external programs. The two directory lines begin with a dot, so
// the door takes them relative to the node directory whatever the length of
// the path the BBS is installed under.

enum { DROP_XTRN, DROP_DOOR32, DROP_DOORSYS, DROP_DORINFO };

struct caller {
    int drop = DROP_XTRN;  // which host's drop file
    long socket = -1;      // DOOR32.SYS: the telnet socket handed to the door
    int node = 0;
    int user = 0;
    std::string name;
    long level = 10;
    char term = 'Y';
    long rows = 24;
    long timeleft = 3600;
    long com = 0;
    long connection = -1;  // -1: 0 for a local caller, else the port's rate
    std::vector<std::string> xtrns = {"Tallyhold Voting Booth", "Starlane Traders", "Word Ladder"};
};

static void addline(std::string &out, const std::string &line)
{
    if (line.size() > TH_LINEMAX)
        die("drop-file line \"%s\" is longer than %d characters", line.c_str(), TH_LINEMAX);
    if (line.find_first_of("\r\n") != std::string::npos)
        die("drop-file line \"%s\" holds a line end", line.c_str());
    out += line;
    out += "\r\n";
}

static void addnum(std::string &out, long v)
{
    addline(out, std::to_string(v));
}

static std::string xtrndat(const char *dir, const caller &c)
{
    std::string sysop = getname(dir, 1);
    if (sysop.empty())
        sysop = "Sysop";
    // ports as a PC has them: COM1 at 3F8 on IRQ 4, COM2 at 2F8 on IRQ 3, ...
    static const char *BASES[] = {"3F8", "2F8", "3E8", "2E8"};
    static const int IRQS[] = {4, 3, 4, 3};
    int port = (int)c.com;
    bool known = port >= 1 && port <= 4;
    char expire[16];
    // a year from now, as the host's hexadecimal date
    snprintf(expire, sizeof expire, "%lX", (unsigned long)(plat_time() + 365L * 24 * 3600));

    std::string out;
    addline(out, c.name);                        // 1 caller
    addline(out, "Tallyhold Demo BBS");          // 2 BBS name
    addline(out, sysop);                         // 3 sysop
    addline(out, "The Guru");                    // 4 guru
    addline(out, "../ctrl/");                    // 5 control directory
    addline(out, "../data/");                    // 6 data directory
    addnum(out, nodecount(dir));                 // 7 nodes
    addnum(out, c.node);                         // 8 this node
    addnum(out, c.timeleft);                     // 9 seconds left
    addline(out, std::string(1, c.term));        // 10 terminal
    addnum(out, c.rows);                         // 11 screen lines
    addnum(out, 5000);                           // 12 credits
    addnum(out, c.level);                        // 13 security level
    addnum(out, c.level);                        // 14 second level
    addline(out, "04/12/71");                    // 15 birth date
    addline(out, "F");                           // 16 sex
    addnum(out, c.user);                         // 17 user number
    addline(out, "555-555-0142");                // 18 phone
    addnum(out, c.com);                          // 19 COM port, 0 local
    addnum(out, known ? IRQS[port - 1] : 0);     // 20 IRQ
    addline(out, known ? BASES[port - 1] : "0"); // 21 base address
    addnum(out, c.com ? 38400 : 0);              // 22 port rate
    addline(out, "N");                           // 23 modem flag
    addline(out, "N");                           // 24 modem flag
    addline(out, "AT&F&C1&D2");                  // 25-30 modem strings
    addline(out, "ATS0=0");
    addline(out, "ATH0");
    addline(out, "ATDT");
    addline(out, "ATH1M0");
    addline(out, "ATA");
    // 31: the address of the host's line status word. A door here learns of
    // the carrier from the line itself, so there is no address to give.
    addnum(out, 0);
    addnum(out, (long)c.xtrns.size());           // 32 external programs
    for (const std::string &x : c.xtrns)         // 33 .. 32+n
        addline(out, x);
    addline(out, c.level >= 90 ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ" : "A"); // flag sets
    addline(out, "");
    addline(out, c.level >= 90 ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ" : "");  // exemptions
    addline(out, "");                            // restrictions
    addline(out, expire);                        // 37+n expiry
    return out;
}

// The drop files of hosts that run native doors: only the lines the door
// reads carry values; the lines it passes over stay empty here.

static const char *BBSNAME = "Tallyhold Demo BBS";

static long bps(const caller &c)
{
    return c.connection >= 0 ? c.connection : (c.com ? 38400 : 0);
}

static std::string lines(const std::vector<std::string> &ls)
{
    std::string out;
    for (const std::string &l : ls)
        addline(out, l);
    return out;
}

static std::string door32sys(const caller &c)
{
    return lines({
        c.socket >= 0 ? "2" : "0",                 // 1 comm type: telnet socket or standard I/O
        std::to_string(c.socket >= 0 ? c.socket : 0),  // 2 comm handle
        std::to_string(bps(c)),                    // 3 baud rate
        BBSNAME,                                   // 4 BBS name
        std::to_string(c.user),                    // 5 user record number
        c.name,                                    // 6 real name
        c.name,                                    // 7 alias
        std::to_string(c.level),                   // 8 security level
        std::to_string(c.timeleft / 60),           // 9 minutes left
        c.term == 'N' ? "0" : "1",                 // 10 emulation: ASCII or ANSI
        std::to_string(c.node),                    // 11 node
    });
}

static std::string doorsys(const caller &c)
{
    std::vector<std::string> ls(52);
    ls[0] = "COM" + std::to_string(c.com) + ":";  // 1 port, COM0: local
    ls[1] = std::to_string(bps(c));               // 2 baud
    ls[3] = std::to_string(c.node);               // 4 node
    ls[9] = c.name;                               // 10 full name
    ls[14] = std::to_string(c.level);             // 15 security level
    ls[17] = std::to_string(c.timeleft);          // 18 seconds left
    ls[18] = std::to_string(c.timeleft / 60);     // 19 minutes left
    ls[19] = c.term == 'N' ? "NG" : "GR";         // 20 graphics
    ls[20] = std::to_string(c.rows);              // 21 page length
    ls[25] = std::to_string(c.user);              // 26 user record number
    ls[35] = c.name;                              // 36 alias
    return lines(ls);
}

// "First Last" as two lines; everything after the first blank is the last name
static void splitname(const std::string &name, std::string &first, std::string &last)
{
    size_t sp = name.find(' ');
    first = name.substr(0, sp);
    last = sp == std::string::npos ? "" : name.substr(sp + 1);
}

static std::string dorinfo(const char *dir, const caller &c)
{
    std::string sysop = getname(dir, 1), sfirst, slast, first, last;
    splitname(sysop.empty() ? "Sysop" : sysop, sfirst, slast);
    splitname(c.name, first, last);
    std::vector<std::string> ls(13);
    ls[0] = BBSNAME;                              // 1 BBS name
    ls[1] = sfirst;                               // 2, 3 sysop's name
    ls[2] = slast;
    ls[3] = "COM" + std::to_string(c.com);        // 4 port, COM0 local
    ls[6] = first;                                // 7, 8 caller's name
    ls[7] = last;
    ls[9] = c.term == 'N' ? "0" : "1";            // 10 graphics
    ls[10] = std::to_string(c.level);             // 11 security level
    ls[11] = std::to_string(c.timeleft / 60);     // 12 minutes left
    return lines(ls);
}

static std::string dorinfoname(int node)
{
    return "DORINFO" + std::to_string(node) + ".DEF";
}

// A host writes its own drop file only: a node directory holds the last
// caller's file and no stale one of another kind the door might find first.
static void writedrop(const char *dir, const caller &c)
{
    std::string ndir = nodepath(dir, c.node);
    makedir(ndir);
    std::string names[] = {"XTRN.DAT", "DOOR32.SYS", "DOOR.SYS", dorinfoname(c.node)};
    std::string text = c.drop == DROP_XTRN     ? xtrndat(dir, c)
                       : c.drop == DROP_DOOR32 ? door32sys(c)
                       : c.drop == DROP_DOORSYS ? doorsys(c)
                                                : dorinfo(dir, c);
    for (int i = 0; i < 4; i++) {
        std::string path = joinpath(ndir, names[i]);
        if (i != c.drop && plat_unlink(path.c_str()) != 0 && errno != ENOENT)
            die("cannot remove %s: %s", path.c_str(), strerror(errno));
    }
    std::string path = joinpath(ndir, names[c.drop]);
    int fd = openfile(path, O_WRONLY | O_CREAT | O_TRUNC);
    writeat(fd, text.data(), text.size(), 0, path);
    closefile(fd, path);
}

// ---- sample ballot ----------------------------------------------------------
//
// A few questions, written straight into the ballot files in the door's own
// formats, with votes from the sample users and counts that agree with them.

struct samplequestion {
    int number;
    const char *text;
    const char *answers[6];
    int votes[8];  // answer chosen by users 1..8, 0: no vote
};

static const samplequestion QUESTIONS[] = {
    {1, "Which evening should the monthly sysop chat move to?",
     {"Monday", "Wednesday", "Friday", "Keep it on Sunday"},
     {0, 0, 1, 3, 3, 4, 0, 0}},
    {2, "How much ANSI art should greet callers at logon?",
     {"None, a plain menu is fine", "A small banner", "A full screen",
      "A full screen, animated"},
     {0, 0, 2, 0, 3, 2, 0, 0}},
    {4, "Should the file areas get a weekly new-uploads bulletin?",
     {"Yes", "No", "Only for the games area"},
     {0, 0, 0, 0, 0, 0, 0, 0}},
};

// users of every new BBS; user 7 was deleted, user 8's name is longer than 25
static const char *USERS[] = {
    "Orla Venn", "Tamsin Roke", "Bram Okafor", "Ilse Marrow", "Quill Ashby",
    "Dov Kettering", "", "Philippa Thistlewood-Marsh",
};

static void puttext(uint8_t *field, size_t width, const char *text)
{
    memset(field, 0, width);
    size_t n = strlen(text);
    if (n > width - 1)
        n = width - 1;
    memcpy(field, text, n);
}

static void writeballot(const char *dir)
{
    std::string bdir = ballotpath(dir);
    std::string qpath = joinpath(bdir, "ballotqn.dat");
    std::string apath = joinpath(bdir, "ballotan.dat");
    std::string tpath = joinpath(bdir, "ballottl.dat");
    zerofile(qpath, BAL_QSIZE);
    zerofile(apath, BAL_ASIZE);
    zerofile(tpath, BAL_TSIZE);
    int qfd = openfile(qpath, O_WRONLY);
    int afd = openfile(apath, O_WRONLY);
    int tfd = openfile(tpath, O_WRONLY);
    for (const samplequestion &q : QUESTIONS) {
        uint8_t slot[BAL_QTEXT];
        puttext(slot, sizeof slot, q.text);
        writeat(qfd, slot, sizeof slot, (off_t)(q.number - 1) * BAL_QSLOT, qpath);

        int16_t counts[BAL_ANSWERS] = {};
        for (int k = 0; k < 6 && q.answers[k]; k++) {
            uint8_t ans[BAL_ATEXT];
            puttext(ans, sizeof ans, q.answers[k]);
            writeat(afd, ans, sizeof ans, (off_t)(q.number - 1) * BAL_ABLOCK + k * BAL_ASLOT, apath);
        }

        char vname[16];
        snprintf(vname, sizeof vname, "ans%d", q.number);
        std::string vpath = joinpath(bdir, vname);
        zerofile(vpath, BAL_VSIZE);
        int vfd = openfile(vpath, O_WRONLY);
        for (int u = 1; u <= 8; u++) {
            int choice = q.votes[u - 1];
            if (choice == 0)
                continue;
            uint8_t rec[BAL_VREC];
            puttext(rec, BAL_VNAME, USERS[u - 1]);
            putle16(rec + BAL_VNAME, (uint16_t)choice);
            writeat(vfd, rec, sizeof rec, (off_t)(u - 1) * BAL_VREC, vpath);
            counts[choice - 1]++;
        }
        closefile(vfd, vpath);

        uint8_t crec[BAL_TREC];
        for (int k = 0; k < BAL_ANSWERS; k++)
            putle16(crec + 2 * k, (uint16_t)counts[k]);
        writeat(tfd, crec, sizeof crec, (off_t)(q.number - 1) * BAL_TREC, tpath);
    }
    closefile(qfd, qpath);
    closefile(afd, apath);
    closefile(tfd, tpath);
}

// ---- setup ------------------------------------------------------------------

static node_t waiting()
{
    node_t n = {};
    n.status = NS_WAITING_FOR_CALL;
    return n;
}

static int cmd_setup(int argc, char **argv)
{
    if (argc < 3)
        usage("setup needs a directory");
    const char *dir = argv[2];
    long nodes = TH_DEFNODES;
    long len = 25;
    bool sample = false;
    for (int i = 3; i < argc; i++) {
        if (!strcmp(argv[i], "--nodes"))
            nodes = argnum("--nodes", optval(argc, argv, i), 1, TH_MAXNODES);
        else if (!strcmp(argv[i], "--name-len")) {
            len = argnum("--name-len", optval(argc, argv, i), 25, 30);
            if (len != 25 && len != 30)
                usage("--name-len is 25 or 30");
        } else if (!strcmp(argv[i], "--sample"))
            sample = true;
        else
            usage("setup does not know %s", argv[i]);
    }

    makedir(dir);
    makedir(ctrlpath(dir));
    makedir(datapath(dir));
    makedir(joinpath(datapath(dir), "USER"));
    makedir(joinpath(datapath(dir), "MSGS"));
    makedir(ballotpath(dir));
    for (int n = 1; n <= nodes; n++)
        makedir(nodepath(dir, n));

    std::string upath = namedat(dir);
    int ufd = openfile(upath, O_RDWR | O_CREAT | O_TRUNC);
    for (int u = 1; u <= (int)(sizeof USERS / sizeof USERS[0]); u++)
        putname(ufd, upath, (int)len, u, USERS[u - 1]);
    closefile(ufd, upath);

    std::vector<node_t> recs((size_t)nodes, waiting());
    if (sample) {
        // nodes 3 on are busy with other callers; 1 and 2 stay free for the demo
        struct busy {
            int node, user;
            uint8_t status, action;
            uint16_t connection, misc, aux;
        };
        static const busy BUSY[] = {
            {3, 3, NS_IN_USE, NA_READING_MESSAGES, 2400, 0, 0},
            {4, 4, NS_IN_USE, NA_EXTERNAL_PROGRAM, 14400, NM_DO_NOT_DISTURB, 2},
            {5, 5, NS_IN_USE_HIDDEN, NA_DOWNLOADING, 28800, 0, 21 * 60 + 15},
            {6, 6, NS_IN_USE, NA_MULTINODE_CHAT, 0, NM_ANONYMOUS, 1},
        };
        for (const busy &b : BUSY) {
            if (b.node > nodes)
                continue;
            node_t &r = recs[(size_t)b.node - 1];
            r.status = b.status;
            r.action = b.action;
            r.useron = (uint16_t)b.user;
            r.connection = b.connection;
            r.misc = b.misc;
            r.aux = b.aux;
        }
    }
    writenodes(dir, recs);

    if (sample) {
        writeballot(dir);
        // the busy nodes have drop files too, so their messages can be shown
        for (int n = 3; n <= 6 && n <= nodes; n++) {
            caller c;
            c.node = n;
            c.user = n;
            c.name = USERS[n - 1];
            c.connection = 0;
            writedrop(dir, c);
        }
    }
    return 0;
}

// ---- user -------------------------------------------------------------------

static int cmd_user(int argc, char **argv)
{
    if (argc != 5)
        usage("user needs a directory, a user number and a name (or --deleted)");
    const char *dir = argv[2];
    int num = (int)argnum("user number", argv[3], 1, 65535);
    const char *name = strcmp(argv[4], "--deleted") ? argv[4] : "";
    std::string path = namedat(dir);
    int fd = openfile(path, O_RDWR);
    putname(fd, path, namelen(fd, path), num, name);
    closefile(fd, path);
    return 0;
}

// ---- logon and logoff -------------------------------------------------------

static int nodearg(const char *dir, const char *s)
{
    int num = (int)argnum("node", s, 1, TH_MAXNODES);
    int count = nodecount(dir);
    if (num > count)
        die("node %d is not in %s (nodes 1 to %d)", num, nodedab(dir).c_str(), count);
    return num;
}

static int cmd_logon(int argc, char **argv)
{
    if (argc < 4)
        usage("logon needs a directory and a node");
    const char *dir = argv[2];
    caller c;
    c.node = nodearg(dir, argv[3]);
    bool named = false;
    bool ownxtrns = false;  // the first --xtrn replaces the standard list
    for (int i = 4; i < argc; i++) {
        const char *o = argv[i];
        if (!strcmp(o, "--user"))
            c.user = (int)argnum(o, optval(argc, argv, i), 1, 65535);
        else if (!strcmp(o, "--name")) {
            c.name = optval(argc, argv, i);
            named = true;
        } else if (!strcmp(o, "--level"))
            c.level = argnum(o, optval(argc, argv, i), -128, 255);
        else if (!strcmp(o, "--term")) {
            const char *t = optval(argc, argv, i);
            if (strlen(t) != 1)
                usage("--term is one letter: Y (colour), M (monochrome) or N (plain)");
            c.term = t[0];
        } else if (!strcmp(o, "--rows"))
            c.rows = argnum(o, optval(argc, argv, i), 0, 255);
        else if (!strcmp(o, "--timeleft"))
            c.timeleft = argnum(o, optval(argc, argv, i), 0, 0x7FFFFFFF);
        else if (!strcmp(o, "--com"))
            c.com = argnum(o, optval(argc, argv, i), 0, 127);
        else if (!strcmp(o, "--connection"))
            c.connection = argnum(o, optval(argc, argv, i), 0, 65535);
        else if (!strcmp(o, "--xtrn")) {
            if (!ownxtrns)
                c.xtrns.clear();
            ownxtrns = true;
            c.xtrns.push_back(optval(argc, argv, i));
        } else if (!strcmp(o, "--no-xtrn")) {
            c.xtrns.clear();
            ownxtrns = true;
        } else if (!strcmp(o, "--dropfile")) {
            static const char *const KINDS[] = {"xtrn", "door32", "doorsys", "dorinfo"};
            const char *v = optval(argc, argv, i);
            c.drop = -1;
            for (int k = 0; k < 4; k++)
                if (!strcmp(v, KINDS[k]))
                    c.drop = k;
            if (c.drop < 0)
                usage("--dropfile is xtrn, door32, doorsys or dorinfo, not \"%s\"", v);
        } else if (!strcmp(o, "--socket"))
            c.socket = argnum(o, optval(argc, argv, i), 0, 65535);
        else
            usage("logon does not know %s", o);
    }
    if (c.user == 0)
        usage("logon needs --user NUM");
    if (c.socket >= 0 && c.drop != DROP_DOOR32)
        usage("--socket goes with --dropfile door32");
    if (c.drop == DROP_DORINFO && c.node > 9)
        usage("a DORINFO drop file names nodes 1 to 9 only, not %d", c.node);
    if (named && (c.name.empty() || c.name.size() > TH_LINEMAX ||
                  c.name.find_first_of("\r\n") != std::string::npos))
        usage("--name wants one line of 1 to %d characters", TH_LINEMAX);
    if (named) {
        // the host's user base and the drop file agree on the caller's name
        std::string path = namedat(dir);
        int fd = openfile(path, O_RDWR);
        putname(fd, path, namelen(fd, path), c.user, c.name.c_str());
        closefile(fd, path);
    } else {
        c.name = getname(dir, c.user);
        if (c.name.empty())
            die("user %d has no name in %s; give --name", c.user, namedat(dir).c_str());
    }
    writedrop(dir, c);
    // a new caller: nothing of the last one's record stays
    nodefields f = allfields();
    f.status = NS_IN_USE;
    f.action = NA_MAIN_MENU;
    f.useron = c.user;
    f.connection = c.connection >= 0 ? c.connection : (c.com ? 14400 : 0);
    changenode(dir, c.node, f);
    return 0;
}

static int cmd_logoff(int argc, char **argv)
{
    if (argc != 4)
        usage("logoff needs a directory and a node");
    const char *dir = argv[2];
    changenode(dir, nodearg(dir, argv[3]), allfields());
    return 0;
}

// ---- node -------------------------------------------------------------------

static int cmd_node(int argc, char **argv)
{
    if (argc < 4)
        usage("node needs a directory and a node");
    const char *dir = argv[2];
    int num = nodearg(dir, argv[3]);
    nodefields f;
    for (int i = 4; i < argc; i++) {
        const char *o = argv[i];
        if (!strcmp(o, "--status"))
            f.status = argnum(o, optval(argc, argv, i), 0, 255);
        else if (!strcmp(o, "--errors"))
            f.errors = argnum(o, optval(argc, argv, i), 0, 255);
        else if (!strcmp(o, "--action"))
            f.action = argnum(o, optval(argc, argv, i), 0, 255);
        else if (!strcmp(o, "--user"))
            f.useron = argnum(o, optval(argc, argv, i), 0, 65535);
        else if (!strcmp(o, "--connection"))
            f.connection = argnum(o, optval(argc, argv, i), 0, 65535);
        else if (!strcmp(o, "--misc")) {
            uint32_t m = arghex(o, optval(argc, argv, i));
            if (m > 0xFFFF)
                usage("--misc is 16 bits");
            f.misc = (long)m;
        } else if (!strcmp(o, "--aux"))
            f.aux = argnum(o, optval(argc, argv, i), 0, 65535);
        else if (!strcmp(o, "--extaux"))
            f.extaux = (long long)arghex(o, optval(argc, argv, i));
        else
            usage("node does not know %s", o);
    }
    changenode(dir, num, f);
    return 0;
}

// ---- messages ---------------------------------------------------------------
//
// The doors of this BBS only send messages; the receiving end is the host's
// job, and here that is this command. It starts the runtime as a door on that
// node would (the node's own drop file, so the caller's terminal and the
// node's files) and lets nodesync show what waits.

static int cmd_messages(int argc, char **argv)
{
    if (argc != 4)
        usage("messages needs a directory and a node");
    const char *dir = argv[2];
    int num = nodearg(dir, argv[3]);
    std::string ndir = nodepath(dir, num);
    char found[256];
    std::string dorinfo = joinpath(ndir, dorinfoname(num));
    if (finddrop((ndir + "/").c_str(), found, sizeof found) == DF_NONE) {
        if (plat_filekind(dorinfo.c_str()) != PK_FILE)
            die("node %d has no drop file in %s: log a caller on first", num, ndir.c_str());
        snprintf(drop_file, sizeof drop_file, "%s", dorinfoname(num).c_str());
    }
    if (plat_chdir(ndir.c_str()) != 0)
        die("cannot enter %s: %s", ndir.c_str(), strerror(errno));
    // this host's own directories, which only an XTRN.DAT names
    snprintf(arg_ctrl, sizeof arg_ctrl, "../ctrl/");
    snprintf(arg_data, sizeof arg_data, "../data/");
    initdata();
    node_t node;
    getnodedat(node_num, &node, 0);
    nodesync();
    if (!(node.misc & (NM_USER_MSG | NM_NODE_MSG))) {
        char line[64];
        snprintf(line, sizeof line, "No messages waiting for node %d.\n", num);
        plat_puts(line);
    }
    return 0;
}

// ---- main -------------------------------------------------------------------

int main(int argc, char **argv)
{
    if (argc < 2)
        usage("which command?");
    const char *cmd = argv[1];
    if (!strcmp(cmd, "setup"))
        return cmd_setup(argc, argv);
    if (!strcmp(cmd, "user"))
        return cmd_user(argc, argv);
    if (!strcmp(cmd, "logon"))
        return cmd_logon(argc, argv);
    if (!strcmp(cmd, "logoff"))
        return cmd_logoff(argc, argv);
    if (!strcmp(cmd, "node"))
        return cmd_node(argc, argv);
    if (!strcmp(cmd, "messages"))
        return cmd_messages(argc, argv);
    if (!strcmp(cmd, "-h") || !strcmp(cmd, "--help") || !strcmp(cmd, "help")) {
        fputs(USAGE, stdout);
        return 0;
    }
    usage("no command %s", cmd);
}
