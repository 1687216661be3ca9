// What a caller sees of the ballots: the question list with its new-markers,
// one question with its answers, counts and percentages, and the vote.
#include <cstring>

#include "door.h"
#include "doorkit.h"

// The caller has answered when his voter record holds his name.
static bool answered()
{
    return strcmp(ans_file_read, user_name) == 0;
}

int view_question()
{
    int question_count = 0;
    cls();
    bputs("\1_\1r\1hVoting Questions:");
    outchar('\n');
    for (int number = 1; number <= BAL_QUESTIONS; number++)
        if (view_one_question(number) == 0)
            question_count++;
    return question_count;
}

int view_one_question(int number)
{
    char question[BAL_QTEXT];
    get_question(number, question);
    if (!question[0])
        return 1;
    bputs("\1_\1r");
    rprintf("%i", number);
    bputs("\1_\1w");
    bputs(": ");
    // a closed question is nothing new: it can no longer be answered
    bool seen = question_closed(number);
    if (!seen) {
        read_ans_file(number);
        seen = answered();
        close_ans_file();
    }
    bputs(seen ? " " : "\1_\1r*");
    bputs("\1_\1b\1h");
    bputs(question);
    outchar('\n');
    return 0;
}

// Exact integer percentage of the question's total, cut toward zero; 0 when
// the count or the total is 0.
int percent(int count, int32_t total)
{
    if (count == 0 || total == 0)
        return 0;
    return (int)((int32_t)count * 100 / total);
}

// Lists the answers that exist and returns how many there are.
int view_answers(int number)
{
    bputs("\1_\1b\1hThe Possible Choices Are:");
    outchar('\n');
    get_totals(number);
    int32_t added_totals = 0;
    for (int k = 0; k < BAL_ANSWERS; k++)
        added_totals += totals[k];
    int shown = 0;
    for (int counter = 0; counter < BAL_ANSWERS; counter++) {
        char answer[BAL_ATEXT];
        get_answer(number, counter + 1, answer);
        if (!answer[0])
            continue;
        shown++;
        bputs("\1_\1r");
        rprintf("%i", counter + 1);
        bputs("\1_\1w");
        bputs(": ");
        bputs("\1_\1g");
        bputs(answer);
        // the count starts in the same column for every text of up to 67
        // characters; a longer one keeps a single blank
        int spaces = 69 - (int)strlen(answer);
        do {
            bputs(" ");
            spaces--;
        } while (spaces > 1);
        rprintf("%i", totals[counter]);
        if (added_totals == 0 || totals[counter] == 0) {
            bputs(" (0%)");
        } else {
            bputs(" (");
            rprintf("%d", percent(totals[counter], added_totals));
            bputs("%)");
        }
        outchar('\n');
    }
    return shown;
}

// The vote holds the count record's lock from the test that the question is
// still open to the raised count: a question closed while the caller sat at
// the answer prompt takes no vote, and a recount under the same lock sees
// the vote wholly or not at all. The voter record goes to disk before the
// count, so a visit that ends between the two cannot leave a counted vote
// the caller could cast again. When the count cannot be raised the old
// record is put back, so nothing claims a vote that was not counted.
int cast_vote(int number, int answer)
{
    if (lock_totals(number) != 0)
        return -1;
    int mark = get_mark(number);
    int r = mark < 0 ? -1 : (mark & QM_CLOSED) ? CV_CLOSED : 0;
    if (r == 0) {
        char old_name[BAL_VNAME];
        memcpy(old_name, ans_file_read, sizeof old_name);
        int old_number = ans_file_number;
        memset(ans_file_read, 0, sizeof ans_file_read);
        memcpy(ans_file_read, user_name, strnlen(user_name, sizeof ans_file_read - 1));
        ans_file_number = answer;
        if (put_voter(number) != 0 || raise_total(number, answer) != 0) {
            memcpy(ans_file_read, old_name, sizeof ans_file_read);
            ans_file_number = old_number;
            if (ans >= 0)
                put_voter(number);
            r = -1;
        }
    }
    // A lock that will not go is dropped at the latest when the door ends;
    // what was written stands either way.
    unlock_totals(number);
    return r;
}

void vote_question(int number)
{
    char question[BAL_QTEXT];
    cls();
    get_question(number, question);
    if (!question[0])
        return;
    bputs("\1_\1b\1hThe Question Is:");
    outchar('\n');
    bputs("\1_\1r");
    bputs(question);
    outchar('\n');
    int answers = view_answers(number);
    if (question_closed(number)) {
        bputs("This question is closed\r\n");
        pause();
        outchar('\n');
        return;
    }
    read_ans_file(number);
    if (user_number == 0) {
        // no user number, no voter record: the results only
        bputs("\1_\1rYou need a user number to vote");
        outchar('\n');
        pause();
        outchar('\n');
        close_ans_file();
        return;
    }
    if (answered()) {
        bputs("\1_\1rYou have already voted, Your current answer is ");
        rprintf("%i", ans_file_number);
        outchar('\n');
        bputs("You cannot change your answer");
        outchar('\n');
        pause();
        outchar('\n');
        close_ans_file();
        return;
    }
    bputs("\1_\1cType answer answer or ENTER to quit:  ");
    int answer = getnum(answers);
    outchar('\n');
    if (answer > 0) {
        int r = cast_vote(number, answer);
        if (r == 0) {
            bputs("\1_\1gVote Entered");
            outchar('\n');
        } else {
            bputs("\aYour vote could not be recorded\r\n");
            if (r == CV_CLOSED)
                bputs("This question is closed\r\n");
        }
        pause();
    }
    close_ans_file();
    cls();
}
