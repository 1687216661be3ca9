// What a caller sees of a league question: the counts of every board that
// has reported added to this board's own, which board asked it, and how
// many boards the totals hold and how old the oldest report is. Nothing
// here writes, and nothing runs without a [league] name.
#include <cstdio>
#include <cstring>

#include "doorkit.h"
#include "league.h"
#include "settings.h"
#include "texts.h"

void agetext(long seconds, char *out, size_t len)
{
    long minutes = seconds / 60, hours = minutes / 60, days = hours / 24;
    long n = minutes;
    int one = TX_AGEMINUTE, many = TX_AGEMINUTES;
    if (days >= 1) {
        n = days;
        one = TX_AGEDAY;
        many = TX_AGEDAYS;
    } else if (hours >= 1) {
        n = hours;
        one = TX_AGEHOUR;
        many = TX_AGEHOURS;
    }
    if (n <= 1) {  // under a minute, or a report from a clock ahead of this one
        snprintf(out, len, "%s", txt(one));
        return;
    }
    char c[24];
    snprintf(c, sizeof c, "%ld", n);
    const txfield f[] = {{"n", c}};
    txtfill(txt(many), f, 1, out, len);
}

void league_sums(const int *own, const lgrec *r, int64_t *shown)
{
    for (int k = 0; k < BAL_ANSWERS; k++) {
        int64_t theirs = r && r->counts[k] > 0 ? r->counts[k] : 0;
        shown[k] = own[k] + theirs;  // this board's as its file holds them, as ever
    }
}

// The origin's name as the file holds it, without a byte that would act on
// the caller's terminal or on the colour codes: the tool checks what it
// stores, the door does not lean on that.
void league_board(const lgrec *r, char *out)
{
    int o = 0;
    bool named = false;
    for (int i = 0; i < LG_BOARDNAME - 1 && r->board[i]; i++) {
        unsigned char c = (unsigned char)r->board[i];
        if (c >= 0x20 && c != 0x7F)
            out[o++] = (char)c;
        named = named || (c > 0x20 && c != 0x7F && c != 0xFF);
    }
    out[o] = 0;
    // a board that set no name of its own is known by its address, never
    // by an "Asked on" that names nothing
    if (!named)
        ftn_format(&r->origin, out, LG_BOARDNAME);
}

void league_lines(const lgrec *r, bool counts, long now)
{
    char board[LG_BOARDNAME];
    league_board(r, board);
    const txfield f[] = {{"board", board}};
    bputf(TX_LGASKEDON, f, 1);
    if (!counts)
        return;  // results held back: how many boards voted is held back with them
    if (r->boards == 0 || r->oldest == 0) {
        bputx(TX_LGONLYHERE);
        return;
    }
    char boards[12], age[64];
    snprintf(boards, sizeof boards, "%u", 1u + r->boards);
    agetext(now - (long)r->oldest, age, sizeof age);
    const txfield g[] = {{"boards", boards}, {"age", age}};
    bputf(TX_LGVOTES, g, 2);
}

bool league_question(int number)
{
    uint8_t slot[BAL_QSLOT];
    return cfg_league[0] && get_slot(number, slot) == 0 && slot_league(slot) != 0;
}

// ---- the list ----------------------------------------------------------------------------------

static lgrec listrun[LG_RUN];  // the records the list's slots name, from listfirst
static int listfirst, listcount;

void league_listread(const uint8_t *slots)
{
    listcount = 0;
    if (!cfg_league[0])
        return;
    int lo = 0, hi = 0;
    for (int number = 1; number <= BAL_QUESTIONS; number++) {
        int i = slot_league(slots + (number - 1) * BAL_QSLOT);
        if (i && (!lo || i < lo))
            lo = i;
        if (i > hi)
            hi = i;
    }
    if (!lo || (ballotlg < 0 && lg_open(false) != 0))
        return;
    int count = hi - lo + 1 < LG_RUN ? hi - lo + 1 : LG_RUN;
    int n = lg_getrun(lo - 1, count, listrun);
    listfirst = lo - 1;
    listcount = n > 0 ? n : 0;
}

const lgrec *league_listed(int number, const uint8_t *slot)
{
    int i = slot_league(slot) - 1;
    if (!cfg_league[0] || i < listfirst || i >= listfirst + listcount)
        return nullptr;  // none, or past the run: listed as a question of this board
    const lgrec *r = &listrun[i - listfirst];
    return r->state == LS_ACTIVE && r->number == number ? r : nullptr;
}
