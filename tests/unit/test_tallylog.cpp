// The door's log: a line cut short by a full disk leaves the next one on its
// own line, and a log that is not a regular file is never waited on.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "doorkit.h"
#include "harness.h"
#include "platform.h"
#include "settings.h"
#include "tallylog.h"

namespace {

// What each write to the log does, in turn: -1 fails with ENOSPC, 0 writes
// all, n > 0 writes only the first n bytes (the disk filled up on the way).
std::vector<int> script;
size_t scripted;
ssize_t (*realwrite)(int, const void *, size_t);

ssize_t diskfull(int fd, const void *buf, size_t len)
{
    int what = scripted < script.size() ? script[scripted] : 0;
    scripted++;
    if (what < 0) {
        errno = ENOSPC;
        return -1;
    }
    return realwrite(fd, buf, what > 0 && (size_t)what < len ? (size_t)what : len);
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        out.push_back(text.substr(from, nl - from));
    if (from < text.size())
        out.push_back(text.substr(from) + "<no line end>");
    return out;
}

// the line as the log writes it, after its time stamp
std::string event(const std::string &line)
{
    return line.size() > 20 ? line.substr(20) : "<" + line + ">";
}

TEST(TallyLog, ALineCutByAFullDiskLeavesTheNextOnItsOwnLine)
{
    const std::string one = "node 1 user 1 Orla Venn: vote counted on question 1";
    const std::string two = "node 1 user 1 Orla Venn: vote counted on question 2";
    const std::string three = "node 1 user 1 Orla Venn: door ended, the caller quit";
    struct {
        const char *what;
        std::vector<int> writes;  // one line after another, and the line ends tried between
        std::vector<std::string> events;
    } cases[] = {
        {"cut, and no room for its line end", {30, -1, 0, 0}, {one.substr(0, 10), two, three}},
        {"cut, and room for its line end at once", {30, 0, 0, 0}, {one.substr(0, 10), two, three}},
        {"cut, the next line lost, the third whole", {30, -1, -1, 0}, {one.substr(0, 10), three}},
        {"lost whole: nothing to end", {-1, 0, 0}, {two, three}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        node_num = 1;
        user_number = 1;
        snprintf(user_name, sizeof user_name, "Orla Venn");
        ASSERT_GE(logopen("t.log", "t.log"), 0);
        script = c.writes;
        scripted = 0;
        realwrite = plat_sys.write;
        plat_sys.write = diskfull;
        logevent("vote counted on question 1");
        logevent("vote counted on question 2");
        logevent("door ended, the caller quit");
        plat_resetcalls();
        plat_close(logfd);
        logfd = -1;
        std::vector<std::string> got;
        for (const std::string &l : lines(readfile("t.log")))
            got.push_back(event(l));
        EXPECT_EQ(got, c.events) << show(readfile("t.log"));
        EXPECT_EQ(scripted, c.writes.size());
    }
}

TEST(TallyLog, ALogThatIsNoRegularFileIsNotWaitedOnAndTheDefaultIsKept)
{
    // with no reader a FIFO holds a writer's open; with one, it would take the lines
    for (bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a FIFO someone reads" : "a FIFO nobody reads");
        TempDir dir;
        ASSERT_EQ(mkfifo("fifo.log", 0644), 0);
        int rfd = reader ? open("fifo.log", O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_EQ(rfd >= 0, reader);
        int st = inchild(
            [] {
                node_num = 2;
                user_number = 6;
                snprintf(user_name, sizeof user_name, "Dov Kettering");
                if (logopen("fifo.log", "tallyhold.log") < 0)
                    _exit(1);
                logstarted();
                _exit(0);
            },
            10);
        if (rfd >= 0)
            close(rfd);
        ASSERT_NE(st, -1) << "still waiting in open";
        EXPECT_EQ(WEXITSTATUS(st), 0) << "no log opened";
        std::vector<std::string> got;
        for (const std::string &l : lines(readfile("tallyhold.log")))
            got.push_back(event(l));
        EXPECT_EQ(got, (std::vector<std::string>{
                           "node 2 user 6 Dov Kettering: warning: [log] file fifo.log is not a "
                           "regular file; the log is kept in tallyhold.log",
                           "node 2 user 6 Dov Kettering: door started"}));
    }
}

}  // namespace
