// The runtime's own texts a caller sees (the page pause, yes and no, the
// node list and node messages, the limits), each under a KT_ key. A door
// with a table of its own puts its texts in their place with setkittext;
// without one the runtime speaks these.
#include <cstdio>
#include <cstring>

#include "doorkit.h"

namespace {
// clang-format off
const char *const builtin[KT_COUNT] = {
    "\1_\1r\1h[Hit a key] ",                       // KT_PAUSE
    "\1_\1b\1h{text} {choices} ? \1w",             // KT_ASKYN
    "(Y/n)",                                       // KT_DEFYES
    "(y/N)",                                       // KT_DEFNO
    "Yes\r\n",                                     // KT_YES
    "No\r\n",                                      // KT_NO
    "\r\nInactive too long.\r\n",                  // KT_INACTIVE
    "\1_\n\1r\1hTime's up.\n",                     // KT_TIMEUP
    "\r\nNode information is not available on this system\r\n",  // KT_NONODES
    "\r\nNode messages are not available on this system\r\n",    // KT_NOMSGS
    "\1nNo other active nodes.\r\n",               // KT_NOOTHERS
    "\1_\1y\1hMessage: ",                          // KT_MESSAGE
    "\a\1_\1w\1hNode {node}: \1g{name}\1n\1g sent {whom} a message:"
    "\r\n\1w\1h\0014{text}\1n\r\n",                // KT_MSGHEAD
    "all nodes",                                   // KT_ALLNODES
    "you",                                         // KT_YOU
    "UNKNOWN USER",                                // KT_ANONYMOUS
    "\r\n\1_\1w\1hNode {number} is not in use.\r\n",              // KT_NOTINUSE
    "\r\nThere's no need to send a message to yourself.\r\n",     // KT_TOYOURSELF
    "\r\n\1r\1h\1iDon't bug {name}.\1n\r\n",       // KT_DONTBUG
    "\r\n\1n\1gNumber of node to send message to, \1w\1hA\1n\1gll, "
    "or \1w\1hQ\1n\1guit [{number}]: \1w\1h",      // KT_WHICHNODE
    "\r\n\1_\1w\1hNode {number} has too many messages waiting\r\n",  // KT_TOOMANY
    "Node {node}: ",                               // KT_NODELINE
    // KT_NODESTATUS + NS_*
    "Waiting for call", "At logon prompt", "", "", "", "Offline", "Networking",
    "Waiting for all nodes to become inactive", "Running external event", "",
    // KT_NODEACTION + NA_*
    "at main menu", "reading messages", "reading mail", "sending mail", "reading text files",
    "reading sent mail", "posting message", "posting auto-message", "", "changing defaults",
    "at transfer menu", "downloading", "uploading", "transferring bidirectional",
    "listing files", "logging on", "", "", "", "in chat section",
    "performing sysop activities", "transferring QWK packet", "", "", "",
    "New user",                                    // KT_NEWUSER
    " applying for access ",                       // KT_APPLYING
    "Locally",                                     // KT_NEWLOCAL
    "at {number}bps",                              // KT_NEWBPS
    "Waiting for node {number} to finish external event",  // KT_WAITNODE
    " locally",                                    // KT_LOCALLY
    " at {number}bps",                             // KT_ATBPS
    "at external program menu",                    // KT_XTRNMENU
    "running {name}",                              // KT_RUNNING
    "external program",                            // KT_XTRNPROGRAM
    "in local chat with {name}",                   // KT_LOCALCHAT
    "in multinode global chat channel",            // KT_GLOBALCHAT
    "in multinode chat channel {number}{mark}",    // KT_CHANNEL
    "chatting with {name}",                        // KT_GURUCHAT
    "in private chat with node {number}",          // KT_PRIVATECHAT
    "paging node {number} for private chat",       // KT_PAGING
    "retrieving from device #{number}",            // KT_DEVICE
    " ETA {time}",                                 // KT_ETA
    " {count} error",                              // KT_ERROR
    " {count} errors",                             // KT_ERRORS
};
// clang-format on
const char *current[KT_COUNT];
}  // namespace

// The text in force for a key. A key outside 0 to KT_COUNT - 1 gives an empty string, so callers
// print the result without a null check, even when the key was computed as a base plus a status or
// action number.
const char *kittext(int key)
{
    if (key < 0 || key >= KT_COUNT)
        return "";
    // current starts out all null, so a text nobody has set falls through to the built-in one. An
    // empty string set by the door is not null and counts as a replacement: that text is then
    // shown as nothing.
    return current[key] ? current[key] : builtin[key];
}

// Reads past any replacement, so the built-in wording stays available after setkittext has covered
// it.
const char *kitdefault(int key) { return key >= 0 && key < KT_COUNT ? builtin[key] : ""; }

// Keeps the pointer, not a copy: the text must stay alive and unchanged for as long as it is set.
// Null brings the built-in text back, and a key out of range is ignored.
void setkittext(int key, const char *text)
{
    if (key >= 0 && key < KT_COUNT)
        current[key] = text;
}

// Copies text into out with each {name} replaced by the value of the field so named. The return is
// the full length the result needs, even when out was too short: "at {number}bps" with 9600
// returns 10, and with len 8 leaves "at 9600" in out. Field names are given without braces, no
// name or value may be null, and fields is not touched when n is 0.
size_t txtfill(const char *text, const txfield *fields, int n, char *out, size_t len)
{
    size_t o = 0;
    // o counts on past the end of out while storing stops one byte short of it, which keeps room
    // for the terminator.
    auto put = [&](const char *s, size_t k) {
        for (size_t i = 0; i < k; i++, o++)
            if (o + 1 < len)
                out[o] = s[i];
    };
    for (const char *p = text; *p;) {
        // A doubled brace stands for one literal {. It is tested first, or the second brace could
        // be taken for the start of a field.
        if (p[0] == '{' && p[1] == '{') {
            put("{", 1);
            p += 2;
            continue;
        }
        const char *close = p[0] == '{' ? strchr(p + 1, '}') : nullptr;
        const txfield *f = nullptr;
        // The lengths must agree as well, or {num} would match a field called number. The first
        // field of that name wins.
        for (int i = 0; close && i < n && !f; i++)
            if (strlen(fields[i].name) == (size_t)(close - p - 1) &&
                !strncmp(fields[i].name, p + 1, close - p - 1))
                f = &fields[i];
        if (f) {
            // The value goes out whole and the scan resumes behind the closing brace, so braces
            // inside a value, such as a message a caller typed, are never expanded.
            put(f->value, strlen(f->value));
            p = close + 1;
        } else {
            // An unknown or unclosed field loses nothing: only its { is copied here, and the scan
            // goes on with the next character, so a real field further on is still found.
            put(p, 1);
            p++;
        }
    }
    // With len 0 nothing is written at all, and out may then be null.
    if (len)
        out[o < len ? o : len - 1] = 0;
    return o;
}

// For texts with a single numeric field: KT_ATBPS with "number" and 9600 shows " at 9600bps".
void bputkitn(int key, const char *field, long number)
{
    char n[24];
    snprintf(n, sizeof n, "%ld", number);
    const txfield f[] = {{field, n}};
    bputkit(key, f, 1);
}

void bputkit(int key, const txfield *fields, int n)
{
    // A filled text longer than 1023 bytes is cut here without notice, as the length txtfill
    // returns is not looked at.
    char line[1024];
    txtfill(kittext(key), fields, n, line, sizeof line);
    bputs(line);
}
