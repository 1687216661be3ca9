// The door's log. Every line is built whole in one buffer and sent with one
// write on a descriptor opened with O_APPEND: the kernel puts each such
// write at the end of the file as one piece, so lines of doors on many nodes
// never interleave. The texts are the ballot files' PC characters, written
// as UTF-8 for the sysop's tools; control bytes show as their pictures, so
// no name or text can break a line in two.
#include <cerrno>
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

void logevent(const char *fmt, ...)
{
    if (logfd < 0)
        return;
    char text[512];
    FORMATARGS(text, fmt);
    struct tm tm;
    plat_localtime(plat_time(), &tm);
    char line[2048];
    int n = snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d node %u user %u ",
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, (unsigned)node_num, (unsigned)user_number);
    auto add = [&](const char *s) {
        for (; *s && n < (int)sizeof line - 4; s++)
            n += cp437_picture((uint8_t)*s, line + n);
    };
    add(user_name);
    add(": ");
    add(text);
    line[n++] = '\n';
    // a failed or short write loses this line only; the caller goes on
    (void)plat_append(logfd, line, (size_t)n);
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

void startsettings()
{
    if (readsettings(cfg_path, &problems) < 0 || !cfg_logfile[0])
        return;
    logfd = plat_open(cfg_logfile, O_WRONLY | O_APPEND | O_CREAT, 0644);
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
    logevent("door started");
}
