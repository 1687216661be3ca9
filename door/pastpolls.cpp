// The past polls a caller sees: a key at the main menu (with a settings
// file, and only while the archive is there), the list, newest first and
// paged as the question list is, and one poll's final results, drawn as a
// closed question's are. A poll whose archiving a stop left half done is
// still a question, so it is not listed here; a poll above the caller's
// level is not listed either.
#include <cstring>

#include "archive.h"
#include "door.h"
#include "doorkit.h"
#include "platform.h"
#include "polls.h"
#include "results.h"
#include "texts.h"

bool haspast() { return cfg_found && plat_filekind(AR_NAME) == PK_FILE; }

// Walks the archive newest first over the polls the caller may see: lists
// each (want 0) or stops at the want-th, into p. How many were walked; -1
// when the archive cannot be read.
static int walkpast(int want, arpoll *p)
{
    int places;
    int fd = ar_open(&places);
    if (fd < 0)
        return -1;
    static uint8_t slots[BAL_QSIZE];
    int r = get_questions(slots);
    int seen = 0;
    for (int i = places - 1; r == 0 && i >= 0; i--) {
        int got = ar_read(fd, i, p);
        if (got < 0)
            r = -1;
        if (got != 0 || p->number < 1 || p->number > BAL_QUESTIONS)
            continue;
        if (ar_pending(p, slots + (p->number - 1) * BAL_QSLOT) || !meta_visible(&p->meta))
            continue;
        seen++;
        if (want == seen)
            break;
        if (want)
            continue;
        char number[12], date[11];
        snprintf(number, sizeof number, "%d", seen);
        datetext(p->meta.closes ? p->meta.closes : p->archived, date);
        const txfield f[] = {{"number", number}, {"question", p->question}, {"date", date}};
        bputf(TX_PASTLINE, f, 3);
        outchar('\n');
    }
    plat_close(fd);
    return r == 0 ? seen : -1;
}

// One poll's screen: its question, the answers with their final counts
// (or bars, as the settings draw them), who asked and when it closed, the
// day it was archived. Closed, so results held until the close are shown.
static void showpast(const arpoll *p)
{
    cls();
    bputx(TX_PASTTITLE);
    outchar('\n');
    bputs("\1_\1r");
    bputs(p->question);
    outchar('\n');
    static uint8_t block[BAL_ABLOCK];
    memset(block, 0, sizeof block);
    for (int k = 1; k <= BAL_ANSWERS; k++)
        memcpy(block + (k - 1) * BAL_ASLOT, p->answers[k - 1],
               strnlen(p->answers[k - 1], (size_t)ans_room(k)));
    memcpy(totals, p->counts, sizeof totals);
    bool counts = resultsshown(&p->meta, true, false);
    draw_answers(counts, block);
    askedby(&p->meta, plat_time());
    if (!counts)
        resultsheld(&p->meta);
    char date[11];
    datetext(p->archived, date);
    const txfield f[] = {{"date", date}};
    bputf(TX_PASTARCHIVED, f, 1);
    outchar('\n');
    pause();
}

void past_polls()
{
    for (;;) {
        cls();
        bputx(TX_PASTHEAD);
        outchar('\n');
        static arpoll p;
        pausedigit = PD_KEEP;  // a digit at a page pause is the poll's number
        int count = walkpast(0, &p);
        if (pausedigit == PD_KEEP)
            pausedigit = PD_OFF;
        if (count <= 0) {
            bputx(count < 0 ? TX_PASTUNREADABLE : TX_PASTNONE);
            outchar('\n');
            return;
        }
        bputx(TX_PASTPROMPT);
        int n = getnum(count);
        if (n < 1) {
            aborted();
            return;
        }
        if (walkpast(n, &p) == n)
            showpast(&p);
    }
}
