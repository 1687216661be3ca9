// The parts of a question's screen that callers' questions bring: the
// author's close and delete, writing in an answer, changing a vote. Each
// change to the files is one step under the question's lock (its count
// record), with every check a vote makes, as cast_vote does.
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "door.h"
#include "doorkit.h"
#include "platform.h"
#include "polls.h"
#include "tallylog.h"
#include "texts.h"

bool isauthor(const qmeta *m)
{
    return m->author != 0 && m->author == user_number && !strcmp(m->authorname, user_name);
}

// ---- the author's own question -------------------------------------------------------------

// C, D, Q or Enter, echoed as getkeys echoes its keys.
static int ownkey(bool closed)
{
    for (;;) {
        char key = getkey(KM_UPCASE);
        if ((key == 'C' && !closed) || key == 'D' || key == 'E' || key == 'Q' || key == '\r') {
            if (key != '\r')
                outchar(key);
            attr(7);
            outchar('\n');
            if (key != '\r')
                hotkeydone();
            return key == '\r' ? 'Q' : key;
        }
    }
}

static bool stillhis(int number, const char *shown)
{
    qmeta now;
    uint8_t slot[BAL_QSLOT];
    char text[BAL_QTEXT];
    if (get_meta(number, &now) != 0 || get_slot(number, slot) != 0)
        return false;
    slot_text(slot, text);
    return !strcmp(text, shown) && isauthor(&now);
}

int ownquestion(int number, const qmeta *m, const char *shown, bool closed)
{
    if (!isauthor(m))
        return OQ_NONE;
    bputx(closed ? TX_OWNCLOSED : TX_OWNOPEN);
    int key = ownkey(closed);
    if (key == 'Q')
        return OQ_NONE;
    if (key == 'E') {
        edit_texts(number, shown, true);
        pause();
        return OQ_GONE;  // drawn again from the list, with what it holds now
    }
    if (key == 'D') {
        bputx(TX_OWNDELETESURE);
        if (noyes(" ") != 0)
            return OQ_NONE;
    }
    if (lock_totals(number) != 0) {
        tellvote(errno == EAGAIN ? CV_BUSY : CV_FAILED);
        pause();
        return OQ_GONE;
    }
    bool ok = stillhis(number, shown);
    if (!ok) {
        unlock_totals(number);
        tellvote(CV_CHANGED);
        pause();
        return OQ_GONE;
    }
    if (key == 'C') {
        int mark = get_mark(number);
        ok = mark >= 0 && put_mark(number, (uint8_t)(mark | QM_CLOSED)) == 0 && flush_dat() == 0;
        if (!ok && mark >= 0 && (put_mark(number, (uint8_t)mark) != 0 || flush_dat() != 0))
            logevent("question %d: a refused close could not be put back wholly", number);
    } else {
        ok = remove_question(number) == 0;
    }
    unlock_totals(number);
    if (!ok) {
        writefail();
        pause();
        return OQ_GONE;
    }
    logevent("question %d %s: %s", number, key == 'C' ? "closed" : "deleted", shown);
    if (key == 'C') {
        bputx(TX_OWNCLOSEDDONE);
        bulletin_changed();
        return OQ_CLOSED;
    }
    bputx(TX_OWNDELETED);
    bulletin_changed();
    pause();
    return OQ_GONE;
}

// ---- the answer prompt ------------------------------------------------------------------------

static int freeanswer(const uint8_t *block)
{
    for (int k = 1; k <= BAL_ANSWERS; k++)
        if (!block[(k - 1) * BAL_ASLOT])
            return k;
    return 0;
}

static void nowroom() { bputx(TX_NOROOM); }

// The plain answer prompt: its old words, doubled, only without a settings file.
static const char *answerprompt()
{
    return cfg_found ? txt(TX_ANSWERPROMPT) : "\1_\1cType answer answer or ENTER to quit:  ";
}

int askanswer(bool change, bool writeins, const uint8_t *block, int answers)
{
    if (!change && !writeins) {
        bputs(answerprompt());
        int answer = getnum(answers);
        outchar('\n');
        return answer;
    }
    if (writeins && !freeanswer(block)) {
        nowroom();
        writeins = false;
    }
    if (change && writeins)
        bputx(TX_ASKCHANGEWRITE);
    else if (change)
        bputx(TX_ASKCHANGE);
    else if (writeins)
        bputx(TX_ASKWRITE);
    else
        bputs(answerprompt());
    if (!writeins) {
        int answer = getnum(answers);
        outchar('\n');
        return answer;
    }
    char keys[] = "WQ";
    int key = getkeys(keys, answers);
    outchar('\n');
    if (key & GK_NUMBER)
        return key & ~GK_NUMBER;
    if (key == 'Q')
        return -1;  // as getnum gives it: the walk of new questions ends
    return key == 'W' ? ASK_WRITEIN : 0;
}

void logvote(int number, int answer)
{
    if (cfg_loganswers)
        logevent("vote counted on question %d, answer %d", number, answer);
    else
        logevent("vote counted on question %d", number);
}

// ---- writing in an answer ------------------------------------------------------------------------

int cast_writein(int number, const char *text, const qshown *shown, int *answer, bool change)
{
    int r = beginvote(number, shown, 0, change);
    if (r != 0)
        return r;
    static uint8_t block[BAL_ABLOCK];
    if (locked_block(number, block) != 0) {
        endvote(number);
        return CV_FAILED;
    }
    char answers[BAL_ANSWERS][BAL_ATEXT];
    block_answers(block, answers);
    int k = 0;  // an answer already there with this text
    for (int i = 1; i <= BAL_ANSWERS && !k; i++)
        if (answers[i - 1][0] && sameanswer(answers[i - 1], text))
            k = i;
    bool written = false, marked = false;
    if (!k) {
        // the lowest empty answer whose count is zero: a written-in answer
        // starts from nothing, whatever an old fault left in a count
        if (locked_totals(number) != 0)
            r = CV_FAILED;
        for (int i = 1; r == 0 && i <= BAL_ANSWERS && !k; i++)
            if (!answers[i - 1][0] && totals[i - 1] == 0)
                k = i;
        if (r == 0 && !k)
            r = CV_FULL;
        else if (r == 0 && (int)strlen(text) > ans_room(k))
            r = CV_TOOLONG;
        else if (r == 0)
            written = true;  // from here on, a failure takes the text out again
        // the mark first: a door killed after it leaves an answer check can name
        if (written && (put_writtenin(number, k, true, &marked) != 0 ||
                        put_answer(number, k, text) != 0 || flush_dat() != 0))
            r = CV_FAILED;
    }
    if (r == 0)
        r = change ? movevote(number, k) : takevote(number, k);
    // no vote, no answer: the text goes last, as it came first
    if (r != 0 && written &&
        (restore_answer(number, k, block) != 0 || put_writtenin(number, k, marked) != 0))
        logevent("question %d: a refused write-in could not be put back wholly", number);
    *answer = k;
    if (r == 0 && written) {
        if (cfg_loganswers)
            logevent("answer %d written in on question %d: %s", k, number, text);
        else
            logevent("answer written in on question %d", number);
    }
    endvote(number);
    return r;
}

// "Vote Changed", and the log says so.
static void changed(int number, int answer)
{
    bputx(TX_VOTECHANGED);
    if (cfg_loganswers)
        logevent("vote changed on question %d, answer %d", number, answer);
    else
        logevent("vote changed on question %d", number);
}

void writein(int number, const qshown *shown, const uint8_t *block, bool change)
{
    int k = freeanswer(block);
    bputx(TX_WRITEIN);
    char text[BAL_ATEXT] = {};
    getstr(text, ans_room(k ? k : 1), 0);
    trimtext(text);
    if (!text[0]) {
        aborted();
        return;
    }
    int answer = 0;
    int r = cast_writein(number, text, shown, &answer, change);
    if (r == 0 && change) {
        changed(number, answer);
    } else if (r == CV_FULL) {
        nowroom();
    } else if (r == CV_TOOLONG) {
        bputx(TX_WRITEINLONG);
    } else if (r == CV_VOTED) {
        bputx(TX_WRITEINVOTED);
    } else {
        tellvote(r);
        if (r == 0)
            logvote(number, answer);
    }
    if (r == 0)
        bulletin_changed();
    pause();
}

// ---- changing a vote --------------------------------------------------------------------------------

int cast_change(int number, int answer, const qshown *shown)
{
    int r = beginvote(number, shown, answer, true);
    if (r != 0)
        return r;
    r = movevote(number, answer);
    endvote(number);
    return r;
}

void changevote(int number, int answer, const qshown *shown)
{
    int r = cast_change(number, answer, shown);
    if (r == 0)
        changed(number, answer);
    else
        tellvote(r);
    if (r == 0)
        bulletin_changed();
    pause();
}
