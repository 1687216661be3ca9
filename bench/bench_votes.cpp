// Votes per second on one question, N processes at once. Three kinds of
// round, each a door's work done K times per process:
//  - whole votes as the door casts them (cast_vote: the count record locked,
//    the question checked, the voter record written, the count raised, both
//    flushed to stable storage, the lock let go), with the flushes and with
//    them made free (the table's fdatasync replaced), so the flush's cost
//    shows;
//  - the count record alone, read-increment-write through count_vote
//    (locked) and with plain pread/pwrite (no lock), flushes made free:
//    what the lock costs and what it saves (increments lost);
//  - and, measured in the same run, the disk's own rate of 40-byte writes
//    each flushed with fdatasync: the limit of whole votes, which flush two
//    records under the lock one vote after the other.
// Prints figures; it asserts nothing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "door.h"
#include "doorkit.h"
#include "platform.h"
#include "racers.h"

enum {
    BV_QUESTION = 1,
    BV_ANSWER = 1,
    BV_SYNCS = 300,  // flushed writes timed for the disk's rate
};

enum kind { WHOLE, LOCKED, NOLOCK };

static double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int nosync(int) { return 0; }

// Fresh ballot files with question 1 and its two answers.
static int layout()
{
    if (create_null_file("ballotqn.dat", BAL_QSIZE) != 0 ||
        create_null_file("ballotan.dat", BAL_ASIZE) != 0 ||
        create_null_file("ballottl.dat", BAL_TSIZE) != 0 || create_ans(BV_QUESTION) != 0)
        return -1;
    open_dat();
    int r = put_question(BV_QUESTION, "Best?") | put_answer(BV_QUESTION, 1, "Red") |
            put_answer(BV_QUESTION, 2, "Green");
    close_dat();
    return r;
}

// One voter process, as a door on a node of its own: its own opens (the
// door's locks belong to an open file description, and one inherited across
// fork would be shared with the parent's), a line that never brings a key,
// and a caller with time to spare. Voter v casts his votes as users
// v * cycles + 1 onwards, so every vote is a new caller's.
// getting ready: the voter's own line and opens
static bool ready(bool flush, qshown *question)
{
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    plat_setio(devnull, devnull);
    startvalues();
    timeleft = 65535;
    open_dat();
    if (!flush)
        plat_sys.fdatasync = nosync;
    return read_shown(BV_QUESTION, question) == 0;
}

// the votes, once the gate is open; the exit status of the voter
static int vote(int v, int cycles, kind k, const qshown *question)
{
    for (int i = 0; i < cycles; i++) {
        int r = 0;
        if (k == WHOLE) {
            user_number = (uint16_t)(v * cycles + i + 1);
            snprintf(user_name, sizeof user_name, "Voter %d", user_number);
            memset(ans_file_read, 0, sizeof ans_file_read);
            r = cast_vote(BV_QUESTION, BV_ANSWER, question);
        } else if (k == LOCKED) {
            r = count_vote(BV_QUESTION, BV_ANSWER);
        } else {
            r = get_totals(BV_QUESTION);
            totals[BV_ANSWER - 1]++;
            r |= put_totals(BV_QUESTION);
        }
        if (r != 0)
            return 3;
    }
    return 0;
}

// Runs one round; returns 0 and fills the figures, -1 when something failed.
static int runround(int procs, int cycles, kind k, bool flush, double *seconds, int *final)
{
    if (layout() != 0) {
        perror("ballot files");
        return -1;
    }
    static qshown shown;  // each voter's own, read while it gets ready
    qshown *question = &shown;
    Racers voters;
    fflush(stdout);  // a child must not print the parent's lines again
    if (!racers_start(voters, procs, [&](int) { return ready(flush, question); },
                      [&](int v) { return vote(v, cycles, k, question); })) {
        fprintf(stderr, "bench_votes: a voter process could not get ready\n");
        return -1;
    }
    double t0 = now();  // every voter is at the gate: open it for all at once
    racers_go(voters);
    racers_wait(voters);
    *seconds = now() - t0;
    bool failed = false;
    for (int v = 0; v < procs; v++)
        if (racers_code(voters, v) != 0)
            failed = true;
    if (failed) {
        fprintf(stderr, "bench_votes: a voter process failed\n");
        return -1;
    }
    open_dat();
    int r = get_totals(BV_QUESTION);
    close_dat();
    if (r != 0) {
        perror("ballottl.dat");
        return -1;
    }
    *final = totals[BV_ANSWER - 1];
    return 0;
}

// The disk's own rate: one 40-byte record written and flushed, over and over.
static double syncrate()
{
    int fd = plat_open("syncs", O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0)
        return -1;
    char rec[BAL_TREC] = {};
    double t0 = now();
    for (int i = 0; i < BV_SYNCS; i++) {
        rec[0] = (char)i;
        if (plat_pwrite(fd, rec, sizeof rec, 0) != (long)sizeof rec || plat_datasync(fd) != 0) {
            plat_close(fd);
            return -1;
        }
    }
    double rate = (double)BV_SYNCS / (now() - t0);
    plat_close(fd);
    plat_unlink("syncs");
    return rate;
}

int main()
{
    char dir[] = "/tmp/tallyhold-votes-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        perror(dir);
        return 1;
    }
    int status = 0;
    double disk = syncrate();
    if (disk < 0) {
        perror("fdatasync");
        status = 1;
    }
    printf("this disk: %.0f flushed 40-byte writes/s (fdatasync), %.2f ms each\n", disk,
           disk > 0 ? 1000 / disk : 0);
    printf("  a whole vote flushes two records under the count record's lock: "
           "at most %.0f votes/s on one question\n", disk / 2);

    struct round {
        int procs, cycles;
        kind k;
        bool flush;
        const char *what;
    };
    // cycles x procs stays below the 16-bit limit of a count; the flushed
    // rounds are short, their speed is the disk's
    static const round ROUNDS[] = {
        {1, 400, WHOLE, true, "whole votes, flushed"},
        {1, 4000, WHOLE, false, "whole votes, no flush"},
        {8, 80, WHOLE, true, "whole votes, flushed"},
        {8, 500, WHOLE, false, "whole votes, no flush"},
        {32, 20, WHOLE, true, "whole votes, flushed"},
        {32, 250, WHOLE, false, "whole votes, no flush"},
        {8, 1000, LOCKED, false, "count only, locked"},
        {8, 1000, NOLOCK, false, "count only, no lock"},
        {32, 1000, LOCKED, false, "count only, locked"},
        {32, 1000, NOLOCK, false, "count only, no lock"},
    };
    for (const round &r : ROUNDS) {
        double seconds;
        int final;
        if (runround(r.procs, r.cycles, r.k, r.flush, &seconds, &final) != 0) {
            status = 1;
            continue;
        }
        long expected = (long)r.procs * r.cycles;
        printf("%2d processes, %-22s %8.0f votes/s  (%5ld in %.3f s), lost %ld\n", r.procs,
               r.what, (double)expected / seconds, expected, seconds, expected - final);
    }
    const char *files[] = {"ballotqn.dat", "ballotan.dat", "ballottl.dat", "ans1"};
    for (const char *f : files)
        unlink(f);
    if (chdir("/") != 0 || rmdir(dir) != 0) {
        perror(dir);
        status = 1;
    }
    return status;
}
