// League packets made and read in memory (leaguepkt.h). Every field a
// packet holds is checked before anything is taken from it: the reader is
// the only code that sees bytes from another machine.
#include "leaguepkt.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sodium.h>

#include "lefield.h"
#include "polls.h"

// The mark in a packet's first four bytes. Only those four are written and compared; the string's
// closing zero byte never goes into a packet.
static const char PMAGIC[] = "THLP";

// Low half first, so the eight bytes are little-endian throughout: 0x0000000100000002 is stored as
// 02 00 00 00 01 00 00 00.
static void putle64(uint8_t *p, uint64_t v)
{
    putle32(p, (uint32_t)v);
    putle32(p + 4, (uint32_t)(v >> 32));
}

// The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
static uint64_t getle64(const uint8_t *p) { return getle32(p) | (uint64_t)getle32(p + 4) << 32; }

// An address takes eight bytes: zone, net, node and point, 16 bits each. The offsets after an
// address in the header, reports and questions count on that size, and lp_getaddr must read the
// same order.
void lp_putaddr(uint8_t *p, const ftnaddr *a)
{
    putle16(p, a->zone);
    putle16(p + 2, a->net);
    putle16(p + 4, a->node);
    putle16(p + 6, a->point);
}

void lp_getaddr(const uint8_t *p, ftnaddr *a)
{
    a->zone = getle16(p);
    a->net = getle16(p + 2);
    a->node = getle16(p + 4);
    a->point = getle16(p + 6);
}

static int fail(char *why, size_t len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Returns -1 in every case, so a reader can refuse with a single return statement. A message
// longer than len is cut short but still ends in a zero byte.
static int fail(char *why, size_t len, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, len, fmt, ap);
    va_end(ap);
    return -1;
}

// HMAC-SHA-256 from libsodium: key must point to 32 bytes, and out must have room for the 32 bytes
// it writes.
static void mac(const uint8_t *p, size_t len, const uint8_t *key, uint8_t *out)
{
    crypto_auth_hmacsha256(out, p, len, key);
}

// len counts only the bytes the MAC covers; the MAC itself is read from just behind them, at p +
// len. Callers therefore take LP_MAC off the whole length first.
static bool macok(const uint8_t *p, size_t len, const uint8_t *key)
{
    return crypto_auth_hmacsha256_verify(p + len, p, len, key) == 0;
}

// ---- making --------------------------------------------------------------------------------

std::string lp_reportbody(const lpreport &r)
{
    // The fixed part is 22 bytes: maker 8, sequence 8, time made 4, number of entries 2.
    // lp_getreport starts reading entries at the same offset.
    std::string b(8 + 8 + 4 + 2, '\0');
    // This pointer holds only until the first append below, which may move the string's storage,
    // so the whole fixed part is filled in before the loop.
    uint8_t *p = (uint8_t *)b.data();
    lp_putaddr(p, &r.maker);
    putle64(p + 8, r.sequence);
    putle32(p + 16, r.made);
    putle16(p + 20, (uint16_t)r.entries.size());
    for (const lpentry &e : r.entries) {
        // Room for the largest entry; only the part in use is appended, so an entry with 3 answers
        // takes LE_HEAD + 12 bytes. The number of answers is not checked here: the caller must
        // keep it within BAL_ANSWERS.
        uint8_t ent[LE_HEAD + 4 * BAL_ANSWERS];
        lp_putaddr(ent, &e.origin);
        putle32(ent + 8, e.serial);
        ent[12] = e.answers;
        ent[13] = e.flags;
        for (int k = 0; k < e.answers; k++)
            putle32(ent + LE_HEAD + 4 * k, (uint32_t)e.counts[k]);
        b.append((const char *)ent, LE_HEAD + 4 * (size_t)e.answers);
    }
    return b;
}

// Texts travel as fields of fixed width, so the size follows from the number of answers alone,
// which is what lp_getquestion checks. q.answers must not exceed the answers q has room for.
std::string lp_questionbody(const lpquestion &q)
{
    std::string b(LQ_FIXED + (size_t)q.answers * BAL_ATEXT, '\0');
    uint8_t *p = (uint8_t *)b.data();
    lp_putaddr(p, &q.origin);
    putle32(p + 8, q.serial);
    putle32(p + 12, q.revision);
    p[16] = q.state;
    p[17] = q.options;
    p[18] = q.answers;
    p[19] = q.level;
    putle32(p + 20, q.added);
    putle32(p + 24, q.closes);
    memcpy(p + 28, q.board, LG_BOARDNAME);
    // The last byte of each text field is forced to zero, so a text that fills its field loses its
    // last character instead of being refused by the reader for having no end.
    p[28 + LG_BOARDNAME - 1] = 0;
    memcpy(p + 28 + LG_BOARDNAME, q.text, BAL_QTEXT);
    // The answers begin at LQ_FIXED, so the byte before them is the last of the question's text.
    p[LQ_FIXED - 1] = 0;
    for (int k = 0; k < q.answers; k++) {
        memcpy(p + LQ_FIXED + k * BAL_ATEXT, q.answer[k], BAL_ATEXT);
        p[LQ_FIXED + k * BAL_ATEXT + BAL_ATEXT - 1] = 0;
    }
    return b;
}

std::string lp_unit(uint8_t type, const std::string &body, const uint8_t *key)
{
    // The type is in byte 0 and the body's length at byte 4; bytes 1 to 3 stay zero from the fill.
    // The length counts neither this head nor the MAC.
    std::string u(LU_HEAD, '\0');
    u[0] = (char)type;
    putle32((uint8_t *)u.data() + 4, (uint32_t)body.size());
    u += body;
    uint8_t m[LP_MAC];
    // The MAC covers the head as well as the body, so a unit's type and length cannot be changed
    // without the key. It is made in a separate buffer because the append may move the bytes it is
    // computed from.
    mac((const uint8_t *)u.data(), u.size(), key, m);
    u.append((const char *)m, LP_MAC);
    return u;
}

// The units must come finished from lp_unit, each with its own MAC; they are joined in the order
// given and a second MAC is put over the header and all of them.
std::string lp_packet(const char *league, const ftnaddr *maker, const ftnaddr *to,
                      uint64_t sequence, uint32_t made, const std::vector<std::string> &units,
                      const uint8_t *key)
{
    std::string pk(LP_HEAD, '\0');
    uint8_t *h = (uint8_t *)pk.data();
    memcpy(h, PMAGIC, 4);
    putle16(h + 4, LP_VERSION);
    putle16(h + 6, LP_HEAD);
    // At most LG_NAME - 1 characters are copied, so the field's last byte stays zero from the fill
    // and lp_read finds the end of the name.
    strncpy((char *)h + 8, league, LG_NAME - 1);
    lp_putaddr(h + 24, maker);
    lp_putaddr(h + 32, to);
    putle64(h + 40, sequence);
    putle32(h + 48, made);
    putle32(h + 52, (uint32_t)units.size());
    // The sizes are added up before any unit is appended, because h points into pk and may no
    // longer be valid once pk grows.
    size_t body = 0;
    for (const std::string &u : units)
        body += u.size();
    putle32(h + 56, (uint32_t)body);
    for (const std::string &u : units)
        pk += u;
    uint8_t m[LP_MAC];
    mac((const uint8_t *)pk.data(), pk.size(), key, m);
    pk.append((const char *)m, LP_MAC);
    return pk;
}

// ---- reading -------------------------------------------------------------------------------

int lp_read(const uint8_t *buf, size_t len, const uint8_t *key, const char *league,
            const ftnaddr *me, lpacket *p, char *why, size_t whylen)
{
    // The two size checks come first, so every fixed header offset read below lies inside buf.
    if (len > (size_t)LP_MAX)
        return fail(why, whylen, "too large: %zu bytes, at most %d", len, LP_MAX);
    if (len < (size_t)LP_HEAD)
        return fail(why, whylen, "shorter than a packet header: %zu bytes", len);
    if (memcmp(buf, PMAGIC, 4) != 0)
        return fail(why, whylen, "not a league packet (no THLP at its start)");
    unsigned version = getle16(buf + 4);
    if (version != LP_VERSION)
        return fail(why, whylen, "version %u, this tool reads %d", version, LP_VERSION);
    if (getle16(buf + 6) != LP_HEAD)
        return fail(why, whylen, "header size %u, not %d", getle16(buf + 6), LP_HEAD);
    // the name as a text of at most 15 characters: its zero byte within the field
    char name[LG_NAME];
    // Without a zero byte inside the field, the loop and the strcmp below would run on past the
    // name.
    if (!memchr(buf + 8, 0, LG_NAME))
        return fail(why, whylen, "its league's name has no end");
    memcpy(name, buf + 8, LG_NAME);
    for (const char *c = name; *c; c++)
        if ((uint8_t)*c < 0x20 || (uint8_t)*c >= 0x7F)
            return fail(why, whylen, "its league's name holds a byte no name has");
    if (strcmp(name, league) != 0)
        return fail(why, whylen, "for league %s, not %s", name, league);
    // The addresses are stored in p before the signature is checked, so after a return of -1
    // nothing in p may be used.
    lp_getaddr(buf + 24, &p->maker);
    lp_getaddr(buf + 32, &p->to);
    char a[32], b[32];
    if (!ftn_same(&p->to, me)) {
        ftn_format(&p->to, a, sizeof a);
        ftn_format(me, b, sizeof b);
        return fail(why, whylen, "addressed to %s, not this board (%s)", a, b);
    }
    // The length the header gives only names the fault of a packet cut
    // short (a mailer's session broken off); nothing of the body is
    // believed before the signature is checked.
    uint32_t units = getle32(buf + 52), body = getle32(buf + 56);
    // Added up in 64 bits, so a body length near 4 GB cannot wrap round to a small sum that
    // happens to match len.
    uint64_t want = (uint64_t)LP_HEAD + body + LP_MAC;
    if (len < want)
        return fail(why, whylen, "cut short: %zu bytes of %llu", len, (unsigned long long)want);
    if (len > want)
        return fail(why, whylen, "%llu bytes after its end", (unsigned long long)(len - want));
    // By now len equals want, so it is at least LP_HEAD + LP_MAC and the subtraction cannot wrap.
    // The MACs of the single units are not checked here; lp_unitok does that.
    if (!macok(buf, len - LP_MAC, key))
        return fail(why, whylen, "not signed with the league's key");
    if (getle32(buf + 60) != 0)
        return fail(why, whylen, "header bytes 60-63 not zero");
    memcpy(p->league, name, LG_NAME);
    p->sequence = getle64(buf + 40);
    p->made = getle32(buf + 48);
    p->units.clear();
    size_t off = LP_HEAD, end = LP_HEAD + (size_t)body;
    // The header's count needs no limit of its own: each round uses up at least a unit's head and
    // MAC or fails, so the packet's length bounds the loop.
    for (uint32_t i = 0; i < units; i++) {
        // off never passes end, so this difference cannot wrap; the check in turn keeps the
        // subtraction in the test of ulen from wrapping.
        if (end - off < (size_t)LU_HEAD + LP_MAC)
            return fail(why, whylen, "unit %u of %u cut short", i + 1, units);
        const uint8_t *u = buf + off;
        uint32_t ulen = getle32(u + 4);
        if (ulen > end - off - LU_HEAD - LP_MAC)
            return fail(why, whylen, "unit %u: body of %u bytes runs past the packet", i + 1, ulen);
        // The unit points into buf and copies nothing, so buf must outlive p->units. Its len runs
        // from the head through the MAC, its bodylen covers the body alone.
        lpunit pu = {u[0], u, LU_HEAD + (size_t)ulen + LP_MAC, u + LU_HEAD, ulen};
        p->units.push_back(pu);
        off += pu.len;
    }
    if (off != end)
        return fail(why, whylen, "%zu bytes after its %u units", end - off, units);
    return 0;
}

// Checks a unit by its own MAC, apart from the packet that carried it; key must be the one lp_unit
// was given. The length test comes first so that taking off LP_MAC cannot wrap.
bool lp_unitok(const lpunit &u, const uint8_t *key)
{
    return u.len >= (size_t)LU_HEAD + LP_MAC && macok(u.bytes, u.len - LP_MAC, key);
}

// Report and question bodies both begin with an address, so the type is not looked at. Until
// lp_unitok has passed, the address is only what the unit claims.
bool lp_unitmaker(const lpunit &u, ftnaddr *a)
{
    if (u.bodylen < 8)
        return false;
    lp_getaddr(u.body, a);
    return true;
}

// Node and point may be zero: 2:5020/0 passes, 0:5020/1 does not.
static bool addrok(const ftnaddr *a) { return a->zone >= 1 && a->net >= 1; }

int lp_getreport(const lpunit &u, lpreport *r, char *why, size_t whylen)
{
    if (u.type != LU_REPORT)
        return fail(why, whylen, "not a report");
    const uint8_t *p = u.body;
    size_t len = u.bodylen;
    if (len < 22)
        return fail(why, whylen, "report of %zu bytes", len);
    lp_getaddr(p, &r->maker);
    if (!addrok(&r->maker))
        return fail(why, whylen, "report of a board with no address");
    r->sequence = getle64(p + 8);
    r->made = getle32(p + 16);
    unsigned n = getle16(p + 20);
    r->entries.clear();
    size_t off = 22;
    for (unsigned i = 0; i < n; i++) {
        // The head is checked before the answers because the number of answers, which sets the
        // entry's full length, is inside it.
        if (len - off < (size_t)LE_HEAD)
            return fail(why, whylen, "report entry %u of %u cut short", i + 1, n);
        lpentry e = {};
        lp_getaddr(p + off, &e.origin);
        e.serial = getle32(p + off + 8);
        e.answers = p[off + 12];
        e.flags = p[off + 13];
        // This limit must come before the loop below, which writes one count per answer into the
        // fixed array e.counts.
        if (e.answers < 1 || e.answers > BAL_ANSWERS)
            return fail(why, whylen, "report entry %u: %u answers", i + 1, e.answers);
        if (len - off - LE_HEAD < 4 * (size_t)e.answers)
            return fail(why, whylen, "report entry %u of %u cut short", i + 1, n);
        for (int k = 0; k < e.answers; k++) {
            // Counts travel as unsigned 32-bit values; 0xFFFFFFFF becomes -1 here and is refused,
            // so no entry can lower a total.
            e.counts[k] = (int32_t)getle32(p + off + LE_HEAD + 4 * k);
            if (e.counts[k] < 0)
                return fail(why, whylen, "report entry %u: answer %d has %ld votes", i + 1, k + 1,
                            (long)e.counts[k]);
        }
        if (!addrok(&e.origin) || e.serial == 0)
            return fail(why, whylen, "report entry %u names no question", i + 1);
        off += LE_HEAD + 4 * (size_t)e.answers;
        r->entries.push_back(e);
    }
    if (off != len)
        return fail(why, whylen, "%zu bytes after the report's %u entries", len - off, n);
    // a board has one count of a question: a second entry of it would be
    // added to the totals again
    struct seen {
        // Sorting brings entries for the same question next to each other, so one pass over
        // neighbours finds any repeat. The entry number counts from 1, as the messages do.
        uint64_t origin;
        uint32_t serial, entry;
        bool operator<(const seen &o) const
        {
            // The entry number decides last, so repeats stay in the report's order and the message
            // names the later one.
            return origin != o.origin   ? origin < o.origin
                   : serial != o.serial ? serial < o.serial
                                        : entry < o.entry;
        }
    };
    std::vector<seen> ids(r->entries.size());
    for (size_t i = 0; i < ids.size(); i++) {
        const ftnaddr &o = r->entries[i].origin;
        // Four 16-bit parts packed into one number, so equal numbers mean equal addresses:
        // 2:5020/100.1 becomes 0x0002139C00640001.
        ids[i] = {(uint64_t)o.zone << 48 | (uint64_t)o.net << 32 | (uint64_t)o.node << 16 | o.point,
                  r->entries[i].serial, (uint32_t)i + 1};
    }
    std::sort(ids.begin(), ids.end());
    for (size_t i = 1; i < ids.size(); i++)
        if (ids[i].origin == ids[i - 1].origin && ids[i].serial == ids[i - 1].serial) {
            char a[32];
            ftn_format(&r->entries[ids[i].entry - 1].origin, a, sizeof a);
            return fail(why, whylen, "report entry %u names question %s#%u again", ids[i].entry,
                        a, ids[i].serial);
        }
    return 0;
}

// A text field from another board as the door takes a caller's: its zero
// byte within the field, no control byte before it, the blanks around it
// gone; what is left must not be empty.
static bool fieldok(const uint8_t *p, size_t field, char *out)
{
    const uint8_t *z = (const uint8_t *)memchr(p, 0, field);
    if (!z)
        return false;
    // Bytes from 0x80 up are let through, unlike in a league's name, where only 0x20 to 0x7E pass.
    for (const uint8_t *c = p; c < z; c++)
        if (*c < 0x20 || *c == 0x7F)
            return false;
    // out must have room for the whole field. Clearing all of it leaves nothing old behind the
    // text.
    memset(out, 0, field);
    memcpy(out, p, (size_t)(z - p));
    trimtext(out);
    // Tested after the trim, so a text of blanks alone is refused too.
    return out[0] != 0;
}

int lp_getquestion(const lpunit &u, lpquestion *q, char *why, size_t whylen)
{
    if (u.type != LU_QUESTION)
        return fail(why, whylen, "not a question");
    const uint8_t *p = u.body;
    size_t len = u.bodylen;
    if (len < (size_t)LQ_FIXED)
        return fail(why, whylen, "question of %zu bytes", len);
    // Clearing q first leaves the board's name empty when the packet has none, and the unused
    // answers empty as well.
    memset(q, 0, sizeof *q);
    lp_getaddr(p, &q->origin);
    q->serial = getle32(p + 8);
    q->revision = getle32(p + 12);
    q->state = p[16];
    q->options = p[17];
    q->answers = p[18];
    q->level = p[19];
    q->added = getle32(p + 20);
    q->closes = getle32(p + 24);
    if (!addrok(&q->origin) || q->serial == 0)
        return fail(why, whylen, "question with no identity");
    if (q->state > LQ_WITHDRAWN)
        return fail(why, whylen, "question in state %u", q->state);
    // Any bit outside the known options refuses the question instead of being dropped.
    if (q->options & ~(QO_CHANGES | QO_RESULTS))
        return fail(why, whylen, "question with options 0x%02x", q->options);
    if ((q->options & QO_RESULTS) >> 2 > RV_CLOSED)
        return fail(why, whylen, "question with results visibility %u",
                    (q->options & QO_RESULTS) >> 2);
    if (q->level > 127)
        return fail(why, whylen, "question of level %u", q->level);
    if (q->answers < 1 || q->answers > BAL_ANSWERS)
        return fail(why, whylen, "question with %u answers", q->answers);
    // The length must match exactly: with 3 answers, LQ_FIXED + 3 * BAL_ATEXT. That keeps every
    // answer read below inside the body.
    if (len != LQ_FIXED + (size_t)q->answers * BAL_ATEXT)
        return fail(why, whylen, "question of %zu bytes with %u answers", len, q->answers);
    // a board's name may be empty; the texts may not
    if (!memchr(p + 28, 0, LG_BOARDNAME))
        return fail(why, whylen, "board's name has no end");
    // A zero first byte means no name and skips the check; a name of blanks alone goes through
    // fieldok and is refused.
    if (p[28] && !fieldok(p + 28, LG_BOARDNAME, q->board))
        return fail(why, whylen, "board's name holds a control byte");
    if (!fieldok(p + 28 + LG_BOARDNAME, BAL_QTEXT, q->text))
        return fail(why, whylen, "question text empty, without its end or with a control byte");
    for (int k = 0; k < q->answers; k++) {
        // k stays below BAL_ANSWERS by the check above, and each answer is written as a full
        // BAL_ATEXT bytes.
        if (!fieldok(p + LQ_FIXED + k * BAL_ATEXT, BAL_ATEXT, q->answer[k]))
            return fail(why, whylen, "answer %d empty, without its end or with a control byte",
                        k + 1);
        // answer 20's field is cut short in the ballot files
        if ((int)strlen(q->answer[k]) > ans_room(k + 1))
            return fail(why, whylen, "answer %d longer than its field", k + 1);
    }
    return 0;
}
