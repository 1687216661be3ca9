// The node status file: record layout, locked read and unlocking write under
// contention, the poll of our own node, and the one-line display.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "doorkit.h"
#include "harness.h"
#include "nodefixture.h"
#include "platform.h"
#include "racers.h"

// ---- record layout --------------------------------------------------------------

static const uint8_t RECORD[NODE_T_SIZE] = {0x03, 0x02, 0x0B, 0x34, 0x12, 0x60, 0x09, 0x01,
                                           0x08, 0xCD, 0xAB, 0x78, 0x56, 0x34, 0x12};

// The record is 15 bytes: status, errors and action take one byte each at offsets 0 to 2, useron,
// connection, misc and aux two bytes each from offset 3, and extaux four from offset 11. With the
// low byte first, the bytes 0x34 0x12 at offset 3 must decode to 0x1234.
TEST(NodeRecord, DecodesEveryFieldLittleEndian)
{
    node_t n;
    // The struct is filled with 0xEE first, so a field the decoder skipped would show up as a
    // wrong value instead of a lucky zero.
    memset(&n, 0xEE, sizeof n);
    node_decode(RECORD, &n);
    EXPECT_EQ(n.status, 3);
    EXPECT_EQ(n.errors, 2);
    EXPECT_EQ(n.action, 11);
    EXPECT_EQ(n.useron, 0x1234);
    EXPECT_EQ(n.connection, 0x0960);
    EXPECT_EQ(n.misc, 0x0801);
    EXPECT_EQ(n.aux, 0xABCD);
    EXPECT_EQ(n.extaux, 0x12345678u);
}

TEST(NodeRecord, EncodeGivesBackTheSameBytes)
{
    node_t n = {};
    node_decode(RECORD, &n);
    uint8_t out[NODE_T_SIZE + 1];
    // The buffer has one byte more than a record. It is filled with 0x5A so that a write past
    // offset 14 changes the spare byte.
    memset(out, 0x5A, sizeof out);
    node_encode(n, out);
    EXPECT_EQ(0, memcmp(out, RECORD, NODE_T_SIZE));
    EXPECT_EQ(out[NODE_T_SIZE], 0x5A) << "wrote past the 15 bytes";

    // every byte value survives the round trip
    uint8_t all[NODE_T_SIZE], again[NODE_T_SIZE];
    // The base steps through 0, 15, 30 up to 255, and the bytes inside a record lie 17 apart. Base
    // 15 gives 15, 32, 49 and so on; sums above 255 wrap in the cast, so base 255 gives 255 and
    // then 16.
    for (int base = 0; base < 256; base += NODE_T_SIZE) {
        for (int i = 0; i < NODE_T_SIZE; i++)
            all[i] = (uint8_t)(base + i * 17);
        node_decode(all, &n);
        node_encode(n, again);
        EXPECT_EQ(0, memcmp(all, again, NODE_T_SIZE)) << "base " << base;
    }
}

// ---- reading and writing records ------------------------------------------------------

TEST(NodeFile, ReadsAndWritesOneRecordInPlace)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_WAITING_FOR_CALL), mknode(NS_OFFLINE)});
    std::string before = readfile("NODE.DAB");

    node_t n = {};
    // The last argument 1 asks for a locked read. The record stays locked until putnodedat writes
    // it back, so the two calls belong together as a pair around the change.
    getnodedat(2, &n, 1);
    n.misc = 0x0811;
    n.extaux = 0xA1B2C3D4;
    putnodedat(2, n);
    EXPECT_EQ(show(harness_output()), "");

    std::string after = readfile("NODE.DAB");
    ASSERT_EQ(after.size(), before.size());
    // Node numbers start at 1, so node 2 occupies offsets 15 to 29. The bytes before and after
    // that range must come through unchanged.
    EXPECT_EQ(after.substr(0, 15), before.substr(0, 15));
    EXPECT_EQ(after.substr(30), before.substr(30));
    // misc 0x0811 lands as 11 08 at offset 7 of the record, and extaux as D4 C3 B2 A1 at offset
    // 11. The expected string needs its explicit length of 15, because it begins with a zero byte
    // that would otherwise end it at once.
    EXPECT_EQ(show(after.substr(15, 15)),
              show(std::string("\x00\x00\x00\x00\x00\x00\x00\x11\x08\x00\x00\xD4\xC3\xB2\xA1", 15)));

    node_t back = {};
    getnodedat(2, &back, 0);
    EXPECT_TRUE(samenode(back, n));
}

TEST(NodeFile, RecordPastTheEndFailsAllAttemptsAndIsNotWritten)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2)});
    writefile("NODE.DAB", readfile("NODE.DAB") + std::string(7, '\x09'));  // half a third record

    // Node 3 starts at offset 30 and has only 7 of its 15 bytes. Node 4 would start at 45, beyond
    // the 37-byte file. A short read and an empty one must fail in the same way.
    for (uint8_t number : {3, 4}) {
        node_t n = mknode(NS_IN_USE, 2, 0x1234);
        // The caller's struct is kept for comparison: a failed read must leave it as it was, with
        // no partly decoded fields.
        node_t was = n;
        getnodedat(number, &n, 0);
        EXPECT_EQ(show(harness_output()), show("\aError unlocking and reading NODE.DAB\r\r\n"));
        EXPECT_TRUE(samenode(n, was)) << "the copy was changed by a failed read";
    }

    // A locked read past the end keeps the lock it took until putnodedat, and
    // putnodedat must not write the copy that was never read.
    int other = plat_sopen("NODE.DAB", O_RDWR, SH_DENYNONE);
    ASSERT_GE(other, 0);
    node_t n = mknode(NS_IN_USE, 2, 0x1234);
    getnodedat(4, &n, 1);
    EXPECT_EQ(show(harness_output()), show("\aError unlocking and reading NODE.DAB\r\r\n"));
    // Offset 45 is 3 * 15, the place of record 4. The range can be locked although the file ends
    // before it.
    EXPECT_EQ(plat_lock(other, 45, 15), -1) << "the lock taken on the way is ours until putnodedat";
    putnodedat(4, n);
    EXPECT_EQ(show(harness_output()), show("\aError writing NODE.DAB for node 4\r\r\n"));
    // 37 is two full records plus the 7 stray bytes. Writing node 4 would have stretched the file
    // to 60.
    EXPECT_EQ(readfile("NODE.DAB").size(), 37u) << "a record that could not be read was written";
    // Getting the lock here proves that putnodedat releases the record even when it refuses to
    // write.
    EXPECT_EQ(plat_lock(other, 45, 15), 0) << "putnodedat left the record locked";
    plat_close(other);
}

TEST(NodeFile, RecordLockedElsewhereIsRetriedThenGivenUp)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2, NM_FLAG_L), mknode(NS_IN_USE, 3)});
    // The contents are saved before the other holder takes the lock. The later comparisons with
    // readnode work while the lock is held, so that helper is not stopped by it.
    node_t stored = readnode(2);
    // another node's door holds record 2 locked through its own open
    Holder holder("NODE.DAB", O_RDWR, SH_DENYNONE, NODE_T_SIZE, NODE_T_SIZE);
    ASSERT_TRUE(holder.held);

    // neither a locked nor a plain read gets through while the record is held
    for (uint8_t lockit : {1, 0}) {
        // The starting values differ from the stored record in status, user and flags, so anything
        // copied in from the file would be noticed.
        node_t n = mknode(NS_OFFLINE, 9, 0xFFFF);
        node_t was = n;
        getnodedat(2, &n, lockit);
        EXPECT_EQ(show(harness_output()), show("\aError unlocking and reading NODE.DAB\r\r\n"))
            << "lockit " << (int)lockit;
        EXPECT_TRUE(samenode(n, was));
    }

    // a plain write into the record the other node holds is refused
    node_t n = mknode(NS_OFFLINE, 9, 0xFFFF);
    putnodedat(2, n);
    EXPECT_EQ(show(harness_output()), show("\aError writing NODE.DAB for node 2\r\r\n"));
    EXPECT_TRUE(samenode(readnode(2), stored));

    // the other records are not held up
    node_t third = {};
    // Locks cover one record each: node 3 at offsets 30 to 44 can be read, changed and written
    // while node 2 is still held.
    getnodedat(3, &third, 1);
    third.misc |= NM_USER_MSG;
    putnodedat(3, third);
    EXPECT_EQ(show(harness_output()), "");
    EXPECT_EQ(readnode(3).misc, NM_USER_MSG);

    // A copy whose locked read failed is never written back, not even once
    // the other node has let go: it would undo what that node wrote.
    getnodedat(2, &n, 1);
    // This discards the report of the failed read, so that the next check sees only what
    // putnodedat prints.
    harness_output();
    holder.letgo();
    writenode(2, mknode(NS_IN_USE, 2, NM_FLAG_L | NM_USER_MSG));  // what the other node left
    stored = readnode(2);
    // The lock is free by now, so only the memory of the failed read can stop this write. The copy
    // still says offline, user 9 and flags 0xFFFF, and would wipe out the record just stored.
    putnodedat(2, n);
    EXPECT_EQ(show(harness_output()), show("\aError writing NODE.DAB for node 2\r\r\n"));
    EXPECT_TRUE(samenode(readnode(2), stored));

    // A later locked read that succeeds lifts the refusal. The new flag is then added to the other
    // node's flags instead of replacing them.
    getnodedat(2, &n, 1);
    EXPECT_TRUE(samenode(n, stored));
    n.misc |= NM_NODE_MSG;
    putnodedat(2, n);
    EXPECT_EQ(show(harness_output()), "");
    EXPECT_EQ(readnode(2).misc, NM_FLAG_L | NM_USER_MSG | NM_NODE_MSG);
}

// Many processes change one record at once, each through its own open of
// NODE.DAB: every change must land, none may undo another.
TEST(NodeFile, ConcurrentChangesToOneRecordAllLand)
{
    TestLine line;
    TempDir dir;
    // Record 2 starts with bit 15 set. The children use bits 0 to 11 only, so this bit must still
    // be there at the end.
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2, 0x8000)});
    const int KIDS = 12, ROUNDS = 40;
    int reports = -1;  // in each child: the far end of its own line
    auto ready = [&](int) {
        // A change whose record could not be had is reported on the line and
        // not made; the child sees the report and tries again.
        int keys[2], out[2];
        if (pipe(keys) != 0 || pipe(out) != 0)
            return false;
        // Usually there is no report to read. Without O_NONBLOCK the child would wait forever on
        // its own empty pipe after a successful change.
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        // The child is both writer and reader of this pipe, so nobody would empty it while a write
        // blocks. A buffer of 1 MiB leaves ample room for the reports.
        fcntl(out[1], F_SETPIPE_SZ, 1 << 20);
        plat_setio(keys[0], out[1]);
        reports = out[0];
        // Each child opens the file after the fork. A descriptor inherited from the parent would
        // share one open file, and with it the lock, among the children, and they would not
        // exclude each other.
        nodefile = plat_sopen("NODE.DAB", O_RDWR, SH_DENYNONE);
        return nodefile >= 0;
    };
    auto run = [&](int k) {
        int retries = 0;
        // The counter moves only after a change that brought no report, so a refused attempt is
        // repeated and each child still lands exactly 40 changes.
        for (int done = 0; done < ROUNDS;) {
            node_t n = {};
            lncntr = 0;  // reports must not run into a page pause
            getnodedat(2, &n, 1);
            n.misc |= (uint16_t)(1u << k);
            // The bit alone would hide a lost update, since the child sets it again on its next
            // round. The counter does not: an overwritten increment is missing from the final sum
            // for good.
            n.extaux++;
            putnodedat(2, n);
            // A report may still sit in the output buffer. It has to be in the pipe before the
            // read below, or a failed change would be counted as done.
            plat_flush();
            char buf[512];
            if (read(reports, buf, sizeof buf) > 0) {
                // The rest of the report is drained too; leftovers would make the next, successful
                // round look refused and its change would be made twice.
                while (read(reports, buf, sizeof buf) > 0) {
                }
                retries++;
                continue;
            }
            done++;
        }
        // An exit status holds only 8 bits, so the retries are capped: the highest result is 199.
        // A value below 100 means that the child did not reach this line.
        return 100 + (retries > 99 ? 99 : retries);  // 100 and up: all done
    };
    Racers r;
    ASSERT_TRUE(racers_start(r, KIDS, ready, run)) << "a child could not start";
    racers_go(r);  // all children go at once
    racers_wait(r);
    int retries = 0;
    for (int k = 0; k < KIDS; k++) {
        int code = racers_code(r, k);
        ASSERT_GE(code, 0) << "child " << k << " died";
        ASSERT_GE(code, 100) << "child " << k << " ended early";
        retries += code - 100;
    }
    node_t n = readnode(2);
    // 12 children with 40 rounds each must bring the counter from 0 to exactly 480.
    EXPECT_EQ(n.extaux, (uint32_t)(KIDS * ROUNDS));
    // Twelve bits give 0x0FFF, and with the starting bit the flags must be 0x8FFF.
    EXPECT_EQ(n.misc, 0x8000 | ((1u << KIDS) - 1));
    EXPECT_TRUE(samenode(readnode(1), mknode(NS_IN_USE, 1)));
    RecordProperty("refused_and_retried", retries);
}

// A writer halfway through a record (its first bytes new, the rest old) holds
// the record's lock; the list's one read of every record must never show such
// a record, only one or the other whole. The writer writes each record in
// two pieces with a pause between them, so a read that ignored its lock would
// meet the mixture often.
TEST(NodeFile, ListNeverSeesARecordHalfWritten)
{
    TestLine line;
    TempDir dir;
    // The two records differ in both pieces that the writer stores: status, errors, action, user
    // and connection in the first 7 bytes, misc and aux in the rest. A mixture of them therefore
    // equals neither.
    const node_t a = mknode(NS_IN_USE, 1, NM_FLAG_L, NA_MAIN_MENU, 1200, 0x1111);
    const node_t b = mknode(NS_OFFLINE, 2222, NM_FLAG_A, NA_DOWNLOADING, 9600, 0x2222, 3);
    NodeFiles nf({mknode(NS_IN_USE, 1), a, mknode(NS_IN_USE, 3)});
    const int WRITES = 1500;
    int fd = -1;  // the writer's own open
    auto ready = [&](int) {
        fd = plat_sopen("NODE.DAB", O_RDWR, SH_DENYNONE);
        return fd >= 0;
    };
    auto run = [&](int) {
        uint8_t rec[2][NODE_T_SIZE];
        node_encode(a, rec[0]);
        node_encode(b, rec[1]);
        for (int i = 0; i < WRITES; i++) {
            // The file starts out with the first record, so round 0 writes the second one and
            // makes a real change.
            const uint8_t *r = rec[(i + 1) % 2];
            // A refused lock uses up the round instead of repeating it, so the writer ends after
            // at most 1500 writes however often the reader is in its way.
            if (plat_lock(fd, NODE_T_SIZE, NODE_T_SIZE) != 0) {
                usleep(20);
                continue;
            }
            pwrite(fd, r, 7, NODE_T_SIZE);
            // The record is half new during this pause, and the lock is still held.
            usleep(100);
            pwrite(fd, r + 7, NODE_T_SIZE - 7, NODE_T_SIZE + 7);
            plat_unlock(fd, NODE_T_SIZE, NODE_T_SIZE);
            // The pause with the lock released gives the reader a chance to get at the record.
            usleep(150);
        }
        return 0;
    };
    Racers r;
    ASSERT_TRUE(racers_start(r, 1, ready, run));
    racers_go(r);
    int seen = 0, whole = 0, mixed = 0;
    // The loop normally ends when the writer exits. The upper limit keeps the test from running on
    // without end if it does not.
    for (int i = 0; i < 100000 && racers_running(r) > 0; i++) {
        node_t nodes[3];
        lncntr = 0;
        getnodes(nodes, 3);
        // When the record could not be had, the list reports it and the entry need not match
        // either version. Such a round counts as neither whole nor mixed unless the entry matches
        // anyway.
        bool refused = harness_output().find("Error unlocking") != std::string::npos;
        seen++;
        if (samenode(nodes[1], a) || samenode(nodes[1], b))
            whole++;
        else if (!refused)
            mixed++;
        // The neighbours are never locked by the writer, so they must be right in each list, even
        // when record 2 was refused.
        EXPECT_TRUE(samenode(nodes[0], mknode(NS_IN_USE, 1)));
        EXPECT_TRUE(samenode(nodes[2], mknode(NS_IN_USE, 3)));
    }
    racers_wait(r);
    EXPECT_EQ(racers_code(r, 0), 0);
    EXPECT_EQ(mixed, 0) << "of " << seen << " lists";
    // Without this check the test would also pass if the list refused the record on each attempt
    // and so never showed a mixture.
    EXPECT_GT(whole, seen / 4) << "the record was hardly ever read at all";
    RecordProperty("lists", seen);
    RecordProperty("whole", whole);
}

// ---- the poll of our own node -----------------------------------------------------

TEST(NodeSync, ShowsMessagesThenEndsOnInterrupt)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1, NM_USER_MSG | NM_NODE_MSG | NM_INTERRUPT, NA_READING_MAIL),
                  mknode(NS_IN_USE, 2)});
    writefile("MSGS/0001.MSG", "for the user\r\n");
    writefile("MSGS/N001.MSG", "for the node\r\n");
    // Output still buffered at the fork would exist in both processes and could come out twice.
    plat_flush();
    // The interrupt flag makes nodesync end the process, so it runs in a child. Exit status 0
    // shows that it ended there itself; 99 would mean that it returned.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        plat_init();  // so the ordinary exit flushes the line
        nodesync();
        _exit(99);
    }
    int st;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // The user's message comes before the node's. The files end their lines with "\r\n", and the
    // line feed gains another carriage return on the way out, hence "\r\r\n".
    EXPECT_EQ(show(harness_output()), show("for the user\r\r\nfor the node\r\r\n"));
    // Both message flags are cleared once the messages are shown, while the interrupt flag stays
    // in the record.
    EXPECT_EQ(readnode(1).misc, NM_INTERRUPT);
}

// The flags in the record decide, not the files: a message that is waiting without its flag is
// neither shown nor removed.
TEST(NodeSync, QuietNodeDoesNothing)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1, NM_FLAG_L), mknode(NS_IN_USE, 2)});
    writefile("MSGS/0001.MSG", "not flagged\r\n");
    nodesync();
    EXPECT_EQ(show(harness_output()), "");
    EXPECT_EQ(readfile("MSGS/0001.MSG"), "not flagged\r\n");
    EXPECT_FALSE(fileexists("MSGS/N001.IXB"));
}

// ---- the one-line display -----------------------------------------------------------

// attribute changes from the attribute 7 each case starts with
static const std::string HI = "\x1b[1m";             // 0x0F from 7, 0x0A from 0x02
// Going from bright to plain green needs the reset first, because bold has to be switched off. The
// colour is then set again after it.
static const std::string GREEN = "\x1b[0m\x1b[32m";  // 0x02 from 0x0F or 0x0A
// 0x8C is blink (0x80), bright (0x08) and red (4). Nothing has to be switched off coming from
// 0x02, so no reset is sent.
static const std::string ERRATR = "\x1b[5m\x1b[1m\x1b[31m";  // 0x8C from 0x02

// The node number is passed as text already padded to two columns, such as " 3" or "12".
static std::string prefix(const char *node) { return HI + "Node " + node + ": " + GREEN; }
static std::string user(const char *name) { return HI + name + GREEN + " "; }

struct NodeLine {
    const char *what;
    uint8_t number;
    node_t node;
    // The level is signed. The case with -56, whose bits read as 200 when unsigned, must be
    // treated as a low level and not as a sysop's.
    int8_t ml;
    std::string want;
};

// Runs each case from the same starting state and compares the complete line. The misc argument is
// the viewer's terminal setting: with 0 no colour sequences are expected.
static void runlines(const std::vector<NodeLine> &cases, uint8_t misc)
{
    // The list holds one named program and one with an empty name, so the cases can reach a real
    // name, an empty one and a number past the end.
    static char tw[] = "Trade Wars", none[] = "";
    static char *names[] = {tw, none};
    xtrn = names;
    total_xtrns = 2;
    snprintf(sys_op, sizeof sys_op, "%s", "The Sysop");
    snprintf(sys_guru, sizeof sys_guru, "%s", "The Guru");
    for (const NodeLine &c : cases) {
        user_misc = misc;
        // The sequences sent depend on the attribute in force before, so each case must start from
        // 7 to match the expected strings.
        curatr = 7;
        lncntr = 0;  // many lines: keep the page pause out of it
        user_ml = c.ml;
        printnodedat(c.number, c.node);
        EXPECT_EQ(show(harness_output()), show(c.want)) << c.what;
    }
    // The list is taken away again so that later tests do not run with these names.
    xtrn = nullptr;
    total_xtrns = 0;
}

TEST(PrintNodeDat, StatusesFlagsAndErrors)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1)});
    const uint16_t ALLPUB = NM_NODE_MSG | NM_FLAG_A | NM_DO_NOT_DISTURB | NM_USER_MSG | NM_FLAG_L;
    const uint16_t ALLSYS = NM_ANONYMOUS | NM_INTERRUPT | NM_FLAG_U | NM_FLAG_R | NM_FLAG_E | NM_FLAG_D;
    const node_t bob = mknode(NS_IN_USE, 3, 0, NA_MAIN_MENU, 300);
    node_t anon = bob, hidden = bob, both = bob, pub = bob, sys = bob, host = bob;
    anon.misc = NM_ANONYMOUS;
    hidden.status = NS_IN_USE_HIDDEN;
    both.misc = NM_USER_MSG | NM_NODE_MSG;
    pub.misc = ALLPUB;
    sys.misc = ALLSYS | ALLPUB;
    // The hidden status gives the Q in "[AIRUQED]"; the other six letters come from the six bits
    // of ALLSYS. A caller sees this node as waiting for a call, but with its public flags.
    sys.status = NS_IN_USE_HIDDEN;
    host.misc = 0xF400;  // the host's own bits are never shown
    node_t err1 = bob, err3 = bob;
    err1.errors = 1;
    err3.errors = 3;
    // The line end is left out so that flags and error counts can be appended, in that order.
    const std::string bobline = prefix(" 3") + user("Bob Baker") + "at main menu at 300bps";

    // Level 90 is the border: at 89 a hidden node looks idle and errors stay unseen, at 90 the
    // user and "[Q]" appear. An unknown status prints no text of its own, but flags and errors
    // still follow.
    runlines({
        {"in use, any viewer", 3, bob, 20, bobline + "\r\n"},
        {"in use, sysop viewer", 3, bob, 95, bobline + "\r\n"},
        {"anonymous to a caller", 3, anon, 20,
         prefix(" 3") + user("UNKNOWN USER") + "at main menu at 300bps\r\n"},
        {"anonymous to a sysop", 3, anon, 95, bobline + " [A]\r\n"},
        {"hidden to level 89", 3, hidden, 89, prefix(" 3") + "Waiting for call\r\n"},
        {"hidden to level 90", 3, hidden, 90, bobline + " [Q]\r\n"},
        {"hidden to level -56", 3, hidden, -56, prefix(" 3") + "Waiting for call\r\n"},
        {"both message flags, one M", 3, both, 20, bobline + " (M)\r\n"},
        {"every public flag", 3, pub, 20, bobline + " (ALMP)\r\n"},
        {"every flag to a sysop", 3, sys, 95, bobline + " (ALMP) [AIRUQED]\r\n"},
        {"every flag to a caller", 3, sys, 20, prefix(" 3") + "Waiting for call (ALMP)\r\n"},
        {"host bits", 3, host, 95, bobline + "\r\n"},
        {"one error to a sysop", 3, err1, 95, bobline + ERRATR + " 1 error\r\n"},
        {"three errors to a sysop", 3, err3, 127, bobline + ERRATR + " 3 errors\r\n"},
        {"errors to a caller", 3, err3, 89, bobline + "\r\n"},
        {"two-digit node", 12, mknode(NS_OFFLINE), 20, prefix("12") + "Offline\r\n"},
        {"waiting", 1, mknode(NS_WAITING_FOR_CALL), 20, prefix(" 1") + "Waiting for call\r\n"},
        {"logon prompt", 1, mknode(NS_AT_LOGON_PROMPT), 20, prefix(" 1") + "At logon prompt\r\n"},
        {"networking", 1, mknode(NS_NETWORKING), 20, prefix(" 1") + "Networking\r\n"},
        {"event wait all", 1, mknode(NS_EVENT_WAIT_ALL), 20,
         prefix(" 1") + "Waiting for all nodes to become inactive\r\n"},
        {"event running", 1, mknode(NS_EVENT_RUNNING), 20, prefix(" 1") + "Running external event\r\n"},
        {"event wait node", 1, mknode(NS_EVENT_WAIT_NODE, 0, 0, 0, 0, 2), 20,
         prefix(" 1") + "Waiting for node 2 to finish external event\r\n"},
        {"new user locally", 2, mknode(NS_NEW_USER), 20,
         prefix(" 2") + HI + "New user" + GREEN + " applying for access Locally\r\n"},
        {"new user by modem", 2, mknode(NS_NEW_USER, 0, 0, 0, 9600), 20,
         prefix(" 2") + HI + "New user" + GREEN + " applying for access at 9600bps\r\n"},
        {"unknown status", 4, mknode(12, 3, 0, 30, 300), 95, prefix(" 4") + "\r\n"},
        {"unknown status with flags", 4, mknode(255, 3, NM_FLAG_L | NM_INTERRUPT, 255), 95,
         prefix(" 4") + " (L) [I]\r\n"},
        {"unknown status, errors", 4, mknode(12, 0, 0, 0, 0, 0, 255), 95,
         prefix(" 4") + ERRATR + " 255 errors\r\n"},
    }, UM_ANSI | UM_COLOR);
}

TEST(PrintNodeDat, Actions)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1)});
    // The argument order differs from mknode: aux comes before connection, because it varies far
    // more often here. A connection of 0 is shown as "locally".
    auto act = [](uint8_t action, uint16_t aux = 0, uint16_t connection = 2400) {
        return mknode(NS_IN_USE, 2, 0, action, connection, aux);
    };
    auto want = [](const std::string &text) {
        return prefix(" 2") + user("Alice Archer") + text + "\r\n";
    };
    // What aux means depends on the action: a program, channel, node or device number. For
    // multinode chat the low byte is the channel and 0 the global one; bit 8 or bit 12 adds the
    // star, so 0x0105 gives "5*", while 0x2009 gives a plain 9. An action without a text prints
    // its number.
    std::vector<NodeLine> cases = {
        {"locally", 2, act(NA_MAIN_MENU, 0, 0), 20, want("at main menu locally")},
        {"reading messages", 2, act(NA_READING_MESSAGES), 20, want("reading messages at 2400bps")},
        {"reading mail", 2, act(NA_READING_MAIL), 20, want("reading mail at 2400bps")},
        {"sending mail", 2, act(NA_SENDING_MAIL), 20, want("sending mail at 2400bps")},
        {"text files", 2, act(NA_READING_TEXT_FILES), 20, want("reading text files at 2400bps")},
        {"sent mail", 2, act(NA_READING_SENT_MAIL), 20, want("reading sent mail at 2400bps")},
        {"posting", 2, act(NA_POSTING_MESSAGE), 20, want("posting message at 2400bps")},
        {"auto-message", 2, act(NA_POSTING_AUTO_MESSAGE), 20, want("posting auto-message at 2400bps")},
        {"xtrn menu", 2, act(NA_EXTERNAL_PROGRAM, 0), 20, want("at external program menu at 2400bps")},
        {"xtrn 1", 2, act(NA_EXTERNAL_PROGRAM, 1), 20, want("running Trade Wars at 2400bps")},
        {"xtrn empty name", 2, act(NA_EXTERNAL_PROGRAM, 2), 20,
         want("running external program at 2400bps")},
        {"xtrn past the list", 2, act(NA_EXTERNAL_PROGRAM, 3), 20,
         want("running external program at 2400bps")},
        {"xtrn 65535", 2, act(NA_EXTERNAL_PROGRAM, 65535), 20,
         want("running external program at 2400bps")},
        {"defaults", 2, act(NA_CHANGING_DEFAULTS), 20, want("changing defaults at 2400bps")},
        {"transfer menu", 2, act(NA_TRANSFER_MENU), 20, want("at transfer menu at 2400bps")},
        {"uploading", 2, act(NA_UPLOADING), 20, want("uploading at 2400bps")},
        {"bidirectional", 2, act(NA_BIDIRECTIONAL), 20, want("transferring bidirectional at 2400bps")},
        {"listing", 2, act(NA_LISTING_FILES), 20, want("listing files at 2400bps")},
        {"logging on", 2, act(NA_LOGGING_ON), 20, want("logging on at 2400bps")},
        {"local chat", 2, act(NA_LOCAL_CHAT), 20, want("in local chat with The Sysop at 2400bps")},
        {"global chat", 2, act(NA_MULTINODE_CHAT, 0), 20,
         want("in multinode global chat channel at 2400bps")},
        {"chat channel 5", 2, act(NA_MULTINODE_CHAT, 5), 20,
         want("in multinode chat channel 5 at 2400bps")},
        {"chat channel 5*", 2, act(NA_MULTINODE_CHAT, 0x0105), 20,
         want("in multinode chat channel 5* at 2400bps")},
        {"chat bit 12", 2, act(NA_MULTINODE_CHAT, 0x1007), 20,
         want("in multinode chat channel 7* at 2400bps")},
        {"chat bit 13 is not a mark", 2, act(NA_MULTINODE_CHAT, 0x2009), 20,
         want("in multinode chat channel 9 at 2400bps")},
        {"guru", 2, act(NA_GURU_CHAT), 20, want("chatting with The Guru at 2400bps")},
        {"chat section", 2, act(NA_CHAT_SECTION), 20, want("in chat section at 2400bps")},
        {"sysop", 2, act(NA_SYSOP_ACTIVITIES), 20, want("performing sysop activities at 2400bps")},
        {"qwk", 2, act(NA_QWK_TRANSFER), 20, want("transferring QWK packet at 2400bps")},
        {"private chat", 2, act(NA_PRIVATE_CHAT, 3), 20, want("in private chat with node 3 at 2400bps")},
        {"paging", 2, act(NA_PAGING_NODE, 4), 20, want("paging node 4 for private chat at 2400bps")},
        {"device", 2, act(NA_DEVICE_RETRIEVAL, 7), 20, want("retrieving from device #7 at 2400bps")},
        {"action 25", 2, act(25), 20, want("25 at 2400bps")},
        {"action 30", 2, act(30), 20, want("30 at 2400bps")},
        {"action 255", 2, act(255), 20, want("255 at 2400bps")},
        {"connection 65535", 2, act(NA_MAIN_MENU, 0, 65535), 20, want("at main menu at 65535bps")},
    };
    // downloading: the estimated time of arrival on a 12-hour clock
    const struct {
        // Minutes since midnight: 750 is 12 hours and 30 minutes, so "12:30 pm". Hour 0 is shown
        // as 12, and 12 is subtracted from hours above 12. There is no wrap at a day's end: 65535
        // is 1092 hours and 15 minutes, which gives "1080:15 pm".
        uint16_t aux;
        const char *eta;
    } etas[] = {
        {0, "12:00 am"},  {59, "12:59 am"}, {60, "01:00 am"},  {90, "01:30 am"},
        {719, "11:59 am"}, {720, "12:00 pm"}, {750, "12:30 pm"}, {779, "12:59 pm"},
        {780, "01:00 pm"}, {810, "01:30 pm"}, {1439, "11:59 pm"}, {65535, "1080:15 pm"},
    };
    // The expected time also serves as the name of the case. It follows the connection speed, not
    // the action.
    for (const auto &e : etas)
        cases.push_back({e.eta, 2, act(NA_DOWNLOADING, e.aux), 20,
                         want(std::string("downloading at 2400bps ETA ") + e.eta)});
    runlines(cases, UM_ANSI | UM_COLOR);
}

TEST(PrintNodeDat, WithoutAnsiNoSequences)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1)});
    // One record exercises the optional parts together: the anonymous name, the arrival time, a
    // public flag, a sysop flag and the error count. The caller gets the first three; level 90
    // sees the real name and the rest as well.
    node_t n = mknode(NS_IN_USE, 3, NM_ANONYMOUS | NM_USER_MSG, NA_DOWNLOADING, 14400, 750, 2);
    runlines({
        {"caller", 3, n, 20, "Node  3: UNKNOWN USER downloading at 14400bps ETA 12:30 pm (M)\r\n"},
        {"sysop", 3, n, 90, "Node  3: Bob Baker downloading at 14400bps ETA 12:30 pm (M) [A] 2 errors\r\n"},
    }, 0);
}
