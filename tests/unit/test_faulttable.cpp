// Every file call of a vote, an add, a delete and of sending and showing node
// and user messages made to fail in turn (ENOSPC and EIO, and EACCES on an
// open), each time on fresh files. After each: a failure is never reported
// as success, no vote is counted twice, the files stay readable, and the
// node flags match the message files. The same operation run again with the
// faults gone then finishes the job.
#include <cerrno>
#include <functional>
#include <optional>

#include "ballot_fixture.h"
#include "faults.h"
#include "nodefixture.h"
#include "platform.h"

namespace {

struct Trial {
    const char *name;
    std::function<void()> setup;  // in a fresh scratch directory, on a fresh line
    std::function<void()> run;
    // what must hold after a run that had one call fail (`out` is what the
    // caller saw), and after the run again without faults
    std::function<void(const std::string &out)> check;
    std::function<void()> finished;
};

std::string text(int n)
{
    char q[BAL_QTEXT];
    get_question(n, q);
    return q;
}

std::string answer(int n, int k)
{
    char a[BAL_ATEXT];
    get_answer(n, k, a);
    return a;
}

bool has(const std::string &out, const char *what)
{
    return out.find(what) != std::string::npos;
}

void readable()
{
    EXPECT_EQ(fsize("ballotqn.dat"), BAL_QSIZE);
    EXPECT_EQ(fsize("ballotan.dat"), BAL_ASIZE);
    EXPECT_EQ(fsize("ballottl.dat"), BAL_TSIZE);
}

const char *const FAILED_VOTE[] = {"\aYour vote could not be recorded", "\aThe ballot files are busy",
                                   "\aThis question was changed"};

bool votefailed(const std::string &out)
{
    for (const char *m : FAILED_VOTE)
        if (has(out, m))
            return true;
    return false;
}

// ---- the ballot door -------------------------------------------------------------------

// question 1 with 3 and 1 votes; the caller has not voted
Trial vote = {
    "vote",
    [] {
        plainballots();
        bestquestion();
        writefile("ans1", std::string(BAL_VSIZE, '\0'));
    },
    [] {
        harness_keys("2 \r");
        vote_question(1);
    },
    [](const std::string &out) {
        readable();
        EXPECT_EQ(fsize("ans1"), BAL_VSIZE);
        bool recorded = slurp("ans1").substr(0, BAL_VREC) == voterrec("Test Caller", 2);
        std::vector<int> c = countsof(1);
        if (has(out, "Vote Entered")) {
            EXPECT_FALSE(votefailed(out));
            EXPECT_EQ(c, counts({3, 2})) << "confirmed but not counted";
            EXPECT_TRUE(recorded) << "confirmed but not recorded";
            return;
        }
        // A read that failed before the prompt may show the question as
        // empty or with fewer answers, and no vote is asked for; a vote
        // asked for and not taken is refused aloud.
        EXPECT_EQ(c[0], 3);
        EXPECT_TRUE(c[1] == 1 || (c[1] == 2 && recorded)) << "counted without a record: " << c[1];
        if (recorded || c[1] == 2) {
            EXPECT_TRUE(votefailed(out)) << "taken, yet neither confirmed nor refused";
        }
    },
    [] {
        // the caller tries again: whatever the failure left, one vote at most
        EXPECT_EQ(slurp("ans1").substr(0, BAL_VREC), voterrec("Test Caller", 2));
        std::vector<int> c = countsof(1);
        EXPECT_EQ(c[0], 3);
        EXPECT_TRUE(c[1] == 1 || c[1] == 2) << c[1];
    },
};

// question 7 with two answers, counts and a voter; the sysop replaces it
void sysopsetup()
{
    plainballots();
    user_ml = 99;
    put_question(7, "Seven?");
    put_answer(7, 1, "a");
    put_answer(7, 2, "b");
    memset(totals, 0, sizeof totals);
    totals[0] = 1;
    totals[1] = 2;
    put_totals(7);
    std::string v(BAL_VSIZE, '\0');
    v.replace(BAL_VREC, BAL_VREC, voterrec("Alice Archer", 2));
    writefile("ans7", v);
}

bool oldseven()
{
    std::string v = slurp("ans7");
    return text(7) == "Seven?" && answer(7, 1) == "a" && answer(7, 2) == "b" && answer(7, 3).empty() &&
           countsof(7) == counts({1, 2}) && v.size() == BAL_VSIZE &&
           v.substr(BAL_VREC, BAL_VREC) == voterrec("Alice Archer", 2);
}

bool emptyvoters(const char *name)
{
    std::string v = slurp(name);
    return v.size() == BAL_VSIZE && allzero(v, 0, v.size());
}

bool newseven(int answers)
{
    const char *want[] = {"X", "Y"};
    for (int k = 1; k <= 3; k++)
        if (answer(7, k) != (k <= answers ? want[k - 1] : ""))
            return false;
    return text(7) == "New?" && countsof(7) == counts({}) && emptyvoters("ans7");
}

bool sysopfailed(const std::string &out)
{
    return has(out, "\aThe ballot files could not be written");
}

Trial add = {
    "add",
    sysopsetup,
    [] {
        // a question still under 7 is replaced only when the sysop says so;
        // the slot is looked at past the platform, whose calls may fail here
        bool taken = readfile("ballotqn.dat")[6 * BAL_QSLOT] != 0;
        harness_keys(taken ? "7\ryNew?\rX\rY\r\r" : "7\rNew?\rX\rY\r\r");
        add_question();
    },
    [](const std::string &out) {
        readable();
        if (!sysopfailed(out)) {
            EXPECT_TRUE(newseven(2)) << "reported as added";
            return;
        }
        // the old question whole, an empty slot, or the new one with what was stored
        bool ok = oldseven() || text(7).empty() || newseven(0) || newseven(1) || newseven(2);
        EXPECT_TRUE(ok) << "text [" << text(7) << "] answer 1 [" << answer(7, 1) << "]";
        if (text(7) == "New?") {
            EXPECT_TRUE(emptyvoters("ans7")) << "old voters under the new question";
        }
    },
    [] { EXPECT_TRUE(newseven(2)); },
};

Trial remove = {
    "delete",
    sysopsetup,
    [] {
        harness_keys("7\ry");
        delete_question();
    },
    [](const std::string &out) {
        readable();
        bool gone = text(7).empty() && answer(7, 1).empty() && countsof(7) == counts({}) &&
                    fsize("ans7") == -1;
        if (!sysopfailed(out)) {
            EXPECT_TRUE(gone) << "reported as deleted";
            return;
        }
        EXPECT_TRUE(oldseven() || text(7).empty()) << "shown half-deleted";
    },
    [] {
        EXPECT_TRUE(text(7).empty() && answer(7, 1).empty() && answer(7, 2).empty());
        EXPECT_EQ(countsof(7), counts({}));
        EXPECT_EQ(fsize("ans7"), -1);
    },
};

// ---- messages ----------------------------------------------------------------------------

std::optional<NodeFiles> nodes;

// node 1 is ours; user 3 is on node 2
void nodesetup(uint16_t misc1)
{
    nodes.emplace(std::vector<node_t>{mknode(NS_IN_USE, 1, misc1), mknode(NS_IN_USE, 3)});
    sys_nodes = 2;
}

bool nodesreadable()
{
    return fsize("NODE.DAB") == 2 * NODE_T_SIZE && readnode(2).useron == 3 &&
           readnode(2).status == NS_IN_USE;
}

// A sender that reports nothing appended the text and raised the flag; one
// that raised the flag appended the text first.
void sent(const std::string &out, const char *file, uint16_t bit)
{
    EXPECT_TRUE(nodesreadable());
    std::string got = readfile(file);
    bool flagged = readnode(2).misc & bit;
    EXPECT_TRUE(got.empty() || got == "hello\r\n") << show(got);
    if (flagged) {
        EXPECT_EQ(got, "hello\r\n") << "flag raised before its text";
    }
    if (out.empty()) {
        EXPECT_TRUE(flagged && got == "hello\r\n") << "nothing reported, yet not sent";
    }
}

// After the send again with nothing failing: the text is there, once or
// twice (the failed try may have appended it already), and the flag is up.
void delivered(const char *file, uint16_t bit)
{
    std::string got = readfile(file);
    EXPECT_TRUE(got == "hello\r\n" || got == "hello\r\nhello\r\n") << show(got);
    EXPECT_TRUE(readnode(2).misc & bit) << "flag down after a send that worked";
}

Trial nodemessage = {
    "node message",
    [] { nodesetup(0); },
    [] { putnmsg(2, "hello\r\n"); },
    [](const std::string &out) { sent(out, "MSGS/N002.MSG", NM_NODE_MSG); },
    [] { delivered("MSGS/N002.MSG", NM_NODE_MSG); },
};

Trial usermessage = {
    "user message",
    [] { nodesetup(0); },
    [] { putsmsg(3, "hello\r\n"); },
    [](const std::string &out) { sent(out, "MSGS/0003.MSG", NM_USER_MSG); },
    [] { delivered("MSGS/0003.MSG", NM_USER_MSG); },
};

// Shown at most once, never lost: a text shown is gone from the file (or the
// index is past it); a text not shown waits where it was.
Trial showuser = {
    "showing user messages",
    [] {
        nodesetup(NM_USER_MSG);
        writefile("MSGS/0001.MSG", "waiting\r\n");
    },
    [] { getsmsg(1); },
    [](const std::string &out) {
        EXPECT_TRUE(nodesreadable());
        std::string left = readfile("MSGS/0001.MSG");
        if (has(out, "waiting")) {
            EXPECT_EQ(left, "") << "shown, and left to be shown again";
        } else {
            EXPECT_EQ(left, "waiting\r\n") << "lost unshown";
        }
    },
    [] { EXPECT_EQ(readfile("MSGS/0001.MSG"), ""); },
};

Trial shownode = {
    "showing node messages",
    [] {
        nodesetup(NM_NODE_MSG);
        writefile("MSGS/N001.MSG", "old\r\nwaiting\r\n");
        writefile("MSGS/N001.IXB", std::string("\5\0\0\0", 4));
    },
    [] { getnmsg(); },
    [](const std::string &out) {
        EXPECT_TRUE(nodesreadable());
        EXPECT_EQ(readfile("MSGS/N001.MSG"), "old\r\nwaiting\r\n");
        std::string ixb = readfile("MSGS/N001.IXB");
        EXPECT_FALSE(has(out, "old")) << "shown twice";
        if (has(out, "waiting")) {
            EXPECT_EQ(show(ixb), show(std::string("\16\0\0\0", 4))) << "shown, index not moved";
        } else {
            EXPECT_EQ(show(ixb), show(std::string("\5\0\0\0", 4))) << "index moved, not shown";
        }
    },
    [] { EXPECT_EQ(show(readfile("MSGS/N001.IXB")), show(std::string("\16\0\0\0", 4))); },
};

// ---- the table ------------------------------------------------------------------------------

// The file calls of one run, in order: each as a rule that fails exactly it.
struct FileCall {
    std::string call, base;
    int nth;
};

// The last part of a path; of a temporary name (ans1.123456.tmp, new on
// every run) the part that stays (ans1.).
std::string basename(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t tmp = base.rfind(".tmp");
    size_t dot = base.find('.');
    if (tmp != std::string::npos && tmp + 4 == base.size() && dot < tmp)
        return base.substr(0, dot + 1);
    return base;
}

std::vector<FileCall> filecalls(const Trial &t)
{
    std::vector<FileCall> out;
    TempDir dir;
    TestLine line;
    t.setup();
    {
        Faults f;
        t.run();
        const std::vector<fault_call> &log = fault_log();
        for (size_t i = 0; i < log.size(); i++) {
            const fault_call &c = log[i];
            // the caller's line is not a file; nor are the key poll and yield
            if (c.path.empty() || c.path.rfind("pipe:", 0) == 0)
                continue;
            std::string base = basename(c.path);
            int nth = 0;
            for (size_t j = 0; j <= i; j++)
                if (log[j].call == c.call && log[j].path.find(base) != std::string::npos)
                    nth++;
            out.push_back({c.call, base, nth});
        }
    }
    harness_output();
    close_ans_file();
    close_dat();
    nodes.reset();
    return out;
}

TEST(FaultTable, EveryFileCallOfEveryOperationFailsInTurn)
{
    const Trial *trials[] = {&vote, &add, &remove, &nodemessage, &usermessage, &showuser, &shownode};
    for (const Trial *t : trials) {
        std::vector<FileCall> calls = filecalls(*t);
        ASSERT_GT(calls.size(), 3u) << t->name;
        for (const FileCall &fc : calls) {
            // a full disk fails what writes; any call can meet a bad disk
            static const char *const WRITING[] = {"open", "write", "pwrite", "ftruncate",
                                                  "fdatasync", "close", "rename", "mkdir"};
            std::vector<int> errs = {EIO};
            for (const char *w : WRITING)
                if (fc.call == w)
                    errs.push_back(ENOSPC);
            if (fc.call == "open")
                errs.push_back(EACCES);
            for (int err : errs) {
                SCOPED_TRACE(std::string(t->name) + ": " + fc.call + " " + fc.base + " #" +
                             std::to_string(fc.nth) + " fails with " + strerror(err));
                TempDir dir;
                TestLine line;
                sec_lockwait = 0;  // a lock that fails once is not waited for
                t->setup();
                std::string out;
                {
                    Faults f;
                    fault_set(fc.call.c_str(), fc.base.c_str(), fc.nth, err);
                    t->run();
                    out = harness_output();
                    EXPECT_EQ(fault_hits(), 1) << "the call was not made again the same way";
                }
                close_ans_file();
                t->check(out);
                // the same again, nothing failing
                harness_start();
                user_ml = 99;
                t->run();
                harness_output();
                close_ans_file();
                t->finished();
                close_dat();
                nodes.reset();
            }
        }
    }
}

}  // namespace
