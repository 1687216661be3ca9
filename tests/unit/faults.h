// Failing system calls on purpose, through the platform layer's table of
// calls: "the 3rd write fails with ENOSPC", "every open of ans5 fails with
// EACCES". A rule names a call as the table does (open, pwrite, lock, ...;
// "unlock" is a lock call that lets go, "*" is any call), optionally a part
// of the path the call works on (for descriptor calls, the path the
// descriptor was opened with), which matching call fails (1 = the first
// after the rule is set, 0 = every one) and the errno it fails with.
//
// A hook instead runs a function of the test at the matching call, before
// the call is made or right after it: "the sysop deletes the question while
// the caller's door waits for a key", "the door is killed after its second
// pwrite". Calls the hook makes itself pass through untouched.
#pragma once
#include <string>
#include <vector>

void fault_set(const char *call, const char *pathpart, int nth, int err);
void fault_hook(const char *call, const char *pathpart, int nth, void (*fn)(), bool after = false);
void fault_reset();                 // calls watched from now on, no rules, no counts
void fault_off();                   // the real calls back, nothing watched
int fault_calls(const char *call);  // calls of that name since fault_reset
int fault_hits();                   // calls made to fail since fault_reset

// every call since fault_reset, in order: its name and the path it worked
// on ("" when it has none)
struct fault_call {
    std::string call, path;
};
const std::vector<fault_call> &fault_log();

// op in a process of its own, killed (SIGKILL) at its nth platform call,
// before the call or right after it (nth 0: never), with setup run first
// in the child, outside the count (its own opens, so its locks die with
// it). The child's wait status; op's result is its exit status.
int killedat(int nth, bool after, void (*setup)(), int (*op)());

// RAII form: the real calls come back however the test ends
struct Faults {
    Faults() { fault_reset(); }
    ~Faults() { fault_off(); }
    Faults(const Faults &) = delete;
    Faults &operator=(const Faults &) = delete;
};
