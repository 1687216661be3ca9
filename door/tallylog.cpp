// The door's log. Every line is built whole in one buffer and sent with one
// write on a descriptor opened with O_APPEND: the kernel puts each such
// write at the end of the file as one piece, so lines of doors on many nodes
// never interleave. The texts are the ballot files' PC characters, written
// as UTF-8 for the sysop's tools; control bytes show as their pictures, so
// no name or text can break a line in two. Every way a door ends has its
// own last line, and the log is only ever a regular file, never a FIFO or a
// device that could hold the door's start.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>

#include "cp437.h"
#include "doorkit.h"
#include "platform.h"
#include "settings.h"
#include "tallylog.h"
#include "texts.h"

int logfd = -1;

static int problems;       // of the settings file, logged once start-up knows the caller
static char lognote[700];  // why the log is not where the settings put it
static int textproblems;   // of the texts file, logged with those
static char textspath[600];

// One whole line of the log: the local time, the node, the caller, text.
// Until the drop file is read the node is the command line's, if it gave one.
static int logline(char *line, size_t len, const char *text)
{
    struct tm tm;
    plat_localtime(plat_time(), &tm);
    int n = snprintf(line, len, "%04d-%02d-%02d %02d:%02d:%02d node %u user %u ", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     (unsigned)(node_num ? node_num : arg_node), (unsigned)user_number);
    auto add = [&](const char *s) {
        for (; *s && n < (int)len - 4; s++)
            n += cp437_picture((uint8_t)*s, line + n);
    };
    add(user_name);
    add(": ");
    add(text);
    line[n++] = '\n';
    return n;
}

// A full disk takes part of a line: the file then ends inside it. The next
// line this door writes begins with the line end the cut one lacks, so a cut
// line stays a line of its own and the next is whole after it. (A line of
// another node's door written between them would still follow the cut one
// on its line: only a read of the file's end before every write could tell,
// and that costs each vote a round trip on a network file system.)
static volatile sig_atomic_t cut;

// Writes line[1..n] (line[0] is free for the line end of a cut line).
static void logwrite(char *line, int n)
{
    line[0] = '\n';
    const char *from = cut ? line : line + 1;
    size_t len = (size_t)n + (cut ? 1 : 0);
    long done = plat_append(logfd, from, len);
    if (done > 0) {
        cut = (size_t)done < len;
        if (cut && plat_append(logfd, "\n", 1) == 1)
            cut = 0;  // room for the line end at once: the cut line is ended now
    }
    // whatever failed loses this line only; the caller goes on
}

void logevent(const char *fmt, ...)
{
    if (logfd < 0)
        return;
    char text[512];
    FORMATARGS(text, fmt);
    char line[2048];
    int n = logline(line + 1, sizeof line - 1, text);
    logwrite(line, n);
}

// The signals that end the door inside their handler, where neither stdio
// nor the time zone may be used: their lines are made at start-up, and the
// handler writes only the time into them, from the offset from UTC of that
// moment. The crashes are named by their signal (a kill with one looks the
// same). The texts are apart from the lines: their addresses, relocated at
// every start, then share a page with other constants, and the lines stay
// untouched zeros until a log is kept.
struct sigtext {
    int sig;
    const char *text;
};
// clang-format off
static const sigtext SIGTEXTS[] = {
    {SIGHUP, "door ended on a hang-up (SIGHUP)"},
    {SIGTERM, "door ended, stopped by SIGTERM"},
    {SIGQUIT, "door ended, stopped by SIGQUIT"},
    {SIGSEGV, "door ended, killed by SIGSEGV"},
    {SIGBUS, "door ended, killed by SIGBUS"},
    {SIGFPE, "door ended, killed by SIGFPE"},
    {SIGILL, "door ended, killed by SIGILL"},
    {SIGABRT, "door ended, killed by SIGABRT"},
};
// clang-format on
enum { SIGLINES = sizeof SIGTEXTS / sizeof SIGTEXTS[0] };
struct sigline {
    char line[1024];  // line[0] for the line end of a cut line, as in logwrite
    int len;
};
static sigline siglines[SIGLINES];
static long utcoffset;

static void digits(char *out, long value, int width)
{
    for (int i = width - 1; i >= 0; i--, value /= 10)
        out[i] = (char)('0' + value % 10);
}

// "YYYY-MM-DD HH:MM:SS" of calendar seconds t in the zone utcoffset gives,
// by the civil calendar's arithmetic alone
static void stamp(long t, char *out)
{
    t += utcoffset;
    long days = t / 86400, secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        days--;
    }
    days += 719468;  // from 1970-01-01 to the 400-year era that starts 0000-03-01
    long era = (days >= 0 ? days : days - 146096) / 146097;
    long doe = days - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long day = doy - (153 * mp + 2) / 5 + 1;
    long month = mp < 10 ? mp + 3 : mp - 9;
    long year = yoe + era * 400 + (month <= 2);
    digits(out, year, 4);
    digits(out + 5, month, 2);
    digits(out + 8, day, 2);
    digits(out + 11, secs / 3600, 2);
    digits(out + 14, secs / 60 % 60, 2);
    digits(out + 17, secs % 60, 2);
}

static void logsignal(int sig)
{
    for (int i = 0; i < SIGLINES; i++) {
        sigline &l = siglines[i];
        if (SIGTEXTS[i].sig != sig || logfd < 0 || l.len <= 0)
            continue;
        stamp(plat_time(), l.line + 1);
        const char *from = cut ? l.line : l.line + 1;
        (void)plat_append(logfd, from, (size_t)l.len + (cut ? 1 : 0));
    }
}

static void logended(int status, const char *why)
{
    if (why)
        logevent("%s", why);
    else if (status == 0)
        logevent("door ended");
    else
        logevent("door ended, exit status %d", status);
}

// What start-up found wrong in the settings: one line, the sysop's tool
// lists them.
static void logproblems()
{
    char line[CFG_LINE];
    if (problems > 0)
        logevent("warning: %s", problemsline(cfg_path, problems, line, sizeof line));
    if (lognote[0])
        logevent("warning: %s", lognote);
    if (textproblems > 0)
        logevent("warning: %s", textsline(textspath, textproblems, line, sizeof line));
    problems = 0;
    textproblems = 0;
    lognote[0] = 0;
}

// A start-up failure is a door that started and ended: its lines carry the
// node and the caller as far as start-up knew them. The message on one
// line: no bell, its lines joined.
static void logfailed(const char *msg)
{
    char text[512];
    size_t n = 0;
    for (const char *p = msg; *p && n < sizeof text - 3; p++) {
        if (*p == '\a' || *p == '\r')
            continue;
        if (*p == '\n') {
            if (n && p[1]) {
                text[n++] = ';';
                text[n++] = ' ';
            }
            continue;
        }
        text[n++] = *p;
    }
    text[n] = 0;
    logproblems();
    logevent("door started");
    logevent("start-up failed: %s", text);
}

// A name in the ballot directory: start-up enters the -C directory only
// after the settings are read and the log is open, so both are found there
// now. A path from the root, or with no -C, stands as it is.
static void inballot(const char *name, char *out, size_t len)
{
    if (arg_ballot[0] && name[0] != '/')
        snprintf(out, len, "%s/%s", arg_ballot, name);
    else
        snprintf(out, len, "%s", name);
}

int logopen(const char *path, const char *deflt)
{
    logfd = plat_openfile(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (logfd < 0 && (errno == EINVAL || errno == EISDIR) && strcmp(path, deflt) != 0) {
        snprintf(lognote, sizeof lognote,
                 "[log] file %.300s is not a regular file; the log is kept in %.300s", path, deflt);
        logfd = plat_openfile(deflt, O_WRONLY | O_APPEND | O_CREAT, 0644);
    }
    return logfd;
}

void startsettings()
{
    char path[600];
    // --config names a file as the sysop sees it from where he starts the door
    if (cfg_given)
        snprintf(path, sizeof path, "%s", cfg_path);
    else
        inballot(cfg_path, path, sizeof path);
    problems = readsettings(path, nullptr);
    if (problems >= 0 && cfg_textsfile[0]) {
        inballot(cfg_textsfile, textspath, sizeof textspath);
        textproblems = readtexts(textspath, nullptr);
    }
    if (problems < 0 || !cfg_logfile[0])
        return;
    char deflt[600];
    inballot(CFG_LOGDEFAULT, deflt, sizeof deflt);
    inballot(cfg_logfile, path, sizeof path);
    if (logopen(path, deflt) < 0)
        return;  // no log: the door goes on without one
    plat_atend(logended);
    onstartfail = logfailed;
}

void logstarted()
{
    logproblems();
    if (logfd < 0)
        return;  // without a log the time zone is never loaded, nor the two lines made
    logevent("door started");
    struct tm tm;
    long now = plat_time();
    plat_localtime(now, &tm);
    utcoffset = tm.tm_gmtoff;
    for (int i = 0; i < SIGLINES; i++)
        siglines[i].len =
            logline(siglines[i].line + 1, sizeof siglines[i].line - 1, SIGTEXTS[i].text);
    plat_atsignal(logsignal);
}
