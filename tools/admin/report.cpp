// report: the results of the questions, as the door shows them, in five
// forms: a plain table for a terminal, CSV and JSON for other programs, a
// web page (html.cpp; all four UTF-8), and an ANSI bulletin in the callers'
// code page for a host to show at logon.
//
// Counts and percentages are the door's: an answer's count from its count
// record, the question's total the sum of all 20 counts, the percentage
// percent() of listing.cpp. Only answers with a text are listed, as in the
// door. Ctrl-A colour codes in a text are the door's colours, not text, and
// are left out.
//
// The bulletin and the web page are for callers, so they keep back what the
// door keeps back: a question whose results wait for the caller's vote or
// for the close is shown without its counts until it closes (a page cannot
// know who has voted), and a question with a minimum level is left out,
// unless --level N makes them for callers of level N, or --all for the
// sysop. Text, CSV and JSON are the sysop's and show every count.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin.h"
#include "cp437.h"
#include "doorkit.h"
#include "platform.h"
#include "results.h"
#include "texts.h"

const char HELD[] = "Results once voting has closed";

// The text as a caller sees it: each Ctrl-A and the code letter after it go.
void dropcodes(char *s)
{
    char *out = s;
    for (char *p = s; *p; p++) {
        if (*p == 1) {
            if (!p[1])
                break;
            p++;
            continue;
        }
        *out++ = *p;
    }
    *out = 0;
}

static result readresult(int number)
{
    result r = {};
    r.number = number;
    readq(number, r.text);
    dropcodes(r.text);
    readmeta(number, &r.meta);
    r.hasmeta = hasmeta(&r.meta);
    dropcodes(r.meta.authorname);
    r.closed = readclosed(number) || meta_closed(&r.meta, plat_time());
    voter_tally t;
    readvoters(number, &t);
    r.voters = t.voters;
    readtotals(number);
    for (int k = 0; k < BAL_ANSWERS; k++)
        r.total += totals[k];
    for (int k = 1; k <= BAL_ANSWERS; k++) {
        answerline a = {};
        a.number = k;
        reada(number, k, a.text);
        if (!a.text[0])
            continue;
        dropcodes(a.text);
        a.count = totals[k - 1];
        r.answers.push_back(a);
    }
    // a league question: the league's totals, as the door shows them
    uint8_t slot[BAL_QSLOT];
    if (cfg_league[0] && get_slot(number, slot) == 0 && league_of(number, slot, &r.lg) == 1) {
        r.league = true;
        int64_t shown[BAL_ANSWERS], total = 0;
        league_sums(totals, &r.lg, shown);
        for (int k = 0; k < BAL_ANSWERS; k++)
            total += shown[k];
        r.total = (int32_t)std::min<int64_t>(total, INT32_MAX);
        for (answerline &a : r.answers)
            a.count = (int)std::min<int64_t>(shown[a.number - 1], INT32_MAX);
    }
    return r;
}

void leagueline(const result &r, bool counts, char *out, size_t len)
{
    char board[LG_BOARDNAME], age[64];
    league_board(&r.lg, board);
    if (!counts)
        snprintf(out, len, "Asked on %s", board);
    else if (r.lg.boards == 0 || r.lg.oldest == 0)
        snprintf(out, len,
                 "Asked on %s, votes from this board only: no other board has "
                 "reported yet",
                 board);
    else {
        agetext(plat_time() - (long)r.lg.oldest, age, sizeof age);
        snprintf(out, len, "Asked on %s, votes from %u boards, the latest report %s old", board,
                 1u + r.lg.boards, age);
    }
}

// Each byte as its glyph, control bytes as their pictures, so no report
// carries a control byte out of the files.
utf8 u8(const char *cp437)
{
    utf8 u;
    size_t n = 0;
    for (const char *p = cp437; *p; p++)
        n += (size_t)cp437_picture((uint8_t)*p, u.s + n);
    u.s[n] = 0;
    return u;
}

void about(const result &r, char *out, size_t len)
{
    aboutline(&r.meta, u8(r.meta.authorname).s, plat_time(), out, len);
}

const char *plural(long n, const char *one, const char *many)
{
    return n == 1 ? one : many;
}

// ---- text: a table for a terminal --------------------------------------------------
//
//   Question 1: Which editor do you use?
//      1  vi        3   60%
//      2  emacs     2   40%
//         Total     5   (5 voters)

static int digits(long n)
{
    char buf[24];
    return snprintf(buf, sizeof buf, "%ld", n);
}

// A past poll's title names its place in the archive, the number it held
// and the day it was archived.
static void pasttitle(const result &r, char *out, size_t len)
{
    char day[40];
    showdate(r.archived, false, day, sizeof day);
    snprintf(out, len, "Past poll %u (question %d, archived %s)", (unsigned)r.serial, r.number,
             day);
}

static void report_text(const std::vector<result> &rs)
{
    if (rs.empty())
        printf("There are no questions\n");
    for (size_t i = 0; i < rs.size(); i++) {
        const result &r = rs[i];
        if (i > 0)
            printf("\n");
        char past[120];
        if (r.serial) {
            pasttitle(r, past, sizeof past);
            printf("%s: %s\n", past, u8(r.text).s);
        } else {
            printf("Question %d%s: %s\n", r.number, r.closed ? " (closed)" : "", u8(r.text).s);
        }
        if (r.hasmeta) {
            char line[ABOUT];
            about(r, line, sizeof line);
            printf("      %s\n", line);
        }
        if (r.league) {
            char line[ABOUT];
            leagueline(r, true, line, sizeof line);
            printf("      %s\n", u8(line).s);
        }
        // one column for the texts and one for the counts, as wide as the
        // widest in this question; a code page 437 byte is one column
        int tw = 5, cw = digits(r.total);
        for (const answerline &a : r.answers) {
            tw = std::max(tw, (int)strlen(a.text));
            cw = std::max(cw, digits(a.count));
        }
        for (const answerline &a : r.answers) {
            utf8 t = u8(a.text);
            int pad = tw - (int)strlen(a.text);
            printf("  %2d  %s%*s  %*d  %3d%%\n", a.number, t.s, pad, "", cw, a.count,
                   percent(a.count, r.total));
        }
        // a league question's voters are this board's: the others send counts only
        printf("      %-*s  %*ld  (%d %s%s)\n", tw, "Total", cw, (long)r.total, r.voters,
               plural(r.voters, "voter", "voters"), r.league ? " here" : "");
    }
}

// ---- csv: RFC 4180, CR LF, one header line, one row per answer ---------------------

// A text cell: a spreadsheet takes one that starts with =, +, - or @ for a
// formula (a caller's write-in "=HYPERLINK(...)" would run on the sysop's
// machine), so such a cell starts with an apostrophe, the mark of a text
// that a spreadsheet keeps to itself. Our own numbers are never negative
// and are not written through here.
static void csvfield(const char *s)
{
    const char *inert = strchr("=+-@", s[0]) && s[0] ? "'" : "";
    if (!strpbrk(s, ",\"\r\n")) {
        printf("%s%s", inert, s);
        return;
    }
    printf("\"%s", inert);
    for (const char *p = s; *p; p++) {
        if (*p == '"')
            putchar('"');
        putchar(*p);
    }
    putchar('"');
}

// What a question keeps beyond its texts, in the columns after the first
// seven, which stay where scripts of old find them; empty for a question
// that has none.
static void csvmeta(const result &r)
{
    if (!r.hasmeta) {
        fputs(",,,,,,,,", stdout);
        return;
    }
    const qmeta &m = r.meta;
    char added[40] = "", closes[40] = "";
    if (m.added)
        isodate(m.added, added, sizeof added);
    if (m.closes)
        isodate(m.closes, closes, sizeof closes);
    putchar(',');
    csvfield(u8(m.authorname).s);
    printf(",%u,%s,%s,%d,%d,%d,%s", (unsigned)m.author, added, closes, m.level,
           m.options & QO_WRITEINS ? 1 : 0, m.options & QO_CHANGES ? 1 : 0,
           resultsword(meta_results(&m)));
}

// With --archive the rows of the past polls follow, and two columns more
// say which rows they are: the past poll's place and when it was archived,
// empty on a question's rows.
static void report_csv(const std::vector<result> &rs, bool archive)
{
    bool meta = std::any_of(rs.begin(), rs.end(), [](const result &r) { return r.hasmeta; });
    bool league = std::any_of(rs.begin(), rs.end(), [](const result &r) { return r.league; });
    printf("question,question_text,answer,answer_text,count,percent,closed%s%s%s\r\n",
           meta || archive ? ",author,user,added,closes,level,write_ins,changes,results" : "",
           archive ? ",past_poll,archived" : "", league ? ",league" : "");
    meta = meta || archive;
    for (const result &r : rs) {
        for (const answerline &a : r.answers) {
            printf("%d,", r.number);
            csvfield(u8(r.text).s);
            printf(",%d,", a.number);
            csvfield(u8(a.text).s);
            printf(",%d,%d,%d", a.count, percent(a.count, r.total), r.closed ? 1 : 0);
            if (meta)
                csvmeta(r);
            if (archive && r.serial) {
                char when[40];
                isodate(r.archived, when, sizeof when);
                printf(",%u,%s", (unsigned)r.serial, when);
            } else if (archive) {
                fputs(",,", stdout);
            }
            if (league) {
                char line[ABOUT] = "";
                if (r.league)
                    leagueline(r, true, line, sizeof line);
                putchar(',');
                csvfield(u8(line).s);
            }
            printf("\r\n");
        }
    }
}

// ---- json: one line, in the spacing most JSON writers use ---------------------------

static void jsonstring(const char *s)
{
    putchar('"');
    for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
        if (*p == '"' || *p == '\\')
            printf("\\%c", *p);
        else if (*p < 0x20)
            printf("\\u%04x", *p);
        else
            putchar(*p);
    }
    putchar('"');
}

static void jsondate(const char *key, uint32_t t)
{
    char when[40];
    if (!t) {
        printf(", \"%s\": null", key);
        return;
    }
    isodate(t, when, sizeof when);
    printf(", \"%s\": \"%s\"", key, when);
}

// Only for a question that has it: one without reads as before.
static void jsonmeta(const qmeta &m)
{
    printf(", \"author\": ");
    if (m.authorname[0])
        jsonstring(u8(m.authorname).s);
    else
        printf("null");
    printf(", \"user\": %u", (unsigned)m.author);
    jsondate("added", m.added);
    jsondate("closes", m.closes);
    printf(", \"level\": %d, \"write_ins\": %s, \"changes\": %s, \"results\": \"%s\"",
           m.level, m.options & QO_WRITEINS ? "true" : "false",
           m.options & QO_CHANGES ? "true" : "false", resultsword(meta_results(&m)));
}

static void json_results(const std::vector<result> &rs)
{
    for (size_t i = 0; i < rs.size(); i++) {
        const result &r = rs[i];
        printf("%s{", i ? ", " : "");
        if (r.serial) {
            printf("\"past_poll\": %u", (unsigned)r.serial);
            jsondate("archived", r.archived);
            printf(", ");
        }
        printf("\"number\": %d, \"text\": ", r.number);
        jsonstring(u8(r.text).s);
        printf(", \"closed\": %s", r.closed ? "true" : "false");
        if (r.hasmeta)
            jsonmeta(r.meta);
        if (r.league) {
            char board[LG_BOARDNAME], line[ABOUT];
            league_board(&r.lg, board);
            leagueline(r, true, line, sizeof line);
            printf(", \"league\": {\"board\": ");
            jsonstring(u8(board).s);
            printf(", \"boards\": %u", 1u + r.lg.boards);
            jsondate("oldest_report", r.lg.boards ? r.lg.oldest : 0);
            printf(", \"line\": ");
            jsonstring(u8(line).s);
            printf("}");
        }
        printf(", \"voters\": %d, \"total\": %ld, \"answers\": [", r.voters, (long)r.total);
        for (size_t j = 0; j < r.answers.size(); j++) {
            const answerline &a = r.answers[j];
            printf("%s{\"number\": %d, \"text\": ", j ? ", " : "", a.number);
            jsonstring(u8(a.text).s);
            printf(", \"count\": %d, \"percent\": %d}", a.count, percent(a.count, r.total));
        }
        printf("]}");
    }
}

// The past polls, with --archive, in an array of their own after the
// questions, newest first.
static void report_json(const std::vector<result> &rs, const std::vector<result> *past)
{
    printf("{\"questions\": [");
    json_results(rs);
    printf("]");
    if (past) {
        printf(", \"past_polls\": [");
        json_results(*past);
        printf("]");
    }
    printf("}\n");
}

// ---- ansi: a logon bulletin ---------------------------------------------------------
//
// Written through the door's own output, so its colours are the door's Ctrl-A
// codes turned into the door's ANSI sequences, its lines end in CR LF, and
// its texts stay in code page 437, or become UTF-8 on the way out as they do
// for a caller with --utf8. Each answer gets a bar of 50 cells, one full
// block for every 2 percent, the rest in light shade.

enum { RB_CELLS = 50, RB_FULL = 0xDB, RB_SHADE = 0xB0 };

static void bulletin_cells(const char *colour, uint8_t cell, int n)
{
    if (n == 0)
        return;
    char cells[RB_CELLS + 1];
    memset(cells, cell, (size_t)n);
    cells[n] = 0;
    bputs(colour);
    bputs(cells);
}

static void bulletin_bar(int pct)
{
    int full = std::clamp(pct, 0, 100) * RB_CELLS / 100;
    bputs("      ");
    bulletin_cells("\1n\1h\1g", RB_FULL, full);
    bulletin_cells("\1n\1h\1k", RB_SHADE, RB_CELLS - full);
}

// Each colour starts from normal white (^AN), since high intensity outlives
// a change of colour.
static void ansi_results(const std::vector<result> &rs)
{
    for (const result &r : rs) {
        outchar('\n');
        bputs("\1n\1h\1r");
        if (r.serial) {
            char past[120];
            pasttitle(r, past, sizeof past);
            bputs(past);
        } else {
            rprintf("%d", r.number);
        }
        bputs("\1w: \1y");
        bputs(r.text);
        outchar('\n');
        if (r.hasmeta) {
            char line[ABOUT];  // in the callers' code page, as the name is
            aboutline(&r.meta, r.meta.authorname, plat_time(), line, sizeof line);
            bputs("\1n\1c      ");
            bputs(line);
            outchar('\n');
        }
        if (r.league) {
            // the door's own lines, under the bulletin's about line
            char board[LG_BOARDNAME];
            league_board(&r.lg, board);
            const txfield f[] = {{"board", board}};
            bputs("\1n      ");
            bputf(TX_LGASKEDON, f, 1);
            if (!r.held && (r.lg.boards == 0 || r.lg.oldest == 0)) {
                bputs("\1n      ");
                bputx(TX_LGONLYHERE);
            } else if (!r.held) {
                char boards[12], age[64];
                snprintf(boards, sizeof boards, "%u", 1u + r.lg.boards);
                agetext(plat_time() - (long)r.lg.oldest, age, sizeof age);
                const txfield g[] = {{"boards", boards}, {"age", age}};
                bputs("\1n      ");
                bputf(TX_LGVOTES, g, 2);
            }
        }
        for (const answerline &a : r.answers) {
            bputs("\1n\1r");
            rprintf("%4d", a.number);
            bputs("\1w: \1g");
            bputs(a.text);
            outchar('\n');
            if (r.held)
                continue;
            int pct = percent(a.count, r.total);
            bulletin_bar(pct);
            bputs("\1n\1h\1w");
            rprintf("  %3d%%", pct);
            bputs("\1n\1w");
            rprintf("  %d", a.count);
            outchar('\n');
        }
        if (r.held) {
            bputs("\1n\1y      ");
            bputs(HELD);
            outchar('\n');
            continue;
        }
        bputs("\1n\1c      Total: ");
        rprintf("%ld %s from %d %s%s", (long)r.total, plural(r.total, "vote", "votes"), r.voters,
                plural(r.voters, "voter", "voters"), r.league ? " here" : "");
        outchar('\n');
        if (r.closed && !r.serial) {
            bputs("\1n\1h\1r      This question is closed");
            outchar('\n');
        }
    }
}

static void report_ansi(const std::vector<result> &rs, const std::vector<result> *past, bool utf8)
{
    plat_utf8(utf8);
    user_misc = UM_ANSI | UM_COLOR;
    user_rows = 0;  // no page pauses: the host shows the bulletin
    curatr = 0;     // each bulletin starts from a terminal in no known colour
    bputs("\1n\1h\1rVoting Results:");
    outchar('\n');
    if (rs.empty()) {
        outchar('\n');
        bputs("\1n\1rThere are no questions available to vote on");
        outchar('\n');
    }
    ansi_results(rs);
    if (past) {
        outchar('\n');
        bputs("\1n\1h\1rPast Polls:");
        outchar('\n');
        if (past->empty()) {
            outchar('\n');
            bputs("\1n\1rThere are no past polls");
            outchar('\n');
        }
        ansi_results(*past);
    }
    bputs("\1n");
    plat_flush();
    if (!plat_carrier())  // the output could not be written
        die("cannot write standard output");
}

// ---- the command --------------------------------------------------------------------

static void writereport(const std::vector<int> &numbers, bool forcallers, bool open,
                        bool archive, const char *format, const char *charset);

int cmd_report(int argc, char **argv)
{
    enum { FORMAT = 256, CHARSET, LEVEL, ALL, OUTPUT, OPEN, NOWAIT, ARCHIVE };
    static const option OPTS[] = {
        {"archive", no_argument, nullptr, ARCHIVE},
        {"format", required_argument, nullptr, FORMAT},
        {"charset", required_argument, nullptr, CHARSET},
        {"level", required_argument, nullptr, LEVEL},
        {"all", no_argument, nullptr, ALL},
        {"output", required_argument, nullptr, OUTPUT},
        {"open", no_argument, nullptr, OPEN},
        {"nowait", no_argument, nullptr, NOWAIT},
        {nullptr, 0, nullptr, 0},
    };
    const char *format = "text", *charset = nullptr, *output = nullptr;
    long level = -1;
    bool all = false, open = false, nowait = false, archive = false;
    std::vector<int> numbers;
    for (int c; (c = cmdopt("report", argc, argv, OPTS)) != OPT_END;) {
        if (c == FORMAT)
            format = optarg;
        else if (c == CHARSET)
            charset = optarg;
        else if (c == ALL)
            all = true;
        else if (c == OUTPUT && !*(output = optarg))
            usage("report: --output needs a file");
        else if (c == OPEN)
            open = true;
        else if (c == NOWAIT)
            nowait = true;
        else if (c == ARCHIVE)
            archive = true;
        else if (c == LEVEL && (level = wholenumber(optarg, 0, 127)) < 0)
            usage("report: --level wants a security level, 0 to 127");
        else if (c != LEVEL && c != OUTPUT)
            numbers.push_back(argnumber(optarg));
    }
    // the other formats are UTF-8 always: the bulletin alone goes to callers
    if (charset && strcmp(charset, "cp437") != 0 && strcmp(charset, "utf8") != 0)
        usage("report: no character set %s (cp437 or utf8)", charset);
    if (charset && strcmp(format, "ansi") != 0)
        usage("report: --charset is for --format ansi");
    static const char *const FORMATS[] = {"text", "csv", "json", "ansi", "html"};
    if (std::none_of(std::begin(FORMATS), std::end(FORMATS),
                     [&](const char *f) { return !strcmp(f, format); }))
        usage("report: no format %s (text, csv, json, ansi or html)", format);
    bool forcallers = !strcmp(format, "ansi") || !strcmp(format, "html");
    if ((all || level >= 0) && !forcallers)
        usage("report: --%s is for --format ansi and html", all ? "all" : "level");
    if (all && level >= 0)
        usage("report: --all or --level, not both");
    if (nowait && !output)
        usage("report: --nowait is for --output");
    forcallers = forcallers && !all;
    user_ml = (int8_t)(level < 0 ? 0 : level);  // the callers it is for, as the door tests them
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

    // FILE as the sysop's shell names it, before -C's folder is entered
    std::string path = output ? output : "";
    char cwd[1024];
    if (output && output[0] != '/' && plat_getcwd(cwd, sizeof cwd) == 0)
        path = std::string(cwd) + "/" + output;
    loadsettings(nullptr);  // [league] name: a league question's counts are the league's
    openballots(AD_READ);
    auto write = [&]() { writereport(numbers, forcallers, open, archive, format, charset); };
    if (output)
        reportto(path.c_str(), nowait, write);
    else
        write();
    if (!output && strcmp(format, "ansi") != 0)
        endoutput();
    return 0;
}

// One report of the questions asked for, read afresh, on standard output.
static void writereport(const std::vector<int> &numbers, bool forcallers, bool open,
                        bool archive, const char *format, const char *charset)
{
    std::vector<result> rs;
    char question[BAL_QTEXT];
    for (int n = 1; n <= BAL_QUESTIONS; n++) {
        bool asked = std::binary_search(numbers.begin(), numbers.end(), n);
        if (!numbers.empty() && !asked)
            continue;
        readq(n, question);
        if (!question[0]) {
            if (asked)
                die("there is no question %d", n);
            continue;
        }
        result r = readresult(n);
        if ((forcallers && !meta_visible(&r.meta)) || (open && r.closed))
            continue;
        // "voted" waits for the close here: nobody in particular reads a bulletin
        r.held = forcallers && !resultsshown(&r.meta, r.closed, false);
        rs.push_back(r);
    }
    std::vector<result> past;
    pastfile info;
    if (archive)
        past = readpast(forcallers, &info);
    const std::vector<result> *pastp = archive ? &past : nullptr;
    if (!strcmp(format, "ansi")) {
        report_ansi(rs, pastp, charset && !strcmp(charset, "utf8"));
    } else if (!strcmp(format, "csv")) {
        rs.insert(rs.end(), past.begin(), past.end());
        report_csv(rs, archive);
    } else if (!strcmp(format, "json")) {
        report_json(rs, pastp);
    } else if (!strcmp(format, "html")) {
        report_html(rs, pastp);
    } else {
        if (archive) {
            // the questions, then the past polls under their heading
            report_text(rs);
            printf("\nPast polls:\n");
            if (past.empty()) {
                printf("There are no past polls\n");
            } else {
                printf("\n");
                report_text(past);
            }
        } else {
            report_text(rs);
        }
    }
}
