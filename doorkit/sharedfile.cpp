// Shared files: the one way the runtime opens the host's files, with sharing
// modes and retries, and the services built on it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

#include "doorkit.h"
#include "platform.h"

// nopen without its own word on a failure: the caller says what failed
// (start-up, in one message). The collision notice stays.
int nopenq(const char *str, int access)
{
    // Readers share the file with other readers; anything else has it alone.
    int share = access == O_RDONLY ? SH_DENYWR : SH_DENYALL;
    int count = 0;
    int fd;
    int err = 0;
    for (;;) {
        fd = plat_sopen(str, access, share);
        err = fd < 0 ? errno : 0;
        if (fd >= 0 || err != EACCES)
            break;
        if (count++ >= 50)
            break;
        if (count > 10)
            fdelay(50);
    }
    if (count >= 26 && count <= 50)
        bprintf("\r\nNOPEN COLLISION - File: %s Count: %d\r\n", str, count);
    errno = err;
    return fd;
}

int nopen(const char *str, int access)
{
    int fd = nopenq(str, access);
    if (fd == -1 && errno == EACCES)
        bputs("\a\r\nNOPEN: ACCESS DENIED\r\n\a");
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

char *username(uint16_t usernumber)
{
    static char name[26];
    snprintf(name, sizeof name, "%s", "UNKNOWN USER");
    if (sys_lacks & SL_DATADIR)
        return name;  // a host with no user name file: every name is unknown
    if (usernumber == 0) {
        bputs("\ausername: called with zero usernumber\r\n");
        return name;
    }
    char str[256];
    snprintf(str, sizeof str, "%sUSER\\NAME.DAT", data_dir);
    int fd = nopen(str, O_RDONLY);
    if (fd < 0) {
        bprintf("\ausername: couldn't open %s\r\n", str);
        return name;
    }
    int64_t offset = (int64_t)(usernumber - 1) * (name_len + 2);
    int64_t length = plat_size(fd);
    // A record must begin inside the file; one that begins at its end (one past
    // the last user) is as unknown as one beyond it.
    if (length <= offset) {
        plat_close(fd);
        return name;
    }
    char field[26] = {};
    long n = plat_pread(fd, field, 25, offset);
    plat_close(fd);
    if (n <= 0)
        return name;
    field[n] = 0;  // a record cut short by the end of the file ends there
    for (long i = 0; i < n; i++)
        if (field[i] == 3)
            field[i] = 0;
    snprintf(name, sizeof name, "%s", field);
    if (!name[0])
        snprintf(name, sizeof name, "%s", "DELETED USER");
    return name;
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
