// Messages between nodes and users: the files, the flags, the readers' offsets
// and limits, many senders against one reader, the node list and the dialogue.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "doorkit.h"
#include "faults.h"
#include "harness.h"
#include "nodefixture.h"
#include "platform.h"
#include "racers.h"

static std::string index4(int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = (char)((uint32_t)v >> (8 * i));
    return s;
}

static std::string pattern(size_t len)
{
    std::string s;
    for (size_t i = 0; i < len; i++)
        s += (char)('a' + i % 26);
    return s;
}

// ---- user messages ------------------------------------------------------------------

TEST(UserMessages, PutAppendsAndFlagsEveryNodeOfTheUser)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2, NM_FLAG_L), mknode(NS_WAITING_FOR_CALL, 2),
                  mknode(NS_IN_USE_HIDDEN, 2, NM_USER_MSG | NM_DO_NOT_DISTURB)});
    putsmsg(2, "\001hfirst\r\n");
    putsmsg(2, "second\r\n");
    EXPECT_EQ(show(harness_output()), "");
    EXPECT_EQ(readfile("MSGS/0002.MSG"), "\001hfirst\r\nsecond\r\n");
    EXPECT_EQ(readnode(1).misc, 0);
    EXPECT_EQ(readnode(2).misc, NM_FLAG_L | NM_USER_MSG);
    EXPECT_EQ(readnode(3).misc, 0) << "a node not in use is never flagged";
    EXPECT_EQ(readnode(4).misc, NM_USER_MSG | NM_DO_NOT_DISTURB);

    // a user on no node: the text waits, nothing is flagged
    std::string dab = readfile("NODE.DAB");
    putsmsg(12345, "five digits");
    EXPECT_EQ(readfile("MSGS/12345.MSG"), "five digits");
    EXPECT_EQ(readfile("NODE.DAB"), dab);
}

TEST(UserMessages, PutWithoutMessageDirectoryReportsAndFlagsNothing)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2)}, false);
    putsmsg(2, "lost");
    EXPECT_EQ(show(harness_output()),
              show("\aError opening/creating MSGS\\0002.MSG for creat/append access\r\r\n"));
    EXPECT_EQ(readnode(2).misc, 0);
}

TEST(UserMessages, GetShowsEmptiesAndClearsTheFlag)
{
    TestLine line;
    TempDir dir;
    // node 1 at the main menu: a line feed comes first
    NodeFiles nf({mknode(NS_IN_USE, 1, NM_USER_MSG | NM_FLAG_A, NA_MAIN_MENU), mknode(NS_IN_USE, 2)});
    writefile("MSGS/0001.MSG", "\001rhello\r\nagain\r\n");
    getsmsg(1);
    EXPECT_EQ(show(harness_output()), show("\r\n\x1b[31mhello\r\r\nagain\r\r\n"));
    EXPECT_TRUE(fileexists("MSGS/0001.MSG"));
    EXPECT_EQ(readfile("MSGS/0001.MSG"), "");
    EXPECT_EQ(readnode(1).misc, NM_FLAG_A);

    // the same with the node elsewhere and the flag already down: no line
    // feed, the flag stays as it is
    writenode(1, mknode(NS_IN_USE, 1, 0, NA_READING_MAIL));
    writefile("MSGS/0001.MSG", "plain");
    getsmsg(1);
    EXPECT_EQ(show(harness_output()), "plain");
    EXPECT_EQ(readnode(1).misc, 0);

    writenode(1, mknode(NS_IN_USE, 1, NM_USER_MSG, NA_TRANSFER_MENU));
    writefile("MSGS/0001.MSG", "xfer");
    getsmsg(1);
    EXPECT_EQ(show(harness_output()), show("\r\nxfer"));
    EXPECT_EQ(readnode(1).misc, 0);
}

TEST(UserMessages, GetOfNothingSendsNothing)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1, NM_USER_MSG, NA_MAIN_MENU)});
    getsmsg(1);  // missing
    EXPECT_EQ(show(harness_output()), "");
    writefile("MSGS/0001.MSG", "");
    getsmsg(1);  // empty
    EXPECT_EQ(show(harness_output()), "");
    EXPECT_EQ(readnode(1).misc, NM_USER_MSG) << "the flag changed with nothing shown";
}

TEST(UserMessages, GetLimitsAndOddBytes)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1, NM_USER_MSG, NA_READING_MAIL)});

    // any length is shown whole and taken: one left in the file would stay
    // there for good, with every later text behind it
    for (size_t len : {32767u, 32768u, 100000u}) {
        std::string big = pattern(len);
        writefile("MSGS/0001.MSG", big);
        writenode(1, mknode(NS_IN_USE, 1, NM_USER_MSG, NA_READING_MAIL));
        getsmsg(1);
        EXPECT_TRUE(harness_output() == big) << len;
        EXPECT_EQ(readfile("MSGS/0001.MSG"), "") << len;
        EXPECT_EQ(readnode(1).misc, 0) << len;
    }

    // a NUL ends what is shown; every byte value else passes
    writefile("MSGS/0001.MSG", std::string("ab\x7F\xFF\0cd", 7));
    getsmsg(1);
    EXPECT_EQ(show(harness_output()), show("ab\x7F\xFF"));
    EXPECT_EQ(readfile("MSGS/0001.MSG"), "");
}

// The host's directories may be spelled in any case; new files keep ours.
TEST(UserMessages, FindsTheDataDirectoryInAnyCase)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2)}, false);
    ASSERT_EQ(mkdir("data", 0777), 0);
    ASSERT_EQ(mkdir("data/msgs", 0777), 0);
    snprintf(data_dir, sizeof data_dir, "%s", "DATA\\");
    putsmsg(2, "found");
    EXPECT_EQ(readfile("data/msgs/0002.MSG"), "found");
    EXPECT_EQ(readnode(2).misc, NM_USER_MSG);
    data_dir[0] = 0;
}

// ---- node messages ------------------------------------------------------------------

TEST(NodeMessages, PutAppendsAndFlagsNodesInUseOnly)
{
    TestLine line;
    TempDir dir;
    std::vector<node_t> nodes(12, mknode(NS_WAITING_FOR_CALL));
    nodes[0] = mknode(NS_IN_USE, 1);
    nodes[1] = mknode(NS_IN_USE, 2, NM_FLAG_A);
    nodes[3] = mknode(NS_IN_USE_HIDDEN, 4);
    nodes[11] = mknode(NS_IN_USE, 3);
    NodeFiles nf(nodes);
    sys_nodes = 12;
    putnmsg(2, "one ");
    putnmsg(2, "two");
    putnmsg(3, "waiting");
    putnmsg(4, "hidden");
    putnmsg(12, "twelve");
    EXPECT_EQ(show(harness_output()), "");
    EXPECT_EQ(readfile("MSGS/N002.MSG"), "one two");
    EXPECT_EQ(readfile("MSGS/N003.MSG"), "waiting");
    EXPECT_EQ(readfile("MSGS/N004.MSG"), "hidden");
    EXPECT_EQ(readfile("MSGS/N012.MSG"), "twelve");
    EXPECT_EQ(readnode(2).misc, NM_FLAG_A | NM_NODE_MSG);
    EXPECT_EQ(readnode(3).misc, 0);
    EXPECT_EQ(readnode(4).misc, NM_NODE_MSG);
    EXPECT_EQ(readnode(12).misc, NM_NODE_MSG);
    EXPECT_EQ(readnode(1).misc, 0);
}

TEST(NodeMessages, PutWithoutMessageDirectoryGoesStraightOut)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2)}, false);
    putnmsg(2, "lost");
    EXPECT_EQ(show(harness_output()), show("Couldn't open MSGS\\N002.MSG for append\r\r\n"));
    EXPECT_EQ(readnode(2).misc, 0);
}

// node 1 reads its messages: the flag, the file and the index afterwards
struct ReadCase {
    const char *what;
    bool hasmsg;
    std::string msg;
    bool hasixb;
    std::string ixb;
    std::string shown;
    std::string ixbafter;
};

TEST(NodeMessages, GetFollowsTheIndex)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1, NM_NODE_MSG | NM_FLAG_L), mknode(NS_IN_USE, 2)});
    const std::string f250 = pattern(250);
    const std::string big = pattern(40000);
    const std::string most = pattern(32767 + 10);
    const std::string nul("one\0two", 7);
    const ReadCase cases[] = {
        {"offset 100 of 250", true, f250, true, index4(100), f250.substr(100), index4(250)},
        {"read to the end", true, f250, true, index4(250), "", index4(250)},
        {"new node", true, "\001hall\r\n", false, "", "\x1b[1mall\r\r\n", index4(7)},
        {"empty index", true, "abc", true, "", "abc", index4(3)},
        {"index of 3 bytes", true, "abc", true, std::string("\x02\0\0", 3), "abc", index4(3)},
        {"index of 1 byte", true, "abc", true, "\x01", "abc", index4(3)},
        {"index past the end", true, f250, true, index4(500), "", index4(500)},
        {"longer index keeps its tail", true, "abcdef", true, index4(2) + "tail", "cdef",
         index4(6) + "tail"},
        {"negative offset", true, "abc", true, index4(-5), "abc", index4(3)},
        {"no message file", false, "", false, "", "", ""},
        {"empty message file", true, "", true, index4(0), "", index4(0)},
        {"NUL ends the text, the index moves on", true, nul, true, index4(0), "one", index4(7)},
        {"largest pending text", true, most, true, index4(10), most.substr(10), index4(32777)},
        {"pending text of more than one piece", true, big, true, index4(0), big, index4(40000)},
    };
    for (const ReadCase &c : cases) {
        unlink("MSGS/N001.MSG");
        unlink("MSGS/N001.IXB");
        if (c.hasmsg)
            writefile("MSGS/N001.MSG", c.msg);
        if (c.hasixb)
            writefile("MSGS/N001.IXB", c.ixb);
        writenode(1, mknode(NS_IN_USE, 1, NM_NODE_MSG | NM_FLAG_L));
        curatr = 7;
        getnmsg();
        EXPECT_EQ(show(harness_output()), show(c.shown)) << c.what;
        EXPECT_EQ(show(readfile("MSGS/N001.IXB")), show(c.ixbafter)) << c.what;
        EXPECT_TRUE(fileexists("MSGS/N001.IXB")) << c.what;
        EXPECT_EQ(readfile("MSGS/N001.MSG"), c.msg) << c.what << ": the message file changed";
        EXPECT_EQ(readnode(1).misc, NM_FLAG_L) << c.what << ": the flag must be down";
    }
}

TEST(NodeMessages, GetReportsAnIndexItCannotOpen)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1, NM_NODE_MSG)});
    writefile("MSGS/N001.MSG", "waits");
    ASSERT_EQ(mkdir("MSGS/N001.IXB", 0777), 0);  // in the way of the index
    getnmsg();
    EXPECT_EQ(show(harness_output()), show("Couldn't open/create MSGS\\N001.IXB\r\r\n"));
    EXPECT_EQ(readnode(1).misc, 0) << "the flag is cleared first, whatever follows";
    EXPECT_EQ(readfile("MSGS/N001.MSG"), "waits");
}

// ---- a flood of node messages -------------------------------------------------------

// the page pause of a plain caller, as it is sent and then wiped
static const std::string PAUSED = "[Hit a key] " + [] {
    std::string wipe;
    for (int i = 0; i < 12; i++)
        wipe += "\b \b";
    return wipe;
}();

// what the caller's line shows with every page pause taken out
static std::string unpaused(std::string out)
{
    for (size_t at; (at = out.find(PAUSED)) != std::string::npos;)
        out.erase(at, PAUSED.size());
    return out;
}

static std::string ixbof(int node)
{
    char name[32];
    snprintf(name, sizeof name, "MSGS/N%03d.IXB", node);
    return readfile(name);
}

// 300 ordinary messages from node 2, over 32 KB in all: one reading shows
// every one of them once, in order, a screenful at a time.
TEST(NodeMessages, AFloodIsShownWholeAndInOrder)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2)});
    user_misc = 0;
    std::string sent;
    for (int i = 1; i <= 300; i++) {
        char msg[160];
        snprintf(msg, sizeof msg, "Node  2: Alice Archer sent you a message:\r\nflood %03d %s\r\n", i,
                 pattern(40 + i % 30).c_str());
        putnmsg(1, msg);
        sent += msg;
    }
    ASSERT_GT(sent.size(), 32768u);
    ASSERT_EQ(readfile("MSGS/N001.MSG"), sent);
    ASSERT_EQ(show(harness_output()), "") << "no sender refused";
    harness_keys(std::string(600 / 23 + 1, ' '));  // every page pause
    getnmsg();
    std::string out = harness_output();
    std::string want;
    for (char c : sent)
        want += c == '\n' ? std::string("\r\n") : std::string(1, c);  // the line's own CR LF
    EXPECT_TRUE(unpaused(out) == want) << "shown " << out.size() << " bytes of " << want.size();
    EXPECT_EQ(show(ixbof(1)), show(index4((int32_t)sent.size())));
    EXPECT_EQ(readnode(1).misc, 0);
    getnmsg();
    EXPECT_EQ(show(harness_output()), "") << "nothing twice";
}

static void readmessages() { getnmsg(); }

// A caller who hangs up at a page pause inside his messages has seen all
// the index passes: the next reading shows the rest, and nothing twice.
TEST(NodeMessages, HangUpAtAPausePartWayLeavesTheRestForNextTime)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1, NM_NODE_MSG), mknode(NS_IN_USE, 2)});
    std::string text;
    std::vector<size_t> ends;  // where each line ends in the file
    for (int i = 1; i <= 60; i++) {
        text += "line " + std::to_string(i) + "\001h\r\n";  // a code a plain caller is sent nothing of
        ends.push_back(text.size());
    }
    // a Ctrl-A P pauses too
    text += "pause here\001Pthen this\r\n";
    writefile("MSGS/N001.MSG", text);
    struct {
        const char *what;
        std::string keys;  // before the hang-up
        size_t shownto;    // the end of what the first reading shows
    } cases[] = {
        {"at the first pause", "", ends[22]},
        {"at the second pause", " ", ends[45]},
        {"at the Ctrl-A P", "  ", text.find("\001Pthen") + 2},
    };
    for (auto &c : cases) {
        harness_start();
        user_misc = 0;
        unlink("MSGS/N001.IXB");
        harness_keys(c.keys);
        harness_hangup();
        int st = inchild(readmessages, 10);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.what << ": status " << st;
        std::string first = unpaused(harness_output());
        EXPECT_EQ(show(ixbof(1)), show(index4((int32_t)c.shownto))) << c.what;

        harness_start();
        user_misc = 0;
        harness_keys(std::string(10, ' '));
        getnmsg();
        std::string rest = unpaused(harness_output());
        std::string all;
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\001')
                i++;  // the code and its letter show nothing
            else
                all += text[i] == '\n' ? std::string("\r\n") : std::string(1, text[i]);
        }
        // the first reading ends in the pause prompt it hung up at
        std::string prompt = "[Hit a key] ";
        ASSERT_GE(first.size(), prompt.size()) << c.what;
        EXPECT_EQ(first.substr(first.size() - prompt.size()), prompt) << c.what << show(first);
        EXPECT_EQ(show(first.substr(0, first.size() - prompt.size()) + rest), show(all)) << c.what;
        EXPECT_EQ(show(ixbof(1)), show(index4((int32_t)text.size()))) << c.what;
    }
}

// A sender adds nothing to a node whose unread text would go over 64 KB,
// and is told so; what the node has read does not count.
TEST(NodeMessages, SenderIsRefusedWhileTooMuchWaits)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2)});
    user_misc = 0;
    const std::string msg = "hello\r\n";  // 7 bytes
    struct {
        const char *what;
        size_t length;
        int32_t index;  // -1: none
        bool refused;
    } cases[] = {
        {"room for it", 65536 - 7, -1, false},
        {"one byte over", 65536 - 6, -1, true},
        {"far over", 200000, 0, true},
        {"over, but mostly read", 200000, 200000 - 1000, false},
        {"an index past the end", 70000, 90000, false},
    };
    for (auto &c : cases) {
        std::string before = pattern(c.length);
        writefile("MSGS/N002.MSG", before);
        unlink("MSGS/N002.IXB");
        if (c.index >= 0)
            writefile("MSGS/N002.IXB", index4(c.index));
        putnmsg(2, msg.c_str());
        std::string out = harness_output();
        if (c.refused) {
            EXPECT_EQ(show(out), show("\r\r\nNode 2 has too many messages waiting\r\r\n")) << c.what;
            EXPECT_TRUE(readfile("MSGS/N002.MSG") == before) << c.what;
            EXPECT_EQ(readnode(2).misc, 0) << c.what;
        } else {
            EXPECT_EQ(show(out), "") << c.what;
            EXPECT_TRUE(readfile("MSGS/N002.MSG") == before + msg) << c.what;
            EXPECT_EQ(readnode(2).misc, NM_NODE_MSG) << c.what;
        }
        writenode(2, mknode(NS_IN_USE, 2));
    }
}

// ---- many senders, one reader -------------------------------------------------------
//
// Sender processes, each with its own open of NODE.DAB, send numbered texts
// "<k.i>" while this process reads them as the receiving node; the reader must
// show every text exactly once, and each sender's texts in the order sent.

static const std::regex TOKEN("<[0-9]+\\.[0-9]+>");

struct Race {
    std::string texts;    // the texts the reader showed, in order
    std::string reports;  // everything else the reader showed
    std::string senders;  // what the senders showed
    bool alldone = true;  // every sender sent all its texts
};

static Race race(int kids, int each, void (*send)(const char *), void (*receive)())
{
    Race r;
    auto ready = [](int k) {
        char outname[32];
        snprintf(outname, sizeof outname, "sender%d.out", k);
        int keys[2];
        int out = open(outname, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || pipe(keys) != 0)
            return false;
        plat_setio(keys[0], out);
        nodefile = plat_sopen("NODE.DAB", O_RDWR, SH_DENYNONE);
        node_num = (uint8_t)(2 + k % 2);
        return nodefile >= 0;
    };
    auto run = [&](int k) {
        for (int i = 0; i < each; i++) {
            char msg[32];
            snprintf(msg, sizeof msg, "<%d.%d>", k, i);
            lncntr = 0;  // reports must not run into a page pause
            send(msg);
        }
        plat_flush();
        return 100;  // all sent
    };
    Racers senders;
    if (!racers_start(senders, kids, ready, run)) {
        r.alldone = false;
        return r;
    }
    racers_go(senders);  // all senders go at once

    // read until every sender is done, then once more for the last ones
    std::string shown;
    while (racers_running(senders) > 0) {
        lncntr = 0;
        receive();
        shown += harness_output();
    }
    for (int k = 0; k < kids; k++)
        if (racers_code(senders, k) != 100)
            r.alldone = false;
    receive();
    shown += harness_output();

    // The reader's own reports (a record or a file held a little too long by
    // a sender) may come between the texts.
    size_t pos = 0;
    for (auto it = std::sregex_iterator(shown.begin(), shown.end(), TOKEN); it != std::sregex_iterator();
         ++it) {
        r.reports += shown.substr(pos, (size_t)it->position() - pos);
        r.texts += it->str();
        pos = (size_t)(it->position() + it->length());
    }
    r.reports += shown.substr(pos);
    for (int k = 0; k < kids; k++) {
        char outname[32];
        snprintf(outname, sizeof outname, "sender%d.out", k);
        r.senders += readfile(outname);
    }
    return r;
}

// every sender's texts once each, in its order
static void expectall(const std::string &texts, int kids, int each)
{
    std::vector<int> next((size_t)kids, 0);
    int count = 0;
    for (auto it = std::sregex_iterator(texts.begin(), texts.end(), TOKEN); it != std::sregex_iterator();
         ++it) {
        int k, i;
        ASSERT_EQ(sscanf(it->str().c_str(), "<%d.%d>", &k, &i), 2);
        ASSERT_TRUE(k >= 0 && k < kids) << it->str();
        EXPECT_EQ(i, next[(size_t)k]) << "sender " << k << ": lost, repeated or out of order";
        next[(size_t)k] = i + 1;
        count++;
    }
    EXPECT_EQ(count, kids * each);
}

static void sendtonode1(const char *msg) { putnmsg(1, msg); }
static void sendtouser1(const char *msg) { putsmsg(1, msg); }
static void getusermsgs() { getsmsg(1); }

TEST(MessageRace, NodeMessagesNothingLostNothingTwice)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2), mknode(NS_IN_USE, 3)});
    sys_nodes = 3;
    const int KIDS = 8, EACH = 30;
    Race r = race(KIDS, EACH, sendtonode1, getnmsg);
    EXPECT_TRUE(r.alldone) << "a sender ended early";
    std::string file = readfile("MSGS/N001.MSG");
    EXPECT_EQ(r.texts, file) << "what was shown is not the file, once, in order";
    EXPECT_EQ(readfile("MSGS/N001.IXB"), index4((int32_t)file.size()));
    expectall(file, KIDS, EACH);
    // contention may cost a warning, never a text
    EXPECT_EQ(r.senders.find("Couldn't"), std::string::npos) << show(r.senders);
    EXPECT_EQ(r.reports.find("Couldn't"), std::string::npos) << show(r.reports);
    RecordProperty("reader_reports", show(r.reports));
    RecordProperty("sender_reports", show(r.senders));
}

// The user file is read and emptied while others append: a text appended in
// between would be emptied away unread.
TEST(MessageRace, UserMessagesNothingLostNothingTwice)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1, 0, NA_READING_MAIL), mknode(NS_IN_USE, 2), mknode(NS_IN_USE, 3)});
    sys_nodes = 3;
    const int KIDS = 8, EACH = 30;
    Race r = race(KIDS, EACH, sendtouser1, getusermsgs);
    EXPECT_TRUE(r.alldone) << "a sender ended early";
    expectall(r.texts, KIDS, EACH);
    EXPECT_EQ(readfile("MSGS/0001.MSG"), "");
    EXPECT_EQ(r.senders.find("Error opening"), std::string::npos) << show(r.senders);
    EXPECT_EQ(r.senders.find("bytes to MSGS"), std::string::npos) << show(r.senders);
    EXPECT_EQ(r.reports.find("Error opening"), std::string::npos) << show(r.reports);
    RecordProperty("reader_reports", show(r.reports));
    RecordProperty("sender_reports", show(r.senders));
}

// ---- the node list ----------------------------------------------------------------------

TEST(WhosOnline, ListsOtherNodesInUseAndSetsTheDefault)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_WAITING_FOR_CALL), mknode(NS_IN_USE_HIDDEN, 3),
                  mknode(NS_IN_USE, 4, 0, NA_MAIN_MENU, 1200)});
    // the first line starts from attribute 7, the others from the green
    // the line before ends in
    const std::string first = "\x1b[1m", next = "\x1b[1m\x1b[37m";
    const std::string n1 = "Node  1: \x1b[0m\x1b[32m\x1b[1mTest Caller\x1b[0m\x1b[32m at main menu locally\r\n";
    const std::string n3 = "Node  3: \x1b[0m\x1b[32m\x1b[1mBob Baker\x1b[0m\x1b[32m at main menu locally [Q]\r\n";
    const std::string n4 = "Node  4: \x1b[0m\x1b[32m\x1b[1mCarol Cole\x1b[0m\x1b[32m at main menu at 1200bps\r\n";

    EXPECT_EQ(whos_online(0), 1);
    EXPECT_EQ(show(harness_output()), show("\r\n" + first + n4));
    EXPECT_EQ(lastnodemsg, 4);

    lastnodemsg = 0;
    user_ml = 90;
    curatr = 7;
    EXPECT_EQ(whos_online(1), 2) << "our own node is listed but never counted";
    EXPECT_EQ(show(harness_output()), show("\r\n" + first + n1 + next + n3 + next + n4));
    EXPECT_EQ(lastnodemsg, 3);

    lastnodemsg = 2;  // a default already there stays
    curatr = 7;
    EXPECT_EQ(whos_online(0), 2);
    harness_output();
    EXPECT_EQ(lastnodemsg, 2);
}

// The list asks the file system the same few things however many nodes there
// are: one read of the node records, one of the names they show, and the
// name file kept open from the first list on.
TEST(WhosOnline, FixedNumberOfFileCallsWhateverTheNodes)
{
    int calls[2][2];  // [4 or 250 nodes][first list, second list]
    const int sizes[2] = {4, 250};
    for (int s = 0; s < 2; s++) {
        TestLine line;
        TempDir dir;
        std::vector<node_t> nodes;
        for (int n = 1; n <= sizes[s]; n++)
            nodes.push_back(mknode(NS_IN_USE, (uint16_t)(1 + n % 4)));
        NodeFiles nf(nodes);
        sys_nodes = (uint8_t)sizes[s];
        user_rows = 0;  // no page pauses in the long list
        for (int pass = 0; pass < 2; pass++) {
            Faults f;
            EXPECT_EQ(whos_online(0), sizes[s] - 1);
            std::string out = harness_output();
            calls[s][pass] = 0;
            for (const fault_call &c : fault_log())
                if (c.path.rfind("pipe:", 0) != 0)  // the caller's line is no file
                    calls[s][pass]++;
            char last[40];
            snprintf(last, sizeof last, "Node %2d: ", sizes[s]);
            size_t at = out.find(last);
            ASSERT_NE(at, std::string::npos) << sizes[s];
            EXPECT_NE(out.find(FIXTURE_NAMES[sizes[s] % 4], at), std::string::npos)
                << "the last node's user";
        }
    }
    EXPECT_EQ(calls[1][0], calls[0][0]) << "first list: 250 nodes against 4";
    EXPECT_EQ(calls[1][1], calls[0][1]) << "later list: 250 nodes against 4";
    EXPECT_LE(calls[1][1], 10);
    RecordProperty("first_list_calls", calls[1][0]);
    RecordProperty("later_list_calls", calls[1][1]);
}

TEST(WhosOnline, NobodyElse)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_OFFLINE), mknode(NS_IN_USE_HIDDEN, 3)});
    sys_nodes = 3;
    EXPECT_EQ(whos_online(0), 0);
    EXPECT_EQ(show(harness_output()), show("\r\nNo other active nodes.\r\r\n"));
    EXPECT_EQ(lastnodemsg, 0);
}

// A host with no data directory: no message file is read or written, no
// flag changes, and every name is unknown.
TEST(NoDataDirectory, NoMessageFilesAndUnknownNames)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1, NM_NODE_MSG | NM_USER_MSG), mknode(NS_IN_USE, 2)});
    sys_nodes = 2;
    writefile("MSGS/N001.MSG", "waiting");
    writefile("MSGS/0001.MSG", "waiting too");
    sys_lacks = SL_DATADIR;
    std::string dab = readfile("NODE.DAB");
    putnmsg(2, "lost");
    putsmsg(2, "lost");
    getnmsg();
    getsmsg(1);
    EXPECT_STREQ(username(2), "UNKNOWN USER");
    EXPECT_EQ(show(harness_output()), "");
    EXPECT_FALSE(fileexists("MSGS/N002.MSG"));
    EXPECT_FALSE(fileexists("MSGS/0002.MSG"));
    EXPECT_FALSE(fileexists("MSGS/N001.IXB"));
    EXPECT_EQ(readfile("MSGS/0001.MSG"), "waiting too");
    EXPECT_EQ(readfile("NODE.DAB"), dab);
    curatr = 7;
    EXPECT_EQ(whos_online(0), 1);
    EXPECT_NE(harness_output().find("UNKNOWN USER"), std::string::npos);
    sys_lacks = 0;
}

// ---- the dialogue -------------------------------------------------------------------------

static std::string tonode(const char *node, const char *from, const char *text)
{
    return std::string("\a\001_\001w\001hNode ") + node + ": \001g" + from +
           "\001n\001g sent you a message:\r\n\001w\001h\001" "4" + text + "\001n\r\n";
}

static std::string toall(const char *node, const char *from, const char *text)
{
    return std::string("\a\001_\001w\001hNode ") + node + ": \001g" + from +
           "\001n\001g sent all nodes a message:\r\n\001w\001h\001" "4" + text + "\001n\r\n";
}

static std::string msgfiles()
{
    std::string s;
    for (int n = 1; n <= 4; n++) {
        char name[32];
        snprintf(name, sizeof name, "MSGS/N%03d.MSG", n);
        if (fileexists(name))
            s += std::string(name) + "=" + show(readfile(name)) + ";";
    }
    return s;
}

struct Dialogue {
    const char *what;
    int8_t ml;
    uint16_t ownmisc;     // misc of our node 1
    uint16_t misc2;       // misc of node 2 (Alice)
    uint8_t status4;      // status of node 4 (Carol)
    uint8_t lastnode;     // lastnodemsg before
    const char *keys;
    std::string files;    // message files afterwards
    const char *said;     // a text the dialogue must have shown ("" for none)
    uint8_t lastafter;
    uint16_t flags[4];    // misc of nodes 1 to 4 afterwards
};

TEST(NodeMsg, DialoguePaths)
{
    const uint16_t M = NM_NODE_MSG, P = NM_DO_NOT_DISTURB, A = NM_ANONYMOUS;
    const std::string hi2 = "MSGS/N002.MSG=" + show(tonode(" 1", "Test Caller", "Hi there")) + ";";
    const Dialogue cases[] = {
        {"Enter takes the default", 10, 0, 0, NS_WAITING_FOR_CALL, 0, "\rHi there\r", hi2, "[2]: ", 2,
         {0, M, 0, 0}},
        {"typed node", 10, 0, 0, NS_WAITING_FOR_CALL, 0, "3Hi Bob\r",
         "MSGS/N003.MSG=" + show(tonode(" 1", "Test Caller", "Hi Bob")) + ";", "[2]: ", 3, {0, 0, M, 0}},
        {"default from the last dialogue", 10, 0, 0, NS_WAITING_FOR_CALL, 3, "\rHi there\r",
         "MSGS/N003.MSG=" + show(tonode(" 1", "Test Caller", "Hi there")) + ";", "[3]: ", 3,
         {0, 0, M, 0}},
        {"default no longer in use", 10, 0, 0, NS_WAITING_FOR_CALL, 4, "\rHi there\r", hi2, "[2]: ", 2,
         {0, M, 0, 0}},
        {"own node", 10, 0, 0, NS_WAITING_FOR_CALL, 0, "1", "",
         "\r\r\nThere's no need to send a message to yourself.\r\r\n", 1, {0, 0, 0, 0}},
        {"node not in use", 10, 0, 0, NS_WAITING_FOR_CALL, 0, "4", "", "Node 4 is not in use.\r\r\n", 4,
         {0, 0, 0, 0}},
        {"hidden node to a caller", 10, 0, 0, NS_IN_USE_HIDDEN, 0, "4", "", "Node 4 is not in use.\r\r\n",
         4, {0, 0, 0, 0}},
        {"sysop to a waiting node: text, no flag", 95, 0, 0, NS_WAITING_FOR_CALL, 0, "4Wake up\r",
         "MSGS/N004.MSG=" + show(tonode(" 1", "Test Caller", "Wake up")) + ";", "", 4, {0, 0, 0, 0}},
        {"sysop to a hidden node", 95, 0, 0, NS_IN_USE_HIDDEN, 0, "4psst\r",
         "MSGS/N004.MSG=" + show(tonode(" 1", "Test Caller", "psst")) + ";", "", 4, {0, 0, 0, M}},
        {"do not disturb", 10, 0, P, NS_WAITING_FOR_CALL, 0, "2", "", "Don't bug Alice Archer.", 2,
         {0, P, 0, 0}},
        {"do not disturb, anonymous", 10, 0, P | A, NS_WAITING_FOR_CALL, 0, "2", "",
         "Don't bug UNKNOWN USER.", 2, {0, P | A, 0, 0}},
        {"sysop past do not disturb", 95, 0, P, NS_WAITING_FOR_CALL, 0, "2Hi there\r", hi2, "", 2,
         {0, P | M, 0, 0}},
        {"anonymous sender", 10, A, 0, NS_WAITING_FOR_CALL, 0, "2hush\r",
         "MSGS/N002.MSG=" + show(tonode(" 1", "UNKNOWN USER", "hush")) + ";", "", 2, {A, M, 0, 0}},
        {"empty line sends nothing", 10, 0, 0, NS_WAITING_FOR_CALL, 0, "2\r\r", "", "Message: ", 2,
         {0, 0, 0, 0}},
        {"quit", 10, 0, 0, NS_WAITING_FOR_CALL, 0, "q", "", "uit [2]: \x1b[0m\x1b[1mQ", 2, {0, 0, 0, 0}},
        {"all, caller", 10, 0, 0, NS_IN_USE_HIDDEN, 0, "Ahello all\r",
         "MSGS/N002.MSG=" + show(toall(" 1", "Test Caller", "hello all")) + ";MSGS/N003.MSG=" +
             show(toall(" 1", "Test Caller", "hello all")) + ";",
         "", 2, {0, M, M, 0}},
        // the first Enter is the A's own, typed after it as after every menu key
        {"all, empty line", 10, 0, 0, NS_IN_USE, 0, "a\r\r", "", "Message: ", 2, {0, 0, 0, 0}},
    };
    for (const Dialogue &c : cases) {
        TestLine line;
        TempDir dir;
        // node 2 (Alice) and node 3 (Bob) in use, node 4 (Carol) as the case says
        NodeFiles nf({mknode(NS_IN_USE, 1, c.ownmisc), mknode(NS_IN_USE, 2, c.misc2),
                      mknode(NS_IN_USE, 3),
                      mknode(c.status4, 4)});
        user_ml = c.ml;
        lastnodemsg = c.lastnode;
        snprintf(wordwrap, sizeof wordwrap, "%s", "carried");
        harness_keys(c.keys);
        nodemsg();
        std::string out = harness_output();
        EXPECT_EQ(msgfiles(), c.files) << c.what;
        if (*c.said) {
            EXPECT_NE(out.find(c.said), std::string::npos) << c.what << ": " << show(out);
        }
        EXPECT_EQ(lastnodemsg, c.lastafter) << c.what;
        for (int n = 1; n <= 4; n++)
            EXPECT_EQ(readnode(n).misc, c.flags[n - 1]) << c.what << ", node " << n;
        EXPECT_EQ(wordwrap[0], 0) << c.what;
        EXPECT_EQ(out.find("carried"), std::string::npos) << c.what << ": a carried word was shown";
    }
}

TEST(NodeMsg, PromptAndRefusalBytes)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2), mknode(NS_IN_USE, 3),
                  mknode(NS_WAITING_FOR_CALL, 4)});
    harness_keys("4");
    nodemsg();
    std::string out = harness_output();
    // from the green of the list: ^An^Ag, then ^Aw^Ah around each hot key
    const std::string prompt =
        "\r\r\n\x1b[0m\x1b[32mNumber of node to send message to, \x1b[0m\x1b[1mA\x1b[0m\x1b[32mll, or "
        "\x1b[0m\x1b[1mQ\x1b[0m\x1b[32muit [2]: \x1b[0m\x1b[1m";
    size_t at = out.find(prompt);
    ASSERT_NE(at, std::string::npos) << show(out);
    EXPECT_EQ(show(out.substr(at + prompt.size())),
              show("4\x1b[0m\r\n\r\r\n\x1b[1mNode 4 is not in use.\r\r\n"));
}

TEST(NodeMsg, AloneEndsWithoutAPrompt)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_WAITING_FOR_CALL), mknode(NS_IN_USE_HIDDEN, 3),
                  mknode(NS_OFFLINE)});
    nodemsg();
    EXPECT_EQ(show(harness_output()), show("\r\nNo other active nodes.\r\r\n"));
    EXPECT_EQ(msgfiles(), "");
    EXPECT_EQ(lastnodemsg, 0);
}

TEST(NodeMsg, AllNodesByCallerAndSysop)
{
    for (int8_t ml : {10, 95}) {
        TestLine line;
        TempDir dir;
        // node 3 sends; node 1 hidden, node 2 in use, node 4 do-not-disturb
        NodeFiles nf({mknode(NS_IN_USE_HIDDEN, 1), mknode(NS_IN_USE, 2), mknode(NS_IN_USE, 3),
                      mknode(NS_IN_USE, 4, NM_DO_NOT_DISTURB)});
        node_num = 3;
        user_ml = ml;
        harness_keys("Ahi\r");
        nodemsg();
        harness_output();
        std::string want = show(toall(" 3", "Test Caller", "hi"));
        std::string files;
        if (ml >= 90)
            files += "MSGS/N001.MSG=" + want + ";";
        files += "MSGS/N002.MSG=" + want + ";";
        if (ml >= 90)
            files += "MSGS/N004.MSG=" + want + ";";
        EXPECT_EQ(msgfiles(), files) << "level " << (int)ml;
        EXPECT_EQ(readnode(3).misc, 0) << "the sender's own node got it";
    }
}

// Who a caller reaches, by the status and do-not-disturb of node 2, for a
// caller and a sysop: in the node list, with a message to all nodes, and
// with a message to that one node.
struct Reach {
    uint8_t status;
    bool sysop, dnd;
    bool listed, toall;
    const char *toone;  // "sent", or the refusal shown
};

TEST(NodeMsg, WhoIsReachedByStatusLevelAndDoNotDisturb)
{
    const char *notinuse = "Node 2 is not in use.", *dontbug = "Don't bug Alice Archer.";
    const Reach cases[] = {
        {NS_IN_USE, false, false, true, true, "sent"},
        {NS_IN_USE, false, true, true, false, dontbug},
        {NS_IN_USE_HIDDEN, false, false, false, false, notinuse},
        {NS_IN_USE_HIDDEN, false, true, false, false, notinuse},
        {NS_WAITING_FOR_CALL, false, false, false, false, notinuse},
        {NS_WAITING_FOR_CALL, false, true, false, false, notinuse},
        {NS_IN_USE, true, false, true, true, "sent"},
        {NS_IN_USE, true, true, true, true, "sent"},
        {NS_IN_USE_HIDDEN, true, false, true, true, "sent"},
        {NS_IN_USE_HIDDEN, true, true, true, true, "sent"},
        {NS_WAITING_FOR_CALL, true, false, false, false, "sent"},
        {NS_WAITING_FOR_CALL, true, true, false, false, "sent"},
    };
    for (const Reach &c : cases) {
        std::string what = "status " + std::to_string(c.status) + (c.sysop ? ", sysop" : ", caller") +
                           (c.dnd ? ", do not disturb" : "");
        for (const char *keys : {"Ahi\r", "2hi\r"}) {
            TestLine line;
            TempDir dir;
            // node 3 in use, so the dialogue always has somebody to list
            NodeFiles nf({mknode(NS_IN_USE, 1), mknode(c.status, 2, c.dnd ? NM_DO_NOT_DISTURB : 0),
                          mknode(NS_IN_USE, 3), mknode(NS_WAITING_FOR_CALL, 4)});
            user_ml = c.sysop ? 95 : 10;
            harness_keys(keys);
            nodemsg();
            std::string out = harness_output();
            std::string got = readfile("MSGS/N002.MSG");
            EXPECT_EQ(out.find("Node  2: ") != std::string::npos, c.listed) << what << ": " << show(out);
            if (keys[0] == 'A') {
                EXPECT_EQ(got.find("sent all nodes a message") != std::string::npos, c.toall) << what;
            } else if (strcmp(c.toone, "sent") == 0) {
                EXPECT_NE(got.find("sent you a message"), std::string::npos) << what;
            } else {
                EXPECT_EQ(got, "") << what;
                EXPECT_NE(out.find(c.toone), std::string::npos) << what << ": " << show(out);
            }
        }
    }
}
