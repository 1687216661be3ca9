// The drop files of other hosts: each format as a table of files against the
// runtime variables they give, the names a format is known by, the search
// order in a node directory, and the lines a door refuses to start on.
#include <cerrno>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <string>
#include <vector>

#include "doorkit.h"
#include "faults.h"
#include "harness.h"

namespace {

// lines joined with a line end after each one
std::string lines(const std::vector<std::string> &ls, const char *end = "\r\n")
{
    // An empty entry still gets its line end, so "" is an empty line in the file, while a shorter
    // list is a file that stops early. The tables test both. A caller wanting a last line without
    // a line end appends it to the result.
    std::string s;
    for (const std::string &l : ls)
        s += l + end;
    return s;
}

// what a reader gives, as one comparable record
struct dropvars {
    std::string name;
    // Values as they stand after the reader has brought them into range, not as the file has them:
    // a level of 255 in the file is 127 here, and 2000 minutes, 120000 seconds, are 65535.
    int number, level, seconds, misc, rows, node, port, rate;
    std::string bbs, sysop;
};

bool operator==(const dropvars &a, const dropvars &b)
{
    // A field added to the record must be added here, in got() and in the printer below, or a
    // wrong value in it passes unseen.
    return a.name == b.name && a.number == b.number && a.level == b.level &&
           a.seconds == b.seconds && a.misc == b.misc && a.rows == b.rows && a.node == b.node &&
           a.port == b.port && a.rate == b.rate && a.bbs == b.bbs && a.sysop == b.sysop;
}

std::ostream &operator<<(std::ostream &o, const dropvars &v)
{
    // gtest prints both sides of a failed EXPECT_EQ through this. The brackets make an empty name
    // or a blank left at its end visible.
    return o << "[" << v.name << "] user " << v.number << " level " << v.level << " secs "
             << v.seconds << " misc " << v.misc << " rows " << v.rows << " node " << v.node
             << " COM" << v.port << " " << v.rate << " bps bbs [" << v.bbs << "] sysop ["
             << v.sysop << "]";
}

dropvars got()
{
    // The initialisers go by position, so they must keep the order in which dropvars declares its
    // fields. The names become std::string copies, so a later scribble() doesn't change a record
    // already taken.
    return {user_name, user_number, user_ml, timeleft, user_misc, user_rows, node_num,
            com_port, com_rate, sys_name, sys_op};
}

// every variable a reader sets, to something no reader gives
void scribble()
{
    // A reader that leaves a variable alone shows up as "stale" or an odd number. That matters
    // most where the wanted value is empty or 0, such as the BBS name after DOOR.SYS.
    snprintf(user_name, sizeof user_name, "stale");
    snprintf(sys_name, sizeof sys_name, "stale");
    snprintf(sys_op, sizeof sys_op, "stale");
    user_number = 9999;
    user_ml = 99;
    timeleft = 1;
    // A reader that only ORs its flags into the old value would keep this bit and fail the cases
    // that want 0.
    user_misc = 0x80;
    user_rows = 99;
    node_num = 99;
    com_port = 99;
    com_rate = 1;
    com_handle = 99;
}

struct dropcase {
    const char *what;
    std::string text;
    dropvars want;
};

// The tables want either both flags or 0, so a reader that sets just one of them fails.
const int ANSI = UM_ANSI | UM_COLOR;

// Runs every case of a table through one reader. The file name is fixed for the table because a
// reader may take something from it, as readdorinfo does with the node.
void runcases(const char *file, void (*reader)(const char *), const std::vector<dropcase> &cases)
{
    for (const dropcase &c : cases) {
        TempDir dir;
        writefile(file, c.text);
        // Must come before the reader in every round, or the values of the case before could pass
        // for this one's.
        scribble();
        reader(file);
        EXPECT_EQ(got(), c.want) << c.what;
        // Kept out of the record because no table case hands over a socket: even a COM1 caller
        // must leave -1 in place of the scribbled 99.
        EXPECT_EQ(com_handle, -1) << c.what;
    }
}

// ---- DOOR32.SYS ------------------------------------------------------------------------

TEST(Door32, FilesGiveTheseVariables)
{
    // With three blanks added the line is 31 characters; the cut at 25 falls inside the last word
    // and leaves "Philippa Thistlewood-Mars".
    const std::string name30 = "Philippa Thistlewood-Marshes";  // 28 characters
    // Time is in minutes: 45 gives 2700 seconds, -3 gives 0, and "soon" gives the 60-minute
    // default, 3600. Type 0 gives port 0 whatever the handle line says, 5 included. In the Ctrl-Z
    // case the 1 and 5 after the mark would turn ANSI on and set node 5 if they were read. Its
    // literal is split after \x1a because the following 1 would otherwise be taken as part of the
    // hex escape.
    runcases("DOOR32.SYS", readdoor32, {
        {"every line, LF ends",
         lines({"0", "0", "38400", "Harbour Lights BBS", "7", "Orla Venn", "Orla", "100", "45", "1",
                "3"}, "\n"),
         {"Orla", 7, 100, 2700, ANSI, 24, 3, 0, 38400, "Harbour Lights BBS", ""}},
        {"CR LF ends, empty alias: the real name; level and time past their ranges",
         lines({"0", "0", "115200", "BBS", "12", "Orla Venn", "", "255", "2000", "0", "2"}),
         {"Orla Venn", 12, 127, 65535, 0, 24, 2, 0, 65535, "BBS", ""}},
        {"only six lines: the rest read as empty, 60 minutes, node 1",
         lines({"0", "0", "0", "BBS", "3", "Tamsin Roke"}),
         {"Tamsin Roke", 3, 0, 3600, 0, 24, 1, 0, 0, "BBS", ""}},
        {"long name cut to 25, blanks trimmed, emulation above 1, numbers past their ranges",
         lines({"0", "5", "2400", "BBS", "70000", "x", name30 + "   ", "-300", "-3", "4", "300"}),
         {name30.substr(0, 25), 65535, -128, 0, ANSI, 24, 255, 0, 2400, "BBS", ""}},
        {"node 0 is node 1; an alias of blanks is no alias; time with no number",
         lines({"0", "0", "0", "BBS", "1", "Bram Okafor", "   ", "90", "soon", "1", "0"}),
         {"Bram Okafor", 1, 90, 3600, ANSI, 24, 1, 0, 0, "BBS", ""}},
        {"Ctrl-Z ends the file; a last line with no line end still counts",
         lines({"0", "0", "0", "BBS", "4", "Ilse Marrow", "Ilse", "20"}) + "30\x1a" "1\r\n5\r\n",
         {"Ilse", 4, 20, 1800, 0, 24, 1, 0, 0, "BBS", ""}},
        {"no line end at all on the last line",
         lines({"0", "0", "0", "BBS", "4", "Ilse Marrow", "Ilse", "20", "30", "1"}) + "6",
         {"Ilse", 4, 20, 1800, ANSI, 24, 6, 0, 0, "BBS", ""}},
    });
}

TEST(Door32, TelnetTypeTakesTheInheritedSocket)
{
    TempDir dir;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The drop file carries the descriptor as a decimal number, which works because the reader
    // runs in the process that holds the socket.
    writefile("DOOR32.SYS", lines({"2", std::to_string(sv[1]), "57600", "BBS", "2", "Tamsin Roke",
                                   "", "20", "60", "1", "2"}));
    readdoor32("DOOR32.SYS");
    EXPECT_EQ(com_handle, sv[1]);
    EXPECT_NE(com_port, 0) << "a remote caller: the carrier watch stays on";
    EXPECT_EQ(node_num, 2);
    EXPECT_EQ(com_rate, 57600);
    close(sv[0]);
    close(sv[1]);
    // The variable outlives the test, and the descriptor it names has just been closed.
    com_handle = -1;
}

// A host that runs the door on its pty writes type 2 with handle -1; a
// handle that is closed or no socket means the same: standard I/O, as type 0,
// with telnet left to what standard input turns out to be.
TEST(Door32, TelnetTypeWithoutASocketIsStandardIO)
{
    TempDir dir;
    // A directory gives a descriptor that is open but no socket, so a reader that only checks
    // whether the handle is open fails on it.
    int file = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(file, 0);
    const std::string notsocket[] = {"-1", "", "987", "x", "70000", std::to_string(file)};
    for (const std::string &handle : notsocket) {
        writefile("DOOR32.SYS", lines({"2", handle, "38400", "BBS", "2", "Tamsin Roke", "", "20",
                                       "60", "1", "3"}));
        scribble();
        // Neither scribble() nor got() covers line_telnet, so it is set and checked by hand for
        // each handle.
        line_telnet = LT_AUTO;
        readdoor32("DOOR32.SYS");
        // The parentheses around the record keep the macro from splitting it at its commas. Port 0
        // is what a type 0 file gives too.
        EXPECT_EQ(got(), (dropvars{"Tamsin Roke", 2, 20, 3600, ANSI, 24, 3, 0, 38400, "BBS", ""}))
            << handle;
        EXPECT_EQ(com_handle, -1) << handle;
        EXPECT_EQ(line_telnet, LT_AUTO) << handle;
    }
    close(file);
}

TEST(Door32, LinesItCannotRunOnEndStartUp)
{
    // The messages are written as show() prints them, so a control byte is spelled out with a
    // doubled backslash here.
    struct {
        const char *type, *handle;
        std::string message;
    } cases[] = {
        {"1", "0", "\\x07DOOR32.SYS comm type 1 is a serial line, which this door cannot drive: "
                   "the host must run it on standard I/O (type 0) or hand it a telnet socket "
                   "(type 2)\\r\\r\\n"},
        {"3", "0", "\\x07DOOR32.SYS comm type 3 is not known: 0 (standard I/O) or 2 (telnet "
                   "socket)\\r\\r\\n"},
        {"telnet", "0", "\\x07DOOR32.SYS comm type telnet is not known: 0 (standard I/O) or 2 "
                        "(telnet socket)\\r\\r\\n"},
    };
    for (auto &c : cases) {
        TempDir dir;
        TestLine line;
        writefile("DOOR32.SYS", lines({c.type, c.handle, "0", "BBS", "1", "Orla Venn", "", "20",
                                       "60", "1", "1"}));
        // EXPECT_EXIT runs the reader in a child process, so its exit doesn't end the test run.
        // The empty pattern matches anything on standard error; the text is checked on the door's
        // own output below.
        EXPECT_EXIT(readdoor32("DOOR32.SYS"), ::testing::ExitedWithCode(1), "") << c.type;
        EXPECT_EQ(show(harness_output()), c.message) << c.type;
    }
}

// ---- DOOR.SYS -----------------------------------------------------------------------------

// a drop file of these lines, with lines replaced by number (from 1) and cut
// to `count` lines
std::string numbered(std::vector<std::string> ls, std::vector<std::pair<int, std::string>> over,
                     int count)
{
    // Replacing comes before cutting, so a line past `count` may be named and is then dropped. The
    // number must lie within the lines given: 36 writes ls[35], and nothing checks the bound.
    for (auto &[n, v] : over)
        ls[n - 1] = v;
    ls.resize(count);
    return lines(ls);
}

std::string doorsys(std::vector<std::pair<int, std::string>> over, int count = 52)
{
    std::vector<std::string> ls(52);
    ls[0] = "COM1:";
    ls[1] = "19200";
    ls[3] = "2";
    ls[9] = "Quill Ashby";
    ls[14] = "50";
    ls[17] = "1800";
    ls[18] = "30";
    ls[19] = "GR";
    ls[20] = "25";
    ls[25] = "12";
    ls[35] = "Quill";
    return numbered(ls, over, count);
}

TEST(DoorSys, FilesGiveTheseVariables)
{
    runcases("DOOR.SYS", readdoorsys, {
        {"the 52-line form: the alias is the caller's name", doorsys({}),
         {"Quill", 12, 50, 1800, ANSI, 25, 2, 1, 19200, "", ""}},
        {"the 31-line form: no alias line, so the full name", doorsys({}, 31),
         {"Quill Ashby", 12, 50, 1800, ANSI, 25, 2, 1, 19200, "", ""}},
        {"empty alias; seconds empty: the minutes line; NG; a local caller",
         doorsys({{36, ""}, {18, ""}, {19, "45"}, {20, "NG"}, {1, "COM0:"}}),
         {"Quill Ashby", 12, 50, 2700, 0, 25, 2, 0, 19200, "", ""}},
        {"no time at all: 60 minutes; 7E; no page length: 24 lines",
         doorsys({{18, ""}, {19, ""}, {20, "7E"}, {21, ""}}),
         {"Quill", 12, 50, 3600, 0, 24, 2, 1, 19200, "", ""}},
        {"values past their ranges are clamped",
         doorsys({{15, "255"}, {18, "100000"}, {21, "200"}, {26, "99999"}, {4, "999"},
                  {2, "115200"}}),
         {"Quill", 65535, 127, 65535, ANSI, 127, 255, 1, 65535, "", ""}},
        {"a long alias is cut to 25; graphics in lower case; LF line ends",
         [] {
             // The alias is 26 characters, one more than is kept, so just the final h goes.
             // Dropping every CR then leaves the same file with bare LF ends.
             std::string s = doorsys({{36, "Philippa Thistlewood-Marsh"}, {20, "gr"}});
             std::string lf;
             for (char c : s)
                 if (c != '\r')
                     lf += c;
             return lf;
         }(),
         {"Philippa Thistlewood-Mars", 12, 50, 1800, ANSI, 25, 2, 1, 19200, "", ""}},
        {"page length 0 stays 0 (no pauses); negative seconds count as none left",
         doorsys({{21, "0"}, {18, "-5"}}),
         {"Quill", 12, 50, 0, ANSI, 0, 2, 1, 19200, "", ""}},
    });
}

// ---- DORINFO<n>.DEF ---------------------------------------------------------------------------

std::string dorinfo(std::vector<std::pair<int, std::string>> over, int count = 13)
{
    return numbered({"Harbour Lights BBS", "Orla", "Venn", "COM1", "38400 BAUD,N,8,1", "0", "DOV",
                     "KETTERING", "Port Ellis", "1", "30", "45", "-1"},
                    over, count);
}

TEST(Dorinfo, FilesGiveTheseVariables)
{
    // The cut to 25 applies to the joined name, not to each part. With no last name the joining
    // space must go too: "DOV", not "DOV ".
    runcases("DORINFO1.DEF", readdorinfo, {
        {"every line: names joined by one space, no user number", dorinfo({}),
         {"DOV KETTERING", 0, 30, 2700, ANSI, 24, 1, 1, 0, "Harbour Lights BBS", "Orla Venn"}},
        {"graphics 2; no last name; a local caller; level past its range",
         dorinfo({{10, "2"}, {8, ""}, {4, "COM0"}, {11, "255"}}),
         {"DOV", 0, 127, 2700, ANSI, 24, 1, 0, 0, "Harbour Lights BBS", "Orla Venn"}},
        {"graphics 0 and 3 give no ANSI; long names cut to 25",
         dorinfo({{10, "3"}, {7, "PHILIPPA"}, {8, "THISTLEWOOD-MARSHES"}}),
         {"PHILIPPA THISTLEWOOD-MARS", 0, 30, 2700, 0, 24, 1, 1, 0, "Harbour Lights BBS",
          "Orla Venn"}},
        {"only eight lines: no graphics, level 0, 60 minutes", dorinfo({}, 8),
         {"DOV KETTERING", 0, 0, 3600, 0, 24, 1, 1, 0, "Harbour Lights BBS", "Orla Venn"}},
    });
}

TEST(Dorinfo, NodeComesFromTheFileName)
{
    // Only the digits 1 to 9 give a node; a letter or 0 gives node 1. DORINFOA.DEF stands after
    // the node 9 case, so a reader that left node_num alone would show 9.
    struct {
        const char *file;
        int node;
    } cases[] = {{"DORINFO1.DEF", 1}, {"DORINFO3.DEF", 3}, {"dorinfo9.def", 9},
                 {"DORINFOA.DEF", 1}, {"DORINFO0.DEF", 1}};
    for (auto &c : cases) {
        TempDir dir;
        writefile(c.file, dorinfo({}));
        readdorinfo(c.file);
        EXPECT_EQ(node_num, c.node) << c.file;
    }
}

// ---- names and the search -----------------------------------------------------------------------

TEST(DropFile, FormatIsKnownFromTheName)
{
    // The name alone decides, so no file is made here. What counts is the part after the last
    // slash or backslash, whole and in any case: one letter or digit must stand between DORINFO
    // and .DEF, and a trailing slash leaves no name at all.
    struct {
        const char *name;
        int format;
    } cases[] = {
        {"XTRN.DAT", DF_XTRN},          {"../node1/xtrn.dat", DF_XTRN},
        {"DOOR32.SYS", DF_DOOR32},      {"/bbs/node2/Door32.Sys", DF_DOOR32},
        {"DOOR.SYS", DF_DOORSYS},       {"door.sys", DF_DOORSYS},
        {"DORINFO1.DEF", DF_DORINFO},   {"dorinfo9.def", DF_DORINFO},
        {"DORINFOb.DEF", DF_DORINFO},   {"node\\DORINFO2.DEF", DF_DORINFO},
        {"DORINFO.DEF", DF_NONE},       {"DORINFO12.DEF", DF_NONE},
        {"DORINFO_.DEF", DF_NONE},      {"DOOR32.SYS.bak", DF_NONE},
        {"XTRN.DAT/", DF_NONE},         {"", DF_NONE},
        {"CHAIN.TXT", DF_NONE},
    };
    for (auto &c : cases)
        EXPECT_EQ(dropformat(c.name), c.format) << c.name;
}

// a file of the drop-file search, modified at second `when` of 1970
void dropat(const char *name, time_t when)
{
    writefile(name, "x\r\n");
    // Access time, then modification time. They are set after the write, which would otherwise
    // stamp the file with the present. A failed ASSERT here leaves only this helper, not the test
    // that called it.
    timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name, times, 0), 0) << name;
}

TEST(DropFile, SearchTakesTheFirstInHostOrderInAnyCaseWhenAllAreAsOld)
{
    TempDir dir;
    ASSERT_EQ(mkdir("node1", 0755), 0);
    char path[256];
    EXPECT_EQ(finddrop("node1/", path, sizeof path), DF_NONE);
    EXPECT_STREQ(path, "");
    // Being newly made, it is also newer than the files dated 1000, so it would win on both order
    // and age if directories counted.
    ASSERT_EQ(mkdir("node1/XTRN.DAT", 0755), 0);  // not a file: passed over
    // From here on files of the same age are added from the last in host order to the first, so
    // each new one must take over: DORINFO1.DEF, DOOR.SYS, DOOR32.SYS, XTRN.DAT.
    dropat("node1/dorinfo1.def", 1000);
    EXPECT_EQ(finddrop("node1/", path, sizeof path), DF_DORINFO);
    // The path has the format's upper-case spelling, not the one on disk, so whoever opens it must
    // match names in any case.
    EXPECT_STREQ(path, "node1/DORINFO1.DEF");
    dropat("node1/DORINFO2.DEF", 2000);  // only DORINFO1.DEF is looked for
    dropat("node1/Door.Sys", 1000);
    EXPECT_EQ(finddrop("node1/", path, sizeof path), DF_DOORSYS);
    dropat("node1/door32.sys", 1000);
    EXPECT_EQ(finddrop("node1/", path, sizeof path), DF_DOOR32);
    ASSERT_EQ(rmdir("node1/XTRN.DAT"), 0);
    dropat("node1/xtrn.dat", 1000);
    // Starts as true so that the false checked below has to be written by the search.
    bool intrs = true;
    EXPECT_EQ(finddrop("node1/", path, sizeof path, &intrs), DF_XTRN);
    EXPECT_STREQ(path, "node1/XTRN.DAT");
    EXPECT_FALSE(intrs);
    dropat("node1/IntrsBBS.dat", 3000);  // the same listing tells it, and it is no drop file
    EXPECT_EQ(finddrop("node1/", path, sizeof path, &intrs), DF_XTRN);
    EXPECT_TRUE(intrs);
}

// A crashed door leaves its host's drop file behind: the newest is this run's.
TEST(DropFile, SearchTakesTheNewestOfSeveral)
{
    // 1001 against 1000 shows that one second is enough to beat host order. In the last case
    // XTRN.DAT comes first in that order but is older than the two that tie at 2000, so the order
    // decides between those two only.
    struct {
        time_t xtrn, door32, doorsys, dorinfo;  // 0: no such file
        int format;
        const char *path;
    } cases[] = {
        {0, 1000, 2000, 0, DF_DOORSYS, "node1/DOOR.SYS"},
        {0, 2000, 1000, 0, DF_DOOR32, "node1/DOOR32.SYS"},
        {1000, 0, 0, 1001, DF_DORINFO, "node1/DORINFO1.DEF"},
        {3000, 1000, 2000, 1500, DF_XTRN, "node1/XTRN.DAT"},
        {1000, 2000, 2000, 1500, DF_DOOR32, "node1/DOOR32.SYS"},  // a tie: host order
    };
    for (auto &c : cases) {
        TempDir dir;
        ASSERT_EQ(mkdir("node1", 0755), 0);
        const std::pair<const char *, time_t> files[] = {
            {"node1/xtrn.dat", c.xtrn},
            {"node1/DOOR32.SYS", c.door32},
            {"node1/door.sys", c.doorsys},
            {"node1/DORINFO1.DEF", c.dorinfo},
        };
        for (auto &[name, when] : files)
            if (when)
                dropat(name, when);
        char path[256];
        EXPECT_EQ(finddrop("node1/", path, sizeof path), c.format) << c.path;
        EXPECT_STREQ(path, c.path);
    }
}

TEST(DropFile, MissingOrUnreadableFileEndsStartUp)
{
    struct {
        const char *file;
        void (*reader)(const char *);
    } cases[] = {{"DOOR32.SYS", readdoor32}, {"DOOR.SYS", readdoorsys},
                 {"DORINFO1.DEF", readdorinfo}};
    for (auto &c : cases) {
        TempDir dir;
        TestLine line;
        char cwd[512];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // The directory is read after TempDir has been set up, since the message names where the
        // door looked.
        std::string first = std::string("Can't open ") + c.file + "\r\n" + c.file + " in " + cwd;
        EXPECT_EXIT(c.reader(c.file), ::testing::ExitedWithCode(1), "") << c.file;
        // Each comparison is with one message alone, so harness_output() must be read after every
        // exit, or the next check would find two.
        EXPECT_EQ(show(harness_output()), show(first + ": No such file or directory\r\n"));
        // The open succeeds and the failure comes only when the file is read, so the reader has to
        // report errors from both steps.
        ASSERT_EQ(mkdir(c.file, 0755), 0);  // a directory opens, but is no drop file
        EXPECT_EXIT(c.reader(c.file), ::testing::ExitedWithCode(1), "") << c.file;
        EXPECT_EQ(show(harness_output()), show(first + ": Is a directory\r\n"));
        ASSERT_EQ(rmdir(c.file), 0);
        // The file exists now, so "Permission denied" can only come from the fault and not from a
        // missing file. The directory of the same name had to be removed first.
        writefile(c.file, "0\r\n");
        Faults faults;
        // The 0 makes every open of this name fail, not just the first. The child that EXPECT_EXIT
        // forks inherits the setting, so the fault must be set before it.
        fault_set("open", c.file, 0, EACCES);  // refused as root too
        EXPECT_EXIT(c.reader(c.file), ::testing::ExitedWithCode(1), "") << c.file;
        EXPECT_EQ(show(harness_output()), show(first + ": Permission denied\r\n"));
    }
}

}  // namespace
