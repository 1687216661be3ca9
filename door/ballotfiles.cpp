// The ballot files: questions, answers, counts and one voter file per question.
//
// Layouts (every number a signed 16-bit value, low byte first):
//   ballotqn.dat  10000 bytes: question n's text at (n - 1) * 100, 75 chars + 0,
//                then its mark byte (QM_CLOSED); the rest of the slot unused
//   ballotan.dat 150000 bytes: question n's block at (n - 1) * 1500, answer k
//                at (k - 1) * 76 in it, 72 chars + 0; answer 20 has only the
//                56 bytes left in the block, so 55 chars + 0
//   ballottl.dat  4000 bytes: question n's 20 counts at (n - 1) * 40
//   ansN          9400 bytes: user u's record at (u - 1) * 47, the name
//                (44 chars + 0) then the answer number; longer for u > 200
//
// Every access is one pread or pwrite of one record on a plain descriptor:
// nothing is buffered in the process, so another node's writes are seen at
// the next read, and whatever was written is on disk if the program ends at
// a key wait. Several nodes share the files. The 40 bytes of a question's
// count record are also that question's lock: a vote holds it from the test
// that the question is still the one shown and open, through the voter
// record, to the raised count; the sysop's clearing of a question and his
// tool hold it too, so each sees a vote wholly or not at all. What a vote or
// the sysop writes is flushed to stable storage before it is confirmed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "door.h"
#include "doorkit.h"
#include "league.h"
#include "platform.h"
#include "polls.h"
#include "tallylog.h"

int ballotqn = -1, ballotan = -1, ballottl = -1;
// The ballot files lie on a network file system: the voter files of a list,
// and what a vote reads under its lock, are read all at once.
bool ballotremote;
int ans = -1;
int totals[BAL_ANSWERS];
char ans_file_read[BAL_VNAME];
int ans_file_number;

// The caller's record as it is on disk, so close_ans_file writes only what
// the door changed: a record written back unchanged would put an old record
// into a voter file the sysop emptied in the meantime.
static char disk_read[BAL_VNAME];
static int disk_number;
enum { BAL_TMPTRIES = 100 };  // temporary names tried when a file is made

static const char QN_NAME[] = "ballotqn.dat";
static const char AN_NAME[] = "ballotan.dat";
static const char TL_NAME[] = "ballottl.dat";

// ---- fields and records ------------------------------------------------------------

// Reads len bytes at off; what lies beyond the end of the file reads as zero
// bytes, as a slot of a shortened file reads as empty. -1 on a read error.
int readat(int fd, long off, void *buf, int len)
{
    memset(buf, 0, (size_t)len);
    if (plat_pread(fd, buf, (size_t)len, off) < 0) {
        memset(buf, 0, (size_t)len);
        return -1;
    }
    return 0;
}

int writeat(int fd, long off, const void *buf, int len)
{
    return plat_pwrite(fd, buf, (size_t)len, off) == len ? 0 : -1;
}

static long qoff(int number) { return (long)(number - 1) * BAL_QSLOT; }
static long aoff(int number, int k) { return (long)(number - 1) * BAL_ABLOCK + (long)(k - 1) * BAL_ASLOT; }
static long toff(int number) { return (long)(number - 1) * BAL_TREC; }
static long voff() { return (long)(user_number - 1) * BAL_VREC; }

// The text field of answer k inside its question's block: answer 20's would
// run 17 bytes into the next question's answer 1.
static int afield(int k) { return k == BAL_ANSWERS ? BAL_ALAST : BAL_ATEXT; }

int ans_room(int k) { return afield(k) - 1; }

int get_question(int number, char *question)
{
    int r = readat(ballotqn, qoff(number), question, BAL_QTEXT);
    question[BAL_QTEXT - 1] = 0;
    return r;
}

// One whole question slot, the mark byte with the text.
int get_slot(int number, uint8_t *slot)
{
    return readat(ballotqn, qoff(number), slot, BAL_QSLOT);
}

// What a question's screen shows: the slot, the counts (into totals) and the
// answer block, read at once where the ballot files lie on a network file
// system; one that cannot be read reads as zeros, as get_slot's, get_totals'
// and get_block's do.
void get_screen(int number, uint8_t *slot, uint8_t *block)
{
    uint8_t counts[BAL_TREC] = {};
    memset(slot, 0, BAL_QSLOT);
    memset(block, 0, BAL_ABLOCK);
    plat_fdreq reqs[] = {
        {ballotqn, slot, BAL_QSLOT, qoff(number), 0, 0},
        {ballottl, counts, BAL_TREC, toff(number), 0, 0},
        {ballotan, block, BAL_ABLOCK, aoff(number, 1), 0, 0},
    };
    plat_readfds(reqs, 3, ballotremote ? 3 : 1);
    if (reqs[0].got < 0)
        memset(slot, 0, BAL_QSLOT);
    if (reqs[1].got < 0)
        memset(counts, 0, sizeof counts);
    if (reqs[2].got < 0)
        memset(block, 0, BAL_ABLOCK);
    for (int k = 0; k < BAL_ANSWERS; k++)
        totals[k] = (int16_t)getle16(counts + 2 * k);
}

// The question text of a slot, cut to its field, into question[BAL_QTEXT].
void slot_text(const uint8_t *slot, char *question)
{
    memcpy(question, slot, BAL_QTEXT - 1);
    question[BAL_QTEXT - 1] = 0;
}

bool slot_closed(const uint8_t *slot)
{
    return (slot[BAL_QMARK] & QM_CLOSED) != 0;
}

// All 100 question slots in one read, for a list: where the files lie on a
// network file system, one round trip instead of a hundred.
int get_questions(uint8_t *slots)
{
    return readat(ballotqn, 0, slots, BAL_QSIZE);
}

int get_answer(int number, int k, char *answer)
{
    memset(answer, 0, BAL_ATEXT);
    int r = readat(ballotan, aoff(number, k), answer, afield(k));
    answer[afield(k) - 1] = 0;
    return r;
}

// The 20 answers of a question from one read of its block.
int get_answers(int number, char answers[][BAL_ATEXT])
{
    uint8_t block[BAL_ABLOCK];
    int r = readat(ballotan, aoff(number, 1), block, BAL_ABLOCK);
    block_answers(block, answers);
    return r;
}

// A text goes in with its terminating zero, cut to the room of its field, so
// no tail of an older text survives and no neighbouring record is touched.
static int puttext(int fd, long off, const char *text, int field)
{
    char buf[BAL_QTEXT] = {};
    size_t len = strnlen(text, (size_t)(field - 1));
    memcpy(buf, text, len);
    return writeat(fd, off, buf, (int)len + 1);
}

int put_question(int number, const char *text)
{
    return puttext(ballotqn, qoff(number), text, BAL_QTEXT);
}

int put_answer(int number, int k, const char *text)
{
    return puttext(ballotan, aoff(number, k), text, afield(k));
}

// ---- the three ballot files ----------------------------------------------------------

// A new file beside name, under a name of its own in tmp, open for writing;
// the temporary name only has to be free: O_EXCL decides between doors.
int create_temp(const char *name, char *tmp, size_t len)
{
    int fd = -1;
    for (int i = 0; i < BAL_TMPTRIES && fd < 0; i++) {
        snprintf(tmp, len, "%s.%u.tmp", name, (unsigned)((plat_msclock() + (uint64_t)i) % 1000000));
        fd = plat_open(tmp, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0 && errno != EEXIST)
            return -1;
    }
    return fd;
}

// A file of size zero bytes comes into being whole, in one step: it is
// written under a temporary name beside its own, put on stable storage and
// closed, and only then given its name. So no door on any machine ever finds
// a short file under the name, a crash leaves none, and the descriptor that
// made the file is never the one that serves its records: every door opens
// it afresh (a network file system may serve a creating descriptor, and other
// opens on its machine, from a cache). With replace, a file already under the
// name is replaced at once; without, a file another door put there first
// stands, and 1 says so. 0 when made, -1 when it could not be.
int create_null_file(const char *name, long size, bool replace)
{
    char tmp[64];
    int fd = create_temp(name, tmp, sizeof tmp);
    if (fd < 0)
        return -1;
    static const uint8_t zeros[4096] = {};
    long done = 0;
    int r = 0;
    while (done < size && r == 0) {
        int n = size - done < (long)sizeof zeros ? (int)(size - done) : (int)sizeof zeros;
        r = writeat(fd, done, zeros, n);
        done += n;
    }
    if (r == 0 && plat_datasync(fd) != 0)
        r = -1;
    if (plat_close(fd) != 0)
        r = -1;
    if (r == 0)
        r = replace ? plat_rename(tmp, name) : plat_renamenew(tmp, name);
    if (r == 0)
        return 0;
    int e = errno;
    plat_unlink(tmp);
    if (!replace && e == EEXIST)
        return 1;
    errno = e;
    return -1;
}

// Only an ordinary file counts as present; anything else under the name
// (a directory, say) is not ours to replace: -1 with errno EEXIST. Doors
// starting together on several machines may all find the name free: the
// first to put its file in place wins, and the others open that one.
int ballot_exists(const char *name, long size)
{
    int kind = plat_filekind(name);
    if (kind != PK_NONE) {
        if (kind == PK_FILE)
            return 0;
        errno = EEXIST;
        return -1;
    }
    return create_null_file(name, size, false) < 0 ? -1 : 0;
}

// A ballot file the door could not make: which, where and why.
static void cantmake(const char *name)
{
    int err = errno;
    startfail("\aCan't create %s\r\n%s\r\n", name, startwhy(name, err));
}

void ballotqn_exists()
{
    if (ballot_exists(QN_NAME, BAL_QSIZE) != 0)
        cantmake(QN_NAME);
}

void ballotan_exists()
{
    if (ballot_exists(AN_NAME, BAL_ASIZE) != 0)
        cantmake(AN_NAME);
}

void ballottl_exists()
{
    if (ballot_exists(TL_NAME, BAL_TSIZE) != 0)
        cantmake(TL_NAME);
}

static int mustopen(const char *name)
{
    int fd = plat_open(name, O_RDWR);
    if (fd < 0) {
        int err = errno;
        startfail("\aCan't open %s\r\n%s\r\n", name, startwhy(name, err));
    }
    return fd;
}

void open_dat()
{
    ballotan_exists();
    ballotan = mustopen(AN_NAME);
    ballotqn_exists();
    ballotqn = mustopen(QN_NAME);
    ballottl_exists();
    ballottl = mustopen(TL_NAME);
    ballotremote = plat_remote(ballotqn) == 1;
    // Votes from several nodes are counted under record locks on the counts,
    // whether or not the host keeps a node file that proved locks already.
    locktest(ballottl, TL_NAME);
}

// The sysop's writes reach stable storage before the door goes on.
int flush_dat()
{
    int r = 0;
    const int fds[] = {ballotqn, ballotan, ballottl};
    for (int fd : fds)
        if (plat_datasync(fd) != 0)
            r = -1;
    return r;
}

void close_dat()
{
    int *fds[] = {&ballotqn, &ballotan, &ballottl};
    for (int *fd : fds) {
        if (*fd >= 0)
            plat_close(*fd);
        *fd = -1;
    }
    lg_close();  // opened by the first league question shown
}

// ---- counts ---------------------------------------------------------------------------

int get_totals(int number)
{
    uint8_t rec[BAL_TREC];
    int r = readat(ballottl, toff(number), rec, BAL_TREC);
    for (int k = 0; k < BAL_ANSWERS; k++)
        totals[k] = (int16_t)getle16(rec + 2 * k);
    return r;
}

int put_totals(int number)
{
    uint8_t rec[BAL_TREC];
    for (int k = 0; k < BAL_ANSWERS; k++)
        putle16(rec + 2 * k, (uint16_t)totals[k]);
    return writeat(ballottl, toff(number), rec, BAL_TREC);
}

int sync_totals(int number)
{
    return put_totals(number) == 0 && plat_datasync(ballottl) == 0 ? 0 : -1;
}

// The count record of a question is also the question's lock. A door waits
// for it a bounded time (lockrec), watching the caller's line meanwhile.
int lock_totals(int number)
{
    return lockrec(ballottl, toff(number), BAL_TREC);
}

int unlock_totals(int number)
{
    return plat_unlock(ballottl, toff(number), BAL_TREC);
}

// One more vote for answer, under the count record's lock. A count at the top
// of its 16 bits takes no more: it would wrap to -32768. 0 when the count is
// raised and on stable storage; -1 when it is not raised; 1 when it was
// written but the flush failed, so it may or may not be on the disk.
int raise_total(int number, int answer)
{
    if (get_totals(number) != 0 || totals[answer - 1] >= INT16_MAX)
        return -1;
    return add_total(number, answer);
}

// The counts already read under the lock, in totals, with one more for
// answer, written and flushed; results as raise_total's. Under the lock
// nobody else can have changed them since the read.
int add_total(int number, int answer)
{
    totals[answer - 1]++;
    if (put_totals(number) != 0)
        return -1;
    return plat_datasync(ballottl) == 0 ? 0 : 1;
}

// Lock, raise, unlock. Once the count is written the vote stands; an unlock
// that fails changes nothing on disk, and the lock goes with the door at the
// latest.
int count_vote(int number, int answer)
{
    if (lock_totals(number) != 0)
        return -1;
    int r = raise_total(number, answer);
    unlock_totals(number);
    return r == 0 ? 0 : -1;
}

// Clears the question's whole slot (text and marks), all 20 answers and the
// counts, each field inside the question's own records, so nothing of an
// old question is left behind, its closed mark included. The caller holds the
// count record's lock, so no vote falls in between. The slot goes first,
// alone and flushed: from then on no caller sees or votes on the question,
// so a failure after it leaves an empty slot, never a question missing its
// answers; when the slot cannot be cleared nothing else is touched.
int clear_question(int number)
{
    static const uint8_t zeros[BAL_QSLOT] = {};
    int r = writeat(ballotqn, qoff(number), zeros, BAL_QSLOT);
    if (r == 0 && plat_datasync(ballotqn) != 0)
        r = -1;
    if (r == 0) {
        for (int k = 1; k <= BAL_ANSWERS; k++)
            if (writeat(ballotan, aoff(number, k), zeros, afield(k)) != 0)
                r = -1;
        if (writeat(ballottl, toff(number), zeros, BAL_TREC) != 0)
            r = -1;
        if (flush_dat() != 0)
            r = -1;
    }
    return r;
}

// A question's three records as they are, under its lock, so that a change
// refused half-way can be put back.
int save_question(int number, qrecords *q)
{
    int r = readat(ballotqn, qoff(number), q->slot, BAL_QSLOT);
    if (readat(ballotan, aoff(number, 1), q->block, BAL_ABLOCK) != 0)
        r = -1;
    if (readat(ballottl, toff(number), q->counts, BAL_TREC) != 0)
        r = -1;
    return r;
}

// The saved records back in the reverse of the order clear_question takes:
// the counts and the answers, flushed, then the slot, so the question is
// seen again only once all of it is back.
int restore_question(int number, const qrecords *q)
{
    int r = writeat(ballottl, toff(number), q->counts, BAL_TREC);
    if (writeat(ballotan, aoff(number, 1), q->block, BAL_ABLOCK) != 0)
        r = -1;
    if (r == 0 && flush_dat() != 0)
        r = -1;
    if (writeat(ballotqn, qoff(number), q->slot, BAL_QSLOT) != 0)
        r = -1;
    if (flush_dat() != 0)
        r = -1;
    return r;
}

// Answer k's whole field as block holds it, flushed: a written-in text taken
// out leaves the bytes as they were.
int restore_answer(int number, int k, const uint8_t *block)
{
    int r = writeat(ballotan, aoff(number, k), block + (k - 1) * BAL_ASLOT, afield(k));
    return r == 0 && flush_dat() == 0 ? 0 : -1;
}

// The question deleted under its lock: cleared, then its voter file gone
// (clear_question says why in that order). A delete refused half-way puts
// the records back, so the question is whole again with its voters: the
// voter file goes last, and is there still when anything before it failed.
int remove_question(int number)
{
    static qrecords old;
    if (save_question(number, &old) != 0)
        return -1;
    if (clear_question(number) == 0 && delete_ans(number) == 0)
        return 0;
    if (restore_question(number, &old) != 0)
        logevent("question %d: a refused delete could not be put back wholly", number);
    return -1;
}

// The mark byte of a question slot: QM_CLOSED and room for more. Files
// written before the mark existed hold 0 there, so their questions are open.
int get_mark(int number)
{
    uint8_t mark;
    if (readat(ballotqn, qoff(number) + BAL_QMARK, &mark, 1) != 0)
        return -1;
    return mark;
}

// For showing: a mark that cannot be read leaves the question open to view.
bool question_closed(int number)
{
    int mark = get_mark(number);
    return mark > 0 && (mark & QM_CLOSED);  // as slot_closed
}

int put_mark(int number, uint8_t mark)
{
    return writeat(ballotqn, qoff(number) + BAL_QMARK, &mark, 1);
}

// ---- voter files ----------------------------------------------------------------------

void ansname(int number, char *file_name, size_t len)
{
    char numb_temp[14];
    ultoac((uint32_t)number, numb_temp);  // no separator below 1000
    snprintf(file_name, len, "ans%s", numb_temp);
}

int create_ans(int number)
{
    char file_name[20];
    ansname(number, file_name, sizeof file_name);
    return create_null_file(file_name, BAL_VSIZE);
}

int delete_ans(int number)
{
    char file_name[20];
    ansname(number, file_name, sizeof file_name);
    if (plat_unlink(file_name) != 0 && errno != ENOENT)
        return -1;
    return 0;
}

// The caller's record as read, both as the door holds it and as it is on disk.
static void takevoter(const uint8_t *rec)
{
    memcpy(ans_file_read, rec, BAL_VNAME - 1);
    ans_file_read[BAL_VNAME - 1] = 0;
    ans_file_number = (int16_t)getle16(rec + BAL_VNAME);
    memcpy(disk_read, ans_file_read, sizeof disk_read);
    disk_number = ans_file_number;
}

// The voter file of question number opened with flags and the caller's
// record read from it into rec: the descriptor, VR_NOFILE when there is no
// such file yet (nobody has voted), VR_FAILED when it cannot be opened or read.
enum { VR_FAILED = -1, VR_NOFILE = -2 };

static int openvoter(int number, int flags, uint8_t *rec)
{
    char file_name[20];
    ansname(number, file_name, sizeof file_name);
    int fd = plat_open(file_name, flags);
    if (fd < 0)
        return errno == ENOENT ? VR_NOFILE : VR_FAILED;
    if (readat(fd, voff(), rec, BAL_VREC) != 0) {
        plat_close(fd);
        return VR_FAILED;
    }
    return fd;
}

// User number 0 has no record: nothing is opened, and the caller reads as
// not having voted. A missing voter file reads the same way. A file that is
// there but cannot be opened or read is no proof that the caller has not
// voted: -1, and the caller must not be let vote on the question now.
int read_ans_file(int number)
{
    ans = -1;
    memset(ans_file_read, 0, sizeof ans_file_read);
    ans_file_number = 0;
    memset(disk_read, 0, sizeof disk_read);
    disk_number = 0;
    if (user_number == 0)
        return 0;
    uint8_t rec[BAL_VREC];
    int fd = openvoter(number, O_RDWR, rec);
    if (fd < 0)
        return fd == VR_NOFILE ? 0 : -1;
    ans = fd;
    takevoter(rec);
    return 0;
}

// A caller has a voter record when he has a user number, and can be told
// from an empty record when he has a name: a nameless caller would match
// every record nobody has voted from.
bool voter_known()
{
    return user_number != 0 && user_name[0] != 0;
}

// Whether the caller's record in the voter file of question number holds
// his name: a look that opens the file for reading only and writes nothing,
// as a list needs it once per question. A missing file, a record that cannot
// be read and a caller without a record read as not voted.
bool voted(int number)
{
    if (!voter_known())
        return false;
    char file_name[20];
    ansname(number, file_name, sizeof file_name);
    int fd = plat_open(file_name, O_RDONLY);
    if (fd < 0)
        return false;
    char name[BAL_VNAME] = {};
    int r = readat(fd, voff(), name, BAL_VNAME - 1);
    plat_close(fd);
    return r == 0 && strcmp(name, user_name) == 0;
}

// voted() for every question of a list whose slot holds an open question,
// into answered[BAL_QUESTIONS] (false for the others). Each voter file is
// opened by its name, read and closed as voted() does it, so every mark is
// the file under the name at this moment; where the files lie on a network
// file system the hundred are read at once, in the time of one.
void voted_list(const uint8_t *slots, bool *answered)
{
    static char names[BAL_QUESTIONS][BAL_VNAME];
    static char paths[BAL_QUESTIONS][20];
    plat_readreq reqs[BAL_QUESTIONS];
    int which[BAL_QUESTIONS];
    int n = 0;
    for (int q = 1; q <= BAL_QUESTIONS; q++) {
        const uint8_t *slot = slots + (q - 1) * BAL_QSLOT;
        answered[q - 1] = false;
        if (!voter_known() || !slot[0] || slot_closed(slot))
            continue;
        ansname(q, paths[n], sizeof paths[n]);
        memset(names[n], 0, sizeof names[n]);
        reqs[n] = {paths[n], names[n], BAL_VNAME - 1, voff(), 0, 0};
        which[n++] = q;
    }
    plat_readmany(reqs, n, ballotremote ? n : 1);
    for (int i = 0; i < n; i++)
        answered[which[i] - 1] = reqs[i].got >= 0 && strcmp(names[i], user_name) == 0;
}

// Under the question's lock, whether the voter file read_ans_file opened is
// still the one under its name: one the sysop deleted or replaced has no
// name left, a question of the open file itself with no walk of the path.
// While the lock is held nobody can delete or replace it (the sysop's add
// and delete hold the same lock), so the answer stands until unhold_ans.
// What else the vote reads under the lock is read with it, each request on
// a file already open, all waited for together where the files lie on a
// network file system: the slot, the count record, the answer block and the
// caller's record (taken only when the file proves still named). Nobody else writes any
// of them while the lock is held, so they serve the vote until unhold_ans.
static bool ans_held;
static int64_t ans_heldsize;
static int held_number;  // 0: nothing read ahead
static int held_slotread, held_countread, held_blockread, held_voterread;
static uint8_t held_slot[BAL_QSLOT];
static uint8_t held_counts[BAL_TREC];
static uint8_t held_block[BAL_ABLOCK];
static uint8_t held_voter[BAL_VREC];

void hold_ans(int number)
{
    memset(held_slot, 0, sizeof held_slot);
    memset(held_counts, 0, sizeof held_counts);
    memset(held_block, 0, sizeof held_block);
    memset(held_voter, 0, sizeof held_voter);
    plat_fdreq reqs[] = {
        {ballotqn, held_slot, BAL_QSLOT, qoff(number), 0, 0},
        {ballottl, held_counts, BAL_TREC, toff(number), 0, 0},
        {ballotan, held_block, BAL_ABLOCK, aoff(number, 1), 0, 0},
        {ans, nullptr, 0, 0, 0, 0},
        {ans, held_voter, BAL_VREC, voff(), 0, 0},
    };
    int n = ans >= 0 ? 5 : 3;
    plat_readfds(reqs, n, ballotremote ? n : 1);
    held_number = number;
    held_slotread = reqs[0].got >= 0 ? 0 : -1;
    held_countread = reqs[1].got >= 0 ? 0 : -1;
    held_blockread = reqs[2].got >= 0 ? 0 : -1;
    ans_held = n == 5 && reqs[3].got == 0;
    ans_heldsize = reqs[3].off;
    held_voterread = n == 5 && reqs[4].got >= 0 ? 0 : -1;
    if (held_slotread != 0)
        memset(held_slot, 0, sizeof held_slot);
    if (held_countread != 0)
        memset(held_counts, 0, sizeof held_counts);
    if (held_blockread != 0)
        memset(held_block, 0, sizeof held_block);
}

void unhold_ans()
{
    ans_held = false;
    held_number = 0;
}

// The slot as read ahead under the lock, else read now.
int locked_slot(int number, uint8_t *slot)
{
    if (held_number != number)
        return get_slot(number, slot);
    memcpy(slot, held_slot, BAL_QSLOT);
    return held_slotread;
}

// The counts into totals, as read ahead under the lock, else read now.
int locked_totals(int number)
{
    if (held_number != number)
        return get_totals(number);
    for (int k = 0; k < BAL_ANSWERS; k++)
        totals[k] = (int16_t)getle16(held_counts + 2 * k);
    return held_countread;
}

// The answer block, as read ahead under the lock, else read now.
int locked_block(int number, uint8_t *block)
{
    if (held_number != number)
        return get_block(number, block);
    memcpy(block, held_block, BAL_ABLOCK);
    return held_blockread;
}

// The caller's record read again, as it is on disk now, for the vote under
// the question's lock: his other node may have voted since read_ans_file.
// Through the open voter file when hold_ans found it still under its name
// (the record read with that answer). What it finds counts as read, so
// close_ans_file leaves it alone. A missing file holds no record; -1 when
// the file cannot be opened or read.
int reread_ans(int number)
{
    uint8_t rec[BAL_VREC];
    if (ans_held) {
        if (held_number == number) {
            if (held_voterread != 0)
                return -1;
            memcpy(rec, held_voter, BAL_VREC);
        } else if (readat(ans, voff(), rec, BAL_VREC) != 0) {
            return -1;
        }
        takevoter(rec);
        return 0;
    }
    int fd = openvoter(number, O_RDONLY, rec);
    if (fd < 0)
        return fd == VR_NOFILE ? 0 : -1;
    plat_close(fd);
    takevoter(rec);
    return 0;
}

static int writevoter(int fd)
{
    uint8_t rec[BAL_VREC];
    memcpy(rec, ans_file_read, BAL_VNAME);
    putle16(rec + BAL_VNAME, (uint16_t)ans_file_number);
    if (writeat(fd, voff(), rec, BAL_VREC) != 0)
        return -1;
    memcpy(disk_read, ans_file_read, sizeof disk_read);
    disk_number = ans_file_number;
    return 0;
}

// Writes the caller's record at once and flushes it, creating the voter file
// when it is missing, so a vote is on disk before it is counted. The file
// read_ans_file opened serves when hold_ans found it still under its name;
// otherwise the file is opened again by name, as the sysop may have
// replaced it. oldsize, when given, gets the file's length before the
// write, for unput_voter; -1 when there was no file.
int put_voter(int number, int64_t *oldsize)
{
    if (oldsize)
        *oldsize = -1;
    if (!voter_known())
        return -1;
    if (ans_held) {
        if (oldsize)
            *oldsize = ans_heldsize;
        int r = writevoter(ans);
        return r == 0 && plat_datasync(ans) == 0 ? 0 : -1;
    }
    char file_name[20];
    ansname(number, file_name, sizeof file_name);
    int fd = plat_open(file_name, O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        // made whole like every ballot file, unless another door just made it
        if (create_null_file(file_name, BAL_VSIZE, false) < 0)
            return -1;
        fd = plat_open(file_name, O_RDWR);
    } else if (fd >= 0 && oldsize) {
        *oldsize = plat_size(fd);
    }
    if (fd < 0)
        return -1;
    int r = writevoter(fd);
    if (r == 0 && plat_datasync(fd) != 0)
        r = -1;
    if (plat_close(fd) != 0)
        r = -1;
    return r;
}

// Takes back what put_voter wrote for a vote that is not counted: the record
// in ans_file_read goes back, and a file the record lengthened (a user number
// past the end; on a full disk, the part that fitted in the last block) is
// cut to its old length, so it holds whole records as before.
int unput_voter(int number, int64_t oldsize)
{
    char file_name[20];
    ansname(number, file_name, sizeof file_name);
    int fd = plat_open(file_name, O_RDWR);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;  // put_voter could not make it: no record to take back
    int r = writevoter(fd);
    int64_t size = plat_size(fd);
    if (oldsize >= 0 && size != oldsize) {
        // truncation needs no room on the disk, so it is done whatever the write did
        r = size < 0 || plat_truncate(fd, oldsize) != 0 ? -1 : r;
    }
    if (r == 0 && plat_datasync(fd) != 0)
        r = -1;
    if (plat_close(fd) != 0)
        r = -1;
    return r;
}

// Writes the record back only when the door changed it since it was read.
int close_ans_file()
{
    if (ans < 0)
        return 0;
    int r = 0;
    if (memcmp(ans_file_read, disk_read, sizeof disk_read) != 0 || ans_file_number != disk_number)
        r = writevoter(ans);
    if (plat_close(ans) != 0)
        r = -1;
    ans = -1;
    return r;
}

// Every voter record of a question at once, for the sysop's counts and
// checks: the records that hold a name, by answer number. A record cut short
// at the end of the file reads with zero bytes after the cut, as the door
// reads it. A missing voter file holds no voters (size -1).
int tally_voters(int number, voter_tally *t)
{
    memset(t, 0, sizeof *t);
    t->size = -1;
    char file_name[20];
    ansname(number, file_name, sizeof file_name);
    int fd = plat_open(file_name, O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    int64_t size = plat_size(fd);
    int r = size < 0 ? -1 : 0;
    static uint8_t buf[BAL_VSIZE];  // whole records: 9400 is 200 of them
    for (int64_t off = 0; r == 0 && off < size; off += BAL_VSIZE) {
        if (readat(fd, (long)off, buf, BAL_VSIZE) != 0) {
            r = -1;
            break;
        }
        int64_t upto = size - off < BAL_VSIZE ? size - off : (int64_t)BAL_VSIZE;
        for (int64_t rec = 0; rec < upto; rec += BAL_VREC) {
            const uint8_t *v = buf + rec;
            if (!v[0])
                continue;
            t->voters++;
            int k = (int16_t)getle16(v + BAL_VNAME);
            if (k >= 1 && k <= BAL_ANSWERS)
                t->answer[k - 1]++;
            else
                t->other++;
        }
    }
    if (plat_close(fd) != 0)
        r = -1;
    t->size = size;
    return r;
}
