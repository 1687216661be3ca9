// tallyhold-admin: the sysop's tool over the door's ballot files.
//
// It works through the door's own ballot layer (door/ballotfiles.cpp), so
// every record is read and written exactly as the door does it, and it takes
// the door's lock, the count record of a question, wherever it changes a
// question or must see its votes whole.
#pragma once
#include <cstdint>

#include "door.h"
#include "options.h"

enum { AD_FAIL = 1, AD_USAGE = 2, AD_NOCHECK = 2 };
extern int failstatus;  // die's exit status: AD_FAIL, or AD_NOCHECK once check runs

// ---- failures and the command line (main.cpp) ---------------------------------
[[noreturn]] void die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void usage(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *shown(const char *name);  // a file's name as the sysop gave its folder
int argnumber(const char *s);         // a question number 1..100, else a usage error
// The next of a command's options (cmdopt's argv is the words after the
// command): its val, OPT_OPERAND with the operand in optarg, or OPT_END;
// a usage error ends the tool. Long options alone take vals from 256.
int cmdopt(const char *cmd, int argc, char **argv, const option *opts);
void endoutput();                     // standard output written, or die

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

// ---- the commands ---------------------------------------------------------------
int cmd_report(int argc, char **argv);   // report.cpp
int cmd_check(int argc, char **argv);    // check.cpp
int cmd_recount(int argc, char **argv);  // check.cpp
