// The sysop's two operations on the ballot files: adding a question with its
// answers under a number of his choice, and deleting one.
//
// Texts are typed on the caller's line through the line editor, so they are
// echoed, never longer than their field, and the time, inactivity and
// carrier watches go on while the sysop types.
#include <cstring>

#include "door.h"
#include "doorkit.h"
#include "polls.h"
#include "tallylog.h"

static void writefail()
{
    bputs("\aThe ballot files could not be written\r\n");
}

void add_question()
{
    bputs("\1_\1b\1hAdd which question number (or Q to abort)?");
    int number = getnum(BAL_QUESTIONS);
    if (number < 1) {
        aborted();
        return;
    }
    bputs("\1_\1b\1hWhat would you like the question to be?");
    outchar('\n');
    bputs("\1_\1r");
    char input[BAL_QTEXT] = {};
    getstr(input, BAL_QTEXT - 1, 0);
    if (!input[0]) {
        // nothing typed: an old question under this number stays as it was
        aborted();
        return;
    }
    // A new question replaces the old one wholly: text, answers, counts and
    // voters all go before anything new is written. The voter file is made
    // now and not again at the end, so a vote cast on another node while the
    // sysop is still typing answers is kept. On every failure nothing of the
    // old question is left for the new one: a voter file that could not be
    // emptied goes, and a text that could not be written wholly is cleared.
    // All under the count record's lock: a vote under way on the old question
    // is counted before it goes, and every vote after sees the new text.
    if (lock_totals(number) != 0) {
        writefail();
        return;
    }
    bool ok = clear_question(number) == 0;
    if (ok && create_ans(number) != 0) {
        delete_ans(number);
        ok = false;
    }
    // with a settings file the sysop is recorded as the asker, as a caller is
    if (ok && cfg_found) {
        qmeta m;
        newmeta(&m);
        ok = put_meta(number, &m) == 0;
    }
    if (ok && (put_question(number, input) != 0 || flush_dat() != 0)) {
        put_question(number, "");
        ok = false;
    }
    unlock_totals(number);
    if (!ok) {
        writefail();
        return;
    }
    logevent("question %d added: %s", number, input);
    add_answers(number);
}

// Answers 1, 2, ... until an empty line or the 20th; the slots were cleared
// and the counts zeroed when the question text was stored.
void add_answers(int number)
{
    char input[BAL_ATEXT] = {};
    for (int counter = 0; counter < BAL_ANSWERS; counter++) {
        bputs("\1_\1b\1hEnter answer now or Enter to abort");
        bputs("\1_\1r");
        outchar('\n');
        rprintf("%i", counter + 1);
        bputs(":  ");
        memset(input, 0, sizeof input);
        getstr(input, ans_room(counter + 1), 0);
        if (!input[0])
            return;
        if (put_answer(number, counter + 1, input) != 0 || flush_dat() != 0) {
            writefail();
            return;
        }
    }
}

void delete_question()
{
    bputs("Delete which question number (or Q to abort)?");
    int number = getnum(BAL_QUESTIONS);
    if (number == -1) {
        aborted();
        return;
    }
    if (number == 0)
        return;
    bputs("\1_\1w\1hDelete ");
    bprintf("%i", number);
    bputs("?  Are you sure?");
    char sure = noyes(" ");
    if (sure != 0)
        return;
    // Under the count record's lock, as a vote is taken. The voter file goes
    // only once the question is gone from sight: a question still shown must
    // keep its voters, or they could vote again.
    bool ok = lock_totals(number) == 0;
    if (ok) {
        ok = clear_question(number) == 0 && delete_ans(number) == 0;
        unlock_totals(number);
    }
    if (!ok)
        writefail();
    else
        logevent("question %d deleted", number);
}
