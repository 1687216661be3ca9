// The settings file: every key's default and where a value came from, and
// every kind of mistake reported with its line while the key keeps its default.
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ballot_fixture.h"
#include "faults.h"
#include "settings.h"

// The two pointers are held just as cfgvalue and cfgorigin return them, with no copy made here, so
// the tests compare them in the same statement that fetches them.
struct keynow {
    const char *value, *origin;
};

// Looks a key up in the cfgkeys table by section and name together. The match is exact, so a test
// asks with the table's own lower-case spelling even where its ini text says [Questions].
static keynow key(const char *section, const char *name)
{
    for (int i = 0; i < CFG_KEYS; i++)
        if (!strcmp(cfgkeys[i].section, section) && !strcmp(cfgkeys[i].name, name))
            return {cfgvalue(i), cfgorigin(i)};
    // ADD_FAILURE marks the test failed but lets it run on. Without it a mistyped key would pass
    // unseen wherever the expected text is "", since that is what comes back below.
    ADD_FAILURE() << "no key " << section << " " << name;
    return {"", ""};
}

static std::vector<std::string> problemlines(const cfgproblems &p)
{
    // The count is capped at the room in p.line: a count above CFG_PROBLEMS would otherwise make
    // the range run past the last stored line.
    return std::vector<std::string>(p.line, p.line + std::min(p.count, (int)CFG_PROBLEMS));
}

TEST(Settings, NoFileLeavesEveryDefaultAndSaysSo)
{
    TempDir dir;
    cfgproblems p;
    // -1 sets a missing file apart from one read without a mistake, which gives 0; a positive
    // result is the number of problems. Being absent is no mistake, so count stays 0 beside it.
    EXPECT_EQ(readsettings("tallyhold.ini", &p), -1);
    EXPECT_FALSE(cfg_found);
    EXPECT_EQ(p.count, 0);
    EXPECT_FALSE(cfg_calleradd);
    EXPECT_EQ(cfg_addlevel, 10);
    EXPECT_EQ(cfg_openlimit, 3);
    EXPECT_FALSE(cfg_writeins);
    EXPECT_FALSE(cfg_changes);
    EXPECT_EQ(cfg_results, RV_ALWAYS);
    EXPECT_EQ(cfg_style, RS_PLAIN);
    EXPECT_STREQ(cfg_logfile, "tallyhold.log");
    EXPECT_FALSE(cfg_loganswers);
    // The variables above are the settings as the code uses them; this loop checks their text form
    // in the table. It goes through the whole table, so keys with no variable checked above, such
    // as the [league] ones, are covered too.
    for (int i = 0; i < CFG_KEYS; i++) {
        EXPECT_STREQ(cfgorigin(i), "default") << cfgkeys[i].name;
        EXPECT_STREQ(cfgvalue(i), cfgkeys[i].deflt) << cfgkeys[i].name;
    }
}

TEST(Settings, ValuesTakeTheirLineAndSpellingsAreOneValue)
{
    TempDir dir;
    writefile("my.ini", "; the board's booth\r\n"
                        "[callers]\r\n"
                        "add = Yes\r\n"
                        "level=20\r\n"
                        "\r\n"
                        "[Questions]\n"
                        "  write_ins: on   ; so voters can\n"
                        "results = VOTED\n"
                        "[results]\n"
                        "style = bars\n"
                        "[log]\n"
                        "file = none\n"
                        "answers = 1\n");
    cfgproblems p;
    EXPECT_EQ(readsettings("my.ini", &p), 0) << ::testing::PrintToString(problemlines(p));
    EXPECT_TRUE(cfg_found);
    EXPECT_TRUE(cfg_calleradd);
    EXPECT_EQ(cfg_addlevel, 20);
    EXPECT_TRUE(cfg_writeins);
    EXPECT_EQ(cfg_results, RV_VOTED);
    EXPECT_EQ(cfg_style, RS_BARS);
    // The word none is not kept as a file name: it turns into the empty string.
    EXPECT_STREQ(cfg_logfile, "");
    EXPECT_TRUE(cfg_loganswers);
    // The value is the key's own spelling, not the file's: Yes and 1 both read back as yes, and
    // VOTED as voted.
    EXPECT_STREQ(key("callers", "add").value, "yes");
    EXPECT_STREQ(key("callers", "add").origin, "my.ini:3");
    EXPECT_STREQ(key("callers", "level").origin, "my.ini:4");
    EXPECT_STREQ(key("questions", "write_ins").origin, "my.ini:7");
    EXPECT_STREQ(key("questions", "results").value, "voted");
    EXPECT_STREQ(key("log", "answers").value, "yes");
    EXPECT_STREQ(key("log", "answers").origin, "my.ini:13");
    EXPECT_STREQ(key("callers", "open_limit").origin, "default");
    // a second read starts from the defaults again
    writefile("my.ini", "[callers]\nlevel = 30\n");
    EXPECT_EQ(readsettings("my.ini", &p), 0);
    // add was yes in the first file and is not named in the second, so a value left over from the
    // earlier read would show here.
    EXPECT_FALSE(cfg_calleradd);
    EXPECT_STREQ(key("callers", "add").origin, "default");
    EXPECT_EQ(cfg_addlevel, 30);
}

TEST(Settings, EveryMistakeIsOneProblemWithItsLineAndTheKeyKeepsItsDefault)
{
    TempDir dir;
    // Held in a named string because the table below stores just its c_str() pointer, which must
    // stay valid through the loop. The second line is 7 + 300 = 307 characters, well over the 197
    // allowed.
    std::string longline = "[log]\nfile = " + std::string(300, 'x') + "\n";
    struct {
        const char *text;
        std::vector<std::string> problems;
    } cases[] = {
        {"[callers]\nadd = maybe\n",
         {"t.ini:2: add wants yes or no, not 'maybe'; the default no holds"}},
        {"[callers]\nlevel = 128\nlevel = -1\nopen_limit = 2x\n",
         {"t.ini:2: level wants a number from 0 to 127, not '128'; the default 10 holds",
          "t.ini:3: level wants a number from 0 to 127, not '-1'; the default 10 holds",
          "t.ini:4: open_limit wants a number from 1 to 100, not '2x'; the default 3 holds"}},
        {"[results]\nstyle = pie\n",
         {"t.ini:2: style wants one of plain,bars, not 'pie'; the default plain holds"}},
        {"add = yes\n[booth]\nx = 1\n[callers]\ncolour = red\nstyle = bars\nadd\n",
         {"t.ini:1: add stands before any [section]",
          "t.ini:3: no section [booth] in the door's settings",
          "t.ini:5: no key colour in [callers]",
          "t.ini:6: style belongs in [results], not [callers]",
          "t.ini:7: add has no value (add = ...)"}},
        {"[callers\nadd = yes\n[callers]\nlevel = 5\nlevel = 6\n",
         {"t.ini:1: a section heading wants its ]", "t.ini:2: add stands before any [section]",
          "t.ini:5: [callers] level is set again (line 4 set it before); this line holds"}},
        {longline.c_str(), {"t.ini:2: a line longer than 197 characters is not read"}},
        // a name alone is a known key without its value, or no setting at all
        {"stray words\n[callers]\nhello world ; and a comment\nlevel\n",
         {"t.ini:1: not a key = value line", "t.ini:3: not a key = value line",
          "t.ini:4: level has no value (level = ...)"}},
    };
    for (auto &c : cases) {
        writefile("t.ini", c.text);
        cfgproblems p;
        int n = readsettings("t.ini", &p);
        EXPECT_EQ(problemlines(p), c.problems) << c.text;
        // The returned number must agree with the stored lines, as a caller may look at just one
        // of them.
        EXPECT_EQ(n, (int)c.problems.size()) << c.text;
    }
    // the defaults held for every bad value above
    writefile("t.ini", "[callers]\nadd = maybe\nlevel = 128\n[results]\nstyle = pie\n");
    // A null second argument is allowed: the values are still set, and the problems go unreported.
    readsettings("t.ini", nullptr);
    EXPECT_FALSE(cfg_calleradd);
    EXPECT_EQ(cfg_addlevel, 10);
    EXPECT_EQ(cfg_style, RS_PLAIN);
    EXPECT_STREQ(key("callers", "level").origin, "default");
    EXPECT_STREQ(cfg_logfile, "tallyhold.log");
    // the last of two lines holds
    writefile("t.ini", "[callers]\nlevel = 5\nlevel = 6\n");
    readsettings("t.ini", nullptr);
    EXPECT_EQ(cfg_addlevel, 6);
    EXPECT_STREQ(key("callers", "level").origin, "t.ini:3");
}

TEST(Settings, AFileThatCannotBeReadIsThereWithEveryDefault)
{
    TempDir dir;
    writefile("t.ini", "[callers]\nadd = yes\n");
    Faults f;
    fault_set("read", "t.ini", 1, EIO);
    cfgproblems p;
    // A failed read counts as one problem, unlike the -1 of a missing file. Its text has no line
    // number, since it concerns the file as a whole.
    EXPECT_EQ(readsettings("t.ini", &p), 1);
    EXPECT_TRUE(cfg_found);  // the log is still kept, where it says why
    // The file says add = yes, so false here shows that nothing from the unreadable file was
    // taken.
    EXPECT_FALSE(cfg_calleradd);
    EXPECT_EQ(problemlines(p),
              std::vector<std::string>{
                  "t.ini: cannot be read (Input/output error); every key keeps its default"});
}

// What is not a regular file is refused at once: a FIFO would hold the open
// (and every door's start) until someone wrote to it.
static const char *notfile;

TEST(Settings, AnythingButARegularFileIsRefusedAtOnceWithEveryDefault)
{
    TempDir dir;
    ASSERT_EQ(mkfifo("fifo.ini", 0644), 0);
    ASSERT_EQ(mkdir("dir.ini", 0755), 0);
    // The directory has its own reason text, the system's words for EISDIR. /dev/zero opens at
    // once but never comes to an end, so it must be refused by its type and not by waiting for the
    // last byte.
    struct {
        const char *path, *why;
    } cases[] = {{"fifo.ini", "not a regular file"},
                 {"dir.ini", "Is a directory"},
                 {"/dev/zero", "not a regular file"}};
    for (auto &c : cases) {
        // The lambda captures nothing, so the path reaches the child through this file-scope
        // pointer, which has to be set before inchild is called.
        notfile = c.path;
        // in a child, so a wait for a writer fails the test instead of hanging it
        int st = inchild(
            [] {
                cfgproblems p;
                int n = readsettings(notfile, &p);
                // Memory changed in the child is not seen by the parent, so the problem text goes
                // back through a file. An empty file means the result was not the one problem
                // expected.
                writefile("problems", n == 1 ? p.line[0] : "");
                // _exit leaves at once, without unwinding the stack, so the destructor of the
                // test's TempDir does not run in the child.
                _exit(cfg_found && !cfg_calleradd ? 0 : 1);
            },
            10);
        // This has to come before WEXITSTATUS, because -1 is no wait status to take apart.
        ASSERT_NE(st, -1) << c.path << ": still waiting in open";
        EXPECT_EQ(WEXITSTATUS(st), 0) << c.path;
        EXPECT_EQ(readfile("problems"), std::string(c.path) + ": cannot be read (" + c.why +
                                            "); every key keeps its default");
    }
}

// The league's name and addresses are checked as the packets and the
// mailer's outbound will use them; a name without this board's address is
// no league at all.
TEST(Settings, LeagueNameAndAddressesAreCheckedAndANameNeedsAnAddress)
{
    TempDir dir;
    struct {
        const char *text;
        std::vector<std::string> problems;
        const char *league;
    } cases[] = {
        {"[league]\nname = fsx-Poll_1\naddress = 21:1/101@fsxnet\nlinks = 21:1/100, 21:1/102.3 "
         "21:3/4\n",
         {},
         "fsx-Poll_1"},
        {"[league]\nname = two words\naddress = 21:1/101\n",
         {"t.ini:2: name wants 1 to 15 letters, digits, - or _, not 'two words'; the default "
          "(empty) holds"},
         ""},
        {"[league]\nname = abcdefghijklmnop\naddress = 21:1/101\n",
         {"t.ini:2: name wants 1 to 15 letters, digits, - or _, not 'abcdefghijklmnop'; the "
          "default (empty) holds"},
         ""},
        {"[league]\nname = ok\naddress = 0:1/101\n",
         {"t.ini:3: address wants an FTN address such as 21:1/101 or 21:1/101.3, not '0:1/101'; "
          "the default (empty) holds",
          "t.ini:2: [league] name is set without an address; this board is in no league"},
         ""},
        {"[league]\nname = ok\n",
         {"t.ini:2: [league] name is set without an address; this board is in no league"},
         ""},
        {"[league]\nname = ok\naddress = 21:1/101\nlinks = 21:1/100,,21:1/x\n",
         {"t.ini:4: links wants FTN addresses with blanks or commas between, not '21:1/x'; the "
          "default (empty) holds"},
         "ok"},
        // no name: the rest is checked all the same, and there is no league
        {"[league]\naddress = 21:1/101.70000\n",
         {"t.ini:2: address wants an FTN address such as 21:1/101 or 21:1/101.3, not "
          "'21:1/101.70000'; the default (empty) holds"},
         ""},
    };
    for (auto &c : cases) {
        writefile("t.ini", c.text);
        cfgproblems p;
        int n = readsettings("t.ini", &p);
        EXPECT_EQ(problemlines(p), c.problems) << c.text;
        EXPECT_EQ(n, (int)c.problems.size()) << c.text;
        // A well-formed name is dropped as well when no good address goes with it, and the table's
        // text must then be empty just like the variable.
        EXPECT_STREQ(cfg_league, c.league) << c.text;
        EXPECT_STREQ(key("league", "name").value, c.league) << c.text;
    }
}

// A hub names its members on as many links lines as it needs (a line holds
// some 25): each line adds its addresses, each address is taken once, and a
// bad line or one past the room takes nothing from the lines before it.
TEST(Settings, LinksOnSeveralLinesAddUpToAHubsMembers)
{
    TempDir dir;
    std::string text = "[league]\nname = hub\naddress = 21:1/100\n", want;
    for (int line = 0; line < 16; line++) {  // 208 boards
        text += "links =";
        for (int i = 0; i < 13; i++) {
            // Odd entries get a point and two in three a comma, so blanks alone and commas with
            // blanks both separate addresses. The first line begins 21:2/1000 21:2/1001.1,
            // 21:2/1002, 21:2/1003.1. The longest lines come to 170 characters, within the 197
            // that are read.
            std::string a = "21:" + std::to_string(2 + line) + "/" + std::to_string(1000 + i) +
                            (i % 2 ? ".1" : "") + (i % 3 ? "," : "");
            text += " " + a;
            // want is the stored form, with single blanks between. Where there is no comma, find
            // gives npos and substr takes the whole address.
            want += (want.empty() ? "" : " ") + a.substr(0, a.find(','));
        }
        text += "\n";
    }
    writefile("t.ini", text);
    cfgproblems p;
    EXPECT_EQ(readsettings("t.ini", &p), 0);
    EXPECT_EQ(problemlines(p), std::vector<std::string>{});
    EXPECT_STREQ(cfg_lglinks, want.c_str());
    EXPECT_STREQ(key("league", "links").value, want.c_str());
    EXPECT_STREQ(key("league", "links").origin, "t.ini:4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19");

    // A repeat costs just itself: 21:1/2@fsxnet is the same address as 21:1/2, and 21:1/3 after it
    // is still taken. A malformed address costs its whole line, so 21:1/2 ahead of 21:x is not
    // added.
    struct {
        const char *lines;
        const char *links;
        std::vector<std::string> problems;
    } cases[] = {
        {"links = 21:1/1 21:1/2\nlinks = 21:1/2@fsxnet, 21:1/3\n",
         "21:1/1 21:1/2 21:1/3",
         {"t.ini:5: links names 21:1/2@fsxnet again; it is taken once"}},
        {"links = 21:1/1\nlinks = 21:1/2 21:x\naddress = 21:1/101\n",
         "21:1/1",
         {"t.ini:5: links wants FTN addresses with blanks or commas between, not '21:x'; this "
          "line adds none",
          "t.ini:6: [league] address is set again (line 3 set it before); this line holds"}},
    };
    for (auto &c : cases) {
        writefile("t.ini", std::string("[league]\nname = hub\naddress = 21:1/100\n") + c.lines);
        int n = readsettings("t.ini", &p);
        EXPECT_EQ(problemlines(p), c.problems) << c.lines;
        EXPECT_EQ(n, (int)c.problems.size()) << c.lines;
        EXPECT_STREQ(cfg_lglinks, c.links) << c.lines;
    }

    // past LG_LINKS addresses the rest is refused, never written past the room
    text = "[league]\nname = hub\naddress = 21:1/100\n";
    for (int i = 0; i < LG_LINKS + 10; i++)
        text += (i % 20 ? " " : "\nlinks = ") + ("21:9/" + std::to_string(i));
    writefile("t.ini", text + "\n");
    EXPECT_EQ(readsettings("t.ini", &p), 2);
    EXPECT_EQ(problemlines(p),
              (std::vector<std::string>{"t.ini:17: links holds 256 addresses of 8191 characters "
                                        "at most; 21:9/256 and the rest of the line are not taken",
                                        "t.ini:18: links holds 256 addresses of 8191 characters "
                                        "at most; 21:9/260 and the rest of the line are not "
                                        "taken"}));
    std::string last = " 21:9/" + std::to_string(LG_LINKS - 1);
    std::string links = cfg_lglinks;
    EXPECT_EQ(links.substr(links.size() - last.size()), last);
    // One blank between neighbours gives 255 blanks for 256 addresses.
    EXPECT_EQ(std::count(links.begin(), links.end(), ' '), LG_LINKS - 1);
}
