// tallyhold-admin: the sysop's tool over the door's ballot files.
//
// It works through the door's own ballot layer (door/ballotfiles.cpp), so
// every record is read and written exactly as the door does it, and it takes
// the door's lock, the count record of a question, wherever it changes a
// question or must see its votes whole.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "door.h"
#include "league.h"
#include "options.h"
#include "polls.h"

enum { AD_FAIL = 1, AD_USAGE = 2, AD_NOCHECK = 2 };
extern int failstatus;  // die's exit status: AD_FAIL, or AD_NOCHECK once check runs

// ---- failures and the command line (main.cpp) ---------------------------------
[[noreturn]] void die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void usage(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *shown(const char *name);  // a file's name as the sysop gave its folder
long wholenumber(const char *s, long lo, long hi);  // s a whole number from lo to hi, or -1
int argnumber(const char *s);         // a question number 1..100, else a usage error
// The next of a command's options (cmdopt's argv is the words after the
// command): its val, OPT_OPERAND with the operand in optarg, or OPT_END;
// a usage error ends the tool. Long options alone take vals from 256.
int cmdopt(const char *cmd, int argc, char **argv, const option *opts);
void endoutput();                     // standard output written, or die
// A half-written temporary file that die removes, saying that `kept` is left
// as it was (nullptr, nullptr: none now).
void outputpending(const char *tmp, const char *kept);

// How the ballot files are opened: for reading only, with the count file
// writable (its locks need that), or all of them writable.
enum { AD_READ, AD_LOCK, AD_WRITE };
void openballots(int mode);
void lockq(int number);    // the question's lock (its count record), or die
void unlockq(int number);
void syncballots();        // what was written is on stable storage, or die

// Reads through the ballot layer, dying with the file's name on a read error.
void readq(int number, char *question);  // question[BAL_QTEXT]
void reada(int number, int k, char *answer);  // answer[BAL_ATEXT]
void readtotals(int number);             // into totals
void readvoters(int number, voter_tally *t);
bool readclosed(int number);
bool present(int number);  // the question's slot holds a text

// One UTF-8 text of the command line into the code page of the files, or
// die naming it as `what`: room characters at most, none a control.
void fieldtext(const char *text, int room, const char *what, char *out);

// The settings file, read as the door reads it: --config FILE, else
// tallyhold.ini in the ballot folder; before the folder is entered, so a
// FILE is where the sysop's shell sees it. What readsettings gives back.
int loadsettings(cfgproblems *problems);
const char *settingspath();
// The door's log, for logevent, when the settings keep one: the number of
// problems of the settings file, or -1 when there is none.
int openlog();
const char *logpath();           // where the settings put the log
void sayproblems(int problems);  // one line when the settings file has problems

// ---- what a question keeps beyond its texts (meta.cpp) ------------------------------
// the options of add and set that change it
enum { MO_CLOSES = 300, MO_ADDED, MO_LEVEL, MO_WRITEINS, MO_CHANGES, MO_RESULTS, MO_AUTHOR,
       MO_USER };
// clang-format off
#define META_OPTIONS \
    {"closes", required_argument, nullptr, MO_CLOSES}, \
    {"added", required_argument, nullptr, MO_ADDED}, \
    {"level", required_argument, nullptr, MO_LEVEL}, \
    {"write-ins", optional_argument, nullptr, MO_WRITEINS}, \
    {"changes", optional_argument, nullptr, MO_CHANGES}, \
    {"results", required_argument, nullptr, MO_RESULTS}, \
    {"author", required_argument, nullptr, MO_AUTHOR}, \
    {"user", required_argument, nullptr, MO_USER}
// clang-format on
struct metachange {
    unsigned given;  // bit c - MO_CLOSES for each option given
    qmeta m;         // the values they gave
};
bool metaopt(int c, metachange *mc);  // false: c is no option of these
void applymeta(const metachange *mc, qmeta *m);
bool newquestionmeta(const metachange *mc, qmeta *m);  // false: add writes none
void readmeta(int number, qmeta *m);
bool hasmeta(const qmeta *m);
const char *resultsword(uint8_t rv);  // RV_*: "always", "voted", "closed"
void showdate(uint32_t t, bool withtime, char *out, size_t len);  // "YYYY-MM-DD[ HH:MM]"
void isodate(uint32_t t, char *out, size_t len);  // ISO 8601 with the UTC offset
void aboutline(const qmeta *m, const char *name, long now, char *out, size_t len);

// ---- the results of a question, as report shows them (report.cpp) -----------------
struct answerline {
    int number;
    char text[BAL_ATEXT];  // code page 437, colour codes left out
    int count;
};

struct result {
    int number;
    char text[BAL_QTEXT];
    bool closed;    // its mark says so, or its closing date has passed
    bool hasmeta;   // meta means something: the question was added since metadata
    qmeta meta;
    int voters;     // voter records that hold a name
    int32_t total;  // all 20 counts
    std::vector<answerline> answers;
    bool held;  // in a form for callers, its counts are kept back until it closes
    uint32_t serial;    // a past poll: its place in the archive, from 1; 0 for a question
    uint32_t archived;  // a past poll: when it was archived
    bool league;        // a league question on this board: the counts are the league's
    lgrec lg;           // its record, when league
};
// A league question's line in the reports: "Asked on BOARD, votes from N
// boards, the latest report AGE old"; counts false: "Asked on BOARD" alone.
// In the callers' code page, as the board's name is.
void leagueline(const result &r, bool counts, char *out, size_t len);

// UTF-8 of a code page 437 text; a field holds 75 characters of 3 bytes at most
struct utf8 {
    char s[BAL_QTEXT * 3 + 1];
};
utf8 u8(const char *cp437);
enum { ABOUT = 400 };  // room for aboutline's line
void about(const result &r, char *out, size_t len);  // aboutline in UTF-8
const char *plural(long n, const char *one, const char *many);
void dropcodes(char *s);  // the Ctrl-A colour codes out of a text
void report_html(const std::vector<result> &rs, const std::vector<result> *past);  // html.cpp
// report --output (output.cpp): write() makes the report on standard
// output, once a round, and FILE is it whole; nowait: a writer holding FILE
// is asked to write once more rather than waited for.
void reportto(const char *path, bool nowait, const std::function<void()> &write);

// ---- past polls (archive.cpp) ---------------------------------------------------------
struct pastfile {
    bool exists;
    int torn;                  // a last record cut short by a stop (0 or 1)
    int damaged;               // records before the last that are not whole
    std::vector<int> pending;  // questions whose archiving was begun, not finished
};
// The past polls, newest first, that are in the archive and not still in
// their slots; for callers (forcallers), those the level lets them see.
std::vector<result> readpast(bool forcallers, pastfile *info);
extern const char HELD[];  // what a callers' form says in place of counts kept back

// ---- the commands ---------------------------------------------------------------
int cmd_report(int argc, char **argv);   // report.cpp
int cmd_check(int argc, char **argv);    // check.cpp
int cmd_recount(int argc, char **argv);  // check.cpp
int cmd_edit(int argc, char **argv);     // edit.cpp
int cmd_drop(int argc, char **argv);     // edit.cpp
int cmd_set(int argc, char **argv);      // meta.cpp
int cmd_config(int argc, char **argv);   // config.cpp
int cmd_texts(int argc, char **argv);    // texts.cpp
// a text as it may go to the sysop's terminal: controls written out as \xHH (config.cpp)
std::string safe(const char *text);
int cmd_archive(int argc, char **argv);  // archive.cpp
int cmd_league(int argc, char **argv);   // league.cpp
