// In-process test line: the caller's keys come from a pipe the test writes,
// the caller's bytes go to a pipe the test reads. Before each test the
// runtime variables take the values a real start gives them (startvalues),
// with a plain ANSI colour caller on node 1 in place of the drop file's.
#pragma once
#include <string>
#include <string_view>
#include <vector>

void harness_start();                 // fresh pipes and runtime variables
void harness_keys(std::string_view keys);  // queue keys for the door to read
void harness_hangup();                // no more keys: the line reads as hung up
std::string harness_output();         // everything sent since the last call
void harness_stop();                  // close the pipes

// RAII form for a test body
struct TestLine {
    TestLine() { harness_start(); }
    ~TestLine() { harness_stop(); }
    TestLine(const TestLine &) = delete;
    TestLine &operator=(const TestLine &) = delete;
};

// Keys that arrive at set times on a clock of the test's own, which starts
// at 0 ms: while a TimedKeys lives, the door's waits for its line (poll) move
// that clock on to the next arrival and queue those keys instead of
// sleeping, and the platform's monotonic clock reads it. So keys 200 ms or
// 1.5 s apart take no time at all. Once every arrival is in, waits are real.
struct timedkey {
    int at_ms;
    std::string keys;
};
struct TimedKeys {
    explicit TimedKeys(const std::vector<timedkey> &arrivals);
    ~TimedKeys();
    TimedKeys(const TimedKeys &) = delete;
    TimedKeys &operator=(const TimedKeys &) = delete;
};

// a scratch directory, made fresh for one test and removed after it; the
// process works inside it while it lives
struct TempDir {
    std::string path;
    std::string oldcwd;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// Runs fn in a child process that ends when fn returns, with its output
// flushed at every way out as in the door. The status as waitpid gives it,
// or -1 when the child was still running after `seconds` (it is killed).
int inchild(void (*fn)(), int seconds);

// plain file helpers that bypass the runtime
std::string readfile(const char *path);  // empty when missing
void writefile(const char *path, std::string_view bytes);  // aborts on failure
bool fileexists(const char *path);

// Bytes in order from text and single bytes, so that a table names the control
// keys it types: seq("abc", CTRL_B, "X\r").
inline void seqadd(std::string &s, std::string_view text) { s += text; }
inline void seqadd(std::string &s, int byte) { s += (char)byte; }
template <class... Parts> std::string seq(const Parts &...parts)
{
    std::string s;
    (seqadd(s, parts), ...);
    return s;
}

// readable form of a byte string for failure messages: \e, \r, \n, \xNN
std::string show(std::string_view bytes);
