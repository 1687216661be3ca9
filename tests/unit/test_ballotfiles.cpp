// The ballot files: sizes as created, record offsets, the 16-bit fields, the
// voter records, the count lock between processes, and start-up failures.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "ballot_fixture.h"
#include "faults.h"
#include "platform.h"
#include "racers.h"

// ---- creation --------------------------------------------------------------------

TEST(BallotCreate, FirstRunMakesZeroFilesSilentlyAndLaterRunsKeepThem)
{
    TempDir dir;
    TestLine line;
    open_dat();
    EXPECT_EQ(show(harness_output()), "");
    struct {
        const char *name;
        long size;
    } files[] = {{"ballotqn.dat", 10000}, {"ballotan.dat", 150000}, {"ballottl.dat", 4000}};
    for (auto &f : files) {
        std::string s = slurp(f.name);
        EXPECT_EQ((long)s.size(), f.size) << f.name;
        EXPECT_TRUE(allzero(s, 0, s.size())) << f.name;
    }
    ASSERT_EQ(put_question(3, "kept"), 0);
    close_dat();

    // an existing file is left as it is, whatever its size
    putfile("ballottl.dat", std::string(17, 'x'));
    open_dat();
    close_dat();
    EXPECT_EQ(slurp("ballotqn.dat").substr(200, 5), std::string("kept\0", 5));
    EXPECT_EQ(fsize("ballotqn.dat"), 10000);
    EXPECT_EQ(slurp("ballottl.dat"), std::string(17, 'x'));
}

// every name in the current directory
static std::set<std::string> names()
{
    std::set<std::string> out;
    DIR *d = opendir(".");
    while (dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            out.insert(e->d_name);
    if (d)
        closedir(d);
    return out;
}

TEST(BallotCreate, FilesAreMadeUnderATemporaryNameAndNamedWhenWhole)
{
    TempDir dir;
    TestLine line;
    {
        Faults f;
        open_dat();
        EXPECT_EQ(fault_calls("link"), 3) << "each put in place without replacing";
        EXPECT_EQ(fault_calls("fdatasync"), 3) << "each on stable storage before it is named";
    }
    close_dat();
    EXPECT_EQ(names(), (std::set<std::string>{"ballotan.dat", "ballotqn.dat", "ballottl.dat"}));
}

// Whatever call fails while a file is made, nothing is left under its name
// or under a temporary one, and the failure is reported.
TEST(BallotCreate, AFailureWhileMakingLeavesNoFile)
{
    TempDir dir;
    struct {
        const char *call;
        int nth, err;
    } cases[] = {
        {"open", 1, EACCES}, {"pwrite", 1, ENOSPC}, {"pwrite", 3, EIO}, {"fdatasync", 1, EIO},
        {"close", 1, EIO},   {"link", 1, EIO},      {"rename", 1, EIO},
    };
    for (auto &c : cases) {
        for (bool replace : {false, true}) {
            Faults f;
            fault_set(c.call, nullptr, c.nth, c.err);
            errno = 0;
            int r = create_null_file("ballotan.dat", BAL_ASIZE, replace);
            int hit = fault_hits();
            fault_off();
            bool uncalled = replace ? !strcmp(c.call, "link") : !strcmp(c.call, "rename");
            EXPECT_EQ(hit != 0, !uncalled) << c.call << (replace ? " replace" : "");
            if (!hit) {  // link is not called to replace, rename not to add
                EXPECT_EQ(r, 0) << c.call;
                unlink("ballotan.dat");
                continue;
            }
            EXPECT_EQ(r, -1) << c.call << " " << c.nth << (replace ? " replace" : "");
            EXPECT_EQ(errno, c.err) << c.call;
            EXPECT_EQ(names(), std::set<std::string>{}) << c.call << " " << c.nth;
        }
    }
}

// Two doors on two machines start on an empty directory at the same moment:
// the other one puts its file in place between our check and our link.
static int winnerfirst(const char *from, const char *to)
{
    std::string q(BAL_QSIZE, '\0');
    q.replace(0, 7, "Winner?");
    writefile(to, q);
    return link(from, to);
}

TEST(BallotCreate, ADoorThatLosesTheRaceOpensTheWinnersFile)
{
    TempDir dir;
    TestLine line;
    plat_sys.link = winnerfirst;
    EXPECT_EQ(create_null_file("ballotqn.dat", BAL_QSIZE, false), 1);
    EXPECT_EQ(slurp("ballotqn.dat").substr(0, 8), std::string("Winner?\0", 8));
    unlink("ballotqn.dat");
    open_dat();  // the same race at start-up
    plat_resetcalls();
    char q[BAL_QTEXT];
    get_question(1, q);
    EXPECT_STREQ(q, "Winner?");
    close_dat();
    EXPECT_EQ(names(), (std::set<std::string>{"ballotan.dat", "ballotqn.dat", "ballottl.dat"}));
    EXPECT_EQ(show(harness_output()), "");
}

// A link the server made but whose answer was lost comes back as EEXIST.
static int linklost(const char *from, const char *to)
{
    link(from, to);
    errno = EEXIST;
    return -1;
}

// A file system without hard links gets a rename that does not replace.
static int nolinks(const char *, const char *)
{
    errno = EPERM;
    return -1;
}

TEST(BallotCreate, WithoutHardLinksAndWhenTheAnswerWasLost)
{
    TempDir dir;
    plat_sys.link = linklost;
    EXPECT_EQ(create_null_file("ans1", BAL_VSIZE, false), 0);
    plat_sys.link = nolinks;
    EXPECT_EQ(create_null_file("ans2", BAL_VSIZE, false), 0);
    writefile("ans3", "taken");
    EXPECT_EQ(create_null_file("ans3", BAL_VSIZE, false), 1);
    plat_resetcalls();
    EXPECT_EQ(slurp("ans1"), std::string(BAL_VSIZE, '\0'));
    EXPECT_EQ(slurp("ans2"), std::string(BAL_VSIZE, '\0'));
    EXPECT_EQ(slurp("ans3"), "taken");
    EXPECT_EQ(names(), (std::set<std::string>{"ans1", "ans2", "ans3"}));
}

// A voter file made anew replaces the old one as a whole: a door that still
// has the old one open writes into that, never into the new question's.
TEST_F(Ballot, AVoterFileMadeAnewLeavesOpenCopiesOnTheOldOne)
{
    addq(5, "Old?", {"a"});
    std::string v = slurp("ans5");
    v.replace(0, 47, voterrec("Test Caller", 1));
    putfile("ans5", v);
    user_number = 1;
    read_ans_file(5);  // another door, its record changed and not yet written back
    ans_file_number = 2;
    ASSERT_EQ(create_ans(5), 0);
    EXPECT_EQ(close_ans_file(), 0);
    EXPECT_EQ(slurp("ans5"), std::string(BAL_VSIZE, '\0'));
    EXPECT_EQ(names().count("ans5"), 1u);
    EXPECT_EQ(names().size(), 4u) << "the three ballot files and ans5, nothing else";
}

// One message: the first line as ever, then the file, the directory and why.
TEST(BallotCreate, FileThatCannotBeMadeEndsWithOneMessage)
{
    TempDir dir;
    TestLine line;
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(mkdir("ballotqn.dat", 0755), 0);  // not an ordinary file
    EXPECT_EXIT(open_dat(), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(show(harness_output()), show("\aCan't create ballotqn.dat\r\r\nballotqn.dat in " +
                                           std::string(cwd) + ": Is a directory\r\r\n"));
    ASSERT_EQ(rmdir("ballotqn.dat"), 0);

    // a read-only file system, which refuses root too: the file there, then not
    Faults faults;
    fault_set("open", "ballotan", 0, EROFS);
    for (const char *first : {"Can't open", "Can't create"}) {
        EXPECT_EXIT(open_dat(), ::testing::ExitedWithCode(1), "");
        EXPECT_EQ(show(harness_output()),
                  show("\a" + std::string(first) + " ballotan.dat\r\r\n" + "ballotan.dat in " +
                       cwd + ": Read-only file system\r\r\n"));
        unlink("ballotan.dat");
    }
}

TEST(BallotCreate, NodeDirectoryArgument)
{
    std::string d43(43, 'd'), d44(44, 'd');
    struct {
        std::string arg;
        int result;
        std::string node_dir;
    } cases[] = {
        {"", 0, ""},
        {"../node1", 0, "../node1/"},
        {"../node1/", 0, "../node1/"},
        {d43, 0, d43 + "/"},
        {d43 + "/", 0, d43 + "/"},
        {d44, -1, "before"},
        {d44 + "/", -1, "before"},
        {std::string(300, 'x'), -1, "before"},
    };
    for (auto &c : cases) {
        snprintf(node_dir, sizeof node_dir, "before");
        EXPECT_EQ(set_node_dir(c.arg.c_str()), c.result) << c.arg;
        EXPECT_EQ(std::string(node_dir), c.node_dir) << c.arg;
    }
    node_dir[0] = 0;
}

// ---- offsets and fields ---------------------------------------------------------------

TEST_F(Ballot, AnswerBlocksLieWhereTheyShould)
{
    struct {
        int number, k;
        long off;
    } cases[] = {{23, 1, 33000}, {45, 1, 66000}, {100, 1, 148500}, {1, 2, 76}, {100, 20, 148500 + 1444}};
    for (auto &c : cases)
        ASSERT_EQ(put_answer(c.number, c.k, "abc"), 0);
    std::string s = slurp("ballotan.dat");
    ASSERT_EQ(s.size(), 150000u);
    size_t marked = 0;
    for (auto &c : cases) {
        EXPECT_EQ(s.substr((size_t)c.off, 4), std::string("abc\0", 4)) << c.number << "/" << c.k;
        char answer[BAL_ATEXT];
        get_answer(c.number, c.k, answer);
        EXPECT_STREQ(answer, "abc");
        marked += 3;
    }
    size_t nonzero = 0;
    for (char ch : s)
        nonzero += ch != 0;
    EXPECT_EQ(nonzero, marked);  // nothing written outside the five fields
}

TEST_F(Ballot, AnswerTwentyStaysInsideItsBlock)
{
    std::string longtext(72, 'z');
    ASSERT_EQ(put_answer(1, 1, "next block's first answer"), 0);
    // question 100's answer 20 ends exactly at the end of the file
    ASSERT_EQ(put_answer(100, 20, longtext.c_str()), 0);
    EXPECT_EQ(fsize("ballotan.dat"), 150000);
    std::string s = slurp("ballotan.dat");
    EXPECT_EQ(s.substr(149944, 56), std::string(55, 'z') + '\0');

    // question 7's answer 20 leaves question 8's answer 1 alone
    ASSERT_EQ(put_answer(8, 1, "eight"), 0);
    ASSERT_EQ(put_answer(7, 20, longtext.c_str()), 0);
    char answer[BAL_ATEXT];
    get_answer(8, 1, answer);
    EXPECT_STREQ(answer, "eight");
    get_answer(7, 20, answer);
    EXPECT_EQ(std::string(answer), std::string(55, 'z'));
    EXPECT_EQ(ans_room(20), 55);
    EXPECT_EQ(ans_room(19), 72);
}

TEST_F(Ballot, ClearingQuestionNLeavesItsNeighboursIntact)
{
    std::string q75(75, 'q'), a72(72, 'a');
    for (int n : {6, 7, 8}) {
        ASSERT_EQ(put_question(n, q75.c_str()), 0);
        for (int k = 1; k <= 20; k++)
            ASSERT_EQ(put_answer(n, k, a72.c_str()), 0);
        for (int k = 0; k < 20; k++)
            totals[k] = 100 * n + k;
        ASSERT_EQ(put_totals(n), 0);
        ASSERT_EQ(put_mark(n, QM_CLOSED), 0);
    }
    std::string qn = slurp("ballotqn.dat"), an = slurp("ballotan.dat"), tl = slurp("ballottl.dat");
    qn[699] = 'x';  // the slot's last byte goes too
    putfile("ballotqn.dat", qn);
    ASSERT_EQ(clear_question(7), 0);
    std::string qn2 = slurp("ballotqn.dat"), an2 = slurp("ballotan.dat"), tl2 = slurp("ballottl.dat");

    EXPECT_TRUE(allzero(qn2, 600, 700));
    EXPECT_TRUE(allzero(an2, 9000, 10500));  // every text field of block 7
    EXPECT_TRUE(allzero(tl2, 240, 280));
    // everything else is as it was, question 8's answer 1 included
    EXPECT_EQ(qn2.substr(0, 600), qn.substr(0, 600));
    EXPECT_EQ(qn2.substr(700), qn.substr(700));
    EXPECT_EQ(an2.substr(0, 9000), an.substr(0, 9000));
    EXPECT_EQ(an2.substr(10500), an.substr(10500));
    EXPECT_EQ(tl2.substr(0, 240), tl.substr(0, 240));
    EXPECT_EQ(tl2.substr(280), tl.substr(280));
    char answer[BAL_ATEXT];
    get_answer(8, 1, answer);
    EXPECT_EQ(std::string(answer), a72);
    EXPECT_FALSE(question_closed(7));
    EXPECT_TRUE(question_closed(8));
}

// The closed mark is bit 0 of byte 76 of the question's slot; a file from
// before the mark reads as open, and the mark never touches the text.
TEST_F(Ballot, ClosedMarkSitsAfterTheTextField)
{
    std::string q75(75, 'q');
    ASSERT_EQ(put_question(3, q75.c_str()), 0);
    EXPECT_EQ(get_mark(3), 0);
    EXPECT_FALSE(question_closed(3));
    ASSERT_EQ(put_mark(3, QM_CLOSED), 0);
    std::string qn = slurp("ballotqn.dat");
    EXPECT_EQ(qn.substr(200, 77), q75 + std::string("\0\x01", 2));
    EXPECT_TRUE(allzero(qn, 277, 10000));
    EXPECT_TRUE(question_closed(3));
    char question[BAL_QTEXT];
    get_question(3, question);
    EXPECT_EQ(std::string(question), q75);
    // other bits of the byte are kept for later use and do not close
    ASSERT_EQ(put_mark(3, 0x82), 0);
    EXPECT_EQ(get_mark(3), 0x82);
    EXPECT_FALSE(question_closed(3));
}

TEST_F(Ballot, TallyCountsTheVoterRecordsThatHoldANameByAnswer)
{
    voter_tally t;
    ASSERT_EQ(tally_voters(9, &t), 0);
    EXPECT_EQ(t.size, -1) << "no voter file";
    EXPECT_EQ(t.voters, 0);

    ASSERT_EQ(create_ans(9), 0);
    std::string v = slurp("ans9");
    v.replace(0, 47, voterrec("One", 1));
    v.replace(4 * 47, 47, voterrec("Two", 2));
    v.replace(5 * 47, 47, voterrec("Three", 2));
    v.replace(6 * 47, 47, voterrec("", 3));  // no name: no vote, whatever the number
    v.replace(7 * 47, 47, voterrec("Zero", 0));
    v.replace(8 * 47, 47, voterrec("Big", 21));
    v.replace(199 * 47, 47, voterrec("Last", 20));
    v += voterrec("Late", 20).substr(0, 45);  // user 201's record, cut before its number
    putfile("ans9", v);
    ASSERT_EQ(tally_voters(9, &t), 0);
    EXPECT_EQ(t.size, 9400 + 45);
    EXPECT_EQ(t.voters, 7);
    EXPECT_EQ(t.other, 3);  // Zero, Big, and Late, whose number reads as 0
    std::vector<int> want(20, 0);
    want[0] = 1, want[1] = 2, want[19] = 1;
    EXPECT_EQ(std::vector<int>(t.answer, t.answer + 20), want);
}

TEST_F(Ballot, CountsAreSixteenBitLittleEndianInTheirOwnRecord)
{
    const int values[] = {0, 1, 255, 256, 4660, 32767};
    for (int k = 1; k <= 20; k++) {
        for (int v : values) {
            memset(totals, 0, sizeof totals);
            totals[k - 1] = v;
            ASSERT_EQ(put_totals(50), 0);
            std::string s = slurp("ballottl.dat");
            ASSERT_EQ(s.size(), 4000u);
            size_t at = 49 * 40 + 2 * (k - 1);
            EXPECT_EQ((uint8_t)s[at], v & 0xFF);
            EXPECT_EQ((uint8_t)s[at + 1], (v >> 8) & 0xFF);
            s[at] = s[at + 1] = 0;
            EXPECT_TRUE(allzero(s, 0, s.size())) << "answer " << k << " value " << v;
            memset(totals, 0xFF, sizeof totals);
            ASSERT_EQ(get_totals(50), 0);
            for (int j = 0; j < 20; j++)
                EXPECT_EQ(totals[j], j == k - 1 ? v : 0);
        }
    }
    // a count file cut short reads as zero counts past its end
    ASSERT_EQ(truncate("ballottl.dat", 41), 0);
    ASSERT_EQ(get_totals(2), 0);
    for (int j = 0; j < 20; j++)
        EXPECT_EQ(totals[j], 0);
}

// ---- voter files ------------------------------------------------------------------------

TEST_F(Ballot, VoterFileNamesAndSizes)
{
    struct {
        int number;
        const char *name;
    } cases[] = {{7, "ans7"}, {42, "ans42"}, {100, "ans100"}, {1, "ans1"}};
    for (auto &c : cases) {
        ASSERT_EQ(create_ans(c.number), 0);
        std::string s = slurp(c.name);
        EXPECT_EQ(s.size(), 9400u) << c.name;
        EXPECT_TRUE(allzero(s, 0, s.size())) << c.name;
        EXPECT_EQ(delete_ans(c.number), 0);
        EXPECT_EQ(fsize(c.name), -1) << c.name;
        EXPECT_EQ(delete_ans(c.number), 0) << "a missing file is no failure";
    }
}

TEST_F(Ballot, ReadThenCloseLeavesARecordUnchanged)
{
    ASSERT_EQ(create_ans(9), 0);
    std::string file = slurp("ans9");
    file.replace(2 * 47, 47, voterrec("Bram Okafor", 2));
    file.replace(3 * 47, 47, voterrec("Ilse Marrow", 17));
    putfile("ans9", file);

    user_number = 3;
    read_ans_file(9);
    EXPECT_STREQ(ans_file_read, "Bram Okafor");
    EXPECT_EQ(ans_file_number, 2);
    EXPECT_EQ(close_ans_file(), 0);
    EXPECT_EQ(slurp("ans9"), file);

    user_number = 4;
    read_ans_file(9);
    EXPECT_STREQ(ans_file_read, "Ilse Marrow");
    EXPECT_EQ(ans_file_number, 17);
    close_ans_file();
    EXPECT_EQ(slurp("ans9"), file);
}

TEST_F(Ballot, UserBeyondTwoHundredLengthensTheFile)
{
    ASSERT_EQ(create_ans(4), 0);
    user_number = 201;
    read_ans_file(4);
    EXPECT_STREQ(ans_file_read, "");
    EXPECT_EQ(ans_file_number, 0);
    snprintf(ans_file_read, sizeof ans_file_read, "Late Comer");
    ans_file_number = 3;
    EXPECT_EQ(close_ans_file(), 0);
    std::string s = slurp("ans4");
    EXPECT_EQ(s.size(), 9447u);
    EXPECT_EQ(s.substr(9400), voterrec("Late Comer", 3));
    EXPECT_TRUE(allzero(s, 0, 9400));

    // a record far past the end: the records skipped read as empty
    user_number = 300;
    read_ans_file(4);
    snprintf(ans_file_read, sizeof ans_file_read, "Later");
    ans_file_number = 1;
    close_ans_file();
    s = slurp("ans4");
    EXPECT_EQ(s.size(), 300u * 47);
    EXPECT_TRUE(allzero(s, 9447, 299 * 47));
    user_number = 250;
    read_ans_file(4);
    EXPECT_STREQ(ans_file_read, "");
    close_ans_file();
}

TEST_F(Ballot, UserNumberZeroHasNoRecord)
{
    ASSERT_EQ(create_ans(2), 0);
    std::string before = slurp("ans2");
    user_number = 0;
    read_ans_file(2);
    EXPECT_EQ(ans, -1);
    EXPECT_STREQ(ans_file_read, "");
    snprintf(ans_file_read, sizeof ans_file_read, "%s", user_name);
    EXPECT_EQ(put_voter(2), -1);
    EXPECT_EQ(close_ans_file(), 0);
    EXPECT_EQ(slurp("ans2"), before);
    EXPECT_EQ(fsize("ans3"), -1);
}

TEST_F(Ballot, MissingVoterFileReadsAsNotVotedAndIsMadeByAVote)
{
    user_number = 5;
    read_ans_file(12);
    EXPECT_EQ(ans, -1);
    EXPECT_STREQ(ans_file_read, "");
    EXPECT_EQ(close_ans_file(), 0);
    EXPECT_EQ(fsize("ans12"), -1) << "a listing creates nothing";

    read_ans_file(12);
    snprintf(ans_file_read, sizeof ans_file_read, "%s", user_name);
    ans_file_number = 4;
    ASSERT_EQ(put_voter(12), 0);
    std::string s = slurp("ans12");
    ASSERT_EQ(s.size(), 9400u) << "made whole, as create_ans makes it";
    EXPECT_EQ(s.substr(4 * 47, 47), voterrec("Test Caller", 4));
    EXPECT_TRUE(allzero(s, 0, 4 * 47));
    EXPECT_TRUE(allzero(s, 5 * 47, s.size()));
    close_ans_file();
    read_ans_file(12);
    EXPECT_STREQ(ans_file_read, "Test Caller");
    EXPECT_EQ(ans_file_number, 4);
}

// ---- votes between processes -------------------------------------------------------------

TEST_F(Ballot, ConcurrentVotesAreAllCounted)
{
    const int KIDS = 4, VOTES = 150;
    auto ready = [](int) {
        // a node of its own: its own opens, as another door has
        close_dat();
        open_dat();
        return true;
    };
    auto run = [&](int k) {
        int bad = 0;
        for (int v = 0; v < VOTES; v++)
            bad += count_vote(33, 1 + k % 2) != 0;
        return bad ? 1 : 0;
    };
    Racers voters;
    ASSERT_TRUE(racers_start(voters, KIDS, ready, run));
    racers_go(voters);
    racers_wait(voters);
    for (int k = 0; k < KIDS; k++)
        EXPECT_EQ(racers_code(voters, k), 0) << "voter " << k;
    ASSERT_EQ(get_totals(33), 0);
    EXPECT_EQ(totals[0], KIDS / 2 * VOTES);
    EXPECT_EQ(totals[1], KIDS / 2 * VOTES);
    for (int k = 2; k < 20; k++)
        EXPECT_EQ(totals[k], 0);
}

// The same caller on two nodes, both shown the question as not voted: under
// the question's lock the second finds the first one's record and takes no
// vote, so the count stays with the voter records.
TEST_F(Ballot, SameCallerOnTwoNodesVotesOnce)
{
    addq(1, "Best?", {"Red", "Green"}, {3, 1});
    auto ready = [](int) {
        close_dat();
        open_dat();
        return read_ans_file(1) == 0 && !ans_file_read[0];
    };
    auto run = [](int k) {
        int r = cast_vote(1, k + 1, seen(1, "Best?"));
        return close_ans_file() != 0 ? 100 : -r;
    };
    Racers doors;
    ASSERT_TRUE(racers_start(doors, 2, ready, run));
    racers_go(doors);
    racers_wait(doors);
    int won = racers_code(doors, 0) == 0 ? 0 : 1;
    EXPECT_EQ(racers_code(doors, won), 0);
    EXPECT_EQ(racers_code(doors, 1 - won), -CV_VOTED);
    EXPECT_EQ(countsof(1), won == 0 ? counts({4, 1}) : counts({3, 2}));
    std::string v = slurp("ans1");
    EXPECT_EQ(v.substr(0, BAL_VREC), voterrec("Test Caller", won + 1));
    EXPECT_TRUE(allzero(v, BAL_VREC, v.size()));
}
