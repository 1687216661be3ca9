// What the fuzz targets share: a scratch directory, an input cut into the
// files and keys it stands for, and one run of door code that ends where the
// door would end, with what the real exit would give back given back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Once per process: a fresh scratch directory to work in, the calls that
// only cost time (flushes to the disk) made free, and the starting set of
// open descriptors noted.
void fuzz_init();

// The input cut into n parts: each but the last is a 2-byte little-endian
// length and that many bytes (cut short at the end of the input); the last
// part is the rest.
std::vector<std::string> fuzz_parts(const uint8_t *data, size_t size, int n);

// The scratch directory emptied, then `bytes` written as `name` (made with
// its directories); an empty part makes no file.
void fuzz_clear();
void fuzz_file(const char *name, const std::string &bytes);

// The caller's line: `keys` to read, then the end of the line (a hang-up);
// output goes nowhere, or where FUZZ_OUT names (a file, appended to).
void fuzz_line(const std::string &keys);

// Runs fn. plat_exit inside it comes back here instead of ending the
// process; then, as the real exit would, the output is flushed and every
// descriptor and heap block the run still held is given back. After any
// end, the start-up's allocations go too, ready for the next input.
void fuzz_run(void (*fn)());
