// League packets: what one board sends another over the network's mail.
// A packet is a header, units, and an HMAC-SHA256 with the league's key of
// everything before it. A unit is one board's state (its report of counts,
// or a question it asked), with an HMAC of its own, so a hub forwards it
// verbatim without making it its own and every board can tell who made it.
// Little-endian, field by field:
//
//   packet header, 64 bytes
//     0-3 "THLP"   4-5 version 1   6-7 header size 64   8-23 league name
//     24-31 maker's address (zone, net, node, point)   32-39 addressed to
//     40-47 maker's sequence (64 bits)   48-51 made (calendar seconds)
//     52-55 units   56-59 body length (the units' bytes)   60-63 zero
//   unit: 0 type (LU_*)   1-3 zero   4-7 body length   body   32 bytes HMAC
//   report body: maker (8), sequence (8), made (4), entries (2), then each
//     entry: origin (8), serial (4), answers n (1), flags (1), n counts (4 each)
//   question body: origin (8), serial (4), revision (4), state (1), options
//     (1), answers n (1), level (1), added (4), closes (4), origin board's
//     name (41), question text (76), n answer texts (73 each)
//
// Nothing here touches a file: packets are made into and read from memory,
// so the fuzz target runs the reader as the tool does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "league.h"

enum : int {
    LP_VERSION = 1,
    LP_HEAD = 64,
    LP_MAC = 32,
    LP_KEY = 32,
    LP_MAX = 4 << 20,  // a packet's bytes at most: 50 boards of 100 questions fit many times
    LU_HEAD = 8,
    LU_REPORT = 1,
    LU_QUESTION = 2,
    LE_HEAD = 14,  // a report entry before its counts
    LQ_FIXED = 8 + 4 + 4 + 1 + 1 + 1 + 1 + 4 + 4 + LG_BOARDNAME + BAL_QTEXT,
};

// a report entry's flags: not on the maker's board; closed and gone from it,
// the counts it had then (counted as any others)
enum : uint8_t { LE_WITHDRAWN = 1, LE_KEPT = 2 };
enum : uint8_t { LQ_OPEN = 0, LQ_CLOSED = 1, LQ_WITHDRAWN = 2 };

struct lpentry {
    ftnaddr origin;
    uint32_t serial;
    uint8_t answers;
    uint8_t flags;  // LE_*
    int32_t counts[BAL_ANSWERS];
};

struct lpreport {
    ftnaddr maker;
    uint64_t sequence;
    uint32_t made;
    std::vector<lpentry> entries;
};

struct lpquestion {
    ftnaddr origin;
    uint32_t serial, revision;
    uint8_t state;    // LQ_*
    uint8_t options;  // QO_CHANGES and the results bits
    uint8_t answers;
    uint8_t level;
    uint32_t added, closes;
    char board[LG_BOARDNAME];
    char text[BAL_QTEXT];
    char answer[BAL_ANSWERS][BAL_ATEXT];
};

// one unit of a packet read, pointing into the packet's bytes
struct lpunit {
    uint8_t type;
    const uint8_t *bytes;  // the whole unit: header, body, HMAC, as it is forwarded
    size_t len;
    const uint8_t *body;
    size_t bodylen;
};

struct lpacket {
    char league[LG_NAME];
    ftnaddr maker, to;
    uint64_t sequence;
    uint32_t made;
    std::vector<lpunit> units;
};

void lp_putaddr(uint8_t *p, const ftnaddr *a);
void lp_getaddr(const uint8_t *p, ftnaddr *a);
std::string lp_reportbody(const lpreport &r);
std::string lp_questionbody(const lpquestion &q);
std::string lp_unit(uint8_t type, const std::string &body, const uint8_t *key);
// A packet of units made already; to: the link it is addressed to.
std::string lp_packet(const char *league, const ftnaddr *maker, const ftnaddr *to,
                      uint64_t sequence, uint32_t made, const std::vector<std::string> &units,
                      const uint8_t *key);

// The checks of a packet as a whole, in the order a sysop would want them
// told: 0, or -1 with why (a line for the log) filled in. me: this board,
// which it must be addressed to. A unit whose own HMAC is wrong is not a
// failure here: lp_unitok tells, and the tool skips it alone.
int lp_read(const uint8_t *buf, size_t len, const uint8_t *key, const char *league,
            const ftnaddr *me, lpacket *p, char *why, size_t whylen);
bool lp_unitok(const lpunit &u, const uint8_t *key);
// A unit's body taken apart and every field checked (answers 1 to 20, counts
// not negative, texts within their fields and free of control bytes, then
// trimmed as a caller's own): 0, or -1 with why.
int lp_getreport(const lpunit &u, lpreport *r, char *why, size_t whylen);
int lp_getquestion(const lpunit &u, lpquestion *q, char *why, size_t whylen);
// the maker a unit names (its body's first 8 bytes); false when too short
bool lp_unitmaker(const lpunit &u, ftnaddr *a);

// ---- the mailer's outbound (leaguebso.cpp) --------------------------------------------------
// Binkley-style: outbound/NNNNnnnn.flo for a node of this board's own zone,
// outbound.ZZZ/ beside it for another zone, NNNNnnnn.pnt/0000PPPP.flo for a
// point; .clo, .dlo, .hlo by flavour (LV_*). The control file's path and its
// busy flag's (the same name, .bsy) and the directory they are in.
// false when outbound is too long to name them (LP_OUTBOUND characters at most).
enum { LP_OUTBOUND = 300 };
struct bsopaths {
    char dir[LP_OUTBOUND + 40], flo[LP_OUTBOUND + 60], bsy[LP_OUTBOUND + 60];
};
bool lp_bsopaths(const char *outbound, uint16_t ownzone, const ftnaddr *to, uint8_t flavour,
                 bsopaths *b);
enum { LP_STALEBSY = 4 * 3600 };  // a busy flag older than this is a crashed writer's
// file (an absolute path) attached for to: the busy flag held (waiting up to
// waitms for a mailer that holds it), "^file" appended to the control file
// (sent once, then deleted by the mailer), flushed, the flag removed. With
// replaces (a path's beginning, or null) the lines of any flavour naming a
// .thl under it that still wait are taken out of their control files and
// their files deleted: each packet holds the whole state, only the newest is
// worth sending. Control files are made 0666 as the umask allows, for a
// mailer of the same group. 0, or -1 with why.
int lp_attach(const char *outbound, uint16_t ownzone, const ftnaddr *to, uint8_t flavour,
              const char *file, const char *replaces, unsigned waitms, char *why, size_t whylen);
// The whole of path into out, at most limit bytes: 0, or -1 with errno
// (ENOENT: none there; EFBIG: longer than limit).
int lp_readfile(const char *path, std::string *out, int64_t limit);
// data as the whole of path, or path left as it was: a temporary file beside
// it, flushed, renamed onto it; mode as the umask allows. 0, or -1 with errno.
int lp_replacefile(const char *path, const std::string &data, int mode);
// The files the control files of every flavour for to still list (their
// ^ or # taken off) added to paths; -1 with errno when one cannot be read.
int lp_listed(const char *outbound, uint16_t ownzone, const ftnaddr *to,
              std::vector<std::string> *paths);
