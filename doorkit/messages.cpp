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
//  - getnmsg clears its flag before it reads the index, and holds the index
//    from reading the offset to writing the new one: a message appended after
//    the clear is either in this read or raises the flag again;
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

// Texts are read whole into one buffer; the runtime is built for texts
// shorter than this and leaves longer ones where they are.
enum { MSG_MAX = 32768 };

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
    char *buf = length < MSG_MAX ? textblock((size_t)length + 1) : nullptr;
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

void putnmsg(int num, const char *strin)
{
    if (sys_lacks & SL_DATADIR)
        return;  // a host with no data directory keeps no message files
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

// Opens the node's index for getnmsg, which holds it until the index has
// moved, and reads the offset it holds; -1 when it cannot (reported).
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
    // A new or empty index is offset 0, and so is one too short to hold an
    // offset or holding a negative one: such an index was not written here,
    // and showing the file again is better than never showing it.
    *offset = got == 4 ? (int32_t)getle32(ixbuf) : 0;
    if (*offset < 0)
        *offset = 0;
    return ixbfile;
}

// Reads the node's messages from the offset to the end of the file into a
// block of their own; the file is held read-only meanwhile, so no sender can
// append. Gives nullptr when there is nothing new, or on a failure, whose
// report is left in `why` for the caller to write once it has let go of the
// index too.
static char *readpending(const char *str, int32_t offset, int64_t *pending, char *why,
                         size_t whylen)
{
    if (flength(str) < 1)
        return nullptr;
    int file = nopen(str, O_RDONLY);
    if (file < 0) {
        snprintf(why, whylen, "Couldn't open %s for read\r\n", str);
        return nullptr;
    }
    int64_t length = plat_size(file);
    if (length >= 0 && offset >= length) {  // nothing new, or a file cut short by the host
        plat_close(file);
        return nullptr;
    }
    if (length < 0) {
        plat_close(file);
        snprintf(why, whylen, "Couldn't read %lu bytes from %s\r\n", 0ul, str);
        return nullptr;
    }
    *pending = length - offset;
    char *buf = *pending < MSG_MAX ? textblock((size_t)*pending + 1) : nullptr;
    if (!buf) {
        plat_close(file);
        snprintf(why, whylen, "Couldn't allocate %lu bytes for %s\r\n",
                 (unsigned long)(*pending + 1), str);
        return nullptr;
    }
    long n = plat_pread(file, buf, (size_t)*pending, offset);
    plat_close(file);  // opened for reading only: nothing of ours to lose
    if (n != (long)*pending) {
        textfree(buf);
        snprintf(why, whylen, "Couldn't read %lu bytes from %s\r\n", (unsigned long)*pending,
                 str);
        return nullptr;
    }
    buf[*pending] = 0;
    return buf;
}

// Writes the new offset and lets go of the index; false when the offset
// could not be written.
static bool moveindex(int ixbfile, int32_t offset)
{
    uint8_t ixbuf[4];
    putle32(ixbuf, (uint32_t)offset);
    bool moved = plat_pwrite(ixbfile, ixbuf, 4, 0) == 4;
    // One that moved says the text was shown, whatever its close reports
    // afterwards: not showing it then would lose it.
    plat_close(ixbfile);
    return moved;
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
    int64_t pending = 0;
    char why[512] = "";
    char *buf = readpending(str, offset, &pending, why, sizeof why);
    if (!buf) {
        plat_close(ixbfile);
        plat_puts(why);
        return;
    }
    // An index that did not move would show the text again next time; keep
    // it for then instead of showing it twice.
    if (!moveindex(ixbfile, (int32_t)(offset + pending))) {
        textfree(buf);
        stdprintf("Couldn't write 4 bytes to %s\r\n", ixb);
        return;
    }
    bputs(buf);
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
        bputs("\001nNo other active nodes.\r\n");
    return count;
}

// ---- the dialogue -----------------------------------------------------------------------

// Asks for the line to send and builds the text the other node shows, in
// msg (512 bytes); false for Enter on an empty line. whom is "all nodes" or
// "you".
static bool askmsg(char *msg, const char *sender, const char *whom)
{
    bputs("\001_\001y\001hMessage: ");
    char line[256];
    if (!getstr(line, 70, KM_FIELD))
        return false;
    snprintf(msg, 512,
             "\a\001_\001w\001hNode %2d: \001g%s\001n\001g sent %s a message:"
             "\r\n\001w\001h\0014%s\001n\r\n",
             node_num, sender, whom, line);
    return true;
}

static void tellall(const char *sender)
{
    char msg[512];
    if (!askmsg(msg, sender, "all nodes"))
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
        bprintf("\r\n\001_\001w\001hNode %d is not in use.\r\n", target);
        return;
    }
    if (target == node_num) {
        bputs("\r\nThere's no need to send a message to yourself.\r\n");
        return;
    }
    if (!maydisturb(node)) {
        bprintf("\r\n\001r\001h\001iDon't bug %s.\001n\r\n",
                (node.misc & NM_ANONYMOUS) ? "UNKNOWN USER" : username(node.useron));
        return;
    }
    char msg[512];
    if (!askmsg(msg, sender, "you"))
        return;
    putnmsg(target, msg);
}

void nodemsg()
{
    node_t thisnode = {};
    getnodedat(node_num, &thisnode, 0);
    const char *sender = (thisnode.misc & NM_ANONYMOUS) ? "UNKNOWN USER" : user_name;
    wordwrap[0] = 0;  // the message line must not start with a carried word

    if (lastnodemsg) {  // the default only while that node is in use
        node_t node = {};
        getnodedat(lastnodemsg, &node, 0);
        if (node.status != NS_IN_USE)
            lastnodemsg = 0;
    }
    if (!whos_online(0))
        return;
    bprintf("\r\n\001n\001gNumber of node to send message to, \001w\001hA\001n\001gll, "
            "or \001w\001hQ\001n\001guit [%u]: \001w\001h",
            lastnodemsg);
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
