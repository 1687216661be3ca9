// What the caller sees: the list with its new-markers, the answers with
// counts, blanks and percentages, and the vote with its records.
#include <atomic>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include "ballot_fixture.h"
#include "faults.h"
#include "platform.h"
#include "settings.h"

static std::string blanks(size_t n) { return std::string(n, ' '); }

// ---- results -------------------------------------------------------------------------

TEST(Percent, ExactIntegerArithmeticCutTowardZero)
{
    struct {
        int count;
        int32_t total;
        int shown;
    } cases[] = {{1, 3, 33}, {2, 3, 66}, {53, 100, 53}, {59, 100, 59}, {29, 100, 29},
                 {1, 1, 100}, {1, 7, 14}, {32767, 65534, 50}, {2, 65536, 0}};
    for (auto &c : cases)
        EXPECT_EQ(percent(c.count, c.total), c.shown) << c.count << "/" << c.total;
}

TEST_F(Ballot, PercentagesAsShown)
{
    struct {
        std::initializer_list<int> counts;
        std::vector<std::string> tails;  // count and percentage of answers 1 and 2
    } cases[] = {
        {{1, 2}, {"1 (33%)", "2 (66%)"}},
        {{53, 47}, {"53 (53%)", "47 (47%)"}},
        {{59, 41}, {"59 (59%)", "41 (41%)"}},
        {{0, 0}, {"0 (0%)", "0 (0%)"}},
        {{0, 5}, {"0 (0%)", "5 (100%)"}},
        // a vote counted for an empty slot still weighs in the total
        {{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, {"1 (25%)", "1 (25%)"}},
    };
    for (auto &c : cases) {
        addq(1, "Q?", {"A", "B"}, c.counts);
        view_answers(1);
        std::string want = "The Possible Choices Are:\r\n"
                           "1: A" + blanks(67) + c.tails[0] + "\r\n"
                           "2: B" + blanks(67) + c.tails[1] + "\r\n";
        EXPECT_EQ(show(harness_output()), show(want));
    }
}

TEST_F(Ballot, AnswerLinesPadTheCountIntoOneColumn)
{
    std::string a66(66, 'b'), a67(67, 'c'), a72(72, 'd'), a55(55, 'e');
    ASSERT_EQ(put_question(4, "Lengths?"), 0);
    const char *texts[20] = {"x", a66.c_str(), a67.c_str(), a72.c_str()};
    for (int k = 5; k <= 19; k++)
        texts[k - 1] = "ten";
    texts[19] = a55.c_str();
    for (int k = 1; k <= 20; k++)
        ASSERT_EQ(put_answer(4, k, texts[k - 1]), 0);
    memset(totals, 0, sizeof totals);
    totals[0] = 3;
    totals[19] = 1;
    ASSERT_EQ(put_totals(4), 0);

    EXPECT_EQ(view_answers(4), 20);
    std::string want = "The Possible Choices Are:\r\n";
    want += "1: x" + blanks(67) + "3 (75%)\r\n";
    want += "2: " + a66 + blanks(2) + "0 (0%)\r\n";
    want += "3: " + a67 + blanks(1) + "0 (0%)\r\n";
    want += "4: " + a72 + blanks(1) + "0 (0%)\r\n";
    for (int k = 5; k <= 19; k++)
        want += std::to_string(k) + ": ten" + blanks(65) + "0 (0%)\r\n";
    want += "20: " + a55 + blanks(13) + "1 (25%)\r\n";
    std::string got = harness_output();
    EXPECT_EQ(show(got), show(want));
    // the count of a short text begins in column 72 (73 for answers 10 to 20)
    size_t line1 = got.find("1: x");
    EXPECT_EQ(got.substr(line1 + 71, 1), "3");
}

TEST_F(Ballot, AnswerLinesInColour)
{
    user_misc = UM_ANSI | UM_COLOR;
    curatr = 7;
    addq(2, "Colour?", {"Yes", "No"}, {2});
    EXPECT_EQ(view_answers(2), 2);
    std::string want = "\x1b[34m\x1b[1mThe Possible Choices Are:\r\n"
                       "\x1b[31m1\x1b[37m: \x1b[32mYes" + blanks(65) + "2 (100%)\r\n"
                       "\x1b[31m2\x1b[37m: \x1b[32mNo" + blanks(66) + "0 (0%)\r\n";
    EXPECT_EQ(show(harness_output()), show(want));
}

TEST_F(Ballot, EmptyAnswerSlotsAreSkipped)
{
    addq(6, "Gaps?", {"one"});
    ASSERT_EQ(put_answer(6, 3, "three"), 0);
    EXPECT_EQ(view_answers(6), 2);
    std::string got = harness_output();
    EXPECT_NE(got.find("1: one"), std::string::npos);
    EXPECT_NE(got.find("3: three"), std::string::npos);
    EXPECT_EQ(got.find("2: "), std::string::npos);
}

// ---- the list ------------------------------------------------------------------------------

TEST_F(Ballot, ListMarksQuestionsNotAnswered)
{
    addq(1, "First?", {"a"});
    addq(3, "Third?", {"a"});
    addq(100, "Last?", {"a"});
    // user 1 answered question 3; another caller who once held user number 1
    // answered question 100, which is still new for this one
    std::string v = slurp("ans3");
    v.replace(0, 47, voterrec("Test Caller", 1));
    putfile("ans3", v);
    v.replace(0, 47, voterrec("Test Calle", 1));
    putfile("ans100", v);

    {
        // one read of the question file and one of each voter record, where
        // every call may be a round trip to a file server; nothing written
        Faults f;
        EXPECT_EQ(view_question(), 3);
        EXPECT_EQ(fault_calls("pread"), 1 + 3);
        EXPECT_EQ(fault_calls("pwrite"), 0);
        EXPECT_EQ(fault_calls("write"), 0);
    }
    EXPECT_EQ(show(harness_output()), show("\fVoting Questions:\r\n"
                                           "1: *First?\r\n"
                                           "3:  Third?\r\n"
                                           "100: *Last?\r\n"));
    EXPECT_EQ(slurp("ans3").substr(0, 47), voterrec("Test Caller", 1));
}

TEST_F(Ballot, ListInColour)
{
    user_misc = UM_ANSI | UM_COLOR;
    curatr = 7;
    addq(1, "First?", {"a"});
    addq(3, "Third?", {"a"});
    std::string v = slurp("ans3");
    v.replace(0, 47, voterrec("Test Caller", 1));
    putfile("ans3", v);
    EXPECT_EQ(view_question(), 2);
    EXPECT_EQ(show(harness_output()), show("\x1b[2J\x1b[H\x1b[31m\x1b[1mVoting Questions:\r\n"
                                           "1\x1b[37m: \x1b[31m*\x1b[34mFirst?\r\n"
                                           "\x1b[31m3\x1b[37m:  \x1b[34mThird?\r\n"));
}

TEST_F(Ballot, EmptyListShowsOnlyTheHeading)
{
    EXPECT_EQ(view_question(), 0);
    EXPECT_EQ(show(harness_output()), show("\fVoting Questions:\r\n"));
}

// ---- voting ----------------------------------------------------------------------------------

static const char PAUSED[] = "[Hit a key] "
                             "\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b";

TEST_F(Ballot, AVoteIsCountedAndRecordedOnce)
{
    addq(1, "Best?", {"Red", "Green", "Blue"}, {4, 0, 1});
    harness_keys("2 ");
    vote_question(1);
    std::string want = "\fThe Question Is:\r\nBest?\r\nThe Possible Choices Are:\r\n"
                       "1: Red" + blanks(65) + "4 (80%)\r\n"
                       "2: Green" + blanks(63) + "0 (0%)\r\n"
                       "3: Blue" + blanks(64) + "1 (20%)\r\n"
                       "Type answer answer or ENTER to quit:  2\r\n\r\n"
                       "Vote Entered\r\n" + PAUSED + "\f";
    EXPECT_EQ(show(harness_output()), show(want));
    EXPECT_EQ(countsof(1), counts({4, 1, 1}));
    EXPECT_EQ(slurp("ans1").substr(0, 47), voterrec("Test Caller", 2));
    EXPECT_EQ(fsize("ans1"), 9400);

    harness_keys(" ");
    vote_question(1);
    std::string got = harness_output();
    EXPECT_NE(got.find("2: Green" + blanks(63) + "1 (16%)\r\n"), std::string::npos) << show(got);
    std::string tail = "You have already voted, Your current answer is 2\r\n"
                       "You cannot change your answer\r\n" + std::string(PAUSED) + "\r\n";
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(show(got.substr(got.size() - tail.size())), show(tail));
    EXPECT_EQ(countsof(1), counts({4, 1, 1}));
}

// Under the count lock the vote works on the files it has open: no name is
// looked up again (each lookup is a round trip a directory on a network file
// system) and the counts are read once, so the lock is held for the fewest
// requests every check of the vote allows: the question's slot and answers,
// the open voter file's name, the caller's record read again, then the
// record and the count each written and flushed.
TEST_F(Ballot, VoteUnderItsLockOpensNothingAndReadsTheCountOnce)
{
    addq(1, "Best?", {"Red", "Green"}, {4, 0});
    std::vector<fault_call> held;
    {
        Faults f;
        harness_keys("2 ");
        vote_question(1);
        bool in = false;
        for (const fault_call &c : fault_log()) {
            bool counts = c.path.find("ballottl.dat") != std::string::npos;
            if (counts && c.call == "lock")
                in = true;
            if (in)
                held.push_back(c);
            if (counts && c.call == "unlock")
                in = false;
        }
    }
    EXPECT_NE(harness_output().find("Vote Entered"), std::string::npos);
    EXPECT_EQ(countsof(1), counts({4, 1}));
    EXPECT_EQ(slurp("ans1").substr(0, 47), voterrec("Test Caller", 2));
    std::string calls;
    int countreads = 0, named = 0;
    for (const fault_call &c : held) {
        calls += c.call + " " + c.path.substr(c.path.rfind('/') + 1) + "; ";
        if (c.call == "pread" && c.path.find("ballottl.dat") != std::string::npos)
            countreads++;
        if (c.call == "open" || c.call == "close" || c.call == "stat" || c.call == "lstat")
            named++;
    }
    EXPECT_EQ(named, 0) << calls;
    EXPECT_EQ(countreads, 1) << calls;
    EXPECT_LE(held.size(), 11u) << calls;
    // the reads right after the lock are one wait on a network file system
    // (next test): the slot, the counts, the answers, the voter file's name
    // and record
    std::multiset<std::string> group;
    size_t i = 1;
    for (; i < held.size() && (held[i].call == "pread" || held[i].call == "fstat"); i++)
        group.insert(held[i].call + " " + held[i].path.substr(held[i].path.rfind('/') + 1));
    EXPECT_EQ(group, (std::multiset<std::string>{"fstat ans1", "pread ans1", "pread ballotan.dat",
                                                 "pread ballotqn.dat", "pread ballottl.dat"}))
        << calls;
    EXPECT_LE(held.size() - (i - 1) + 1, 7u) << "round trips waited for one by one: " << calls;
}

// Stand-in for pread that waits, a bounded time, until readswanted reads
// have started, and notes how many were under way at once.
static std::atomic<int> readsstarted, readsunderway, readsmost;
static int readswanted;

static ssize_t togetherpread(int fd, void *buf, size_t len, off_t off)
{
    readsstarted++;
    int now = ++readsunderway;
    for (int most = readsmost; now > most && !readsmost.compare_exchange_weak(most, now);)
        ;
    for (int ms = 0; readsstarted < readswanted && ms < 500; ms++)
        usleep(1000);
    ssize_t n = pread(fd, buf, len, off);
    readsunderway--;
    return n;
}

static void readstogether(int wanted)
{
    readswanted = wanted;
    readsstarted = readsunderway = readsmost = 0;
    plat_sys.pread = togetherpread;
    plat_sys.fstat = fstat;  // the real one: the log's stand-in is for one thread only
}

// From the vote's lock on: the question's screen, drawn before it, is read one
// request after another, through the fault table, whose log is for one thread.
static void remotefromthelock()
{
    ballotremote = true;
    readstogether(4);
}

// On a network file system the vote's reads under the lock (the slot, the
// count record, the answers, the caller's record, beside whether his voter
// file keeps its name) are waited for together, not one round trip after
// another.
TEST_F(Ballot, VoteReadsUnderItsLockTogetherOnANetworkFileSystem)
{
    addq(1, "Best?", {"Red", "Green"}, {4, 0});
    {
        Faults f;
        fault_hook("lock", "ballottl.dat", 1, remotefromthelock, true);
        harness_keys("2 ");
        vote_question(1);
    }
    ballotremote = false;
    EXPECT_NE(harness_output().find("Vote Entered"), std::string::npos);
    EXPECT_EQ(countsof(1), counts({4, 1}));
    EXPECT_EQ(slurp("ans1").substr(0, 47), voterrec("Test Caller", 2));
    EXPECT_EQ(readsmost.load(), 4);
}

// The question's screen reads its slot, its counts and its answers together
// on a network file system. The caller has no user number, so nothing but
// the screen is read.
TEST_F(Ballot, QuestionScreenReadsTogetherOnANetworkFileSystem)
{
    addq(1, "Best?", {"Red", "Green"}, {4, 1});
    user_number = 0;
    ballotremote = true;
    {
        Faults f;
        readstogether(3);
        harness_keys(" ");
        vote_question(1);
    }
    ballotremote = false;
    std::string out = harness_output();
    EXPECT_NE(out.find("Green"), std::string::npos) << show(out);
    EXPECT_NE(out.find("80%"), std::string::npos) << show(out);
    EXPECT_EQ(readsmost.load(), 3);
}

// The caller's other node votes while this one waits at the answer prompt:
// the vote finds his record under the question's lock and tells him so.
static void votedelsewhere()
{
    std::string v = slurp("ans1");
    v.replace(0, BAL_VREC, voterrec("Test Caller", 1));
    putfile("ans1", v);
}

TEST_F(Ballot, VoteFromTheCallersOtherNodeAtThePromptIsTold)
{
    addq(1, "Best?", {"Red", "Green"}, {4, 0});
    {
        Faults f;
        fault_hook("lock", "ballottl.dat", 1, votedelsewhere);
        harness_keys("2 ");
        vote_question(1);
    }
    std::string got = harness_output();
    std::string tail = "Type answer answer or ENTER to quit:  2\r\n\r\n"
                       "You have already voted, Your current answer is 1\r\n"
                       "You cannot change your answer\r\n" + std::string(PAUSED) + "\f";
    ASSERT_GE(got.size(), tail.size()) << show(got);
    EXPECT_EQ(show(got.substr(got.size() - tail.size())), show(tail));
    EXPECT_EQ(countsof(1), counts({4, 0}));
    EXPECT_EQ(slurp("ans1").substr(0, BAL_VREC), voterrec("Test Caller", 1));
}

TEST_F(Ballot, NoVoteWithoutAValidAnswer)
{
    // digits above the number of answers are ignored like any out-of-range digit
    const char *keys[] = {"\r", "q", "\x03", "5\r", "0\r", "4\b\r", "9q"};
    addq(1, "Best?", {"Red", "Green", "Blue"}, {1, 1, 1});
    std::string voters = slurp("ans1");
    for (const char *k : keys) {
        harness_keys(k);
        vote_question(1);
        std::string got = harness_output();
        EXPECT_EQ(got.find("Vote Entered"), std::string::npos) << show(k);
        EXPECT_EQ(got.substr(got.size() - 1), "\f") << show(k);
        EXPECT_EQ(countsof(1), counts({1, 1, 1})) << show(k);
        EXPECT_TRUE(slurp("ans1") == voters) << show(k);
    }
    // a question without answers takes no digit at all
    addq(2, "Nothing to choose?", {});
    harness_keys("1\r");
    vote_question(2);
    EXPECT_EQ(countsof(2), counts({}));
    EXPECT_EQ(slurp("ans2").substr(0, 47), voterrec("", 0));
}

TEST_F(Ballot, VoteOnAQuestionWhoseVoterFileIsMissing)
{
    addq(5, "Lost file?", {"Yes", "No"});
    ASSERT_EQ(delete_ans(5), 0);
    EXPECT_EQ(view_question(), 1);
    EXPECT_NE(harness_output().find("5: *Lost file?"), std::string::npos);
    user_number = 3;
    harness_keys("1 ");
    vote_question(5);
    EXPECT_NE(harness_output().find("Vote Entered"), std::string::npos);
    EXPECT_EQ(countsof(5), counts({1}));
    EXPECT_EQ(slurp("ans5").substr(2 * 47, 47), voterrec("Test Caller", 1));
    harness_keys(" ");
    vote_question(5);
    EXPECT_NE(harness_output().find("You have already voted, Your current answer is 1"), std::string::npos);
}

// A caller without a user number has no voter record, and one without a
// name could never be told from an empty record: both see the questions as
// new and the results, and are told why they cannot vote.
TEST_F(Ballot, CallerWithoutNumberOrNameSeesResultsButCannotVote)
{
    struct {
        uint16_t number;
        const char *name, *why;
    } cases[] = {
        {0, "Test Caller", "You need a user number to vote"},
        {1, "", "You need a user name to vote"},
    };
    for (auto &c : cases) {
        addq(1, "Best?", {"Red"}, {2});
        std::string voters = slurp("ans1");
        user_number = c.number;
        snprintf(user_name, sizeof user_name, "%s", c.name);
        view_question();
        EXPECT_EQ(show(harness_output()), show("\fVoting Questions:\r\n1: *Best?\r\n")) << c.why;
        harness_keys(" ");
        vote_question(1);
        std::string got = harness_output();
        std::string tail = "1: Red" + blanks(65) + "2 (100%)\r\n" + c.why + "\r\n" +
                           std::string(PAUSED) + "\r\n";
        ASSERT_GE(got.size(), tail.size());
        EXPECT_EQ(show(got.substr(got.size() - tail.size())), show(tail));
        EXPECT_EQ(countsof(1), counts({2}));
        EXPECT_TRUE(slurp("ans1") == voters) << c.why;
        read_ans_file(1);
        EXPECT_EQ(cast_vote(1, 1, seen(1, "Best?")), CV_FAILED)
            << c.why << ": a vote past the prompt";
        close_ans_file();
        EXPECT_TRUE(slurp("ans1") == voters) << c.why;
    }
}

// A closed question is listed like an answered one, shows its results and
// the closing line with the page pause, and is passed by in the new-vote walk.
TEST_F(Ballot, ClosedQuestionShowsResultsAndTakesNoVote)
{
    addq(1, "Open?", {"a"});
    addq(2, "Shut?", {"Yes", "No"}, {3, 1});
    ASSERT_EQ(put_mark(2, QM_CLOSED), 0);
    std::string voters = slurp("ans2");

    EXPECT_EQ(view_question(), 2);
    EXPECT_EQ(show(harness_output()), show("\fVoting Questions:\r\n1: *Open?\r\n2:  Shut?\r\n"));

    harness_keys("1");  // only the pause takes it
    vote_question(2);
    std::string want = "\fThe Question Is:\r\nShut?\r\nThe Possible Choices Are:\r\n"
                       "1: Yes" + blanks(65) + "3 (75%)\r\n"
                       "2: No" + blanks(66) + "1 (25%)\r\n"
                       "This question is closed\r\r\n" + PAUSED + "\r\n";
    EXPECT_EQ(show(harness_output()), show(want));
    EXPECT_EQ(countsof(2), counts({3, 1}));
    EXPECT_EQ(slurp("ans2"), voters);

    harness_keys("\r");
    new_vote();
    std::string got = harness_output();
    EXPECT_NE(got.find("Open?"), std::string::npos);
    EXPECT_EQ(got.find("Shut?"), std::string::npos) << show(got);

    // opened again, it is new and takes votes as before
    ASSERT_EQ(put_mark(2, 0), 0);
    view_question();
    EXPECT_NE(harness_output().find("2: *Shut?"), std::string::npos);
    harness_keys("2 ");
    vote_question(2);
    EXPECT_NE(harness_output().find("Vote Entered"), std::string::npos);
    EXPECT_EQ(countsof(2), counts({3, 2}));
}

// Closed between the answer prompt and the vote: the vote finds the mark
// under the count record's lock and leaves both records as they were.
TEST_F(Ballot, VoteOnAQuestionClosedAtThePromptIsRefused)
{
    addq(4, "Late?", {"Yes", "No"}, {1});
    std::string voters = slurp("ans4");
    read_ans_file(4);
    ASSERT_EQ(put_mark(4, QM_CLOSED), 0);
    EXPECT_EQ(cast_vote(4, 2, seen(4, "Late?")), CV_CLOSED);
    EXPECT_STREQ(ans_file_read, "");
    EXPECT_EQ(close_ans_file(), 0);
    EXPECT_EQ(countsof(4), counts({1}));
    EXPECT_EQ(slurp("ans4"), voters);

    ASSERT_EQ(put_mark(4, 0), 0);
    read_ans_file(4);
    EXPECT_EQ(cast_vote(4, 2, seen(4, "Late?")), 0);
    EXPECT_EQ(close_ans_file(), 0);
    EXPECT_EQ(countsof(4), counts({1, 1}));
    EXPECT_EQ(slurp("ans4").substr(0, 47), voterrec("Test Caller", 2));
}

TEST_F(Ballot, EmptySlotOnlyClearsTheScreen)
{
    vote_question(50);
    EXPECT_EQ(show(harness_output()), "\\x0C");
}

// ---- menus ---------------------------------------------------------------------------------------

TEST_F(Ballot, NewVoteWalksEveryUnansweredQuestion)
{
    addq(1, "One?", {"a", "b"});
    addq(2, "Two?", {"a", "b"});
    addq(3, "Three?", {"a", "b"});
    addq(60, "Sixty?", {"a", "b"});
    std::string v = slurp("ans2");
    v.replace(0, 47, voterrec("Test Caller", 2));
    putfile("ans2", v);
    ASSERT_EQ(delete_ans(3), 0);  // a question with text and no voter file is new
    // 1: answer 1; 2: answered, passed over; 3: Enter skips it; 60: answer 2
    harness_keys("1 \r2 ");
    new_vote();
    std::string got = harness_output();
    EXPECT_EQ(got.find("Two?"), std::string::npos);
    EXPECT_NE(got.find("Three?"), std::string::npos);
    EXPECT_NE(got.find("Sixty?"), std::string::npos);
    EXPECT_EQ(countsof(1), counts({1}));
    EXPECT_EQ(countsof(3), counts({}));
    EXPECT_EQ(countsof(60), counts({0, 1}));
    EXPECT_EQ(fsize("ans3"), -1);

    // again: only question 3, which is still unanswered, is offered
    harness_keys("\r");
    new_vote();
    got = harness_output();
    EXPECT_EQ(got.find("One?"), std::string::npos);
    EXPECT_EQ(got.find("Sixty?"), std::string::npos);
    EXPECT_NE(got.find("Three?"), std::string::npos);

    // everything answered: nothing is shown at all
    addq(3, "Three?", {"a", "b"});
    v = slurp("ans3");
    v.replace(0, 47, voterrec("Test Caller", 1));
    putfile("ans3", v);
    new_vote();
    EXPECT_EQ(show(harness_output()), "");
}

// the keys typed ahead that nothing has read yet
static std::string unread()
{
    std::string keys;
    while (plat_kbhit(0))
        keys += (char)plat_getch();
    return keys;
}

// Q or Ctrl-C at an answer prompt of the walk leaves it; Enter moves on.
TEST_F(Ballot, NewVoteEndsWhereTheCallerGivesUp)
{
    struct {
        const char *keys, *left;  // typed; left for the main menu
        bool second, third;       // shown after the first question
    } cases[] = {{"Q\r\r", "\r\r", false, false}, {"q\r\r", "\r\r", false, false},
                 {"\x03\r\r", "\r\r", false, false}, {"\rQ\r", "\r", true, false},
                 {"\r\r\r", "", true, true}};
    addq(1, "One?", {"a", "b"});
    addq(2, "Two?", {"a", "b"});
    addq(3, "Three?", {"a", "b"});
    for (auto &c : cases) {
        harness_keys(c.keys);
        new_vote();
        std::string got = harness_output();
        EXPECT_NE(got.find("One?"), std::string::npos) << show(c.keys);
        EXPECT_EQ(got.find("Two?") != std::string::npos, c.second) << show(c.keys);
        EXPECT_EQ(got.find("Three?") != std::string::npos, c.third) << show(c.keys);
        EXPECT_EQ(show(got.substr(got.size() - 1)), "\\x0C") << "the screen cleared for the menu";
        EXPECT_EQ(show(unread()), show(c.left));
    }
    EXPECT_EQ(countsof(1), counts({}));
}

// A caller with no user number or no name is told once why he cannot vote,
// and is not walked through questions he cannot answer.
TEST_F(Ballot, NewVoteTellsACallerWhoCannotVoteOnce)
{
    addq(1, "One?", {"a"});
    addq(2, "Two?", {"a"});
    addq(3, "Shut?", {"a"});
    ASSERT_EQ(put_mark(3, QM_CLOSED), 0);
    struct {
        uint16_t number;
        const char *name, *told;
    } cases[] = {{0, "Test Caller", "You need a user number to vote\r\n"},
                 {3, "", "You need a user name to vote\r\n"}};
    for (auto &c : cases) {
        user_number = c.number;
        snprintf(user_name, sizeof user_name, "%s", c.name);
        harness_keys("12");  // not taken: no prompt or pause waits for them
        new_vote();
        EXPECT_EQ(show(harness_output()), show(c.told));
        EXPECT_EQ(countsof(1), counts({}));
        EXPECT_EQ(unread(), "12");
    }
    for (int n : {1, 2})
        ASSERT_EQ(put_question(n, ""), 0);
    new_vote();  // nothing open: nothing to say, as for any caller
    EXPECT_EQ(show(harness_output()), "");
}

// With a settings file the walk that finds nothing to show says why, and
// the answer prompt says "number"; without one both stay as they always were.
TEST_F(Ballot, WithASettingsFileTheWalkSaysWhyItShowsNothingAndThePromptSaysNumber)
{
    struct {
        bool ini;
        const char *none, *allvoted, *prompt;
    } cases[] = {
        {true, "There are no questions available to vote on", "You have voted on every question",
         "Type answer number or ENTER to quit:  "},
        {false, "", "", "Type answer answer or ENTER to quit:  "},
    };
    for (auto &c : cases) {
        cfg_found = c.ini;
        addq(1, "Shut?", {"a"});
        ASSERT_EQ(put_mark(1, QM_CLOSED), 0);
        new_vote();  // a closed question is nothing to vote on
        EXPECT_EQ(show(harness_output()), show(c.none)) << c.ini;
        addq(2, "Two?", {"a", "b"});
        harness_keys("1 ");
        new_vote();
        std::string got = harness_output();
        EXPECT_NE(got.find(std::string("\r\n") + c.prompt + "1\r\n"), std::string::npos)
            << show(got);
        EXPECT_EQ(got.find("You have voted"), std::string::npos) << "it showed a question";
        EXPECT_EQ(countsof(2), counts({1}));
        new_vote();
        EXPECT_EQ(show(harness_output()), show(c.allvoted)) << c.ini;
        EXPECT_EQ(show(unread()), "");
        ASSERT_EQ(clear_question(1), 0);
        ASSERT_EQ(clear_question(2), 0);
    }
    cfg_found = false;
}

// the number of the voter file a path names (ans1 to ans100), else 0
static int ansof(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    return base.rfind("ans", 0) == 0 ? atoi(base.c_str() + 3) : 0;
}

// On a local disk the walk looks at a question's voter file when it comes to
// the question, and once: question 3's file is not opened before the caller
// has been shown question 2 and answered its prompt, and each is opened
// once: question 1 (answered) for the look, question 2 for the look that
// then serves its screen.
TEST_F(Ballot, NewVoteLooksAtEachVoterFileAsItComesToItOnALocalDisk)
{
    addq(1, "One?", {"a", "b"});
    addq(2, "Two?", {"a", "b"});
    addq(3, "Three?", {"a", "b"});
    std::string v = slurp("ans1");
    v.replace(0, 47, voterrec("Test Caller", 1));
    putfile("ans1", v);
    std::vector<fault_call> calls;
    {
        Faults f;
        harness_keys("\rQ");  // Enter passes question 2 by, Q leaves at question 3
        new_vote();
        calls = fault_log();
    }
    std::string got = harness_output();
    EXPECT_EQ(got.find("One?"), std::string::npos) << show(got);
    EXPECT_NE(got.find("Two?"), std::string::npos) << show(got);
    EXPECT_NE(got.find("Three?"), std::string::npos) << show(got);
    int opens[4] = {}, firstkey = -1, firstans3 = -1;
    for (int i = 0; i < (int)calls.size(); i++) {
        const fault_call &c = calls[i];
        if (firstkey < 0 && c.call == "read" && c.path.rfind("pipe:", 0) == 0)
            firstkey = i;
        int n = ansof(c.path);
        if (n >= 1 && n <= 3 && c.call == "open")
            opens[n]++;
        if (n == 3 && firstans3 < 0)
            firstans3 = i;
    }
    EXPECT_EQ(opens[1], 1);
    EXPECT_EQ(opens[2], 1);  // the look serves the question's screen and the vote
    EXPECT_EQ(opens[3], 1);
    ASSERT_GE(firstkey, 0);
    EXPECT_GT(firstans3, firstkey)
        << "question 3's voter file was opened before question 2's prompt";
}

// Stand-in for open that holds each open of a voter file, a bounded time,
// until four have started, and notes how many were under way at once and
// how often each file was opened. Made for threads: no fault table under it.
static std::atomic<int> ansstarted, ansunderway, ansmost;
static std::atomic<int> ansopens[5];

static int togetheropen(const char *path, int flags, mode_t mode)
{
    int n = ansof(path);
    if (n < 1 || n > 4)
        return open(path, flags, mode);
    ansopens[n]++;
    ansstarted++;
    int now = ++ansunderway;
    for (int most = ansmost; now > most && !ansmost.compare_exchange_weak(most, now);)
        ;
    for (int ms = 0; ansstarted < 4 && ms < 500; ms++)
        usleep(1000);
    int fd = open(path, flags, mode);
    ansunderway--;
    return fd;
}

// On a network file system the walk reads the caller's records of every open
// question together before the first one, and takes that look as it stands:
// the file of the question shown is opened once more, by the vote, and no
// other file again.
TEST_F(Ballot, NewVoteReadsTheVoterFilesAheadTogetherOnANetworkFileSystem)
{
    for (int n = 1; n <= 4; n++)
        addq(n, ("Q" + std::to_string(n) + "?").c_str(), {"a", "b"});
    ansstarted = ansunderway = ansmost = 0;
    for (auto &o : ansopens)
        o = 0;
    ballotremote = true;
    plat_sys.open = togetheropen;
    harness_keys("Q");
    new_vote();
    plat_resetcalls();
    ballotremote = false;
    std::string got = harness_output();
    EXPECT_NE(got.find("Q1?"), std::string::npos) << show(got);
    EXPECT_EQ(got.find("Q2?"), std::string::npos) << show(got);
    EXPECT_EQ(ansmost.load(), 4);
    EXPECT_EQ(ansopens[1].load(), 2);
    for (int n = 2; n <= 4; n++)
        EXPECT_EQ(ansopens[n].load(), 1) << "ans" << n;
}

TEST_F(Ballot, MainMenuByLevel)
{
    const std::string menu = "\r\nKestrava Tallyhold : <V>ote <N>ew vote <Q>uit";
    struct {
        int8_t level;
        const char *keys;
        std::string want;
    } cases[] = {
        // S is ignored below the sysop level like Enter or any other key
        {10, "S\rxQ", menu + ": Q\r\n"},
        {-56, "SQ", menu + ": Q\r\n"},
        {90, "\rSQQ", menu + " <S>ysop: S\r\n"
                      "Sysop Menu: <A>dd new question <D>elete question  <Q>uit:Q\r\n" +
                      menu + " <S>ysop: Q\r\n"},
    };
    for (auto &c : cases) {
        user_ml = c.level;
        harness_keys(c.keys);
        command_line();
        EXPECT_EQ(show(harness_output()), show(c.want)) << (int)c.level;
    }
}

TEST_F(Ballot, VoteLoopAbortsAndEmpty)
{
    harness_keys("VQ");
    command_line();
    EXPECT_EQ(show(harness_output()),
              show("\r\nKestrava Tallyhold : <V>ote <N>ew vote <Q>uit: V\r\n"
                   "\fVoting Questions:\r\nThere are no questions available to vote on"
                   "\r\nKestrava Tallyhold : <V>ote <N>ew vote <Q>uit: Q\r\n"));

    addq(2, "Two?", {"a"});
    const char *aborts[] = {"q", "\r", "\x03"};
    const char *echo[] = {"Q\r\n", "\r\n", "\r\n"};
    for (int i = 0; i < 3; i++) {
        harness_keys(aborts[i]);
        vote();
        EXPECT_EQ(show(harness_output()),
                  show(std::string("\fVoting Questions:\r\n2: *Two?\r\n"
                                   "Questions with * beside it are new\r\n"
                                   "Select question number to vote on (Q to quit): ") +
                       echo[i] + "Aborted\r\n"));
    }
    // an empty slot clears the screen and lists the questions again
    harness_keys("7\rq");
    vote();
    std::string got = harness_output();
    EXPECT_NE(got.find("7\r\n\f\fVoting Questions:\r\n2: *Two?\r\n"), std::string::npos) << show(got);
}

// A count at the top of its 16 bits takes no more votes: raised, it would
// wrap to -32768 and the vote would be confirmed.
TEST_F(Ballot, CountAtItsLimitTakesNoMoreVotes)
{
    addq(1, "Best?", {"Red", "Green"}, {5, 32767});
    std::string voters = slurp("ans1");
    harness_keys("2 ");
    vote_question(1);
    std::string got = harness_output();
    EXPECT_EQ(got.find("Vote Entered"), std::string::npos) << show(got);
    EXPECT_NE(got.find("\aYour vote could not be recorded\r\r\n"), std::string::npos) << show(got);
    EXPECT_EQ(countsof(1), counts({5, 32767}));
    EXPECT_TRUE(slurp("ans1") == voters);
    // the other answer still takes his vote
    harness_keys("1 ");
    vote_question(1);
    EXPECT_NE(harness_output().find("Vote Entered"), std::string::npos);
    EXPECT_EQ(countsof(1), counts({6, 32767}));
}

// A caller who sees the number he wants at the list's page pause types it
// there: its first digit ends the pause and is the number's, and no later
// pause of the list takes the next one. Other keys end the pause as before.
TEST_F(Ballot, DigitsTypedAtTheListsPauseAreTheNumber)
{
    for (int n = 1; n <= 40; n++) {
        std::string text = "Question " + std::to_string(n) + "?";
        addq(n, text.c_str(), {"One", "Two"});
    }
    const std::string SELECT = "Select question number to vote on (Q to quit): ";
    struct {
        int8_t rows;
        const char *keys;
        const char *echo;    // at the number prompt
        const char *opened;  // the question it opened
    } cases[] = {
        {24, "32\r\r", "32\r\n", "Question 32?"},  // one pause in the list
        {10, "32\r\r", "32\r\n", "Question 32?"},  // four: those after the 3 do not come
        {10, "7\r\r", "7\r\n", "Question 7?"},
        {24, " 32\r\r", "32\r\n", "Question 32?"},  // a space ends the pause and is gone
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.keys);
        user_rows = c.rows;
        // and at the list shown again: any key at its pauses, then Q
        harness_keys(std::string(c.keys) + std::string(10, ' ') + "Q");
        vote();
        std::string got = harness_output();
        size_t prompt = got.find(SELECT);
        ASSERT_NE(prompt, std::string::npos) << show(got);
        EXPECT_EQ(show(got.substr(prompt + SELECT.size(), strlen(c.echo))), show(c.echo));
        EXPECT_NE(got.find(std::string("The Question Is:\r\n") + c.opened + "\r\n"),
                  std::string::npos)
            << show(got);
        EXPECT_EQ(pausedigit, PD_OFF);
        // the first list paused once per screen until the digit, and never after it
        size_t first = got.find("[Hit a key]"), after = got.find("[Hit a key]", first + 1);
        EXPECT_NE(first, std::string::npos);
        EXPECT_GT(after, prompt);
    }
}

// The sysop's lists are followed by a question's number too.
TEST_F(Ballot, DigitsTypedAtTheSysopsListPauseAreTheNumber)
{
    for (int n = 1; n <= 40; n++)
        addq(n, "Which?", {"One", "Two"});
    user_ml = 99;
    cfg_found = true;
    user_rows = 24;
    harness_keys("E32\r\rQ");  // Edit, 32 typed at the pause, Enter aborts the mend, Q
    sysop();
    cfg_found = false;
    std::string got = harness_output();
    EXPECT_NE(got.find("Mend which question number (or Q to abort)?32\r\n"), std::string::npos)
        << show(got);
}
