// The door's settings file, tallyhold.ini: one runtime variable per key,
// set once at start-up from the file and read everywhere else. Without the
// file every variable keeps its default, and with the defaults the door
// behaves, screen for screen and write for write, as it always has.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// results visibility of a question: when a caller is shown the counts
enum : uint8_t {
    RV_ALWAYS = 0,  // as before there were settings
    RV_VOTED = 1,   // once the caller has voted on it (or it has closed)
    RV_CLOSED = 2,  // once voting on it has closed
};

// results style
enum : uint8_t {
    RS_PLAIN = 0,  // count and percentage, as before
    RS_BARS = 1,   // count, percentage and a bar per answer, then the total
};

// ---- the settings, with their defaults ----------------------------------------------
extern char cfg_path[256];     // the file to read: --config FILE, else "tallyhold.ini"
extern bool cfg_given;         // cfg_path came from --config
extern bool cfg_found;         // the file is there (read or not): the log is kept
extern bool cfg_calleradd;     // [callers] add: callers may add questions (no)
extern int8_t cfg_addlevel;    // [callers] level: the lowest security level that may (10)
extern int cfg_openlimit;      // [callers] open_limit: open questions a caller may have (3)
extern bool cfg_writeins;      // [questions] write_ins: new questions take write-ins (no)
extern bool cfg_changes;       // [questions] changes: new questions let votes change (no)
extern uint8_t cfg_results;    // [questions] results: RV_* of new questions (always)
extern uint8_t cfg_style;      // [results] style: RS_* (plain)
extern int cfg_archiveafter;   // [results] archive_after: days, 0 never (0)
extern char cfg_logfile[256];  // [log] file: the log, "" for none (tallyhold.log)
extern const char CFG_LOGDEFAULT[];  // "tallyhold.log"
extern bool cfg_loganswers;    // [log] answers: a vote's line names the answer (no)
extern char cfg_textsfile[256];  // [texts] file: the sysop's texts, "" for none (none)
extern char cfg_bulletin[256];       // [results] bulletin: the file the door rewrites, "" none
extern uint8_t cfg_bulletinformat;   // [results] bulletin_format: BF_* (ansi)
extern uint8_t cfg_bulletincharset;  // [results] bulletin_charset: BC_* (cp437)
extern bool cfg_bulletinopen;        // [results] bulletin_open: open questions only (no)
enum : uint8_t { BF_ANSI, BF_HTML, BF_TEXT };
enum : uint8_t { BC_CP437, BC_UTF8 };
extern char cfg_screens[256];  // [screens] dir: the sysop's screen files ("": the ballot dir)
extern uint16_t cfg_idlelimit;    // [door] idle_limit: idle seconds before the end (120)
extern uint16_t cfg_idlewarning;  // [door] idle_warning: the bells, seconds before it (60)
extern char cfg_board[256];       // [door] board: the board's name ("": the drop file's)
extern bool cfg_showboard;        // [door] show_board: its name above the main menu (no)
extern bool cfg_showminutes;      // [door] show_minutes: the minutes left above it (no)
extern bool cfg_hangup;           // [door] hangup: G at the main menu hangs up (no)
// [league]: with no name, this board is in no league and nothing of one is read or written
extern char cfg_league[16];       // [league] name ("": none)
extern char cfg_lgaddress[64];    // [league] address: this board's, zone:net/node[.point]
extern char cfg_lgboard[64];      // [league] board: its name in the league ("": [door] board)
// [league] links: addresses, blanks or commas between; every links line adds its own,
// so a hub names all its members (LG_LINKS of them) on as many lines as it needs
enum { LG_LINKS = 256, CFG_LINKSLEN = 8192 };
extern char cfg_lglinks[CFG_LINKSLEN];
extern char cfg_lgoutbound[256];  // [league] outbound: the mailer's outbound for this zone
extern char cfg_lginbound[256];   // [league] inbound: where the mailer leaves what it received
extern char cfg_lgkeyfile[256];   // [league] key_file (league.key)
extern uint8_t cfg_lgflavour;     // [league] flavour: LV_* (normal)
extern bool cfg_lgaccept;         // [league] accept: yes (a question received goes on at once)
enum : uint8_t { LV_NORMAL, LV_CRASH, LV_DIRECT, LV_HOLD };

// ---- every key, for the sysop's tool ----------------------------------------------------
enum { CFG_VALUE = 256, CFG_ORIGIN = 300 };
// CK_LIST: a text that every line naming the key adds to (blank between), not replaces
enum { CK_BOOL, CK_NUMBER, CK_CHOICE, CK_TEXT, CK_LIST };
struct cfgkey {
    const char *section;
    const char *name;
    int kind;                 // CK_*
    const char *deflt;        // the default, as the file would write it
    int lo, hi;               // CK_NUMBER: the range
    const char *choices;      // CK_CHOICE: the words, "plain|bars"
    const char *help;         // one line: what the key does
};
extern const cfgkey cfgkeys[];
extern const int CFG_KEYS;
// Key i's value in effect, as the file would write it, and where it came
// from: "default", or "FILE:LINE" of the line that set it. Kept apart from
// the table, and only for keys a file set, so a start without a file
// touches none of it.
const char *cfgvalue(int i);
const char *cfgorigin(int i);

// What was wrong in the file, one "FILE:LINE: what is wrong" a problem; a
// problem never stops anything, the key it names keeps its default.
enum { CFG_PROBLEMS = 32, CFG_LINE = 512 };
struct cfgproblems {
    int count;  // problems found, also those past the room below
    char line[CFG_PROBLEMS][CFG_LINE];
};

// Sets every key to its default, then reads path over them. -1 when there
// is no file (cfg_found false, nothing reported); otherwise the number of
// problems, each in problems (which may be null).
// One more problem, "FILE:LINE: what" (without LINE when lineno is 0); past
// the first CFG_PROBLEMS only counted.
void vaddproblem(cfgproblems *p, const char *path, int lineno, const char *fmt, va_list ap);
// The whole file through the platform layer into text[max + 1]: its
// length (max + 1 when it is longer), -1 with errno when it cannot be read
// (EINVAL: no regular file, which is never waited on), -2 when it is not there.
long readwhole(const char *path, char *text, long max);
int readsettings(const char *path, cfgproblems *problems);
// The one line that says a settings file has problems, for the log and the
// sysop's commands other than config: "tallyhold.ini: 6 problems,
// `tallyhold-admin config` lists them". Into out; gives out.
const char *problemsline(const char *path, int count, char *out, size_t len);
