// The node status file NODE.DAB: one 15-byte record per node, the record of
// node n at byte (n - 1) * 15. Layout of a record, little-endian, no gaps:
//
//   0 status   1 errors   2 action   3-4 useron   5-6 connection
//   7-8 misc   9-10 aux   11-14 extaux
//
// Records are read and written field by field through node_decode and
// node_encode, never by copying the struct, whose layout the compiler owns.
//
// Divisions: record layout; locked read and unlocking write; the poll of our
// own node; the one-line display of a node.

#include "doorkit.h"
#include "lefield.h"
#include "platform.h"

// ---- record layout ------------------------------------------------------------

void node_decode(const uint8_t *buf, node_t *node)
{
    node->status = buf[0];
    node->errors = buf[1];
    node->action = buf[2];
    node->useron = getle16(buf + 3);
    node->connection = getle16(buf + 5);
    node->misc = getle16(buf + 7);
    node->aux = getle16(buf + 9);
    node->extaux = getle32(buf + 11);
}

void node_encode(const node_t &node, uint8_t *buf)
{
    buf[0] = node.status;
    buf[1] = node.errors;
    buf[2] = node.action;
    putle16(buf + 3, node.useron);
    putle16(buf + 5, node.connection);
    putle16(buf + 7, node.misc);
    putle16(buf + 9, node.aux);
    putle32(buf + 11, node.extaux);
}

// ---- locked read and unlocking write --------------------------------------------
//
// A record is changed by getnodedat with lockit, a change of the copy, and
// putnodedat. Two facts about the last locked read are kept, so putnodedat
// knows what it writes back (a node holds at most one record lock at a time):
//  - heldnode: the record whose lock and full read succeeded. Its copy is
//    current and nobody else can touch the record, so it is written plainly.
//  - badnode: the record whose locked read failed. Its copy is stale or
//    half-filled; writing it would overwrite the bits other nodes set while
//    they held the lock, so it is not written at all.
// A record written without any locked read first takes the lock for the
// write, since DOS refuses a write into a region another process has locked.
static uint8_t heldnode;
static uint8_t badnode;

enum { NODE_TRIES = 100 };

static int64_t nodeoffset(uint8_t number)
{
    return (int64_t)(number - 1) * NODE_T_SIZE;
}

void getnodedat(uint8_t number, node_t *node, uint8_t lockit)
{
    int64_t off = nodeoffset(number);
    uint8_t buf[NODE_T_SIZE];
    // No pause between attempts: a record is held only for one read and one
    // write by the node that locked it. But the nodes share processors here,
    // and a holder that lost its processor cannot let go while we spin, so
    // each retry first offers ours (it returns at once when nobody wants it).
    // A lock taken in an attempt whose read then fails stays ours;
    // putnodedat releases it.
    for (int i = 0; i < NODE_TRIES; i++) {
        if (i > 0)
            plat_yield();
        if (lockit && plat_lock(nodefile, off, NODE_T_SIZE) != 0)
            continue;
        if (plat_lockedread(nodefile, buf, NODE_T_SIZE, off) != NODE_T_SIZE)
            continue;
        node_decode(buf, node);
        if (lockit) {
            heldnode = number;
            if (badnode == number)
                badnode = 0;
        }
        return;
    }
    if (lockit) {
        badnode = number;
        if (heldnode == number)
            heldnode = 0;
    }
    bprintf("\aError unlocking and reading NODE.DAB\r\n");
}

// The records of nodes 1 to count, for a list, with one read of all of them
// under a brief shared lock of all of them (plat_lockedread): refused while
// any other node holds a record locked, that is while a writer is between
// its getnodedat and its putnodedat, so no record is ever seen half-written;
// and while the read lasts, a writer's lock is refused and retried instead.
// The whole read is tried as often as one record's; when it is refused to
// the end (one record held long, or one of ours held by this node), or the
// file ends early, the records it could not give are read one by one, each
// with its own retries and message.
void getnodes(node_t *nodes, int count)
{
    static uint8_t buf[255 * NODE_T_SIZE];
    if (count > 255)
        count = 255;
    size_t len = (size_t)count * NODE_T_SIZE;
    long got = -1;
    // a record lock of our own would be read through, not waited for
    if (!heldnode && !badnode) {
        for (int i = 0; i < NODE_TRIES && got < 0; i++) {
            if (i > 0)
                plat_yield();
            got = plat_lockedread(nodefile, buf, len, 0);
        }
    }
    for (int n = 1; n <= count; n++) {
        nodes[n - 1] = node_t{};
        if (got >= (long)(n * NODE_T_SIZE))
            node_decode(buf + (n - 1) * NODE_T_SIZE, &nodes[n - 1]);
        else
            getnodedat((uint8_t)n, &nodes[n - 1], 0);
    }
}

void putnodedat(uint8_t number, node_t node)
{
    int64_t off = nodeoffset(number);
    uint8_t buf[NODE_T_SIZE];
    node_encode(node, buf);
    long n = 0;
    bool maywrite;
    if (heldnode == number)
        maywrite = true;
    else if (badnode == number)
        maywrite = false;
    else
        maywrite = plat_lock(nodefile, off, NODE_T_SIZE) == 0;
    if (maywrite)
        n = plat_pwrite(nodefile, buf, NODE_T_SIZE, off);
    plat_unlock(nodefile, off, NODE_T_SIZE);  // whatever came of the write
    if (heldnode == number)
        heldnode = 0;
    if (badnode == number)
        badnode = 0;
    if (n != NODE_T_SIZE)
        bprintf("\aError writing NODE.DAB for node %u\r\n", number);
}

// ---- the poll of our own node -----------------------------------------------------

void nodesync()
{
    node_t node = {};
    getnodedat(node_num, &node, 0);
    if (node.misc & NM_USER_MSG)
        getsmsg(user_number);
    if (node.misc & NM_NODE_MSG)
        getnmsg();
    if (node.misc & NM_INTERRUPT)
        plat_exit(0, "door ended, the node was interrupted");
}

// ---- the one-line display of a node ---------------------------------------------

static_assert(KT_NODEACTION - KT_NODESTATUS == NS_EVENT_WAIT_NODE + 1);
static_assert(KT_NEWUSER - KT_NODEACTION == NA_DEVICE_RETRIEVAL + 1);

static void printaction(const node_t &node)
{
    switch (node.action) {
    case NA_EXTERNAL_PROGRAM:
        if (node.aux == 0) {
            bputs(kittext(KT_XTRNMENU));
        } else {
            unsigned i = node.aux - 1u;
            bool named = xtrn && i < total_xtrns && xtrn[i] && xtrn[i][0];
            const txfield f[] = {{"name", named ? xtrn[i] : kittext(KT_XTRNPROGRAM)}};
            bputkit(KT_RUNNING, f, 1);
        }
        break;
    case NA_LOCAL_CHAT: {
        const txfield f[] = {{"name", sys_op}};
        bputkit(KT_LOCALCHAT, f, 1);
    } break;
    case NA_MULTINODE_CHAT:
        if (node.aux == 0) {
            bputs(kittext(KT_GLOBALCHAT));
        } else {
            char n[8];
            snprintf(n, sizeof n, "%d", node.aux & 0xFF);
            const txfield f[] = {{"number", n}, {"mark", (node.aux & 0x1F00) ? "*" : ""}};
            bputkit(KT_CHANNEL, f, 2);
        }
        break;
    case NA_GURU_CHAT: {
        const txfield f[] = {{"name", sys_guru}};
        bputkit(KT_GURUCHAT, f, 1);
    } break;
    case NA_PRIVATE_CHAT: bputkitn(KT_PRIVATECHAT, "number", node.aux); break;
    case NA_PAGING_NODE: bputkitn(KT_PAGING, "number", node.aux); break;
    case NA_DEVICE_RETRIEVAL: bputkitn(KT_DEVICE, "number", node.aux); break;
    default:
        if (node.action <= NA_DEVICE_RETRIEVAL)
            bputs(kittext(KT_NODEACTION + node.action));
        else
            bprintf("%d", node.action);
        break;
    }
}

// Estimated time of arrival, minutes after midnight on a 12-hour clock:
// 0:xx is 12:xx am, 12:xx is 12:xx pm.
static void printeta(uint16_t aux)
{
    int hour = aux / 60;
    int minute = aux % 60;
    const char *half = "am";
    if (hour > 12) {
        hour -= 12;
        half = "pm";
    } else if (hour == 12) {
        half = "pm";
    } else if (hour == 0) {
        hour = 12;
    }
    char eta[16];
    snprintf(eta, sizeof eta, "%02d:%02d %s", hour, minute, half);
    const txfield f[] = {{"time", eta}};
    bputkit(KT_ETA, f, 1);
}

// Whether the line of the node shows its user's name, looked up by number:
// a node in use (a hidden one only to a sysop), not anonymous to this caller.
bool nodenamed(const node_t &node)
{
    bool user = node.status == NS_IN_USE || (node.status == NS_IN_USE_HIDDEN && is_sysop());
    return user && !((node.misc & NM_ANONYMOUS) && !is_sysop());
}

static void printuser(const node_t &node, const char *name)
{
    attr(0x0A);
    if (!nodenamed(node))
        bputs(kittext(KT_ANONYMOUS));
    else
        bputs(name ? name : username(node.useron));
    attr(0x02);
    outchar(' ');
    printaction(node);
    if (node.connection == 0)
        bputs(kittext(KT_LOCALLY));
    else
        bputkitn(KT_ATBPS, "number", node.connection);
    if (node.action == NA_DOWNLOADING)
        printeta(node.aux);
}

// the status part; a hidden node waits for a call, but for a sysop
static void printstatus(const node_t &node, const char *name)
{
    switch (node.status) {
    case NS_NEW_USER:
        attr(0x0A);
        bputs(kittext(KT_NEWUSER));
        attr(0x02);
        bputs(kittext(KT_APPLYING));
        if (node.connection == 0)
            bputs(kittext(KT_NEWLOCAL));
        else
            bputkitn(KT_NEWBPS, "number", node.connection);
        break;
    case NS_IN_USE_HIDDEN:
        if (!is_sysop()) {
            bputs(kittext(KT_NODESTATUS + (int)NS_WAITING_FOR_CALL));
            break;
        }
        printuser(node, name);
        break;
    case NS_IN_USE:
        printuser(node, name);
        break;
    case NS_EVENT_WAIT_NODE: bputkitn(KT_WAITNODE, "number", node.aux); break;
    default:
        if (node.status <= NS_EVENT_WAIT_NODE)
            bputs(kittext(KT_NODESTATUS + node.status));
        break;  // a status the host has not told us about: nothing
    }
}

static void flagletter(bool set, char letter)
{
    if (set)
        outchar(letter);
}

// the flags everybody sees
static void printflags(const node_t &node)
{
    if (!(node.misc & (NM_NODE_MSG | NM_FLAG_A | NM_DO_NOT_DISTURB | NM_USER_MSG | NM_FLAG_L)))
        return;
    bputs(" (");
    flagletter(node.misc & NM_FLAG_A, 'A');
    flagletter(node.misc & NM_FLAG_L, 'L');
    flagletter(node.misc & (NM_USER_MSG | NM_NODE_MSG), 'M');
    flagletter(node.misc & NM_DO_NOT_DISTURB, 'P');
    outchar(')');
}

// the flags only a sysop sees, hidden nodes marked among them
static void printsysopflags(const node_t &node)
{
    const uint16_t sysopbits =
        NM_ANONYMOUS | NM_INTERRUPT | NM_FLAG_U | NM_FLAG_R | NM_FLAG_E | NM_FLAG_D;
    if (!is_sysop() || !((node.misc & sysopbits) || node.status == NS_IN_USE_HIDDEN))
        return;
    bputs(" [");
    flagletter(node.misc & NM_ANONYMOUS, 'A');
    flagletter(node.misc & NM_INTERRUPT, 'I');
    flagletter(node.misc & NM_FLAG_R, 'R');
    flagletter(node.misc & NM_FLAG_U, 'U');
    flagletter(node.status == NS_IN_USE_HIDDEN, 'Q');
    flagletter(node.misc & NM_FLAG_E, 'E');
    flagletter(node.misc & NM_FLAG_D, 'D');
    outchar(']');
}

void printnodedat(uint8_t number, node_t node, const char *name)
{
    attr(0x0F);
    char nodeno[8];
    snprintf(nodeno, sizeof nodeno, "%2d", number);
    const txfield f[] = {{"node", nodeno}};
    bputkit(KT_NODELINE, f, 1);
    attr(0x02);
    printstatus(node, name);
    printflags(node);
    printsysopflags(node);
    if (node.errors && is_sysop()) {
        attr(0x8C);
        bputkitn(node.errors > 1 ? KT_ERRORS : KT_ERROR, "count", node.errors);
    }
    outchar('\n');
}
