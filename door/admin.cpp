// The sysop's two operations on the ballot files: adding a question with its
// answers under a number of his choice, and deleting one.
//
// Texts are typed on the caller's line through the line editor, so they are
// echoed, never longer than their field, and the time, inactivity and
// carrier watches go on while the sysop types.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "door.h"
#include "league.h"
#include "doorkit.h"
#include "platform.h"
#include "polls.h"
#include "tallylog.h"
#include "texts.h"

void writefail() { bputx(TX_WRITEFAIL); }

// A number in use is replaced only when the sysop says so: the old question
// goes with its votes. A slot that cannot be read may hold one too. True to
// go on.
static bool mayreplace(int number)
{
    char old[BAL_QTEXT];
    if (get_question(number, old) == 0 && !old[0])
        return true;  // free
    char ask[TX_LINE], n[12];
    snprintf(n, sizeof n, "%d", number);
    const txfield f[] = {{"number", n}};
    txtfill(txt(TX_REPLACE), f, 1, ask, sizeof ask);
    return noyes(ask) == 0;
}

// The old question's voter file under a free name beside it, there to come
// back should the new question be refused: 1, 0 when it has none, -1 when
// it could not be moved (and stays as it was). The name is not one the new
// voter file's own temporary name could take (ansN.old.*.tmp).
static int putaside(const char *name, char *aside, size_t len)
{
    char old[32];
    snprintf(old, sizeof old, "%s.old", name);
    int fd = create_temp(old, aside, len);
    if (fd < 0)
        return -1;
    plat_close(fd);
    if (plat_rename(name, aside) == 0)
        return 1;
    int e = errno;
    plat_unlink(aside);
    errno = e;
    return e == ENOENT ? 0 : -1;
}

// The new question, whole, in place of whatever the number held, under the
// count record's lock, which the caller of this holds: a vote under way on
// the old question is counted before it goes. The old question goes first
// (clear_question: from then on nobody votes on it), its voter file is put
// aside, then the new voter file is made and the answers and m (when
// given) written, and the text last, so no caller ever sees the question
// before its answers. A refusal puts back what was there, the last first:
// the old voter file under its name again, then the old records.
int store_question(int number, const char *text, char answers[][BAL_ATEXT], int count,
                   const qmeta *m, int league)
{
    static qrecords old;
    if (save_question(number, &old) != 0)
        return -1;
    char name[20], aside[64];
    ansname(number, name, sizeof name);
    bool ok = clear_question(number) == 0;
    int kept = ok && old.slot[0] ? putaside(name, aside, sizeof aside) : 0;
    ok = ok && kept >= 0;
    bool made = false;  // a new voter file is under the name
    if (ok) {
        ok = create_ans(number) == 0;
        made = ok;
    }
    for (int k = 1; ok && k <= count; k++)
        ok = put_answer(number, k, answers[k - 1]) == 0;
    ok = ok && (!m || put_meta(number, m) == 0);
    // the league's mark before the text: the question is never there without it
    ok = ok && (!league || put_league(number, league) == 0);
    ok = ok && put_question(number, text) == 0 && flush_dat() == 0;
    if (ok) {
        if (kept > 0)
            plat_unlink(aside);  // the old voters go with the old question
        return 0;
    }
    bool back = true;
    if (kept > 0)
        back = plat_rename(aside, name) == 0;
    else if (made)
        back = delete_ans(number) == 0;
    if (restore_question(number, &old) != 0)
        back = false;
    if (!back)
        logevent("question %d: a refused add could not be put back wholly", number);
    return -1;
}

// The sysop's Add: with a settings file the sysop is recorded as the asker,
// as a caller is.
static void sysop_store(int number, const char *text, char answers[][BAL_ATEXT], int count)
{
    qmeta m;
    newmeta(&m);
    bool ok = lock_totals(number) == 0;
    if (ok) {
        ok = store_question(number, text, answers, count, cfg_found ? &m : nullptr) == 0;
        unlock_totals(number);
    }
    if (!ok)
        writefail();
    else
        logevent("question %d added: %s", number, text);
    if (ok)
        bulletin_changed();
}

// The question number the sysop names at prompt; 0 when he gives up (Q,
// Ctrl-C or Enter alone), and he is told so.
int which_question(const char *prompt)
{
    bputs(prompt);
    int number = getnum(BAL_QUESTIONS);
    if (number < 1) {
        aborted();
        return 0;
    }
    return number;
}

void add_question()
{
    int number = which_question(txt(TX_ADDWHICH));
    if (number == 0)
        return;
    if (!mayreplace(number))
        return;
    char input[BAL_QTEXT] = {};
    if (!ask_question(input))
        return;  // nothing typed: the number stays as it was
    char answers[BAL_ANSWERS][BAL_ATEXT] = {};
    int count = add_answers(answers, 1);
    if (count == 0)
        return;  // a question nobody could answer: none at all
    sysop_store(number, input, answers, count);
}

bool ask_question(char *text)
{
    bputx(TX_ASKQUESTION);
    memset(text, 0, BAL_QTEXT);
    getstr(text, BAL_QTEXT - 1, 0);
    if (cfg_found)
        trimtext(text);
    if (!text[0])
        aborted();
    return text[0] != 0;
}

// Answers 1, 2, ... until an empty line or the 20th, each cut to the room of
// its field by the line editor. An empty first answer gives up; one before
// the least is asked for again. With a settings file, where callers type
// questions too, the blanks around a text go and an answer the same as one
// before it is refused; without one the sysop's Add stores what he typed,
// as it always has.
int add_answers(char answers[][BAL_ATEXT], int least)
{
    int count = 0;
    while (count < BAL_ANSWERS) {
        bputn(TX_ASKANSWER, "number", count + 1);
        memset(answers[count], 0, BAL_ATEXT);
        getstr(answers[count], ans_room(count + 1), 0);
        if (cfg_found)
            trimtext(answers[count]);
        if (int same = cfg_found ? sameas(answers, count, answers[count], 0) : 0) {
            tellsame(same);
            continue;  // asked again, under the same number
        }
        if (answers[count][0]) {
            count++;
            continue;
        }
        if (count >= least)
            break;
        if (count == 0) {
            aborted();
            return 0;
        }
        bputn(TX_LEAST, "count", least);
    }
    return count;
}

void delete_question()
{
    bputx(TX_DELETEWHICH);
    int number = getnum(BAL_QUESTIONS);
    if (number == -1) {
        aborted();
        return;
    }
    if (number == 0)
        return;
    bputn(TX_DELETESURE, "number", number);
    char sure = noyes(" ");
    if (sure != 0)
        return;
    // Under the count record's lock, as a vote is taken. The voter file goes
    // only once the question is gone from sight: a question still shown must
    // keep its voters, or they could vote again.
    bool ok = lock_totals(number) == 0;
    if (ok) {
        ok = remove_question(number) == 0;
        unlock_totals(number);
    }
    if (!ok)
        writefail();
    else
        logevent("question %d deleted", number);
    if (ok)
        bulletin_changed();
}
