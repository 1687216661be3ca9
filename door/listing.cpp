// What a caller sees of the ballots: the question list with its new-markers,
// one question with its answers, counts and percentages, and the vote.
#include <cerrno>
#include <cstring>

#include "door.h"
#include "doorkit.h"
#include "league.h"
#include "platform.h"
#include "polls.h"
#include "results.h"
#include "screens.h"
#include "tallylog.h"
#include "texts.h"

// The caller has answered when his voter record holds his name.
bool answered()
{
    return voter_known() && strcmp(ans_file_read, user_name) == 0;
}

// The texts come from one read of the question file, the markers from one
// look at each voter file, all taken together: every line as the files are
// at this moment, with the fewest round trips a network file system allows.
int view_question()
{
    int question_count = 0;
    cls();
    if (!showscreen(SCR_LIST))
        bputx(TX_LISTHEAD);
    static uint8_t slots[BAL_QSIZE];
    static bool answered[BAL_QUESTIONS];
    get_questions(slots);
    voted_list(slots, answered);
    league_listread(slots);
    // every list is followed by the prompt for a question's number
    pausedigit = PD_KEEP;
    for (int number = 1; number <= BAL_QUESTIONS; number++) {
        const uint8_t *slot = slots + (number - 1) * BAL_QSLOT;
        if (list_line(number, slot, answered[number - 1], league_listed(number, slot)) == 0)
            question_count++;
    }
    if (pausedigit == PD_KEEP)
        pausedigit = PD_OFF;  // a digit kept goes on holding the pauses off until it is read
    return question_count;
}

int view_one_question(int number)
{
    uint8_t slot[BAL_QSLOT];
    get_slot(number, slot);
    return list_line(number, slot);
}

// The line of question number from its whole slot; 1 for an empty slot.
int list_line(int number, const uint8_t *slot)
{
    lgrec r;
    bool league = league_of(number, slot, &r) == 1;
    return list_line(number, slot, !slot_closed(slot) && voted(number), league ? &r : nullptr);
}

// The same with the caller's voter record already looked at.
int list_line(int number, const uint8_t *slot, bool answered, const lgrec *league)
{
    char question[BAL_QTEXT];
    slot_text(slot, question);
    qmeta m;
    slot_meta(slot, nullptr, &m);
    if (!question[0] || !meta_visible(&m))
        return 1;
    // a closed question is nothing new: it can no longer be answered
    bool seen = slot_closed(slot) || meta_closed(&m, plat_time()) || answered;
    char n[12];
    snprintf(n, sizeof n, "%i", number);
    const txfield f[] = {
        {"number", n}, {"mark", txt(seen ? TX_LISTSEEN : TX_LISTNEW)}, {"question", question}};
    bputf(TX_LISTLINE, f, 3);
    if (league) {
        char board[LG_BOARDNAME];
        league_board(league, board);
        const txfield g[] = {{"board", board}};
        bputf(TX_LGLISTED, g, 1);
    }
    return 0;
}

// Exact integer percentage of the question's total, cut toward zero; 0 when
// the count or the total is 0.
int percent(int64_t count, int64_t total)
{
    if (count == 0 || total == 0)
        return 0;
    return (int)(count * 100 / total);
}

// Lists the answers that exist and returns how many there are.
int view_answers(int number)
{
    static uint8_t block[BAL_ABLOCK];
    return show_answers(number, true, block);
}

// The answers from one read of the block, which is left in block for the
// rest of the screen; with counts false the counts are kept back. In the
// bars style each answer's count stands under its text, after its bar,
// and the total follows.
int show_answers(int number, bool counts, uint8_t *block)
{
    get_totals(number);
    get_block(number, block);
    return draw_answers(counts, block);
}

// show_answers' screen from the counts in totals and the block already read.
int draw_answers(bool counts, const uint8_t *block, const lgrec *league)
{
    bputx(TX_CHOICESHEAD);
    int64_t count[BAL_ANSWERS];
    for (int k = 0; k < BAL_ANSWERS; k++)
        count[k] = totals[k];
    if (league)
        league_sums(totals, league, count);
    int64_t added_totals = 0;
    for (int k = 0; k < BAL_ANSWERS; k++)
        added_totals += count[k];
    char answers[BAL_ANSWERS][BAL_ATEXT];
    block_answers(block, answers);
    bool bars = counts && cfg_style == RS_BARS;
    int shown = 0;
    for (int counter = 0; counter < BAL_ANSWERS; counter++) {
        const char *answer = answers[counter];
        if (!answer[0])
            continue;
        shown++;
        char n[12];
        snprintf(n, sizeof n, "%i", counter + 1);
        const txfield f[] = {{"number", n}, {"answer", answer}};
        bputf(TX_ANSWERLINE, f, 2);
        if (bars) {
            outchar('\n');
            answerbar(count[counter], added_totals);
        } else if (counts) {
            // the count starts in the same column for every text of up to 67
            // characters; a longer one keeps a single blank
            int spaces = 69 - (int)strlen(answer);
            do {
                bputs(" ");
                spaces--;
            } while (spaces > 1);
        }
        if (counts) {
            char c[24], pc[12];
            snprintf(c, sizeof c, "%lld", (long long)count[counter]);
            snprintf(pc, sizeof pc, "%d", percent(count[counter], added_totals));
            const txfield f[] = {{"count", c}, {"percent", pc}};
            bputf(TX_ANSWERCOUNT, f, 2);
        }
        outchar('\n');
    }
    if (bars)
        totalvotes(added_totals);
    return shown;
}

// A vote is one step under the count record's lock: the test that the
// question and its answers are still the ones the caller was shown and the
// question still open (the sysop clears, closes and mends a question under
// the same lock) and that the caller's record does not hold his vote by now
// (the same caller on another node votes under the same lock), then the
// voter record, written and flushed, then the count, raised, written and
// flushed. The voter record goes first, so a door killed or a machine
// losing power between the two loses the vote but never leaves a count the
// caller could add to again; and a recount that reads voter records under
// the lock sees each vote wholly or not at all. A vote refused after a write
// has every write put back, the count first, then the record, and the voter
// file cut to its old length: the caller told "could not be recorded" finds
// the files as they were. The counts are read once, for the limit and the
// raise.
int cast_vote(int number, int answer, const qshown *shown)
{
    int r = beginvote(number, shown, answer, false);
    if (r != 0)
        return r;
    r = takevote(number, answer);
    endvote(number);  // the vote stands or falls by the writes above
    return r;
}

void shown_from(const uint8_t *slot, const uint8_t *block, qshown *s)
{
    slot_text(slot, s->question);
    block_answers(block, s->answers);
}

int read_shown(int number, qshown *s)
{
    uint8_t slot[BAL_QSLOT];
    static uint8_t block[BAL_ABLOCK];
    int r = get_slot(number, slot) == 0 && get_block(number, block) == 0 ? 0 : -1;
    shown_from(slot, block, s);
    return r;
}

int beginvote(int number, const qshown *shown, int answer, bool change)
{
    if (lock_totals(number) != 0)
        return errno == EAGAIN ? CV_BUSY : CV_FAILED;
    hold_ans(number);
    int r = lockedcheck(number, shown, answer);
    if (r == 0 && reread_ans(number) != 0)
        r = CV_FAILED;
    else if (r == 0 && answered() != change)
        r = change ? CV_FAILED : CV_VOTED;  // a change whose vote the sysop took away: nothing
    if (r != 0)
        endvote(number);
    return r;
}

void endvote(int number)
{
    unhold_ans();
    unlock_totals(number);
}

// The texts themselves, not a count of mends, which can come round to where
// it was, and not the question's text alone, which a new question can share.
// An answer written in meanwhile where the screen showed none is no change,
// unless it is the one voted for.
int lockedcheck(int number, const qshown *shown, int answer)
{
    uint8_t slot[BAL_QSLOT];
    char now[BAL_QTEXT];
    int read = locked_slot(number, slot);
    slot_text(slot, now);
    if (read != 0)
        return CV_FAILED;
    if (strcmp(now, shown->question) != 0)
        return CV_CHANGED;
    if (slot_closed(slot) || slot_pastclose(slot))
        return CV_CLOSED;
    static uint8_t block[BAL_ABLOCK];
    if (locked_block(number, block) != 0)
        return CV_FAILED;
    char answers[BAL_ANSWERS][BAL_ATEXT];
    block_answers(block, answers);
    for (int k = 1; k <= BAL_ANSWERS; k++)
        if ((shown->answers[k - 1][0] || k == answer) &&
            strcmp(answers[k - 1], shown->answers[k - 1]) != 0)
            return CV_CHANGED;
    return 0;
}

// A refusal that could not put everything back: the sysop's check finds it.
static void putbackfailed(int number)
{
    logevent("question %d: a refused vote could not be put back wholly", number);
}

// The caller's record, then the raised count, under the lock the caller
// holds. On a refusal the counts go back as they were read (they may have
// been written, though the flush failed), then the old record.
int takevote(int number, int answer)
{
    if (locked_totals(number) != 0 || totals[answer - 1] >= INT16_MAX)
        return CV_FAILED;
    char old_name[BAL_VNAME];
    memcpy(old_name, ans_file_read, sizeof old_name);
    int old_number = ans_file_number;
    memset(ans_file_read, 0, sizeof ans_file_read);
    memcpy(ans_file_read, user_name, strnlen(user_name, sizeof ans_file_read - 1));
    ans_file_number = answer;
    int64_t oldsize = -1;
    bool recorded = put_voter(number, &oldsize) == 0;
    if (recorded && add_total(number, answer) == 0)
        return 0;
    bool back = true;
    if (recorded) {
        totals[answer - 1]--;
        back = sync_totals(number) == 0;
    }
    memcpy(ans_file_read, old_name, sizeof ans_file_read);
    ans_file_number = old_number;
    if (unput_voter(number, oldsize) != 0 || !back)
        putbackfailed(number);
    return CV_FAILED;
}

// A changed vote, under the lock with the caller's record read: the old
// answer's count goes down first, on the disk, then the record names the
// new answer, then the new answer's count goes up, so a door stopped in
// between loses the vote and never counts it twice. A refusal puts back
// what was done in the reverse order, through the same states.
int movevote(int number, int answer)
{
    int old = ans_file_number;
    if (old == answer)
        return 0;
    if (locked_totals(number) != 0 || totals[answer - 1] >= INT16_MAX)
        return CV_FAILED;
    int before[BAL_ANSWERS], lowered[BAL_ANSWERS];
    memcpy(before, totals, sizeof before);
    bool down = old >= 1 && old <= BAL_ANSWERS && totals[old - 1] > 0;
    if (down)
        totals[old - 1]--;
    memcpy(lowered, totals, sizeof lowered);
    int done = 0;  // the steps begun: each may have reached the file
    int64_t oldsize = -1;
    bool ok = true;
    if (down) {
        done = 1;
        ok = sync_totals(number) == 0;
    }
    if (ok) {
        done = 2;
        ans_file_number = answer;
        ok = put_voter(number, &oldsize) == 0;
    }
    if (ok) {
        done = 3;
        ok = add_total(number, answer) == 0;
    }
    if (ok)
        return 0;
    bool back = true;
    if (done == 3) {
        memcpy(totals, lowered, sizeof lowered);
        back = sync_totals(number) == 0;
    }
    ans_file_number = old;
    if (done >= 2 && unput_voter(number, oldsize) != 0)
        back = false;
    if (done >= 1) {
        memcpy(totals, before, sizeof before);
        back = sync_totals(number) == 0 && back;
    }
    if (!back)
        putbackfailed(number);
    return CV_FAILED;
}

// The caller's vote on the question, as his voter record holds it; the
// second line only where the vote cannot change.
static void tellvoted(bool canchange = false)
{
    bputn(TX_ALREADYVOTED, "number", ans_file_number);
    if (!canchange)
        bputx(TX_NOCHANGE);
}

// The results stay on screen with the reason the caller gets no answer
// prompt; the voter file, when it was read, is closed again.
static void resultsonly(const char *why)
{
    bputs(why);
    pause();
    outchar('\n');
    close_ans_file();
}

// Whether the caller may vote on the question shown (MV_VOTE), change his
// vote (MV_CHANGE) or neither (MV_NONE, and says why).
enum { MV_NONE, MV_VOTE, MV_CHANGE };
static int mayvote(int number, bool closed, const qmeta *m, const int *held)
{
    if (closed) {
        resultsonly(txt(TX_QCLOSED));
        return MV_NONE;
    }
    int readable = held ? *held : read_ans_file(number);
    // no voter record, or one that cannot be read: the results only
    if (user_number == 0) {
        resultsonly(txt(TX_NEEDNUMBER));
        return MV_NONE;
    }
    if (!user_name[0]) {
        resultsonly(txt(TX_NEEDNAME));
        return MV_NONE;
    }
    if (readable != 0) {
        resultsonly(txt(TX_VOTEFAILED));
        return MV_NONE;
    }
    if (answered()) {
        bool change = (m->options & QO_CHANGES) != 0;
        tellvoted(change);
        if (change)
            return MV_CHANGE;
        pause();
        outchar('\n');
        close_ans_file();
        return MV_NONE;
    }
    return MV_VOTE;
}

// What became of the vote, in one line.
void tellvote(int r)
{
    if (r == 0) {
        bputx(TX_VOTEENTERED);
        outchar('\n');
    } else if (r == CV_BUSY) {
        bputx(TX_VOTEBUSY);
    } else if (r == CV_VOTED) {
        tellvoted();
    } else if (r == CV_CHANGED) {
        bputx(TX_VOTECHANGEDQ);
    } else {
        bputx(TX_VOTEFAILED);
        if (r == CV_CLOSED)
            bputx(TX_QCLOSED);
    }
}

int vote_question(int number, const int *held)
{
    uint8_t slot[BAL_QSLOT];
    static qshown shown;  // what the vote checks under the lock
    static uint8_t block[BAL_ABLOCK];
    cls();
    get_screen(number, slot, block);
    shown_from(slot, block, &shown);
    const char *question = shown.question;
    qmeta m;
    slot_meta(slot, nullptr, &m);
    if (!question[0] || !meta_visible(&m)) {
        close_ans_file();  // the record the walk read
        return 0;
    }
    long now = plat_time();
    bool closed = slot_closed(slot) || meta_closed(&m, now);
    const txfield f[] = {{"question", question}};
    bputf(TX_QUESTIONHEAD, f, 1);
    uint8_t rv = meta_results(&m);
    bool counts = rv == RV_ALWAYS || resultsshown(&m, closed, rv == RV_VOTED && (held ? *held == 0 && answered() : voted(number)));
    lgrec lr;  // a league question's other boards, one read more
    bool league = league_of(number, slot, &lr) == 1;
    int answers = draw_answers(counts, block, league ? &lr : nullptr);
    slot_meta(slot, block, &m);
    askedby(&m, now);
    if (league)
        league_lines(&lr, counts, now);
    if (!counts)
        resultsheld(&m);
    int own = ownquestion(number, &m, question, closed);
    if (own == OQ_GONE) {
        close_ans_file();
        return 0;
    }
    closed = closed || own == OQ_CLOSED;
    int may = mayvote(number, closed, &m, held);
    if (may == MV_NONE) {
        close_ans_file();
        return 0;
    }
    // a league question's answers are the same on every board: none written in
    bool writeins = (m.options & QO_WRITEINS) != 0 && !league;
    int answer = askanswer(may == MV_CHANGE, writeins, block, answers);
    if (answer == ASK_WRITEIN) {
        writein(number, &shown, block, may == MV_CHANGE);
    } else if (answer > 0 && may == MV_CHANGE) {
        changevote(number, answer, &shown);
    } else if (answer > 0) {
        int r = cast_vote(number, answer, &shown);
        tellvote(r);
        if (r == 0)
            logvote(number, answer);
        if (r == 0)
            bulletin_changed();
        pause();
    }
    close_ans_file();
    cls();
    return answer < 0 ? -1 : 0;
}
