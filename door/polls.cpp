// A question's metadata, field by field, in the bytes the ballot layout
// leaves unused (polls.h has the layout). Reads come from records the door
// reads anyway, the slot and the answer block, so knowing who asked costs no
// system call of its own.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorkit.h"
#include "lefield.h"
#include "platform.h"
#include "polls.h"
#include "texts.h"

static long qoff(int number) { return (long)(number - 1) * BAL_QSLOT; }
static long boff(int number) { return (long)(number - 1) * BAL_ABLOCK; }

void slot_meta(const uint8_t *slot, const uint8_t *block, qmeta *m)
{
    memset(m, 0, sizeof *m);
    const uint8_t *x = slot + BAL_QMETA;
    if (x[0] != QX_META)
        return;
    m->author = getle16(x + 1);
    m->added = getle32(x + 3);
    m->closes = getle32(x + 7);
    m->level = x[11] & 0x7F;
    m->options = x[12];
    m->edits = x[13];
    m->writtenin =
        slot[BAL_QWRITTEN] | slot[BAL_QWRITTEN + 1] << 8 | (uint32_t)slot[BAL_QWRITTEN + 2] << 16;
    if (!block)
        return;
    for (int k = 0; k < BAL_ANAMESLOTS; k++)
        memcpy(m->authorname + k * BAL_ASPARELEN, block + k * BAL_ASLOT + BAL_ASPARE,
               BAL_ASPARELEN);
    m->authorname[BAL_VNAME - 1] = 0;
}

int get_block(int number, uint8_t *block)
{
    return readat(ballotan, boff(number), block, BAL_ABLOCK);
}

// The answer texts of a block, each cut to the room of its field.
void block_answers(const uint8_t *block, char answers[][BAL_ATEXT])
{
    for (int k = 1; k <= BAL_ANSWERS; k++) {
        memset(answers[k - 1], 0, BAL_ATEXT);
        memcpy(answers[k - 1], block + (k - 1) * BAL_ASLOT, (size_t)ans_room(k));
    }
}

int get_meta(int number, qmeta *m)
{
    uint8_t slot[BAL_QSLOT], block[BAL_ABLOCK];
    int r = get_slot(number, slot);
    if (get_block(number, block) != 0)
        r = -1;
    slot_meta(slot, block, m);
    return r;
}

// The slot's bytes 77-99 in one write, then the name, three bytes after
// each of the first fifteen answer texts; the texts themselves are not
// touched, so an answer written in meanwhile stays.
int put_meta(int number, const qmeta *m)
{
    uint8_t x[BAL_QMETALEN] = {};
    x[0] = QX_META;
    putle16(x + 1, m->author);
    putle32(x + 3, m->added);
    putle32(x + 7, m->closes);
    x[11] = m->level & 0x7F;
    x[12] = m->options;
    x[13] = m->edits;
    uint8_t *w = x + (BAL_QWRITTEN - BAL_QMETA);
    w[0] = (uint8_t)m->writtenin;
    w[1] = (uint8_t)(m->writtenin >> 8);
    w[2] = (uint8_t)(m->writtenin >> 16);
    // the archive's mark of a record being written stays (archive.h), and
    // the league record's index (league.h)
    if (readat(ballotqn, qoff(number) + BAL_QSERIAL, x + (BAL_QSERIAL - BAL_QMETA), 6) != 0)
        return -1;
    int r = writeat(ballotqn, qoff(number) + BAL_QMETA, x, BAL_QMETALEN);
    char name[BAL_VNAME] = {};
    memcpy(name, m->authorname, strnlen(m->authorname, BAL_VNAME - 1));
    for (int k = 0; r == 0 && k < BAL_ANAMESLOTS; k++)
        r = writeat(ballotan, boff(number) + k * BAL_ASLOT + BAL_ASPARE, name + k * BAL_ASPARELEN,
                    BAL_ASPARELEN);
    return r;
}

int put_writtenin(int number, int k, bool on, bool *was)
{
    uint8_t w[3];
    if (readat(ballotqn, qoff(number) + BAL_QWRITTEN, w, 3) != 0)
        return -1;
    uint8_t bit = (uint8_t)(1 << (k - 1) % 8);
    if (was)
        *was = (w[(k - 1) / 8] & bit) != 0;
    w[(k - 1) / 8] = on ? (uint8_t)(w[(k - 1) / 8] | bit) : (uint8_t)(w[(k - 1) / 8] & ~bit);
    if (writeat(ballotqn, qoff(number) + BAL_QWRITTEN, w, 3) != 0)
        return -1;
    return plat_datasync(ballotqn);
}

uint8_t meta_results(const qmeta *m)
{
    uint8_t rv = (uint8_t)((m->options & QO_RESULTS) >> 2);
    return rv <= RV_CLOSED ? rv : (uint8_t)RV_ALWAYS;
}

void set_results(qmeta *m, uint8_t rv)
{
    m->options = (uint8_t)((m->options & ~QO_RESULTS) | ((rv << 2) & QO_RESULTS));
}

void newmeta(qmeta *m)
{
    memset(m, 0, sizeof *m);
    m->author = user_number;
    memcpy(m->authorname, user_name, strnlen(user_name, BAL_VNAME - 1));
    m->added = (uint32_t)plat_time();
    if (cfg_writeins)
        m->options |= QO_WRITEINS;
    if (cfg_changes)
        m->options |= QO_CHANGES;
    set_results(m, cfg_results);
}

bool meta_closed(const qmeta *m, long now) { return m->closes != 0 && now >= (long)m->closes; }

bool meta_visible(const qmeta *m)
{
    return m->level == 0 || user_ml >= (int)m->level || is_sysop();
}

bool slot_pastclose(const uint8_t *slot)
{
    qmeta m;
    slot_meta(slot, nullptr, &m);
    return meta_closed(&m, plat_time());
}

// Each field in its range, then a date mktime would carry over (30
// February to 2 March) refused by plat_mklocal; a time the clocks skip
// moves on with them. The result must fit the files' 32 bits.
long parsedate(const char *s, bool endofday)
{
    int y, mo, d, h = endofday ? 23 : 0, mi = endofday ? 59 : 0, used = 0;
    if (sscanf(s, "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3)
        return -1;
    if (s[used]) {
        int more = 0;
        char sep;
        if (sscanf(s + used, "%c%2d:%2d%n", &sep, &h, &mi, &more) != 3 || s[used + more] ||
            (sep != ' ' && sep != 'T'))
            return -1;
    }
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59)
        return -1;
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    long t = plat_mklocal(&tm);
    return t <= 0 || t > (long)UINT32_MAX ? -1 : t;
}

// ---- callers' texts ---------------------------------------------------------------------------

// A blank as the caller sees one: the space, and the no-break space (0xFF)
// that a UTF-8 caller's U+00A0 becomes.
static bool isblank437(char c) { return c == ' ' || (uint8_t)c == 0xFF; }

// Capitals and small letters as one: ASCII's, and the pairs the code page
// has both of.
static uint8_t foldcase(uint8_t c)
{
    static const uint8_t SMALL[] = {0x87, 0x81, 0x82, 0x84, 0x86, 0x91, 0x94, 0xA4};  // çüéäåæöñ
    static const uint8_t CAPITAL[] = {0x80, 0x9A, 0x90, 0x8E, 0x8F, 0x92, 0x99, 0xA5};
    if (c >= 'a' && c <= 'z')
        return (uint8_t)(c - 'a' + 'A');
    for (size_t i = 0; i < sizeof SMALL; i++)
        if (c == SMALL[i])
            return CAPITAL[i];
    return c;
}

void trimtext(char *s)
{
    size_t n = strlen(s), from = 0;
    while (from < n && isblank437(s[from]))
        from++;
    size_t to = n;
    while (to > from && isblank437(s[to - 1]))
        to--;
    memmove(s, s + from, to - from);
    memset(s + (to - from), 0, n - (to - from));
}

// The text as answers are compared: case folded, no blanks at either end,
// a run of blanks inside as one. Cut at room - 1 bytes.
static void answerkey(const char *s, char *key, size_t room)
{
    size_t n = 0;
    bool blank = false;
    while (isblank437(*s))
        s++;
    for (; *s && n + 1 < room; s++) {
        if (isblank437(*s)) {
            blank = true;
            continue;
        }
        if (blank && n + 2 < room)
            key[n++] = ' ';
        blank = false;
        key[n++] = (char)foldcase((uint8_t)*s);
    }
    key[n] = 0;
}

bool sameanswer(const char *a, const char *b)
{
    char ka[BAL_QTEXT * 2], kb[BAL_QTEXT * 2];
    answerkey(a, ka, sizeof ka);
    answerkey(b, kb, sizeof kb);
    return !strcmp(ka, kb);
}

int sameas(const char answers[][BAL_ATEXT], int count, const char *text, int except)
{
    for (int k = 1; k <= count; k++)
        if (k != except && answers[k - 1][0] && sameanswer(answers[k - 1], text))
            return k;
    return 0;
}

void tellsame(int k) { bputn(TX_SAMEANSWER, "number", k); }
