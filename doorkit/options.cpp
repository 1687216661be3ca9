// Command lines through getopt_long, its failures sorted into the few a
// program words for itself: getopt_long tells them apart only by what it
// leaves in optopt and optind.
#include "options.h"

#include <cstdio>
#include <cstring>

// True once getopt_long has said the options are over ("--", or the first
// operand): it must not be asked again, or it would read an operand that
// looks like an option as one.
static bool optsover;

// True for an argv read without getopt_long: every word from argv[1] on is
// an operand (none begins with '-' but "-" alone), which getopt_long would
// only hand back one by one, or end the options at. The usual door command
// line, the node directory alone, then never runs the C library's option
// parser, whose code would be paged in for nothing.
static bool operandsonly;

static int operand(int argc, char **argv)
{
    if (optind >= argc)
        return OPT_END;
    optarg = argv[optind++];
    return OPT_OPERAND;
}

static const option *longbyval(const option *longs, int val)
{
    for (; longs->name; longs++)
        if (longs->val == val)
            return longs;
    return nullptr;
}

// The word as written, up to any "=".
static void wordname(const char *word, char *name, size_t namelen)
{
    snprintf(name, namelen, "%.*s", (int)strcspn(word, "="), word);
}

static bool ambiguous(const char *word, const option *longs)
{
    size_t len = strcspn(word + 2, "=");
    int matches = 0;
    for (; longs->name; longs++)
        if (!strncmp(longs->name, word + 2, len))
            matches++;
    return matches > 1;
}

int nextopt(int argc, char **argv, char mode, const char *shorts, const option *longs, char *name,
            size_t namelen)
{
    if (optind == 0) {
        optsover = false;
        operandsonly = true;
        for (int i = 1; i < argc; i++)
            if (argv[i][0] == '-' && argv[i][1])
                operandsonly = false;
        if (operandsonly)
            optind = 1;
    }
    if (optsover || operandsonly)
        return operand(argc, argv);

    char letters[64];
    snprintf(letters, sizeof letters, "%c:%s", mode, shorts);  // ':' tells a missing value apart
    opterr = 0;
    int index = -1;
    int c = getopt_long(argc, argv, letters, longs, &index);
    if (c == -1) {
        optsover = true;
        return operand(argc, argv);
    }
    if (c == 1)
        return OPT_OPERAND;
    if (index >= 0) {
        snprintf(name, namelen, "--%s", longs[index].name);
        return c;
    }
    // A long option's word is always passed over, whatever went wrong in it;
    // a short option's may not be, when more letters follow in the word.
    const char *word = argv[optind - 1];
    const option *o = optopt ? longbyval(longs, optopt) : nullptr;
    if (c == ':') {
        if (!strncmp(word, "--", 2) && o)
            snprintf(name, namelen, "--%s", o->name);
        else
            snprintf(name, namelen, "-%c", optopt);
        return OPT_NEEDSVALUE;
    }
    if (c == '?') {
        if (!optopt) {
            wordname(word, name, namelen);
            return ambiguous(word, longs) ? OPT_AMBIGUOUS : OPT_UNKNOWN;
        }
        // "--flag=value"; an unknown letter is no long option's val
        if (o && o->has_arg == no_argument) {
            snprintf(name, namelen, "--%s", o->name);
            return OPT_NOVALUE;
        }
        snprintf(name, namelen, "-%c", optopt);
        return OPT_UNKNOWN;
    }
    snprintf(name, namelen, "-%c", c);
    return c;
}
