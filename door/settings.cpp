// Reading tallyhold.ini. inih splits the file into sections, names and
// values; this file knows the keys, checks each value and remembers which
// line set it. The file is read through the platform layer, once, whole, and
// handed to inih line by line, so every line's number is known here: inih
// itself only tells the first bad line. Nothing in the file can keep a caller
// out: whatever is wrong is a problem reported, and the key keeps its default.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>

#include <ini.h>

#include "league.h"
#include "platform.h"
#include "settings.h"

char cfg_path[256] = "tallyhold.ini";
const char CFG_LOGDEFAULT[] = "tallyhold.log";
bool cfg_given;
bool cfg_found;
bool cfg_calleradd;
int8_t cfg_addlevel;
int cfg_openlimit;
bool cfg_writeins;
bool cfg_changes;
uint8_t cfg_results;
uint8_t cfg_style;
int cfg_archiveafter;
char cfg_logfile[256];
char cfg_textsfile[256];
bool cfg_loganswers;
char cfg_bulletin[256];
uint8_t cfg_bulletinformat;
uint8_t cfg_bulletincharset;
bool cfg_bulletinopen;
char cfg_screens[256];
uint16_t cfg_idlelimit = 120;
uint16_t cfg_idlewarning = 60;
char cfg_board[256];
bool cfg_showboard;
bool cfg_showminutes;
bool cfg_hangup;
char cfg_league[16];
char cfg_lgaddress[64];
char cfg_lgboard[64];
char cfg_lglinks[CFG_LINKSLEN];
char cfg_lgoutbound[256];
char cfg_lginbound[256];
char cfg_lgkeyfile[256];
uint8_t cfg_lgflavour;
bool cfg_lgaccept = true;

// clang-format off
const cfgkey cfgkeys[] = {
    {"callers", "add", CK_BOOL, "no", 0, 0, nullptr,
     "callers may add questions of their own"},
    {"callers", "level", CK_NUMBER, "10", 0, 127, nullptr,
     "the lowest security level that may add one"},
    {"callers", "open_limit", CK_NUMBER, "3", 1, 100, nullptr,
     "open questions one caller may have at once"},
    {"questions", "write_ins", CK_BOOL, "no", 0, 0, nullptr,
     "a new question takes answers written in by voters"},
    {"questions", "changes", CK_BOOL, "no", 0, 0, nullptr,
     "a new question lets a voter change his vote until it closes"},
    {"questions", "results", CK_CHOICE, "always", 0, 0, "always|voted|closed",
     "when a new question shows its results to a caller"},
    {"results", "style", CK_CHOICE, "plain", 0, 0, "plain|bars",
     "counts and percentages, or a bar for each answer and the total"},
    {"results", "archive_after", CK_NUMBER, "0", 0, 36500, nullptr,
     "days after its closing date a question goes to the past polls (archive); 0: never"},
    {"results", "bulletin", CK_TEXT, "none", 0, 0, nullptr,
     "a bulletin of the results the door rewrites after every change; none: no bulletin"},
    {"results", "bulletin_format", CK_CHOICE, "ansi", 0, 0, "ansi|html|text",
     "the bulletin's form, as tallyhold-admin report --format"},
    {"results", "bulletin_charset", CK_CHOICE, "cp437", 0, 0, "cp437|utf8",
     "the ansi bulletin's character set"},
    {"results", "bulletin_open", CK_BOOL, "no", 0, 0, nullptr,
     "the bulletin shows only the questions still open"},
    {"log", "file", CK_TEXT, CFG_LOGDEFAULT, 0, 0, nullptr,
     "the log, beside the ballot files unless a path says where; none: no log"},
    {"log", "answers", CK_BOOL, "no", 0, 0, nullptr,
     "a vote's line in the log names the answer"},
    {"texts", "file", CK_TEXT, "none", 0, 0, nullptr,
     "the texts file over the built-in texts, beside the ballot files unless a path says where"},
    {"screens", "dir", CK_TEXT, "", 0, 0, nullptr,
     "where the sysop's screen files are; empty: the ballot directory"},
    {"door", "idle_limit", CK_NUMBER, "120", 30, 3600, nullptr,
     "seconds without a key before the door ends the call"},
    {"door", "idle_warning", CK_NUMBER, "60", 0, 3600, nullptr,
     "seconds before that end the bells ring; 0: none"},
    {"door", "board", CK_TEXT, "", 0, 0, nullptr,
     "the board's name in the door; empty: the drop file's"},
    {"door", "show_board", CK_BOOL, "no", 0, 0, nullptr,
     "the main menu shows the board's name above it"},
    {"door", "show_minutes", CK_BOOL, "no", 0, 0, nullptr,
     "the main menu shows the caller's minutes left"},
    {"door", "hangup", CK_BOOL, "no", 0, 0, nullptr,
     "the main menu offers G, to hang up at once"},
    {"league", "name", CK_TEXT, "", 0, 0, nullptr,
     "the league's name, 1 to 15 letters, digits, - or _; empty: this board is in no league"},
    {"league", "address", CK_TEXT, "", 0, 0, nullptr,
     "this board's FTN address in the league, zone:net/node or zone:net/node.point"},
    {"league", "board", CK_TEXT, "", 0, 0, nullptr,
     "the board's name the league shows with its questions; empty: [door] board"},
    {"league", "links", CK_LIST, "", 0, 0, nullptr,
     "the addresses of the boards this one exchanges packets with, blanks or commas between; "
     "each links line adds its own"},
    {"league", "outbound", CK_TEXT, "", 0, 0, nullptr,
     "the mailer's outbound directory (Binkley-style) for this board's zone"},
    {"league", "inbound", CK_TEXT, "", 0, 0, nullptr,
     "the mailer's inbound directory, where the packets received are left"},
    {"league", "key_file", CK_TEXT, "league.key", 0, 0, nullptr,
     "the file of the league's key (64 hex digits), readable by its owner only"},
    {"league", "flavour", CK_CHOICE, "normal", 0, 0, "normal|crash|direct|hold",
     "how the mailer sends the packets: .flo, .clo, .dlo or .hlo"},
    {"league", "accept", CK_CHOICE, "yes", 0, 0, "yes|ask",
     "a league question received goes on this board at once, or waits for league accept"},
};
// clang-format on
const int CFG_KEYS = (int)(sizeof cfgkeys / sizeof cfgkeys[0]);

enum { CFG_FILEMAX = 65536 };  // a settings file is a few lines; more is not read

static int choiceindex(const char *choices, const char *word)
{
    size_t len = strlen(word);
    int i = 0;
    for (const char *p = choices; *p; i++) {
        const char *bar = strchr(p, '|');
        size_t n = bar ? (size_t)(bar - p) : strlen(p);
        if (n == len && strncasecmp(p, word, n) == 0)
            return i;
        if (!bar)
            break;
        p = bar + 1;
    }
    return -1;
}

// yes/no and their usual spellings: 1, 0, or -1 for anything else
static int boolvalue(const char *v)
{
    if (choiceindex("yes|true|on|1", v) >= 0)
        return 1;
    if (choiceindex("no|false|off|0", v) >= 0)
        return 0;
    return -1;
}

static bool numbervalue(const char *v, int lo, int hi, int *n)
{
    char *end;
    errno = 0;
    long l = strtol(v, &end, 10);
    if (!*v || *end || errno || l < lo || l > hi)
        return false;
    *n = (int)l;
    return true;
}

// The value in its own spelling ("yes", "bars"), or an empty text with why
// into why when the key cannot take it.
static bool takevalue(const cfgkey &k, const char *v, char *out, char *why, size_t whylen)
{
    int n;
    switch (k.kind) {
    case CK_BOOL:
        n = boolvalue(v);
        if (n < 0) {
            snprintf(why, whylen, "wants yes or no, not '%s'", v);
            return false;
        }
        snprintf(out, CFG_VALUE, "%s", n ? "yes" : "no");
        return true;
    case CK_NUMBER:
        if (!numbervalue(v, k.lo, k.hi, &n)) {
            snprintf(why, whylen, "wants a number from %d to %d, not '%s'", k.lo, k.hi, v);
            return false;
        }
        snprintf(out, CFG_VALUE, "%d", n);
        return true;
    case CK_CHOICE:
        if (choiceindex(k.choices, v) < 0) {
            char words[64];
            snprintf(words, sizeof words, "%s", k.choices);
            for (char *p = words; (p = strchr(p, '|'));)
                *p = ',';
            snprintf(why, whylen, "wants one of %s, not '%s'", words, v);
            return false;
        }
        for (const char *p = v; *p; p++)
            *out++ = (char)(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
        *out = 0;
        return true;
    default:
        // a key whose default is empty (the board's name: the drop file's) is
        // set to its default by an empty value
        if ((!*v && k.deflt[0]) || strlen(v) >= CFG_VALUE) {
            snprintf(why, whylen, "wants a path of 1 to %d characters", CFG_VALUE - 1);
            return false;
        }
        snprintf(out, CFG_VALUE, "%s", v);
        return true;
    }
}

// The next address of a links text into one[CFG_VALUE]; past it, or null
// at the end.
static const char *nextword(const char *p, char *one)
{
    p += strspn(p, " \t,");
    size_t n = strcspn(p, " \t,");
    if (!n)
        return nullptr;
    snprintf(one, CFG_VALUE, "%.*s", (int)n, p);
    return p + n;
}

// the addresses cfg_lglinks holds, as numbers: a hub's 200 lines' worth are
// told apart at every start without parsing them again for each new one
static ftnaddr linkaddr[LG_LINKS];
static int linkcount;

static bool inlinks(const ftnaddr *a)
{
    for (int i = 0; i < linkcount; i++)
        if (ftn_same(a, &linkaddr[i]))
            return true;
    return false;
}

// The league's keys say more than a text can: a name the packets and the
// league file carry in 15 bytes, and addresses the mailer's outbound is
// named after. false, with why, for a value they cannot take.
static bool leaguevalue(const cfgkey &k, const char *v, char *why, size_t whylen)
{
    if (strcmp(k.section, "league") != 0 || !*v)
        return true;
    ftnaddr a;
    if (!strcmp(k.name, "name")) {
        size_t n = strspn(v, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-");
        if (n == strlen(v) && n < LG_NAME)
            return true;
        snprintf(why, whylen, "wants 1 to %d letters, digits, - or _, not '%.100s'", LG_NAME - 1,
                 v);
        return false;
    }
    if (!strcmp(k.name, "address")) {
        if (strlen(v) < sizeof cfg_lgaddress && ftn_parse(v, &a) == 0)
            return true;
        snprintf(why, whylen, "wants an FTN address such as 21:1/101 or 21:1/101.3, not '%.100s'",
                 v);
        return false;
    }
    if (!strcmp(k.name, "links")) {
        char one[CFG_VALUE];
        for (const char *p = v; (p = nextword(p, one));)
            if (ftn_parse(one, &a) != 0) {
                snprintf(why, whylen,
                         "wants FTN addresses with blanks or commas between, not '%.100s'", one);
                return false;
            }
    }
    return true;
}

static const cfgkey *findkey(const char *name)
{
    for (const cfgkey &k : cfgkeys)
        if (!strcmp(k.name, name))
            return &k;
    return nullptr;
}

static bool keyset[sizeof cfgkeys / sizeof cfgkeys[0]];  // a file set key i
static char keyvalue[sizeof cfgkeys / sizeof cfgkeys[0]][CFG_VALUE];
static char keyorigin[sizeof cfgkeys / sizeof cfgkeys[0]][CFG_ORIGIN];

// the one list key, links, is held in cfg_lglinks itself: more than a value's room
const char *cfgvalue(int i)
{
    if (keyset[i] && cfgkeys[i].kind == CK_LIST)
        return cfg_lglinks;
    return keyset[i] ? keyvalue[i] : cfgkeys[i].deflt;
}

const char *cfgorigin(int i) { return keyset[i] ? keyorigin[i] : "default"; }

static int key(const char *section, const char *name)
{
    for (int i = 0; i < CFG_KEYS; i++)
        if (!strcmp(cfgkeys[i].section, section) && !strcmp(cfgkeys[i].name, name))
            return i;
    return 0;  // every name below is in the table
}

static bool yes(const char *section, const char *name)
{
    return !strcmp(cfgvalue(key(section, name)), "yes");
}

static uint8_t choice(const char *section, const char *name)
{
    int i = key(section, name);
    return (uint8_t)choiceindex(cfgkeys[i].choices, cfgvalue(i));
}

// A number as the table holds it: digits alone, in the key's range. Read
// here rather than by atoi, whose parser in the C library would be paged in
// at every start for these two.
static int number(const char *section, const char *name)
{
    int n = 0;
    for (const char *p = cfgvalue(key(section, name)); *p >= '0' && *p <= '9'; p++)
        n = n * 10 + (*p - '0');
    return n;
}

// the typed variables from the values in the table
static void applysettings()
{
    cfg_calleradd = yes("callers", "add");
    cfg_addlevel = (int8_t)number("callers", "level");
    cfg_openlimit = number("callers", "open_limit");
    cfg_writeins = yes("questions", "write_ins");
    cfg_changes = yes("questions", "changes");
    cfg_results = choice("questions", "results");
    cfg_style = choice("results", "style");
    cfg_archiveafter = number("results", "archive_after");
    const char *log = cfgvalue(key("log", "file"));
    snprintf(cfg_logfile, sizeof cfg_logfile, "%s", strcasecmp(log, "none") == 0 ? "" : log);
    cfg_loganswers = yes("log", "answers");
    const char *texts = cfgvalue(key("texts", "file"));
    snprintf(cfg_textsfile, sizeof cfg_textsfile, "%s",
             strcasecmp(texts, "none") == 0 ? "" : texts);
    const char *bulletin = cfgvalue(key("results", "bulletin"));
    snprintf(cfg_bulletin, sizeof cfg_bulletin, "%s",
             strcasecmp(bulletin, "none") == 0 ? "" : bulletin);
    cfg_bulletinformat = choice("results", "bulletin_format");
    cfg_bulletincharset = choice("results", "bulletin_charset");
    cfg_bulletinopen = yes("results", "bulletin_open");
    snprintf(cfg_screens, sizeof cfg_screens, "%s", cfgvalue(key("screens", "dir")));
    cfg_idlelimit = (uint16_t)number("door", "idle_limit");
    cfg_idlewarning = (uint16_t)number("door", "idle_warning");
    snprintf(cfg_board, sizeof cfg_board, "%s", cfgvalue(key("door", "board")));
    cfg_showboard = yes("door", "show_board");
    cfg_showminutes = yes("door", "show_minutes");
    cfg_hangup = yes("door", "hangup");
    snprintf(cfg_league, sizeof cfg_league, "%s", cfgvalue(key("league", "name")));
    snprintf(cfg_lgaddress, sizeof cfg_lgaddress, "%s", cfgvalue(key("league", "address")));
    snprintf(cfg_lgboard, sizeof cfg_lgboard, "%s", cfgvalue(key("league", "board")));
    snprintf(cfg_lgoutbound, sizeof cfg_lgoutbound, "%s", cfgvalue(key("league", "outbound")));
    snprintf(cfg_lginbound, sizeof cfg_lginbound, "%s", cfgvalue(key("league", "inbound")));
    snprintf(cfg_lgkeyfile, sizeof cfg_lgkeyfile, "%s", cfgvalue(key("league", "key_file")));
    cfg_lgflavour = choice("league", "flavour");
    cfg_lgaccept = choice("league", "accept") == 0;
}

// ---- the file, line by line --------------------------------------------------------------

struct inireading {
    const char *path;
    const char *text, *end;                         // what is left of the file
    int lineno;                                     // of the line last handed to inih
    int setat[sizeof cfgkeys / sizeof cfgkeys[0]];  // the line that set each key, or 0
    cfgproblems *problems;
};

void vaddproblem(cfgproblems *p, const char *path, int lineno, const char *fmt, va_list ap)
{
    if (p->count < CFG_PROBLEMS) {
        char what[280];
        vsnprintf(what, sizeof what, fmt, ap);
        if (lineno > 0)
            snprintf(p->line[p->count], CFG_LINE, "%.200s:%d: %s", path, lineno, what);
        else
            snprintf(p->line[p->count], CFG_LINE, "%.200s: %s", path, what);
    }
    p->count++;
}

static void problem(inireading &r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void problem(inireading &r, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vaddproblem(r.problems, r.path, r.lineno, fmt, ap);
    va_end(ap);
}

// inih's reader: the next line, with its end, as fgets gives it. A line too
// long for inih is passed over whole (never split into two settings), and a
// section heading without its ] is reported here, so inih meets no line it
// cannot parse and every problem has its own line number.
static char *nextline(char *str, int num, void *stream)
{
    inireading &r = *(inireading *)stream;
    if (r.text >= r.end)
        return nullptr;
    const char *eol = (const char *)memchr(r.text, '\n', (size_t)(r.end - r.text));
    const char *next = eol ? eol + 1 : r.end;
    size_t len = (size_t)((eol ? eol : r.end) - r.text);
    r.lineno++;
    const char *p = r.text;
    r.text = next;
    if (len && p[len - 1] == '\r')
        len--;
    if (len + 3 > (size_t)num) {
        problem(r, "a line longer than %d characters is not read", num - 3);
        len = 0;
    }
    const char *s = p;
    while (s < p + len && (*s == ' ' || *s == '\t'))
        s++;
    if (s < p + len && *s == '[' && !memchr(s, ']', (size_t)(p + len - s))) {
        problem(r, "a section heading wants its ]");
        len = 0;
    }
    if (memchr(p, 0, len)) {
        problem(r, "a line holds a zero byte and is not read");
        len = 0;
    }
    memcpy(str, p, len);
    str[len] = '\n';
    str[len + 1] = 0;
    return str;
}

// A links line's addresses after those of the lines before it, each once,
// while the room lasts; every line taken (an empty one too) is in its origin.
static void addlinks(inireading &r, int i, const char *v)
{
    char one[CFG_VALUE];
    size_t len = strlen(cfg_lglinks);
    for (const char *p = v; (p = nextword(p, one));) {
        ftnaddr a;
        ftn_parse(one, &a);  // checked with the whole line
        if (inlinks(&a)) {
            problem(r, "links names %s again; it is taken once", one);
            continue;
        }
        size_t n = strlen(one);
        if (linkcount >= LG_LINKS || len + 1 + n >= sizeof cfg_lglinks) {
            problem(r,
                    "links holds %d addresses of %d characters at most; %s and the rest of "
                    "the line are not taken",
                    LG_LINKS, (int)sizeof cfg_lglinks - 1, one);
            break;
        }
        snprintf(cfg_lglinks + len, sizeof cfg_lglinks - len, "%s%s", len ? " " : "", one);
        len += (len ? 1 : 0) + n;
        linkaddr[linkcount++] = a;
    }
    size_t o = keyset[i] ? strlen(keyorigin[i]) : 0;
    if (!keyset[i])
        snprintf(keyorigin[i], sizeof keyorigin[i], "%.250s:%d", r.path, r.lineno);
    else if (o + 8 < sizeof keyorigin[i])
        snprintf(keyorigin[i] + o, sizeof keyorigin[i] - o, ",%d", r.lineno);
    else if (strcmp(keyorigin[i] + o - 3, "..."))
        snprintf(keyorigin[i] + o, sizeof keyorigin[i] - o, "...");
    keyset[i] = true;
    r.setat[i] = r.lineno;
}

static int onsetting(void *user, const char *section, const char *name, const char *value)
{
    inireading &r = *(inireading *)user;
    int i = 0;
    for (; i < CFG_KEYS; i++)
        if (!strcasecmp(cfgkeys[i].section, section) && !strcasecmp(cfgkeys[i].name, name))
            break;
    if (i == CFG_KEYS && !value) {
        problem(r, "not a key = value line");
        return 1;
    }
    if (i == CFG_KEYS) {
        bool known = false;
        for (const cfgkey &k : cfgkeys)
            known = known || !strcasecmp(k.section, section);
        const cfgkey *elsewhere = findkey(name);
        if (!*section)
            problem(r, "%s stands before any [section]", name);
        else if (!known)
            problem(r, "no section [%s] in the door's settings", section);
        else if (elsewhere)
            problem(r, "%s belongs in [%s], not [%s]", name, elsewhere->section, section);
        else
            problem(r, "no key %s in [%s]", name, section);
        return 1;
    }
    const cfgkey &k = cfgkeys[i];
    if (!value) {
        problem(r, "%s has no value (%s = ...)", k.name, k.name);
        return 1;
    }
    if (r.setat[i] && k.kind != CK_LIST)
        problem(r, "[%s] %s is set again (line %d set it before); this line holds", k.section,
                k.name, r.setat[i]);
    char why[200];
    char taken[CFG_VALUE];
    if (!takevalue(k, value, taken, why, sizeof why) ||
        !leaguevalue(k, taken, why, sizeof why)) {
        if (k.kind == CK_LIST && keyset[i])
            problem(r, "%s %s; this line adds none", k.name, why);
        else
            problem(r, "%s %s; the default %s holds", k.name, why,
                    k.deflt[0] ? k.deflt : "(empty)");
        return 1;
    }
    if (k.kind == CK_LIST) {
        addlinks(r, i, taken);
        return 1;
    }
    memcpy(keyvalue[i], taken, sizeof keyvalue[i]);
    snprintf(keyorigin[i], sizeof keyorigin[i], "%.250s:%d", r.path, r.lineno);
    keyset[i] = true;
    r.setat[i] = r.lineno;
    return 1;
}

long readwhole(const char *path, char *text, long max)
{
    int fd = plat_openfile(path, O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? -2 : -1;
    long n = plat_read(fd, text, max + 1);
    int e = errno;
    plat_close(fd);
    errno = e;
    return n;
}

int readsettings(const char *path, cfgproblems *problems)
{
    // every key back to its default: nothing copied, as this runs at every start
    memset(keyset, 0, sizeof keyset);
    cfg_lglinks[0] = 0;
    linkcount = 0;
    applysettings();
    static cfgproblems scratch;  // the problems no one asked to see are still counted
    if (!problems)
        problems = &scratch;
    problems->count = 0;
    inireading r = {};
    r.path = path;
    r.problems = problems;
    static char text[CFG_FILEMAX + 1];
    long n = readwhole(path, text, CFG_FILEMAX);
    cfg_found = n != -2;
    if (n == -2)
        return -1;
    if (n < 0) {
        problem(r, "cannot be read (%s); every key keeps its default",
                errno == EINVAL ? "not a regular file" : strerror(errno));
        return problems->count;
    }
    if (n > CFG_FILEMAX) {
        problem(r, "longer than %d bytes: the rest is not read", CFG_FILEMAX);
        n = CFG_FILEMAX;
    }
    r.text = text;
    r.end = text + n;
    ini_allow_multiline = false;  // an indented line is a line of its own
    ini_allow_no_value = true;    // a name alone is reported here, with its line
    ini_stop_on_first_error = false;
    int bad = ini_parse_stream(nextline, &r, onsetting, &r);
    if (bad > 0) {
        r.lineno = bad;
        problem(r, "cannot be read as a setting");
    }
    applysettings();
    // a league's every packet and file names this board by its address
    if (cfg_league[0] && !cfg_lgaddress[0]) {
        int i = key("league", "name");
        r.lineno = r.setat[i];
        problem(r, "[league] name is set without an address; this board is in no league");
        keyset[i] = false;
        cfg_league[0] = 0;
    }
    return problems->count;
}

const char *problemsline(const char *path, int count, char *out, size_t len)
{
    snprintf(out, len, "%.300s: %d problem%s, `tallyhold-admin config` lists %s", path, count,
             count == 1 ? "" : "s", count == 1 ? "it" : "them");
    return out;
}
