// Shared files: the one way the runtime opens the host's files, with sharing
// modes and retries, and the services built on it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

#include "doorkit.h"
#include "platform.h"

int nopen(const char *str, int access)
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
    if (fd == -1 && err == EACCES)
        bputs("\a\r\nNOPEN: ACCESS DENIED\r\n\a");
    return fd;
}

// Region locks must work on a shared file, or the nodes would run unguarded:
// the program ends with the locking message. A lock refused because another
// node holds byte 0 at this moment proves they work; only an error means not.
void locktest(int fd)
{
    bool works = plat_lock(fd, 0, 1) == 0 ? plat_unlock(fd, 0, 1) == 0
                                          : errno == EAGAIN || errno == EACCES;
    if (!works)
        startfail("\r\n\aFile locking failed. Did you run SHARE?\r\n");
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
    char *buf = length >= 0 ? (char *)malloc((size_t)length + 1) : nullptr;
    if (!buf) {
        plat_close(fd);
        free(buf);
        bprintf("\a\r\nPRINTFILE: Error allocating %lu bytes of memory for %s.\r\n",
                (unsigned long)length + 1, str);
        return;
    }
    long n = plat_pread(fd, buf, (size_t)length, 0);
    plat_close(fd);
    buf[n > 0 ? n : 0] = 0;
    bputs(buf);
    free(buf);
}
