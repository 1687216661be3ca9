// Menu and number prompts, the mode filter, the key ring and the saved-line stack.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstring>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "doorkit.h"
#include "platform.h"
#include "harness.h"

namespace {

struct NumCase {
    int max;
    std::string keys;
    int result;
    const char *echo;
};

TEST(Getnum, DigitRulesAndEnds)
{
    const NumCase cases[] = {
        {100, "100", 100, "100\r\n"},
        {100, "5\r", 5, "5\r\n"},
        {100, "50", 50, "50\r\n"},
        {100, "05\r", 5, "5\r\n"},           // a leading 0 is ignored
        {100, "101\r", 10, "10\r\n"},        // 101 > 100: the last 1 is ignored
        {100, "1010", 100, "100\r\n"},
        {20, "3", 3, "3\r\n"},
        {20, "20", 20, "20\r\n"},
        {20, "21\r", 2, "2\r\n"},
        {20, "q", -1, "Q\r\n"},
        {20, "1Q", -1, "1Q\r\n"},
        {20, seq(CTRL_C), -1, "\r\n"},
        {20, "\r", 0, "\r\n"},
        {20, "\b1\b\b2\r", 2, "1\b \b2\r\n"},  // backspace only with digits typed
        {20, "x!\xe9\r", 0, "\r\n"},          // other keys and high bytes ignored
    };
    for (const auto &c : cases) {
        TestLine line;
        harness_keys(c.keys);
        EXPECT_EQ(getnum(c.max), c.result) << show(c.keys);
        EXPECT_EQ(show(harness_output()), show(c.echo)) << show(c.keys);
    }
}

struct KeysCase {
    const char *set;
    int max;
    const char *keys;
    int result;
    const char *echo;
};

TEST(Getkeys, MenuChoicesAndNumbers)
{
    const KeysCase cases[] = {
        {"QA", 20, "a", 'A', "A\r\n"},
        {"QA", 20, "5", 5 | GK_NUMBER, "5\r\n"},
        {"QA", 20, "1\r", 1 | GK_NUMBER, "1\r\n"},
        {"QA", 20, "15", 15 | GK_NUMBER, "15\r\n"},
        {"QA", 20, "\r", 0, "\r\n"},
        {"QA", 20, "1a\b" "a", 'A', "1\b \bA\r\n"},  // A ignored while a digit stands
        {"vnq", 0, "\r5xn", 'N', "N\r\n"},          // max 0: Enter and digits ignored
    };
    for (const auto &c : cases) {
        TestLine line;
        char set[16];
        snprintf(set, sizeof set, "%s", c.set);
        harness_keys(c.keys);
        EXPECT_EQ(getkeys(set, c.max), c.result) << show(c.keys);
        EXPECT_EQ(show(harness_output()), show(c.echo)) << show(c.keys);
    }
}

TEST(Getkeys, UpcasesItsSetInPlace)
{
    TestLine line;
    char set[] = "qa";
    harness_keys("Q");
    EXPECT_EQ(getkeys(set, 0), 'Q');
    EXPECT_STREQ(set, "QA");
}

TEST(Getkey, ModeFilter)
{
    struct {
        int mode;
        const char *keys;
        const char *returned;
    } cases[] = {
        {KM_DIGITS, "a1!\r\b\xe9", "1\r\b\xe9"},
        {KM_LETTERS, "1a-Z\r", "aZ\r"},
        {KM_UPCASE, "ab\xe9", "AB\xe9"},
        {0, "\n\nx", "x"},  // a line feed never arrives
    };
    for (const auto &c : cases) {
        TestLine line;
        harness_keys(c.keys);
        std::string got;
        for (size_t n = std::string(c.returned).size(); n > 0; n--)
            got += getkey(c.mode);
        EXPECT_EQ(show(got), show(c.returned)) << c.mode;
    }
}

// The key wait sleeps until the next limit can fall due, in whole seconds,
// and never longer than a minute.
TEST(Keywait, SleepsUntilTheNextLimitFallsDue)
{
    struct {
        const char *name;
        int warn, timeout;  // sec_warn, sec_timeout
        int ml;             // user_ml
        int left;           // timeleft
        long used;          // seconds since starttime
        long idle;          // seconds since this getkey began
        bool warned;
        int ms;
    } cases[] = {
        {"start-up limits", 60, 120, 10, 3600, 0, 0, false, 60000},
        {"the bells first", 10, 20, 10, 3600, 0, 0, false, 10000},
        {"a second before the bells", 10, 20, 10, 3600, 0, 9, false, 1000},
        {"the bells due", 10, 20, 10, 3600, 0, 10, false, 0},
        {"after the bells, the end", 10, 20, 10, 3600, 0, 12, true, 8000},
        {"the end due", 10, 20, 10, 3600, 0, 20, true, 0},
        // the caller's time is up once more than timeleft seconds have passed
        {"the caller's time first", 60, 120, 10, 30, 25, 0, false, 6000},
        {"the last second of the caller's time", 60, 120, 10, 30, 30, 0, false, 1000},
        {"the caller's time past", 60, 120, 10, 30, 31, 0, false, 0},
        {"a sysop has no time limit", 10, 20, 90, 30, 30, 0, false, 10000},
        {"long limits: a look once a minute", 600, 1200, 10, 3600, 0, 0, false, 60000},
        {"clock set back", 10, 20, 10, 3600, 0, -100, false, 60000},
        {"65536 seconds count as past both", 10, 20, 90, 3600, 0, 65536, true, 0},
    };
    TestLine line;
    const long now = 1000000;
    for (const auto &c : cases) {
        sec_warn = (uint16_t)c.warn;
        sec_timeout = (uint16_t)c.timeout;
        user_ml = (int8_t)c.ml;
        timeleft = (uint16_t)c.left;
        starttime = now - c.used;
        EXPECT_EQ(keywait(now, now - c.idle, c.warned), c.ms) << c.name;
    }
}

TEST(Ungetkey, PushedKeysComeFirstAndTheRingNeverOverflows)
{
    TestLine line;
    harness_keys("z");
    ungetkey('a');
    ungetkey('b');
    EXPECT_EQ(getkey(0), 'a');
    EXPECT_EQ(getkey(0), 'b');
    EXPECT_EQ(getkey(0), 'z');
    for (int i = 0; i < 300; i++)
        ungetkey('k');
    int n = 0;
    while (keybufbot != keybuftop) {
        EXPECT_EQ(inkey(), 'k');
        n++;
    }
    EXPECT_EQ(n, 255);
}

TEST(Inkey, CtrlUSavesAndRedrawsTheInterruptedLine)
{
    TestLine line;
    sys_nodes = 0;  // nobody else on the system: the list is one line
    bputs("\1hPartial");
    harness_output();
    harness_keys(seq(CTRL_U, "x"));
    EXPECT_EQ(getkey(0), 'x');
    // line feed, the node list, line feed, the line again in its first colour
    EXPECT_EQ(show(harness_output()), show("\r\n\r\n\x1b[0mNo other active nodes.\r\r\n\r\n"
                                           "\x1b[1mPartial"));
    EXPECT_EQ(slcnt, 0);
    // the copy holds the escapes as sent; curatr is what they leave the terminal in
    EXPECT_EQ(curatr, 0x0F);
}

}  // namespace

// ---- interruptions against the real node list and dialogue ----------------------

#include "nodefixture.h"

namespace {

TEST(Inkey, CtrlPInsideTheDialogueIsSwallowedAndCtrlUWorks)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2), mknode(NS_WAITING_FOR_CALL),
                  mknode(NS_WAITING_FOR_CALL)});
    bputs("Choice: ");
    harness_output();
    // Ctrl-P opens the dialogue; inside it Ctrl-P does nothing and Ctrl-U
    // lists the nodes and draws the node prompt again; then node 2, a line
    harness_keys(seq(CTRL_P, CTRL_P, CTRL_U, "2Hello\rz"));
    EXPECT_EQ(getkey(0), 'z');
    std::string out = harness_output();
    EXPECT_EQ(show(readfile("MSGS/N002.MSG")),
              show("\a\1_\1w\1hNode  1: \1gTest Caller\1n\1g sent you a message:\r\n"
                   "\1w\1h\1" "4Hello\1n\r\n"));
    // one prompt of the dialogue, drawn once more after the Ctrl-U list
    const std::string prompt = "Number of node to send message to";
    size_t first = out.find(prompt);
    ASSERT_NE(first, std::string::npos) << show(out);
    EXPECT_EQ(out.find(prompt, first + 1), out.rfind(prompt));
    EXPECT_NE(out.rfind(prompt), first);
    // the Ctrl-U list shows this node too (listself), the dialogue's does not
    EXPECT_EQ(out.find("Node  1: "), out.rfind("Node  1: "));
    EXPECT_NE(out.find("Node  1: "), std::string::npos);
    // and the interrupted line comes back last
    EXPECT_EQ(out.substr(out.size() - 8), "Choice: ");
    EXPECT_EQ(slcnt, 0);
}

// A host with no node file: Ctrl-U and Ctrl-P answer with one line and the
// interrupted line comes back. With the node file but no data directory the
// list is there, but nothing can be sent.
TEST(Inkey, WhatAHostDoesNotKeepIsSaidInOneLine)
{
    // bputs sends the line end as CR, CR LF, as every line end of the runtime
    const std::string none = "\r\r\nNode information is not available on this system\r\r\n";
    const std::string nomsgs = "\r\r\nNode messages are not available on this system\r\r\n";
    struct {
        uint8_t lacks;
        const char *keys;
        std::string said;  // before the line drawn again, for each key
    } cases[] = {
        {SL_NODEFILE, "\x15", none},
        {SL_NODEFILE, "\x10", none},
        {SL_NODEFILE, "\x1e", none},
        {SL_NODEFILE | SL_DATADIR, "\x10", none},
        {SL_DATADIR, "\x10", nomsgs},
    };
    for (auto &c : cases) {
        TestLine line;
        TempDir dir;
        NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2)});
        sys_lacks = c.lacks;
        bputs("\1hChoice: ");
        harness_output();
        harness_keys(std::string(c.keys) + "z");
        EXPECT_EQ(getkey(0), 'z');
        // the line again, from the attribute it began in
        EXPECT_EQ(show(harness_output()), show(c.said + "\x1b[0m\x1b[1mChoice: ")) << show(c.keys);
        EXPECT_EQ(slcnt, 0);
        sys_lacks = 0;
    }
    // the node list itself needs no data directory: the names are unknown
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2)});
    sys_nodes = 2;
    sys_lacks = SL_DATADIR;
    harness_keys("\x15z");
    EXPECT_EQ(getkey(0), 'z');
    std::string out = harness_output();
    EXPECT_NE(out.find("Node  2: "), std::string::npos) << show(out);
    EXPECT_NE(out.find("UNKNOWN USER"), std::string::npos) << show(out);
    sys_lacks = 0;
}

// However often the caller presses Ctrl-U at one prompt, and whatever he
// typed there, the prompt comes back as it was: the colour change before the
// redrawn line is no part of the line, to be saved and drawn again.
TEST(Inkey, CtrlUAgainAndAgainDrawsThePromptAsItWas)
{
    for (uint8_t lacks : {(uint8_t)SL_NODEFILE, (uint8_t)0}) {
        SCOPED_TRACE(lacks ? "no node file" : "the node list");
        TestLine line;
        TempDir dir;
        NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2)});
        sys_nodes = 2;
        sys_lacks = lacks;
        bputs("\1_Pick \1y\1hone: \1w");  // begun in 7, ended in bright white
        const std::string prompt(lbuf, (size_t)lbuflen);
        harness_output();
        harness_keys(seq(CTRL_U, "x"));
        EXPECT_EQ(getkey(0), 'x');
        const std::string once = harness_output();
        ASSERT_EQ(once.substr(once.size() - prompt.size()), prompt) << show(once);
        harness_keys(std::string(99, (char)CTRL_U) + "x");
        EXPECT_EQ(getkey(0), 'x');
        std::string all = harness_output();
        for (int n = 0; n < 99; n++)
            EXPECT_EQ(show(all.substr((size_t)n * once.size(), once.size())), show(once)) << n;
        EXPECT_EQ(all.size(), 99 * once.size());
        EXPECT_EQ(show(std::string(lbuf, (size_t)lbuflen)), show(prompt));
        // a digit typed and rubbed out in between, the inactivity warning's
        // bells: still the prompt as it was, and no bell rings again
        outchar('\a');
        outchar('7');
        harness_output();
        harness_keys(seq(CTRL_U, "x"));
        EXPECT_EQ(getkey(0), 'x');
        bputs("\b \b");
        harness_output();
        harness_keys(seq(CTRL_U, "x"));
        EXPECT_EQ(getkey(0), 'x');
        EXPECT_EQ(show(harness_output()), show(once));
        sys_lacks = 0;
    }
}

TEST(Inkey, FiveNestedInterruptionsStayInsideTheFourSlots)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2), mknode(NS_IN_USE, 3),
                  mknode(NS_IN_USE, 4)});
    user_rows = 3;  // every node list pauses after two lines, where Ctrl-U nests again
    bputs("Partial");
    harness_output();
    harness_keys(std::string(5, (char)CTRL_U) + std::string(100, ' '));
    EXPECT_EQ(getkey(0), ' ');
    EXPECT_EQ(slcnt, 0);
    std::string out = harness_output();
    EXPECT_EQ(out.substr(out.size() - 7), "Partial") << show(out.substr(out.size() - 60));
    EXPECT_STREQ(slbuf[0], "Partial");  // the bottom slot was never overwritten
}

// One pasted burst of Ctrl-U at the page pauses of node lists: each would
// start a list one level deeper, until the stack overflows. No more lists
// nest than the saved-line stack holds; the rest of the burst is dropped.
TEST(Inkey, BurstOfCtrlUNestsNoDeeperThanTheSavedLines)
{
    TestLine line;
    TempDir dir;
    NodeFiles nf({mknode(NS_IN_USE, 1), mknode(NS_IN_USE, 2), mknode(NS_IN_USE, 3),
                  mknode(NS_IN_USE, 4)});
    user_rows = 6;  // each list shows three nodes, then pauses: there the next Ctrl-U comes
    // keys and output in files: a door gone wrong writes more than a pipe holds
    writefile("keys", std::string(50000, '\x15') + std::string(200, ' '));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int in = open("keys", O_RDONLY);
        int out = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0)
            _exit(3);
        plat_setio(in, out);
        getkey(0);
        plat_flush();
        _exit(slcnt == 0 ? 0 : 4);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "the door died of signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    std::string out = readfile("out");
    int lists = 0;
    for (size_t at = out.find("Node  1: "); at != std::string::npos; at = out.find("Node  1: ", at + 1))
        lists++;
    EXPECT_EQ(lists, 4);
}

}  // namespace

namespace {

// Every byte a line can carry, except those that end a prompt, choose, or
// open the node dialogues: none of them may be taken, echoed or crash.
std::string strayKeys()
{
    std::string keys;
    for (int c = 1; c < 256; c++) {
        if ((c >= '0' && c <= '9') || c == 'q' || c == 'Q' || c == 'a' || c == 'A' ||
            c == CTRL_C || c == '\r' || c == CTRL_P || c == CTRL_U || c == CTRL_CARET)
            continue;
        keys += (char)c;
    }
    return keys;
}

TEST(Prompts, StrayBytesOfEveryValueAreIgnored)
{
    {
        TestLine line;
        harness_keys(strayKeys() + "\r");
        EXPECT_EQ(getnum(20), 0);
        // only the backspaces could echo, and nothing was typed to erase
        EXPECT_EQ(show(harness_output()), show("\r\n"));
    }
    {
        TestLine line;
        char set[] = "QA";
        harness_keys(strayKeys() + "\r");
        EXPECT_EQ(getkeys(set, 20), 0);
        EXPECT_EQ(show(harness_output()), show("\r\n"));
    }
}

// A number that ends itself (no further digit fits) and a menu's key take the
// one line end the caller types after them anyway, when it is already there
// or comes within a second; anything else stays for the next prompt.
TEST(Getnum, TheEnterAfterANumberThatEndedItselfIsItsOwn)
{
    const std::string CRNUL("\r\0", 2);
    enum { NUM, MENU, MENU0 };  // getnum(100), getkeys("QA", 20), getkeys("VQ\r", 0)
    struct {
        const char *what;
        int prompt;
        std::vector<timedkey> keys;
        int result;
        const char *next;  // what the next prompt reads
    } cases[] = {
        {"CR in the same read", NUM, {{0, "32\rx"}}, 32, "x"},
        {"CR LF in the same read", NUM, {{0, "32\r\nx"}}, 32, "x"},
        {"CR NUL in the same read", NUM, {{0, "32" + CRNUL + "x"}}, 32, "x"},
        {"LF in the same read", NUM, {{0, "32\nx"}}, 32, "x"},
        {"typed 200 ms later", NUM, {{0, "3"}, {150, "2"}, {350, "\r"}, {500, "x"}}, 32, "x"},
        {"CR LF 200 ms later, apart", NUM, {{0, "32"}, {200, "\r"}, {220, "\n"}, {400, "x"}}, 32,
         "x"},
        {"1.5 s later: the next prompt's", NUM, {{0, "32"}, {1500, "\r"}}, 32, "\r"},
        {"another key first", NUM, {{0, "32x\r"}}, 32, "x\r"},
        {"another key first, CR 200 ms later", NUM, {{0, "32"}, {100, "x"}, {300, "\r"}}, 32,
         "x\r"},
        {"only one line end is the number's", NUM, {{0, "32\r\r"}}, 32, "\r"},
        {"a number ended by Enter takes no more", NUM, {{0, "5\r"}, {200, "\r"}}, 5, "\r"},
        {"menu number, 200 ms later", MENU, {{0, "15"}, {200, "\r"}, {300, "x"}}, 15 | GK_NUMBER,
         "x"},
        {"menu key, CR in the same read", MENU, {{0, "a\rx"}}, 'A', "x"},
        {"menu key, CR 200 ms later", MENU, {{0, "a"}, {200, "\r"}, {300, "x"}}, 'A', "x"},
        {"menu key, CR 1.5 s later: the next prompt's", MENU, {{0, "a"}, {1500, "\r"}}, 'A', "\r"},
        {"menu key, another key first", MENU, {{0, "ax\r"}}, 'A', "x\r"},
        {"menu Enter alone takes no more", MENU, {{0, "\r"}, {200, "\r"}}, 0, "\r"},
        {"menu without numbers, CR LF in the same read", MENU0, {{0, "v\r\nx"}}, 'V', "x"},
        {"menu whose Enter is a choice takes no more", MENU0, {{0, "\r"}, {200, "\r"}}, '\r', "\r"},
    };
    for (const auto &c : cases) {
        TestLine line;
        TimedKeys keys(c.keys);
        char set[] = "QA", set0[] = "VQ\r";
        int got = c.prompt == NUM    ? getnum(100)
                  : c.prompt == MENU ? getkeys(set, 20)
                                     : getkeys(set0, 0);
        EXPECT_EQ(got, c.result) << c.what;
        std::string next;
        for (size_t n = strlen(c.next); n > 0; n--)
            next += getkey(0);
        EXPECT_EQ(show(next), show(c.next)) << c.what;
        EXPECT_FALSE(plat_kbhit(0)) << c.what << ": keys left unread";
    }
}

// Every terminal key an ANSI caller's terminal sends, whole or a byte at a
// time, means nothing at a menu or a number prompt; at the page pause it is
// one key.
static const char *const TERMSEQS[] = {
    "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1bOA", "\x1bOD", "\x1b[H", "\x1b[F",
    "\x1bOH", "\x1bOF", "\x1b[1~", "\x1b[2~", "\x1b[3~", "\x1b[4~", "\x1b[5~", "\x1b[6~",
    "\x1b[7~", "\x1b[8~", "\x1b[1;5A", "\x1b[3;2~", "\x1b[15~", "\x1bOP", "\x1b[[A", "\x1b[200~",
};

static std::vector<timedkey> apart(const std::string &keys, int gap_ms)
{
    std::vector<timedkey> out;
    for (size_t i = 0; i < keys.size(); i++)
        out.push_back({(int)i * gap_ms, keys.substr(i, 1)});
    return out;
}

TEST(Getkey, TerminalKeysAreNeverTheirLetters)
{
    for (const char *sq : TERMSEQS) {
        for (int gap : {0, 100}) {  // in one read; a byte every 100 ms
            SCOPED_TRACE(show(sq) + (gap ? ", a byte at a time" : ""));
            {
                TestLine line;
                TimedKeys keys(apart(sq + std::string("q"), gap));
                char set[] = "AQD";
                EXPECT_EQ(getkeys(set, 0), 'Q');
                EXPECT_EQ(show(harness_output()), show("Q\r\n"));
            }
            {
                TestLine line;
                TimedKeys keys(apart(std::string(sq) + sq + "5\r", gap));
                EXPECT_EQ(getnum(100), 5);
                EXPECT_EQ(show(harness_output()), show("5\r\n"));
            }
            {
                TestLine line;
                TimedKeys keys(apart(sq + std::string("x"), gap));
                pause();
                EXPECT_EQ(getkey(0), 'x') << "the pause took more than one key";
            }
        }
    }
    // without ANSI the bytes are keys as they always were
    TestLine line;
    user_misc = 0;
    harness_keys("\x1b[A");
    char set[] = "AQD";
    EXPECT_EQ(getkeys(set, 0), 'A');
}

// A lone ESC is the ESC key: it is given as itself once nothing follows it
// within the wait, and so is an ESC followed by anything but a sequence.
TEST(Getkey, LoneEscape)
{
    struct {
        const char *what;
        std::vector<timedkey> keys;
        std::vector<int> got;
    } cases[] = {
        {"nothing after it", {{0, "\x1b"}, {1000, "x"}}, {KEY_ESC, 'x'}},
        {"a letter after it", {{0, "\x1bx"}}, {KEY_ESC, 'x'}},
        {"ESC ESC [ A", {{0, "\x1b\x1b[Ax"}}, {KEY_ESC, TK_UP, 'x'}},
        {"[ A too late", {{0, "\x1b"}, {400, "[A"}}, {KEY_ESC, '[', 'A'}},
        {"cut short: nothing", {{0, "\x1b[1"}, {400, "x"}}, {TK_OTHER, 'x'}},
        {"Enter inside: kept", {{0, "\x1b[1\r"}}, {TK_OTHER, '\r'}},
        {"the keys of the table", {{0, "\x1b[H\x1bOF\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[D\x1bOC"}},
         {TK_HOME, TK_END, TK_INSERT, TK_DELETE, TK_PGUP, TK_PGDN, TK_LEFT, TK_RIGHT}},
    };
    for (const auto &c : cases) {
        TestLine line;
        TimedKeys keys(c.keys);
        std::vector<int> got;
        for (size_t n = c.got.size(); n > 0; n--)
            got.push_back(getxkey(0));
        EXPECT_EQ(got, c.got) << c.what;
    }
}

// How the line went is how the door's log says it ended.
void recordend(int, const char *why) { writefile("why", why ? why : "(none)"); }

int lostout = -1;  // the output pipe's write end, in the child

TEST(Keys, ALostLineEndsTheDoorSayingHow)
{
    struct {
        const char *what;
        bool closed;     // the caller's keys end
        unsigned stall;  // the output's stall limit
        long end;        // the caller's time over, seconds from now; 0: not
        const char *why;
    } cases[] = {
        {"the line closed", true, 120, 0, "door ended on a hang-up (the line closed)"},
        {"output nobody takes", false, 2, 0,
         "door ended, the line stalled (the caller took nothing for 2 seconds)"},
        {"the caller's time over while output waits", false, 3600, 1,
         "door ended, the caller's time is up"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TestLine line;
        int keys[2], out[2];
        ASSERT_EQ(pipe(keys), 0);
        ASSERT_EQ(pipe(out), 0);
        if (c.closed)
            close(keys[1]);
        lostout = c.closed ? -1 : out[1];
        plat_setio(keys[0], out[1]);
        plat_outlimit(c.stall, c.end ? plat_time() + c.end : 0);
        com_port = 1;
        sec_timeout = (uint16_t)c.stall;
        int st = inchild(
            [] {
                plat_atend(recordend);
                if (lostout >= 0) {
                    std::string lots(256 * 1024, 'x');  // far more than the pipe holds
                    plat_puts(lots.c_str());
                }
                getkey(0);
            },
            20);
        ASSERT_NE(st, -1) << "still waiting";
        EXPECT_EQ(readfile("why"), c.why);
        plat_setio(0, 1);
        plat_outlimit(120, 0);
        for (int fd : {keys[0], keys[1], out[0], out[1]})
            if (fd != keys[1] || !c.closed)
                close(fd);
    }
}

}  // namespace
