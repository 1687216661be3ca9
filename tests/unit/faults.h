// Failing system calls on purpose, through the platform layer's table of
// calls: "the 3rd write fails with ENOSPC", "every open of ans5 fails with
// EACCES". A rule names a call as the table does (open, pwrite, lock, ...),
// optionally a part of the path the call works on (for descriptor calls, the
// path the descriptor was opened with), which matching call fails (1 = the
// first after the rule is set, 0 = every one) and the errno it fails with.
#pragma once

void fault_set(const char *call, const char *pathpart, int nth, int err);
void fault_reset();                 // calls watched from now on, no rules, no counts
void fault_off();                   // the real calls back, nothing watched
int fault_calls(const char *call);  // calls of that name since fault_reset
int fault_hits();                   // calls made to fail since fault_reset

// RAII form: the real calls come back however the test ends
struct Faults {
    Faults() { fault_reset(); }
    ~Faults() { fault_off(); }
    Faults(const Faults &) = delete;
    Faults &operator=(const Faults &) = delete;
};
