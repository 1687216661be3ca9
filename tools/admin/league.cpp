// tallyhold-admin league: one question asked on many boards, its votes
// counted on each and the counts carried between them as packets over the
// network's mail (leaguepkt.h).
//
// What a board has heard is kept in <ballot dir>/league/held/, one file a
// unit: the newest report of every other board and the newest question unit
// of every league question, verbatim as its maker signed it, after the
// address of the link it came via (8 bytes). A unit is replaced only by a
// newer one of the same maker (reports: by sequence, questions: by
// revision), so a packet delivered twice, late or never changes nothing
// that the next packet would not put right. The sums in ballotlg.dat are
// made again from the held reports at every import; this board's own counts
// are never among them (the door adds its own live ones).
//
// Locks: lg_lock for a whole import or export (only this tool takes it),
// and each question's own lock, as the door's, only while that question's
// records are read or written: the door never waits on the league.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sodium.h>
#include <string>
#include <vector>

#include "admin.h"
#include "archive.h"
#include "leaguepkt.h"
#include "platform.h"
#include "settings.h"
#include "tallylog.h"

static const char HELDDIR[] = "league/held";
static const char OUTDIR[] = "league/out";
static const char FORGOTDIR[] = "league/forgot";
static const char KEPTDIR[] = "league/kept";
static const char OWNREPORT[] = "league/own.thu";  // this board's last report, as sent
enum { BSYWAIT = 30000 };  // ms an export waits for a mailer's session with a link
enum { LG_SWEEPAGE = 86400 };  // s a packet no control file lists stays in league/out

static ftnaddr me;
static std::vector<ftnaddr> links;
static uint8_t key[LP_KEY];
static char boardname[LG_BOARDNAME];

// ---- setting up ---------------------------------------------------------------------------

static std::string addrtext(const ftnaddr *a)
{
    char s[32];
    ftn_format(a, s, sizeof s);
    return s;
}

static std::string idtext(const ftnaddr *a, uint32_t serial)
{
    return addrtext(a) + "#" + std::to_string(serial);
}

static std::string addrhex(const ftnaddr *a)
{
    char s[20];
    snprintf(s, sizeof s, "%04x%04x%04x%04x", a->zone, a->net, a->node, a->point);
    return s;
}

static int hexdigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The key file: the owner's alone, 64 hex digits and at most a line end.
static void readkey()
{
    const char *path = cfg_lgkeyfile;
    int mode = plat_filemode(path);
    if (mode < 0)
        die("cannot read the league's key %s: %s (league key makes one)", shown(path),
            strerror(errno));
    if (mode & 077)
        die("%s: group or others may read the league's key (chmod 600 %s)", shown(path),
            shown(path));
    int fd = plat_openfile(path, O_RDONLY);
    if (fd < 0)
        die("cannot read the league's key %s: %s", shown(path), strerror(errno));
    char buf[72];
    long n = plat_read(fd, buf, sizeof buf);
    plat_close(fd);
    if (n < 0)
        die("cannot read the league's key %s: %s", shown(path), strerror(errno));
    bool ok = n >= 64 && (n == 64 || (n == 65 && buf[64] == '\n') ||
                          (n == 66 && buf[64] == '\r' && buf[65] == '\n'));
    for (int i = 0; ok && i < LP_KEY; i++) {
        int hi = hexdigit(buf[2 * i]), lo = hexdigit(buf[2 * i + 1]);
        ok = hi >= 0 && lo >= 0;
        key[i] = (uint8_t)(hi << 4 | lo);
    }
    sodium_memzero(buf, sizeof buf);
    if (!ok)
        die("%s does not hold a league key (64 hex digits)", shown(path));
}

// The [league] settings, the ballot files and the league file, for every
// command but key. withkey: the command signs or checks packets.
static void setup(bool withkey, int mode)
{
    sayproblems(openlog());
    if (!cfg_league[0])
        die("%s has no [league] name: this board is in no league", settingspath());
    for (const char *c = cfg_league; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
              *c == '-' || *c == '_'))
            die("[league] name %s: letters, digits, - and _ only", cfg_league);
    if (ftn_parse(cfg_lgaddress, &me) != 0)
        die("[league] address \"%s\" is no FTN address (zone:net/node[.point])", cfg_lgaddress);
    links.clear();
    char list[sizeof cfg_lglinks];
    snprintf(list, sizeof list, "%s", cfg_lglinks);
    for (char *save = nullptr, *w = strtok_r(list, " \t,", &save); w;
         w = strtok_r(nullptr, " \t,", &save)) {
        ftnaddr a;
        if (ftn_parse(w, &a) != 0)
            die("[league] links: \"%s\" is no FTN address", w);
        if (ftn_same(&a, &me))
            die("[league] links: %s is this board's own address", w);
        links.push_back(a);
    }
    const char *b = cfg_lgboard[0] ? cfg_lgboard : cfg_board;
    memset(boardname, 0, sizeof boardname);
    for (size_t i = 0, n = 0; b[i] && n < LG_BOARDNAME - 1; i++)
        if ((uint8_t)b[i] >= 0x20 && b[i] != 0x7F)
            boardname[n++] = b[i];
    openballots(mode);  // enters the ballot folder: the key file is beside the ballot files
    if (withkey) {
        if (sodium_init() < 0)
            die("cannot start libsodium");
        readkey();
    }
    if (lg_open(true) != 0)
        die("cannot open %s: %s", shown("ballotlg.dat"), strerror(errno));
    lghead h;
    if (lg_gethead(&h) != 0)
        die("%s is not a league file: %s", shown("ballotlg.dat"), strerror(errno));
    if (strcmp(h.league, cfg_league) != 0)
        die("%s is league %s's, not %s's", shown("ballotlg.dat"), h.league, cfg_league);
    for (const char *d : {"league", HELDDIR, OUTDIR, FORGOTDIR, KEPTDIR})
        if (plat_mkdir(d) != 0 && errno != EEXIST)
            die("cannot make %s: %s", shown(d), strerror(errno));
}

static void leaguelock()
{
    if (lg_lock() != 0)
        die("cannot lock %s: %s", shown("ballotlg.dat"), strerror(errno));
}

// ---- small files -----------------------------------------------------------------------------

// Whole or not at all: a temporary file, flushed, renamed onto path. mode
// as the umask allows.
static void writewholefile(const char *path, const std::string &data, int mode = 0644)
{
    if (lp_replacefile(path, data, mode) != 0)
        die("cannot write %s: %s", shown(path), strerror(errno));
}

static void listnames(const char *dir, std::vector<std::string> *names)
{
    names->clear();
    auto add = [](const char *name, void *arg) {
        ((std::vector<std::string> *)arg)->push_back(name);
    };
    if (plat_eachname(dir, add, names) != 0)
        die("cannot list %s: %s", dir, strerror(errno));
    std::sort(names->begin(), names->end());
}

// ---- the held units ------------------------------------------------------------------------------

struct held {
    std::string file;  // its name in HELDDIR
    ftnaddr via;
    std::string unit;  // verbatim
    lpunit u;          // into unit
    ftnaddr maker;
    uint64_t order;  // report: its sequence; question: its revision
    lpreport r;
    lpquestion q;
};

static std::map<std::string, held> helds;  // by file name

static std::string heldname(uint8_t type, const ftnaddr *maker, uint32_t serial)
{
    char s[64];
    if (type == LU_REPORT)
        snprintf(s, sizeof s, "r-%s.thu", addrhex(maker).c_str());
    else
        snprintf(s, sizeof s, "q-%s-%08x.thu", addrhex(maker).c_str(), serial);
    return s;
}

// A unit's parts taken apart into h (its bytes in h->unit already): false
// with why when it is no good unit.
static bool parseheld(held *h, char *why, size_t whylen)
{
    const uint8_t *p = (const uint8_t *)h->unit.data();
    size_t len = h->unit.size();
    if (len < (size_t)LU_HEAD + LP_MAC || getle32(p + 4) != len - LU_HEAD - LP_MAC) {
        snprintf(why, whylen, "not a whole unit");
        return false;
    }
    h->u = {p[0], p, len, p + LU_HEAD, len - LU_HEAD - LP_MAC};
    if (h->u.type == LU_REPORT) {
        if (lp_getreport(h->u, &h->r, why, whylen) != 0)
            return false;
        h->maker = h->r.maker;
        h->order = h->r.sequence;
        return true;
    }
    if (h->u.type == LU_QUESTION) {
        if (lp_getquestion(h->u, &h->q, why, whylen) != 0)
            return false;
        h->maker = h->q.origin;
        h->order = h->q.revision;
        return true;
    }
    snprintf(why, whylen, "a unit of type %u, which this tool does not know", h->u.type);
    return false;
}

static void loadheld()
{
    helds.clear();
    std::vector<std::string> names;
    listnames(HELDDIR, &names);
    for (const std::string &n : names) {
        if (n.size() < 5 || n.compare(n.size() - 4, 4, ".thu") != 0)
            continue;
        std::string path = std::string(HELDDIR) + "/" + n, bytes;
        if (lp_readfile(path.c_str(), &bytes, LP_MAX) != 0)
            die("cannot read %s: %s", shown(path.c_str()), strerror(errno));
        held h{};
        char why[160];
        if (bytes.size() < 8) {
            logevent("league: %s: cut short, left out", path.c_str());
            continue;
        }
        lp_getaddr((const uint8_t *)bytes.data(), &h.via);
        h.unit = bytes.substr(8);
        h.file = n;
        if (!parseheld(&h, why, sizeof why) || heldname(h.u.type, &h.maker, h.q.serial) != n) {
            logevent("league: %s: %s, left out", path.c_str(), why);
            continue;
        }
        helds[n] = std::move(h);
        held &k = helds[n];  // its views into its own bytes, where it lives now
        parseheld(&k, why, sizeof why);
    }
}

static void keepheld(held h)
{
    std::string path = std::string(HELDDIR) + "/" + h.file;
    std::string bytes(8, '\0');
    lp_putaddr((uint8_t *)bytes.data(), &h.via);
    writewholefile(path.c_str(), bytes + h.unit);
    std::string name = h.file;
    helds[name] = std::move(h);
    char why[160];
    parseheld(&helds[name], why, sizeof why);
}

// ---- boards forgotten ---------------------------------------------------------------------------

static std::string forgotpath(const ftnaddr *a)
{
    return std::string(FORGOTDIR) + "/" + addrhex(a);
}

// The last sequence of a board forgotten that was held; false when it is not.
static bool forgotten(const ftnaddr *a, uint64_t *seq)
{
    std::string s;
    if (lp_readfile(forgotpath(a).c_str(), &s, 64) != 0)
        return false;
    *seq = strtoull(s.c_str(), nullptr, 10);
    return true;
}

// ---- the league file ---------------------------------------------------------------------------

struct lgall {
    lghead h;
    std::vector<lgrec> recs;
    std::vector<bool> used;  // lg_get gave 0
};

static void readleague(lgall *a)
{
    if (lg_gethead(&a->h) != 0)
        die("cannot read %s: %s", shown("ballotlg.dat"), strerror(errno));
    a->recs.assign(a->h.records, lgrec{});
    a->used.assign(a->h.records, false);
    for (uint32_t i = 0; i < a->h.records; i++) {
        int r = lg_get((int)i, &a->recs[i]);
        if (r < 0)
            die("cannot read record %u of %s: %s", i, shown("ballotlg.dat"), strerror(errno));
        a->used[i] = r == 0;
    }
}

static void putrec(lgall *a, int i, const lgrec &r)
{
    if (lg_put(i, &r) != 0)
        die("cannot write %s: %s", shown("ballotlg.dat"), strerror(errno));
    if ((size_t)i >= a->recs.size()) {
        a->recs.resize((size_t)i + 1);
        a->used.resize((size_t)i + 1);
        a->h.records = (uint32_t)i + 1;
    }
    a->recs[(size_t)i] = r;
    a->used[(size_t)i] = r.state != LS_FREE;
}

// a free record's index: one the file holds, else the next past its end
static int freerec(const lgall *a)
{
    for (size_t i = 0; i < a->used.size(); i++)
        if (!a->used[i])
            return (int)i;
    return (int)a->used.size();
}

static int findrec(const lgall *a, const ftnaddr *origin, uint32_t serial)
{
    for (size_t i = 0; i < a->recs.size(); i++)
        if (a->used[i] && a->recs[i].serial == serial && ftn_same(&a->recs[i].origin, origin))
            return (int)i;
    return -1;
}

// ---- counts kept of a closed question that left this board --------------------------------

static std::string keptpath(const lgrec &r)
{
    char s[40];
    snprintf(s, sizeof s, "-%08x", (unsigned)r.serial);
    return std::string(KEPTDIR) + "/" + addrhex(&r.origin) + s;
}

// The kept counts: "n c1 ... cn" and a line end; false when none are.
static bool readkept(const lgrec &r, int32_t *counts)
{
    std::string s;
    if (lp_readfile(keptpath(r).c_str(), &s, 512) != 0)
        return false;
    char *p = s.data(), *end;
    long n = strtol(p, &end, 10);
    if (end == p || n != r.answers)
        return false;
    for (int k = 0; k < n; k++) {
        p = end;
        long c = strtol(p, &end, 10);
        if (end == p || c < 0 || c > INT32_MAX)
            return false;
        counts[k] = (int32_t)c;
    }
    return true;
}

static void writekept(const lgrec &r, const int32_t *counts)
{
    std::string s = std::to_string(r.answers);
    for (int k = 0; k < r.answers; k++)
        s += " " + std::to_string(counts[k]);
    writewholefile(keptpath(r).c_str(), s + "\n");
}

// The question's held unit (a member: from its origin; the origin: its own
// last sent), read on its own: null when none is held.
static bool heldq(const lgrec &r, lpquestion *q);

// The counts of question r.number as the archive took them, when its newest
// past poll at that number is this question (its texts and added date as
// the league has them).
static bool archivedcounts(const lgrec &r, const lpquestion &q, int32_t *counts)
{
    int places;
    int fd = ar_open(&places);
    if (fd < 0)
        return false;
    bool found = false;
    for (int i = places - 1; i >= 0 && !found; i--) {
        arpoll p;
        if (ar_read(fd, i, &p) != 0 || p.number != r.number)
            continue;
        if (p.meta.added != q.added || strcmp(p.question, q.text) != 0)
            break;  // the newest there is another question
        for (int k = 0; k < r.answers; k++)
            counts[k] = std::max(p.counts[k], 0);
        found = true;
    }
    plat_close(fd);
    return found;
}

// The counts this board last reported for r, from its own last report.
static bool reportedcounts(const lgrec &r, int32_t *counts)
{
    held h{};
    char why[160];
    if (lp_readfile(OWNREPORT, &h.unit, LP_MAX) != 0 || !parseheld(&h, why, sizeof why) ||
        h.u.type != LU_REPORT)
        return false;
    for (const lpentry &e : h.r.entries)
        if (e.serial == r.serial && ftn_same(&e.origin, &r.origin) && e.answers == r.answers &&
            !(e.flags & LE_WITHDRAWN)) {
            memcpy(counts, e.counts, sizeof(int32_t) * r.answers);
            return true;
        }
    return false;
}

// A question deleted here (its slot no longer naming its record) is one
// this board refused: it is never put on the board again. When it had
// closed (archived, or deleted after its close) the votes cast here before
// the close still count in the league: the counts it had are kept and
// reported on (the archive's, else those of this board's last report).
static void finishtakeoff(lgall *a);

static void deletedhere(lgall *a)
{
    finishtakeoff(a);
    long now = plat_time();
    for (size_t i = 0; i < a->recs.size(); i++) {
        lgrec r = a->recs[i];
        if (!a->used[i] || r.state != LS_ACTIVE)
            continue;
        uint8_t slot[BAL_QSLOT];
        if (get_slot(r.number, slot) != 0)
            die("cannot read %s: %s", shown("ballotqn.dat"), strerror(errno));
        if (slot[0] && slot_league(slot) == (int)i + 1)
            continue;
        std::string id = idtext(&r.origin, r.serial);
        lpquestion q;
        int32_t counts[BAL_ANSWERS] = {};
        bool known = heldq(r, &q), archived = known && archivedcounts(r, q, counts);
        bool closed = archived || (r.flags & LF_CLOSED) || (r.closes && (long)r.closes <= now) ||
                      (known && q.state == LQ_CLOSED);
        if (closed && (archived || reportedcounts(r, counts))) {
            writekept(r, counts);
            r.flags |= LF_KEPT;
            logevent("league: %s: question %d left this board after its close, its counts "
                     "still reported (%s)",
                     id.c_str(), r.number, archived ? "the archive's" : "as last reported");
        } else {
            logevent("league: %s: question %d is gone from this board, refused from now on",
                     id.c_str(), r.number);
        }
        r.state = LS_REFUSED;
        r.number = 0;
        putrec(a, (int)i, r);
    }
}

// "21:1/101#7", or a question number on this board: the record's index.
static int whichrec(const lgall *a, const char *arg)
{
    const char *hash = strchr(arg, '#');
    if (!hash) {
        int n = argnumber(arg);
        for (size_t i = 0; i < a->recs.size(); i++)
            if (a->used[i] && a->recs[i].state == LS_ACTIVE && a->recs[i].number == n)
                return (int)i;
        die("question %d is no league question", n);
    }
    char addr[64];
    snprintf(addr, sizeof addr, "%.*s", (int)(hash - arg), arg);
    ftnaddr o;
    long serial = wholenumber(hash + 1, 1, 0x7FFFFFFF);
    if (ftn_parse(addr, &o) != 0 || serial < 0)
        usage("\"%s\" is neither a question number nor a league question (ADDRESS#SERIAL)", arg);
    int i = findrec(a, &o, (uint32_t)serial);
    if (i < 0)
        die("this board has no league question %s", arg);
    return i;
}

// ---- questions on this board ---------------------------------------------------------------

static int highestanswer(char answers[][BAL_ATEXT])
{
    int n = 0;
    for (int k = 1; k <= BAL_ANSWERS; k++)
        if (answers[k - 1][0])
            n = k;
    return n;
}

static void settext(char *field, size_t size, const char *text)
{
    memset(field, 0, size);
    memcpy(field, text, strnlen(text, size - 1));
}

// The question unit an origin board would send of question number now.
static void questionof(int number, const lgrec &r, lpquestion *q)
{
    memset(q, 0, sizeof *q);
    char text[BAL_QTEXT];
    readq(number, text);
    char answers[BAL_ANSWERS][BAL_ATEXT];
    if (get_answers(number, answers) != 0)
        die("cannot read %s: %s", shown("ballotan.dat"), strerror(errno));
    qmeta m;
    readmeta(number, &m);
    q->origin = r.origin;
    q->serial = r.serial;
    q->revision = r.revision;
    q->state = readclosed(number) ? LQ_CLOSED : LQ_OPEN;
    q->options = (uint8_t)(m.options & (QO_CHANGES | QO_RESULTS));
    q->answers = r.answers;
    q->level = m.level;
    q->added = m.added;
    q->closes = m.closes;
    settext(q->board, sizeof q->board, r.board);
    settext(q->text, sizeof q->text, text);
    for (int k = 0; k < r.answers; k++)
        settext(q->answer[k], sizeof q->answer[k], answers[k]);
}

// The lowest number with no question, 0 when none is free
static int freenumber()
{
    static uint8_t slots[BAL_QSIZE];
    if (get_questions(slots) != 0)
        die("cannot read %s: %s", shown("ballotqn.dat"), strerror(errno));
    for (int n = 1; n <= BAL_QUESTIONS; n++)
        if (!slots[(n - 1) * BAL_QSLOT])
            return n;
    return 0;
}

static void metaof(const lpquestion &q, qmeta *m)
{
    memset(m, 0, sizeof *m);
    m->added = q.added;
    m->closes = q.closes;
    m->level = q.level;
    m->options = (uint8_t)(q.options & (QO_CHANGES | QO_RESULTS));  // never write-ins
}

static void setmark(int number, bool closed)
{
    int mark = get_mark(number);
    if (mark < 0)
        die("cannot read %s: %s", shown("ballotqn.dat"), strerror(errno));
    uint8_t want = (uint8_t)(closed ? mark | QM_CLOSED : mark & ~QM_CLOSED);
    if (want != mark && put_mark(number, want) != 0)
        die("cannot write %s: %s", shown("ballotqn.dat"), strerror(errno));
}

// A question received put on this board at the lowest free number: false
// when every number is taken (it waits for the next import).
// The record, still pending, names the number it is being put at before
// the question is written, and the question's league mark goes before its
// text: a tool stopped half-way leaves either no question there or one whole
// and marked, which the next import takes as it is instead of asking it
// again at another number.
static bool placequestion(lgall *a, int i, const lpquestion &q)
{
    lgrec r = a->recs[(size_t)i];
    for (int tries = 0; tries < BAL_QUESTIONS; tries++) {
        int n = r.number;
        uint8_t slot[BAL_QSLOT];
        if (n) {  // a placing stopped half-way
            lockq(n);
            bool whole = get_slot(n, slot) == 0 && slot[0] && slot_league(slot) == i + 1;
            if (!whole) {
                unlockq(n);
                n = 0;
            }
        }
        if (!n) {
            n = freenumber();
            if (n == 0)
                return false;
            lockq(n);
            if (present(n)) {  // taken meanwhile, by a door or another tool
                unlockq(n);
                r.number = 0;
                continue;
            }
            r.number = (uint16_t)n;
            putrec(a, i, r);
            char answers[BAL_ANSWERS][BAL_ATEXT];
            memcpy(answers, q.answer, sizeof answers);
            qmeta m;
            metaof(q, &m);
            if (store_question(n, q.text, answers, q.answers, &m, i + 1) != 0)
                die("cannot write question %d: %s", n, strerror(errno));
        }
        if (q.state == LQ_CLOSED)
            setmark(n, true);
        syncballots();
        unlockq(n);
        r.state = LS_ACTIVE;
        r.number = (uint16_t)n;
        r.revision = q.revision;
        r.answers = q.answers;
        r.closes = q.closes;
        r.flags = (uint8_t)(q.state == LQ_CLOSED ? r.flags | LF_CLOSED : r.flags & ~LF_CLOSED);
        settext(r.board, sizeof r.board, q.board);
        putrec(a, i, r);
        logevent("league: %s put on this board as question %d: %s",
                 idtext(&q.origin, q.serial).c_str(), n, q.text);
        return true;
    }
    return false;
}

// A newer revision of a question on this board: its texts, dates, level,
// options and closed mark as the origin has them, under its lock; its
// counts and voter records stay.
static void mendquestion(lgall *a, int i, const lpquestion &q)
{
    lgrec r = a->recs[(size_t)i];
    int n = r.number;
    lockq(n);
    uint8_t slot[BAL_QSLOT];
    if (get_slot(n, slot) != 0)
        die("cannot read %s: %s", shown("ballotqn.dat"), strerror(errno));
    if (slot[0] && slot_league(slot) == i + 1) {
        char text[BAL_QTEXT], answers[BAL_ANSWERS][BAL_ATEXT];
        readq(n, text);
        if (get_answers(n, answers) != 0)
            die("cannot read %s: %s", shown("ballotan.dat"), strerror(errno));
        qmeta m;
        readmeta(n, &m);
        bool texts = strcmp(text, q.text) != 0;
        int keep = std::min<int>(r.answers, q.answers);
        for (int k = 1; k <= keep; k++)
            if (strcmp(answers[k - 1], q.answer[k - 1]) != 0) {
                texts = true;
                if (put_answer(n, k, q.answer[k - 1]) != 0)
                    die("cannot write %s: %s", shown("ballotan.dat"), strerror(errno));
            }
        if (strcmp(text, q.text) != 0 && put_question(n, q.text) != 0)
            die("cannot write %s: %s", shown("ballotqn.dat"), strerror(errno));
        m.closes = q.closes;
        m.level = q.level;
        m.options = (uint8_t)((m.options & ~(QO_CHANGES | QO_RESULTS | QO_WRITEINS)) |
                              (q.options & (QO_CHANGES | QO_RESULTS)));
        if (texts)
            m.edits++;  // a vote from a screen drawn before the mend is refused
        if (put_meta(n, &m) != 0)
            die("cannot write question %d: %s", n, strerror(errno));
        setmark(n, q.state == LQ_CLOSED);
        syncballots();
        if (texts)
            logevent("league: %s mended by its origin (question %d)",
                     idtext(&q.origin, q.serial).c_str(), n);
    }
    unlockq(n);
    r.revision = q.revision;
    r.closes = q.closes;
    r.flags = (uint8_t)(q.state == LQ_CLOSED ? r.flags | LF_CLOSED : r.flags & ~LF_CLOSED);
    settext(r.board, sizeof r.board, q.board);
    putrec(a, i, r);
}

// Taken off this board: the question with its counts and voters, if its
// number still holds it.
// The record's new state is written first, still naming the number: a
// tool stopped before the question is removed leaves a withdrawal that the
// next export still sends, and a question that finishtakeoff removes.
static void takeoff(lgall *a, int i, uint8_t state)
{
    lgrec r = a->recs[(size_t)i];
    // on this board, or being put on it when a tool stopped (placequestion)
    bool on = r.state == LS_ACTIVE || (r.state == LS_PENDING && r.number);
    r.state = state;
    putrec(a, i, r);
    if (on) {
        lockq(r.number);
        uint8_t slot[BAL_QSLOT];
        if (get_slot(r.number, slot) != 0)
            die("cannot read %s: %s", shown("ballotqn.dat"), strerror(errno));
        if (slot[0] && slot_league(slot) == i + 1 && remove_question(r.number) != 0)
            die("cannot remove question %d: %s", r.number, strerror(errno));
        unlockq(r.number);
        logevent("league: %s taken off this board (question %d)",
                 idtext(&r.origin, r.serial).c_str(), r.number);
    }
    r.number = 0;
    putrec(a, i, r);
}

// A taking off stopped half-way: a record refused or withdrawn that still
// names a number is taken off that number now.
static void finishtakeoff(lgall *a)
{
    for (size_t i = 0; i < a->recs.size(); i++) {
        lgrec r = a->recs[i];
        if (a->used[i] && r.number && (r.state == LS_REFUSED || r.state == LS_WITHDRAWN)) {
            r.state = LS_ACTIVE;  // as it was when the taking off began
            uint8_t state = a->recs[i].state;
            a->recs[i] = r;
            takeoff(a, (int)i, state);
        }
    }
}

// Each held question unit applied to its record where it is newer; a
// question not yet here becomes a record, pending, and goes on the board at
// once when the settings accept questions.
static void applyquestions(lgall *a)
{
    for (auto &kv : helds) {
        const held &h = kv.second;
        if (h.u.type != LU_QUESTION || ftn_same(&h.q.origin, &me))
            continue;
        const lpquestion &q = h.q;
        int i = findrec(a, &q.origin, q.serial);
        if (i < 0) {
            if (q.state == LQ_WITHDRAWN)
                continue;  // never here, and gone: nothing to keep of it
            lgrec r = {};
            r.state = LS_PENDING;
            r.origin = q.origin;
            r.serial = q.serial;
            r.answers = q.answers;
            r.closes = q.closes;
            settext(r.board, sizeof r.board, q.board);
            i = freerec(a);
            putrec(a, i, r);
            logevent("league: %s received from %s: %s", idtext(&q.origin, q.serial).c_str(),
                     q.board, q.text);
        }
        lgrec r = a->recs[(size_t)i];
        if (q.state == LQ_WITHDRAWN) {
            if (r.state != LS_WITHDRAWN)
                takeoff(a, i, LS_WITHDRAWN);
            continue;
        }
        if (r.state == LS_PENDING) {
            if (cfg_lgaccept && !placequestion(a, i, q))
                logevent("league: %s waits for a free question number",
                         idtext(&q.origin, q.serial).c_str());
        } else if (r.state == LS_ACTIVE && q.revision > r.revision) {
            mendquestion(a, i, q);
        }
    }
}

// The sums of every record made again from the held reports.
static void sumreports(lgall *a)
{
    for (size_t i = 0; i < a->recs.size(); i++) {
        if (!a->used[i])
            continue;
        lgrec r = a->recs[i];
        r.boards = 0;
        r.oldest = r.newest = 0;
        memset(r.counts, 0, sizeof r.counts);
        for (const auto &kv : helds) {
            const held &h = kv.second;
            if (h.u.type != LU_REPORT || ftn_same(&h.maker, &me))
                continue;
            for (const lpentry &e : h.r.entries) {
                if (e.serial != r.serial || !ftn_same(&e.origin, &r.origin) ||
                    (e.flags & LE_WITHDRAWN) || e.answers > r.answers)
                    continue;
                r.boards++;
                for (int k = 0; k < e.answers; k++)
                    r.counts[k] =
                        (int32_t)std::min<int64_t>((int64_t)r.counts[k] + e.counts[k], INT32_MAX);
                if (!r.oldest || h.r.made < r.oldest)
                    r.oldest = h.r.made;
                r.newest = std::max(r.newest, h.r.made);
            }
        }
        if (memcmp(&r.counts, &a->recs[i].counts, sizeof r.counts) != 0 ||
            r.boards != a->recs[i].boards || r.oldest != a->recs[i].oldest ||
            r.newest != a->recs[i].newest)
            putrec(a, (int)i, r);
    }
}

// ---- share, accept, refuse, withdraw, close ------------------------------------------------

static int cmd_share(int argc, char **argv)
{
    if (argc != 1)
        usage("league share wants one question number");
    int n = argnumber(argv[0]);
    setup(false, AD_WRITE);
    leaguelock();
    lgall a;
    readleague(&a);
    deletedhere(&a);
    if (!present(n))
        die("there is no question %d", n);
    for (size_t i = 0; i < a.recs.size(); i++)
        if (a.used[i] && a.recs[i].state == LS_ACTIVE && a.recs[i].number == n)
            die("question %d is league question %s already", n,
                idtext(&a.recs[i].origin, a.recs[i].serial).c_str());
    qmeta m;
    readmeta(n, &m);
    if (m.options & QO_WRITEINS)
        die("question %d takes write-ins, which a league question cannot (its answers are the "
            "same on every board): set %d --write-ins=no first",
            n, n);
    char answers[BAL_ANSWERS][BAL_ATEXT];
    if (get_answers(n, answers) != 0)
        die("cannot read %s: %s", shown("ballotan.dat"), strerror(errno));
    int count = highestanswer(answers);
    for (int k = 1; k <= count; k++)
        if (!answers[k - 1][0])
            die("question %d has no answer %d but an answer after it", n, k);
    if (count == 0)
        die("question %d has no answers", n);
    lgrec r = {};
    r.state = LS_ACTIVE;
    r.flags = LF_ORIGIN;
    r.number = (uint16_t)n;
    r.origin = me;
    r.serial = a.h.serial ? a.h.serial : 1;
    r.answers = (uint8_t)count;
    r.closes = m.closes;
    settext(r.board, sizeof r.board, boardname);
    a.h.serial = r.serial + 1;
    if (lg_puthead(&a.h) != 0)
        die("cannot write %s: %s", shown("ballotlg.dat"), strerror(errno));
    int i = freerec(&a);
    putrec(&a, i, r);
    lockq(n);
    if (put_league(n, i + 1) != 0)
        die("cannot write %s: %s", shown("ballotqn.dat"), strerror(errno));
    unlockq(n);
    lg_unlock();
    std::string id = idtext(&me, r.serial);
    logevent("league: question %d shared with league %s as %s", n, cfg_league, id.c_str());
    printf("%s\n", id.c_str());
    endoutput();
    return 0;
}

static int onerec(const char *cmd, int argc, char **argv, lgall *a)
{
    if (argc != 1)
        usage("league %s wants one league question (ADDRESS#SERIAL) or question number", cmd);
    setup(false, AD_WRITE);
    leaguelock();
    readleague(a);
    deletedhere(a);
    return whichrec(a, argv[0]);
}

static bool heldq(const lgrec &r, lpquestion *q)
{
    held h{};
    char why[160];
    std::string path = std::string(HELDDIR) + "/" + heldname(LU_QUESTION, &r.origin, r.serial);
    if (lp_readfile(path.c_str(), &h.unit, LP_MAX) != 0 || h.unit.size() < 8)
        return false;
    h.unit.erase(0, 8);  // the address it came via
    if (!parseheld(&h, why, sizeof why) || h.u.type != LU_QUESTION)
        return false;
    *q = h.q;
    return true;
}

static bool heldquestion(const lgrec &r, lpquestion *q)
{
    auto it = helds.find(heldname(LU_QUESTION, &r.origin, r.serial));
    if (it == helds.end())
        return false;
    *q = it->second.q;
    return true;
}

static int cmd_accept(int argc, char **argv)
{
    lgall a;
    int i = onerec("accept", argc, argv, &a);
    loadheld();
    lgrec r = a.recs[(size_t)i];
    std::string id = idtext(&r.origin, r.serial);
    if (r.state == LS_ACTIVE)
        die("%s is question %d on this board already", id.c_str(), r.number);
    if (r.state == LS_WITHDRAWN)
        die("%s was withdrawn by its origin", id.c_str());
    if (r.flags & LF_KEPT)
        die("%s left this board after its close: its counts here are kept for the league",
            id.c_str());
    lpquestion q;
    if (!heldquestion(r, &q))
        die("%s: its texts have not come yet", id.c_str());
    // a question refused once may be taken after all, when the sysop says so
    r.state = LS_PENDING;
    putrec(&a, i, r);
    if (!placequestion(&a, i, q))
        die("%s: every question number is taken", id.c_str());
    lg_unlock();
    printf("%d\n", a.recs[(size_t)i].number);
    endoutput();
    return 0;
}

static int cmd_refuse(const char *cmd, int argc, char **argv)
{
    lgall a;
    int i = onerec(cmd, argc, argv, &a);
    lgrec r = a.recs[(size_t)i];
    std::string id = idtext(&r.origin, r.serial);
    bool origin = r.flags & LF_ORIGIN;
    if (origin && !strcmp(cmd, "refuse"))
        die("%s was asked on this board: league withdraw takes it off the league", id.c_str());
    if (r.state == LS_WITHDRAWN || (r.state == LS_REFUSED && !origin))
        die("%s is not on this board", id.c_str());
    // at the origin, withdrawn for the whole league: the next export tells every board
    takeoff(&a, i, origin ? LS_WITHDRAWN : LS_REFUSED);
    lg_unlock();
    logevent("league: %s %s", id.c_str(), origin ? "withdrawn from the league" : "refused");
    return 0;
}

static int cmd_close(int argc, char **argv)
{
    lgall a;
    int i = onerec("close", argc, argv, &a);
    lgrec r = a.recs[(size_t)i];
    std::string id = idtext(&r.origin, r.serial);
    if (!(r.flags & LF_ORIGIN))
        die("%s was asked on %s: only its origin closes it", id.c_str(), r.board);
    if (r.state != LS_ACTIVE)
        die("%s is not on this board", id.c_str());
    lockq(r.number);
    setmark(r.number, true);
    syncballots();
    unlockq(r.number);
    r.flags |= LF_CLOSED;
    putrec(&a, i, r);
    lg_unlock();
    logevent("league: %s closed (question %d)", id.c_str(), r.number);
    return 0;
}

// ---- export -----------------------------------------------------------------------------------

// At the origin: a new revision when the question on this board is no
// longer what its last unit said (or none was sent, or it was withdrawn).
static void originunits(lgall *a)
{
    for (size_t i = 0; i < a->recs.size(); i++) {
        lgrec r = a->recs[i];
        if (!a->used[i] || !(r.flags & LF_ORIGIN))
            continue;
        std::string name = heldname(LU_QUESTION, &r.origin, r.serial);
        auto it = helds.find(name);
        lpquestion q;
        if (r.state == LS_ACTIVE) {
            lockq(r.number);
            questionof(r.number, r, &q);
            unlockq(r.number);
        } else if (r.state == LS_WITHDRAWN && it != helds.end()) {
            q = it->second.q;
            q.state = LQ_WITHDRAWN;
        } else {
            continue;  // refused here by its own origin: what it sent stands
        }
        if (it != helds.end()) {
            q.revision = it->second.q.revision;
            if (lp_questionbody(q) == lp_questionbody(it->second.q))
                continue;
        }
        q.revision = std::max(q.revision, r.revision) + 1;
        held h{};
        h.file = name;
        h.via = me;
        h.unit = lp_unit(LU_QUESTION, lp_questionbody(q), key);
        keepheld(std::move(h));
        r.revision = q.revision;
        r.closes = q.closes;
        putrec(a, (int)i, r);
    }
}

static std::string ownreport(const lgall *a, uint64_t seq, uint32_t now)
{
    lpreport rep;
    rep.maker = me;
    rep.sequence = seq;
    rep.made = now;
    for (size_t i = 0; i < a->recs.size(); i++) {
        const lgrec &r = a->recs[i];
        if (!a->used[i] || (r.state != LS_ACTIVE && r.state != LS_REFUSED))
            continue;
        lpentry e = {};
        e.origin = r.origin;
        e.serial = r.serial;
        e.answers = r.answers;
        if (r.state == LS_ACTIVE) {
            lockq(r.number);
            readtotals(r.number);
            unlockq(r.number);
            for (int k = 0; k < r.answers; k++)
                e.counts[k] = std::max(totals[k], 0);
        } else if ((r.flags & LF_KEPT) && readkept(r, e.counts)) {
            e.flags = LE_KEPT;
        } else {
            if (r.flags & LF_KEPT)
                logevent("league: %s: the counts kept in %s cannot be read: reported as gone",
                         idtext(&r.origin, r.serial).c_str(), keptpath(r).c_str());
            e.flags = LE_WITHDRAWN;
        }
        rep.entries.push_back(e);
    }
    return lp_unit(LU_REPORT, lp_reportbody(rep), key);
}

// Packets in league/out/ that no control file lists any more were sent (the
// mailer deleted the others), or their control file went: a day on, gone.
static void sweepout(const char *cwd)
{
    std::vector<std::string> dirs;
    listnames(OUTDIR, &dirs);
    long now = plat_time();
    for (const std::string &d : dirs) {
        unsigned z, n, f, p;
        if (d.size() != 16 || sscanf(d.c_str(), "%4x%4x%4x%4x", &z, &n, &f, &p) != 4)
            continue;
        ftnaddr link = {(uint16_t)z, (uint16_t)n, (uint16_t)f, (uint16_t)p};
        std::string dir = std::string(OUTDIR) + "/" + d;
        if (plat_filekind(dir.c_str()) != PK_DIR)
            continue;
        std::vector<std::string> listed, names;
        if (lp_listed(cfg_lgoutbound, me.zone, &link, &listed) != 0) {
            logevent("league: cannot read the control files for %s: %s", addrtext(&link).c_str(),
                     strerror(errno));
            continue;  // what it lists is not known: nothing is deleted
        }
        listnames(dir.c_str(), &names);
        for (const std::string &name : names) {
            std::string path = dir + "/" + name, abs = std::string(cwd) + "/" + path;
            if (name.size() < 5 || name.compare(name.size() - 4, 4, ".thl") != 0 ||
                std::find(listed.begin(), listed.end(), abs) != listed.end())
                continue;
            int64_t mt = plat_mtime(path.c_str());
            if (mt >= 0 && now - mt / 1000000000 > LG_SWEEPAGE && plat_unlink(path.c_str()) == 0)
                logevent("league: %s: no longer listed for %s, removed", path.c_str(),
                         addrtext(&link).c_str());
        }
    }
}

static int cmd_export(int argc, char **)
{
    if (argc != 0)
        usage("league export takes no arguments");
    setup(true, AD_WRITE);  // a question taken off half-way is taken off here
    if (!cfg_lgoutbound[0])
        die("%s has no [league] outbound: where would the packets go?", settingspath());
    if (links.empty())
        die("%s: [league] links names no board to send packets to", settingspath());
    leaguelock();
    lgall a;
    readleague(&a);
    deletedhere(&a);
    loadheld();
    uint32_t now = (uint32_t)plat_time();
    // a board restored from a backup is heard again at once: its sequence
    // starts from the clock, past any it sent before the backup was made
    a.h.sequence = std::max<uint64_t>(a.h.sequence + 1, now);
    if (lg_puthead(&a.h) != 0)
        die("cannot write %s: %s", shown("ballotlg.dat"), strerror(errno));
    originunits(&a);
    std::string own = ownreport(&a, a.h.sequence, now);
    writewholefile(OWNREPORT, own);  // what a question closed and gone later keeps
    char cwd[1024];
    if (plat_getcwd(cwd, sizeof cwd) != 0)
        die("cannot tell where the ballot files are: %s", strerror(errno));
    int failed = 0;
    for (const ftnaddr &link : links) {
        std::vector<std::string> units = {own};
        for (const auto &kv : helds)
            if (!ftn_same(&kv.second.maker, &link) && !ftn_same(&kv.second.via, &link))
                units.push_back(kv.second.unit);
        std::string pk = lp_packet(cfg_league, &me, &link, a.h.sequence, now, units, key);
        if (pk.size() > (size_t)LP_MAX)
            die("the packet for %s would be %zu bytes, more than %d", addrtext(&link).c_str(),
                pk.size(), LP_MAX);
        std::string dir = std::string(OUTDIR) + "/" + addrhex(&link);
        if (plat_mkdir(dir.c_str()) != 0 && errno != EEXIST)
            die("cannot make %s: %s", shown(dir.c_str()), strerror(errno));
        char name[64];
        snprintf(name, sizeof name, "th%s-%016llx.thl", addrhex(&me).c_str(),
                 (unsigned long long)a.h.sequence);
        std::string path = dir + "/" + name;
        // the mailer deletes it once sent: a mailer of the board's group may
        writewholefile(path.c_str(), pk, 0666);
        std::string abs = std::string(cwd) + "/" + path;
        std::string older = std::string(cwd) + "/" + dir + "/th" + addrhex(&me) + "-";
        char why[800];
        if (lp_attach(cfg_lgoutbound, me.zone, &link, cfg_lgflavour, abs.c_str(), older.c_str(),
                      BSYWAIT, why, sizeof why) != 0) {
            plat_unlink(path.c_str());  // the next export sends all of it again
            fprintf(stderr, "tallyhold-admin: league: %s: %s\n", addrtext(&link).c_str(), why);
            logevent("league: export to %s failed: %s", addrtext(&link).c_str(), why);
            failed++;
            continue;
        }
    }
    sweepout(cwd);
    lg_unlock();
    logevent("league: exported sequence %llu to %zu links (%zu units held)",
             (unsigned long long)a.h.sequence, links.size() - (size_t)failed, helds.size());
    return failed ? AD_FAIL : 0;
}

// ---- import -----------------------------------------------------------------------------------

static void setaside(const char *dir, const char *name, const char *why)
{
    std::string bad = std::string(dir) + "/bad";
    if (plat_mkdir(bad.c_str()) != 0 && errno != EEXIST)
        die("cannot make %s: %s", bad.c_str(), strerror(errno));
    std::string from = std::string(dir) + "/" + name, to = bad + "/" + name;
    // a name taken in bad/ already (the same packet bad twice) gets a number
    for (int n = 1; plat_filekind(to.c_str()) != PK_NONE && n < 1000; n++)
        to = bad + "/" + name + "." + std::to_string(n);
    if (plat_rename(from.c_str(), to.c_str()) != 0)
        die("cannot move %s into %s: %s", from.c_str(), bad.c_str(), strerror(errno));
    // the name is the sending mailer's: shown with its controls written out
    std::string n = safe(name);
    fprintf(stderr, "league: %s: %s\n", n.c_str(), why);
    logevent("league: %s: %s", n.c_str(), why);
}

static void unitskipped(const char *file, size_t n, const char *why)
{
    std::string f = safe(file);
    fprintf(stderr, "league: %s: unit %zu: %s\n", f.c_str(), n, why);
    logevent("league: %s: unit %zu: %s", f.c_str(), n, why);
}

// One unit of a good packet: kept when it is newer than what is held.
// 1 kept, 0 not newer, -1 bad (told).
static int takeunit(const lgall &a, const char *file, size_t n, const lpunit &u, const ftnaddr *via)
{
    char why[200];
    if (!lp_unitok(u, key)) {
        unitskipped(file, n, "not signed with the league's key");
        return -1;
    }
    held h{};
    h.unit.assign((const char *)u.bytes, u.len);
    h.via = *via;
    if (!parseheld(&h, why, sizeof why)) {
        unitskipped(file, n, why);
        return -1;
    }
    if (ftn_same(&h.maker, &me)) {
        if (h.u.type == LU_QUESTION && findrec(&a, &h.q.origin, h.q.serial) < 0) {
            unitskipped(file, n, "a question said to be this board's that it never asked");
            return -1;
        }
        return 0;  // our own state, come back round
    }
    if (h.u.type == LU_REPORT) {
        uint64_t last;
        if (forgotten(&h.maker, &last)) {
            if (h.order <= last) {
                std::string s = "a report of " + addrtext(&h.maker) + ", which was forgotten";
                unitskipped(file, n, s.c_str());
                return -1;
            }
            plat_unlink(forgotpath(&h.maker).c_str());  // back on the air
        }
        for (const lpentry &e : h.r.entries) {
            int i = findrec(&a, &e.origin, e.serial);
            if (i >= 0 && e.answers > a.recs[(size_t)i].answers) {
                snprintf(why, sizeof why, "%s reports %u answers for %s, which has %u",
                         addrtext(&h.maker).c_str(), e.answers, idtext(&e.origin, e.serial).c_str(),
                         a.recs[(size_t)i].answers);
                unitskipped(file, n, why);
                return -1;
            }
        }
    }
    h.file = heldname(h.u.type, &h.maker, h.q.serial);
    auto it = helds.find(h.file);
    if (it != helds.end() && it->second.order >= h.order)
        return 0;  // a duplicate, or older than what is held
    keepheld(std::move(h));
    return 1;
}

static int cmd_import(int argc, char **)
{
    if (argc != 0)
        usage("league import takes no arguments");
    setup(true, AD_WRITE);
    if (!cfg_lginbound[0])
        die("%s has no [league] inbound: where would the packets come from?", settingspath());
    leaguelock();
    lgall a;
    readleague(&a);
    deletedhere(&a);
    loadheld();
    const char *in = cfg_lginbound;
    std::vector<std::string> names;
    listnames(in, &names);
    int packets = 0, bad = 0, newer = 0;
    for (const std::string &name : names) {
        if (name.size() < 5 || strcasecmp(name.c_str() + name.size() - 4, ".thl") != 0)
            continue;
        std::string path = std::string(in) + "/" + name;
        int fd = plat_openfile(path.c_str(), O_RDONLY);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;  // taken by another run
            setaside(in, name.c_str(), strerror(errno));
            bad++;
            continue;
        }
        // the size first: a file of any size is never read whole
        int64_t size = plat_size(fd);
        char why[200];
        std::string bytes;
        if (size < 0) {
            plat_close(fd);
            die("cannot read %s: %s", path.c_str(), strerror(errno));
        }
        if (size > LP_MAX) {
            plat_close(fd);
            snprintf(why, sizeof why, "too large: %lld bytes, at most %d", (long long)size, LP_MAX);
            setaside(in, name.c_str(), why);
            bad++;
            continue;
        }
        bytes.assign((size_t)size, '\0');
        long got = plat_read(fd, bytes.data(), (size_t)size);
        plat_close(fd);
        if (got < 0)
            die("cannot read %s: %s", path.c_str(), strerror(errno));
        bytes.resize((size_t)got);
        lpacket p;
        if (lp_read((const uint8_t *)bytes.data(), bytes.size(), key, cfg_league, &me, &p, why,
                    sizeof why) != 0) {
            setaside(in, name.c_str(), why);
            bad++;
            continue;
        }
        if (ftn_same(&p.maker, &me)) {
            setaside(in, name.c_str(), "made by this board itself");
            bad++;
            continue;
        }
        for (size_t u = 0; u < p.units.size(); u++)
            if (takeunit(a, name.c_str(), u + 1, p.units[u], &p.maker) > 0)
                newer++;
        if (plat_unlink(path.c_str()) != 0 && errno != ENOENT)
            die("cannot remove %s: %s", path.c_str(), strerror(errno));
        packets++;
    }
    applyquestions(&a);
    sumreports(&a);
    lg_unlock();
    logevent("league: imported %d packets (%d units newer than held), %d set aside", packets, newer,
             bad);
    return 0;
}

// ---- forget, list, status, key --------------------------------------------------------------

static int cmd_forget(int argc, char **argv)
{
    if (argc != 1)
        usage("league forget wants a board's address");
    ftnaddr b;
    if (ftn_parse(argv[0], &b) != 0)
        usage("\"%s\" is no FTN address", argv[0]);
    setup(false, AD_WRITE);
    if (ftn_same(&b, &me))
        die("%s is this board", argv[0]);
    leaguelock();
    lgall a;
    readleague(&a);
    loadheld();
    std::string name = heldname(LU_REPORT, &b, 0);
    auto it = helds.find(name);
    uint64_t last = 0, was = 0;
    if (it != helds.end())
        last = it->second.order;
    if (forgotten(&b, &was))
        last = std::max(last, was);
    else if (it == helds.end())
        die("no report of %s is held", argv[0]);
    writewholefile(forgotpath(&b).c_str(), std::to_string(last) + "\n");
    if (it != helds.end()) {
        std::string path = std::string(HELDDIR) + "/" + name;
        if (plat_unlink(path.c_str()) != 0)
            die("cannot remove %s: %s", shown(path.c_str()), strerror(errno));
        helds.erase(it);
    }
    sumreports(&a);
    lg_unlock();
    logevent("league: %s forgotten (its reports up to sequence %llu refused)", argv[0],
             (unsigned long long)last);
    return 0;
}

static const char *statename(uint8_t s)
{
    switch (s) {
    case LS_ACTIVE: return "active";
    case LS_PENDING: return "pending";
    case LS_REFUSED: return "refused";
    case LS_WITHDRAWN: return "withdrawn";
    }
    return "free";
}

static int cmd_list(int argc, char **)
{
    if (argc != 0)
        usage("league list takes no arguments");
    setup(false, AD_READ);
    lgall a;
    readleague(&a);
    for (size_t i = 0; i < a.recs.size(); i++) {
        if (!a.used[i])
            continue;
        const lgrec &r = a.recs[i];
        char number[8] = "-";
        if (r.state == LS_ACTIVE)
            snprintf(number, sizeof number, "%d", r.number);
        std::string flags = (r.flags & LF_ORIGIN) ? ", asked here" : "";
        if (r.flags & LF_CLOSED)
            flags += ", closed";
        if (r.flags & LF_KEPT)
            flags += ", left this board, its counts kept";
        printf("%-20s %-9s %3s  %s%s\n", idtext(&r.origin, r.serial).c_str(), statename(r.state),
               number, u8(r.board).s, flags.c_str());
    }
    endoutput();
    return 0;
}

static std::string age(long secs)
{
    if (secs < 3600)
        return std::to_string(std::max(secs / 60, 1L)) + " min";
    if (secs < 2 * 86400)
        return std::to_string(secs / 3600) + " h";
    return std::to_string(secs / 86400) + " days";
}

static std::string countsline(const int32_t *c, int n)
{
    std::string s;
    long sum = 0;
    for (int k = 0; k < n; k++) {
        s += (k ? " " : "") + std::to_string(c[k]);
        sum += c[k];
    }
    return s + " (" + std::to_string(sum) + ")";
}

// This board's counts of an active league question, read under its lock;
// with others, the other boards' summed added, as the door shows them.
static void owncounts(const lgrec &r, int32_t *c, bool others)
{
    lockq(r.number);
    readtotals(r.number);
    unlockq(r.number);
    for (int k = 0; k < r.answers; k++)
        c[k] = totals[k] + (others ? r.counts[k] : 0);
}

static int cmd_status(int argc, char **)
{
    if (argc != 0)
        usage("league status takes no arguments");
    setup(false, AD_LOCK);
    lgall a;
    readleague(&a);
    loadheld();
    long now = plat_time();
    printf("league %s, sequence %llu\n", cfg_league, (unsigned long long)a.h.sequence);
    printf("board %s (%s), this board: its counts now\n", addrtext(&me).c_str(), u8(boardname).s);
    // this board's own counts, as its next report will give them
    for (size_t i = 0; i < a.recs.size(); i++) {
        const lgrec &r = a.recs[i];
        if (!a.used[i] || r.state != LS_ACTIVE)
            continue;
        int32_t c[BAL_ANSWERS];
        owncounts(r, c, false);
        printf("  %-20s question %3d: %s\n", idtext(&r.origin, r.serial).c_str(), r.number,
               countsline(c, r.answers).c_str());
    }
    for (size_t i = 0; i < a.recs.size(); i++) {
        const lgrec &r = a.recs[i];
        int32_t c[BAL_ANSWERS];
        if (a.used[i] && r.state == LS_REFUSED && (r.flags & LF_KEPT) && readkept(r, c))
            printf("  %-20s gone        : %s, kept from before its close\n",
                   idtext(&r.origin, r.serial).c_str(), countsline(c, r.answers).c_str());
    }
    std::map<std::string, std::string> names;  // a board's name, from the questions it asked
    for (const auto &kv : helds)
        if (kv.second.u.type == LU_QUESTION)
            names[addrtext(&kv.second.maker)] = kv.second.q.board;
    for (const auto &kv : helds) {
        const held &h = kv.second;
        if (h.u.type != LU_REPORT)
            continue;
        std::string addr = addrtext(&h.maker);
        auto nm = names.find(addr);
        char made[24];
        showdate(h.r.made, true, made, sizeof made);
        printf("board %s%s%s%s: report %s, %s old, sequence %llu, via %s\n", addr.c_str(),
               nm != names.end() ? " (" : "", nm != names.end() ? u8(nm->second.c_str()).s : "",
               nm != names.end() ? ")" : "", made, age(now - (long)h.r.made).c_str(),
               (unsigned long long)h.r.sequence, addrtext(&h.via).c_str());
        for (const lpentry &e : h.r.entries) {
            int i = findrec(&a, &e.origin, e.serial);
            char where[24] = "";
            if (i >= 0 && a.recs[(size_t)i].state == LS_ACTIVE)
                snprintf(where, sizeof where, "question %3d", a.recs[(size_t)i].number);
            printf("  %-20s %-12s: %s%s\n", idtext(&e.origin, e.serial).c_str(), where,
                   (e.flags & LE_WITHDRAWN) ? "not on that board"
                                            : countsline(e.counts, e.answers).c_str(),
                   (e.flags & LE_KEPT) ? ", closed and gone from that board" : "");
        }
    }
    // what the door shows: this board's counts and the others' summed
    for (size_t i = 0; i < a.recs.size(); i++) {
        const lgrec &r = a.recs[i];
        if (!a.used[i] || r.state != LS_ACTIVE)
            continue;
        int32_t c[BAL_ANSWERS];
        owncounts(r, c, true);
        printf("totals %-20s question %3d: %s, %d %s%s%s\n", idtext(&r.origin, r.serial).c_str(),
               r.number, countsline(c, r.answers).c_str(), 1 + r.boards,
               r.boards ? "boards, the oldest report " : "board",
               r.boards ? age(now - (long)r.oldest).c_str() : "", r.boards ? " old" : "");
    }
    std::vector<std::string> gone;
    listnames(FORGOTDIR, &gone);
    for (const std::string &g : gone) {
        unsigned z, n, f, p;
        uint64_t last;
        if (g.size() != 16 || sscanf(g.c_str(), "%4x%4x%4x%4x", &z, &n, &f, &p) != 4)
            continue;
        ftnaddr b = {(uint16_t)z, (uint16_t)n, (uint16_t)f, (uint16_t)p};
        if (forgotten(&b, &last))
            printf("forgotten %s: its reports up to sequence %llu refused\n", addrtext(&b).c_str(),
                   (unsigned long long)last);
    }
    endoutput();
    return 0;
}

static int cmd_key(int argc, char **)
{
    if (argc != 0)
        usage("league key takes no arguments");
    if (sodium_init() < 0)
        die("cannot start libsodium");
    uint8_t k[LP_KEY];
    randombytes_buf(k, sizeof k);
    char hex[2 * LP_KEY + 1];
    sodium_bin2hex(hex, sizeof hex, k, sizeof k);
    printf("%s\n", hex);
    sodium_memzero(k, sizeof k);
    sodium_memzero(hex, sizeof hex);
    endoutput();
    return 0;
}

int cmd_league(int argc, char **argv)
{
    if (argc < 1)
        usage("league wants share, list, status, accept, refuse, withdraw, close, forget, key, "
              "export or import");
    const char *sub = argv[0];
    argc--;
    argv++;
    if (!strcmp(sub, "share"))
        return cmd_share(argc, argv);
    if (!strcmp(sub, "list"))
        return cmd_list(argc, argv);
    if (!strcmp(sub, "status"))
        return cmd_status(argc, argv);
    if (!strcmp(sub, "accept"))
        return cmd_accept(argc, argv);
    if (!strcmp(sub, "refuse") || !strcmp(sub, "withdraw"))
        return cmd_refuse(sub, argc, argv);
    if (!strcmp(sub, "close"))
        return cmd_close(argc, argv);
    if (!strcmp(sub, "forget"))
        return cmd_forget(argc, argv);
    if (!strcmp(sub, "key"))
        return cmd_key(argc, argv);
    if (!strcmp(sub, "export"))
        return cmd_export(argc, argv);
    if (!strcmp(sub, "import"))
        return cmd_import(argc, argv);
    usage("no league command %s", sub);
}
