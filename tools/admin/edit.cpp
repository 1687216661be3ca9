// edit: mending a question's text, or one answer's, in place; drop: taking
// one answer away.
//
//   tallyhold-admin edit N TEXT       question N reads TEXT
//   tallyhold-admin edit N K TEXT     its answer K reads TEXT
//   tallyhold-admin drop N K          answer K goes, with its votes
//
// Only the text changes: the counts, the voter records and the mark stay,
// so a typo is mended without losing a vote. The write is made under the
// question's lock, the one a door's vote holds while it checks that the
// question is still the text its caller was shown and its count of mends
// the one it was: a caller who saw the old question or the old answers is
// told it changed and his vote is not counted.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin.h"
#include "league.h"
#include "tallylog.h"

static int answernumber(const char *s)
{
    long v = wholenumber(s, 1, BAL_ANSWERS);
    if (v < 0)
        usage("\"%s\" is not an answer number (1 to %d)", s, BAL_ANSWERS);
    return (int)v;
}

int cmd_edit(int argc, char **argv)
{
    static const option NONE[] = {{nullptr, 0, nullptr, 0}};
    const char *words[3];
    int nwords = 0;
    while (cmdopt("edit", argc, argv, NONE) != OPT_END) {
        if (nwords == 3)
            usage("edit wants N TEXT, or N K TEXT for answer K");
        words[nwords++] = optarg;
    }
    if (nwords < 2)
        usage("edit wants N TEXT, or N K TEXT for answer K");
    int n = argnumber(words[0]);
    int k = nwords == 3 ? answernumber(words[1]) : 0;
    char text[BAL_QTEXT];
    if (k) {
        char what[20];
        snprintf(what, sizeof what, "answer %d", k);
        fieldtext(words[2], ans_room(k), what, text);
    } else {
        fieldtext(words[1], BAL_QTEXT - 1, "the question", text);
    }

    openlog();
    openballots(AD_WRITE);
    lockq(n);
    if (!present(n))
        die("there is no question %d", n);
    char old[BAL_QTEXT];
    if (k)
        reada(n, k, old);
    else
        readq(n, old);
    // an answer that is not there is added with add --replace, not edited
    // into a gap the door would not show
    if (k && !old[0])
        die("question %d has no answer %d", n, k);
    bool changed = strcmp(old, text) != 0;
    if (changed) {
        // the mend counted, as the door's own edit counts it: a vote from a
        // screen drawn before an answer changed is refused too
        qmeta m;
        readmeta(n, &m);
        m.edits++;
        if (put_meta(n, &m) != 0 || (k ? put_answer(n, k, text) : put_question(n, text)) != 0)
            die("cannot write question %d: %s", n, strerror(errno));
    }
    unlockq(n);
    syncballots();
    if (changed && k)
        logevent("answer %d of question %d edited: %s", k, n, text);
    else if (changed)
        logevent("question %d edited: %s", n, text);
    return 0;
}

// drop: the door's own drop (drop.cpp) under the question's lock, the lock
// a vote holds, so no vote falls in between. What it did on one line, since
// the answers after the one dropped have new numbers.
int cmd_drop(int argc, char **argv)
{
    static const option NONE[] = {{nullptr, 0, nullptr, 0}};
    const char *words[2];
    int nwords = 0;
    while (cmdopt("drop", argc, argv, NONE) != OPT_END) {
        if (nwords == 2)
            usage("drop wants N K: question N's answer K");
        words[nwords++] = optarg;
    }
    if (nwords < 2)
        usage("drop wants N K: question N's answer K");
    int n = argnumber(words[0]);
    int k = answernumber(words[1]);

    openlog();
    openballots(AD_WRITE);
    lockq(n);
    if (!present(n))
        die("there is no question %d", n);
    // its answers are the same on every board of the league, each board's
    // counts summed answer by answer
    uint8_t slot[BAL_QSLOT];
    if (get_slot(n, slot) != 0)
        die("cannot read question %d: %s", n, strerror(errno));
    if (slot_league(slot))
        die("question %d is a league question: its answers cannot change", n);
    char text[BAL_ATEXT];
    reada(n, k, text);
    dropped d;
    int r = drop_answer(n, k, &d);
    if (r == DR_NONE)
        die("question %d has no answer %d", n, k);
    if (r == DR_ONLY)
        die("answer %d is question %d's only answer (delete %d takes the question)", k, n, n);
    if (r == DR_LEAGUE)
        die("question %d is a league question: its answers must stay the same on every board", n);
    if (r != 0)
        die("cannot write question %d: %s", n, strerror(errno));
    unlockq(n);
    if (text[0])
        logevent("answer %d of question %d dropped: %s", k, n, text);
    else
        logevent("answer %d of question %d dropped", k, n);  // what an old fault left there
    if (d.same)
        printf("question %d: answer %d dropped, its %d %s moved to answer %d, the same text", n, k,
               d.votes, d.votes == 1 ? "vote" : "votes", d.same);
    else
        printf("question %d: answer %d dropped, %d %s taken back", n, k, d.votes,
               d.votes == 1 ? "vote" : "votes");
    if (d.moved == 1 && d.last == k + 1)
        printf("; answer %d is now %d", d.last, k);
    else if (d.moved && d.last == k + d.moved)
        printf("; answers %d to %d are now %d to %d", k + 1, d.last, k, d.last - 1);
    else if (d.moved)
        printf("; the answers after it moved up to close the gaps");
    printf("\n");
    endoutput();
    return 0;
}
