// The door runtime: output, colour, keys, the line editor, start-up, shared
// files, the node status file and messages between nodes.
#pragma once
#include <cstdint>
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
int bstrlen(const char *str);
void pause();
char yesno(const char *str);
char noyes(const char *str);
void mnemonics(const char *str);

// ---- colour (colour.cpp) ------------------------------------------------------
void attr(uint8_t atr);
void ctrl_a(char x);
void cls();
uint8_t stripattr(char *strin);

// ---- keys (keys.cpp) ------------------------------------------------------------
char inkey();
char getkey(int mode);
int getkeys(char *str, int max);
int getnum(int max);
void ungetkey(char ch);
void checkline();
void checktimeleft();
void dv_pause();

// ---- line editor (getstr.cpp) -------------------------------------------------
int getstr(char *strout, int maxlen, int mode);
void redrwstr(const char *strin, int i, int l, int mode);

// ---- start-up (initdata.cpp) ------------------------------------------------------
void initdata();
int cbreakh();

// ---- drop files of other hosts (dropfile.cpp) -------------------------------------
enum : int { DF_NONE, DF_XTRN, DF_DOOR32, DF_DOORSYS, DF_DORINFO };
int dropformat(const char *path);  // by the file's name, in any case
int finddrop(const char *dir, char *path, size_t len);  // the first drop file in dir
void readdoor32(const char *path);
void readdoorsys(const char *path);
void readdorinfo(const char *path);
int choosedrop(char *path, size_t len);  // named on the command line, else found; ends when none
void readotherdrop(int format, const char *path);  // DF_DOOR32, DF_DOORSYS or DF_DORINFO

// ---- shared files and utilities (sharedfile.cpp, util.cpp, fdelay.cpp) ------------
int nopen(const char *str, int access);
void locktest(int fd);
uint8_t fexist(const char *filespec);
int32_t flength(const char *filespec);
void truncsp(char *str);
uint32_t ahtoul(const char *str);
char *ultoac(uint32_t l, char *string);
char *username(uint16_t usernumber);
void printfile(char *str);
uint16_t fdelay(uint16_t ms);

// ---- node status file (nodefile.cpp) --------------------------------------------
void getnodedat(uint8_t number, node_t *node, uint8_t lockit);
void putnodedat(uint8_t number, node_t node);
void nodesync();
void printnodedat(uint8_t number, node_t node);
void node_decode(const uint8_t *buf, node_t *node);  // 15 bytes, little-endian
void node_encode(const node_t &node, uint8_t *buf);

// ---- messages between nodes (messages.cpp) --------------------------------------
void putsmsg(int usernumber, const char *strin);
void getsmsg(int usernumber);
void putnmsg(int num, const char *strin);
void getnmsg();
int whos_online(uint8_t listself);
void nodemsg();
