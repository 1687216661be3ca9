// The door's log. Every line is built whole in one buffer and sent with one
// write on a descriptor opened with O_APPEND: the kernel puts each such
// write at the end of the file as one piece, so lines of doors on many nodes
// never interleave. The texts are the ballot files' PC characters, written
// as UTF-8 for the sysop's tools; control bytes show as their pictures, so
// no name or text can break a line in two.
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

int logfd = -1;

static cfgproblems problems;  // of the settings file, logged once start-up knows the caller

// One whole line of the log: the local time, the node, the caller, text.
static int logline(char *line, size_t len, const char *text)
{
    struct tm tm;
    plat_localtime(plat_time(), &tm);
    int n = snprintf(line, len, "%04d-%02d-%02d %02d:%02d:%02d node %u user %u ",
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     (unsigned)node_num, (unsigned)user_number);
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

void logevent(const char *fmt, ...)
{
    if (logfd < 0)
        return;
    char text[512];
    FORMATARGS(text, fmt);
    char line[2048];
    int n = logline(line, sizeof line, text);
    // a failed or short write loses this line only; the caller goes on
    (void)plat_append(logfd, line, (size_t)n);
}

// A hang-up or the host's SIGTERM ends the door inside the signal handler,
// where neither stdio nor the time zone may be used: the two lines are made
// at start-up, and the handler writes only the time into them, from the
// offset from UTC of that moment.
static char hupline[1024], termline[1024];
static int huplen, termlen;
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
    char *line = sig == SIGHUP ? hupline : termline;
    int len = sig == SIGHUP ? huplen : termlen;
    if (logfd < 0 || len <= 0)
        return;
    stamp(plat_time(), line);
    (void)plat_append(logfd, line, (size_t)len);
}

static bool failed;  // the start-up failure is in the log already

static void logended(int status)
{
    if (status == 0)
        logevent("door ended");
    else if (!failed)
        logevent("door ended, exit status %d", status);
}

// The start-up failure's message on one line: no bell, its lines joined.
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
    for (int i = 0; i < problems.count && i < CFG_PROBLEMS; i++)
        logevent("warning: %s", problems.line[i]);
    problems.count = 0;
    logevent("start-up failed: %s", text);
    failed = true;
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

void startsettings()
{
    char path[600];
    // --config names a file as the sysop sees it from where he starts the door
    if (cfg_given)
        snprintf(path, sizeof path, "%s", cfg_path);
    else
        inballot(cfg_path, path, sizeof path);
    if (readsettings(path, &problems) < 0 || !cfg_logfile[0])
        return;
    inballot(cfg_logfile, path, sizeof path);
    logfd = plat_open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (logfd < 0)
        return;  // no log: the door goes on without one
    plat_atend(logended);
    onstartfail = logfailed;
}

void logstarted()
{
    for (int i = 0; i < problems.count && i < CFG_PROBLEMS; i++)
        logevent("warning: %s", problems.line[i]);
    if (problems.count > CFG_PROBLEMS)
        logevent("warning: %s: %d problems more", cfg_path, problems.count - CFG_PROBLEMS);
    problems.count = 0;
    if (logfd < 0)
        return;  // without a log the time zone is never loaded, nor the two lines made
    logevent("door started");
    struct tm tm;
    long now = plat_time();
    plat_localtime(now, &tm);
    utcoffset = tm.tm_gmtoff;
    huplen = logline(hupline, sizeof hupline, "door ended on a hang-up");
    termlen = logline(termline, sizeof termline, "door ended, stopped by SIGTERM");
    plat_atsignal(logsignal);
}
