// A caller's own question, from the main menu when the settings allow it:
// the question and 2 to 20 answers through the same line editor as the
// sysop's Add, whether voters may write in answers, and a closing date. The
// question takes the lowest free number under that question's lock, as the
// sysop's tool does, and nothing is written until the caller has said it all.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "door.h"
#include "doorkit.h"
#include "platform.h"
#include "polls.h"
#include "tallylog.h"
#include "texts.h"

bool mayadd() { return cfg_calleradd && user_number != 0 && user_ml >= cfg_addlevel; }

// The caller's questions still open, from one read of every slot and, for
// the slots that carry his number, their blocks for the name.
int openquestions()
{
    static uint8_t slots[BAL_QSIZE];
    if (get_questions(slots) != 0)
        return -1;
    int open = 0;
    long now = plat_time();
    for (int n = 1; n <= BAL_QUESTIONS; n++) {
        const uint8_t *slot = slots + (n - 1) * BAL_QSLOT;
        qmeta m;
        slot_meta(slot, nullptr, &m);
        if (!slot[0] || m.author != user_number || slot_closed(slot) || meta_closed(&m, now))
            continue;
        uint8_t block[BAL_ABLOCK];
        if (get_block(n, block) != 0)
            return -1;
        slot_meta(slot, block, &m);
        if (isauthor(&m))
            open++;
    }
    return open;
}

static bool askclosing(uint32_t *closes)
{
    for (;;) {
        bputx(TX_ASKCLOSES);
        char text[20] = {};
        getstr(text, 16, 0);
        if (!text[0]) {
            *closes = 0;
            return true;
        }
        long t = parsedate(text, true);
        if (t < 0) {
            bputx(TX_NOTADATE);
        } else if (t <= plat_time()) {
            bputx(TX_DATEPASSED);
        } else {
            *closes = (uint32_t)t;
            return true;
        }
    }
}

enum { PQ_FAILED = -1, PQ_LIMIT = -2 };

// Under the question's lock: the slot still free and the caller still below
// his limit (his doors on other nodes store their questions under the same
// locks, each into the lowest free number), then the question stored. The
// number, 0 when none is free, or PQ_*; *open is the caller's open questions
// where the limit refused one.
static int putquestion(const char *question, char answers[][BAL_ATEXT], int count, const qmeta *m,
                       int *open)
{
    static uint8_t slots[BAL_QSIZE];
    for (int tries = 0; tries < BAL_QUESTIONS; tries++) {
        if (get_questions(slots) != 0)
            return PQ_FAILED;
        int n = 1;
        while (n <= BAL_QUESTIONS && slots[(n - 1) * BAL_QSLOT])
            n++;
        if (n > BAL_QUESTIONS)
            return 0;
        if (lock_totals(n) != 0)
            return PQ_FAILED;
        uint8_t slot[BAL_QSLOT];
        if (get_slot(n, slot) != 0 || slot[0]) {
            unlock_totals(n);
            continue;  // taken meanwhile: the next free one
        }
        *open = openquestions();
        int r = *open < 0 ? PQ_FAILED : *open >= cfg_openlimit ? PQ_LIMIT : n;
        if (r == n && store_question(n, question, answers, count, m) != 0)
            r = PQ_FAILED;
        unlock_totals(n);
        return r;
    }
    return 0;
}

static void tellopen(int open) { bputn(TX_OPENLIMIT, "count", open); }

void add_poll()
{
    int open = openquestions();
    if (open >= cfg_openlimit) {
        tellopen(open);
        return;
    }
    char question[BAL_QTEXT];
    if (!ask_question(question))
        return;
    static char answers[BAL_ANSWERS][BAL_ATEXT];
    int count = add_answers(answers, 2);
    if (count == 0)
        return;
    qmeta m;
    newmeta(&m);
    bputx(TX_ASKWRITEINS);
    bool writeins = cfg_writeins ? yesno(" ") : !noyes(" ");
    m.options = (uint8_t)(writeins ? m.options | QO_WRITEINS : m.options & ~QO_WRITEINS);
    askclosing(&m.closes);
    int n = putquestion(question, answers, count, &m, &open);
    if (n == PQ_LIMIT) {
        tellopen(open);  // his questions stored on other nodes meanwhile
        return;
    } else if (n == 0) {
        bputx(TX_ALLTAKEN);
    } else if (n < 0) {
        writefail();
        return;
    } else {
        logevent("question %d added: %s", n, question);
        bputn(TX_YOURNUMBER, "number", n);
    }
    if (n > 0)
        bulletin_changed();
}
