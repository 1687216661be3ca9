// The sysop's add and delete: what reaches the files, the prompts, and the
// ways out.
#include "ballot_fixture.h"
#include "platform.h"
#include "polls.h"

// Plays the sysop at the keyboard: keys are queued with harness_keys first, then add_question,
// delete_question or sysop runs and takes them as its prompts need them. What was sent to the
// caller is then read back with harness_output, which also empties it, so the next case in a loop
// starts with clean output. The ballot files are mostly compared as raw bytes at fixed offsets,
// not through the door's own readers, so a write in the wrong place shows. Where nothing may
// change, a snapshot taken before the keys is compared with one taken after them.
static const std::string ANSWER_PROMPT = "Enter answer now or Enter to abort\r\n";

// the four kinds of file, for before-and-after comparisons
static std::string snapshot(int n)
{
    // The three shared files go in whole, so a stray write to some other question's part of them
    // also makes two snapshots differ; only the voter file is that of question n alone.
    std::string name = "ans" + std::to_string(n);
    return slurp("ballotqn.dat") + "|" + slurp("ballotan.dat") + "|" + slurp("ballottl.dat") + "|" +
           slurp(name.c_str());
}

TEST_F(Ballot, AddQuestionWithThreeAnswers)
{
    user_ml = 99;
    // The 7 needs its Enter because a second digit could follow. The last Enter is an empty fourth
    // answer, which ends the list and keeps the three before it.
    harness_keys("7\rIs it?\rYes\rNo\rMaybe\r\r");
    add_question();
    EXPECT_EQ(show(harness_output()),
              show("Add which question number (or Q to abort)?7\r\n"
                   "What would you like the question to be?\r\nIs it?\r\r\n" +
                   ANSWER_PROMPT + "1:  Yes\r\r\n" + ANSWER_PROMPT + "2:  No\r\r\n" + ANSWER_PROMPT +
                   "3:  Maybe\r\r\n" + ANSWER_PROMPT + "4:  \r\r\n"));
    std::string qn = slurp("ballotqn.dat"), an = slurp("ballotan.dat");
    // Question n's slot starts at (n - 1) * 100, so question 7 has bytes 600 to 699: 6 characters
    // of text and 94 zeros.
    EXPECT_EQ(qn.substr(600, 100), "Is it?" + std::string(94, '\0'));
    EXPECT_TRUE(allzero(qn, 0, 600));
    EXPECT_TRUE(allzero(qn, 700, 10000));
    // Question n's answers start at (n - 1) * 1500, here 9000, in fields of 76 bytes: answer 2 is
    // at 9076, answer 3 at 9152, and from 9228 on nothing may be written.
    EXPECT_EQ(an.substr(9000, 76), "Yes" + std::string(73, '\0'));
    EXPECT_EQ(an.substr(9076, 76), "No" + std::string(74, '\0'));
    EXPECT_EQ(an.substr(9152, 76), "Maybe" + std::string(71, '\0'));
    EXPECT_TRUE(allzero(an, 9228, 150000));
    EXPECT_TRUE(allzero(an, 0, 9000));
    EXPECT_EQ(countsof(7), counts({}));
    std::string v = slurp("ans7");
    // 200 voter records of 47 bytes each, none of them used yet.
    EXPECT_EQ(v.size(), 9400u);
    EXPECT_TRUE(allzero(v, 0, v.size()));
}

TEST_F(Ballot, AddingOverAQuestionReplacesItWholly)
{
    std::string q75(75, 'Q'), a72(72, 'A');
    // Texts that fill their fields, and more answers than the new question gets, so whatever the
    // replacement fails to clear stands out behind the short new texts.
    addq(7, q75.c_str(), {a72.c_str(), a72.c_str(), a72.c_str(), a72.c_str(), a72.c_str()}, {3, 2, 1, 1, 1});
    std::string v = slurp("ans7");
    // A vote in the first user's record; if it outlived the replacement, that caller would count
    // as having voted on a question never shown to him.
    v.replace(0, 47, voterrec("Test Caller", 1));
    putfile("ans7", v);
    ASSERT_EQ(put_mark(7, QM_CLOSED), 0);  // the new question is open again

    // The y is taken without Enter, so the new text starts with the very next key.
    harness_keys("7\ryShort?\rA\rB\r\r");
    add_question();
    const std::string asked = "Add which question number (or Q to abort)?7\r\n"
                              "Replace question 7 and its votes (y/N) ? Yes\r\r\n"
                              "What would you like";
    EXPECT_EQ(show(harness_output().substr(0, asked.size())), show(asked));
    std::string qn = slurp("ballotqn.dat"), an = slurp("ballotan.dat");
    // The 94 zeros take in byte 76 of the slot, where the closed mark sits, so this also shows
    // that the mark is gone.
    EXPECT_EQ(qn.substr(600, 100), "Short?" + std::string(94, '\0'));
    EXPECT_EQ(an.substr(9000, 76), "A" + std::string(75, '\0'));
    EXPECT_EQ(an.substr(9076, 76), "B" + std::string(75, '\0'));
    EXPECT_TRUE(allzero(an, 9152, 10500));  // answers 3 to 20 are gone
    EXPECT_EQ(countsof(7), counts({}));
    v = slurp("ans7");
    EXPECT_EQ(v.size(), 9400u);
    EXPECT_TRUE(allzero(v, 0, v.size()));
}

TEST_F(Ballot, EmptyQuestionTextAborts)
{
    addq(3, "Old?", {"x", "y"}, {5, 6});
    std::string taken = snapshot(3), free = snapshot(4);
    // The same abort on a number in use and on a free one; only the one in use brings up the
    // replace question.
    for (int n : {3, 4}) {
        std::string replace = n == 3 ? "Replace question 3 and its votes (y/N) ? Yes\r\r\n" : "";
        harness_keys(std::to_string(n) + (n == 3 ? "\ry\r\r" : "\r\r"));
        add_question();
        EXPECT_EQ(show(harness_output()),
                  show("Add which question number (or Q to abort)?" + std::to_string(n) + "\r\n" +
                       replace + "What would you like the question to be?\r\n\r\r\nAborted\r\n"));
    }
    EXPECT_EQ(snapshot(3), taken);
    EXPECT_EQ(snapshot(4), free);
    EXPECT_EQ(fsize("ans4"), -1);
}

// No to the replace question (the default), or no first answer: the number
// stays as it was, taken or free, and the sysop menu comes back.
TEST_F(Ballot, AddThatStopsShortTouchesNothing)
{
    addq(3, "Old?", {"x", "y"}, {5, 6});
    ASSERT_EQ(put_mark(3, QM_CLOSED), 0);
    std::string taken = snapshot(3), free = snapshot(4);
    const std::string ADD = "Add which question number (or Q to abort)?";
    const std::string REPLACE = "Replace question 3 and its votes (y/N) ? ";
    const std::string TEXT = "What would you like the question to be?\r\n";
    // The first two cases end at the replace question, the last two at an empty first answer.
    struct {
        const char *keys;
        std::string echo;
    } cases[] = {
        {"3\rn", ADD + "3\r\n" + REPLACE + "No\r\r\n"},
        {"3\r\r", ADD + "3\r\n" + REPLACE + "No\r\r\n"},
        {"3\ryNew?\r\r", ADD + "3\r\n" + REPLACE + "Yes\r\r\n" + TEXT + "New?\r\r\n" +
                             ANSWER_PROMPT + "1:  \r\r\nAborted\r\n"},
        {"4\rNew?\r\r",
         ADD + "4\r\n" + TEXT + "New?\r\r\n" + ANSWER_PROMPT + "1:  \r\r\nAborted\r\n"},
    };
    for (auto &c : cases) {
        harness_keys(c.keys);
        add_question();
        EXPECT_EQ(show(harness_output()), show(c.echo)) << show(c.keys);
        // The third case has already said yes and typed a new text, so this holds only if nothing
        // is written before the first answer is in. The closed mark set above is part of the
        // comparison.
        EXPECT_EQ(snapshot(3), taken) << show(c.keys);
        EXPECT_EQ(snapshot(4), free) << show(c.keys);
        EXPECT_FALSE(plat_kbhit(0)) << show(c.keys) << ": keys left unread";
    }
    EXPECT_EQ(fsize("ans4"), -1);
}

TEST_F(Ballot, AddNumberPromptAborts)
{
    // The q acts without Enter and is echoed as a capital; Enter alone and Ctrl-C echo just a line
    // end. All three report the abort.
    struct {
        const char *keys;
        const char *echo;
    } cases[] = {{"q", "Q\r\n"}, {"\r", "\r\n"}, {"\x03", "\r\n"}};
    std::string before = snapshot(1);
    for (auto &c : cases) {
        harness_keys(c.keys);
        add_question();
        EXPECT_EQ(show(harness_output()),
                  show(std::string("Add which question number (or Q to abort)?") + c.echo + "Aborted\r\n"));
    }
    EXPECT_EQ(snapshot(1), before);
}

TEST_F(Ballot, TwentyAnswersAndFieldRoom)
{
    // typed texts longer than their field are cut by the line editor
    std::string keys = "100" + std::string(80, 'q') + "\r";
    // The number 100 takes no Enter, since no fourth digit fits. Answer 1 is typed too long for
    // its field, and the others are told apart by their numbers.
    for (int k = 1; k <= 19; k++)
        keys += (k == 1 ? std::string(80, 'a') : "a" + std::to_string(k)) + "\r";
    keys += std::string(60, 'z') + "\r";
    ASSERT_EQ(put_answer(1, 1, "question one's first answer"), 0);
    harness_keys(keys);
    add_question();
    std::string got = harness_output();
    // Twenty fields of 76 bytes would need 1520, but a block has 1500. The last field gets 1500 -
    // 19 * 76 = 56 bytes: 55 characters and the closing zero.
    std::string tail = "20:  " + std::string(55, 'z') + "\r\r\n";
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(show(got.substr(got.size() - tail.size())), show(tail)) << "no prompt after the 20th";

    char text[BAL_QTEXT], answer[BAL_ATEXT];
    get_question(100, text);
    EXPECT_EQ(std::string(text), std::string(75, 'q'));
    get_answer(100, 1, answer);
    EXPECT_EQ(std::string(answer), std::string(72, 'a'));
    get_answer(100, 19, answer);
    EXPECT_STREQ(answer, "a19");
    get_answer(100, 20, answer);
    EXPECT_EQ(std::string(answer), std::string(55, 'z'));
    // Question 100's block is the last one, so a full-width answer 20 would make the file 20 bytes
    // longer.
    EXPECT_EQ(fsize("ballotan.dat"), 150000);
    EXPECT_EQ(slurp("ballotan.dat").substr(149944), std::string(55, 'z') + '\0');
    get_answer(1, 1, answer);
    EXPECT_STREQ(answer, "question one's first answer");
}

// With a settings file, where callers type questions through the same
// prompts, the blanks around each text go and an answer the same as one
// before it (case and blanks aside) is refused and asked for again; without
// one the sysop's Add stores what he typed, as it always has.
TEST_F(Ballot, AddTrimsTextsAndRefusesTheSameAnswerTwiceOnlyWithASettingsFile)
{
    user_ml = 99;
    // Blanks inside a text count, but a run of them counts as one: "C A T" differs from "Cat",
    // while " c  a\xff t" equals "C A T", the \xff passing for a blank.
    const std::string keys = "5\r  Best pet? \r Cat \rcat\r  C A T\r c  a\xff t\rDog\r\r";
    const std::string P = ANSWER_PROMPT;
    struct {
        bool ini;
        const char *question;
        std::vector<std::string> answers;
        std::string told;  // from the first answer on
    } cases[] = {
        {true,
         "Best pet?",
         {"Cat", "C A T", "Dog", ""},
         "1:   Cat \r\r\n" + P + "2:  cat\r\r\nThat is answer 1 already\r\n" + P +
             "2:    C A T\r\r\n" + P + "3:   c  a\xff t\r\r\nThat is answer 2 already\r\n" + P +
             "3:  Dog\r\r\n" + P + "4:  \r\r\n"},
        {false,
         "  Best pet? ",
         {" Cat ", "cat", "  C A T", " c  a\xff t"},
         "1:   Cat \r\r\n" + P + "2:  cat\r\r\n" + P + "3:    C A T\r\r\n" + P +
             "4:   c  a\xff t\r\r\n" + P + "5:  Dog\r\r\n" + P + "6:  \r\r\n"},
    };
    for (auto &c : cases) {
        // Stands in for a settings file having been found; no file is read here.
        cfg_found = c.ini;
        harness_keys(keys);
        add_question();
        std::string got = harness_output();
        size_t first = got.find("1:  ");
        ASSERT_NE(first, std::string::npos) << show(got);
        EXPECT_EQ(show(got.substr(first)), show(c.told)) << c.ini;
        char text[BAL_QTEXT], answer[BAL_ATEXT];
        get_question(5, text);
        EXPECT_STREQ(text, c.question) << c.ini;
        for (int k = 1; k <= 4; k++) {
            get_answer(5, k, answer);
            EXPECT_EQ(show(answer), show(c.answers[k - 1])) << c.ini << " answer " << k;
        }
        // Number 5 has to read as free for the second round, because the same keys hold no y for a
        // replace question.
        ASSERT_EQ(put_question(5, ""), 0);
    }
    cfg_found = false;
}

TEST_F(Ballot, DeleteQuestionAfterConfirming)
{
    addq(7, "Seven?", {"a", "b"}, {1, 2});
    addq(8, "Eight?", {"c"}, {4});
    // Question 8's block follows directly after question 7's, so it would be the first hit if the
    // delete cleared too far.
    std::string eight = slurp("ballotan.dat").substr(10500, 1500);
    harness_keys("7\ry");
    delete_question();
    EXPECT_EQ(show(harness_output()),
              show("Delete which question number (or Q to abort)?7\r\n"
                   "Delete 7?  Are you sure?  (y/N) ? Yes\r\r\n"));
    std::string qn = slurp("ballotqn.dat"), an = slurp("ballotan.dat");
    EXPECT_TRUE(allzero(qn, 600, 700));
    EXPECT_TRUE(allzero(an, 9000, 10500));
    EXPECT_EQ(an.substr(10500, 1500), eight);
    EXPECT_EQ(countsof(7), counts({}));
    EXPECT_EQ(countsof(8), counts({4}));
    EXPECT_EQ(fsize("ans7"), -1);
    EXPECT_EQ(fsize("ans8"), 9400);
    EXPECT_EQ(view_question(), 1);

    // an empty slot: clears what is clear and shows nothing more
    harness_output();
    harness_keys("42y");  // no Enter: no further digit fits after 42
    delete_question();
    EXPECT_EQ(show(harness_output()),
              show("Delete which question number (or Q to abort)?42\r\n"
                   "Delete 42?  Are you sure?  (y/N) ? Yes\r\r\n"));
}

TEST_F(Ballot, DeleteWaysOut)
{
    addq(7, "Seven?", {"a", "b"}, {1, 2});
    std::string before = snapshot(7);
    // An x followed by Enter comes out as No, just like n. Enter alone at the number leaves
    // without the Aborted line, unlike in add_question.
    struct {
        const char *keys;
        std::string want;
    } cases[] = {
        {"7\rn", "7\r\nDelete 7?  Are you sure?  (y/N) ? No\r\r\n"},
        {"7\rx\r", "7\r\nDelete 7?  Are you sure?  (y/N) ? No\r\r\n"},
        {"q", "Q\r\nAborted\r\n"},
        {"\x03", "\r\nAborted\r\n"},
        {"\r", "\r\n"},
    };
    for (auto &c : cases) {
        harness_keys(c.keys);
        delete_question();
        EXPECT_EQ(show(harness_output()), show("Delete which question number (or Q to abort)?" + c.want));
        EXPECT_EQ(snapshot(7), before) << show(c.keys);
    }
}

TEST_F(Ballot, SysopMenuWithNoQuestions)
{
    // The first q leaves the add prompt and returns to the menu. With no questions, D asks for no
    // number, so the second q is read by the menu and quits.
    harness_keys("aqDq");
    sysop();
    const std::string menu = "Sysop Menu: <A>dd new question <D>elete question  <Q>uit:";
    EXPECT_EQ(show(harness_output()),
              show(menu + "A\r\n\fVoting Questions:\r\nAll questions are ready to be added\r\n"
                          "Add which question number (or Q to abort)?Q\r\nAborted\r\n" +
                   menu + "D\r\n\fVoting Questions:\r\nNo questions to delete\r\n" + menu + "Q\r\n"));
}
