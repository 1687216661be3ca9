// The league file, ballotlg.dat (layout in league.h). The sysop's tool
// writes it, a record in one write with its CRC; the door only reads a
// record, never locks and never waits: a record read while the tool writes
// it fails its CRC and is read again.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "archive.h"  // crc32of
#include "league.h"
#include "platform.h"
#include "settings.h"

int ballotlg = -1;

static const char LG_FILE[] = "ballotlg.dat";
static const uint8_t LG_MAGIC[4] = {'T', 'H', 'L', 'G'};
enum { LG_VERSION = 1, LG_SUM = 156, LG_RETRIES = 4 };
// The tool's lock for a whole import or export: a byte far past any record,
// which no read of the door's ever meets.
static const int64_t LG_TOOLLOCK = (int64_t)1 << 40;

static void putaddr(uint8_t *p, const ftnaddr *a)
{
    putle16(p, a->zone);
    putle16(p + 2, a->net);
    putle16(p + 4, a->node);
    putle16(p + 6, a->point);
}

static void getaddr(const uint8_t *p, ftnaddr *a)
{
    a->zone = getle16(p);
    a->net = getle16(p + 2);
    a->node = getle16(p + 4);
    a->point = getle16(p + 6);
}

int lg_open(bool create)
{
    if (ballotlg >= 0)
        return 0;
    int fd = plat_open(LG_FILE, O_RDWR | (create ? O_CREAT : 0), 0644);
    // the door only reads: a league file it may not write is still read
    if (fd < 0 && !create && errno == EACCES)
        fd = plat_open(LG_FILE, O_RDONLY);
    if (fd < 0)
        return -1;
    ballotlg = fd;
    if (!create)
        return 0;
    int64_t size = 0;
    if (plat_filekind(LG_FILE, &size) < 0)
        return -1;
    if (size >= LG_HEAD)
        return 0;
    lghead h = {};
    h.serial = 1;
    snprintf(h.league, sizeof h.league, "%s", cfg_league);
    return lg_puthead(&h);
}

void lg_close()
{
    if (ballotlg >= 0)
        plat_close(ballotlg);
    ballotlg = -1;
}

int lg_gethead(lghead *h)
{
    uint8_t b[LG_HEAD];
    memset(h, 0, sizeof *h);
    long n = plat_pread(ballotlg, b, LG_HEAD, 0);
    if (n < 0)
        return -1;
    if (n < LG_HEAD || memcmp(b, LG_MAGIC, 4) != 0 || getle16(b + 4) != LG_VERSION ||
        getle16(b + 6) != LG_HEAD || getle16(b + 8) != LG_REC) {
        errno = EINVAL;  // not a league file of this version
        return -1;
    }
    h->records = getle32(b + 12);
    // a count past the file's end (a header damaged) would have the tool
    // walk, or make room for, billions of records that are not there:
    // those past the end are free, a record cut short at it is still one
    int64_t size = plat_size(ballotlg);
    if (size < 0)
        return -1;
    uint64_t held = size > LG_HEAD ? ((uint64_t)size - LG_HEAD + LG_REC - 1) / LG_REC : 0;
    if (h->records > held)
        h->records = (uint32_t)held;
    h->sequence = (uint64_t)getle32(b + 16) | (uint64_t)getle32(b + 20) << 32;
    h->serial = getle32(b + 24);
    memcpy(h->league, b + 28, LG_NAME - 1);
    h->league[LG_NAME - 1] = 0;
    return 0;
}

int lg_puthead(const lghead *h)
{
    uint8_t b[LG_HEAD] = {};
    memcpy(b, LG_MAGIC, 4);
    putle16(b + 4, LG_VERSION);
    putle16(b + 6, LG_HEAD);
    putle16(b + 8, LG_REC);
    putle32(b + 12, h->records);
    putle32(b + 16, (uint32_t)h->sequence);
    putle32(b + 20, (uint32_t)(h->sequence >> 32));
    putle32(b + 24, h->serial);
    memcpy(b + 28, h->league, strnlen(h->league, LG_NAME - 1));
    if (writeat(ballotlg, 0, b, LG_HEAD) != 0 || plat_datasync(ballotlg) != 0)
        return -1;
    return 0;
}

static long recoff(int index) { return LG_HEAD + (long)index * LG_REC; }

static void encoderec(const lgrec *r, uint8_t *b)
{
    memset(b, 0, LG_REC);
    b[0] = r->state;
    b[1] = r->flags;
    putle16(b + 2, r->number);
    putaddr(b + 4, &r->origin);
    putle32(b + 12, r->serial);
    putle32(b + 16, r->revision);
    memcpy(b + 20, r->board, strnlen(r->board, LG_BOARDNAME - 1));
    b[61] = r->answers;
    putle16(b + 62, r->boards);
    putle32(b + 64, r->oldest);
    putle32(b + 68, r->newest);
    for (int k = 0; k < BAL_ANSWERS; k++)
        putle32(b + 72 + 4 * k, (uint32_t)r->counts[k]);
    putle32(b + 152, r->closes);
    putle32(b + LG_SUM, crc32of(b, LG_SUM));
}

static void decoderec(const uint8_t *b, lgrec *r)
{
    r->state = b[0];
    r->flags = b[1];
    r->number = getle16(b + 2);
    getaddr(b + 4, &r->origin);
    r->serial = getle32(b + 12);
    r->revision = getle32(b + 16);
    memcpy(r->board, b + 20, LG_BOARDNAME - 1);
    r->board[LG_BOARDNAME - 1] = 0;
    r->answers = b[61];
    r->boards = getle16(b + 62);
    r->oldest = getle32(b + 64);
    r->newest = getle32(b + 68);
    for (int k = 0; k < BAL_ANSWERS; k++)
        r->counts[k] = (int32_t)getle32(b + 72 + 4 * k);
    r->closes = getle32(b + 152);
}

// A record whose CRC holds but whose fields no record has (a file written
// by something else): its number and answers would index past the ballot
// files' questions and a question's counts.
static bool recok(const lgrec *r)
{
    if (r->state > LS_WITHDRAWN || r->answers > BAL_ANSWERS || r->number > BAL_QUESTIONS)
        return false;
    return r->state != LS_ACTIVE || (r->number >= 1 && r->answers >= 1);
}

int lg_get(int index, lgrec *r)
{
    memset(r, 0, sizeof *r);
    if (index < 0) {
        errno = EINVAL;
        return -1;
    }
    uint8_t b[LG_REC];
    for (int tries = 0; tries < LG_RETRIES; tries++) {
        long n = plat_pread(ballotlg, b, LG_REC, recoff(index));
        if (n < 0)
            return -1;
        if (n == 0)
            return 1;  // past the end
        if (n == LG_REC && getle32(b + LG_SUM) == crc32of(b, LG_SUM)) {
            decoderec(b, r);
            if (!recok(r)) {
                memset(r, 0, sizeof *r);
                errno = EIO;  // damaged: no torn read, no use reading it again
                return -1;
            }
            return r->state == LS_FREE ? 1 : 0;
        }
        // all zero: a record never written, or cut off by a file cut short
        bool zero = true;
        for (long i = 0; i < n && zero; i++)
            zero = b[i] == 0;
        if (zero)
            return 1;
    }
    errno = EIO;  // torn at every try, or damaged
    return -1;
}

int lg_put(int index, const lgrec *r)
{
    uint8_t b[LG_REC];
    encoderec(r, b);
    if (writeat(ballotlg, recoff(index), b, LG_REC) != 0 || plat_datasync(ballotlg) != 0)
        return -1;
    lghead h;
    if (lg_gethead(&h) != 0)
        return -1;
    if ((uint32_t)index >= h.records) {
        h.records = (uint32_t)index + 1;
        return lg_puthead(&h);
    }
    return 0;
}

int lg_lock() { return plat_lockwait(ballotlg, LG_TOOLLOCK, 1); }

int lg_unlock() { return plat_unlock(ballotlg, LG_TOOLLOCK, 1); }

int slot_league(const uint8_t *slot) { return getle16(slot + BAL_QLEAGUE); }

int put_league(int number, int indexplus1)
{
    uint8_t b[2];
    putle16(b, (uint16_t)indexplus1);
    if (writeat(ballotqn, (long)(number - 1) * BAL_QSLOT + BAL_QLEAGUE, b, 2) != 0 ||
        plat_datasync(ballotqn) != 0)
        return -1;
    return 0;
}

int league_of(int number, const uint8_t *slot, lgrec *r)
{
    memset(r, 0, sizeof *r);
    int i = slot_league(slot);
    if (!cfg_league[0] || i == 0)
        return 0;
    if (ballotlg < 0 && lg_open(false) != 0) {
        ballotlg = -1;
        return 0;  // no league file (yet): a question of this board's own
    }
    return lg_get(i - 1, r) == 0 && r->state == LS_ACTIVE && r->number == number;
}

// The records first to first + count - 1 in one read, for a list that
// names several: each free, torn at every try or damaged record comes back
// free. How many records the file had of them; -1 on a read error.
int lg_getrun(int first, int count, lgrec *r)
{
    static uint8_t b[LG_RUN * LG_REC];
    if (first < 0 || count < 0 || count > LG_RUN) {
        errno = EINVAL;
        return -1;
    }
    memset(r, 0, sizeof *r * (size_t)count);
    long n = 0;
    bool torn = true;
    for (int tries = 0; tries < LG_RETRIES && torn; tries++) {
        n = plat_pread(ballotlg, b, (long)count * LG_REC, recoff(first));
        if (n < 0)
            return -1;
        torn = false;
        for (long at = 0; at + LG_REC <= n && !torn; at += LG_REC) {
            const uint8_t *p = b + at;
            bool zero = true;
            for (int i = 0; i < LG_REC && zero; i++)
                zero = p[i] == 0;
            torn = !zero && getle32(p + LG_SUM) != crc32of(p, LG_SUM);
        }
    }
    int whole = (int)(n / LG_REC);
    for (int i = 0; i < whole; i++) {
        const uint8_t *p = b + (long)i * LG_REC;
        if (getle32(p + LG_SUM) == crc32of(p, LG_SUM)) {
            decoderec(p, &r[i]);  // else left free
            if (!recok(&r[i]))
                memset(&r[i], 0, sizeof r[i]);
        }
    }
    return whole;
}
