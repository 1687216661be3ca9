// A question's screen beyond its text and answers (results.cpp).
#pragma once
#include <cstdint>

#include "polls.h"

enum {
    BAR_MAXCOLS = 250,  // a window wider than this gets bars this long
    BAR_BESIDE = 20,    // columns beside a bar: the indent, the count, the percentage
    BAR_MINCELLS = 10,
};
enum : uint8_t { CP_FULLBLOCK = 0xDB, CP_LEFTHALF = 0xDD, CP_LIGHTSHADE = 0xB0 };

void datetext(uint32_t t, char *out);  // out[11]: "YYYY-MM-DD", local
void timetext(uint32_t t, char *out);  // out[6]: "HH:MM", local
// "Asked by NAME on DATE" and "Voting closes DATE TIME" (or "closed"), each
// only when the question knows it.
void askedby(const qmeta *m, long now);
bool resultsshown(const qmeta *m, bool closed, bool hasvoted);
void resultsheld(const qmeta *m);          // the line that says when the results come
void answerbar(int64_t count, int64_t total);  // the bar of a results line, after the indent
void totalvotes(int64_t total);
