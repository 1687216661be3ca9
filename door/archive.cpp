// The archive of past polls (archive.h has the format): its records read
// and written field by field, and a closed question moved into it so that a
// stop at any moment leaves the poll in its slot or in the archive, never in
// both and never in neither.
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "archive.h"
#include "lefield.h"
#include "platform.h"

const char AR_NAME[] = "ballotar.dat";

static const char HEADMAGIC[] = "TALLYARC";
static const char RECMAGIC[] = "POLL";

// A byte at a time from a table made at the first call: a list of past
// polls checks every record it reads.
uint32_t crc32of(const uint8_t *p, int len)
{
    static uint32_t table[256];
    if (!table[1]) {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int b = 0; b < 8; b++)
                c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            table[n] = c;
        }
    }
    uint32_t c = 0xFFFFFFFFu;
    for (int i = 0; i < len; i++)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

static void puttext(uint8_t *at, const char *s, int field)
{
    memset(at, 0, (size_t)field);
    memcpy(at, s, strnlen(s, (size_t)field - 1));
}

static void gettext(const uint8_t *at, char *s, int field)
{
    memcpy(s, at, (size_t)field);
    s[field - 1] = 0;
}

void ar_encode(const arpoll *p, uint8_t *rec)
{
    memset(rec, 0, AR_REC);
    memcpy(rec, RECMAGIC, 4);
    putle16(rec + 4, AR_REC);
    putle16(rec + 6, AR_VERSION);
    putle32(rec + 8, p->serial);
    putle16(rec + 12, (uint16_t)p->number);
    rec[14] = p->mark;
    rec[15] = p->meta.level & 0x7F;
    putle32(rec + 16, p->archived);
    putle32(rec + 20, p->meta.added);
    putle32(rec + 24, p->meta.closes);
    putle16(rec + 28, p->meta.author);
    rec[30] = p->meta.options;
    rec[31] = p->meta.edits;
    putle32(rec + 32, p->meta.writtenin);
    putle32(rec + 36, p->voters);
    puttext(rec + 40, p->question, BAL_QTEXT);
    puttext(rec + 116, p->meta.authorname, BAL_VNAME);
    for (int k = 0; k < BAL_ANSWERS; k++) {
        puttext(rec + 164 + k * BAL_ATEXT, p->answers[k], BAL_ATEXT);
        putle16(rec + 1624 + 2 * k, (uint16_t)p->counts[k]);
    }
    rec[1664] = p->hasmeta ? 1 : 0;
    putle32(rec + AR_SUM, crc32of(rec, AR_SUM));
}

bool ar_decode(const uint8_t *rec, arpoll *p)
{
    memset(p, 0, sizeof *p);
    if (memcmp(rec, RECMAGIC, 4) != 0 || getle16(rec + 4) != AR_REC ||
        getle16(rec + 6) != AR_VERSION || getle32(rec + AR_SUM) != crc32of(rec, AR_SUM))
        return false;
    p->serial = getle32(rec + 8);
    p->number = getle16(rec + 12);
    p->mark = rec[14];
    p->meta.level = rec[15] & 0x7F;
    p->archived = getle32(rec + 16);
    p->meta.added = getle32(rec + 20);
    p->meta.closes = getle32(rec + 24);
    p->meta.author = getle16(rec + 28);
    p->meta.options = rec[30];
    p->meta.edits = rec[31];
    p->meta.writtenin = getle32(rec + 32);
    p->voters = getle32(rec + 36);
    gettext(rec + 40, p->question, BAL_QTEXT);
    gettext(rec + 116, p->meta.authorname, BAL_VNAME);
    for (int k = 0; k < BAL_ANSWERS; k++) {
        gettext(rec + 164 + k * BAL_ATEXT, p->answers[k], BAL_ATEXT);
        p->counts[k] = (int16_t)getle16(rec + 1624 + 2 * k);
    }
    p->hasmeta = rec[1664] == 1;
    return true;
}

static bool headok(const uint8_t *h)
{
    return memcmp(h, HEADMAGIC, 8) == 0 && getle16(h + 8) == AR_VERSION &&
           getle16(h + 10) == AR_HEAD && getle16(h + 12) == AR_REC;
}

int ar_places(int fd)
{
    int64_t size = plat_size(fd);
    if (size <= AR_HEAD)
        return 0;
    return (int)((size - AR_HEAD + AR_REC - 1) / AR_REC);
}

int ar_open(int *places)
{
    *places = 0;
    int fd = plat_open(AR_NAME, O_RDONLY);
    if (fd < 0)
        return -1;
    uint8_t h[AR_HEAD];
    if (readat(fd, 0, h, AR_HEAD) != 0 || !headok(h)) {
        plat_close(fd);
        errno = EINVAL;
        return -1;
    }
    *places = ar_places(fd);
    return fd;
}

int ar_read(int fd, int i, arpoll *p)
{
    static uint8_t rec[AR_REC];  // a read past the end gives zeros: no magic, cut short
    if (readat(fd, AR_HEAD + (long)i * AR_REC, rec, AR_REC) != 0)
        return -1;
    return ar_decode(rec, p) && p->serial == (uint32_t)i + 1 ? 0 : 1;
}

uint32_t slot_serial(const uint8_t *slot) { return getle32(slot + BAL_QSERIAL); }

bool ar_pending(const arpoll *p, const uint8_t *slot)
{
    char text[BAL_QTEXT];
    slot_text(slot, text);
    return slot_serial(slot) == p->serial && strcmp(text, p->question) == 0;
}

// ---- moving a question in ----------------------------------------------------------------

static long qoff(int number) { return (long)(number - 1) * BAL_QSLOT; }

// The archive for writing, created with its header when there is none (or
// when a stop cut its header short), its lock held: the sysop's tool waits
// for another run of itself.
static int openforwrite()
{
    int fd = plat_open(AR_NAME, O_RDWR | O_CREAT, 0644);
    if (fd < 0)
        return AQ_FAILED;
    if (plat_lockwait(fd, 0, AR_HEAD) != 0) {
        int e = errno;
        plat_close(fd);
        errno = e;
        return AQ_FAILED;
    }
    int64_t size = plat_size(fd);
    uint8_t h[AR_HEAD] = {};
    int r = size < 0 ? -1 : 0;
    if (r == 0 && size >= AR_HEAD && readat(fd, 0, h, AR_HEAD) != 0)
        r = -1;
    if (r == 0 && size >= AR_HEAD && !headok(h)) {
        plat_close(fd);
        errno = EINVAL;
        return AQ_NOTARCHIVE;
    }
    if (r == 0 && size < AR_HEAD) {
        memset(h, 0, sizeof h);
        memcpy(h, HEADMAGIC, 8);
        putle16(h + 8, AR_VERSION);
        putle16(h + 10, AR_HEAD);
        putle16(h + 12, AR_REC);
        if (writeat(fd, 0, h, AR_HEAD) != 0 || plat_datasync(fd) != 0)
            r = -1;
    }
    if (r != 0) {
        int e = errno;
        plat_close(fd);
        errno = e;
        return AQ_FAILED;
    }
    return fd;
}

// The place of the record to write: the one the slot names when that is a
// record not yet done (written again, as the question is now), else the
// first after the last whole record, over one cut short.
static int placefor(int fd, int number, const uint8_t *slot, bool *finishing)
{
    *finishing = false;
    arpoll old;
    uint32_t serial = slot_serial(slot);
    int places = ar_places(fd);
    if (serial >= 1 && (int64_t)serial <= places) {
        int r = ar_read(fd, (int)serial - 1, &old);
        if (r < 0)
            return -1;
        if (r == 0 && old.number == number && ar_pending(&old, slot)) {
            *finishing = true;
            return (int)serial - 1;
        }
    }
    if (places == 0)
        return 0;
    int r = ar_read(fd, places - 1, &old);
    if (r < 0)
        return -1;
    return r == 0 ? places : places - 1;
}

int archive_question(int number, long now, arpoll *out)
{
    static arpoll p;
    uint8_t slot[BAL_QSLOT];
    static uint8_t block[BAL_ABLOCK];
    if (get_slot(number, slot) != 0 || get_block(number, block) != 0 || get_totals(number) != 0)
        return AQ_FAILED;
    memset(&p, 0, sizeof p);
    slot_text(slot, p.question);
    if (!p.question[0])
        return AQ_NONE;
    slot_meta(slot, block, &p.meta);
    if (!slot_closed(slot) && !meta_closed(&p.meta, now))
        return AQ_OPEN;
    voter_tally t;
    if (tally_voters(number, &t) != 0)
        return AQ_FAILED;
    p.number = number;
    p.mark = slot[BAL_QMARK];
    p.hasmeta = slot[BAL_QMETA] == QX_META;
    p.archived = (uint32_t)now;
    p.voters = (uint32_t)t.voters;
    block_answers(block, p.answers);
    memcpy(p.counts, totals, sizeof p.counts);

    int fd = openforwrite();
    if (fd < 0)
        return fd;
    bool finishing;
    int place = placefor(fd, number, slot, &finishing);
    int r = place < 0 ? -1 : 0;
    p.serial = (uint32_t)place + 1;
    // the slot names the record first, so a record on the disk whose slot
    // still holds the question is known for one not yet done
    if (r == 0 && !finishing) {
        uint8_t s[4];
        putle32(s, p.serial);
        r = writeat(ballotqn, qoff(number) + BAL_QSERIAL, s, 4) == 0 && plat_datasync(ballotqn) == 0
                ? 0
                : -1;
    }
    static uint8_t rec[AR_REC];
    ar_encode(&p, rec);
    if (r == 0 &&
        (writeat(fd, AR_HEAD + (long)place * AR_REC, rec, AR_REC) != 0 || plat_datasync(fd) != 0))
        r = -1;
    int e = errno;
    plat_close(fd);  // and its lock: the record is on the disk
    errno = e;
    // From here the poll is in the archive the moment its slot is cleared;
    // what is left of its answers, counts and voters is swept after that.
    if (r == 0 && (clear_question(number) != 0 || delete_ans(number) != 0))
        r = -1;
    if (r != 0)
        return AQ_FAILED;
    if (out)
        *out = p;
    return finishing ? AQ_FINISHED : AQ_DONE;
}
