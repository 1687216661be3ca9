// The door runtime: output, colour, keys, the line editor, start-up, shared
// files, the node status file and messages between nodes.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include "doorvars.h"

// POSIX has a pause() of its own in <unistd.h>, with another type. The page
// prompt keeps its name in the code; the symbol behind it is doorkit_pause,
// and since <unistd.h> is included first, no later include can clash.
#define pause doorkit_pause

// terminal flags of user_misc
enum : uint8_t { UM_ANSI = 0x01, UM_COLOR = 0x02 };

// input mode flags of getkey and getstr
enum : int {
    KM_UPCASE = 0x0001,
    KM_CAPWORDS = 0x0002,
    KM_DIGITS = 0x0004,
    KM_WORDWRAP = 0x0008,
    KM_MSGTEXT = 0x0010,
    KM_FIELD = 0x0040,
    KM_PREFILL = 0x0080,
    KM_EMPTYEXIT = 0x0100,
    KM_NOLINEEND = 0x0200,
    KM_LETTERS = 0x0400,
};

// Control keys, as the caller types them. Backspace, Tab, Enter, line feed and
// the bell keep their C names ('\b', '\t', '\r', '\n', '\a'). Ctrl-A is also
// the byte that starts an attribute code in text.
enum : uint8_t {
    CTRL_A = 0x01, CTRL_B = 0x02, CTRL_C = 0x03, CTRL_D = 0x04, CTRL_E = 0x05, CTRL_F = 0x06,
    CTRL_G = 0x07, CTRL_H = 0x08, CTRL_I = 0x09, CTRL_J = 0x0A, CTRL_K = 0x0B, CTRL_L = 0x0C,
    CTRL_M = 0x0D, CTRL_N = 0x0E, CTRL_O = 0x0F, CTRL_P = 0x10, CTRL_Q = 0x11, CTRL_R = 0x12,
    CTRL_S = 0x13, CTRL_T = 0x14, CTRL_U = 0x15, CTRL_V = 0x16, CTRL_W = 0x17, CTRL_X = 0x18,
    CTRL_Y = 0x19, CTRL_Z = 0x1A,
    KEY_ESC = 0x1B,
    CTRL_BACKSLASH = 0x1C, CTRL_RBRACKET = 0x1D, CTRL_CARET = 0x1E, CTRL_UNDERSCORE = 0x1F,
    KEY_DEL = 0x7F,
};

// Keys of the caller's terminal, each decoded from its ESC sequence (an ANSI
// caller only): what getxkey gives besides the bytes 1 to 255. TK_OTHER is
// any other whole sequence.
enum : int {
    TK_UP = 0x100, TK_DOWN, TK_RIGHT, TK_LEFT, TK_HOME, TK_END, TK_INSERT, TK_DELETE,
    TK_PGUP, TK_PGDN, TK_OTHER,
};

// getkeys: set in a result that is a number typed rather than a key chosen
enum : int { GK_NUMBER = 0x8000 };

// node status record, 15 bytes on disk (see nodefile.cpp for the layout)
struct node_t {
    uint8_t status;
    uint8_t errors;
    uint8_t action;
    uint16_t useron;
    uint16_t connection;
    uint16_t misc;
    uint16_t aux;
    uint32_t extaux;
};
enum { NODE_T_SIZE = 15 };

enum : uint8_t {
    NS_WAITING_FOR_CALL, NS_AT_LOGON_PROMPT, NS_NEW_USER, NS_IN_USE, NS_IN_USE_HIDDEN,
    NS_OFFLINE, NS_NETWORKING, NS_EVENT_WAIT_ALL, NS_EVENT_RUNNING, NS_EVENT_WAIT_NODE,
};
enum : uint8_t {
    NA_MAIN_MENU, NA_READING_MESSAGES, NA_READING_MAIL, NA_SENDING_MAIL, NA_READING_TEXT_FILES,
    NA_READING_SENT_MAIL, NA_POSTING_MESSAGE, NA_POSTING_AUTO_MESSAGE, NA_EXTERNAL_PROGRAM,
    NA_CHANGING_DEFAULTS, NA_TRANSFER_MENU, NA_DOWNLOADING, NA_UPLOADING, NA_BIDIRECTIONAL,
    NA_LISTING_FILES, NA_LOGGING_ON, NA_LOCAL_CHAT, NA_MULTINODE_CHAT, NA_GURU_CHAT,
    NA_CHAT_SECTION, NA_SYSOP_ACTIVITIES, NA_QWK_TRANSFER, NA_PRIVATE_CHAT, NA_PAGING_NODE,
    NA_DEVICE_RETRIEVAL,
};
enum : uint16_t {
    NM_ANONYMOUS = 0x0001, NM_FLAG_L = 0x0002, NM_INTERRUPT = 0x0004, NM_USER_MSG = 0x0008,
    NM_DO_NOT_DISTURB = 0x0010, NM_FLAG_A = 0x0020, NM_FLAG_U = 0x0040, NM_FLAG_R = 0x0080,
    NM_FLAG_E = 0x0100, NM_FLAG_D = 0x0200, NM_NODE_MSG = 0x0800,
};

// access flags of nopen: the open(2) flags O_RDONLY, O_WRONLY, O_RDWR,
// O_CREAT, O_TRUNC, O_APPEND.

// ---- output (output.cpp) ------------------------------------------------------
void outchar(char ch);
void bputs(const char *str);
void rputs(const char *str);
void bprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void rprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// a message straight to standard output, past the line counter and the
// Ctrl-A codes (cut at 511 characters)
void stdprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The body of every printf-like writer: fmt and the arguments after it,
// formatted into buf and cut to its size, never overrun.
#define FORMATARGS(buf, fmt)                  \
    do {                                      \
        va_list ap_;                          \
        va_start(ap_, fmt);                   \
        vsnprintf(buf, sizeof buf, fmt, ap_); \
        va_end(ap_);                          \
    } while (0)
int bstrlen(const char *str);
void pause();
int pauselines();  // lines outchar sends before its page pause; 0: it never pauses
char yesno(const char *str);  // default Yes: 1 for Yes (or Enter), 0 for No
char noyes(const char *str);  // default No: 1 for No (or Enter), 0 for Yes
void mnemonics(const char *str);

// ---- the runtime's texts (kittext.cpp) ----------------------------------------
// Every text of the runtime a caller sees, under a key; a door's own table
// of texts may stand in for any of them (setkittext keeps the pointer). A
// text may take named fields, "{number}", filled in where it is shown.
enum : int {
    KT_PAUSE,
    KT_ASKYN,
    KT_DEFYES,
    KT_DEFNO,
    KT_YES,
    KT_NO,
    KT_INACTIVE,
    KT_TIMEUP,
    KT_NONODES,
    KT_NOMSGS,
    KT_NOOTHERS,
    KT_MESSAGE,
    KT_MSGHEAD,
    KT_ALLNODES,
    KT_YOU,
    KT_ANONYMOUS,
    KT_NOTINUSE,
    KT_TOYOURSELF,
    KT_DONTBUG,
    KT_WHICHNODE,
    KT_TOOMANY,
    KT_NODELINE,
    // the node list's statuses and actions, indexed by NS_ and NA_ (a blank
    // one is written from the keys after them)
    KT_NODESTATUS,
    KT_NODEACTION = KT_NODESTATUS + 10,
    KT_NEWUSER = KT_NODEACTION + 25,
    KT_APPLYING,
    KT_NEWLOCAL,
    KT_NEWBPS,
    KT_WAITNODE,
    KT_LOCALLY,
    KT_ATBPS,
    KT_XTRNMENU,
    KT_RUNNING,
    KT_XTRNPROGRAM,
    KT_LOCALCHAT,
    KT_GLOBALCHAT,
    KT_CHANNEL,
    KT_GURUCHAT,
    KT_PRIVATECHAT,
    KT_PAGING,
    KT_DEVICE,
    KT_ETA,
    KT_ERROR,
    KT_ERRORS,
    KT_COUNT
};
struct txfield {
    const char *name;   // "number", without the braces
    const char *value;  // what stands in its place
};
const char *kittext(int key);                // the text in force
const char *kitdefault(int key);             // the runtime's own
void setkittext(int key, const char *text);  // null: the runtime's own again
// The text with each of its fields filled in, cut at len - 1 bytes; a field
// not given stands as it is, "{{" is a brace of its own. The length it
// would have had.
size_t txtfill(const char *text, const txfield *fields, int n, char *out, size_t len);
void bputkit(int key, const txfield *fields, int n);     // bputs of kittext filled in
void bputkitn(int key, const char *field, long number);  // with one number for its field

// ---- colour (colour.cpp) ------------------------------------------------------
void attr(uint8_t atr);
void ctrl_a(char x);
void cls();
uint8_t stripattr(char *strin);

// ---- keys (keys.cpp) ------------------------------------------------------------
char inkey();  // a waiting key, or 0 (none, or an interruption it handled); never waits
char getkey(int mode);  // never 0; ends the program at the limits and on carrier loss
int getxkey(int mode);  // as getkey, and a terminal key as its TK_ code
int getkeys(char *str, int max);  // a key of str, GK_NUMBER | number, or 0 for Enter alone
int getnum(int max);  // the number, 0 for Enter alone, -1 for Q or Ctrl-C
void hotkeydone();    // after a choice taken without Enter: the Enter typed after it is its own
void ungetkey(char ch);
void checkline();
void checktimeleft();
[[noreturn]] void linelost();  // the caller's line is gone: ends the door, saying how
int keywait(long now, long start, bool warned);  // getkey's sleep in ms until a limit is due
int keywithin(int ms);       // the line's next byte within ms, as it came, or -1
void unreadkey(uint8_t ch);  // a byte read ahead goes back in front of all others

// ---- terminal keys (termkeys.cpp) -----------------------------------------------
int termkey();  // after an ESC: the sequence's TK_ code, or KEY_ESC for a lone ESC

// ---- line editor (getstr.cpp) -------------------------------------------------
int getstr(char *strout, int maxlen, int mode);
void redrwstr(const char *strin, int i, int l, int mode);

// ---- start-up (initdata.cpp) ------------------------------------------------------
void initdata();
[[noreturn]] void startfail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
extern void (*onstartfail)(const char *msg);  // told the message first; the door logs it
// The line a start-up failure over a file adds to its first: "NAME in DIR:
// reason", DIR whole from the root, the reason the system's: err, or what
// stands under the name when it is no ordinary file, or with err 0 why
// the name cannot be looked at.
const char *startwhy(const char *path, int err);
int cbreakh();
void startvalues();  // the runtime's own start state; the test line starts from it too

// The host's DOS text files, a line at a time: CR LF or LF ends a line,
// Ctrl-Z ends the file, and the rest of a line past 79 characters is passed
// over, so one overlong line cannot shift every line after it.
struct textfile {
    int fd;
    char buf[512];
    size_t pos, len;
    bool eof;
    bool failed;  // a read failed: the end came early
};
bool topen(textfile &f, const char *name);  // shared with other readers; false when it cannot
// One line into line[81]: at most 79 characters and the LF, as read. False
// at the end of the file with nothing read.
bool tgets(textfile &f, char *line);

// ---- drop files of other hosts (dropfile.cpp) -------------------------------------
enum : int { DF_NONE, DF_XTRN, DF_DOOR32, DF_DOORSYS, DF_DORINFO };
int dropformat(const char *path);  // by the file's name, in any case
// the first drop file in dir; *intrs, when asked, whether INTRSBBS.DAT is
// there too, from the same listing of dir
int finddrop(const char *dir, char *path, size_t len, bool *intrs = nullptr);
void readdoor32(const char *path);
void readdoorsys(const char *path);
void readdorinfo(const char *path);
// named on the command line, else found; ends when none. *intrs: 1 or 0
// when the node directory was listed for it and INTRSBBS.DAT is or is not
// there, -1 when a drop file was named
int choosedrop(char *path, size_t len, int *intrs);
void readotherdrop(int format, const char *path);  // DF_DOOR32, DF_DOORSYS or DF_DORINFO

// ---- shared files and utilities (sharedfile.cpp, util.cpp, fdelay.cpp) ------------
int nopen(const char *str, int access);
int nopenq(const char *str, int access);        // no message of its own when it fails
int lockrec(int fd, int64_t off, int64_t len);  // bounded wait for a region lock
void locktest(int fd, const char *name);        // name: for the message
uint8_t fexist(const char *filespec);
int32_t flength(const char *filespec);
void truncsp(char *str);
uint32_t ahtoul(const char *str);
char *ultoac(uint32_t l, char *string);
char *username(uint16_t usernumber);
// the names of count users from one read, into names[count]
void usernames(const uint16_t *numbers, int count, char (*names)[26]);
void nameclose();  // the user name file, kept open since the first name, closed
void printfile(char *str);
char *textblock(size_t len);  // the block a file's text is shown from
void textfree(char *buf);
void textdrop();              // frees a block left by an end inside its text
uint16_t fdelay(uint16_t ms);

// ---- node status file (nodefile.cpp) --------------------------------------------
void getnodedat(uint8_t number, node_t *node, uint8_t lockit);
void putnodedat(uint8_t number, node_t node);
void nodesync();
// name: the user's name when the caller has it already, else looked up
void printnodedat(uint8_t number, node_t node, const char *name = nullptr);
void getnodes(node_t *nodes, int count);  // nodes 1 to count from one read, for a list
bool nodenamed(const node_t &node);       // whether its line shows its user's name
void node_decode(const uint8_t *buf, node_t *node);  // 15 bytes, little-endian
void node_encode(const node_t &node, uint8_t *buf);

// ---- messages between nodes (messages.cpp) --------------------------------------
void putsmsg(int usernumber, const char *strin);
void getsmsg(int usernumber);
void putnmsg(int num, const char *strin);
void getnmsg();
int whos_online(uint8_t listself);
void nodemsg();
