// The line editor in every mode, over a fuzzed key stream, into a buffer of
// exactly the size it is told (maxlen and its terminator), so a byte written
// past it is caught.
//
// Input: a 6-byte setting (maxlen, mode low and high, ANSI or not, how many
// lines to read, the carried word's length), the text already in the buffer
// (KM_PREFILL), the carried word, then the keys.
#include <cstdlib>
#include <cstring>

#include "doorkit.h"
#include "fuzzkit.h"

static std::vector<std::string> parts;
static char *strout;  // freed here even when the run ends inside getstr

static void edit()
{
    const std::string &set = parts[0];
    auto at = [&](size_t i) { return i < set.size() ? (uint8_t)set[i] : 0; };
    int maxlen = at(0) % 121;  // past the editor's 80 as well
    int mode = at(1) | at(2) << 8;
    user_misc = (at(3) & 1) ? UM_ANSI | UM_COLOR : 0;
    int lines = 1 + at(4) % 4;
    snprintf(wordwrap, sizeof wordwrap, "%.*s", (int)(at(5) % sizeof wordwrap), parts[2].c_str());
    for (int n = 0; n < lines; n++) {
        free(strout);
        strout = (char *)malloc((size_t)maxlen + 1);
        size_t pre = parts[1].size() < (size_t)maxlen ? parts[1].size() : (size_t)maxlen;
        memcpy(strout, parts[1].data(), pre);
        strout[pre] = 0;
        getstr(strout, maxlen, mode);
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    parts = fuzz_parts(data, size, 4);
    fuzz_clear();
    startvalues();
    user_rows = 24;
    timeleft = 3600;
    fuzz_line(parts[3]);
    fuzz_run(edit);
    free(strout);
    strout = nullptr;
    return 0;
}
