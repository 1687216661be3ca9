// The sysop's own screens: which file a caller gets, its bytes on the line,
// its fields, and the page pause inside it.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "doorkit.h"
#include "harness.h"
#include "platform.h"
#include "screens.h"
#include "settings.h"

namespace {

// CP437 art: a full block and a light shade, an ANSI colour, DOS line ends,
// and a Ctrl-Z with a record after it that is never shown
const std::string ANS = "\x1b[1;33m\xdb\xb0 {board}\r\n{name} on node {node}\x1b[0m\r\n"
                        "\x1aSAUCE00 not shown";
const std::string ASC = "\xdb\xb0 {board}\r\n{name}, {minutes} minutes\r\n";

struct ScreenCase : ::testing::Test {
    TestLine line;
    TempDir dir;
    void SetUp() override
    {
        cfg_found = true;
        cfg_screens[0] = 0;
        cfg_board[0] = 0;
        snprintf(sys_name, sizeof sys_name, "%s", "Harbour Lights");
        timeleft = 3630;  // 60 whole minutes for half a minute yet
        harness_output();
    }
    void TearDown() override { cfg_found = false; }
};

TEST_F(ScreenCase, EachCallerGetsHisFileByteForByteWithItsFieldsFilledIn)
{
    const std::string ansbytes = "\x1b[1;33m\xdb\xb0 Harbour Lights\r\nTest Caller on node 1"
                                 "\x1b[0m\r\n";
    const std::string ascbytes = "\xdb\xb0 Harbour Lights\r\nTest Caller, 60 minutes\r\n";
    const std::string ansutf8 = "\x1b[1;33m\xe2\x96\x88\xe2\x96\x91 Harbour Lights\r\n"
                                "Test Caller on node 1\x1b[0m\r\n";
    const struct {
        const char *what;
        const char *ans, *asc;  // the file names there are, or null
        uint8_t misc;
        int utf8;
        bool shown;
        std::string want;
    } cases[] = {
        {"ANSI caller, both files", "menu.ans", "menu.asc", UM_ANSI | UM_COLOR, 0, true, ansbytes},
        {"ANSI caller in UTF-8", "menu.ans", "menu.asc", UM_ANSI | UM_COLOR, 1, true, ansutf8},
        {"plain caller, both files", "menu.ans", "menu.asc", 0, 0, true, ascbytes},
        {"plain caller in UTF-8", nullptr, "menu.asc", 0, 1, true,
         "\xe2\x96\x88\xe2\x96\x91 Harbour Lights\r\nTest Caller, 60 minutes\r\n"},
        {"plain caller, an .ans alone", "menu.ans", nullptr, 0, 0, false, ""},
        {"ANSI caller, an .asc alone", nullptr, "menu.asc", UM_ANSI | UM_COLOR, 0, true, ascbytes},
        {"names in upper case, as DOS left them", "MENU.ANS", "MENU.ASC", UM_ANSI, 0, true,
         ansbytes},
        {"no file", nullptr, nullptr, UM_ANSI | UM_COLOR, 0, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : {"menu.ans", "menu.asc", "MENU.ANS", "MENU.ASC"})
            std::filesystem::remove(name);
        if (c.ans)
            writefile(c.ans, ANS);
        if (c.asc)
            writefile(c.asc, ASC);
        user_misc = c.misc;
        plat_utf8(c.utf8);
        EXPECT_EQ(showscreen(SCR_MENU), c.shown);
        EXPECT_EQ(show(harness_output()), show(c.want));
    }
}

TEST_F(ScreenCase, EveryScreenHasItsOwnFileAndTheBoardSetOverTheDropFiles)
{
    std::filesystem::create_directory("art");
    snprintf(cfg_screens, sizeof cfg_screens, "%s", "art");
    snprintf(cfg_board, sizeof cfg_board, "%s", "The Lantern");
    const char *names[SCR_COUNT] = {"menu", "sysop", "list", "logon", "goodbye"};
    for (int i = 0; i < SCR_COUNT; i++)
        writefile(("art/" + std::string(names[i]) + ".ans").c_str(),
                  std::string(names[i]) + " of {board}, {sysop}\n");
    snprintf(sys_op, sizeof sys_op, "%s", "Mara Quill");
    for (int i = 0; i < SCR_COUNT; i++) {
        EXPECT_TRUE(showscreen(i)) << names[i];
        EXPECT_EQ(harness_output(), std::string(names[i]) + " of The Lantern, Mara Quill\r\n");
    }
    // the ballot directory's own files are not the screens then
    writefile("menu.ans", "elsewhere\n");
    std::filesystem::remove("art/menu.ans");
    EXPECT_FALSE(showscreen(SCR_MENU));
    EXPECT_EQ(harness_output(), "");
}

TEST_F(ScreenCase, TheBoardsNameInUtf8BecomesThePcCharacterSet)
{
    const struct {
        const char *set, *want;
    } cases[] = {
        {"", "Harbour Lights"},  // the drop file's
        {"The Lantern", "The Lantern"},
        {"Caf\xc3\xa9 Noir", "Caf\x82 Noir"},       // UTF-8, as an editor saves it
        {"Caf\x82 Noir", "Caf\x82 Noir"},           // the PC character set already
        {"Bar \xe2\x80\x94 Grill", "Bar - Grill"},  // the nearest the code page has
        {"\xc9"
         "A!",
         "\xc9"
         "A!"},  // a sequence cut short: no UTF-8
        {"0123456789012345678901234567890123456789-cut",
         "0123456789012345678901234567890123456789"},
    };
    for (const auto &c : cases) {
        snprintf(cfg_board, sizeof cfg_board, "%s", c.set);
        EXPECT_EQ(show(boardname()), show(c.want)) << c.set;
    }
}

TEST_F(ScreenCase, DateAndTimeAreTodaysAsTheLogWritesThem)
{
    writefile("logon.asc", "{date} {time}\n");
    auto now = [] {
        time_t t = time(nullptr);
        struct tm tm;
        localtime_r(&t, &tm);
        char s[32];
        strftime(s, sizeof s, "%Y-%m-%d %H:%M\r\n", &tm);
        return std::string(s);
    };
    std::string before = now();
    EXPECT_TRUE(showscreen(SCR_LOGON));
    std::string got = harness_output();
    std::string after = now();
    EXPECT_TRUE(got == before || got == after) << show(got);
}

TEST_F(ScreenCase, NoSettingsFileOrAFileItCannotShowLeavesTheBuiltInText)
{
    writefile("menu.ans", ANS);
    cfg_found = false;
    EXPECT_FALSE(showscreen(SCR_MENU));
    cfg_found = true;
    // one byte more than a screen may have
    writefile("menu.ans", std::string(SCR_FILEMAX + 1, 'x'));
    EXPECT_FALSE(showscreen(SCR_MENU));
    // as long as it may be: shown whole
    writefile("menu.ans", std::string(SCR_FILEMAX, 'x'));
    user_rows = 0;
    EXPECT_TRUE(showscreen(SCR_MENU));
    EXPECT_EQ(harness_output().size(), (size_t)SCR_FILEMAX);
    // a directory, a FIFO: no regular file, never waited on
    std::filesystem::remove("menu.ans");
    std::filesystem::create_directory("menu.ans");
    EXPECT_FALSE(showscreen(SCR_MENU));
    ASSERT_EQ(mkfifo("sysop.ans", 0644), 0);
    EXPECT_FALSE(showscreen(SCR_SYSOP));
    EXPECT_EQ(harness_output(), "");
}

TEST_F(ScreenCase, ALongScreenPausesWhereTheCallersRowsAreFull)
{
    user_rows = 5;
    user_misc = 0;
    std::string art;
    for (int i = 1; i <= 6; i++)
        art += "row " + std::to_string(i) + "\r\n";
    writefile("list.asc", art);
    harness_keys(" ");
    EXPECT_TRUE(showscreen(SCR_LIST));
    std::string erased;
    for (int i = 0; i < 12; i++)
        erased += "\b \b";
    EXPECT_EQ(show(harness_output()), show("row 1\r\nrow 2\r\nrow 3\r\nrow 4\r\n[Hit a key] " +
                                           erased + "row 5\r\nrow 6\r\n"));
}

}  // namespace
