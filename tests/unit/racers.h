// Processes that race each other through the shared files, as the doors of
// several nodes do, for the tests between processes and the benchmarks.
//
// Each child first gets ready on its own: its own opens, because record
// locks belong to the open file description, so a descriptor inherited
// across fork would share the parent's locks and keep nobody out. It tells
// the parent it is ready and waits at a gate; the parent opens the gate for
// all children at once and collects how each one ended. A race whose gate is
// never opened runs nothing: its children end at the gate.
#pragma once
#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <vector>

struct Racers {
    std::vector<pid_t> pids;
    std::vector<int> status;  // wait status of each child, -1 while it runs
    int gate = -1;            // the parent's end of the gate until it is opened
    Racers() = default;
    ~Racers();  // ends a race that never started, waits for every child
    Racers(const Racers &) = delete;
    Racers &operator=(const Racers &) = delete;
};

// Forks n children (the caller's line is flushed first, so no child sends
// the parent's bytes again). Child k runs ready(k), which returns false when
// it cannot take part; at the gate it waits; then it ends with run(k), below
// RACER_NOTREADY, as its exit status. Returns once every child is ready:
// false when one was not, or died on the way.
enum { RACER_NOTREADY = 255 };  // the status of a child that never ran
bool racers_start(Racers &r, int n, const std::function<bool(int)> &ready,
                  const std::function<int(int)> &run);
void racers_go(Racers &r);      // opens the gate: every child starts its run at once
int racers_running(Racers &r);  // collects the children that have ended; how many still run
void racers_wait(Racers &r);    // waits until every child has ended
int racers_code(const Racers &r, int k);  // child k's exit status; -1 while it runs or if killed

// A child process that holds a file open with a sharing mode, and a region
// of it locked when locklen is not 0, from the moment the constructor
// returns: for ms milliseconds, or until letgo() when ms is negative.
struct Holder {
    Racers r;
    bool held = false;  // the child has the file (and the region)
    Holder(const char *name, int oflags, int share, int64_t lockoff = 0, int64_t locklen = 0,
           int ms = -1);
    void letgo();  // ends an open-ended hold; waits for the child to end
    ~Holder() { letgo(); }
};
