// tallyhold-admin: the ballot files of the voting door, from a shell.
//
//   tallyhold-admin [-C DIR] COMMAND [ARGS]
//
// This file: failures and the command line, opening the ballot files, and
// the commands that add and remove questions (init, add, delete, close,
// open). The results are in report.cpp, the checks and the recount in
// check.cpp, edit in edit.cpp.
//
// Exit status: 0 done; 1 something failed (or check found differences), with
// one line on standard error; 2 a command line it does not understand, or
// check could not check, with one line on standard error.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "admin.h"
#include "cp437.h"
#include "doorkit.h"
#include "options.h"
#include "platform.h"
#include "tallylog.h"

static const char VERSION[] = "tallyhold-admin (Kestrava Tallyhold) " TALLYHOLD_VERSION "\n";

static const char HELP[] =
    "usage: tallyhold-admin [-C DIR] [--config FILE] COMMAND [ARGS]\n"
    "The ballot files of the Kestrava Tallyhold door, in DIR (default: here), and\n"
    "its settings file (default: DIR's tallyhold.ini).\n"
    "\n"
    "  init                      create the ballot files, as the door's first run does\n"
    "  report [--format text|csv|json|ansi|html] [--charset cp437|utf8] [--archive]\n"
    "         [N...]             the results of every question, or of those numbered;\n"
    "                            --archive adds the past polls, newest first;\n"
    "                            ansi and html are for callers: [--level N] for callers\n"
    "                            of level N (default 0), --all for the sysop;\n"
    "                            --open: the open questions only; --output FILE [--nowait]:\n"
    "                            into FILE, whole or not at all, one writer at a time\n"
    "  check                     compare the counts with the voter records\n"
    "  recount [--apply]         show what makes the counts agree; --apply writes it\n"
    "  add [--number N] [--replace] [OPTIONS] QUESTION ANSWER...\n"
    "                            add a question with 1 to 20 answers; prints its number\n"
    "  set N OPTIONS             change what question N allows, who asked it and when\n"
    "  edit N [K] TEXT           change question N's text, or its answer K's, keeping\n"
    "                            the counts and voter records\n"
    "  drop N K                  remove question N's answer K, its count and its voter\n"
    "                            records; the answers after it move up one\n"
    "  delete N                  delete question N with its answers, counts and voters\n"
    "  close N, open N           stop or take up again the voting on question N\n"
    "  archive [N]               move closed question N into the past polls; alone,\n"
    "                            every question closed [results] archive_after days\n"
    "  config                    every setting, its value and where it came from\n"
    "  texts [FILE]              check a texts file (default: the settings' [texts] file)\n"
    "  texts --defaults          every text of the door, as a texts file to start from\n"
    "  league share N            share question N with the league ([league] settings)\n"
    "  league list | status      the league's questions; every board's last report\n"
    "  league accept|refuse|withdraw|close ID|N\n"
    "                            a league question (ADDRESS#SERIAL, or its number here)\n"
    "  league forget ADDRESS     a board gone: its counts leave the totals\n"
    "  league key                print a new random key for the league\n"
    "  league export, league import\n"
    "                            packets for the links into the outbound; those come in\n"
    "\n"
    "OPTIONS of add and set:\n"
    "  --closes DATE             voting closes then: YYYY-MM-DD (23:59 that day) or\n"
    "                            \"YYYY-MM-DD HH:MM\", local time; none: no closing date\n"
    "  --level N                 only callers of security level N and up see it (0: all)\n"
    "  --write-ins[=yes|no]      voters may write in answers of their own\n"
    "  --changes[=yes|no]        voters may change their votes until it closes\n"
    "  --results always|voted|closed\n"
    "                            when callers see the results\n"
    "  --author NAME, --user N   who asked it (add: Sysop, no user number)\n"
    "  --added DATE              when it was asked (add: now)\n"
    "\n"
    "Exit status: 0 done, 1 failed or check found differences,\n"
    "2 bad command line or check could not check.\n"
    "See tallyhold-admin(1).\n";

// ---- failures -------------------------------------------------------------------

static void say(const char *fmt, va_list ap)
{
    fputs("tallyhold-admin: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
}

int failstatus = AD_FAIL;

static const char *pendingtmp, *pendingkept;

void outputpending(const char *tmp, const char *kept)
{
    pendingtmp = tmp;
    pendingkept = kept;
}

void die(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    say(fmt, ap);
    va_end(ap);
    if (pendingtmp) {
        plat_unlink(pendingtmp);
        fprintf(stderr, "tallyhold-admin: %s is left as it was\n", pendingkept);
    }
    exit(failstatus);
}

void usage(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    say(fmt, ap);
    va_end(ap);
    exit(AD_USAGE);
}

// ---- the command line -----------------------------------------------------------

static const char *folder = "";  // the -C folder, for messages

const char *shown(const char *name)
{
    static char buf[1100];
    size_t len = strlen(folder);
    bool slash = len > 0 && folder[len - 1] == '/';
    snprintf(buf, sizeof buf, "%s%s%s", folder, len && !slash ? "/" : "", name);
    return buf;
}

long wholenumber(const char *s, long lo, long hi)
{
    char *end;
    errno = 0;
    long v = strtol(s, &end, 10);
    return errno != 0 || end == s || *end != 0 || v < lo || v > hi ? -1 : v;
}

int argnumber(const char *s)
{
    long v = wholenumber(s, 1, BAL_QUESTIONS);
    if (v < 0)
        usage("\"%s\" is not a question number (1 to %d)", s, BAL_QUESTIONS);
    return (int)v;
}

// argv holds the words after the command; the command's own word, argv[-1],
// stands where getopt_long expects the program's name.
int cmdopt(const char *cmd, int argc, char **argv, const option *opts)
{
    char name[64];
    int c = nextopt(argc + 1, argv - 1, OPT_INORDER, "", opts, name, sizeof name);
    switch (c) {
    case OPT_UNKNOWN: usage("%s: unknown option %s", cmd, name);
    case OPT_AMBIGUOUS: usage("%s: %s is short for more than one option", cmd, name);
    case OPT_NEEDSVALUE: usage("%s needs a value", name);
    case OPT_NOVALUE: usage("%s: %s takes no value", cmd, name);
    }
    return c;
}

void endoutput()
{
    if (fflush(stdout) != 0 || ferror(stdout))
        die("cannot write standard output: %s", strerror(errno));
}

// ---- the ballot files -------------------------------------------------------------

struct ballotfile {
    const char *name;
    long size;
    int *fd;
};

// in the order the door creates them
static const ballotfile BALLOTS[] = {
    {"ballotan.dat", BAL_ASIZE, &ballotan},
    {"ballotqn.dat", BAL_QSIZE, &ballotqn},
    {"ballottl.dat", BAL_TSIZE, &ballottl},
};

// The folder is entered only once the command line has been understood, so
// a usage error is one whatever the folder.
static void enterfolder()
{
    static bool entered;
    if (*folder && !entered && plat_chdir(folder) != 0)
        die("cannot work in %s: %s", folder, strerror(errno));
    entered = true;
}

static const char *configfile;  // --config FILE; else the folder's tallyhold.ini

const char *settingspath()
{
    static char path[sizeof cfg_path];
    if (!path[0]) {
        const char *name = configfile ? configfile : shown("tallyhold.ini");
        // cut short it would name another file
        if (snprintf(path, sizeof path, "%s", name) >= (int)sizeof path)
            die("settings file name too long: %s", name);
    }
    return path;
}

int loadsettings(cfgproblems *problems)
{
    return readsettings(settingspath(), problems);
}

// The sysop's changes go into the door's log beside the doors' own lines,
// as node 0, user 0, "tallyhold-admin": only where a settings file keeps a
// log, and, as in the door, a log that cannot be written stops nothing.
// Before the folder is entered, as the settings file is read.
int openlog()
{
    int problems = loadsettings(nullptr);
    if (problems < 0 || !cfg_logfile[0])
        return problems;
    logopen(logpath(), shown(CFG_LOGDEFAULT));
    snprintf(user_name, sizeof user_name, "tallyhold-admin");
    node_num = 0;
    user_number = 0;
    return problems;
}

const char *logpath()
{
    static char path[1100];
    snprintf(path, sizeof path, "%s", cfg_logfile[0] == '/' ? cfg_logfile : shown(cfg_logfile));
    return path;
}

void sayproblems(int problems)
{
    if (problems > 0) {
        char line[CFG_LINE];
        fprintf(stderr, "tallyhold-admin: %s\n",
                problemsline(settingspath(), problems, line, sizeof line));
    }
}

void openballots(int mode)
{
    enterfolder();
    for (const ballotfile &b : BALLOTS) {
        int kind = plat_filekind(b.name);
        if (kind == PK_NONE)
            die("%s is missing (tallyhold-admin init creates the ballot files)", shown(b.name));
        if (kind != PK_FILE)
            die("%s is not a file", shown(b.name));
        bool rw = mode == AD_WRITE || (mode == AD_LOCK && b.fd == &ballottl);
        int fd = plat_open(b.name, rw ? O_RDWR : O_RDONLY);
        if (fd < 0)
            die("cannot open %s: %s", shown(b.name), strerror(errno));
        int64_t size = plat_size(fd);
        if (size < 0)
            die("cannot read %s: %s", shown(b.name), strerror(errno));
        if (size < b.size)
            die("%s is short: %lld bytes, not %ld", shown(b.name), (long long)size, b.size);
        *b.fd = fd;
    }
}

static const char *tlname() { return shown(BALLOTS[2].name); }

// A command from a shell waits for the doors as long as they hold the
// question (Ctrl-C ends it); the door's bounded wait watches a caller's line,
// which a shell command has not.
void lockq(int number)
{
    if (plat_lockwait(ballottl, (int64_t)(number - 1) * BAL_TREC, BAL_TREC) != 0)
        die("cannot lock question %d in %s: %s", number, tlname(), strerror(errno));
}

void unlockq(int number)
{
    if (unlock_totals(number) != 0)
        die("cannot unlock question %d in %s: %s", number, tlname(), strerror(errno));
}

void syncballots()
{
    for (const ballotfile &b : BALLOTS)
        if (plat_datasync(*b.fd) != 0)
            die("cannot write %s: %s", shown(b.name), strerror(errno));
}

void readq(int number, char *question)
{
    if (get_question(number, question) != 0)
        die("cannot read %s: %s", shown(BALLOTS[1].name), strerror(errno));
}

void reada(int number, int k, char *answer)
{
    if (get_answer(number, k, answer) != 0)
        die("cannot read %s: %s", shown(BALLOTS[0].name), strerror(errno));
}

void readtotals(int number)
{
    if (get_totals(number) != 0)
        die("cannot read %s: %s", tlname(), strerror(errno));
}

void readvoters(int number, voter_tally *t)
{
    if (tally_voters(number, t) != 0) {
        char name[20];
        ansname(number, name, sizeof name);
        die("cannot read %s: %s", shown(name), strerror(errno));
    }
}

static uint8_t readmark(int number)
{
    int mark = get_mark(number);
    if (mark < 0)
        die("cannot read %s: %s", shown(BALLOTS[1].name), strerror(errno));
    return (uint8_t)mark;
}

bool readclosed(int number)
{
    return readmark(number) & QM_CLOSED;
}

bool present(int number)
{
    char question[BAL_QTEXT];
    readq(number, question);
    return question[0] != 0;
}

// ---- init ------------------------------------------------------------------------

static int cmd_init(int argc, char **)
{
    if (argc > 0)
        usage("init takes no arguments");
    enterfolder();
    for (const ballotfile &b : BALLOTS)
        if (ballot_exists(b.name, b.size) != 0)
            die("cannot create %s: %s", shown(b.name), strerror(errno));
    return 0;
}

// ---- add -------------------------------------------------------------------------

// One text from the command line, UTF-8, into the code page of the files,
// checked against the room of its field: longer is refused, never cut.
void fieldtext(const char *text, int room, const char *what, char *out)
{
    utf8dec d;
    int len = 0;
    const char *start = text;  // of the character being read
    for (const char *p = text; *p; p++) {
        uint8_t b = (uint8_t)*p;
        if (d.need == 0)
            start = p;
        else if ((b & 0xC0) != 0x80)
            die("%s is not UTF-8 text", what);  // a character cut short
        int32_t cp = utf8_feed(d, b);
        if (cp == UTF8_MORE)
            continue;
        if (cp == UTF8_BAD)
            die("%s is not UTF-8 text", what);
        int ch = cp437_fromchar((uint32_t)cp);
        if (ch < 0)
            die("%s: %.*s (U+%04X) is not in the PC character set", what, (int)(p + 1 - start),
                start, (unsigned)cp);
        if (ch < 0x20 || ch == 0x7F)
            die("%s holds a control character", what);
        if (len == room)
            die("%s is longer than %d characters", what, room);
        out[len++] = (char)ch;
    }
    if (d.need > 0)
        die("%s is not UTF-8 text", what);
    if (len == 0)
        die("%s is empty", what);
    out[len] = 0;
}

// The lowest number whose slot holds no question; 0 when all are taken.
static int freenumber()
{
    static uint8_t slots[BAL_QSIZE];
    if (get_questions(slots) != 0)
        die("cannot read %s: %s", shown(BALLOTS[1].name), strerror(errno));
    for (int n = 1; n <= BAL_QUESTIONS; n++)
        if (!slots[(n - 1) * BAL_QSLOT])
            return n;
    return 0;
}

static int cmd_add(int argc, char **argv)
{
    enum { NUMBER = 256, REPLACE };
    static const option OPTS[] = {
        {"number", required_argument, nullptr, NUMBER},
        {"replace", no_argument, nullptr, REPLACE},
        META_OPTIONS,
        {nullptr, 0, nullptr, 0},
    };
    int number = 0;
    bool replace = false;
    metachange mc = {};
    const char *texts[BAL_ANSWERS + 2];
    int ntexts = 0;
    for (int c; (c = cmdopt("add", argc, argv, OPTS)) != OPT_END;) {
        if (c == NUMBER)
            number = argnumber(optarg);
        else if (c == REPLACE)
            replace = true;
        else if (metaopt(c, &mc))
            continue;
        else if (ntexts == BAL_ANSWERS + 1)
            usage("add takes %d answers at most", BAL_ANSWERS);
        else
            texts[ntexts++] = optarg;
    }
    if (ntexts < 2)
        usage("add wants a question and 1 to %d answers", BAL_ANSWERS);
    char question[BAL_QTEXT];
    fieldtext(texts[0], BAL_QTEXT - 1, "the question", question);
    int answers = ntexts - 1;
    char answer[BAL_ANSWERS][BAL_ATEXT];
    for (int k = 1; k <= answers; k++) {
        char what[20];
        snprintf(what, sizeof what, "answer %d", k);
        fieldtext(texts[k], ans_room(k), what, answer[k - 1]);
    }
    // and the settings' defaults for new questions; config lists their problems
    sayproblems(openlog());
    qmeta meta;
    bool withmeta = newquestionmeta(&mc, &meta);

    openballots(AD_WRITE);
    // The number is taken under the question's lock, so an add on another
    // shell cannot take it between the look and the write; a free number
    // taken meanwhile sends us on to the next one.
    for (int tries = 0;; tries++) {
        int n = number ? number : freenumber();
        if (n == 0 || tries == BAL_QUESTIONS)
            die("all %d question numbers are taken", BAL_QUESTIONS);
        lockq(n);
        if (present(n) && !replace) {
            unlockq(n);
            if (number)
                die("question %d is taken (--replace puts the new one in its place)", n);
            continue;
        }
        // The door's own store over a taken number: the old question goes
        // wholly, mark, answers, counts and voters, before anything new is
        // written, and the text comes last, so no door lists the question
        // half made; refused, the number holds what it held.
        if (store_question(n, question, answer, answers, withmeta ? &meta : nullptr) != 0)
            die("cannot write question %d: %s", n, strerror(errno));
        unlockq(n);
        logevent("question %d added: %s", n, question);
        printf("%d\n", n);
        endoutput();
        return 0;
    }
}

// ---- delete, close, open -----------------------------------------------------------

static int onenumber(const char *cmd, int argc, char **argv)
{
    if (argc != 1)
        usage("%s wants one question number", cmd);
    return argnumber(argv[0]);
}

// As the door's sysop menu deletes: the slot, the answers and the counts
// cleared, the voter file gone. A number with no question is cleared all
// the same, which is how leftovers of an old question are swept away.
static int cmd_delete(int argc, char **argv)
{
    int n = onenumber("delete", argc, argv);
    openlog();
    openballots(AD_WRITE);
    lockq(n);
    if (clear_question(n) != 0)
        die("cannot clear question %d: %s", n, strerror(errno));
    if (delete_ans(n) != 0) {
        char name[20];
        ansname(n, name, sizeof name);
        die("cannot delete %s: %s", shown(name), strerror(errno));
    }
    unlockq(n);
    syncballots();
    logevent("question %d deleted", n);
    return 0;
}

// Under the question's lock: a vote in progress is counted before the mark
// changes, and every vote after it sees the new mark.
static int setclosed(const char *cmd, int argc, char **argv, bool closed)
{
    int n = onenumber(cmd, argc, argv);
    openlog();
    openballots(AD_WRITE);
    lockq(n);
    if (!present(n))
        die("there is no question %d", n);
    uint8_t mark = readmark(n);
    uint8_t want = (uint8_t)(closed ? mark | QM_CLOSED : mark & ~QM_CLOSED);
    if (want != mark && put_mark(n, want) != 0)
        die("cannot write %s: %s", shown(BALLOTS[1].name), strerror(errno));
    unlockq(n);
    syncballots();
    if (want != mark)
        logevent("question %d %s", n, closed ? "closed" : "opened");
    return 0;
}

// ---- main ---------------------------------------------------------------------------

static bool ishelp(const char *a)
{
    return !strcmp(a, "-h") || !strcmp(a, "--help");
}

static int print(const char *text)
{
    fputs(text, stdout);
    endoutput();
    return 0;
}

int main(int argc, char **argv)
{
    enum { VERSIONOPT = 256, CONFIGOPT };
    static const option OPTS[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, VERSIONOPT},
        {"config", required_argument, nullptr, CONFIGOPT},
        {nullptr, 0, nullptr, 0},
    };
    const char *cmd = nullptr;
    char name[64];
    optind = 0;
    while (!cmd) {
        switch (nextopt(argc, argv, OPT_FIRSTOPERAND, "C:h", OPTS, name, sizeof name)) {
        case 'h': return print(HELP);
        case VERSIONOPT: return print(VERSION);
        case 'C':
            folder = optarg;
            if (!*folder)
                usage("-C needs a folder");
            break;
        case CONFIGOPT:
            configfile = optarg;
            if (!*configfile)
                usage("--config needs a file");
            break;
        case OPT_OPERAND: cmd = optarg; break;
        case OPT_END: usage("which command? (tallyhold-admin --help lists them)");
        case OPT_NEEDSVALUE: usage("%s needs a %s", name, strcmp(name, "-C") ? "file" : "folder");
        case OPT_NOVALUE: usage("%s takes no value", name);
        default: usage("unknown option %s (tallyhold-admin --help lists them)", name);
        }
    }
    int i = optind - 1;
    // help asked for anywhere before "--" is help, whatever else is there
    for (int j = i + 1; j < argc && strcmp(argv[j], "--") != 0; j++)
        if (ishelp(argv[j]))
            return print(HELP);
    int n = argc - i - 1;
    char **args = argv + i + 1;
    optind = 0;  // the command reads its own words afresh
    if (!strcmp(cmd, "init"))
        return cmd_init(n, args);
    if (!strcmp(cmd, "report"))
        return cmd_report(n, args);
    if (!strcmp(cmd, "check"))
        return cmd_check(n, args);
    if (!strcmp(cmd, "recount"))
        return cmd_recount(n, args);
    if (!strcmp(cmd, "add"))
        return cmd_add(n, args);
    if (!strcmp(cmd, "edit"))
        return cmd_edit(n, args);
    if (!strcmp(cmd, "set"))
        return cmd_set(n, args);
    if (!strcmp(cmd, "config"))
        return cmd_config(n, args);
    if (!strcmp(cmd, "texts"))
        return cmd_texts(n, args);
    if (!strcmp(cmd, "drop"))
        return cmd_drop(n, args);
    if (!strcmp(cmd, "archive"))
        return cmd_archive(n, args);
    if (!strcmp(cmd, "league"))
        return cmd_league(n, args);
    if (!strcmp(cmd, "delete"))
        return cmd_delete(n, args);
    if (!strcmp(cmd, "close") || !strcmp(cmd, "open"))
        return setclosed(cmd, n, args, !strcmp(cmd, "close"));
    usage("no command %s (tallyhold-admin --help lists them)", cmd);
}
