// Dropping one answer of a question: an abusive write-in, or one a door
// killed between its text and its vote left with nobody's vote. The answer
// goes with its count and the voter records naming it (those callers may
// vote again), and the answers after it move up one, so a question's
// answers stay numbered 1, 2, 3... as every door's answer prompt takes
// them: a prompt takes the numbers up to the count of answers shown.
//
// Three files change and no two of them change together, so each step
// leaves files that still say one thing: never a count without its text,
// never a voter record naming a text other than the one its caller chose.
// The answer dropped: its voter records first (all at once, in a copy of
// the voter file renamed into place), then its count, then its text. An
// answer j moved up to the empty place i: its text copied there first, so
// for a moment the question shows it twice; then its voter records and its
// count; then its old place cleared. A kill between two steps leaves the
// answer still there, an empty place among the answers, or a text twice
// with its votes on one copy or split between them; one more drop ends
// each: an empty place with answers after it is closed, and an answer
// whose text another has word for word is that answer, so dropping either
// copy moves its voters and its count to the other. Every text written
// counts as a mend, so a vote from a screen drawn before or during the
// drop is refused.
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "door.h"
#include "league.h"
#include "platform.h"
#include "polls.h"

static uint32_t answerbit(int k) { return (uint32_t)1 << (k - 1); }

// Every voter record of question number that names answer from names
// answer to instead, or is emptied when to is 0: in a copy of the voter
// file, put on stable storage and renamed into place, so the records change
// all at once or not at all. A door holding the old file open finds it no
// longer under its name and opens the new one (hold_ans). -1 when nothing
// was changed.
static int movevoters(int number, int from, int to)
{
    char name[20], tmp[64];
    ansname(number, name, sizeof name);
    int in = plat_open(name, O_RDONLY);
    if (in < 0)
        return -1;  // the records were counted a moment ago, under the lock
    int64_t size = plat_size(in);
    int out = size < 0 ? -1 : create_temp(name, tmp, sizeof tmp);
    if (out < 0) {
        int e = errno;
        plat_close(in);
        errno = e;
        return -1;
    }
    static uint8_t buf[BAL_VSIZE];  // 200 whole records
    int r = 0;
    for (int64_t off = 0; r == 0 && off < size; off += BAL_VSIZE) {
        int len = size - off < BAL_VSIZE ? (int)(size - off) : (int)BAL_VSIZE;
        r = readat(in, (long)off, buf, len);
        for (int rec = 0; r == 0 && rec + BAL_VREC <= len; rec += BAL_VREC) {
            uint8_t *v = buf + rec;
            if (!v[0] || (int16_t)getle16(v + BAL_VNAME) != from)
                continue;
            if (to)
                putle16(v + BAL_VNAME, (uint16_t)to);
            else
                memset(v, 0, BAL_VREC);
        }
        if (r == 0)
            r = writeat(out, (long)off, buf, len);
    }
    if (r == 0 && plat_datasync(out) != 0)
        r = -1;
    int e = errno;
    if (plat_close(out) != 0 && r == 0) {
        r = -1;
        e = errno;
    }
    plat_close(in);
    if (r == 0 && plat_rename(tmp, name) != 0) {
        r = -1;
        e = errno;
    }
    if (r != 0) {
        plat_unlink(tmp);
        errno = e;
    }
    return r;
}

// Answer k's text, written or cleared, its written-in mark with it, and
// the mend counted; on stable storage.
static int puttext(int number, int k, const char *text, bool writtenin, qmeta *m)
{
    m->writtenin = writtenin ? m->writtenin | answerbit(k) : m->writtenin & ~answerbit(k);
    m->edits++;
    if (put_answer(number, k, text) != 0 || put_meta(number, m) != 0)
        return -1;
    return flush_dat();
}

int drop_answer(int number, int k, dropped *d)
{
    d->votes = 0;
    d->moved = 0;
    d->last = 0;
    d->same = 0;
    if (league_question(number))
        return DR_LEAGUE;
    char answers[BAL_ANSWERS][BAL_ATEXT];
    voter_tally t;
    qmeta m;
    if (get_answers(number, answers) != 0 || get_totals(number) != 0 ||
        tally_voters(number, &t) != 0 || get_meta(number, &m) != 0)
        return DR_FAILED;
    int given = 0, after = 0;
    for (int j = 1; j <= BAL_ANSWERS; j++) {
        given += answers[j - 1][0] != 0;
        after += j > k && answers[j - 1][0];
    }
    // an empty place with nothing left on it and nothing after it to move
    // up; one with answers after it (a drop that stopped there) is closed
    if (!answers[k - 1][0] && totals[k - 1] == 0 && t.answer[k - 1] == 0 && !after)
        return DR_NONE;
    if (answers[k - 1][0] && given == 1)
        return DR_ONLY;

    int same = 0;
    for (int j = 1; j <= BAL_ANSWERS && answers[k - 1][0] && !same; j++)
        if (j != k && !strcmp(answers[j - 1], answers[k - 1]))
            same = j;
    d->votes = t.answer[k - 1];
    if (t.answer[k - 1] && movevoters(number, k, same) != 0)
        return DR_FAILED;
    if (same)
        t.answer[same - 1] += t.answer[k - 1];
    t.answer[k - 1] = 0;
    if (totals[k - 1]) {
        if (same) {
            int32_t sum = (int32_t)totals[same - 1] + totals[k - 1];
            totals[same - 1] = sum > INT16_MAX ? INT16_MAX : (int)sum;
        }
        totals[k - 1] = 0;
        if (sync_totals(number) != 0)
            return DR_FAILED;
    }
    if (puttext(number, k, "", false, &m) != 0)
        return DR_FAILED;
    answers[k - 1][0] = 0;

    // Each answer after it into the next empty place, while that place is
    // clean: one that an old fault left a count or voter records on keeps
    // them, and the answers from there on keep their numbers.
    int to = k;
    for (int j = k + 1; j <= BAL_ANSWERS; j++) {
        if (!answers[j - 1][0])
            continue;
        if (answers[to - 1][0] || totals[to - 1] != 0 || t.answer[to - 1] != 0)
            break;
        bool writtenin = (m.writtenin & answerbit(j)) != 0;
        if (puttext(number, to, answers[j - 1], writtenin, &m) != 0)
            return DR_FAILED;
        if (t.answer[j - 1] && movevoters(number, j, to) != 0)
            return DR_FAILED;
        t.answer[to - 1] = t.answer[j - 1];
        t.answer[j - 1] = 0;
        if (totals[j - 1]) {
            totals[to - 1] = totals[j - 1];
            totals[j - 1] = 0;
            if (sync_totals(number) != 0)
                return DR_FAILED;
        }
        if (puttext(number, j, "", false, &m) != 0)
            return DR_FAILED;
        memcpy(answers[to - 1], answers[j - 1], BAL_ATEXT);
        answers[j - 1][0] = 0;
        d->moved++;
        d->last = j;
        if (same == j)
            same = to;
        to++;
    }
    d->same = same;
    return 0;
}
