// The ballot door: the ballot files, the question list with votes and
// results, question administration and the menus.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lefield.h"  // counts and answer numbers are signed 16-bit fields

// ---- ballot file layout ---------------------------------------------------------
// Every record has a fixed place; a slot is free while its first byte is 0.
enum : int {
    BAL_QUESTIONS = 100,  // question numbers 1..100
    BAL_ANSWERS = 20,     // answer numbers 1..20

    BAL_QSLOT = 100,      // ballotqn.dat: one slot per question
    BAL_QTEXT = 76,       // question text field, 75 characters and the 0
    BAL_QMARK = 76,       // the slot's mark byte, right after the text field
    BAL_QSIZE = BAL_QUESTIONS * BAL_QSLOT,

    BAL_ABLOCK = 1500,    // ballotan.dat: one block per question
    BAL_ASLOT = 76,       // answer k starts at (k - 1) * 76 within the block
    BAL_ATEXT = 73,       // answer text field, 72 characters and the 0
    BAL_ALAST = 56,       // the part of answer 20's field inside its block
    BAL_ASIZE = BAL_QUESTIONS * BAL_ABLOCK,

    BAL_TREC = 40,        // ballottl.dat: 20 signed 16-bit counts per question
    BAL_TSIZE = BAL_QUESTIONS * BAL_TREC,

    BAL_VREC = 47,        // voter file: one record per user number
    BAL_VNAME = 45,       // name field, then the 16-bit answer number
    BAL_VOTERS = 200,     // records in a voter file as created
    BAL_VSIZE = BAL_VOTERS * BAL_VREC,
};

// bits of a question's mark byte
enum : uint8_t {
    QM_CLOSED = 0x01,     // no more votes are taken; the results stay on show
};

// ---- the access layer (ballotfiles.cpp) ---------------------------------------------
extern int ballotqn, ballotan, ballottl;  // descriptors, open for the whole run
extern int ans;                           // the voter file between read and close, or -1
extern bool ballotremote;                 // on a network file system (open_dat tells)
extern int totals[BAL_ANSWERS];
extern char ans_file_read[BAL_VNAME];
extern int ans_file_number;

void open_dat();
void close_dat();
void ballotqn_exists();
void ballotan_exists();
void ballottl_exists();
int ballot_exists(const char *name, long size);
int create_null_file(const char *name, long size, bool replace = true);
int create_temp(const char *name, char *tmp, size_t len);  // a new file to rename onto name
int flush_dat();
int get_totals(int number);
int put_totals(int number);
int sync_totals(int number);                            // put_totals, then flushed
void ansname(int number, char *file_name, size_t len);  // the voter file's name, "ansN"
int create_ans(int number);
int delete_ans(int number);
int read_ans_file(int number);  // -1: the record is there but cannot be read
int close_ans_file();
int reread_ans(int number);  // the caller's record again, as it is on disk now
bool voter_known();      // the caller has a user number and a name
bool answered();         // the caller's record, as last read, holds his name
bool voted(int number);  // the caller's record holds his name
void voted_list(const uint8_t *slots, bool *answered);  // voted() of every open question
void hold_ans(int number);  // under the count lock: the open voter file serves the vote if it
                            // kept its name; the slot, the counts, the answers and the record
                            // read at once
int locked_slot(int number, uint8_t *slot);    // as get_slot, from what hold_ans read
int locked_totals(int number);                 // as get_totals, from what hold_ans read
int locked_block(int number, uint8_t *block);  // as get_block, from what hold_ans read
void unhold_ans();

// record helpers: a read past the end of a file gives zero bytes; -1 on failure
int readat(int fd, long off, void *buf, int len);
int writeat(int fd, long off, const void *buf, int len);
int get_question(int number, char *question);      // question[BAL_QTEXT]
int get_slot(int number, uint8_t *slot);           // slot[BAL_QSLOT]
void slot_text(const uint8_t *slot, char *question);  // question[BAL_QTEXT]
bool slot_closed(const uint8_t *slot);
int get_questions(uint8_t *slots);                 // slots[BAL_QSIZE]
int get_answer(int number, int k, char *answer);   // answer[BAL_ATEXT]
int get_answers(int number, char answers[][BAL_ATEXT]);  // all 20 in one read
int put_question(int number, const char *text);
int put_answer(int number, int k, const char *text);
int put_voter(int number, int64_t *oldsize = nullptr);
int unput_voter(int number, int64_t oldsize);  // the old record and length back
int lock_totals(int number);    // the count record's lock is the question's lock
int unlock_totals(int number);
int raise_total(int number, int answer);  // under the lock
int add_total(int number, int answer);    // under the lock, the counts read already
int count_vote(int number, int answer);   // lock, raise, unlock
int clear_question(int number);
// a question's records, saved under its lock to be put back
struct qrecords {
    uint8_t slot[BAL_QSLOT];
    uint8_t block[BAL_ABLOCK];
    uint8_t counts[BAL_TREC];
};
int save_question(int number, qrecords *q);
int restore_question(int number, const qrecords *q);          // flushed, the slot last
int restore_answer(int number, int k, const uint8_t *block);  // answer k's field, flushed
int remove_question(int number);  // under the lock: cleared, voter file gone; else put back
int get_mark(int number);  // the mark byte (QM_*), -1 on a read error
int put_mark(int number, uint8_t mark);
bool question_closed(int number);
int ans_room(int k);  // characters answer k can hold

// all voter records of one question, counted
struct voter_tally {
    int voters;               // records that hold a name
    int answer[BAL_ANSWERS];  // of those, the ones for answer k at [k - 1]
    int other;                // of those, the ones for a number outside 1..20
    int64_t size;             // bytes in the voter file; -1 when there is none
};
int tally_voters(int number, voter_tally *t);

// ---- listing, voting and results (listing.cpp) ----------------------------------------
struct lgrec;  // a league question's record (league.h)
int view_question();
int view_one_question(int number);
int list_line(int number, const uint8_t *slot);
int list_line(int number, const uint8_t *slot, bool answered, const lgrec *league = nullptr);
// -1 when the caller gave up at the answer prompt (Q or Ctrl-C), else 0
// held: the caller's record of the question read already (read_ans_file's
// result), as the walk of new questions reads it to know whether to show it
int vote_question(int number, const int *held = nullptr);
// What a question's screen showed the caller: a vote from it counts only
// while the files still hold these texts (lockedcheck).
struct qshown {
    char question[BAL_QTEXT];
    char answers[BAL_ANSWERS][BAL_ATEXT];  // "" for an answer not shown
};
void shown_from(const uint8_t *slot, const uint8_t *block, qshown *s);
int read_shown(int number, qshown *s);  // as the files hold it now; -1 on a read error
int view_answers(int number);
int show_answers(int number, bool counts, uint8_t *block);  // block[BAL_ABLOCK] kept
// the same from totals and block read; a league question's (league, not
// null) with the other boards' counts added
int draw_answers(bool counts, const uint8_t *block, const lgrec *league = nullptr);
void get_screen(int number, uint8_t *slot, uint8_t *block);  // slot, totals, block read at once
int percent(int64_t count, int64_t total);
// cast_vote: the vote is not taken because...
enum {
    CV_FAILED = -1,   // a file could not be read or written, or the count is full
    CV_CLOSED = -2,   // the question was closed
    CV_BUSY = -3,     // another node held the count record too long
    CV_CHANGED = -4,  // the question is no longer the one shown
    CV_VOTED = -5,    // the caller's record holds his vote by now (his other node)
    CV_FULL = -6,     // a write-in found no empty answer slot
    CV_TOOLONG = -7,  // a write-in longer than the empty slot's room
};
int cast_vote(int number, int answer, const qshown *shown);
// The locked frame of a vote, a write-in and a change: the question's lock,
// lockedcheck, and the caller's record read again as it is on disk now,
// which must hold his vote for a change and must not otherwise. 0 with the
// lock held until endvote; else CV_* with nothing held.
int beginvote(int number, const qshown *shown, int answer, bool change);
void endvote(int number);
// Under the lock: the question and its answers still the ones shown (answer,
// when not 0, as shown too, even empty) and open; 0 or CV_*.
int lockedcheck(int number, const qshown *shown, int answer);
// Under the lock, the caller's record read: 0, or CV_FAILED with every
// write put back, the last first.
int takevote(int number, int answer);  // the first vote
int movevote(int number, int answer);  // a changed one
void tellvote(int r);

// ---- dropping one answer (drop.cpp) --------------------------------------------------------
enum {
    DR_FAILED = -1,   // a file could not be read or written (errno); as CV_FAILED
    DR_NONE = -10,    // the question has no answer k, nor anything left of one
    DR_ONLY = -11,    // answer k is the question's only answer
    DR_LEAGUE = -12,  // a league question: its answers are the same on every board
};
struct dropped {
    int votes;  // voter records taken back, or moved to same
    int moved;  // answers that moved up
    int last;   // the highest of them, or 0 when none did
    int same;   // the answer of the same text that took its votes (its number now), or 0
};
// Under the question's lock: answer k goes with its count and the voter
// records naming it (to the answer of the same text, if there is one), and
// the answers after it move up one. 0 or DR_*.
int drop_answer(int number, int k, dropped *d);

// ---- question administration (admin.cpp) ----------------------------------------------
void writefail();  // the sysop's or author's change could not be stored
int which_question(const char *prompt);  // the number asked for; 0: given up
void add_question();
struct qmeta;
// Under number's lock: the question whole, or (-1) what the number held put
// back; m may be null: none. league, when not 0, goes into the slot's league
// bytes before the text is written.
int store_question(int number, const char *text, char answers[][BAL_ATEXT], int count,
                   const qmeta *m, int league = 0);
// The question's text (text[BAL_QTEXT]); false, after "Aborted", when none.
bool ask_question(char *text);
// The answers typed, at least least of them, how many; 0, after "Aborted",
// when the first was left empty.
int add_answers(char answers[][BAL_ATEXT], int least);
void delete_question();

// ---- the bulletin (bulletin.cpp) -------------------------------------------------------------
// After a change is confirmed on the caller's screen: the bulletin of
// [results] bulletin written again, by a process the door does not wait for.
void bulletin_changed();

// ---- entry and menus (menus.cpp) ----------------------------------------------------------
int set_node_dir(const char *dir);

// ---- past polls (pastpolls.cpp) ------------------------------------------------------------
bool haspast();     // the main menu offers them: a settings file, and the archive there
void past_polls();  // main menu P

// ---- command line (cmdline.cpp) ------------------------------------------------------------
// Fills the start-up variables; -1 to go on, else the exit status (0 after
// --help or --version, 1 for a node directory too long, 2 for a usage error).
int cmdline(int argc, char **argv);
void command_line();
void aborted();  // "Aborted" and the line end, after a prompt given up
void vote();
void new_vote();
void sysop();
