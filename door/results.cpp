// The parts of a question's screen that come with the settings file: who
// asked and when, the closing date, results kept back until the caller has
// voted or voting has closed, and bars scaled to the caller's window. A
// question with no metadata, shown in the plain style, shows none of them.
#include <cstring>
#include <ctime>

#include "doorkit.h"
#include "platform.h"
#include "polls.h"
#include "results.h"
#include "texts.h"

void datetext(uint32_t t, char *out)
{
    struct tm tm;
    plat_localtime((long)t, &tm);
    snprintf(out, 11, "%04u-%02u-%02u", (unsigned)(tm.tm_year + 1900) % 10000u,
             (unsigned)(tm.tm_mon + 1) % 100u, (unsigned)tm.tm_mday % 100u);
}

void timetext(uint32_t t, char *out)
{
    struct tm tm;
    plat_localtime((long)t, &tm);
    snprintf(out, 6, "%02u:%02u", (unsigned)tm.tm_hour % 100u, (unsigned)tm.tm_min % 100u);
}

void askedby(const qmeta *m, long now)
{
    char date[TX_DATELEN], time[TX_DATELEN];
    if (m->authorname[0] || m->added) {
        showdate(m->added, date, sizeof date);
        const txfield f[] = {{"name", m->authorname}, {"date", date}};
        int key = !m->added ? TX_ASKEDBY : m->authorname[0] ? TX_ASKEDBYON : TX_ASKEDON;
        bputf(key, f, 2);
    }
    if (m->closes) {
        showdate(m->closes, date, sizeof date);
        showtime(m->closes, time, sizeof time);
        const txfield f[] = {{"date", date}, {"time", time}};
        bputf(meta_closed(m, now) ? TX_CLOSED : TX_CLOSES, f, 2);
    }
}

bool resultsshown(const qmeta *m, bool closed, bool hasvoted)
{
    switch (meta_results(m)) {
    case RV_VOTED: return hasvoted || closed;
    case RV_CLOSED: return closed;
    default: return true;
    }
}

void resultsheld(const qmeta *m)
{
    bputx(meta_results(m) == RV_CLOSED ? TX_HELDCLOSED : TX_HELDVOTED);
}

// Cells of a bar: the caller's window less the indent and the count.
static int barcells()
{
    int cols = plat_wincols();
    if (cols <= 0)
        cols = 80;
    if (cols > BAR_MAXCOLS)
        cols = BAR_MAXCOLS;
    int cells = cols - BAR_BESIDE;
    return cells < BAR_MINCELLS ? BAR_MINCELLS : cells;
}

// PC block characters: full blocks, a left half for the rest of a cell
// half filled or more, then light shade to the end of the scale.
void answerbar(int64_t count, int64_t total)
{
    int cells = barcells();
    int halves = total > 0 ? (int)(count * cells * 2 / total) : 0;
    char bar[BAR_MAXCOLS + 1];
    int n = 0;
    for (int i = 0; i < halves / 2; i++)
        bar[n++] = (char)CP_FULLBLOCK;
    if (halves % 2)
        bar[n++] = (char)CP_LEFTHALF;
    while (n < cells)
        bar[n++] = (char)CP_LIGHTSHADE;
    bar[n] = 0;
    const txfield f[] = {{"bar", bar}};
    bputf(TX_BAR, f, 1);
}

void totalvotes(int64_t total) { bputn(TX_TOTALVOTES, "count", (long)total); }
