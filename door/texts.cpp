// The table of texts a caller sees, a sysop's texts file over it, and the
// filling in of their fields.
//
// A texts file holds "key = text" lines (";" or "#" starts a comment line);
// a text in double quotes keeps its blanks; ^A stands for Ctrl-A, ^M^J for a
// line end, ^G for the bell, any ^ and a letter for that control, ^^ for a
// caret. date_format and time_format are strftime formats; charset = utf-8
// (or a UTF-8 byte order mark) says the texts after it are in UTF-8, else
// they are in the PC code page. A line that cannot stand leaves the built-in
// text of its key and is one problem.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>

#include "cp437.h"
#include "doorkit.h"
#include "platform.h"
#include "results.h"
#include "settings.h"
#include "texts.h"

namespace {
// The built-in texts in one block of characters, found by their offsets:
// a table of pointers would be relocated, and its pages dirtied, at every
// start of the door.
struct textblock {
// sizeof of a string literal counts its ending 0, so each member has room for its text and that 0,
// and a pointer to the member's start is a whole C string.
#define TX(key, name, fields, text) \
    char key##_name[sizeof name], key##_fields[sizeof fields], key##_text[sizeof text];
#include "texts.def"
#undef TX
};
// clang-format off
const textblock block = {
#define TX(key, name, fields, text) name, fields, text,
#include "texts.def"
#undef TX
};
// Generated from the same texts.def as the textkey enum, in the same order, so a key is the index
// of its own row.
const struct { uint16_t name, fields, text; } offsets[TX_COUNT] = {
#define TX(key, name, fields, text) \
    {offsetof(textblock, key##_name), offsetof(textblock, key##_fields), offsetof(textblock, key##_text)},
#include "texts.def"
#undef TX
};
static_assert(sizeof(textblock) <= 65535, "the texts' offsets are 16 bits");
// the runtime's texts, which the door's table stands in for
const struct { int tx, kt; } KITTEXTS[] = {
    {TX_PAUSE, KT_PAUSE}, {TX_ASKYN, KT_ASKYN}, {TX_DEFYES, KT_DEFYES}, {TX_DEFNO, KT_DEFNO},
    {TX_YES, KT_YES}, {TX_NO, KT_NO}, {TX_INACTIVE, KT_INACTIVE}, {TX_TIMEUP, KT_TIMEUP},
    {TX_NONODES, KT_NONODES}, {TX_NOMSGS, KT_NOMSGS}, {TX_NOOTHERS, KT_NOOTHERS},
    {TX_MESSAGE, KT_MESSAGE}, {TX_MSGHEAD, KT_MSGHEAD}, {TX_ALLNODES, KT_ALLNODES},
    {TX_YOU, KT_YOU}, {TX_ANONYMOUS, KT_ANONYMOUS}, {TX_NOTINUSE, KT_NOTINUSE},
    {TX_TOYOURSELF, KT_TOYOURSELF}, {TX_DONTBUG, KT_DONTBUG}, {TX_WHICHNODE, KT_WHICHNODE},
    {TX_TOOMANY, KT_TOOMANY}, {TX_NODELINE, KT_NODELINE},
    {TX_NSWAITING, KT_NODESTATUS + 0}, {TX_NSLOGONPROMPT, KT_NODESTATUS + 1},
    {TX_NSOFFLINE, KT_NODESTATUS + 5}, {TX_NSNETWORKING, KT_NODESTATUS + 6},
    {TX_NSEVENTWAITALL, KT_NODESTATUS + 7}, {TX_NSEVENTRUNNING, KT_NODESTATUS + 8},
    {TX_NAATMAINMENU, KT_NODEACTION + 0}, {TX_NAREADINGMESSAGES, KT_NODEACTION + 1},
    {TX_NAREADINGMAIL, KT_NODEACTION + 2}, {TX_NASENDINGMAIL, KT_NODEACTION + 3},
    {TX_NAREADINGTEXTFILES, KT_NODEACTION + 4}, {TX_NAREADINGSENTMAIL, KT_NODEACTION + 5},
    {TX_NAPOSTINGMESSAGE, KT_NODEACTION + 6}, {TX_NAPOSTINGAUTOMESSAGE, KT_NODEACTION + 7},
    {TX_NACHANGINGDEFAULTS, KT_NODEACTION + 9}, {TX_NAATTRANSFERMENU, KT_NODEACTION + 10},
    {TX_NADOWNLOADING, KT_NODEACTION + 11}, {TX_NAUPLOADING, KT_NODEACTION + 12},
    {TX_NATRANSFERRINGBIDIRECTIONAL, KT_NODEACTION + 13},
    {TX_NALISTINGFILES, KT_NODEACTION + 14}, {TX_NALOGGINGON, KT_NODEACTION + 15},
    {TX_NAINCHATSECTION, KT_NODEACTION + 19}, {TX_NASYSOPACTIVITIES, KT_NODEACTION + 20},
    {TX_NAQWKTRANSFER, KT_NODEACTION + 21}, {TX_NEWUSER, KT_NEWUSER},
    {TX_APPLYING, KT_APPLYING}, {TX_NEWLOCAL, KT_NEWLOCAL}, {TX_NEWBPS, KT_NEWBPS},
    {TX_WAITNODE, KT_WAITNODE}, {TX_LOCALLY, KT_LOCALLY}, {TX_ATBPS, KT_ATBPS},
    {TX_XTRNMENU, KT_XTRNMENU}, {TX_RUNNING, KT_RUNNING}, {TX_XTRNPROGRAM, KT_XTRNPROGRAM},
    {TX_LOCALCHAT, KT_LOCALCHAT}, {TX_GLOBALCHAT, KT_GLOBALCHAT}, {TX_CHANNEL, KT_CHANNEL},
    {TX_GURUCHAT, KT_GURUCHAT}, {TX_PRIVATECHAT, KT_PRIVATECHAT}, {TX_PAGING, KT_PAGING},
    {TX_DEVICE, KT_DEVICE}, {TX_ETA, KT_ETA}, {TX_NODEERROR, KT_ERROR},
    {TX_NODEERRORS, KT_ERRORS},
};
// clang-format on

struct textrow {
    const char *name, *fields, *text;
};
// Makes the three pointers of a key on the spot from block's address and the offsets. It does no
// range check: the key must be 0 to TX_COUNT - 1, which its callers test or loop within.
textrow builtinrow(int key)
{
    const char *b = (const char *)&block;
    return {b + offsets[key].name, b + offsets[key].fields, b + offsets[key].text};
}

// An empty text from the file is a pointer to "" and not null, so it counts as given and the
// built-in one does not come back for it.
const char *given[TX_COUNT];  // the texts file's text of a key, or null
char datefmt[TX_FORMATMAX + 1], timefmt[TX_FORMATMAX + 1];  // "" for the built-in
enum { TX_FILEMAX = 65536 };
// The texts lie end to end, and nothing is freed singly: a text replaced by a later line of the
// same key keeps its room until resettexts.
char pool[TX_FILEMAX + (int)TX_COUNT];  // the texts given, each with its 0
size_t pooled;
}  // namespace

// The pointer is good until the next readtexts or resettexts, which clear the table and use the
// pool again from its start. A key outside the table gives "" and never null.
const char *txt(int key)
{
    if (key < 0 || key >= TX_COUNT)
        return "";
    return given[key] ? given[key] : builtinrow(key).text;
}

const char *txtname(int key)
{
    return key >= 0 && key < TX_COUNT ? builtinrow(key).name : "";
}

const char *txtfields(int key)
{
    return key >= 0 && key < TX_COUNT ? builtinrow(key).fields : "";
}

const char *txtdefault(int key)
{
    return key >= 0 && key < TX_COUNT ? builtinrow(key).text : "";
}

// Searches the pairs from the front, which serves a lookup of one key; readtexts and resettexts
// walk the whole table themselves.
int txtkit(int key)
{
    for (const auto &k : KITTEXTS)
        if (k.tx == key)
            return k.kt;
    return -1;
}

size_t txtmax(int key)
{
    // With a built-in text of 10 bytes this is 40, raised to 160; with 60 bytes it is 240 and
    // stands; with 120 it is 480, lowered to 400.
    size_t n = 4 * strlen(txtdefault(key));
    const size_t lo = TX_MINMAX, hi = TX_LIMIT;
    return n < lo ? lo : n > hi ? hi : n;
}

// Sends the text as it stands, without txtfill, so it is for keys that take no fields.
void bputx(int key) { bputs(txt(key)); }

void bputf(int key, const txfield *fields, int n)
{
    char line[TX_LINE];
    txtfill(txt(key), fields, n, line, sizeof line);
    bputs(line);
}

void bputn(int key, const char *field, long number)
{
    // The longest 64-bit number, sign included, is 20 characters, so 24 hold it with its 0. The
    // field below points into this buffer, which lives until bputf has returned.
    char n[24];
    snprintf(n, sizeof n, "%ld", number);
    const txfield f[] = {{field, n}};
    bputf(key, f, 1);
}

// A format of the texts file, or the door's own date: "YYYY-MM-DD".
static void showwith(const char *fmt, uint32_t t, char *out, size_t len, bool date)
{
    // The door's own form is made first because both ways out may need it: no format given, or a
    // format whose result does not fit.
    char own[TX_DATELEN];
    if (date)
        datetext(t, own);
    else
        timetext(t, own);
    if (!fmt[0] || len < 2) {
        snprintf(out, len, "%s", own);
        return;
    }
    struct tm tm;
    plat_localtime((long)t, &tm);
    // strftime gives 0 when the result and its 0 do not fit in len, and leaves out undefined then,
    // so out is written again from the start. A format that yields nothing at all ends here too.
    if (strftime(out, len, fmt, &tm) == 0)
        snprintf(out, len, "%s", own);  // too long for out: the door's own
}

void showdate(uint32_t t, char *out, size_t len) { showwith(datefmt, t, out, len, true); }

void showtime(uint32_t t, char *out, size_t len) { showwith(timefmt, t, out, len, false); }

// ---- the texts file ----------------------------------------------------------------------

namespace {
struct txreading {
    const char *path;
    int lineno;
    bool utf8;
    // The date format has slot TX_COUNT and the time format the one after it. 0 can mean "not yet
    // set" because the first line of a file is number 1.
    int setat[TX_COUNT + 2];  // the line that set each key (and the two formats), or 0
    cfgproblems *problems;
};
}  // namespace

static void problem(txreading &r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Reports under the line being read. Trouble with the file as a whole comes before the first line,
// while lineno is still 0.
static void problem(txreading &r, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vaddproblem(r.problems, r.path, r.lineno, fmt, ap);
    va_end(ap);
}

static bool isfield(const char *fields, const char *name, size_t len)
{
    for (const char *p = fields; *p;) {
        while (*p == ' ')
            p++;
        const char *end = p;
        while (*end && *end != ' ')
            end++;
        // The length is compared as well, so only a whole word matches: in "number name" the field
        // "num" is not found. A len of 0 must not be asked for, as badfield makes sure.
        if ((size_t)(end - p) == len && !strncmp(p, name, len))
            return true;
        p = end;
    }
    return false;
}

// The value as the door holds it: quotes gone, carets turned into their
// controls, UTF-8 into the PC code page. Its length, or -1 (why says why).
static long unescape(const char *v, size_t len, bool utf8, char *out, size_t room, const char **why)
{
    // Quotes go only as a pair around the whole value; a lone quote, or one at one end only, is
    // part of the text. The length test keeps a single '"' from counting as both ends.
    if (len >= 2 && v[0] == '"' && v[len - 1] == '"') {
        v++;
        len -= 2;
    }
    size_t o = 0;
    utf8dec d = {};
    for (size_t i = 0; i < len; i++) {
        uint8_t c = (uint8_t)v[i];
        // A caret as the last byte, or before something that is no control, such as "^1", stays a
        // plain caret, and the next byte is then read in its own right.
        if (c == '^' && i + 1 < len) {
            uint8_t n = (uint8_t)v[i + 1];
            if (n >= 'a' && n <= 'z')
                n = (uint8_t)(n - 'a' + 'A');
            // '@' to '_' are 0x40 to 0x5f, and taking 0x40 off gives the controls 0 to 31: ^M is
            // 77 - 64 = 13. The caret lies in that range itself, so ^^ is told apart first, or it
            // would become 30.
            if (n == '^' || (n >= '@' && n <= '_')) {
                c = n == '^' ? '^' : (uint8_t)(n - '@');
                i++;
            }
        } else if (utf8 && c >= 0x80) {
            int32_t cp = utf8_feed(d, c);
            if (cp < 0)
                continue;  // more of the character to come
            int pc = cp437_fromchar((uint32_t)cp);
            if (pc < 0) {
                *why = "holds a character the PC code page has not";
                return -1;
            }
            c = (uint8_t)pc;
        }
        // The texts are C strings, so a zero would silently cut off what follows it; the whole
        // text is refused instead.
        if (c == 0) {
            *why = "holds ^@, which would end it";
            return -1;
        }
        // One byte is kept back for the ending 0: with a room of 401, the 400th character still
        // goes in and the 401st is refused.
        if (o + 1 >= room) {
            *why = "is too long";
            return -1;
        }
        out[o++] = (char)c;
    }
    out[o] = 0;
    return (long)o;
}

// The fields a text names that its key does not take: the first, into bad.
static bool badfield(const char *text, const char *fields, char *bad, size_t len)
{
    for (const char *p = text; *p; p++) {
        // The second brace is stepped over together with the first, so in "{{number}" no field is
        // seen.
        if (p[0] == '{' && p[1] == '{') {
            p++;
            continue;
        }
        // A brace that is never closed is ordinary text and no problem.
        const char *close = p[0] == '{' ? strchr(p + 1, '}') : nullptr;
        if (!close)
            continue;
        size_t n = (size_t)(close - p - 1);
        bool name = n > 0;
        // Only small letters and underscores make a field name; "{}", "{1}" or "{Name}" pass as
        // plain text. In "{a{b}" the first brace gives "a{b", which is no name, and the loop then
        // comes to "{b}" and checks that.
        for (const char *q = p + 1; q < close; q++)
            name = name && ((*q >= 'a' && *q <= 'z') || *q == '_');
        if (name && !isfield(fields, p + 1, n)) {
            snprintf(bad, len, "%.*s", (int)(n < 40 ? n : 40), p + 1);
            return true;
        }
    }
    return false;
}

// Handles one line, which has no 0 at its end: it is a piece of the file's buffer, so every scan
// here is bounded by end. A refused line returns before anything is stored.
static void oneline(txreading &r, const char *line, size_t len)
{
    const char *end = line + len;
    while (line < end && (*line == ' ' || *line == '\t'))
        line++;
    while (end > line && (end[-1] == ' ' || end[-1] == '\t'))
        end--;
    if (line == end || *line == ';' || *line == '#')
        return;
    // The first '=' divides the line, so the text may hold more of them.
    const char *eq = (const char *)memchr(line, '=', (size_t)(end - line));
    if (!eq) {
        problem(r, "not a key = text line");
        return;
    }
    const char *kend = eq;
    while (kend > line && (kend[-1] == ' ' || kend[-1] == '\t'))
        kend--;
    char name[48];
    snprintf(name, sizeof name, "%.*s", (int)(kend - line < 47 ? kend - line : 47), line);
    const char *v = eq + 1;
    while (v < end && (*v == ' ' || *v == '\t'))
        v++;
    size_t vlen = (size_t)(end - v);
    // Changes how the lines after it are decoded, so its place in the file matters; it may come
    // more than once, and doing so is no problem.
    if (!strcasecmp(name, "charset")) {
        char cs[16];
        snprintf(cs, sizeof cs, "%.*s", (int)(vlen < 15 ? vlen : 15), v);
        if (!strcasecmp(cs, "utf-8") || !strcasecmp(cs, "utf8"))
            r.utf8 = true;
        else if (!strcasecmp(cs, "cp437"))
            r.utf8 = false;
        else
            problem(r, "charset wants cp437 or utf-8, not '%s'", cs);
        return;
    }
    char text[TX_LIMIT + 1];
    const char *why = nullptr;
    // Decoded before the key is known, but a failure is only reported further down, so a line with
    // an unknown key is reported for its key and not for its text.
    long n = unescape(v, vlen, r.utf8, text, sizeof text, &why);
    int key = -1;
    for (int i = 0; i < TX_COUNT && key < 0; i++)
        if (!strcasecmp(name, builtinrow(i).name))
            key = i;
    bool isdate = !strcasecmp(name, "date_format"), istime = !strcasecmp(name, "time_format");
    if (isdate || istime) {
        int slot = TX_COUNT + (istime ? 1 : 0);
        // The upper limit also protects the copy below: datefmt and timefmt hold TX_FORMATMAX
        // characters and a 0.
        if (n < 0 || n > TX_FORMATMAX || !n) {
            problem(r, "%s wants a format of 1 to %d characters; the door's own holds", name,
                    TX_FORMATMAX);
            return;
        }
        if (r.setat[slot])
            problem(r, "%s is set again (line %d set it before); this line holds", name,
                    r.setat[slot]);
        r.setat[slot] = r.lineno;
        memcpy(isdate ? datefmt : timefmt, text, (size_t)n + 1);
        return;
    }
    if (key < 0) {
        problem(r, "no text %s in the door's table", name);
        return;
    }
    if (n < 0) {
        problem(r, "%s %s; the built-in text holds", name, why);
        return;
    }
    // unescape stops at TX_LIMIT for every key; this is the key's own, often lower, limit. A
    // built-in text of 50 bytes allows 200, so 201 are refused here. The length is counted after
    // decoding, so ^M is one byte.
    if ((size_t)n > txtmax(key)) {
        problem(r, "%s is %ld bytes, longer than its %zu; the built-in text holds", name, n,
                txtmax(key));
        return;
    }
    char bad[48];
    if (badfield(text, builtinrow(key).fields, bad, sizeof bad)) {
        if (builtinrow(key).fields[0])
            problem(r, "%s takes no field {%s} (it takes %s); the built-in text holds", name, bad,
                    builtinrow(key).fields);
        else
            problem(r, "%s takes no field {%s} (it takes none); the built-in text holds", name,
                    bad);
        return;
    }
    // A repeated key is counted as a problem, yet reading goes on and the later text replaces the
    // earlier.
    if (r.setat[key])
        problem(r, "%s is set again (line %d set it before); this line holds", name, r.setat[key]);
    if (pooled + (size_t)n + 1 > sizeof pool) {
        problem(r, "%s: no room left for the texts; the built-in text holds", name);
        return;
    }
    memcpy(pool + pooled, text, (size_t)n + 1);
    given[key] = pool + pooled;
    pooled += (size_t)n + 1;
    r.setat[key] = r.lineno;
}

// Puts every text, both formats and the runtime's texts back. The pointers are cleared along with
// the pool's count, so no key is left pointing at bytes the next file will overwrite.
void resettexts()
{
    for (const char *&g : given)
        g = nullptr;
    pooled = 0;
    datefmt[0] = timefmt[0] = 0;
    for (const auto &k : KITTEXTS)
        setkittext(k.kt, nullptr);
}

// Starts from the built-in texts, so a file that cannot be read leaves none of an earlier file's
// texts in force. It works in static buffers and shared tables, so two readings must not overlap.
int readtexts(const char *path, cfgproblems *problems)
{
    resettexts();
    // Takes the problems when the caller wants only their number, as the count is kept in this
    // structure either way.
    static cfgproblems scratch;
    if (!problems)
        problems = &scratch;
    problems->count = 0;
    txreading r = {};
    r.path = path;
    r.problems = problems;
    // Static because of its size, which would weigh on the stack. The byte beyond TX_FILEMAX lets
    // a file that is too long be told from one that just fits.
    static char text[TX_FILEMAX + 1];
    long n = readwhole(path, text, TX_FILEMAX);  // a regular file only, never waited on
    if (n < 0) {
        problem(r, "cannot be read (%s); every text is the built-in one",
                errno == EINVAL ? "not a regular file" : strerror(errno));
        return problems->count;
    }
    if (n > TX_FILEMAX) {
        problem(r, "longer than %d bytes: the rest is not read", TX_FILEMAX);
        n = TX_FILEMAX;
    }
    const char *p = text, *end = text + n;
    // The mark is skipped as well as noted, or its three bytes would become part of the first
    // line's key and that key would not be found.
    if (n >= 3 && !memcmp(p, "\xEF\xBB\xBF", 3)) {
        r.utf8 = true;
        p += 3;
    }
    while (p < end) {
        // A last line without a line end runs to the end of the file and is read like the others.
        const char *eol = (const char *)memchr(p, '\n', (size_t)(end - p));
        const char *next = eol ? eol + 1 : end;
        size_t len = (size_t)((eol ? eol : end) - p);
        // For files with CR LF line ends: a CR left on would hide a closing quote from unescape
        // and end up in the text.
        if (len && p[len - 1] == '\r')
            len--;
        r.lineno++;
        // Checked here because the steps after this treat the text as a C string. The line has
        // already been counted, so later problems keep their right numbers.
        if (memchr(p, 0, len))
            problem(r, "a line holds a zero byte and is not read");
        else
            oneline(r, p, len);
        p = next;
    }
    // Done once the whole file is read, so that of a key set twice the runtime gets only the text
    // that holds. Keys the file left out stay as resettexts set them.
    for (const auto &k : KITTEXTS)
        if (given[k.tx])
            setkittext(k.kt, given[k.tx]);
    return problems->count;
}

// Returns out, so the call can stand as an argument of logevent. One problem reads "1 problem, ...
// lists it", three read "3 problems, ... lists them".
const char *textsline(const char *path, int count, char *out, size_t len)
{
    snprintf(out, len, "%.300s: %d problem%s, `tallyhold-admin texts` lists %s", path, count,
             count == 1 ? "" : "s", count == 1 ? "it" : "them");
    return out;
}

// ---- a texts file from the table ------------------------------------------------------------

void writeescaped(const char *text, void (*put)(const char *s, size_t n, void *arg), void *arg)
{
    for (const char *p = text; *p; p++) {
        uint8_t c = (uint8_t)*p;
        // e[1] staying 0 marks a byte that needs no escape. A line feed is 10, and 10 + 64 is 'J',
        // so it goes out as ^J.
        char e[3] = {'^', 0, 0};
        if (c == '^')
            e[1] = '^';
        else if (c < 0x20 || c == 0x7f)
            e[1] = c == 0x7f ? '?' : (char)(c + '@');
        // put gets a length with each piece and must use it: the single byte is passed from inside
        // text, with no 0 after it. Bytes from 0x80 up go out unchanged, in the code page the text
        // is held in.
        if (e[1])
            put(e, 2, arg);
        else
            put(p, 1, arg);
    }
}
