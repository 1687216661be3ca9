// The texts a caller sees, each under a key: the built-in table
// (texts.def), or a sysop's own texts file in its place. A text may hold
// the runtime's Ctrl-A colour codes and named fields, "{number}", filled
// in where it is shown; "{{" is a brace of its own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "doorkit.h"  // txfield, txtfill

enum textkey : int {
#define TX(key, name, fields, text) key,
#include "texts.def"
#undef TX
    TX_COUNT
};

enum {
    TX_LINE = 1024,     // a text with its fields filled in is cut to this
    TX_MINMAX = 160,    // a texts file's text may always be this long,
    TX_LIMIT = 400,     // four times its built-in one, and never more than this
    TX_FORMATMAX = 40,  // date_format, time_format
    TX_DATELEN = 64,    // a date or a time shown
};

const char *txt(int key);         // the text in force for key
const char *txtname(int key);     // its key in a texts file: "vote_entered"
const char *txtfields(int key);   // the fields it takes, "number name", or ""
const char *txtdefault(int key);  // the built-in text
int txtkit(int key);              // the runtime's KT_ key it stands for, or -1
size_t txtmax(int key);           // the longest text a texts file may give it
void bputx(int key);                                // bputs of the text
void bputf(int key, const txfield *fields, int n);  // bputs of the text filled in
void bputn(int key, const char *field, long number);  // with one number for its field
// A date and a time as the texts file's date_format and time_format give
// them; without them "YYYY-MM-DD" and "HH:MM", local.
void showdate(uint32_t t, char *out, size_t len);
void showtime(uint32_t t, char *out, size_t len);

// Every text back to the built-in one, then path over them: the number of
// problems, each "FILE:LINE: what is wrong" in problems (which may be null).
// The texts of the runtime's own follow.
struct cfgproblems;
int readtexts(const char *path, cfgproblems *problems);
void resettexts();
// The log's one line for a texts file with problems.
const char *textsline(const char *path, int count, char *out, size_t len);
// A text as a texts file writes it: controls as ^A, ^M, ^J, a caret ^^.
void writeescaped(const char *text, void (*put)(const char *s, size_t n, void *arg), void *arg);
