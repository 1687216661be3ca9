// The table of caller texts and the filling in of their fields.
#include <gtest/gtest.h>

#include <cstring>

#include "texts.h"

// These tests follow the door's texts from the built-in table to the screen. The first two check
// field filling and the table's keys without a file. The rest use a fixture that writes a small
// texts file, has readtexts load it over the table, and compares the resulting texts, problem
// messages, runtime prompts and dates. The loaded texts are shared state that outlives a test, so
// the fixture puts the built-in ones back after each.
TEST(Texts, FieldsFilledInUnknownOnesAndBracesLeftAsTheyStand)
{
    const txfield f[] = {{"number", "12"}, {"name", "Ann"}};
    const struct {
        const char *text, *want;
        size_t len;
    } cases[] = {
        {"Question {number} by {name}", "Question 12 by Ann", 64},
        {"{number}{number}", "1212", 64},
        {"{date} stays, {{number} is a brace", "{date} stays, {number} is a brace", 64},
        {"open { without a close", "open { without a close", 64},
        {"Question {number} by {name}", "Quest", 6},  // cut to the room there is
    };
    for (const auto &c : cases) {
        char out[64];
        size_t n = txtfill(c.text, f, 2, out, c.len);
        EXPECT_STREQ(out, c.want) << c.text;
        // The return value is the length of the whole filled-in text, even when it was cut. With
        // room for 6, out holds "Quest" and its terminator, while n is still 18.
        EXPECT_EQ(n, c.len < 64 ? strlen("Question 12 by Ann") : strlen(c.want)) << c.text;
    }
}

TEST(Texts, EveryKeyHasANameOfItsOwn)
{
    for (int i = 0; i < TX_COUNT; i++) {
        EXPECT_STRNE(txtname(i), "") << i;
        for (int j = 0; j < i; j++)
            EXPECT_STRNE(txtname(i), txtname(j)) << i << " " << j;
        EXPECT_STREQ(txt(i), txtdefault(i)) << txtname(i);
    }
}

// ---- the texts file ---------------------------------------------------------------------

#include "harness.h"
#include "results.h"
#include "settings.h"

namespace {
// The table as a texts file, as tallyhold-admin texts --defaults writes it.
std::string tablefile()
{
    std::string out = "; a comment\n# another\n\n";
    for (int i = 0; i < TX_COUNT; i++) {
        out += std::string(txtname(i)) + " = \"";
        // The lambda captures nothing, so the string it appends to travels through the void
        // pointer. The quotes around the text keep its leading and trailing blanks when it is read
        // back.
        writeescaped(
            txtdefault(i),
            [](const char *s, size_t n, void *a) { ((std::string *)a)->append(s, n); }, &out);
        out += "\"\n";
    }
    return out;
}

struct TextsFile : ::testing::Test {
    TempDir dir;
    cfgproblems problems;
    int read(const std::string &text)
    {
        writefile("texts.txt", text);
        return readtexts("texts.txt", &problems);
    }
    void TearDown() override { resettexts(); }
};
}  // namespace

TEST_F(TextsFile, TheTableWrittenOutReadsBackByteForByte)
{
    ASSERT_EQ(read(tablefile()), 0) << problems.line[0];
    for (int i = 0; i < TX_COUNT; i++) {
        EXPECT_STREQ(txt(i), txtdefault(i)) << txtname(i);
        // This compares addresses, not characters. A key the reader skipped would still show the
        // right text, but at the built-in one's address.
        EXPECT_NE(txt(i), txtdefault(i)) << txtname(i) << " is not the file's";  // the file's copy
    }
}

TEST_F(TextsFile, TextsCaretsQuotesAndCharsets)
{
    // A caret and a letter of either case make a control code, so ^m gives CR, and ^^ gives one
    // caret. Some literals are split before an "e" because a \x escape would otherwise take it as
    // another hex digit.
    const struct {
        const char *line, *want;
    } cases[] = {
        {"vote_entered = ^A_^AgStimme gez\x84hlt", "\1_\1gStimme gez\x84hlt"},  // CP437 as it is
        {"vote_entered =   \"  blanks kept  \"  ", "  blanks kept  "},
        {"VOTE_ENTERED = a^^b^mc^Jd^Ge", "a^b\rc\nd\ae"},
        {"charset = utf-8\nvote_entered = Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\x81\xE1"
         "e"},
        {"\xEF\xBB\xBFvote_entered = \xC3\x84rger", "\x8Erger"},  // a byte order mark says UTF-8
        {"vote_entered = first\r\nvote_entered = second\r\n", "second"},
    };
    for (const auto &c : cases) {
        read(std::string(c.line) + "\n");
        EXPECT_STREQ(txt(TX_VOTEENTERED), c.want) << show(c.line);
    }
}

TEST_F(TextsFile, AProblemLeavesTheBuiltInTextAndNamesItsLine)
{
    // One byte over the limit, the shortest text that must be refused.
    std::string longtext(txtmax(TX_VOTEENTERED) + 1, 'x');
    const struct {
        std::string line;
        int key;  // whose built-in text stays, or -1
        const char *why;
    } cases[] = {
        {"vote_entered = " + longtext, TX_VOTEENTERED,
         "texts.txt:2: vote_entered is 161 bytes, longer than its 160; the built-in text holds"},
        {"already_voted = Answer {answer}", TX_ALREADYVOTED,
         "texts.txt:2: already_voted takes no field {answer} (it takes number); the built-in "
         "text holds"},
        {"vote_entered = Vote {number}", TX_VOTEENTERED,
         "texts.txt:2: vote_entered takes no field {number} (it takes none); the built-in text "
         "holds"},
        {"vote_enterd = Vote", -1, "texts.txt:2: no text vote_enterd in the door's table"},
        {"vote entered", -1, "texts.txt:2: not a key = text line"},
        {"vote_entered = a^@b", TX_VOTEENTERED,
         "texts.txt:2: vote_entered holds ^@, which would end it; the built-in text holds"},
        {"charset = latin1", -1, "texts.txt:2: charset wants cp437 or utf-8, not 'latin1'"},
        {"charset = utf-8\nvote_entered = \xE2\x82\xAC", TX_VOTEENTERED,
         "texts.txt:3: vote_entered holds a character the PC code page has not; the built-in "
         "text holds"},
        {"date_format = " + std::string(TX_FORMATMAX + 1, 'd'), -1,
         "texts.txt:2: date_format wants a format of 1 to 40 characters; the door's own holds"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read("; the sysop's\n" + c.line + "\naborted = Abgebrochen\n"), 1) << c.line;
        EXPECT_STREQ(problems.line[0], c.why);
        if (c.key >= 0) {
            EXPECT_STREQ(txt(c.key), txtdefault(c.key)) << c.line;
        }
        EXPECT_STREQ(txt(TX_ABORTED), "Abgebrochen") << "the lines after a problem still count";
    }
    // no file, or no regular file: every text the built-in one
    EXPECT_EQ(readtexts("missing.txt", &problems), 1);
    EXPECT_STREQ(problems.line[0],
                 "missing.txt: cannot be read (No such file or directory); every text is the "
                 "built-in one");
    EXPECT_EQ(readtexts(".", &problems), 1);
    // The loop above left "Abgebrochen" loaded, so the built-in text here shows that a failed read
    // does not keep an earlier file's texts.
    EXPECT_STREQ(txt(TX_ABORTED), txtdefault(TX_ABORTED));
}

TEST_F(TextsFile, TheRuntimesTextsFollowTheFileAndComeBackWithoutIt)
{
    for (int i = 0; i < TX_COUNT; i++)
        if (txtkit(i) >= 0) {
            EXPECT_STREQ(txtdefault(i), kitdefault(txtkit(i))) << txtname(i);
        }
    read("pause = \"^A_^Ac[Taste dr\x81"
         "cken] \"\nyes = Ja^M^J\n");
    EXPECT_STREQ(kittext(KT_PAUSE), "\1_\1c[Taste dr\x81"
                                    "cken] ");
    EXPECT_STREQ(kittext(KT_YES), "Ja\r\n");
    EXPECT_STREQ(kittext(KT_NO), kitdefault(KT_NO));
    // Reset here rather than left to TearDown, because the return of the runtime's own text is
    // part of what is tested.
    resettexts();
    EXPECT_STREQ(kittext(KT_PAUSE), kitdefault(KT_PAUSE));
}

TEST_F(TextsFile, ATextReachesTheScreenWithItsColoursAndFieldsOrWithoutTheColours)
{
    TestLine line;
    read("same_answer = ^A_^AyDas ist schon Antwort ^Ah{number}^J\n"
         "total_votes = ^AhStimmen: {count}{{!}^J\n");
    tellsame(7);
    totalvotes(12);
    // The ^Ah that opens the second text adds no escape sequence, since bold is still on from the
    // first. ^J comes out as CR LF, and {{ as a single brace.
    EXPECT_EQ(show(harness_output()),
              show("\x1b[33mDas ist schon Antwort \x1b[1m7\r\nStimmen: 12{!}\r\n"));
    user_misc = 0;  // no ANSI: the texts without their colours
    tellsame(7);
    // Only the second message is expected, so the earlier harness_output call must have emptied
    // what was collected.
    EXPECT_EQ(show(harness_output()), show("Das ist schon Antwort 7\r\n"));
}

TEST_F(TextsFile, DatesAndTimesFollowTheFormats)
{
    const char *tz = getenv("TZ");
    // Copied before setenv, which may invalidate the string getenv returned. Afterwards tz only
    // tells whether the variable was set.
    std::string oldtz = tz ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    char date[TX_DATELEN], time[TX_DATELEN];
    const uint32_t t = 1796473800;  // 2026-12-05 12:30 UTC
    showdate(t, date, sizeof date);
    showtime(t, time, sizeof time);
    // These checks must not end the test early, as an ASSERT would, or the time zone below would
    // not be restored.
    EXPECT_STREQ(date, "2026-12-05");
    EXPECT_STREQ(time, "12:30");
    read("date_format = %d.%m.%Y\ntime_format = \"%H.%M Uhr\"\n");
    showdate(t, date, sizeof date);
    showtime(t, time, sizeof time);
    EXPECT_STREQ(date, "05.12.2026");
    EXPECT_STREQ(time, "12.30 Uhr");
    // An unset TZ is removed again rather than set to "", since an empty value does not mean the
    // system's local zone.
    if (tz)
        setenv("TZ", oldtz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
