// Votes per second on one count record, N processes at once, each doing K
// read-increment-write cycles: once through count_vote, the locked path the
// door takes, and once with plain pread/pwrite and no lock. Prints votes/s
// and the increments lost (expected N * K minus the final count). Prints
// figures; it asserts nothing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "door.h"

enum {
    BV_CYCLES = 1000,  // per process; 32 x 1000 stays below the 16-bit limit of a count
    BV_QUESTION = 1,
    BV_ANSWER = 1,
};

static const char TL_NAME[] = "ballottl.dat";

static double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// One voter process. It opens the file itself: the door's locks belong to an
// open file description, and a descriptor inherited across fork would share
// its parent's, so the processes would not keep each other out.
[[noreturn]] static void voter(int gate, bool locked)
{
    ballottl = open(TL_NAME, O_RDWR | O_CLOEXEC);
    if (ballottl < 0)
        _exit(2);
    char c;
    ssize_t n;
    do
        n = read(gate, &c, 1);  // returns 0 once the parent closes the gate
    while (n < 0 && errno == EINTR);
    close(gate);
    for (int i = 0; i < BV_CYCLES; i++) {
        if (locked) {
            if (count_vote(BV_QUESTION, BV_ANSWER) != 0)
                _exit(3);
        } else {
            if (get_totals(BV_QUESTION) != 0)
                _exit(3);
            totals[BV_ANSWER - 1]++;
            if (put_totals(BV_QUESTION) != 0)
                _exit(3);
        }
    }
    _exit(0);
}

// Runs one round; returns 0 and fills the figures, -1 when something failed.
static int runround(int procs, bool locked, double *seconds, int *final)
{
    if (create_null_file(TL_NAME, BAL_TSIZE) != 0) {
        perror(TL_NAME);
        return -1;
    }
    int gate[2];
    if (pipe(gate) != 0) {
        perror("pipe");
        return -1;
    }
    int started = 0;
    for (; started < procs; started++) {
        pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
            break;
        }
        if (pid == 0) {
            close(gate[1]);
            voter(gate[0], locked);
        }
    }
    close(gate[0]);
    // every voter is waiting at the gate (or about to): open it for all at once
    double t0 = now();
    close(gate[1]);
    int failed = started < procs;
    for (int i = 0; i < started; i++) {
        int status;
        pid_t r;
        do
            r = wait(&status);
        while (r < 0 && errno == EINTR);
        if (r < 0) {
            perror("wait");
            return -1;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = 1;
    }
    *seconds = now() - t0;
    if (failed) {
        fprintf(stderr, "bench_votes: a voter process failed\n");
        return -1;
    }
    ballottl = open(TL_NAME, O_RDONLY | O_CLOEXEC);
    if (ballottl < 0) {
        perror(TL_NAME);
        return -1;
    }
    int r = get_totals(BV_QUESTION);
    close(ballottl);
    ballottl = -1;
    if (r != 0) {
        perror(TL_NAME);
        return -1;
    }
    // a count past 32767 would wrap; BV_CYCLES keeps every round below that
    *final = totals[BV_ANSWER - 1];
    return 0;
}

int main()
{
    char dir[] = "/tmp/tallyhold-votes-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        perror(dir);
        return 1;
    }
    int status = 0;
    printf("%d read-increment-write cycles per process on one count record\n", BV_CYCLES);
    static const int PROCS[] = {8, 32};
    for (int procs : PROCS) {
        for (int locked = 1; locked >= 0; locked--) {
            double seconds;
            int final;
            if (runround(procs, locked, &seconds, &final) != 0) {
                status = 1;
                continue;
            }
            long expected = (long)procs * BV_CYCLES;
            printf("%2d processes, %-9s %8.0f votes/s  (%.3f s), final count %5d of %5ld, lost %5ld\n",
                   procs, locked ? "locked:" : "no lock:", (double)expected / seconds, seconds,
                   final, expected, expected - final);
        }
    }
    if (unlink(TL_NAME) != 0 || chdir("/") != 0 || rmdir(dir) != 0) {
        perror(dir);
        status = 1;
    }
    return status;
}
