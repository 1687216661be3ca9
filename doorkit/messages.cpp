// Messages between nodes and users, kept in files under MSGS in the data
// directory, and the two services on top of them: the node list (Ctrl-U) and
// the send-a-message dialogue (Ctrl-P).
//
//   MSGS\nnnn.MSG  a user's messages not yet shown; the reader empties it
//   MSGS\Nnnn.MSG  every message sent to a node, oldest first; only grows
//   MSGS\Nnnn.IXB  4 bytes, signed little-endian: how much of Nnnn.MSG the
//                  node has shown
//
// Files hold bare text bytes: no header, no separator, no terminator.
//
// Orders that keep messages from being missed, with nopen giving writers a
// file to themselves and readers shutting writers out:
//  - a sender closes the message file before it raises the flag bit, so a
//    raised flag never comes before its text;
//  - getnmsg clears its flag before it reads the index: a message appended
//    after the clear is either in this reading or raises the flag again;
//  - getnmsg moves the index past a part of the text before it shows that
//    part, and each part ends where the caller may be kept waiting (the page
//    pause, a Ctrl-A P): a caller who hangs up there has seen all the index
//    passes, and the rest waits for the next reading. Each move is a
//    read and write of the index under one deny-all open that finds the
//    offset where the last move left it, so two readers never show a part
//    twice;
//  - getsmsg reads and empties the user file under one deny-all open, so
//    nothing appended by another node can fall between the two.
//
// Divisions: file names and plain file helpers; user messages; node messages;
// the node list; the dialogue.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "doorkit.h"
#include "lefield.h"
#include "platform.h"

// A node's messages are read in pieces of less than MSG_MAX bytes, as many
// as it takes. A sender adds nothing to a node whose unread text would go
// over MSG_WAITING: a node nobody reads fills no disk.
enum { MSG_MAX = 32768, MSG_WAITING = 65536 };

// ---- file names and plain file helpers ----------------------------------------------

static void smsgname(char *str, size_t len, int usernumber)
{
    snprintf(str, len, "%sMSGS\\%4.4u.MSG", data_dir, (unsigned)usernumber);
}

static void nmsgname(char *str, size_t len, int num, const char *ext)
{
    snprintf(str, len, "%sMSGS\\N%3.3u.%s", data_dir, (unsigned)num, ext);
}

// Appends the whole text to a message file, which nopen gives us alone.
// False when any of it failed (a close that fails may have lost what was
// written); each failure is reported through say, with the file's name.
struct appendtexts {
    void (*say)(const char *fmt, ...);
    const char *openfail;   // %s the file
    const char *writefail;  // %u the length, %s the file
};

static bool appendmsg(const char *str, const char *strin, const appendtexts &t)
{
    int file = nopen(str, O_WRONLY | O_CREAT | O_APPEND);
    if (file < 0) {
        t.say(t.openfail, str);
        return false;
    }
    size_t len = strlen(strin);
    bool ok = plat_write(file, strin, len) == (long)len;
    if (plat_close(file) != 0)
        ok = false;
    if (!ok)
        t.say(t.writefail, (unsigned)len, str);
    return ok;
}

static bool inuse(const node_t &node)
{
    return node.status == NS_IN_USE || node.status == NS_IN_USE_HIDDEN;
}

// Raises or lowers a flag bit of a node's record under its lock. Senders
// look at the bit on an unlocked read first, to spare the lock when it is
// already up; after locking it is changed without looking again.
static void setflag(int num, uint16_t bit, bool up)
{
    node_t node = {};
    getnodedat((uint8_t)num, &node, 1);
    if (up)
        node.misc |= bit;
    else
        node.misc &= (uint16_t)~bit;
    putnodedat((uint8_t)num, node);
}


// ---- user messages --------------------------------------------------------------------

void putsmsg(int usernumber, const char *strin)
{
    if (sys_lacks & SL_DATADIR)
        return;  // a host with no data directory keeps no message files
    // the user's own texts: on the caller's screen, with a bell
    static const appendtexts TEXTS = {bprintf,
                                      "\aError opening/creating %s for creat/append access\r\n",
                                      "\aError writing %u bytes to %s\r\n"};
    char str[256];
    smsgname(str, sizeof str, usernumber);
    if (!appendmsg(str, strin, TEXTS))
        return;
    for (int i = 1; i <= sys_nodes; i++) {
        node_t node = {};
        getnodedat((uint8_t)i, &node, 0);
        if (node.useron == usernumber && inuse(node) && !(node.misc & NM_USER_MSG))
            setflag(i, NM_USER_MSG, true);
    }
}

// Reads the user's file whole and empties it, under one open that shuts
// every other node out: a text appended by another node lands either before
// the read or after the truncation, never between. The text comes back in a
// block of its own, or nullptr when there was none or a failure was reported.
static char *takeall(const char *str)
{
    int file = nopen(str, O_RDWR);
    if (file < 0) {
        bprintf("\aError opening %s for read access\r\n", str);
        return nullptr;
    }
    int64_t length = plat_size(file);
    if (length == 0) {  // another reader emptied it since we looked
        plat_close(file);
        return nullptr;
    }
    if (length < 0) {
        plat_close(file);
        bprintf("\aError reading %u bytes from %s\r\n", 0u, str);
        return nullptr;
    }
    // whole, whatever its length: a text left in the file would stay there
    // for good, and every later one behind it
    char *buf = textblock((size_t)length + 1);
    if (!buf) {
        plat_close(file);
        bprintf("\aError allocating %u bytes of memory for %s\r\n", (unsigned)(length + 1), str);
        return nullptr;
    }
    if (plat_pread(file, buf, (size_t)length, 0) != (long)length) {
        plat_close(file);
        textfree(buf);
        bprintf("\aError reading %u bytes from %s\r\n", (unsigned)length, str);
        return nullptr;
    }
    if (plat_truncate(file, 0) != 0) {
        plat_close(file);
        textfree(buf);
        bprintf("\aError opening %s for write/truncate access\r\n", str);
        return nullptr;
    }
    plat_close(file);  // read-write on a file already emptied: nothing left to lose
    buf[length] = 0;
    return buf;
}

void getsmsg(int usernumber)
{
    if (sys_lacks & SL_DATADIR)
        return;  // a host with no data directory keeps no message files
    char str[256];
    smsgname(str, sizeof str, usernumber);
    if (flength(str) < 1)
        return;
    char *buf = takeall(str);
    if (!buf)
        return;
    node_t node = {};
    getnodedat(node_num, &node, 0);
    if (node.action == NA_MAIN_MENU || node.action == NA_TRANSFER_MENU)
        outchar('\n');
    if (node.misc & NM_USER_MSG)
        setflag(node_num, NM_USER_MSG, false);
    bputs(buf);
    textfree(buf);
}

// ---- node messages --------------------------------------------------------------------

// The offset an index holds: a new or empty index is offset 0, and so is
// one too short to hold an offset or holding a negative one: such an index
// was not written here, and showing the file again is better than never
// showing it.
static int32_t ixboffset(const uint8_t *ixbuf, long got)
{
    int32_t offset = got == 4 ? (int32_t)getle32(ixbuf) : 0;
    return offset < 0 ? 0 : offset;
}

// The text of node num not yet shown: its message file past its index. An
// index that cannot be read counts as showing nothing, so the bound errs
// towards refusing.
static int64_t unread(int num)
{
    char str[256], ixb[256];
    nmsgname(str, sizeof str, num, "MSG");
    int32_t length = flength(str);
    if (length < 1)
        return 0;
    nmsgname(ixb, sizeof ixb, num, "IXB");
    int32_t offset = 0;
    int ixbfile = nopen(ixb, O_RDONLY);
    if (ixbfile >= 0) {
        uint8_t ixbuf[4];
        offset = ixboffset(ixbuf, plat_pread(ixbfile, ixbuf, sizeof ixbuf, 0));
        plat_close(ixbfile);
    }
    return offset < length ? (int64_t)length - offset : 0;
}

void putnmsg(int num, const char *strin)
{
    if (sys_lacks & SL_DATADIR)
        return;  // a host with no data directory keeps no message files
    if (unread(num) + (int64_t)strlen(strin) > MSG_WAITING) {
        char number[8];
        snprintf(number, sizeof number, "%d", num);
        const txfield f[] = {{"number", number}};
        bputkit(KT_TOOMANY, f, 1);
        return;
    }
    // the node's texts: straight to standard output
    static const appendtexts TEXTS = {stdprintf, "Couldn't open %s for append\r\n",
                                      "Error writing %u bytes to %s\r\n"};
    char str[256];
    nmsgname(str, sizeof str, num, "MSG");
    if (!appendmsg(str, strin, TEXTS))
        return;
    node_t node = {};
    getnodedat((uint8_t)num, &node, 0);
    if (inuse(node) && !(node.misc & NM_NODE_MSG))
        setflag(num, NM_NODE_MSG, true);
}

// Opens the node's index (deny-all) and reads the offset it holds; -1 when
// it cannot (reported).
static int readindex(const char *ixb, int32_t *offset)
{
    int ixbfile = nopen(ixb, O_RDWR | O_CREAT);
    if (ixbfile < 0) {
        stdprintf("Couldn't open/create %s\r\n", ixb);
        return -1;
    }
    uint8_t ixbuf[4];
    long got = plat_pread(ixbfile, ixbuf, sizeof ixbuf, 0);
    if (got < 0) {
        plat_close(ixbfile);
        stdprintf("Couldn't open/create %s\r\n", ixb);
        return -1;
    }
    *offset = ixboffset(ixbuf, got);
    return ixbfile;
}

// Moves the index from `from` to `to`, in one read and write under one
// open; false when it could not be written (reported), or when another
// reader of this node moved it meanwhile: what lies between is then shown
// by that one.
static bool moveindex(const char *ixb, int32_t from, int32_t to)
{
    int32_t offset = 0;
    int ixbfile = readindex(ixb, &offset);
    if (ixbfile < 0)
        return false;
    bool moved = false;
    if (offset == from) {
        uint8_t ixbuf[4];
        putle32(ixbuf, (uint32_t)to);
        moved = plat_pwrite(ixbfile, ixbuf, 4, 0) == 4;
        if (!moved)
            stdprintf("Couldn't write 4 bytes to %s\r\n", ixb);
    }
    // One that moved says the text is to be shown, whatever its close
    // reports afterwards: not showing it then would lose it.
    plat_close(ixbfile);
    return moved;
}

// Reads the next piece of the node's messages, from the offset on, into buf
// (MSG_MAX bytes); the file is held read-only meanwhile, so no sender can
// append. The bytes read, 0 when there is nothing new, -1 on a failure whose
// report is left in `why`. *length is the file's length at the reading.
static long readpiece(const char *str, int32_t offset, char *buf, int64_t *length, char *why,
                      size_t whylen)
{
    if (flength(str) < 1)
        return 0;
    int file = nopen(str, O_RDONLY);
    if (file < 0) {
        snprintf(why, whylen, "Couldn't open %s for read\r\n", str);
        return -1;
    }
    *length = plat_size(file);
    if (*length < 0) {
        plat_close(file);
        snprintf(why, whylen, "Couldn't read %lu bytes from %s\r\n", 0ul, str);
        return -1;
    }
    if (offset >= *length) {  // nothing new, or a file cut short by the host
        plat_close(file);
        return 0;
    }
    int64_t pending = *length - offset;
    long want = pending < MSG_MAX ? (long)pending : MSG_MAX - 1;
    long n = plat_pread(file, buf, (size_t)want, offset);
    plat_close(file);  // opened for reading only: nothing of ours to lose
    if (n != want) {
        snprintf(why, whylen, "Couldn't read %lu bytes from %s\r\n", (unsigned long)want, str);
        return -1;
    }
    // a Ctrl-A code cut from its letter would lose both: it waits for the next piece
    long i = 0;
    while (i < n)
        i += buf[i] == CTRL_A ? 2 : 1;
    return i > n && pending > n ? n - 1 : n;
}

// How much of the text goes before the caller may next be kept waiting:
// through the line end that brings the page pause, or through a Ctrl-A P;
// all of it when neither comes. Codes that clear the screen only put the
// pause further off, so the part then ends early, never late.
static long partlen(const char *text, long len)
{
    int lines = pauselines();
    for (long i = 0; i < len; i++) {
        if (text[i] == CTRL_A && i + 1 < len) {
            i++;
            if (text[i] == 'P' || text[i] == 'p')
                return i + 1;
        } else if (text[i] == '\n' && lines > 0 && --lines == 0) {
            return i + 1;
        }
    }
    return len;
}

static void showpart(char *text, long len)
{
    char after = text[len];
    text[len] = 0;
    bputs(text);
    text[len] = after;
}

// Shows one piece part by part, moving the index past each part before it
// is shown; a NUL ends what is shown of the file, and the index moves on
// to its end. False when the reading is to stop.
static bool showpiece(const char *ixb, int32_t *offset, char *buf, long n, int64_t length)
{
    const char *nul = (const char *)memchr(buf, 0, (size_t)n);
    long upto = nul ? (long)(nul - buf) : n;
    long at = 0;
    do {
        long part = partlen(buf + at, upto - at);
        int32_t to = nul && at + part == upto ? (int32_t)length : *offset + (int32_t)part;
        if (!moveindex(ixb, *offset, to))
            return false;
        *offset = to;
        showpart(buf + at, part);
        at += part;
    } while (at < upto);
    return !nul;
}

void getnmsg()
{
    if (sys_lacks & SL_DATADIR)
        return;  // a host with no data directory keeps no message files
    setflag(node_num, NM_NODE_MSG, false);  // first and always: see the orders above

    char ixb[256], str[256];
    nmsgname(ixb, sizeof ixb, node_num, "IXB");
    nmsgname(str, sizeof str, node_num, "MSG");
    int32_t offset = 0;
    int ixbfile = readindex(ixb, &offset);
    if (ixbfile < 0)
        return;
    plat_close(ixbfile);
    char *buf = textblock(MSG_MAX);
    if (!buf) {
        stdprintf("Couldn't allocate %lu bytes for %s\r\n", (unsigned long)MSG_MAX, str);
        return;
    }
    for (;;) {
        int64_t length = 0;
        char why[512] = "";
        long n = readpiece(str, offset, buf, &length, why, sizeof why);
        if (n < 0)
            plat_puts(why);
        if (n <= 0 || !showpiece(ixb, &offset, buf, n, length))
            break;
    }
    textfree(buf);
}

// ---- the node list ----------------------------------------------------------------------

// Whether this caller sees that node in the list and reaches it with a
// message to all nodes: in use, or in use but hidden for a sysop.
static bool mayreach(const node_t &node)
{
    return node.status == NS_IN_USE || (node.status == NS_IN_USE_HIDDEN && is_sysop());
}

// do-not-disturb stops everybody but a sysop
static bool maydisturb(const node_t &node)
{
    return is_sysop() || !(node.misc & NM_DO_NOT_DISTURB);
}

// The node records from one read and the names they show from one more, so
// the list costs the same few requests to the file server whatever the
// number of nodes.
int whos_online(uint8_t listself)
{
    static node_t nodes[255];
    static uint16_t users[255];
    static char names[255][26];
    outchar('\n');
    int total = sys_nodes;
    getnodes(nodes, total);
    auto listed = [&](int i) {
        return i == node_num ? listself != 0 : mayreach(nodes[i - 1]);
    };
    int named = 0;
    for (int i = 1; i <= total; i++)
        if (listed(i) && nodenamed(nodes[i - 1]))
            users[named++] = nodes[i - 1].useron;
    usernames(users, named, names);
    int count = 0;
    named = 0;
    for (int i = 1; i <= total; i++) {
        if (!listed(i))
            continue;
        const node_t &node = nodes[i - 1];
        printnodedat((uint8_t)i, node, nodenamed(node) ? names[named++] : nullptr);
        if (i == node_num)
            continue;  // listed, never counted
        count++;
        if (!lastnodemsg)
            lastnodemsg = (uint8_t)i;
    }
    if (!count)
        bputs(kittext(KT_NOOTHERS));
    return count;
}

// ---- the dialogue -----------------------------------------------------------------------

// Asks for the line to send and builds the text the other node shows, in
// msg (512 bytes); false for Enter on an empty line. whom is "all nodes" or
// "you".
static bool askmsg(char *msg, const char *sender, const char *whom)
{
    bputs(kittext(KT_MESSAGE));
    char line[256];
    if (!getstr(line, 70, KM_FIELD))
        return false;
    char node[8];
    snprintf(node, sizeof node, "%2d", node_num);
    const txfield f[] = {{"node", node}, {"name", sender}, {"whom", whom}, {"text", line}};
    txtfill(kittext(KT_MSGHEAD), f, 4, msg, 512);
    return true;
}

static void tellall(const char *sender)
{
    char msg[512];
    if (!askmsg(msg, sender, kittext(KT_ALLNODES)))
        return;
    for (int n = 1; n <= sys_nodes; n++) {
        if (n == node_num)
            continue;
        node_t node = {};
        getnodedat((uint8_t)n, &node, 0);
        if (mayreach(node) && maydisturb(node))
            putnmsg(n, msg);
    }
}

// A sysop may write to a node in any status: the text waits in its file.
static void tellone(int target, const char *sender)
{
    node_t node = {};
    getnodedat((uint8_t)target, &node, 0);
    if (node.status != NS_IN_USE && !is_sysop()) {
        char number[8];
        snprintf(number, sizeof number, "%d", target);
        const txfield f[] = {{"number", number}};
        bputkit(KT_NOTINUSE, f, 1);
        return;
    }
    if (target == node_num) {
        bputs(kittext(KT_TOYOURSELF));
        return;
    }
    if (!maydisturb(node)) {
        const txfield f[] = {
            {"name", (node.misc & NM_ANONYMOUS) ? kittext(KT_ANONYMOUS) : username(node.useron)}};
        bputkit(KT_DONTBUG, f, 1);
        return;
    }
    char msg[512];
    if (!askmsg(msg, sender, kittext(KT_YOU)))
        return;
    putnmsg(target, msg);
}

void nodemsg()
{
    node_t thisnode = {};
    getnodedat(node_num, &thisnode, 0);
    const char *sender = (thisnode.misc & NM_ANONYMOUS) ? kittext(KT_ANONYMOUS) : user_name;
    wordwrap[0] = 0;  // the message line must not start with a carried word

    if (lastnodemsg) {  // the default only while that node is in use
        node_t node = {};
        getnodedat(lastnodemsg, &node, 0);
        if (node.status != NS_IN_USE)
            lastnodemsg = 0;
    }
    if (!whos_online(0))
        return;
    char number[8];
    snprintf(number, sizeof number, "%u", lastnodemsg);
    const txfield f[] = {{"number", number}};
    bputkit(KT_WHICHNODE, f, 1);
    char keys[] = "QA";
    int i = getkeys(keys, sys_nodes);
    if (i == 'A') {
        tellall(sender);
    } else if (i & GK_NUMBER) {
        lastnodemsg = (uint8_t)(i & ~GK_NUMBER);  // even when the message is refused
        tellone(lastnodemsg, sender);
    } else if (i == 0) {
        tellone(lastnodemsg, sender);  // Enter: the default
    }
    // Q, and nothing else getkeys gives: nothing to send
}
