// The line editor: key sequences against the returned value, the resulting
// line and the exact bytes echoed, for callers with and without ANSI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "doorkit.h"
#include "harness.h"
#include "platform.h"

// keys, named so that a table reads as what the caller typed; seq() puts
// the control keys in by their names
#define TAB "\t"
// Keys and echo pieces are macros rather than std::string constants so that neighbouring literals
// join: "hello" ENTER is a single literal. Where a control key has a name of its own, seq() builds
// the string instead.
#define ENTER "\r"

// echoed sequences
#define EOL "\x1b[s\x1b[K\x1b[u"
#define ENDLINE "\r\r\n"  // CR, then a line feed that leaves as CR LF
#define FIELDON "\x1b[1m\x1b[44m"  // attr 0x1F from 7
#define ATR7 "\x1b[0m"
// the insert marker at column 80 - i, drawn blinking and bright from attr 7
#define MARK(n) "\x1b[s\x1b[" #n "C\x1b[5m\x1b[1m\xb0\x1b[0m\x1b[u"

// For repeating pieces longer than one byte, such as RUB, where std::string(n, ch) will not do. A
// count of 0 or less gives an empty string.
static std::string rep(const std::string &s, int n)
{
    std::string out;
    for (int k = 0; k < n; k++)
        out += s;
    return out;
}

// What the echo holds for one character erased at the end of the line: step back, blank it, step
// back again. One RUB stands for each column erased, so Ctrl-W over "two" is expected as three of
// them.
static const std::string RUB = "\b \b";

// Which terminals a row runs on. BOTH runs the row twice and expects the same bytes each time, so
// a row whose echo contains cursor sequences has to be ANSI, with a PLAIN twin if the other case
// matters.
enum term { BOTH, ANSI, PLAIN };

// Rows are filled in by position, so the order of the fields is part of every table. The last two
// have defaults and can be left off; to give atr, a row must give start as well.
struct editcase {
    const char *name;
    term on;
    std::string keys;
    int maxlen;
    int mode;
    // Kept apart from the length of line because the two can differ: an invalid attribute code
    // gives 4 with "ab" left in the line, and an empty exit gives 0 while strout still holds
    // "old".
    int rc;
    std::string line;
    std::string echo;
    const char *start = "";  // strout before the call
    // The default of -1 means the row does not check the attribute at all, since runone compares
    // only values from 0 up.
    int atr = -1;            // curatr afterwards, when it matters
};

// Has to stay larger than 81, the most a call may write (80 characters and the terminator), or
// runone would have no bytes left to watch behind the line. At 128 there are at least 47.
static const int GUARD = 128;

// Every call gets one Enter more than it needs: a call that fails to return
// when it should then ends on it instead of waiting for ever, and a call that
// reads too far eats it.
static const std::string SPARE = ENTER;

// Passes only if exactly one key, the spare Enter, is still waiting. It has to come after the call
// and its checks, since it uses that key up. The ASSERT leaves just this helper, before plat_getch
// is called with nothing to read.
static void expectspare()
{
    EXPECT_EQ(keybufbot, keybuftop) << "keys handed back but never read";
    ASSERT_TRUE(plat_kbhit(0)) << "the spare Enter was read";
    EXPECT_EQ(plat_getch(), '\r') << "keys left unread";
    EXPECT_FALSE(plat_kbhit(0)) << "keys left unread";
}

// One call of getstr on a fresh line. Every key queued must be used, and no
// byte of strout beyond maxlen + 1 may change.
static void runone(const editcase &c, bool ansi)
{
    SCOPED_TRACE(std::string(c.name) + (ansi ? " (ANSI)" : " (no ANSI)"));
    TestLine line;
    // Set after the TestLine, because tests that make only a TestLine expect ANSI cursor moves in
    // the echo. The plain run therefore has to clear the flags itself.
    user_misc = ansi ? (UM_ANSI | UM_COLOR) : 0;
    char buf[GUARD];
    // The order matters: the fill comes first, then the start text with its terminator, then the
    // copy. Everything behind the start text is '#', so a stray byte written there shows up
    // against the copy.
    memset(buf, '#', sizeof buf);
    snprintf(buf, sizeof buf, "%s", c.start);
    std::string before(buf, sizeof buf);

    harness_keys(c.keys + SPARE);
    int rc = getstr(buf, c.maxlen, c.mode);
    std::string echo = harness_output();

    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(show(buf), show(c.line));
    EXPECT_EQ(show(echo), show(c.echo));
    if (c.atr >= 0) {
        EXPECT_EQ(curatr, c.atr);
    }
    expectspare();
    // The number of bytes getstr may change: the line and its terminator, with maxlen capped at
    // 80. A maxlen of 10 gives 11, 85 gives 81 and 0 gives 1; -1 gives 0, so then the whole buffer
    // must be untouched.
    int room = c.maxlen < 0 ? 0 : (c.maxlen > 80 ? 80 : c.maxlen) + 1;
    // Both sides are built with explicit lengths, so the comparison runs to the end of the buffer
    // and does not stop at a zero byte.
    EXPECT_EQ(std::string(buf + room, sizeof buf - room), before.substr(room))
        << "written past strout";
}

// A row marked BOTH goes through runone twice, ANSI first, each time with a fresh line and buffer,
// so nothing carries over from one run to the next.
static void runtable(const std::vector<editcase> &cases)
{
    for (const editcase &c : cases) {
        if (c.on != PLAIN)
            runone(c, true);
        if (c.on != ANSI)
            runone(c, false);
    }
}

// The mode the ballot door uses for its question texts: echo, the deleting
// keys and the length limit work the same for every terminal.
TEST(getstr, plainkeys)
{
    // Ctrl-W takes the spaces at the end and then the word, but leaves the space before it: "one
    // two  " loses 2 + 3 columns and returns 4. Keys beyond maxlen are dropped without echo, so
    // "abcdefg" at 5 stops at "abcde", and a backspace then makes room for exactly one more.
    runtable({
        {"typed line", BOTH, "hello" ENTER, 10, 0, 5, "hello", "hello" ENDLINE},
        {"enter alone", BOTH, ENTER, 10, 0, 0, "", ENDLINE},
        {"backspace", BOTH, "abc\b" ENTER, 10, 0, 2, "ab", "abc" + RUB + ENDLINE},
        {"backspace on empty line", BOTH, "\bx" ENTER, 10, 0, 1, "x", "x" ENDLINE},
        {"ctrl-x", BOTH, seq("abc", CTRL_X, ENTER), 10, 0, 0, "", "abc" + rep(RUB, 3) + ENDLINE},
        {"ctrl-w last word", BOTH, seq("one two", CTRL_W, ENTER), 10, 0, 4, "one ",
         "one two" + rep(RUB, 3) + ENDLINE},
        {"ctrl-w over spaces", BOTH, seq("one two  ", CTRL_W, ENTER), 10, 0, 4, "one ",
         "one two  " + rep(RUB, 5) + ENDLINE},
        {"ctrl-w twice", BOTH, seq("one two", CTRL_W, CTRL_W, ENTER), 10, 0, 0, "",
         "one two" + rep(RUB, 7) + ENDLINE},
        {"no more than maxlen", BOTH, "abcdefg" ENTER, 5, 0, 5, "abcde", "abcde" ENDLINE},
        {"full line then backspace", BOTH, "abcdefg\bx" ENTER, 5, 0, 5, "abcdx",
         "abcde" + RUB + "x" ENDLINE},
        {"unlisted control keys", BOTH,
         seq(CTRL_C, CTRL_K, CTRL_L, CTRL_Q, "a", CTRL_S, CTRL_T, CTRL_Z, CTRL_RBRACKET, ENTER), 10,
         0, 1, "a", "a" ENDLINE},
        {"high bytes are printable", BOTH, "\xe9\xb0" ENTER, 10, 0, 2, "\xe9\xb0",
         "\xe9\xb0" ENDLINE},
    });
}

// Outside insert mode a typed character replaces the one under the cursor: Ctrl-B and X turn "abc"
// into "Xbc", still 3 long. Each cursor move is expected as one sequence with its distance, and a
// move that cannot go further sends nothing.
TEST(getstr, ansiediting)
{
    // Deleting inside the line redraws the rest and blanks the columns it gave up. For Ctrl-W
    // before "three" in "one two three", the cursor is at 8: four backspaces go to 4, "three" and
    // four spaces cover the old text, and a move of 9 returns to 4. The result is "one three",
    // length 9.
    runtable({
        {"ctrl-b", ANSI, seq("abc", CTRL_B, "X", ENTER), 10, 0, 3, "Xbc", "abc\x1b[3DX" ENDLINE},
        {"ctrl-e", ANSI, seq("abc", CTRL_B, CTRL_E, "d", ENTER), 10, 0, 4, "abcd",
         "abc\x1b[3D\x1b[3Cd" ENDLINE},
        {"ctrl-f", ANSI, seq("abc", CTRL_B, CTRL_F, "X", ENTER), 10, 0, 3, "aXc",
         "abc\x1b[3D\x1b[CX" ENDLINE},
        {"ctrl-f at end", ANSI, seq("abc", CTRL_F, ENTER), 10, 0, 3, "abc", "abc" ENDLINE},
        {"del moves left", ANSI, seq("abc", KEY_DEL, "X", ENTER), 10, 0, 3, "abX",
         "abc\x1b[DX" ENDLINE},
        {"del at start", ANSI, seq(KEY_DEL, "a", ENTER), 10, 0, 1, "a", "a" ENDLINE},
        {"esc [ D and C", ANSI, seq("abc", KEY_ESC, "[D", KEY_ESC, "[D", KEY_ESC, "[C", "X", ENTER),
         10, 0, 3, "abX", "abc\x1b[D\x1b[D\x1b[CX" ENDLINE},
        {"esc [ C at end", ANSI, seq("ab", KEY_ESC, "[C", "c", ENTER), 10, 0, 3, "abc",
         "abc" ENDLINE},
        {"esc [ D at start", ANSI, seq(KEY_ESC, "[D", "a", ENTER), 10, 0, 1, "a", "a" ENDLINE},
        {"esc [ A then x", ANSI, seq("ab", KEY_ESC, "[Ax", ENTER), 10, 0, 3, "abx", "abx" ENDLINE},
        {"esc then x", ANSI, seq("ab", KEY_ESC, "x", ENTER), 10, 0, 3, "abx", "abx" ENDLINE},
        {"esc [ 1;5A then x", ANSI, seq("ab", KEY_ESC, "[1;5Ax", ENTER), 10, 0, 3, "abx",
         "abx" ENDLINE},
        {"esc [ 2 ~ is Insert, not a ~", ANSI, seq("ab", KEY_ESC, "[2~", ENTER), 10, 0, 2, "ab",
         "ab" ENDLINE},
        {"esc esc [ C", ANSI, seq("ab", CTRL_B, KEY_ESC, KEY_ESC, "[CX", ENTER), 10, 0, 2, "aX",
         "ab\x1b[2D\x1b[CX" ENDLINE},
        {"esc then enter", ANSI, seq("ab", KEY_ESC, ENTER), 10, 0, 2, "ab", "ab" ENDLINE},
        {"backspace inside", ANSI, seq("abcd", KEY_DEL, KEY_DEL, "\b", ENTER), 10, 0, 3, "acd",
         "abcd\x1b[D\x1b[D\bcd \x1b[3D" ENDLINE},
        {"ctrl-d", ANSI, seq("one two three", CTRL_B, CTRL_D, ENTER), 20, 0, 9, "two three",
         "one two three\x1b[13D    \x1b[4Dtwo three    \x1b[13D" ENDLINE},
        {"ctrl-d last word", ANSI, seq("one two", CTRL_BACKSLASH, CTRL_D, ENTER), 20, 0, 4, "one ",
         "one two\x1b[3D   \x1b[3D   \x1b[3D" ENDLINE},
        {"ctrl-d at end", ANSI, seq("ab", CTRL_D, ENTER), 10, 0, 2, "ab", "ab" ENDLINE},
        {"ctrl-w inside", ANSI, seq("one two three", CTRL_BACKSLASH, CTRL_W, ENTER), 20, 0, 9,
         "one three", "one two three\x1b[5D\b\b\b\bthree    \x1b[9D" ENDLINE},
        {"ctrl-n", ANSI, seq("one two", CTRL_B, CTRL_N, "X", ENTER), 10, 0, 7, "one Xwo",
         "one two\x1b[7D\x1b[4CX" ENDLINE},
        {"ctrl-n to end", ANSI, seq("one two", CTRL_B, CTRL_N, CTRL_N, CTRL_N, ENTER), 10, 0, 7,
         "one two", "one two\x1b[7D\x1b[4C\x1b[3C" ENDLINE},
        {"ctrl-backslash", ANSI, seq("one two", CTRL_BACKSLASH, "X", ENTER), 10, 0, 7, "one Xwo",
         "one two\x1b[3DX" ENDLINE},
        {"ctrl-backslash over spaces", ANSI, seq("one  ", CTRL_BACKSLASH, CTRL_BACKSLASH, ENTER),
         10, 0, 5, "one  ", "one  \x1b[5D" ENDLINE},
        {"ctrl-y", ANSI, seq("abc def", CTRL_BACKSLASH, CTRL_Y, ENTER), 10, 0, 4, "abc ",
         "abc def\x1b[3D" EOL ENDLINE},
        {"ctrl-x inside", ANSI, seq("abc", CTRL_B, CTRL_X, ENTER), 10, 0, 0, "",
         "abc\x1b[3D   " + rep(RUB, 3) + ENDLINE},
        {"ctrl-r", ANSI, seq("ab", CTRL_R, ENTER), 10, 0, 2, "ab", "ab\b\bab" EOL ENDLINE},
        {"ctrl-r inside", ANSI, seq("abc", KEY_DEL, KEY_DEL, CTRL_R, ENTER), 10, 0, 3, "abc",
         "abc\x1b[D\x1b[D\babc" EOL "\x1b[2D" ENDLINE},
        {"tab overtypes", ANSI, seq("abcdef", CTRL_B, TAB, ENTER), 10, 0, 6, "    ef",
         "abcdef\x1b[6D    " ENDLINE},
    });
}

// The terminal's keys in the editor do what their control keys do; Delete
// takes the character under the cursor. Whole or a byte at a time, each is
// one key, and none puts a byte of itself into the line.
TEST(getstr, terminalkeys)
{
    // Different spellings of the same key: terminals send Home and End in several forms, and a
    // parameter as in 1;5 must not stop the key from being recognised.
    const std::string HOME[] = {"\x1b[H", "\x1b[1~", "\x1b[7~", "\x1bOH", "\x1b[1;5H"};
    const std::string END[] = {"\x1b[F", "\x1b[4~", "\x1b[8~", "\x1bOF"};
    // Keys the editor has no use for. They vary in length and shape, so that the whole sequence
    // has to be swallowed: reading one byte too few would leave a letter or a ~ in the line, and
    // one too many would eat the "c" typed next.
    const std::string IGNORED[] = {"\x1b[A", "\x1b[B", "\x1bOA", "\x1b[5~", "\x1b[6~",
                                   "\x1bOP", "\x1b[[B", "\x1b[15~", "\x1b[200~"};
    struct {
        std::string keys, same;  // with the terminal's key; with its control key
    } cases[] = {
        {seq("abc", "\x1b[D", "\x1bOD", "X", ENTER), seq("abc", KEY_DEL, KEY_DEL, "X", ENTER)},
        {seq("abc", CTRL_B, "\x1b[C", "\x1bOC", "X", ENTER),
         seq("abc", CTRL_B, CTRL_F, CTRL_F, "X", ENTER)},
        {seq("abc", CTRL_B, "\x1b[2~", "X", ENTER),
         seq("abc", CTRL_B, CTRL_UNDERSCORE, "X", ENTER)},
        {seq("abc", CTRL_B, "\x1b[2~\x1b[2~", "X", ENTER),
         seq("abc", CTRL_B, CTRL_UNDERSCORE, CTRL_UNDERSCORE, "X", ENTER)},
    };
    // The expected result is never written out for these keys. Each pair holds two key strings
    // that must act alike, and the second, made of control keys, is run to get the answer.
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto &c : cases)
        all.push_back({c.keys, c.same});
    // The X typed after the key shows where the cursor went: Home has to put it over the "a". For
    // End the "d" has to land behind the "c", and an ignored key must leave no trace between "b"
    // and "c".
    for (const std::string &k : HOME)
        all.push_back({seq("abc", k, "X", ENTER), seq("abc", CTRL_B, "X", ENTER)});
    for (const std::string &k : END)
        all.push_back({seq("abc", CTRL_B, k, "d", ENTER), seq("abc", CTRL_B, CTRL_E, "d", ENTER)});
    for (const std::string &k : IGNORED)
        all.push_back({seq("ab", k, "c", ENTER), seq("abc", ENTER)});

    // Joins result, line and echo into one string so that a single comparison covers all three.
    // The raw line is also handed out through the reference, for the search for stray bytes.
    auto edit = [](const std::vector<timedkey> &keys, std::string &line) {
        TestLine tl;
        TimedKeys timed(keys);
        char buf[32] = {};
        int rc = getstr(buf, 10, 0);
        line = buf;
        return std::to_string(rc) + "|" + show(buf) + "|" + show(harness_output());
    };
    for (const auto &[keys, same] : all) {
        SCOPED_TRACE(show(keys));
        std::string line;
        std::string want = edit({{0, same}}, line);
        EXPECT_EQ(edit({{0, keys}}, line), want);
        std::vector<timedkey> apart;  // a byte every 100 ms
        // Byte i arrives at i * 100 ms, so there is a gap after the Esc too. The editor must wait
        // for the rest and not take it for a lone Esc followed by typed characters.
        for (size_t i = 0; i < keys.size(); i++)
            apart.push_back({(int)i * 100, keys.substr(i, 1)});
        EXPECT_EQ(edit(apart, line), want);
        // No key string here types any of these characters as text, so one found in the line can
        // only be a piece of an escape sequence.
        EXPECT_EQ(line.find_first_of("\x1b[~;O"), std::string::npos);
    }

    // Delete sends the rest of the line, a blank over the last column, and a move back. In "abcd"
    // with the cursor at 2, the first Delete sends "d " and goes back 2; the second sends one
    // blank and goes back 1, leaving "ab".
    runtable({
        {"delete under the cursor", ANSI, seq("abc", CTRL_B, "\x1b[3~", ENTER), 10, 0, 2, "bc",
         "abc\x1b[3D" "bc \x1b[3D" ENDLINE},
        {"delete at the end", ANSI, seq("abc", "\x1b[3~", ENTER), 10, 0, 3, "abc", "abc" ENDLINE},
        {"delete in the middle", ANSI, seq("abcd", KEY_DEL, KEY_DEL, "\x1b[3~\x1b[3~", ENTER), 10,
         0, 2, "ab", "abcd\x1b[D\x1b[D" "d \x1b[2D" " \x1b[1D" ENDLINE},
    });
}

// Without ANSI the cursor never leaves the end of the line, so every key that
// would move it is dropped.
TEST(getstr, plainterminal)
{
    // An Esc is dropped on its own, so the "c" after it is typed as usual. Without a clear-to-end
    // sequence, Ctrl-R blanks the line with spaces up to column 79 and backs up again: for "ab"
    // that is 77 of each.
    runtable({
        {"cursor keys do nothing", PLAIN,
         seq("ab", CTRL_B, CTRL_E, CTRL_F, CTRL_N, CTRL_Y, CTRL_BACKSLASH, CTRL_UNDERSCORE, KEY_DEL,
             KEY_ESC, "c", ENTER),
         10, 0, 3, "abc", "abc" ENDLINE},
        {"ctrl-d does nothing", PLAIN, seq("ab", CTRL_D, ENTER), 10, 0, 2, "ab", "ab" ENDLINE},
        {"ctrl-r clears a 79-column line", PLAIN, seq("ab", CTRL_R, ENTER), 10, 0, 2, "ab",
         "ab\b\bab" + std::string(77, ' ') + std::string(77, '\b') + ENDLINE},
    });
}

// As long as insert mode is on, Enter redraws the line before ending it, so most echoes here end
// in backspaces, the whole line and EOL. Rows where insert mode has ended by itself, at maxlen -
// 1, lack that redraw.
TEST(getstr, insertmode)
{
    // MARK pastes its argument into a string, so it takes a plain number: 80 less the cursor
    // position, 76 for a cursor at 4. Typing X at the start of "abc" sends "aabc", the line
    // already shifted, goes back 4 and puts X over the first "a". Enter then steps back 1, sends
    // "Xabc" and moves back 3 to the cursor.
    runtable({
        {"insert a character", ANSI, seq("abc", CTRL_B, CTRL_UNDERSCORE, "X", ENTER), 10, 0, 4,
         "Xabc", "abc\x1b[3D" MARK(80) "aabc\x1b[4DX" "\bXabc" EOL "\x1b[3D" ENDLINE},
        {"full line pushes its last character out", ANSI,
         seq("abcde", CTRL_B, CTRL_UNDERSCORE, "X", ENTER), 5, 0, 5,
         "Xabcd", "abcde\x1b[5D" MARK(80) "aabcd\x1b[5DX" "\bXabcd" EOL "\x1b[4D" ENDLINE},
        {"insert at maxlen-1 ends insert mode", ANSI,
         seq("abcde", KEY_DEL, CTRL_UNDERSCORE, "X", ENTER), 5, 0, 5, "abcdX",
         "abcde\x1b[D" MARK(76) "e\x1b[1D  \b\bX" ENDLINE},
        {"insert in the middle", ANSI, seq("ac", KEY_DEL, CTRL_UNDERSCORE, "b", ENTER), 10, 0, 3,
         "abc", "ac\x1b[D" MARK(79) "cc\x1b[2Db" "\b\babc" EOL "\x1b[1D" ENDLINE},
        {"toggled off again redraws", ANSI,
         seq("abc", CTRL_B, CTRL_UNDERSCORE, CTRL_UNDERSCORE, ENTER), 10, 0, 3, "abc",
         "abc\x1b[3D" MARK(80) "abc" EOL "\x1b[3D" ENDLINE},
        {"not at the end of the line", ANSI, seq("abc", CTRL_UNDERSCORE, "d", ENTER), 10, 0, 4,
         "abcd", "abcd" ENDLINE},
        // at the end of the line nothing moves: the cursor stays where it is
        {"typed at the end, reached by End", ANSI,
         seq("abc", CTRL_B, CTRL_UNDERSCORE, CTRL_E, "d", ENTER), 10, 0, 4, "abcd",
         "abc\x1b[3D" MARK(80) "\x1b[3Cd" "\b\b\b\babcd" EOL ENDLINE},
        {"typed at the end, reached by Right", ANSI,
         seq("abc", CTRL_B, CTRL_UNDERSCORE, CTRL_F, CTRL_F, CTRL_F, "de", ENTER), 10, 0, 5,
         "abcde", "abc\x1b[3D" MARK(80) "\x1b[C\x1b[C\x1b[Cde" "\b\b\b\b\babcde" EOL ENDLINE},
        {"typed at the end at maxlen-1 ends insert mode", ANSI,
         seq("abcd", CTRL_B, CTRL_UNDERSCORE, CTRL_E, "e", ENTER), 5, 0, 5, "abcde",
         "abcd\x1b[4D" MARK(80) "\x1b[4C  \b\be" ENDLINE},
        {"ctrl-a at the end", ANSI,
         seq("ab", CTRL_B, CTRL_UNDERSCORE, CTRL_E, CTRL_A, "r", ENTER), 10, KM_MSGTEXT, 4,
         seq("ab", CTRL_A, "r"),
         seq("ab\x1b[2D" MARK(80) "\x1b[2C", CTRL_A, "r" "\b\b\b\bab\x1b[31m" EOL "\r")},
        {"tab inserts spaces", ANSI, seq("abcdef", CTRL_B, CTRL_UNDERSCORE, TAB, ENTER), 20, 0, 10,
         "    abcdef",
         "abcdef\x1b[6D" MARK(80) "    " "\b\b\b\b    abcdef" EOL "\x1b[6D"
         "\b\b\b\b    abcdef" EOL "\x1b[6D" ENDLINE},
        {"tab at maxlen-1 ends insert mode", ANSI,
         seq("abcdefghij", KEY_DEL, CTRL_UNDERSCORE, TAB, ENTER), 10, 0, 10, "abcdefghi ",
         "abcdefghij\x1b[D" MARK(71) " " ENDLINE},
        {"ctrl-a and its letter inserted", ANSI,
         seq("ab", CTRL_B, CTRL_UNDERSCORE, CTRL_A, "r", ENTER), 10, KM_MSGTEXT, 4,
         seq(CTRL_A, "rab"),
         seq("ab\x1b[2D" MARK(80) "aab\x1b[3D", CTRL_A,
             "aab\x1b[3Dr" "\b\b\x1b[31mab" EOL "\x1b[2D\r")},
        {"bell inserted", ANSI, seq("ab", CTRL_B, CTRL_UNDERSCORE, "\a", ENTER), 10, KM_MSGTEXT, 3,
         "\aab", "ab\x1b[2D" MARK(80) "\a" "\b\aab" EOL "\x1b[2D\r"},
        {"no word wrap in insert mode", ANSI,
         seq("abcde", KEY_DEL, CTRL_UNDERSCORE, CTRL_E, "x", ENTER), 5, KM_WORDWRAP, 5,
         "abcde", "abcde\x1b[D" MARK(76) "\x1b[1C" "\b\b\b\b\babcde" EOL ENDLINE},
    });
}

// What the caller's screen shows of one line: the bytes the editor sends
// played on a line of 80 columns that holds a prompt, with the cursor moves
// it uses. The insert marker, at the right margin, is left out.
static std::string onscreen(const std::string &prompt, const std::string &bytes)
{
    // The row starts blank and the prompt is played first, so the editor begins at the column
    // behind it. Columns stay within 0 to 79: text at the right margin overwrites the last column
    // and does not wrap.
    std::string row(80, ' ');
    size_t col = 0, saved = 0;
    auto put = [&](char ch) {
        if (col < row.size())
            row[col] = ch;
        if (col < row.size() - 1)
            col++;
    };
    for (char ch : prompt)
        put(ch);
    for (size_t k = 0; k < bytes.size(); k++) {
        // Unsigned, because char may be signed; the marker byte 0xb0 would then be negative and
        // fail the test for 0x20 and above.
        uint8_t ch = (uint8_t)bytes[k];
        if (ch == 0x1b && k + 1 < bytes.size() && bytes[k + 1] == '[') {
            // Reads one optional number and one final letter, which is all that the editor's moves
            // need. Colour sequences end in m, match no case below and so are skipped without
            // changing the row.
            size_t end = k + 2;
            int n = 0;
            while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9')
                n = n * 10 + (bytes[end++] - '0');
            char op = end < bytes.size() ? bytes[end] : 0;
            // A move without a number is a move by one: "\x1b[D" is one column left. The default
            // has to be set before the moves are worked out.
            n = n ? n : 1;
            // Both directions are held at the edges. For a move left this also matters because col
            // is unsigned and would wrap round to a huge value below 0.
            if (op == 'C')
                col = std::min(col + (size_t)n, row.size() - 1);
            else if (op == 'D')
                col = col >= (size_t)n ? col - n : 0;
            else if (op == 's')
                saved = col;
            else if (op == 'u')
                col = saved;
            else if (op == 'K')
                row.replace(col, row.size() - col, row.size() - col, ' ');
            // Leaves k on the final letter, and the loop's own step then passes it. If the bytes
            // end in the middle of a sequence, op is 0 and the loop ends.
            k = end;
        } else if (ch == '\b') {
            col = col > 0 ? col - 1 : 0;
        } else if (ch == '\r') {
            col = 0;
        } else if (ch >= 0x20 && ch != (uint8_t)'\xb0') {
            // Control bytes other than those handled above fall through. A line feed is one of
            // them, so after Enter the row still holds the line as the caller sees it.
            put((char)ch);
        } else if (ch == (uint8_t)'\xb0') {
            // The marker takes up a column like any character but is not written to the row. MARK
            // restores the saved cursor afterwards, so the position is right again.
            col = std::min(col + 1, row.size() - 1);
        }
    }
    // Blanks at the end are cut off, so expected text must not end in a space. The prompt's own
    // last space survives because the answer stands behind it.
    size_t last = row.find_last_not_of(' ');
    return last == std::string::npos ? "" : row.substr(0, last + 1);
}

// However the cursor came to a place, what is typed there in insert mode is
// shown where the line holds it, and the line after Enter stands beside its
// prompt, where it was typed.
TEST(getstr, insertmodeonscreen)
{
    // A prompt is needed to catch a backspace too many: at column 0 the cursor would simply stop,
    // while here it would move into the prompt and the redraw would overwrite it.
    const std::string PROMPT = "Answer: ";
    // Each set of keys ends as "abcd" by a different route, with insert mode still on at the end.
    // The checks below depend on both: they look for that text and for the redraw which Enter
    // makes in insert mode.
    const std::string cases[] = {
        seq("abc", CTRL_B, CTRL_UNDERSCORE, CTRL_E, "d"),
        seq("abc", CTRL_B, CTRL_UNDERSCORE, CTRL_F, CTRL_F, CTRL_F, "d"),
        seq("abc", "\x1b[H", "\x1b[2~", "\x1b[F", "d"),
        seq("abc", "\x1b[H", "\x1b[2~", "\x1b[C\x1b[C\x1b[C", "d"),
        seq("abd", "\x1b[D", CTRL_UNDERSCORE, "c"),
        seq("bcd", CTRL_B, CTRL_UNDERSCORE, "a"),
        seq("ac", KEY_DEL, CTRL_UNDERSCORE, "b", CTRL_E, "d"),
    };
    for (const std::string &keys : cases) {
        SCOPED_TRACE(show(keys));
        TestLine line;
        char buf[32] = {};
        harness_keys(keys + ENTER);
        EXPECT_EQ(getstr(buf, 10, 0), 4);
        EXPECT_STREQ(buf, "abcd");
        // the line before Enter, whose redraw of it would hide a fault; and after
        std::string echo = harness_output();
        // Finds where the redraw made by Enter begins. The last EOL belongs to it, the last "abcd"
        // before that is its text, and the backspaces before the text are its way back to the
        // start. Cutting there leaves the screen as it was before Enter; with "abc", End and "d",
        // four backspaces are skipped.
        size_t enter = echo.rfind(EOL);
        ASSERT_NE(enter, std::string::npos) << show(echo);
        size_t redraw = echo.rfind("abcd", enter);
        ASSERT_NE(redraw, std::string::npos) << show(echo);
        while (redraw > 0 && echo[redraw - 1] == '\b')
            redraw--;
        EXPECT_EQ(onscreen(PROMPT, echo.substr(0, redraw)), PROMPT + "abcd") << show(echo);
        EXPECT_EQ(onscreen(PROMPT, echo), PROMPT + "abcd") << show(echo);
    }
}

TEST(getstr, tabstops)
{
    // A tab fills with spaces up to the next multiple of 4, or to maxlen if that comes first: from
    // column 3 it adds 1, from 4 it adds 4, and from 8 in a line of 10 it adds 2. On a full line
    // it does nothing.
    runtable({
        {"column 0", BOTH, TAB ENTER, 10, 0, 4, "    ", "    " ENDLINE},
        {"column 2", BOTH, "ab" TAB ENTER, 10, 0, 4, "ab  ", "ab  " ENDLINE},
        {"column 3", BOTH, "abc" TAB ENTER, 10, 0, 4, "abc ", "abc " ENDLINE},
        {"column 4", BOTH, "abcd" TAB ENTER, 10, 0, 8, "abcd    ", "abcd    " ENDLINE},
        {"column 8 of 10 stops at 10", BOTH, "abcdefgh" TAB ENTER, 10, 0, 10, "abcdefgh  ",
         "abcdefgh  " ENDLINE},
        {"column 8 of 8 does nothing", BOTH, "abcdefgh" TAB ENTER, 8, 0, 8, "abcdefgh",
         "abcdefgh" ENDLINE},
    });
}

TEST(getstr, modeflags)
{
    // The line end depends on the mode: ENDLINE by default, CR alone for message text, nothing
    // with KM_NOLINEEND. A field is painted first, in full, and the cursor goes back to its start;
    // 70 columns means 70 spaces and a move of 70. On leaving, the attribute returns to 7, except
    // for a centred line of message text, which keeps 0x1F.
    runtable({
        {"upcase", BOTH, "abc" ENTER, 10, KM_UPCASE, 3, "ABC", "ABC" ENDLINE},
        {"digits only", BOTH, "a1b2" ENTER, 10, KM_DIGITS, 2, "12", "12" ENDLINE},
        {"letters only", BOTH, "a1 b" ENTER, 10, KM_LETTERS, 2, "ab", "ab" ENDLINE},
        {"capital words", BOTH, "hELLO wORLD-fOO.bAR_bAZ" ENTER, 40, KM_CAPWORDS, 23,
         "Hello World-Foo.Bar_Baz", "Hello World-Foo.Bar_Baz" ENDLINE},
        {"no line end", BOTH, "ab" ENTER, 10, KM_NOLINEEND, 2, "ab", "ab"},
        {"message text ends with CR alone", BOTH, "ab" ENTER, 10, KM_MSGTEXT, 2, "ab", "ab\r"},
        {"message text, no line end", BOTH, "ab" ENTER, 10, KM_MSGTEXT | KM_NOLINEEND, 2, "ab",
         "ab"},
        {"bell with message text", BOTH, "a\ab" ENTER, 10, KM_MSGTEXT, 3, "a\ab", "a\ab\r"},
        {"bell without message text", BOTH, "a\ab" ENTER, 10, 0, 2, "ab", "ab" ENDLINE},
        {"prefill", ANSI, ENTER, 10, KM_PREFILL, 3, "abc", "abc" EOL ENDLINE, "abc"},
        {"prefill", PLAIN, ENTER, 10, KM_PREFILL, 3, "abc", "abc" ENDLINE, "abc"},
        {"prefill edited", ANSI, "\bX" ENTER, 10, KM_PREFILL, 3, "abX",
         "abc" EOL + RUB + "X" ENDLINE, "abc"},
        {"prefill cut at maxlen", ANSI, ENTER, 5, KM_PREFILL, 5, "abcde", "abcde" EOL ENDLINE,
         "abcdefgh"},
        {"without prefill strout is ignored", BOTH, "x" ENTER, 10, 0, 1, "x", "x" ENDLINE, "abc"},
        {"field of 70", ANSI, "hi" ENTER, 70, KM_FIELD, 2, "hi",
         FIELDON + std::string(70, ' ') + "\x1b[70Dhi" ATR7 ENDLINE, "", 7},
        {"field without ansi", PLAIN, "hi" ENTER, 70, KM_FIELD, 2, "hi", "hi" ENDLINE},
        {"field with prefill", ANSI, ENTER, 5, KM_FIELD | KM_PREFILL, 3, "abc",
         FIELDON "     \x1b[5Dabc" ATR7 ENDLINE, "abc", 7},
        {"field centred", ANSI, seq("ab", CTRL_V), 10, KM_FIELD, 6, "    ab",
         FIELDON + std::string(10, ' ') + "\x1b[10Dab\b\b    ab" ATR7 "\r\n", "", 7},
        {"field centred as message text keeps its colour", ANSI, seq("ab", CTRL_V), 10,
         KM_FIELD | KM_MSGTEXT, 6, "    ab",
         FIELDON + std::string(10, ' ') + "\x1b[10Dab\b\b    ab" EOL "\x1b[4D\r\n", "", 0x1F},
    });
}

// With KM_EMPTYEXIT a key that leaves the line empty ends the call at once:
// strout keeps what it held, nothing more is sent.
TEST(getstr, emptyexit)
{
    // These keys mostly hold no Enter, since the call must end by itself. Had it gone on, it would
    // have taken the spare Enter, and expectspare would report that.
    runtable({
        {"backspace over the only character", BOTH, "a\b", 10, KM_EMPTYEXIT, 0, "old",
         "a" + RUB, "old"},
        {"first key adds nothing", BOTH, seq(CTRL_B), 10, KM_EMPTYEXIT, 0, "old", "", "old"},
        {"ctrl-x", BOTH, seq("ab", CTRL_X), 10, KM_EMPTYEXIT, 0, "old", "ab" + rep(RUB, 2), "old"},
        {"ctrl-w", BOTH, seq("ab", CTRL_W), 10, KM_EMPTYEXIT, 0, "old", "ab" + rep(RUB, 2), "old"},
        {"a line that is not empty", BOTH, "a" ENTER, 10, KM_EMPTYEXIT, 1, "a", "a" ENDLINE,
         "old"},
        {"field is left in its colour", ANSI, "a\b", 5, KM_EMPTYEXIT | KM_FIELD, 0, "old",
         FIELDON "     \x1b[5Da" + RUB, "old", 0x1F},
    });
}

TEST(getstr, centring)
{
    // The padding is half of the free columns, rounded down: "hello" in 20 gets (20 - 5) / 2 = 7
    // spaces and returns 12. An attribute code adds two bytes but no columns, so Ctrl-A r and "ab"
    // count as 2, get 9 spaces and return 9 + 4 = 13.
    const std::string nine(9, ' ');
    runtable({
        {"hello in 20", BOTH, seq("hello", CTRL_V), 20, 0, 12, "       hello",
         "hello\b\b\b\b\b       hello\r\n"},
        {"empty line", BOTH, seq(CTRL_V), 20, 0, 10, std::string(10, ' '),
         std::string(10, ' ') + "\r\n"},
        {"line feed even with no line end", BOTH, seq("ab", CTRL_V), 6, KM_NOLINEEND, 4, "  ab",
         "ab\b\b  ab\r\n"},
        {"attribute code counts no columns", ANSI, seq(CTRL_A, "rab", CTRL_V), 20, KM_MSGTEXT, 13,
         nine + seq(CTRL_A, "rab"),
         seq(CTRL_A, "rab\b\b\b\b") + nine + "\x1b[31mab" EOL "\x1b[9D\r\n"},
        {"attribute code counts no columns", PLAIN, seq(CTRL_A, "rab", CTRL_V), 20, KM_MSGTEXT, 13,
         nine + seq(CTRL_A, "rab"),
         seq(CTRL_A, "rab\b\b\b\b") + nine + "ab" + std::string(66, ' ') + std::string(66, '\b') +
             "\r\n"},
        // ten bytes holding four codes: room for no padding at all
        {"codes filling the line", ANSI,
         seq(CTRL_A, "r", CTRL_A, "g", CTRL_A, "b", CTRL_A, "hab", CTRL_V), 10, KM_MSGTEXT, 10,
         seq(CTRL_A, "r", CTRL_A, "g", CTRL_A, "b", CTRL_A, "hab"),
         seq(CTRL_A, "r", CTRL_A, "g", CTRL_A, "b", CTRL_A, "hab") + std::string(10, '\b') +
             "\x1b[31m\x1b[32m\x1b[34m\x1b[1mab" EOL "\r\n"},
    });
}

TEST(getstr, attributecodes)
{
    // A code needs message text mode and a position of at most maxlen - 3. With maxlen 10 it is
    // taken at 7 but not at 8, where Ctrl-A is dropped and its letter stays as plain text. Codes
    // are echoed raw while typing; Enter then goes back over all the bytes, 9 in the third row,
    // and sends the line again with the colours acting.
    runtable({
        {"ignored without message text", BOTH, seq(CTRL_A, "rab", ENTER), 10, 0, 3, "rab",
         "rab" ENDLINE},
        {"ignored past maxlen-3", ANSI, seq("abcdefgh", CTRL_A, "r", ENTER), 10, KM_MSGTEXT, 9,
         "abcdefghr", "abcdefghr\r"},
        {"taken at maxlen-3 and shown on enter", ANSI, seq("abcdefg", CTRL_A, "r", ENTER), 10,
         KM_MSGTEXT, 9, seq("abcdefg", CTRL_A, "r"),
         seq("abcdefg", CTRL_A, "r") + std::string(9, '\b') + "abcdefg\x1b[31m" EOL "\r", "", 0x04},
        // the result is the length before the invalid code came out
        {"invalid code", ANSI, seq(CTRL_A, "qab", ENTER), 10, KM_MSGTEXT, 4, "ab",
         seq(CTRL_A, "qab\b\b\b\bab  " EOL "\r")},
        {"invalid code", PLAIN, seq(CTRL_A, "qab", ENTER), 10, KM_MSGTEXT, 4, "ab",
         seq(CTRL_A, "qab\b\b\b\bab  ") + std::string(75, ' ') + std::string(75, '\b') + "\r"},
        {"code at the end of a short line", ANSI, seq(CTRL_A, "r", ENTER), 2, KM_MSGTEXT, 1, "r",
         "r\r"},
    });
}

// Like editcase, but with the text left over for the next call. It needs a loop of its own because
// runone does not look at wordwrap.
struct wrapcase {
    const char *name;
    term on;
    std::string keys;
    int maxlen;
    int mode;
    int rc;
    std::string line;
    std::string echo;
    std::string carried;
};

TEST(getstr, wordwrap)
{
    // The key that no longer fits decides. In the first row the "s" of "foxes" is the 21st
    // character: "foxe" and the space before it are rubbed out, 15 is returned, and "foxes" is
    // carried. A space at 10 of 20 still wraps, but one at 3 does not; then the line stays full
    // and only the new character is carried. If that key is a space, nothing is carried.
    const std::vector<wrapcase> cases = {
        {"partial word carried", BOTH, "the quick brown foxes", 20, KM_WORDWRAP, 15,
         "the quick brown", "the quick brown foxe" + rep(RUB, 5) + "\r\n", "foxes"},
        {"space completes the line", BOTH, "the quick brown foxe ", 20, KM_WORDWRAP, 20,
         "the quick brown foxe", "the quick brown foxe\r\n", ""},
        {"one long word stays", BOTH, "abcdefghijklmnopqrstu", 20, KM_WORDWRAP, 20,
         "abcdefghijklmnopqrst", "abcdefghijklmnopqrst\r\n", "u"},
        {"word longer than half stays", BOTH, "abc defghijklmnopqrst", 20, KM_WORDWRAP, 20,
         "abc defghijklmnopqrs", "abc defghijklmnopqrs\r\n", "t"},
        {"space exactly at half", BOTH, "abcdefghij klmnopqrst", 20, KM_WORDWRAP, 10,
         "abcdefghij", "abcdefghij klmnopqrs" + rep(RUB, 10) + "\r\n", "klmnopqrst"},
        {"one column keeps its character", BOTH, "ab", 1, KM_WORDWRAP, 1, "a", "a\r\n", "b"},
        {"one column drops its space", BOTH, " b", 1, KM_WORDWRAP, 0, "", " " + RUB + "\r\n",
         "b"},
        {"codes shown after the wrap", ANSI, seq(CTRL_A, "rabc defgh"), 10,
         KM_WORDWRAP | KM_MSGTEXT, 5, seq(CTRL_A, "rabc"),
         seq(CTRL_A, "rabc defg") + rep(RUB, 5) + "\b\b\b\b\b\x1b[31mabc" EOL "\r\n", "defgh"},
        {"without the flag the key is dropped", BOTH, "abcdefg" ENTER, 5, 0, 5, "abcde",
         "abcde" ENDLINE, ""},
    };
    for (const wrapcase &c : cases) {
        for (bool ansi : {true, false}) {
            // Passes over the terminal a row is not meant for; BOTH matches neither test and so
            // runs twice.
            if ((ansi && c.on == PLAIN) || (!ansi && c.on == ANSI))
                continue;
            SCOPED_TRACE(std::string(c.name) + (ansi ? " (ANSI)" : " (no ANSI)"));
            TestLine line;
            user_misc = ansi ? (UM_ANSI | UM_COLOR) : 0;
            // Room for 80 characters and the terminator, enough for any maxlen in this table.
            char buf[81];
            harness_keys(c.keys + SPARE);
            int rc = getstr(buf, c.maxlen, c.mode);
            EXPECT_EQ(rc, c.rc);
            EXPECT_EQ(show(buf), show(c.line));
            EXPECT_EQ(show(harness_output()), show(c.echo));
            EXPECT_EQ(show(wordwrap), show(c.carried));
            expectspare();
        }
    }
}

// The carried word starts the next line, with the cursor after it.
TEST(getstr, wordwrapcontinues)
{
    TestLine line;
    char buf[21];
    // No Enter is queued: the "s" that does not fit has to end the call by itself.
    harness_keys("the quick brown foxes");
    ASSERT_EQ(getstr(buf, 20, KM_WORDWRAP), 15);
    // Throws away the echo of the first line, so that the comparison below sees only what the
    // second call sent.
    harness_output();

    // Ctrl-B makes the cursor position visible: the move back by 5 shows that it stood behind the
    // carried "foxes" and not at its start.
    harness_keys(seq(CTRL_B, ENTER));
    EXPECT_EQ(getstr(buf, 20, KM_WORDWRAP), 5);
    EXPECT_STREQ(buf, "foxes");
    EXPECT_EQ(show(harness_output()), show("foxes\x1b[5D" ENDLINE));
    // The second call has to empty the buffer, or the next line would start with the same word
    // again.
    EXPECT_EQ(wordwrap[0], 0);

    // and it is used once only
    harness_keys(ENTER);
    EXPECT_EQ(getstr(buf, 20, KM_WORDWRAP), 0);
    EXPECT_STREQ(buf, "");
}

TEST(getstr, carriedtext)
{
    // The carried word comes first, then the prefill, and the whole is cut at maxlen: "ab" and
    // "cdef" make 6 characters, of which 5 are kept.
    struct {
        const char *name;
        const char *carried;
        const char *start;
        int maxlen;
        int mode;
        const char *line;
    } cases[] = {
        {"carried word cut at maxlen", "abcdefgh", "", 5, 0, "abcde"},
        {"carried word before prefill", "ab", "cdef", 5, KM_PREFILL, "abcde"},
        {"prefill only", "", "cdef", 5, KM_PREFILL, "cdef"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestLine line;
        // On a plain terminal the text put in beforehand is echoed without an EOL, so the expected
        // output is just the line and its end.
        user_misc = 0;
        // Fills the buffer directly, as if an earlier call had wrapped. It must come after the
        // TestLine and before getstr, which uses it up.
        snprintf(wordwrap, sizeof wordwrap, "%s", c.carried);
        char buf[81];
        snprintf(buf, sizeof buf, "%s", c.start);
        harness_keys(ENTER);
        EXPECT_EQ(getstr(buf, c.maxlen, c.mode), (int)strlen(c.line));
        EXPECT_STREQ(buf, c.line);
        EXPECT_EQ(show(harness_output()), show(std::string(c.line) + ENDLINE));
        // Checked even where the word was cut: the "fgh" that did not fit in 5 columns is dropped,
        // not kept for a later line.
        EXPECT_EQ(wordwrap[0], 0);
    }
}

TEST(getstr, limits)
{
    // Five characters more than the limit of 80, so the row shows both the cap on maxlen and that
    // the extra keys are taken from the queue and dropped. The other two rows queue no keys of
    // their own, and there the spare Enter must be left over.
    std::string a85(85, 'a');
    runtable({
        {"maxlen above 80 holds 80", BOTH, a85 + ENTER, 85, 0, 80, std::string(80, 'a'),
         std::string(80, 'a') + ENDLINE},
        {"maxlen 0 reads nothing", BOTH, "", 0, 0, 0, "", ""},
        {"negative maxlen touches nothing", BOTH, "", -1, 0, 0, "##", "", "##"},
    });
}

struct redrawcase {
    const char *name;
    term on;
    std::string str;
    int i;
    // The length to draw, which may be more than str holds; i is the cursor position, where
    // drawing starts from and where the cursor has to end up.
    int l;
    int mode;
    std::string echo;
};

TEST(redrwstr, bytes)
{
    // The cursor goes back i columns, l columns are drawn, and it returns by l - i. For "ab" with
    // i 2 and l 4 that is two backspaces, "ab" and two spaces, EOL, and a move of 2. A length of
    // 90 is cut to 80. A plain terminal gets spaces up to column 79 instead of EOL: 76 after
    // "abc", none once the text is 79 or wider.
    const std::vector<redrawcase> cases = {
        {"cursor inside", ANSI, "abc", 1, 3, 0, "\babc" EOL "\x1b[2D"},
        {"short text filled out", ANSI, "ab", 2, 4, 0, "\b\bab  " EOL "\x1b[2D"},
        {"codes raw", ANSI, seq(CTRL_A, "rab"), 4, 4, 0, seq("\b\b\b\b", CTRL_A, "rab" EOL)},
        {"codes acting", ANSI, seq(CTRL_A, "rab"), 0, 4, KM_MSGTEXT, "\x1b[31mab" EOL "\x1b[4D"},
        {"longer than 80", ANSI, std::string(90, 'x'), 0, 90, 0,
         std::string(80, 'x') + EOL "\x1b[80D"},
        {"plain clears to column 79", PLAIN, "abc", 3, 3, 0,
         "\b\b\babc" + std::string(76, ' ') + std::string(76, '\b')},
        {"plain 79 wide", PLAIN, std::string(79, 'x'), 0, 79, 0, std::string(79, 'x')},
        {"plain 80 wide", PLAIN, std::string(80, 'x'), 0, 80, 0, std::string(80, 'x')},
    };
    for (const redrawcase &c : cases) {
        SCOPED_TRACE(c.name);
        TestLine line;
        // Chosen for each row before the call, since the terminal decides between EOL and blanks.
        // No row here is BOTH, so one pass is enough.
        user_misc = c.on == PLAIN ? 0 : (UM_ANSI | UM_COLOR);
        redrwstr(c.str.c_str(), c.i, c.l, c.mode);
        EXPECT_EQ(show(harness_output()), show(c.echo));
    }
}
