// Past polls: closed questions moved out of their slots into an archive
// file that only grows, so a board keeps every poll it ever ran.
//
// ballotar.dat, beside the ballot files, every number little-endian:
//   header, 16 bytes
//     0   8  "TALLYARC"
//     8   2  version, 1
//     10  2  header length, 16
//     12  2  record length, 1672
//     14  2  zero
//   record i (from 0) at 16 + i * 1672, 1672 bytes
//     0    4  "POLL"
//     4    2  record length, 1672
//     6    2  record version, 1
//     8    4  serial: i + 1
//     12   2  the question number it held
//     14   1  its mark byte (QM_*)
//     15   1  minimum security level
//     16   4  archived, calendar seconds
//     20   4  added, calendar seconds (0: not known)
//     24   4  voting closed, calendar seconds (0: no closing date)
//     28   2  author's user number (0: none)
//     30   1  options (QO_*)
//     31   1  texts mended, modulo 256
//     32   4  answers written in by callers, bit k - 1 for answer k
//     36   4  voters: voter records that held a name
//     40   76 question text, 75 characters and a zero
//     116  45 author's name, 44 characters and a zero
//     161  3  zero
//     164  1460 answers 1 to 20, 73 bytes each (72 characters and a zero)
//     1624 40  counts 1 to 20, signed 16 bits
//     1664 1  1 when the question had metadata (the fields from 15 to 39)
//     1665 3  zero
//     1668 4  CRC-32 (that of zlib) of bytes 0 to 1667
//
// A record that is short or whose length or checksum is wrong is a write
// that was stopped: it is left out, and the next record is written over it
// when it is the last. The serial is also written into bytes 91-94 of the
// question's slot before the record, and the slot is cleared only after the
// record is on the disk. A record whose question's slot still holds its
// serial and its text is "not yet done": the question counts as in its slot
// and the record as not there, until the next archive finishes it.
#pragma once
#include <cstdint>

#include "door.h"
#include "polls.h"

enum : int {
    AR_HEAD = 16,
    AR_REC = 1672,
    AR_VERSION = 1,
    AR_SUM = 1668,  // the checksum's place
};
extern const char AR_NAME[];  // "ballotar.dat"

struct arpoll {
    uint32_t serial;
    int number;
    uint8_t mark;
    bool hasmeta;
    uint32_t archived;
    uint32_t voters;
    qmeta meta;
    char question[BAL_QTEXT];
    char answers[BAL_ANSWERS][BAL_ATEXT];
    int counts[BAL_ANSWERS];
};

uint32_t crc32of(const uint8_t *p, int len);
void ar_encode(const arpoll *p, uint8_t *rec);  // rec[AR_REC]
bool ar_decode(const uint8_t *rec, arpoll *p);  // false: not a whole record
// The archive opened for reading: its descriptor and its places (records,
// the last one perhaps cut short); -1 when there is none, or it is no
// archive of this version (errno EINVAL).
int ar_open(int *places);
int ar_places(int fd);                  // records the file has room for, whole or not
int ar_read(int fd, int i, arpoll *p);  // 0 whole, 1 cut short or damaged, -1 read error
bool ar_pending(const arpoll *p, const uint8_t *slot);  // its slot still holds it
uint32_t slot_serial(const uint8_t *slot);

// archive_question: what became of question number
enum {
    AQ_DONE = 0,         // moved into the archive
    AQ_FINISHED = 1,     // an archiving a stop had left half done, finished
    AQ_FAILED = -1,      // a file could not be read or written (errno)
    AQ_NONE = -2,        // no question under that number
    AQ_OPEN = -3,        // it is still open for voting
    AQ_NOTARCHIVE = -4,  // ballotar.dat is no archive of this version
};
// Under the question's lock (the caller holds it), as of now: the archive's
// own lock is waited for, so only the sysop's tool calls it. p, when given,
// gets the record written.
int archive_question(int number, long now, arpoll *p);
