// The texts a caller sees, each under a key: the built-in table
// (texts.def), or a sysop's own texts file in its place. A text may hold
// the runtime's Ctrl-A colour codes and named fields, "{number}", filled
// in where it is shown; "{{" is a brace of its own.
#pragma once
#include <cstddef>

enum textkey : int {
#define TX(key, name, fields, text) key,
#include "texts.def"
#undef TX
    TX_COUNT
};

struct txfield {
    const char *name;   // "number", without the braces
    const char *value;  // what stands in its place
};

const char *txt(int key);         // the text in force for key
const char *txtname(int key);     // its key in a texts file: "vote_entered"
const char *txtfields(int key);   // the fields it takes, "number name", or ""
const char *txtdefault(int key);  // the built-in text
// The text with each of its fields filled in, cut at len - 1 bytes; a field
// not given stands as it is. The length it would have had.
size_t txtfill(const char *text, const txfield *fields, int n, char *out, size_t len);
void bputx(int key);                                // bputs of the text
void bputf(int key, const txfield *fields, int n);  // bputs of the text filled in
