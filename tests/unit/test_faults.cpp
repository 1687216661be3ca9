// Calls made to fail through the platform layer's table, as the fault tests
// of the door and the runtime use them.
#include <cerrno>
#include <fcntl.h>

#include "ballot_fixture.h"
#include "faults.h"
#include "platform.h"
#include "polls.h"
#include "tallylog.h"

TEST(Faults, ChosenCallFailsWithChosenErrnoAndRealCallsComeBack)
{
    TempDir dir;
    writefile("ans5", "abc");
    writefile("ans6", "abc");
    {
        Faults f;
        fault_set("open", "ans5", 0, EACCES);  // every open of ans5
        fault_set("write", nullptr, 2, ENOSPC);  // the second write of any file
        for (int i = 0; i < 2; i++) {
            errno = 0;
            EXPECT_EQ(plat_open("ans5", O_RDONLY), -1);
            EXPECT_EQ(errno, EACCES);
        }
        int fd = plat_open("ans6", O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(plat_write(fd, "x", 1), 1);
        errno = 0;
        EXPECT_EQ(plat_write(fd, "y", 1), -1);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(plat_write(fd, "z", 1), 1);  // only the second
        plat_close(fd);
        EXPECT_EQ(fault_calls("open"), 3);
        EXPECT_EQ(fault_hits(), 3);
    }
    int fd = plat_open("ans5", O_RDONLY);
    EXPECT_GE(fd, 0) << "the real open is back";
    plat_close(fd);
    EXPECT_EQ(readfile("ans6"), "xzc");
}

// caller `user`'s voter record of question n as `name` voting `answer`
static void putvoter(int n, int user, const char *name, int answer)
{
    std::string file = "ans" + std::to_string(n);
    std::string v = slurp(file.c_str());
    v.replace((size_t)(user - 1) * BAL_VREC, BAL_VREC, voterrec(name, answer));
    putfile(file.c_str(), v);
}

// A vote that cannot be recorded wholly is never confirmed, and both of its
// records stay as they were: the voter record cannot be written, or the
// question's lock, under which the voter record alone is written, cannot be
// had. And a voter record that cannot be read (the caller's, who voted
// before) is no proof that the caller has not voted: he is told the vote
// cannot be recorded, and nothing is written.
TEST_F(Ballot, VoteThatCannotBeRecordedChangesNothing)
{
    struct {
        const char *call, *path;
        int nth;  // 0: every such call; 1: only the first, the door could try again
        int err;
        bool voted;
    } cases[] = {
        {"pwrite", "/ans1", 0, ENOSPC, false},
        {"lock", "ballottl", 0, ENOLCK, false},
        {"open", "ans1", 1, EACCES, true},
        {"open", "ans1", 1, EMFILE, true},
        {"pread", "ans1", 1, EIO, true},
    };
    for (auto &c : cases) {
        harness_start();
        addq(1, "Best?", {"Red", "Green"}, {3, 1});
        if (c.voted)
            putvoter(1, 1, "Test Caller", 1);
        std::string voters = slurp("ans1");
        {
            Faults f;
            fault_set(c.call, c.path, c.nth, c.err);
            harness_keys("2 ");
            vote_question(1);
            EXPECT_GE(fault_hits(), 1) << c.call;
        }
        std::string got = harness_output();
        EXPECT_EQ(got.find("Vote Entered"), std::string::npos) << c.call << show(got);
        EXPECT_NE(got.find("\aYour vote could not be recorded\r\r\n"), std::string::npos)
            << c.call << show(got);
        EXPECT_EQ(countsof(1), counts({3, 1})) << c.call;
        EXPECT_TRUE(slurp("ans1") == voters) << c.call;
    }
}

// A full disk takes the part of a write that fits in the file's last block:
// user 262's record (bytes 12267 to 12313 of a 9400-byte voter file) is
// written up to byte 12288, and the rest fails.
static void fillsthelastblock()
{
    int fd = open("ans1", O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "Test Caller\0\0\0\0\0\0\0\0\0", 21, 12267), 21);
    close(fd);
}

// A vote refused on a full disk leaves the voter file as long as it was,
// whether the voter record or the count could not be written: a file left
// longer would be one the sysop's check reports and no recount mends.
TEST_F(Ballot, VoteRefusedOnAFullDiskLeavesTheVoterFileAsItWas)
{
    struct {
        const char *what, *path;
        bool partial;  // the write of the voter record got into the file's last block
    } cases[] = {
        {"voter record cut short", "/ans1", true},
        {"count not written", "ballottl.dat", false},
    };
    for (auto &c : cases) {
        harness_start();
        user_number = 262;
        addq(1, "Best?", {"Red", "Green"}, {3, 1});
        std::string voters = slurp("ans1");
        {
            Faults f;
            if (c.partial)
                fault_hook("pwrite", c.path, 1, fillsthelastblock);
            fault_set("pwrite", c.path, 0, ENOSPC);
            harness_keys("2 ");
            vote_question(1);
            EXPECT_GE(fault_hits(), 1) << c.what;
        }
        std::string got = harness_output();
        EXPECT_NE(got.find("\aYour vote could not be recorded\r\r\n"), std::string::npos)
            << c.what << show(got);
        EXPECT_EQ(countsof(1), counts({3, 1})) << c.what;
        EXPECT_EQ(fsize("ans1"), 9400) << c.what;
        EXPECT_TRUE(slurp("ans1") == voters) << c.what;
    }
}

// ---- the vote path when calls fail, locks stay and the sysop edits ----------------------

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// Once the count is written the vote stands: an unlock that fails changes
// nothing on disk and is no reason to take the voter record back.
TEST_F(Ballot, FailedUnlockAfterTheCountLeavesTheVoteStanding)
{
    addq(1, "Best?", {"Red", "Green"}, {3, 1});
    {
        Faults f;
        fault_set("unlock", "ballottl.dat", 0, EIO);
        harness_keys("2 ");
        vote_question(1);
        EXPECT_GE(fault_hits(), 1);
    }
    std::string got = harness_output();
    EXPECT_NE(got.find("Vote Entered"), std::string::npos) << show(got);
    EXPECT_EQ(got.find("could not be recorded"), std::string::npos) << show(got);
    EXPECT_EQ(countsof(1), counts({3, 2}));
    EXPECT_EQ(slurp("ans1").substr(0, BAL_VREC), voterrec("Test Caller", 2));
    harness_keys(" \r");  // the pause, or no answer if he were asked again
    vote_question(1);
    EXPECT_NE(harness_output().find("You have already voted"), std::string::npos);
    EXPECT_EQ(countsof(1), counts({3, 2}));
}

// A count record held by a process that never lets go: the door waits a
// bounded time, watching the line and the clock, and takes no vote.
static void voteone() { vote_question(1); }

TEST_F(Ballot, StaleCountLockIsWaitedForABoundedTime)
{
    struct {
        const char *what;
        int com;         // 1: a remote caller, whose carrier is watched
        bool hangup;     // the line goes after the answer key
        bool timeup;     // the caller's time runs out while the door waits
        const char *shown;
    } cases[] = {
        {"busy", 0, false, false, "\aThe ballot files are busy, try again later\r\r\n"},
        {"hang-up", 1, true, false, nullptr},
        {"time used up", 0, false, true, "Time's up."},
    };
    for (auto &c : cases) {
        harness_start();
        addq(1, "Best?", {"Red", "Green"}, {3, 1});
        std::string voters = slurp("ans1");
        int holder = open("ballottl.dat", O_RDWR);  // another node's open
        ASSERT_GE(holder, 0);
        ASSERT_EQ(plat_lock(holder, 0, BAL_TREC), 0);
        sec_lockwait = 1;
        com_port = (int8_t)c.com;
        if (c.timeup) {
            timeleft = 60;
            starttime = plat_time() - 61;  // past the limit: the next check ends the visit
        }
        // after a hang-up no key is left to read: the door must see the line
        // go while it waits, not at the pause after
        harness_keys(c.hangup ? "2" : "2 ");
        if (c.hangup)
            harness_hangup();
        int st = inchild(voteone, 8);
        close(holder);
        ASSERT_NE(st, -1) << c.what << ": the door is still waiting for the lock";
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.what << " status " << st;
        std::string got = harness_output();
        EXPECT_EQ(got.find("Vote Entered"), std::string::npos) << c.what << show(got);
        if (c.shown) {
            EXPECT_NE(got.find(c.shown), std::string::npos) << c.what << show(got);
        } else {
            EXPECT_EQ(got.find("busy"), std::string::npos) << c.what << ": waited out" << show(got);
        }
        EXPECT_EQ(countsof(1), counts({3, 1})) << c.what;
        EXPECT_TRUE(slurp("ans1") == voters) << c.what;
    }
}

// The sysop's add over a question empties its voter file in place while a
// caller's door still holds that file open at the pause after "You have
// already voted": the caller's old record must not come back into it.
static void emptyans7() { writefile("ans7", std::string(BAL_VSIZE, '\0')); }

TEST_F(Ballot, RecordOnlyReadIsNotWrittenBack)
{
    addq(7, "Seven?", {"a", "b"}, {0, 1});
    putvoter(7, 1, "Test Caller", 2);
    {
        Faults f;
        fault_hook("poll", nullptr, 1, emptyans7);  // while the door waits at the pause
        harness_keys(" ");
        vote_question(7);
        EXPECT_NE(harness_output().find("You have already voted"), std::string::npos);
        EXPECT_EQ(fault_calls("pwrite"), 0) << "a listing or a look writes no record";
    }
    std::string v = slurp("ans7");
    EXPECT_EQ(v.size(), (size_t)BAL_VSIZE);
    EXPECT_TRUE(allzero(v, 0, v.size())) << "the old record came back";
}

// The sysop deletes or replaces the question while the caller chooses his
// answer: the vote must not land on what he never saw.
static void deleteq1()
{
    lock_totals(1);
    clear_question(1);
    delete_ans(1);
    unlock_totals(1);
}

static void replaceq1()
{
    lock_totals(1);
    clear_question(1);
    create_ans(1);
    put_question(1, "Other?");
    unlock_totals(1);
    put_answer(1, 1, "X");
    put_answer(1, 2, "Y");
}

// a new question with the old one's text and other answers, taking
// write-ins, never mended
static void sametextq1()
{
    lock_totals(1);
    clear_question(1);
    create_ans(1);
    put_answer(1, 1, "Blue");
    put_answer(1, 2, "Yellow");
    qmeta m = {};
    m.options = QO_WRITEINS;
    put_meta(1, &m);
    put_question(1, "Best?");
    unlock_totals(1);
}

// answer 2 mended 256 times: its text is another, the count of mends is
// where it was
static void mended256q1()
{
    lock_totals(1);
    put_answer(1, 2, "Purple");
    unlock_totals(1);
}

// a write-in from another caller into the empty answer 3: no change to
// what this caller was shown
static void writtenin3() { put_answer(1, 3, "Parrot"); }

// A vote, a write-in or a changed vote from a screen that no longer shows
// what the files hold: the question deleted, replaced, replaced by one with
// the same text, or one of the answers shown mended, however often.
TEST_F(Ballot, QuestionChangedWhileTheCallerChoosesTakesNoVote)
{
    struct {
        const char *what;
        void (*sysop)();
        uint8_t options;
        const char *keys;
        long voters;  // size of ans1 afterwards
        std::vector<int> counts;
        bool counted;
    } cases[] = {
        {"deleted", deleteq1, 0, "2 ", -1, counts({}), false},
        {"replaced", replaceq1, 0, "2 ", BAL_VSIZE, counts({}), false},
        {"same text, other answers", sametextq1, 0, "2 ", BAL_VSIZE, counts({}), false},
        {"write-in, same text", sametextq1, QO_WRITEINS, "WBlue\r ", BAL_VSIZE, counts({}), false},
        {"answer 2 mended 256 times", mended256q1, 0, "2 ", BAL_VSIZE, counts({3, 1}), false},
        {"answer 1 shown, 2 mended", mended256q1, 0, "1 ", BAL_VSIZE, counts({3, 1}), false},
        {"change, answer 2 mended", mended256q1, QO_CHANGES, "2 ", BAL_VSIZE, counts({3, 1}),
         false},
        {"a write-in elsewhere", writtenin3, 0, "2 ", BAL_VSIZE, counts({3, 2}), true},
    };
    for (auto &c : cases) {
        harness_start();
        addq(1, "Best?", {"Red", "Green"}, {3, 1});
        qmeta m = {};
        m.options = c.options;
        put_meta(1, &m);
        if (c.options & QO_CHANGES)
            putvoter(1, 1, "Test Caller", 1);
        std::string voters = slurp("ans1");
        {
            Faults f;
            fault_hook("poll", nullptr, 1, c.sysop);  // at the answer prompt
            harness_keys(c.keys);
            vote_question(1);
        }
        std::string got = harness_output();
        EXPECT_EQ(got.find("Vote Entered") != std::string::npos, c.counted) << c.what << show(got);
        EXPECT_EQ(got.find("Vote Changed"), std::string::npos) << c.what << show(got);
        if (!c.counted) {
            EXPECT_NE(got.find("\aThis question was changed, your vote was not recorded\r\r\n"),
                      std::string::npos)
                << c.what << show(got);
        }
        EXPECT_EQ(countsof(1), c.counts) << c.what;
        EXPECT_EQ(fsize("ans1"), c.voters) << c.what;
        if (c.sysop == mended256q1) {
            EXPECT_TRUE(slurp("ans1") == voters) << c.what;
        } else if (c.voters > 0 && !c.counted) {
            EXPECT_TRUE(allzero(slurp("ans1"), 0, BAL_VSIZE)) << c.what;
        }
        char a[BAL_ATEXT];
        get_answer(1, 3, a);
        EXPECT_STREQ(a, c.sysop == writtenin3 ? "Parrot" : "") << c.what << ": no text written in";
    }
}

// A delete or an add that fails half-way: no question stays visible with
// part of itself gone, nothing of an old question is left under a new one,
// and the same operation run again finishes the job.
TEST_F(Ballot, DeleteAndAddThatFailHalfWay)
{
    struct {
        const char *what;
        const char *keys;  // the sysop's keys for the operation, after an add's number
        bool add;
        const char *call, *file;
        int err;
    } cases[] = {
        {"delete, text", "7\ry", false, "pwrite", "ballotqn.dat", EIO},
        {"delete, counts", "7\ry", false, "pwrite", "ballottl.dat", ENOSPC},
        {"delete, voter file", "7\ry", false, "unlink", "ans7", EACCES},
        {"add, text", "New?\rX\r\r", true, "pwrite", "ballotqn.dat", EIO},
        {"add, voter file", "New?\rX\r\r", true, "open", "ans7", EACCES},
    };
    // an add over a question still there is confirmed first
    auto keysfor = [](const auto &c) {
        char q[BAL_QTEXT];
        get_question(7, q);
        return c.add ? std::string("7\r") + (q[0] ? "y" : "") + c.keys : std::string(c.keys);
    };
    for (auto &c : cases) {
        harness_start();
        user_ml = 99;
        addq(7, "Seven?", {"a", "b"}, {1, 2});
        putvoter(7, 2, "Alice Archer", 2);
        std::string oldvoters = slurp("ans7");
        {
            Faults f;
            fault_set(c.call, c.file, 0, c.err);
            harness_keys(keysfor(c));
            if (c.add)
                add_question();
            else
                delete_question();
        }
        std::string got = harness_output();
        EXPECT_NE(got.find("\aThe ballot files could not be written\r\r\n"), std::string::npos)
            << c.what << show(got);
        char q[BAL_QTEXT], a[BAL_ATEXT];
        get_question(7, q);
        get_answer(7, 1, a);
        if (q[0]) {
            // still there: then wholly the old question
            EXPECT_STREQ(q, "Seven?") << c.what;
            EXPECT_STREQ(a, "a") << c.what;
            EXPECT_EQ(countsof(7), counts({1, 2})) << c.what;
            EXPECT_TRUE(slurp("ans7") == oldvoters) << c.what;
        } else {
            // gone from sight: no old answers, counts or voters kept for the next one
            EXPECT_EQ(a[0], 0) << c.what;
            if (c.add) {
                EXPECT_EQ(countsof(7), counts({})) << c.what;
                EXPECT_TRUE(slurp("ans7") != oldvoters) << c.what;
            }
        }
        harness_start();  // keys a failed add left unread go with the old line
        user_ml = 99;
        harness_keys(keysfor(c));
        if (c.add)
            add_question();
        else
            delete_question();
        got = harness_output();
        EXPECT_EQ(got.find("could not be written"), std::string::npos) << c.what << show(got);
        get_question(7, q);
        get_answer(7, 1, a);
        EXPECT_STREQ(q, c.add ? "New?" : "") << c.what;
        EXPECT_STREQ(a, c.add ? "X" : "") << c.what;
        EXPECT_EQ(countsof(7), counts({})) << c.what;
        if (c.add) {
            EXPECT_TRUE(allzero(slurp("ans7"), 0, BAL_VSIZE)) << c.what;
        } else {
            EXPECT_EQ(fsize("ans7"), -1) << c.what;
        }
    }
}

// A vote's writes are made under the count record's lock and reach stable
// storage before "Vote Entered": the voter record first (a power loss may
// lose the vote but never leave a count the caller could add to again), then
// the count. The sysop's writes are flushed before the menu comes back.
static std::vector<std::string> filecalls(const char *calls)
{
    std::vector<std::string> out;
    for (const fault_call &c : fault_log()) {
        if (!strstr(calls, c.call.c_str()))
            continue;
        const char *base = strrchr(c.path.c_str(), '/');
        base = base ? base + 1 : c.path.c_str();
        if (!strncmp(base, "ans", 3) || !strncmp(base, "ballot", 6))
            out.push_back(c.call + " " + base);
    }
    return out;
}

// the index of the first entry at or after `from` that equals `what`, or -1
static int findfrom(const std::vector<std::string> &v, const std::string &what, int from)
{
    for (int i = from < 0 ? 0 : from; i < (int)v.size(); i++)
        if (v[i] == what)
            return i;
    return -1;
}

TEST_F(Ballot, VotesAndTheSysopsWritesReachTheDiskInOrder)
{
    addq(1, "Best?", {"Red", "Green"}, {3, 1});
    {
        Faults f;
        harness_keys("2 ");
        vote_question(1);
        std::vector<std::string> seq = filecalls("lock unlock pwrite fdatasync");
        std::string all;
        for (auto &s : seq)
            all += s + "; ";
        int lock = findfrom(seq, "lock ballottl.dat", 0);
        int voter = findfrom(seq, "pwrite ans1", lock);
        int vsync = findfrom(seq, "fdatasync ans1", voter);
        int count = findfrom(seq, "pwrite ballottl.dat", vsync);
        int csync = findfrom(seq, "fdatasync ballottl.dat", count);
        int unlock = findfrom(seq, "unlock ballottl.dat", csync);
        EXPECT_TRUE(lock >= 0 && voter > lock && vsync > voter && count > vsync && csync > count &&
                    unlock > csync)
            << all;
    }
    EXPECT_NE(harness_output().find("Vote Entered"), std::string::npos);
    EXPECT_EQ(countsof(1), counts({3, 2}));

    // the sysop: every file written is flushed after its last write
    user_ml = 99;
    struct {
        const char *keys;
        bool add;
    } ops[] = {{"7\rNew?\rX\rY\r\r", true}, {"7\ry", false}};
    for (auto &op : ops) {
        Faults f;
        harness_keys(op.keys);
        if (op.add)
            add_question();
        else
            delete_question();
        std::vector<std::string> seq = filecalls("pwrite fdatasync");
        // both clear the question's slot and its counts
        for (const char *file : {"ballotqn.dat", "ballottl.dat"})
            EXPECT_GE(findfrom(seq, std::string("pwrite ") + file, 0), 0)
                << (op.add ? "add: " : "delete: ") << file << " not written";
        for (const char *file : {"ballotqn.dat", "ballotan.dat", "ballottl.dat", "ans7"}) {
            int last = -1;
            for (int i = 0; i < (int)seq.size(); i++)
                if (seq[i] == std::string("pwrite ") + file)
                    last = i;
            if (last >= 0) {
                EXPECT_GE(findfrom(seq, std::string("fdatasync ") + file, last + 1), 0)
                    << (op.add ? "add: " : "delete: ") << file << " not flushed";
            }
        }
    }
    EXPECT_EQ(harness_output().find("could not be written"), std::string::npos);
}

// ---- every write and flush of an operation refused in turn ------------------------------

// The ballot files and the voter files of questions 1 and 2, byte for byte.
static std::string ballotbytes()
{
    std::string all;
    for (const char *f : {"ballotqn.dat", "ballotan.dat", "ballottl.dat", "ans1", "ans2"})
        all += std::string(f) + ":" + slurp(f) + "|";
    return all;
}

// where two states first differ, for a failure message
static std::string firstdiff(const std::string &a, const std::string &b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    size_t file = a.rfind('|', i);
    size_t name = file == std::string::npos ? 0 : file + 1;
    return "differ at byte " + std::to_string(i) + ", in " +
           a.substr(name, a.find(':', name) - name);
}

// question 1 as the operations below find it, with its options; the caller
// (user 1) voted for answer 1 when voted
static void layq1(uint8_t options, bool voted)
{
    addq(1, "Best?", {"Red", "Green"}, {3, 1});
    qmeta m = {};
    m.options = options;
    ASSERT_EQ(put_meta(1, &m), 0);
    if (voted)
        putvoter(1, 1, "Test Caller", 1);
}

static void layvote() { layq1(0, false); }
static void laychange() { layq1(QO_CHANGES, true); }
static void laywritein() { layq1(QO_WRITEINS, false); }
static void laywritechange() { layq1(QO_WRITEINS | QO_CHANGES, true); }
static void voteq1() { vote_question(1); }
static void sysopdelete() { delete_question(); }

// Each operation once without a fault, counting its writes and flushes, then
// once for each of them failing in turn (the write with ENOSPC, the flush
// with EIO), from the same files: told "done" only when it is on the disk,
// and otherwise every byte of the files as it was.
TEST_F(Ballot, EveryWriteAndFlushRefusedLeavesTheFilesAsTheyWere)
{
    struct {
        const char *what;
        void (*lay)();
        const char *keys;
        void (*run)();
        const char *done;  // null: nothing is said when it is done
        const char *refused;
    } ops[] = {
        {"vote", layvote, "2 ", voteq1, "Vote Entered", "\aYour vote could not be recorded"},
        {"change", laychange, "2 ", voteq1, "Vote Changed", "\aYour vote could not be recorded"},
        {"write-in", laywritein, "WParrot\r ", voteq1, "Vote Entered",
         "\aYour vote could not be recorded"},
        {"write-in as a change", laywritechange, "WParrot\r ", voteq1, "Vote Changed",
         "\aYour vote could not be recorded"},
        {"caller's add", layvote, "Pets?\rCat\rDog\r\r\r\r", add_poll, "Your question is number 2",
         "\aThe ballot files could not be written"},
        {"delete", layvote, "1\ry", sysopdelete, nullptr,
         "\aThe ballot files could not be written"},
        {"sysop's add over a question", layvote, "1\ryNew?\rA\rB\r\r", add_question, nullptr,
         "\aThe ballot files could not be written"},
        {"mend", layvote, "1\r2\rish\r", edit_question, "Mended",
         "\aThe ballot files could not be written"},
    };
    int oldlimit = cfg_openlimit;
    cfg_openlimit = 3;
    auto fresh = [](void (*lay)()) {
        harness_start();
        close_dat();
        for (const char *f : {"ans1", "ans2"})
            unlink(f);
        plainballots();
        lay();
    };
    for (auto &op : ops) {
        fresh(op.lay);
        std::string before = ballotbytes();
        int calls[2];
        {
            Faults f;
            harness_keys(op.keys);
            op.run();
            calls[0] = fault_calls("pwrite");
            calls[1] = fault_calls("fdatasync");
        }
        std::string got = harness_output();
        if (op.done) {
            EXPECT_NE(got.find(op.done), std::string::npos) << op.what << show(got);
        }
        EXPECT_EQ(got.find(op.refused), std::string::npos) << op.what << show(got);
        std::string after = ballotbytes();
        EXPECT_TRUE(after != before) << op.what << ": changed nothing";
        EXPECT_GE(calls[0], 1) << op.what;
        EXPECT_GE(calls[1], 1) << op.what;
        for (int which = 0; which < 2; which++) {
            const char *call = which == 0 ? "pwrite" : "fdatasync";
            for (int nth = 1; nth <= calls[which]; nth++) {
                fresh(op.lay);
                {
                    Faults f;
                    fault_set(call, nullptr, nth, which == 0 ? ENOSPC : EIO);
                    harness_keys(op.keys);
                    op.run();
                }
                std::string why = std::string(op.what) + ", " + call + " " + std::to_string(nth);
                got = harness_output();
                EXPECT_NE(got.find(op.refused), std::string::npos) << why << show(got);
                if (op.done) {
                    EXPECT_EQ(got.find(op.done), std::string::npos) << why << show(got);
                }
                std::string now = ballotbytes();
                EXPECT_TRUE(now == before) << why << ": " << firstdiff(now, before);
            }
        }
    }
    cfg_openlimit = oldlimit;
}

// A first vote on a question without a voter file, whose file cannot be made:
// nothing was written, so nothing needs putting back, and the log must not
// send the sysop looking for a half-undone vote.
TEST_F(Ballot, AVoterFileThatCouldNotBeMadeIsNoRefusalHalfUndone)
{
    addq(1, "Best?", {"Red", "Green"}, {3, 1});
    ASSERT_EQ(unlink("ans1"), 0);
    std::string before = slurp("ballottl.dat");
    logfd = plat_open("tallyhold.log", O_WRONLY | O_APPEND | O_CREAT, 0644);
    ASSERT_GE(logfd, 0);
    {
        Faults f;
        fault_set("open", ".tmp", 0, ENOSPC);  // the new voter file's temporary name
        harness_keys("2 ");
        vote_question(1);
    }
    plat_close(logfd);
    logfd = -1;
    std::string got = harness_output();
    EXPECT_NE(got.find("\aYour vote could not be recorded"), std::string::npos) << show(got);
    EXPECT_EQ(fsize("ans1"), -1);
    EXPECT_TRUE(slurp("ballottl.dat") == before);
    EXPECT_EQ(slurp("tallyhold.log").find("could not be put back"), std::string::npos)
        << slurp("tallyhold.log");
}
