// The door's end of a line it opens itself: a host that listens on a port
// for its door and relays the caller's bytes there (it has spoken telnet
// with the caller itself). The connection is made once, at start-up, and
// is then the caller's line like any socket a host hands over.
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { CONNECT_WAIT_MS = 10000 };  // a host that answers nothing is given up

// One address, given up after CONNECT_WAIT_MS: a blocking connect to a host
// that drops our packets would wait for minutes.
static int connectone(const addrinfo *ai)
{
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    ai->ai_protocol);
    if (fd < 0)
        return -1;
    int r = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
        pollfd p = {fd, POLLOUT, 0};
        int n;
        while ((n = poll(&p, 1, CONNECT_WAIT_MS)) < 0 && errno == EINTR) {
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (n == 0)
            err = ETIMEDOUT;
        else if (n < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        r = err ? -1 : 0;
        errno = err;
    }
    // the line is read and written as a host hands one over: blocking, and
    // small writes (an echo) sent at once instead of after the last ACK
    int flags = r == 0 ? fcntl(fd, F_GETFL) : -1;
    if (r != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        plat_nodelay(fd) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int plat_connect(const char *host, int port, char *why, size_t whylen)
{
    char service[8];
    snprintf(service, sizeof service, "%d", port);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *list;
    // no host: the loopback addresses, IPv6 and IPv4, whichever listens
    int r = getaddrinfo(host, service, &hints, &list);
    if (r != 0) {
        snprintf(why, whylen, "%s", r == EAI_SYSTEM ? strerror(errno) : gai_strerror(r));
        return -1;
    }
    int fd = -1;
    int err = ECONNREFUSED;
    for (const addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = connectone(ai);
        if (fd < 0)
            err = errno;
    }
    freeaddrinfo(list);
    if (fd < 0)
        snprintf(why, whylen, "%s", strerror(err));
    return fd;
}
