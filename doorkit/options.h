// Command lines read with the C library's getopt_long, as every Linux tool
// reads them (--opt=value, -dVALUE, the next word, "--", unambiguous
// abbreviations), with getopt_long's own messages off so that each program
// words its usage errors itself.
#pragma once
#include <cstddef>
#include <getopt.h>

// How operands are met: OPT_INORDER hands each one back where it stands
// among the options; OPT_FIRSTOPERAND ends the options at the first one (a
// command word, whose own options follow it).
enum : char { OPT_INORDER = '-', OPT_FIRSTOPERAND = '+' };

// What nextopt gives besides an option's `val`: its letter for an option
// that has one, 256 or more for a long option alone.
enum : int {
    OPT_END = -1,         // no words left
    OPT_OPERAND = 1,      // an operand, in optarg; after "--" every word is one
    OPT_UNKNOWN = -2,     // no such option
    OPT_AMBIGUOUS = -3,   // an abbreviation of more than one long option
    OPT_NEEDSVALUE = -4,  // the option's value is missing
    OPT_NOVALUE = -5,     // "--flag=value" for an option that takes none
};

// The next option of argv. Set optind to 0 before the first call, to read a
// new argv from argv[1]. An option's value is in optarg; name receives the
// option as the caller means it, for messages: "-d", or a long option
// whole even when abbreviated ("--drop" gives "--dropfile"), or the word as
// written (up to any "=") when it is unknown or ambiguous.
int nextopt(int argc, char **argv, char mode, const char *shorts, const option *longs, char *name,
            size_t namelen);
