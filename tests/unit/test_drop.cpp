// Dropping one answer: what reaches the files, the refusals, the sysop's D
// in the door's Edit, and a drop killed or failing at each of its calls,
// after which every voter record still names the text its caller chose, no
// count stands on an answer without a text, and one more drop ends it.
#include <csignal>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ballot_fixture.h"
#include "faults.h"
#include "platform.h"
#include "polls.h"

namespace {

struct voter {
    int user;
    const char *name;
    int answer;
};
// user 250 lies past the 200 records of a voter file as created
const voter VOTERS[] = {{1, "Ann", 1}, {2, "Bob", 1}, {3, "Cy", 2},
                        {4, "Di", 3},  {5, "Ed", 3},  {250, "Flo", 3}};
const char *const TEXTS[] = {"Cat", "Dog", "Parrot", "Fish"};
const int COUNTS[] = {2, 1, 3, 0};
const int Q = 3, EDITS = 5;

// Question 3, "Pets?", with the four answers above, Parrot and Fish written
// in, its counts and voters agreeing; question 4 beside it.
void layout()
{
    plainballots();
    addq(Q, "Pets?", {TEXTS[0], TEXTS[1], TEXTS[2], TEXTS[3]},
         {COUNTS[0], COUNTS[1], COUNTS[2], COUNTS[3]});
    addq(Q + 1, "Next?", {"Yes", "No"}, {1, 1});
    qmeta m = {};
    m.author = 9;
    snprintf(m.authorname, sizeof m.authorname, "Ann Author");
    m.options = QO_WRITEINS;
    m.edits = EDITS;
    m.writtenin = 1 << 2 | 1 << 3;
    ASSERT_EQ(put_meta(Q, &m), 0);
    std::string v(250 * BAL_VREC, '\0');
    for (const voter &x : VOTERS)
        v.replace((size_t)(x.user - 1) * BAL_VREC, BAL_VREC, voterrec(x.name, x.answer));
    writefile("ans3", v);
    close_dat();
}

// files the drop made on its way and left behind
int temporaries()
{
    int n = 0;
    DIR *d = opendir(".");
    for (dirent *e; d && (e = readdir(d));)
        n += strstr(e->d_name, ".tmp") != nullptr;
    if (d)
        closedir(d);
    return n;
}

std::string record(const std::string &v, int user)
{
    return v.substr((size_t)(user - 1) * BAL_VREC, BAL_VREC);
}

// What the files say holds whatever step the drop of Dog stopped at: no
// count without its text; every voter record names the text its voter
// chose, and only Dog's voter may have lost his; every text kept keeps
// all its counts, on one copy or split between two. With done, the files
// are the drop's end: Cat, Parrot, Fish with 2, 3, 0.
void holds(bool done)
{
    char answers[BAL_ANSWERS][BAL_ATEXT];
    ASSERT_EQ(get_answers(Q, answers), 0);
    std::vector<int> c = countsof(Q);
    for (int k = 0; k < BAL_ANSWERS; k++)
        EXPECT_TRUE(c[k] == 0 || answers[k][0]) << "a count on answer " << k + 1 << " without text";
    std::string v = slurp("ans3");
    for (const voter &x : VOTERS) {
        std::string rec = record(v, x.user);
        int a = (uint8_t)rec[BAL_VNAME] | (uint8_t)rec[BAL_VNAME + 1] << 8;
        if (!rec[0]) {
            EXPECT_EQ(x.answer, 2) << x.name << "'s vote is gone";
            EXPECT_EQ(rec, std::string(BAL_VREC, '\0'));
            continue;
        }
        EXPECT_EQ(rec.substr(0, strlen(x.name) + 1), std::string(x.name) + '\0');
        ASSERT_TRUE(a >= 1 && a <= BAL_ANSWERS) << x.name;
        EXPECT_STREQ(answers[a - 1], TEXTS[x.answer - 1]) << x.name << "'s record";
    }
    for (int t = 0; t < 4; t++) {
        int sum = 0;
        for (int k = 0; k < BAL_ANSWERS; k++)
            sum += strcmp(answers[k], TEXTS[t]) == 0 ? c[k] : 0;
        if (t == 1)
            EXPECT_LE(sum, COUNTS[t]);
        else
            EXPECT_EQ(sum, COUNTS[t]) << TEXTS[t];
    }
    EXPECT_EQ(countsof(Q + 1), counts({1, 1}));
    if (!done)
        return;
    for (int k = 0; k < BAL_ANSWERS; k++)
        EXPECT_STREQ(answers[k], k < 3 ? TEXTS[k == 0 ? 0 : k + 1] : "") << k + 1;
    EXPECT_EQ(c, counts({2, 3, 0}));
    EXPECT_EQ(tally(Q), counts({2, 3, 0}));
    EXPECT_EQ(v.size(), 250u * BAL_VREC);
}

// What a sysop does after a drop that stopped: Dog still there, or an
// empty place before the last answer, he drops it again; an answer shown
// twice, he drops one copy (the later one with later, else the earlier).
// Then the files are the drop's end.
void finish(bool later)
{
    char answers[BAL_ANSWERS][BAL_ATEXT];
    ASSERT_EQ(get_answers(Q, answers), 0);
    int again = 0;
    for (int k = 1; k <= BAL_ANSWERS; k++)
        if (!strcmp(answers[k - 1], "Dog"))
            again = k;
    for (int k = 1; k <= BAL_ANSWERS && !again; k++)
        for (int l = k + 1; l <= BAL_ANSWERS && !again; l++)
            if (!strcmp(answers[k - 1], answers[l - 1]) ? answers[k - 1][0] != 0
                                                        : !answers[k - 1][0] && answers[l - 1][0])
                again = later && answers[k - 1][0] ? l : k;
    dropped d;
    if (again) {
        ASSERT_EQ(drop_answer(Q, again, &d), 0) << again;
    }
    holds(true);
}

TEST(Drop, TakesTheAnswerItsCountAndVotersAndMovesTheRestUp)
{
    TempDir dir;
    TestLine line;
    layout();
    open_dat();
    std::string before4 = slurp("ballotan.dat").substr(Q * BAL_ABLOCK, BAL_ABLOCK);
    qshown old;  // a caller's screen drawn before the drop
    ASSERT_EQ(read_shown(Q, &old), 0);
    dropped d;
    ASSERT_EQ(drop_answer(Q, 2, &d), 0);
    EXPECT_EQ(d.votes, 1);
    EXPECT_EQ(d.last, 4);
    EXPECT_EQ(d.moved, 2);
    holds(true);
    std::string v = slurp("ans3");
    EXPECT_EQ(record(v, 4), voterrec("Di", 2));
    EXPECT_EQ(record(v, 250), voterrec("Flo", 2));
    EXPECT_EQ(record(v, 1), voterrec("Ann", 1));
    // the written-in marks moved with their answers; the author's name,
    // in the bytes after the answer texts, stayed where it was
    qmeta m;
    ASSERT_EQ(get_meta(Q, &m), 0);
    EXPECT_EQ(m.writtenin, 1u << 1 | 1u << 2);
    EXPECT_STREQ(m.authorname, "Ann Author");
    EXPECT_EQ(m.author, 9);
    EXPECT_EQ(slurp("ballotan.dat").substr(Q * BAL_ABLOCK, BAL_ABLOCK), before4);
    EXPECT_EQ(temporaries(), 0);
    // a caller shown the question before the drop is refused; Cy, whose vote
    // went with Dog, may vote again
    user_number = 3;
    snprintf(user_name, sizeof user_name, "Cy");
    EXPECT_EQ(cast_vote(Q, 2, &old), CV_CHANGED);
    qshown now;
    ASSERT_EQ(read_shown(Q, &now), 0);
    EXPECT_EQ(cast_vote(Q, 2, &now), 0);
    EXPECT_EQ(tally(Q), counts({2, 4, 0}));
    close_dat();
}

TEST(Drop, RefusesAnAnswerNotThereAndTheOnlyOneAndSweepsLeftovers)
{
    TempDir dir;
    TestLine line;
    layout();
    open_dat();
    addq(5, "Alone?", {"Yes"}, {4});
    std::string files = slurp("ballotqn.dat") + slurp("ballotan.dat") + slurp("ballottl.dat");
    dropped d;
    EXPECT_EQ(drop_answer(Q, 5, &d), DR_NONE);
    EXPECT_EQ(drop_answer(5, 1, &d), DR_ONLY);
    EXPECT_EQ(slurp("ballotqn.dat") + slurp("ballotan.dat") + slurp("ballottl.dat"), files);
    holds(false);
    // a count an old fault left on answer 7, which has no text: it goes, and
    // nothing moves
    get_totals(Q);
    totals[6] = 2;
    put_totals(Q);
    ASSERT_EQ(drop_answer(Q, 7, &d), 0);
    EXPECT_EQ(d.votes, 0);
    EXPECT_EQ(d.last, 0);
    EXPECT_EQ(countsof(Q), counts({2, 1, 3, 0}));
    close_dat();
}

// The drop in a process of its own, killed at call nth: its status.
int killeddrop(int nth, bool after)
{
    return killedat(nth, after, [] { open_dat(); }, [] {
        dropped d;
        drop_answer(Q, 2, &d);
        return 0;
    });
}

TEST(Drop, KilledAtAnyCallLeavesEveryVoteOnItsText)
{
    TempDir dir;
    TestLine line;
    layout();
    open_dat();
    int calls;
    {
        Faults f;
        dropped d;
        ASSERT_EQ(drop_answer(Q, 2, &d), 0);
        calls = (int)fault_log().size();
    }
    close_dat();
    ASSERT_GT(calls, 20);
    for (int nth = 1; nth <= calls; nth++) {
        for (bool after : {false, true}) {
            SCOPED_TRACE("killed " + std::string(after ? "after" : "before") + " call " +
                         std::to_string(nth) + " of " + std::to_string(calls));
            layout();
            int st = killeddrop(nth, after);
            ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "status " << st;
            open_dat();
            holds(nth == calls && after);
            finish(after);
            close_dat();
        }
    }
}

TEST(Drop, AFailedCallIsNeverReportedDone)
{
    TempDir dir;
    TestLine line;
    layout();
    open_dat();
    std::vector<fault_call> log;
    {
        Faults f;
        dropped d;
        ASSERT_EQ(drop_answer(Q, 2, &d), 0);
        log = fault_log();
    }
    close_dat();
    int calls = (int)log.size(), writes = 0;
    for (int nth = 1; nth <= calls; nth++) {
        for (int err : {EIO, ENOSPC}) {
            SCOPED_TRACE("call " + std::to_string(nth) + " fails with " + strerror(err));
            layout();
            open_dat();
            int r;
            {
                Faults f;
                fault_set("*", nullptr, nth, err);
                dropped d;
                r = drop_answer(Q, 2, &d);
            }
            // a failed write, flush, rename or open is never done; a read
            // past the end or a close of a file only read may fail unheeded
            const std::string &call = log[nth - 1].call;
            if (call == "pwrite" || call == "fdatasync" || call == "rename" || call == "open")
                EXPECT_EQ(r, DR_FAILED) << call << " " << log[nth - 1].path;
            else
                EXPECT_TRUE(r == 0 || r == DR_FAILED) << r;
            writes += call == "pwrite" || call == "fdatasync" || call == "rename";
            holds(r == 0);  // done is the drop's whole end
            EXPECT_EQ(temporaries(), 0);
            finish(err == EIO);
            close_dat();
        }
    }
    EXPECT_GT(writes, 40);  // the sweep went through the moves too
}

void mendcat() { put_answer(Q, 1, "Kitten"); }

TEST(Drop, TheSysopsEditDropsAnAnswerAfterAsking)
{
    TempDir dir;
    TestLine line;
    layout();
    open_dat();
    user_misc = 0;  // plain text: the colour codes send nothing
    harness_keys("D2\ry");
    EXPECT_EQ(edit_texts(Q, "Pets?", false), 1);
    EXPECT_EQ(show(harness_output()),
              show("Mend the <Q>uestion or which answer, <D>rop an answer (ENTER to abort): D\r\n"
                   "Drop which answer (or Q to abort)?2\r\n"
                   "Drop answer 2 and its votes?  Are you sure?  (y/N) ? Yes\r\r\n"
                   "Dropped, the answers after it moved up one\r\n"));
    holds(true);
    // another node mends the answer while the sysop says he is sure: the
    // drop, under the lock, finds it is not the answer he was shown
    harness_keys("D1\ry");
    {
        Faults f;
        fault_hook("lock", "ballottl.dat", 1, mendcat);
        EXPECT_EQ(edit_texts(Q, "Pets?", false), 0);
    }
    std::string out = harness_output();
    EXPECT_NE(out.find("sure?  (y/N) ? Yes\r\r\n\aThis question was changed meanwhile, nothing"
                       " was dropped\r\r\n"),
              std::string::npos)
        << show(out);
    EXPECT_EQ(countsof(Q), counts({2, 3}));
    // no such answer; the only answer; no, after all
    addq(5, "Alone?", {"Yes"}, {4});
    const struct {
        int number;
        const char *keys, *says;
    } cases[] = {
        {Q, "D9\r", "?9\r\nThere is no answer 9\r\n"},
        {Q, "D\r\r", "?\r\nAborted\r\n"},  // the first Enter is the D key's own
        {5, "D1\ry", "Yes\r\r\nIt is the only answer: delete the question instead\r\n"},
        {Q, "D1\rn", "sure?  (y/N) ? No\r\r\n"},
    };
    for (const auto &c : cases) {
        harness_keys(c.keys);
        EXPECT_EQ(edit_texts(c.number, c.number == 5 ? "Alone?" : "Pets?", false), 0) << c.keys;
        out = harness_output();
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), strlen(c.says))), c.says)
            << show(out);
    }
    EXPECT_EQ(countsof(5), counts({4}));
    EXPECT_EQ(countsof(Q), counts({2, 3}));
    close_dat();
}

}  // namespace
