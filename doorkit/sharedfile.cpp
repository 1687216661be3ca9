// Shared files: the one way the runtime opens the host's files, with sharing
// modes and retries, and the services built on it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "doorkit.h"
#include "platform.h"

// nopen's patience with a file another node holds: attempt() is tried again
// while it is denied (-1 with EACCES), the first 10 retries at once and the
// next 40 after 50 ms each; a long wait is told, with the file's name. A
// denial to the end is left to the caller to tell.
template <class F> static long retried(const char *str, F attempt)
{
    int count = 0;
    long r;
    int err = 0;
    for (;;) {
        r = attempt();
        err = r < 0 ? errno : 0;
        if (r >= 0 || err != EACCES)
            break;
        if (count++ >= 50)
            break;
        if (count > 10)
            fdelay(50);
    }
    if (count >= 26 && count <= 50)
        bprintf("\r\nNOPEN COLLISION - File: %s Count: %d\r\n", str, count);
    errno = err;
    return r;
}

static void denied()
{
    bputs("\a\r\nNOPEN: ACCESS DENIED\r\n\a");
}

// nopen without its own word on a failure: the caller says what failed
// (start-up, in one message). The collision notice stays.
int nopenq(const char *str, int access)
{
    // Readers share the file with other readers; anything else has it alone.
    int share = access == O_RDONLY ? SH_DENYWR : SH_DENYALL;
    return (int)retried(str, [&] { return (long)plat_sopen(str, access, share); });
}

int nopen(const char *str, int access)
{
    int fd = nopenq(str, access);
    if (fd == -1 && errno == EACCES)
        denied();
    return fd;
}

// A record another node holds locked is waited for, but never for ever: a
// node that died or hangs with the lock must not take this caller with it.
// The carrier and the caller's time are watched between the tries, as at a
// key wait (a local caller's line that closes is noticed at the next key
// wait, as ever). The ways the lock was refused are told apart: -1 with
// errno EAGAIN when the record stayed locked for sec_lockwait seconds, -1
// with another errno when the lock itself failed.
// After a few quick turns every try waits one millisecond: a vote holds the
// record for about that long (two flushes), and a longer pause only leaves
// the record free while the nodes waiting for it sleep (eight doors voting at
// once took three times as long with pauses growing to 8 ms).
enum { LOCK_QUICK = 10, LOCK_PACE_MS = 1 };

int lockrec(int fd, int64_t off, int64_t len)
{
    uint64_t start = plat_msclock();
    uint64_t limit = (uint64_t)sec_lockwait * 1000u;
    int tries = LOCK_QUICK + (int)limit + 1;  // every later try waits a millisecond or more
    for (int i = 0; i < tries; i++) {
        if (plat_lock(fd, off, len) == 0)
            return 0;
        if (errno != EAGAIN && errno != EACCES)
            return -1;
        if (plat_msclock() - start >= limit)
            break;
        plat_kbhit(0);  // reads the line, so a hang-up shows in the carrier
        checkline();
        checktimeleft();
        // a holder that is only slow lets go within a few turns
        if (i < LOCK_QUICK)
            plat_yield();
        else
            fdelay(LOCK_PACE_MS);
    }
    errno = EAGAIN;
    return -1;
}

// Region locks must work on a shared file, or the nodes would run unguarded:
// the program ends with the locking message. A lock refused because another
// node holds byte 0 at this moment proves they work; only an error means not.
void locktest(int fd, const char *name)
{
    bool works = plat_lock(fd, 0, 1) == 0 ? plat_unlock(fd, 0, 1) == 0
                                          : errno == EAGAIN || errno == EACCES;
    if (!works) {
        int err = errno;
        startfail("\r\n\aFile locking failed. Did you run SHARE?\r\n%s\r\n", startwhy(name, err));
    }
}

uint8_t fexist(const char *filespec)
{
    return plat_findfirst(filespec, nullptr, 0, nullptr) ? 1 : 0;
}

int32_t flength(const char *filespec)
{
    long size;
    if (!plat_findfirst(filespec, nullptr, 0, &size))
        return -1;
    return size > INT32_MAX ? INT32_MAX : (int32_t)size;
}

// ---- user names ----------------------------------------------------------------------
//
// USER\NAME.DAT stays open from the first name looked up to the end of the
// run, with no sharing mode of its own, so the host can still write it: each
// read takes the reader's sharing mode for itself (plat_sharedread), as the
// open through nopen did. Where the files lie on a network file system, a
// walk of the path costs a round trip a directory, and that walk was most of
// a node list's requests. A name file the host deleted or replaced under
// its name is noticed through the open file itself (one request, no walk)
// and opened again.
static int namefd = -1;
static char namepath[256];

static void namefilename(char *str, size_t len)
{
    snprintf(str, len, "%sUSER\\NAME.DAT", data_dir);
}

// The name file, open; -1 (after the message) when it cannot be opened.
static int namefile()
{
    char str[256];
    namefilename(str, sizeof str);
    if (namefd >= 0 && strcmp(str, namepath) == 0 && plat_unlinked(namefd) == 0)
        return namefd;
    nameclose();
    namefd = plat_sopen(str, O_RDONLY, SH_DENYNONE);
    if (namefd < 0) {
        bprintf("\ausername: couldn't open %s\r\n", str);
        return -1;
    }
    snprintf(namepath, sizeof namepath, "%s", str);
    return namefd;
}

void nameclose()
{
    if (namefd >= 0)
        plat_close(namefd);
    namefd = -1;
    namepath[0] = 0;
}

// The name in the first n bytes of a record (at most 25 are looked at), into
// name[26]: cut at the first ETX, "DELETED USER" when nothing is left,
// "UNKNOWN USER" for a record beyond the end of the file (n 0 or less).
static void namefield(const uint8_t *rec, long n, char *name)
{
    if (n <= 0) {
        snprintf(name, 26, "%s", "UNKNOWN USER");
        return;
    }
    char field[26] = {};
    if (n > 25)
        n = 25;
    memcpy(field, rec, (size_t)n);  // a record cut short by the end of the file ends there
    for (long i = 0; i < n; i++)
        if (field[i] == 3)
            field[i] = 0;
    snprintf(name, 26, "%s", field[0] ? field : "DELETED USER");
}

// user numbers 1 to 65535, records of a 30-character name and its CR LF
enum { NAME_SPAN = 65534 * 32 + 25 };

static int64_t nameoffset(uint16_t usernumber)
{
    return (int64_t)(usernumber - 1) * (name_len + 2);
}

// One read from the name file, waited for as nopen waits for an open.
static long readnames(int fd, void *buf, size_t len, int64_t off)
{
    char str[256];
    namefilename(str, sizeof str);
    long r = retried(str, [&] { return plat_sharedread(fd, buf, len, off); });
    if (r == -1 && errno == EACCES)
        denied();
    return r;
}

char *username(uint16_t usernumber)
{
    static char name[26];
    usernames(&usernumber, 1, &name);
    return name;
}

// The names of count users from one read of the records between the first
// and the last of them, into names[count]: a node list in a fixed number of
// requests, however many nodes it shows. Each name is what username gives.
void usernames(const uint16_t *numbers, int count, char (*names)[26])
{
    uint16_t lo = 0, hi = 0;
    for (int i = 0; i < count; i++) {
        snprintf(names[i], 26, "%s", "UNKNOWN USER");
        if (numbers[i] == 0)
            continue;
        if (!lo || numbers[i] < lo)
            lo = numbers[i];
        if (numbers[i] > hi)
            hi = numbers[i];
    }
    if (sys_lacks & SL_DATADIR)
        return;  // a host with no user name file: every name is unknown
    for (int i = 0; i < count; i++)
        if (numbers[i] == 0)
            bputs("\ausername: called with zero usernumber\r\n");
    if (!lo)
        return;
    int fd = namefile();
    if (fd < 0)
        return;
    int64_t first = nameoffset(lo);
    size_t span = (size_t)(nameoffset(hi) - first) + 25;
    // Room for the widest span the file can have, not on the stack: the read
    // can end the door (a hang-up at the pause of its ACCESS DENIED). Only
    // the pages a read fills become resident.
    static uint8_t buf[NAME_SPAN];
    long got = readnames(fd, buf, span, first);
    if (got < 0)
        return;
    for (int i = 0; i < count; i++) {
        if (numbers[i] == 0)
            continue;
        int64_t at = nameoffset(numbers[i]) - first;
        namefield(buf + at, got - (long)at, names[i]);
    }
}

// The heap block a text read from a file is shown from. The runtime holds it
// only while it shows the text; a door that ends at a page pause inside the
// text leaves it to the process exit, and a harness that jumps out there
// instead of exiting frees it with textdrop.
static char *textheld;

char *textblock(size_t len)
{
    textheld = (char *)malloc(len);
    return textheld;
}

void textfree(char *buf)
{
    if (buf == textheld)
        textheld = nullptr;
    free(buf);
}

void textdrop()
{
    textfree(textheld);
}

void printfile(char *str)
{
    for (char *p = str; *p; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = (char)(*p - 'a' + 'A');
    if (!tos)
        outchar('\n');
    int fd = nopen(str, O_RDONLY);
    if (fd < 0) {
        bprintf("File not Found: %s\r\n", str);
        return;
    }
    int64_t length = plat_size(fd);
    char *buf = length >= 0 ? textblock((size_t)length + 1) : nullptr;
    if (!buf) {
        plat_close(fd);
        bprintf("\a\r\nPRINTFILE: Error allocating %lu bytes of memory for %s.\r\n",
                (unsigned long)length + 1, str);
        return;
    }
    long n = plat_pread(fd, buf, (size_t)length, 0);
    plat_close(fd);
    buf[n > 0 ? n : 0] = 0;
    bputs(buf);
    textfree(buf);
}
