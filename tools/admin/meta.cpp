// What a question keeps beyond its texts and counts (door/polls.h): who
// asked it and when, when voting closes, the lowest level that sees it, and
// its options. Here: the options of add and set that change it, set itself,
// the dates as the sysop types and reads them, and the one line the reports
// describe it with.
//
// A question of files written before any of this has no metadata, and add
// gives it none unless the settings file is there or an option asks: so,
// without tallyhold.ini, add writes byte for byte what it always wrote.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "admin.h"
#include "league.h"
#include "platform.h"
#include "tallylog.h"

// ---- dates ---------------------------------------------------------------------------

void showdate(uint32_t t, bool withtime, char *out, size_t len)
{
    struct tm tm;
    plat_localtime((long)t, &tm);
    strftime(out, len, withtime ? "%Y-%m-%d %H:%M" : "%Y-%m-%d", &tm);
}

// ISO 8601 with the offset from UTC, for programs reading the reports
void isodate(uint32_t t, char *out, size_t len)
{
    struct tm tm;
    plat_localtime((long)t, &tm);
    char zone[8];
    strftime(zone, sizeof zone, "%z", &tm);  // +0100
    char day[32];
    strftime(day, sizeof day, "%Y-%m-%dT%H:%M:%S", &tm);
    snprintf(out, len, "%s%.3s:%.2s", day, zone, zone + 3);
}

// ---- what a question allows, in words ----------------------------------------------------

static const char *const RESULTS[] = {"always", "voted", "closed"};

const char *resultsword(uint8_t rv)
{
    return RESULTS[rv <= RV_CLOSED ? rv : (uint8_t)RV_ALWAYS];
}

bool hasmeta(const qmeta *m)
{
    return m->author || m->authorname[0] || m->added || m->closes || m->level || m->options;
}

void readmeta(int number, qmeta *m)
{
    if (get_meta(number, m) != 0)
        die("cannot read question %d: %s", number, strerror(errno));
}

// One line, its parts joined by "; ": "Asked by NAME on DATE; voting
// closes DATE TIME; level 20 and up; write-ins; votes may change; results
// once voted". name is the author's name in the report's own characters.
void aboutline(const qmeta *m, const char *name, long now, char *out, size_t len)
{
    size_t n = 0;
    out[0] = 0;
    auto part = [&](const char *fmt, const char *a, const char *b) {
        if (n < len)
            n += (size_t)snprintf(out + n, len - n, fmt, n ? "; " : "", a, b);
    };
    char added[20], closes[24];
    showdate(m->added, false, added, sizeof added);
    showdate(m->closes, true, closes, sizeof closes);
    if (name[0] && m->added)
        part("%sasked by %s on %s", name, added);
    else if (name[0])
        part("%sasked by %s%s", name, "");
    else if (m->added)
        part("%sadded on %s%s", added, "");
    if (m->closes)
        part("%svoting %s %s", meta_closed(m, now) ? "closed" : "closes", closes);
    if (m->level) {
        char level[8];
        snprintf(level, sizeof level, "%d", m->level);
        part("%slevel %s and up%s", level, "");
    }
    if (m->options & QO_WRITEINS)
        part("%swrite-ins%s%s", "", "");
    if (m->options & QO_CHANGES)
        part("%svotes may change%s%s", "", "");
    if (meta_results(m) != RV_ALWAYS)
        part("%sresults once %s%s", resultsword(meta_results(m)), "");
    if (out[0] >= 'a' && out[0] <= 'z')
        out[0] = (char)(out[0] - 'a' + 'A');
}

// ---- the options of add and set ------------------------------------------------------------

static bool yesno(const char *opt, const char *v)
{
    if (!v || !strcmp(v, "yes"))
        return true;
    if (!strcmp(v, "no"))
        return false;
    usage("--%s wants yes or no, not %s", opt, v);
}

bool metaopt(int c, metachange *mc)
{
    const char *v = optarg;
    switch (c) {
    case MO_CLOSES:
        if (!strcmp(v, "none")) {
            mc->m.closes = 0;
        } else {
            long t = parsedate(v, true);
            if (t < 0)
                usage("--closes wants YYYY-MM-DD, YYYY-MM-DD HH:MM or none, not %s", v);
            mc->m.closes = (uint32_t)t;
        }
        break;
    case MO_ADDED: {
        long t = parsedate(v, false);
        if (t < 0)
            usage("--added wants YYYY-MM-DD or YYYY-MM-DD HH:MM, not %s", v);
        mc->m.added = (uint32_t)t;
        break;
    }
    case MO_LEVEL: {
        long l = wholenumber(v, 0, 127);
        if (l < 0)
            usage("--level wants a security level from 0 to 127, not %s", v);
        mc->m.level = (uint8_t)l;
        break;
    }
    case MO_WRITEINS:
        mc->m.options = (uint8_t)(yesno("write-ins", v) ? mc->m.options | QO_WRITEINS
                                                        : mc->m.options & ~QO_WRITEINS);
        break;
    case MO_CHANGES:
        mc->m.options = (uint8_t)(yesno("changes", v) ? mc->m.options | QO_CHANGES
                                                      : mc->m.options & ~QO_CHANGES);
        break;
    case MO_RESULTS: {
        int rv = RV_ALWAYS;
        while (rv <= RV_CLOSED && strcmp(RESULTS[rv], v) != 0)
            rv++;
        if (rv > RV_CLOSED)
            usage("--results wants always, voted or closed, not %s", v);
        set_results(&mc->m, (uint8_t)rv);
        break;
    }
    case MO_AUTHOR:
        fieldtext(v, BAL_VNAME - 1, "the author's name", mc->m.authorname);
        break;
    case MO_USER: {
        long u = wholenumber(v, 0, UINT16_MAX);
        if (u < 0)
            usage("--user wants a user number from 0 to %d, not %s", UINT16_MAX, v);
        mc->m.author = (uint16_t)u;
        break;
    }
    default:
        return false;
    }
    mc->given |= 1u << (c - MO_CLOSES);
    return true;
}

// The fields the options gave, over m; the rest of m stays.
void applymeta(const metachange *mc, qmeta *m)
{
    auto given = [&](int c) { return (mc->given & (1u << (c - MO_CLOSES))) != 0; };
    if (given(MO_CLOSES))
        m->closes = mc->m.closes;
    if (given(MO_ADDED))
        m->added = mc->m.added;
    if (given(MO_LEVEL))
        m->level = mc->m.level;
    if (given(MO_WRITEINS))
        m->options = (uint8_t)((m->options & ~QO_WRITEINS) | (mc->m.options & QO_WRITEINS));
    if (given(MO_CHANGES))
        m->options = (uint8_t)((m->options & ~QO_CHANGES) | (mc->m.options & QO_CHANGES));
    if (given(MO_RESULTS))
        set_results(m, meta_results(&mc->m));
    if (given(MO_AUTHOR))
        memcpy(m->authorname, mc->m.authorname, sizeof m->authorname);
    if (given(MO_USER))
        m->author = mc->m.author;
}

// What add writes for a new question: nothing new without a settings file
// or an option; else the sysop as the author (no user number: no caller is
// taken for him), now as the date, the settings' defaults for new questions,
// and over them what the options say.
bool newquestionmeta(const metachange *mc, qmeta *m)
{
    memset(m, 0, sizeof *m);
    if (!cfg_found && !mc->given)
        return false;
    newmeta(m);  // as the door makes it, but by the sysop at his shell
    m->author = 0;
    memset(m->authorname, 0, sizeof m->authorname);
    snprintf(m->authorname, sizeof m->authorname, "Sysop");
    applymeta(mc, m);
    return true;
}

// What a question allows after set, for the log: "closes 2026-12-31
// 23:59, level 20, write-ins, changes, results voted", the parts that apply.
static const char *setwords(const qmeta *m)
{
    static char out[200];
    size_t n = 0;
    out[0] = 0;
    auto part = [&](const char *s) {
        if (n < sizeof out)
            n += (size_t)snprintf(out + n, sizeof out - n, "%s%s", n ? ", " : "", s);
    };
    char buf[40];
    if (m->closes) {
        char when[24];
        showdate(m->closes, true, when, sizeof when);
        snprintf(buf, sizeof buf, "closes %s", when);
        part(buf);
    }
    if (m->level) {
        snprintf(buf, sizeof buf, "level %d", m->level);
        part(buf);
    }
    if (m->options & QO_WRITEINS)
        part("write-ins");
    if (m->options & QO_CHANGES)
        part("changes");
    snprintf(buf, sizeof buf, "results %s", resultsword(meta_results(m)));
    part(buf);
    return out;
}

// ---- set ---------------------------------------------------------------------------------

int cmd_set(int argc, char **argv)
{
    static const option OPTS[] = {META_OPTIONS, {nullptr, 0, nullptr, 0}};
    metachange mc = {};
    int number = 0;
    for (int c; (c = cmdopt("set", argc, argv, OPTS)) != OPT_END;) {
        if (metaopt(c, &mc))
            continue;
        if (number)
            usage("set wants one question number and its options");
        number = argnumber(optarg);
    }
    if (!number)
        usage("set wants a question number and what to change");
    if (!mc.given)
        usage("set %d: nothing to change (tallyhold-admin --help lists the options)", number);
    sayproblems(openlog());
    openballots(AD_WRITE);
    lockq(number);
    if (!present(number))
        die("there is no question %d", number);
    qmeta m;
    readmeta(number, &m);
    applymeta(&mc, &m);
    uint8_t slot[BAL_QSLOT];
    if (get_slot(number, slot) != 0)
        die("cannot read question %d: %s", number, strerror(errno));
    // its answers are the same on every board of the league
    if ((m.options & QO_WRITEINS) && slot_league(slot))
        die("question %d is a league question: it takes no write-ins", number);
    if (put_meta(number, &m) != 0)
        die("cannot write question %d: %s", number, strerror(errno));
    unlockq(number);
    syncballots();
    logevent("question %d changed: %s", number, setwords(&m));
    return 0;
}
