// What a question keeps beyond its text, answers and counts: who asked it
// and when, when voting closes, who may see it and what its voters may do.
// It lives in bytes the ballot files leave unused, so the files keep their
// sizes and every field, and a door that knows nothing of it still lists,
// shows and counts every question:
//
//   question slot (100 bytes)   0-75 text, 76 mark byte (as before), then
//     77      QX_META when the bytes below mean something; 0 in files written
//             before they existed, and in every slot cleared since
//     78-79   author's user number, 16 bits (0: none)
//     80-83   date added, calendar seconds, 32 bits (0: not known)
//     84-87   voting closes, calendar seconds, 32 bits (0: no closing date)
//     88      minimum security level, 0 to 127 (0: every caller)
//     89      options: QO_WRITEINS, QO_CHANGES, results visibility (QO_RESULTS)
//     90      times a text of the question was mended, modulo 256 (a vote
//             from a screen drawn before a mend is refused by the texts
//             themselves: the count can come round to where it was)
//     91-94   the serial of the archive record being written of it (archive.h)
//     95-96   the league's record of the question, its index + 1 (league.h); 0 none
//     97-99   answers written in by callers, 24 bits, bit k - 1 for answer k:
//             check tells an answer nobody chose from one the asker gave
//   answer slots 1 to 15 (76 bytes each)   0-72 text (as before), then
//     73-75   three bytes each of the author's name, answer 1's first: 45
//             bytes, the name and its zero byte
//
// Every number is little-endian. The name is read only when byte 77 of the
// slot says so: a door that clears a question clears the whole slot, byte 77
// with it, but leaves the bytes after the answer texts as they were.
#pragma once
#include <cstdint>

#include "door.h"
#include "settings.h"

enum : int {
    BAL_QMETA = 77,     // the slot's metadata, after its mark byte
    BAL_QSERIAL = 91,   // the archive record being written of it, 32 bits (archive.h)
    BAL_QWRITTEN = 97,  // the written-in answers, 24 bits
    BAL_QMETALEN = 23,  // bytes 77 to 99
    BAL_ASPARE = 73,    // an answer slot's unused bytes, after its text field
    BAL_ASPARELEN = 3,
    BAL_ANAMESLOTS = 15,  // answer slots whose spare bytes hold the author's name
};

enum : uint8_t { QX_META = 1 };  // byte 77: the layout above

// options byte
enum : uint8_t {
    QO_WRITEINS = 0x01,  // voters may write in an answer of their own
    QO_CHANGES = 0x02,   // a voter may change his vote until the question closes
    QO_RESULTS = 0x0C,   // results visibility RV_* (settings.h), two bits from bit 2
};

struct qmeta {
    uint16_t author;             // user number; 0 none
    char authorname[BAL_VNAME];  // 44 characters and the 0; empty: none
    uint32_t added;              // calendar seconds; 0 not known
    uint32_t closes;             // calendar seconds; 0 no closing date
    uint8_t level;               // 0: every caller
    uint8_t options;             // QO_*
    uint8_t edits;               // texts mended, modulo 256
    uint32_t writtenin;          // bit k - 1: answer k was written in by a caller
};

// ---- fields (polls.cpp) -------------------------------------------------------------------
// From a slot and its question's answer block as read already: no read of
// its own. block may be null: the name is then left empty.
void slot_meta(const uint8_t *slot, const uint8_t *block, qmeta *m);
int get_meta(int number, qmeta *m);        // reads the slot and the block; -1 on a read error
int put_meta(int number, const qmeta *m);  // writes bytes 77-99 and the name; not flushed
// Marks answer k of a question that has metadata as written in, flushed
// before the text is written, so an answer is never there unmarked.
// Answer k marked written in by a caller (on) or not; *was, when given, says how it stood.
int put_writtenin(int number, int k, bool on = true, bool *was = nullptr);
uint8_t meta_results(const qmeta *m);      // RV_*
void set_results(qmeta *m, uint8_t rv);
void newmeta(qmeta *m);  // a question added now by the caller, with the settings' defaults
int get_block(int number, uint8_t *block);  // block[BAL_ABLOCK], the answer block whole
void block_answers(const uint8_t *block, char answers[][BAL_ATEXT]);

// ---- callers' texts ------------------------------------------------------------------------
// What a caller types, as it is stored and compared. Blanks are the space
// and the no-break space.
void trimtext(char *s);  // the blanks around the text go, in place
// The same answer: ignoring case (ASCII's and the code page's letter pairs),
// the blanks around and how many blanks stand between two words.
bool sameanswer(const char *a, const char *b);
// The number of the first of answers 1 to count (empty ones passed over,
// and answer except) that is the same as text; 0 when none is.
int sameas(const char answers[][BAL_ATEXT], int count, const char *text, int except);
void tellsame(int k);  // "That is answer K already"

// ---- what a question allows -----------------------------------------------------------------
// Past its closing date a question is closed, as if its mark said so.
bool meta_closed(const qmeta *m, long now);
bool meta_visible(const qmeta *m);         // the caller's level reaches the question's
bool slot_pastclose(const uint8_t *slot);  // its closing date, from the slot alone, has passed
// "YYYY-MM-DD HH:MM" (or with a T between), local time, as callers and the
// sysop type a date; a date alone is the start of that day, or with
// endofday its last minute, 23:59: who says "closes on the 31st" means
// voting still runs on the 31st. -1 when it is no such date, or one the
// files' 32 bits cannot hold.
long parsedate(const char *s, bool endofday);

// ---- the vote screen's parts for callers' questions (pollvote.cpp) ---------------------------
bool isauthor(const qmeta *m);  // the caller asked it: his user number and his name
// The author's own question: close it or delete it from its screen.
enum { OQ_NONE, OQ_CLOSED, OQ_GONE };
int ownquestion(int number, const qmeta *m, const char *shown, bool closed);
// The answer prompt: a number, 0 for Enter, -1 for Q or Ctrl-C, or ASK_WRITEIN.
enum { ASK_WRITEIN = 100 };
int askanswer(bool change, bool writeins, const uint8_t *block, int answers);
// With change, the written-in answer becomes the caller's changed vote.
void writein(int number, const qshown *shown, const uint8_t *block, bool change);
void changevote(int number, int answer, const qshown *shown);
void logvote(int number, int answer);
// Under the question's lock, with every check of a vote (of a change, with
// change). *answer is the answer voted for: the one written in, or the one
// equal to the text.
int cast_writein(int number, const char *text, const qshown *shown, int *answer,
                 bool change = false);
int cast_change(int number, int answer, const qshown *shown);

// ---- callers' own questions (calleradd.cpp) -----------------------------------------------------
bool mayadd();                       // the settings let this caller add questions
int openquestions();                 // his questions still open; -1 when the files cannot be read
void add_poll();                     // main menu A

// ---- mending a question's texts (edit.cpp) ---------------------------------------------------
void edit_question();  // sysop menu E: any question
// One text of question number, shown as shown: the question's or an
// answer's, in the line editor with the old text, written under the lock
// with the counts and voters kept. With authoronly, only while nobody has
// voted. 1 when a text was changed.
int edit_texts(int number, const char *shown, bool authoronly);
