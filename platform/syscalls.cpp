// The table of system calls underneath the platform layer. Each entry starts
// as the real call; a test may point one at a stand-in that fails, and
// plat_resetcalls puts the real ones back. Calls with a variable argument
// list get a fixed-signature wrapper so they fit the table.
#include "platform.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static int sys_open(const char *path, int flags, mode_t mode)
{
    return open(path, flags, mode);
}

static ssize_t sys_writenow(int fd, const void *buf, size_t len)
{
    iovec v = {const_cast<void *>(buf), len};
    return pwritev2(fd, &v, 1, -1, RWF_NOWAIT);  // -1: at the file's own position, as write
}

static int sys_lock(int fd, int cmd, struct flock *fl)
{
    return fcntl(fd, cmd, fl);
}

static int sys_poll(struct pollfd *fds, unsigned long nfds, int timeout)
{
    return poll(fds, (nfds_t)nfds, timeout);
}

static int sys_clock_gettime(int clock, struct timespec *ts)
{
    return clock_gettime((clockid_t)clock, ts);
}

static const plat_calls REAL_CALLS = {
    sys_open, close, read, write, send, sys_writenow, pread, pwrite, fstat, stat, lstat,
    ftruncate, fdatasync, sys_lock, unlink, rename, mkdir, chdir, sched_yield, sys_poll,
    link, renameat2, getcwd, access, sys_clock_gettime,
};

plat_calls plat_sys = REAL_CALLS;

void plat_resetcalls()
{
    plat_sys = REAL_CALLS;
}
