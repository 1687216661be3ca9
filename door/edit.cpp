// Mending a question's texts without losing its votes: the question's own
// text or one answer's, from the sysop menu for any question and from the
// vote screen for its author while nobody has voted. Counts and voter
// records stay; the slot's count of mends goes up, so a caller voting from a
// screen drawn before the mend is told the question changed. The sysop may
// also drop an answer with its votes (drop.cpp).
#include <cerrno>
#include <cstring>

#include "door.h"
#include "doorkit.h"
#include "league.h"
#include "polls.h"
#include "tallylog.h"
#include "texts.h"

// Nobody has voted: every count zero and no voter record holds a name.
static bool novotes(int number)
{
    voter_tally t;
    if (get_totals(number) != 0 || tally_voters(number, &t) != 0)
        return false;
    for (int k = 0; k < BAL_ANSWERS; k++)
        if (totals[k] != 0)
            return false;
    return t.voters == 0;
}

// Under the lock: the text still the one the editor was given, then the new
// one with the mend counted, flushed; refused, the records as they were.
static int puttext(int number, int k, const char *old, const char *text, const char *shown,
                   bool authoronly)
{
    if (lock_totals(number) != 0)
        return errno == EAGAIN ? CV_BUSY : CV_FAILED;
    int r = 0;
    qmeta m;
    char now[BAL_QTEXT];
    if (get_meta(number, &m) != 0 || get_question(number, now) != 0)
        r = CV_FAILED;
    else if (strcmp(now, shown) != 0)
        r = CV_CHANGED;
    if (r == 0 && k) {
        char answer[BAL_ATEXT];
        if (get_answer(number, k, answer) != 0)
            r = CV_FAILED;
        else if (strcmp(answer, old) != 0)
            r = CV_CHANGED;
    }
    if (r == 0 && authoronly && (!isauthor(&m) || !novotes(number)))
        r = CV_VOTED;
    static qrecords before;  // a refused mend puts them back
    if (r == 0 && save_question(number, &before) != 0)
        r = CV_FAILED;
    if (r == 0) {
        m.edits++;
        bool ok = put_meta(number, &m) == 0;
        ok = ok && (k ? put_answer(number, k, text) : put_question(number, text)) == 0;
        r = ok && flush_dat() == 0 ? 0 : CV_FAILED;
        if (r != 0 && restore_question(number, &before) != 0)
            logevent("question %d: a refused mend could not be put back wholly", number);
    }
    unlock_totals(number);
    return r;
}

// The number of another answer of the question that is the same as text;
// 0 when none is. Answers that cannot be read are left to the mend's own
// reads under the lock, which then fail as well.
static int otheranswer(int number, int k, const char *text)
{
    uint8_t block[BAL_ABLOCK];
    char answers[BAL_ANSWERS][BAL_ATEXT];
    if (get_block(number, block) != 0)
        return 0;
    block_answers(block, answers);
    return sameas(answers, BAL_ANSWERS, text, k);
}

// Under the lock: the question and the answer still the ones the sysop
// was shown, then the drop. 0, CV_* or DR_ONLY.
static int dropunder(int number, int k, const char *old, const char *shown, dropped *d)
{
    if (lock_totals(number) != 0)
        return errno == EAGAIN ? CV_BUSY : CV_FAILED;
    char now[BAL_QTEXT], answer[BAL_ATEXT];
    int r;
    if (get_question(number, now) != 0 || get_answer(number, k, answer) != 0)
        r = CV_FAILED;
    else if (strcmp(now, shown) != 0 || strcmp(answer, old) != 0)
        r = CV_CHANGED;
    else
        r = drop_answer(number, k, d);
    unlock_totals(number);
    return r;
}

// The sysop's D: which answer, are you sure, then the drop. 1 when dropped.
static int dropone(int number, const char *shown)
{
    if (league_question(number)) {
        bputn(TX_LGNODROP, "number", number);
        return 0;
    }
    bputx(TX_DROPWHICH);
    int k = getnum(BAL_ANSWERS);
    char old[BAL_ATEXT] = {};
    if (k > 0 && get_answer(number, k, old) == 0 && !old[0]) {
        bputn(TX_NOANSWER, "number", k);
        return 0;
    }
    if (k < 1) {
        aborted();
        return 0;
    }
    bputn(TX_DROPSURE, "number", k);
    if (noyes(" ") != 0)
        return 0;
    dropped d;
    int r = dropunder(number, k, old, shown, &d);
    if (r == DR_ONLY) {
        bputx(TX_DROPONLY);
    } else if (r == DR_LEAGUE) {
        bputn(TX_LGNODROP, "number", number);
    } else if (r == CV_CHANGED) {
        bputx(TX_DROPCHANGED);
    } else if (r == CV_BUSY) {
        tellvote(r);
    } else if (r != 0) {
        writefail();
    } else {
        logevent("answer %d of question %d dropped: %s", k, number, old);
        bputx(d.moved ? TX_DROPPEDMOVED : TX_DROPPED);
        bulletin_changed();
        return 1;
    }
    return 0;
}

int edit_texts(int number, const char *shown, bool authoronly)
{
    bputx(authoronly ? TX_MENDOWN : TX_MENDSYSOP);
    char keys[] = "QD";
    if (authoronly)
        keys[1] = 0;
    int key = getkeys(keys, BAL_ANSWERS);
    if (key == 'D')
        return dropone(number, shown);
    int k = key & GK_NUMBER ? key & ~GK_NUMBER : 0;
    char old[BAL_QTEXT] = {};  // the question's own text, or an answer's
    if (k && get_answer(number, k, old) == 0 && !old[0])
        k = 0, key = 0;  // no such answer
    if (key == 0) {
        aborted();
        return 0;
    }
    if (!k)
        snprintf(old, sizeof old, "%s", shown);
    char text[BAL_QTEXT];
    snprintf(text, sizeof text, "%s", old);
    bputx(TX_MENDFIELD);
    getstr(text, k ? ans_room(k) : BAL_QTEXT - 1, KM_PREFILL);
    trimtext(text);
    if (!text[0] || !strcmp(text, old)) {
        aborted();
        return 0;
    }
    if (int same = k ? otheranswer(number, k, text) : 0) {
        tellsame(same);
        return 0;
    }
    int r = puttext(number, k, old, text, shown, authoronly);
    if (r == CV_VOTED) {
        bputx(TX_MENDVOTED);
    } else if (r == CV_CHANGED) {
        bputx(TX_MENDCHANGED);
    } else if (r != 0) {
        writefail();
    } else {
        if (k)
            logevent("answer %d of question %d edited: %s", k, number, text);
        else
            logevent("question %d edited: %s", number, text);
        bputx(TX_MENDED);
        bulletin_changed();
        return 1;
    }
    return 0;
}

void edit_question()
{
    int number = which_question(txt(TX_MENDWHICH));
    if (number == 0)
        return;
    uint8_t slot[BAL_QSLOT];
    char question[BAL_QTEXT];
    get_slot(number, slot);
    slot_text(slot, question);
    if (!question[0]) {
        bputn(TX_NOQUESTION, "number", number);
        return;
    }
    // a member board's copy follows its origin's texts: a mend here would
    // be undone by the origin's next revision, or leave the boards apart
    lgrec r;
    if (league_of(number, slot, &r) == 1 && !(r.flags & LF_ORIGIN)) {
        char address[32];
        ftn_format(&r.origin, address, sizeof address);
        const txfield f[] = {{"address", address}};
        bputf(TX_LGNOMEND, f, 1);
        return;
    }
    edit_texts(number, question, false);
}
