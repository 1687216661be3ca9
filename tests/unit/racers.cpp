// Processes racing through the shared files: the ready pipe, the gate and
// the collection of how each child ended.
#include "racers.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"

// The gate carries one byte for each child rather than an end of file: a
// later race's children inherit this race's descriptors, and an end of file
// would wait for all of them too.
static bool readone(int fd)
{
    char c;
    ssize_t n;
    do
        n = read(fd, &c, 1);
    while (n < 0 && errno == EINTR);
    return n == 1;
}

bool racers_start(Racers &r, int n, const std::function<bool(int)> &ready,
                  const std::function<int(int)> &run)
{
    int gate[2], said[2];
    if (pipe(gate) != 0)
        return false;
    if (pipe(said) != 0) {
        close(gate[0]);
        close(gate[1]);
        return false;
    }
    plat_flush();
    bool all = true;
    for (int k = 0; k < n; k++) {
        pid_t pid = fork();
        if (pid < 0) {
            all = false;
            break;
        }
        if (pid == 0) {
            close(gate[1]);
            close(said[0]);
            char c = ready(k) ? 'R' : 'F';
            if (write(said[1], &c, 1) != 1 || c != 'R')
                _exit(RACER_NOTREADY);
            close(said[1]);
            if (!readone(gate[0]))
                _exit(RACER_NOTREADY);  // the gate was closed without a race
            close(gate[0]);
            _exit(run(k));
        }
        r.pids.push_back(pid);
        r.status.push_back(-1);
    }
    close(gate[0]);
    close(said[1]);
    r.gate = gate[1];
    // every child writes its one byte and closes its end, or dies: the end
    // of file comes once all have done one or the other
    int readies = 0;
    char c;
    while (readies < (int)r.pids.size()) {
        ssize_t got = read(said[0], &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            break;
        readies += c == 'R';
    }
    close(said[0]);
    return all && readies == n;
}

void racers_go(Racers &r)
{
    if (r.gate < 0)
        return;
    std::string bytes(r.pids.size(), 'g');
    ssize_t n;
    do
        n = write(r.gate, bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
    if (n != (ssize_t)bytes.size())
        perror("racers: the gate");  // children left without a byte end at the gate
    close(r.gate);
    r.gate = -1;
}

static int collect(Racers &r, bool block)
{
    int running = 0;
    for (size_t k = 0; k < r.pids.size(); k++) {
        if (r.status[k] != -1)
            continue;
        int st;
        pid_t got;
        do
            got = waitpid(r.pids[k], &st, block ? 0 : WNOHANG);
        while (got < 0 && errno == EINTR);
        if (got == r.pids[k])
            r.status[k] = st;
        else if (got < 0)
            r.status[k] = 0xFF00;  // not ours to wait for any more: counts as a failure
        else
            running++;
    }
    return running;
}

int racers_running(Racers &r) { return collect(r, false); }

void racers_wait(Racers &r) { collect(r, true); }

int racers_code(const Racers &r, int k)
{
    int st = r.status[(size_t)k];
    return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

Racers::~Racers()
{
    if (gate >= 0) {
        close(gate);  // never opened: the children end at the gate
        gate = -1;
    }
    racers_wait(*this);
}

Holder::Holder(const char *name, int oflags, int share, int64_t lockoff, int64_t locklen, int ms)
{
    auto take = [&](int) {
        int fd = plat_sopen(name, oflags, share);
        return fd >= 0 && (!locklen || plat_lock(fd, lockoff, locklen) == 0);
    };
    auto hold = [ms](int) {
        if (ms > 0)
            usleep((useconds_t)ms * 1000);
        return 0;
    };
    held = racers_start(r, 1, take, hold);
    if (!held)
        fprintf(stderr, "holder could not take %s\n", name);
    if (ms >= 0)
        racers_go(r);  // the time runs from now
}

void Holder::letgo()
{
    racers_go(r);
    racers_wait(r);
}
