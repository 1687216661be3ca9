// League polls: one question asked on many boards of an FTN network, its
// votes counted on each board in that board's own ballot files and the
// other boards' counts brought in by the sysop's tool over the network's
// mail. The door only reads: ballotlg.dat, one record per league question,
// holds the other boards' counts summed. Little-endian, field by field:
//
//   header, 64 bytes
//     0-3    "THLG"            4-5  version 1       6-7  header size 64
//     8-9    record size 160   10-11 zero           12-15 records in the file
//     16-23  this board's last sequence number (64 bits)
//     24-27  the next serial of a question this board shares (from 1)
//     28-43  the league's name, zero-padded          44-63 zero
//   record i (from 0) at 64 + i * 160; the question's slot, bytes 95-96,
//   holds i + 1 (BAL_QLEAGUE)
//     0      state LS_*           1     flags LF_*
//     2-3    the question's number on this board, 0 none
//     4-11   the origin board's address: zone, net, node, point
//     12-15  its serial there: origin and serial name it in the whole league
//     16-19  revision of its texts, dates and state last applied (sent, at the origin)
//     20-60  the origin board's name, 40 characters and a zero byte
//     61     answers the question has
//     62-63  other boards whose latest report is counted below
//     64-67  the oldest of those reports, when it was made (calendar seconds, 0 none)
//     68-71  the newest of them
//     72-151 the other boards' counts summed, 20 signed 32-bit numbers; this
//            board's own are never in them (the door adds ballottl.dat's)
//     152-155 closing time at the origin (0 none)
//     156-159 CRC-32 of bytes 0-155: a record read torn is read again
//   A closed question that left this board (archived, or deleted after its
//   close) is LS_REFUSED with LF_KEPT: its last counts here, kept by the tool
//   in league/kept/, are still reported to the league.
#pragma once
#include <cstddef>
#include <cstdint>

#include "door.h"

enum : int {
    BAL_QLEAGUE = 95,  // slot bytes 95-96: the league record's index + 1, 0 none
    LG_HEAD = 64,
    LG_REC = 160,
    LG_NAME = 16,       // the league's name, 15 characters and the 0
    LG_BOARDNAME = 41,  // a board's name, 40 characters and the 0
    LG_RUN = 256,       // records lg_getrun reads at once
};

enum : uint8_t {
    LS_FREE = 0,       // a record no question has
    LS_ACTIVE = 1,     // on this board, at its number
    LS_PENDING = 2,    // received, waiting for league accept or a free number
    LS_REFUSED = 3,    // refused or withdrawn on this board: never put on it again
    LS_WITHDRAWN = 4,  // withdrawn by its origin, for the whole league
};

enum : uint8_t {
    LF_ORIGIN = 0x01,  // this board asked it
    LF_CLOSED = 0x02,  // its origin closed it
    LF_KEPT = 0x04,    // left this board after its close: its last counts here still count
};

struct ftnaddr {
    uint16_t zone, net, node, point;  // point 0: a node
};

struct lghead {
    uint32_t records;
    uint64_t sequence;  // this board's last
    uint32_t serial;    // the next one this board gives a question it shares
    char league[LG_NAME];
};

struct lgrec {
    uint8_t state;  // LS_*
    uint8_t flags;  // LF_*
    uint16_t number;
    ftnaddr origin;
    uint32_t serial;
    uint32_t revision;
    char board[LG_BOARDNAME];  // the origin's name
    uint8_t answers;
    uint16_t boards;  // other boards counted
    uint32_t oldest, newest;
    int32_t counts[BAL_ANSWERS];  // theirs, summed
    uint32_t closes;
};

// ---- addresses (ftnaddr.cpp) -----------------------------------------------------------------
// "21:1/101", "21:1/101.3", either with "@domain" after it; zone and net from
// 1. -1 when it is no such address.
int ftn_parse(const char *s, ftnaddr *a);
void ftn_format(const ftnaddr *a, char *out, size_t len);  // "21:1/101", "21:1/101.3"
bool ftn_same(const ftnaddr *a, const ftnaddr *b);

// ---- the league file (league.cpp) ------------------------------------------------------------
// -1 with errno on a file error throughout.
extern int ballotlg;                    // -1 while not open
int lg_open(bool create);               // in the ballot directory; only the tool creates it
void lg_close();
int lg_gethead(lghead *h);
int lg_puthead(const lghead *h);        // flushed
int lg_get(int index, lgrec *r);        // 0; 1 for a free record or one past the end
int lg_put(int index, const lgrec *r);  // flushed
// count (at most LG_RUN) records from first in one read, a free, torn or
// damaged one as free; how many the file had, -1 on a read error
int lg_getrun(int first, int count, lgrec *r);
int lg_lock();                          // the tool's, for a whole import or export; waits
int lg_unlock();
int slot_league(const uint8_t *slot);        // bytes 95-96
int put_league(int number, int indexplus1);  // under the question's lock; flushed
// The door: 1 when number is a league question on this board (a [league]
// name set, the slot naming a record, the record active at that number),
// its record in r; else 0. One read of the file, none without a league.
int league_of(int number, const uint8_t *slot, lgrec *r);

// A question of this board's in the league: a [league] name set and its
// slot naming a record (read from the slot on disk; false when it cannot be
// read). Its answers must stay the same on every board.
bool league_question(int number);

// ---- what the door shows (leagueview.cpp) --------------------------------------------------
// "5 minutes", "1 hour", "3 days": the unit is the largest that fits, the
// number cut toward zero; under a minute (or ahead of this clock) "1 minute".
void agetext(long seconds, char *out, size_t len);
// The counts a league question shows: this board's own and the others'
// summed (none below 0); r may be null (none reported).
void league_sums(const int *own, const lgrec *r, int64_t *shown);
void league_board(const lgrec *r, char *out);  // out[LG_BOARDNAME], the origin's name, printable
// "Asked on BOARD", then with counts shown the boards counted and the age
// of the oldest report, or that no other board has reported yet.
void league_lines(const lgrec *r, bool counts, long now);
// The list: the records its slots name read once (nothing read when none
// does, or without a league), then each line's record or null.
void league_listread(const uint8_t *slots);
const lgrec *league_listed(int number, const uint8_t *slot);
