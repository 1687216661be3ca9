// Preloaded by the tests to stand for a file system without record locks:
// every lock request fails the way such a file system fails it (ENOLCK).
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>

using fcntl_t = int (*)(int, int, ...);

static int passon(const char *name, int fd, int cmd, void *arg)
{
    if (cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW) {
        errno = ENOLCK;
        return -1;
    }
    auto real = (fcntl_t)dlsym(RTLD_NEXT, name);
    return real(fd, cmd, arg);
}

extern "C" int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return passon("fcntl", fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return passon("fcntl64", fd, cmd, arg);
}
