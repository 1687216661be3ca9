// The caller's line: telnet and UTF-8 where bytes leave and keys arrive, the
// erase key on a line that is no terminal, and what a telnet client tells
// the key wait besides keys.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "doorkit.h"
#include "harness.h"
#include "platform.h"

using namespace std::string_literals;

namespace {

const std::string OFFER = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x1f"s;
const std::string NAWS30 = "\xff\xfa\x1f\x00\x50\x00\x1e\xff\xf0"s;  // 80 columns, 30 rows
const std::string NAWS40 = "\xff\xfa\x1f\x00\x64\x00\x28\xff\xf0"s;  // 100 columns, 40 rows
const std::string AYT = "\xff\xf6"s;

// every key the line has now, as the key wait would take them
std::string keysnow()
{
    std::string keys;
    while (plat_kbhit(0))
        keys += (char)plat_getch();
    return keys;
}

TEST(Line, TelnetOffersFirstAndEscapesTheDataByteFF)
{
    TestLine line;
    bputs("before ");
    plat_telnet(1);
    EXPECT_EQ(show(harness_output()), show("before " + OFFER)) << "what was written before stays before";
    bputs("a\xff" "b\n");
    EXPECT_EQ(show(harness_output()), show("a\xff\xff" "b\r\n"));
    plat_utf8(1);
    bputs("\xff");  // U+00A0 in UTF-8 has no byte 0xFF to escape
    EXPECT_EQ(show(harness_output()), show("\xc2\xa0"));
}

TEST(Line, TelnetCommandsNeverReachTheKeysAndAreAnswered)
{
    TestLine line;
    plat_telnet(1);
    harness_output();
    harness_keys("\xff\xfd\x18" "a\xff\xff" "b\r\n" "\xff\xfd\x01"s);  // DO TTYPE, DO ECHO
    EXPECT_EQ(show(keysnow()), show("a\xff" "b\r"));
    EXPECT_EQ(show(harness_output()), show("\xff\xfc\x18"s)) << "WONT TTYPE, and DO ECHO answers our offer";
    // the same bytes on a line without telnet are keys like any other
    plat_telnet(0);
    harness_keys("\xff\xfd\x18"s);
    EXPECT_EQ(show(keysnow()), show("\xff\xfd\x18"s));
}

TEST(Line, Utf8GlyphsOutCodePage437In)
{
    TestLine line;
    plat_utf8(1);
    bputs("A\xb0\x82\xdb\x7f\x01" "c");  // and Ctrl-A c: cyan
    EXPECT_EQ(show(harness_output()), show("A\u2591\u00e9\u2588\x7f\x1b[36m"));
    struct {
        std::string typed, keys;
    } cases[] = {
        {"caf\xc3\xa9", "caf\x82"},
        {"\xe2\x96\x91\xc3\x87", "\xb0\x80"},          // a shade block, C cedilla
        {"a\xe2\x82\xac" "b", "ab"},                   // the euro sign is not in the code page
        {"a\xf0\x9f\x98\x80" "b", "ab"},               // nor is an emoji
        {"a\xc0\xaf\xff\x80" "b", "ab"},               // overlong, never UTF-8, a lone continuation
        // what a word processor or a phone puts in: the nearest the code page has
        {"a\u2014b \u201cc\u201d \u2018d\u2019 e\u2026", "a-b \"c\" 'd' e..."},
        {"\x1b[D\r", "\x1b[D\r"},
    };
    for (auto &c : cases) {
        harness_keys(c.typed);
        EXPECT_EQ(show(keysnow()), show(c.keys)) << show(c.typed);
    }
    // a character split across reads comes when it is whole
    harness_keys("x\xe2\x96");
    EXPECT_EQ(show(keysnow()), "x");
    harness_keys("\x91");
    EXPECT_EQ(show(keysnow()), show("\xb0"));
    // an ellipsis whose last byte begins a full read: three keys from it, and
    // every byte of the read after them
    harness_keys("\xe2\x80");
    EXPECT_EQ(show(keysnow()), "");
    std::string rest(255, 'x');
    harness_keys("\xa6" + rest);
    EXPECT_EQ(show(keysnow()), show("..." + rest));
}

TEST(Line, Utf8CallerTypesTheByteACodePage437CallerReads)
{
    TestLine line;
    plat_utf8(1);
    harness_keys("Caf\xc3\xa9?\r");
    char text[40] = {};
    EXPECT_EQ(getstr(text, 30, 0), 5);
    EXPECT_STREQ(text, "Caf\x82?");
    EXPECT_EQ(show(harness_output()), show("Caf\u00e9?\r\r\n"));
}

// An ellipsis is three dots in the code page: in the line editor it goes in
// whole where three places are left, and not at all where fewer are; three
// dots typed one by one are three keys, each taken while there is room.
TEST(Line, AUtf8EllipsisGoesIntoAFieldWholeOrNotAtAll)
{
    TestLine line;
    plat_utf8(1);
    struct {
        std::string typed;
        int maxlen;
        const char *stored, *echo;
    } cases[] = {
        {"ab\u2026\r", 5, "ab...", "ab...\r\r\n"},
        {"abc\u2026d\r", 5, "abcd", "abcd\r\r\n"},  // two places: none of it, then the d
        {"abcd\u2026\u2014\r", 6, "abcd-", "abcd-\r\r\n"},
        {"abc...\r", 5, "abc..", "abc..\r\r\n"},
    };
    for (auto &c : cases) {
        harness_keys(c.typed);
        char text[40] = {};
        EXPECT_EQ(getstr(text, c.maxlen, 0), (int)strlen(c.stored)) << show(c.typed);
        EXPECT_EQ(show(text), show(c.stored));
        EXPECT_EQ(show(harness_output()), show(c.echo));
    }
    // with word wrap the line goes on: the dots that do not fit start the next
    harness_keys("abcd\u2026");
    char text[40] = {};
    EXPECT_EQ(getstr(text, 5, KM_WORDWRAP), 5);
    EXPECT_STREQ(text, "abcd.");
    EXPECT_STREQ(wordwrap, ".");
    harness_keys("\r");
    EXPECT_EQ(getstr(text, 5, KM_WORDWRAP), 2);
    EXPECT_STREQ(text, "..");
    harness_output();
}

TEST(Line, DelIsTheEraseKeyOnALineThatIsNoTerminal)
{
    TestLine line;
    harness_keys("a\x7f\b");
    EXPECT_EQ(show(keysnow()), show("a\x7f\b")) << "before start-up the bytes pass as sent";
    plat_rawmode();
    harness_keys("a\x7f\b");
    EXPECT_EQ(show(keysnow()), show("a\b\b"));
}

TEST(Line, AreYouThereIsAnsweredAndTheLineComesBack)
{
    TestLine line;
    plat_telnet(1);
    bputs("Your name: ab");
    harness_output();
    harness_keys(AYT + "c");
    EXPECT_EQ(getkey(0), 'c');
    EXPECT_EQ(show(harness_output()), show("\r\n[Yes]\r\nYour name: ab"));
}

TEST(Line, WindowSizeSetsTheRowsUnlessTheyWereGiven)
{
    TestLine line;
    plat_telnet(1);
    harness_keys(NAWS30 + "k");
    EXPECT_EQ(getkey(0), 'k');
    EXPECT_EQ(user_rows, 30);
    harness_keys(NAWS40 + "k");
    EXPECT_EQ(getkey(0), 'k');
    EXPECT_EQ(user_rows, 40) << "a later size changes them again";
    user_rows = 24;
    line_fixedrows = 1;
    harness_keys(NAWS30 + "k");
    EXPECT_EQ(getkey(0), 'k');
    EXPECT_EQ(user_rows, 24);
}

// A network connection to ourselves on the loopback address.
struct tcppair {
    int client = -1, server = -1;
    tcppair()
    {
        int lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (lfd < 0 || bind(lfd, (sockaddr *)&sa, sizeof sa) != 0 || listen(lfd, 1) != 0 ||
            getsockname(lfd, (sockaddr *)&sa, &len) != 0)
            abort();
        client = socket(AF_INET, SOCK_STREAM, 0);
        if (client < 0 || connect(client, (sockaddr *)&sa, sizeof sa) != 0)
            abort();
        server = accept(lfd, nullptr, nullptr);
        close(lfd);
        if (server < 0)
            abort();
    }
    ~tcppair()
    {
        close(client);
        close(server);
    }
};

TEST(Line, OnlyANetworkConnectionIsANetworkLine)
{
    TestLine line;
    EXPECT_EQ(plat_netline(), 0) << "a pipe";
    tcppair tcp;
    plat_setio(tcp.server, tcp.server);
    EXPECT_EQ(plat_netline(), 1) << "a TCP connection";
    int local[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, local), 0);
    plat_setio(local[0], local[0]);
    EXPECT_EQ(plat_netline(), 0) << "a host's local socket";
    close(local[0]);
    close(local[1]);
}

TEST(Line, NoDelayOnATcpConnectionOnly)
{
    auto nodelay = [](int fd) {
        int on = -1;
        socklen_t len = sizeof on;
        EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
        return on;
    };
    tcppair tcp;
    ASSERT_EQ(nodelay(tcp.server), 0) << "off until asked";
    EXPECT_EQ(plat_nodelay(tcp.server), 0);
    EXPECT_NE(nodelay(tcp.server), 0);
    int local[2], pipefd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, local), 0);
    ASSERT_EQ(pipe(pipefd), 0);
    EXPECT_EQ(plat_nodelay(local[0]), 0) << "a local socket has no Nagle to switch off";
    EXPECT_EQ(plat_nodelay(pipefd[1]), 0);
    for (int fd : {local[0], local[1], pipefd[0], pipefd[1]})
        close(fd);
    EXPECT_EQ(plat_nodelay(pipefd[1]), 0) << "a closed descriptor";
}

// A pipe whose reader takes nothing stands for a caller who never reads.
int stuckout = -1;
int wantgone = LG_NONE;  // how the line is to be lost

// a kernel that cannot write to a pipe without waiting, short of its flags
ssize_t nowritenow(int, const void *, size_t)
{
    errno = EOPNOTSUPP;
    return -1;
}

TEST(Line, OutputNobodyTakesIsGivenUpAndTheCallerIsGone)
{
    struct {
        const char *what;
        unsigned stall_s;
        long end;  // from now
        int gone;
        bool oldkernel;
        bool terminal;  // a pseudo-terminal whose master reads nothing, not a pipe
    } cases[] = {{"nothing written for the stall limit", 1, 0, LG_STALLED, false, false},
                 {"the caller's time over while output waits", 3600, 1, LG_TIMEUP, false, false},
                 {"a kernel without writes that never wait", 1, 0, LG_STALLED, true, false},
                 {"a terminal nobody reads", 1, 0, LG_STALLED, false, true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.oldkernel)
            plat_sys.writenow = nowritenow;
        int keys[2], out[2];
        ASSERT_EQ(pipe(keys), 0);
        if (c.terminal) {
            out[0] = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(out[0], 0);
            ASSERT_EQ(grantpt(out[0]), 0);
            ASSERT_EQ(unlockpt(out[0]), 0);
            out[1] = open(ptsname(out[0]), O_RDWR | O_NOCTTY);
            ASSERT_GE(out[1], 0);
        } else {
            ASSERT_EQ(pipe(out), 0);
        }
        ASSERT_EQ(write(keys[1], "V1\r", 3), 3);  // sent, and never to be acted on
        stuckout = out[1];
        wantgone = c.gone;
        plat_setio(keys[0], out[1]);
        plat_outlimit(c.stall_s, c.end ? plat_time() + c.end : 0);
        int st = inchild(
            [] {
                std::string lots(256 * 1024, 'x');  // far more than the pipe holds
                plat_puts(lots.c_str());
                plat_flush();
                int fl = fcntl(stuckout, F_GETFL);
                _exit(plat_carrier()                ? 2
                      : plat_kbhit(0)               ? 3
                      : (fl & O_NONBLOCK)           ? 4
                      : plat_linegone() != wantgone ? 5
                                                    : 0);
            },
            20);
        ASSERT_NE(st, -1) << "still waiting for room";
        EXPECT_EQ(WEXITSTATUS(st), 0) << "2: carrier still there; 3: a key taken; 4: left "
                                         "non-blocking; 5: given up for another reason";
        int held = 0;
        EXPECT_EQ(ioctl(out[0], FIONREAD, &held), 0);
        EXPECT_GT(held, 0) << "the line took what it had room for";
        plat_setio(0, 1);
        plat_outlimit(120, 0);
        plat_resetcalls();
        for (int fd : {keys[0], keys[1], out[0], out[1]})
            close(fd);
    }
}

}  // namespace
