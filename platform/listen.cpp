// A host's end of a network line, for the host tools: a listener on the
// loopback address only (nobody beyond this machine can call in), and the
// program it starts for each caller with the connection as its standard
// input and output, the way a host hands a door the caller's socket.
#include "platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

int plat_listen(int port, int *bound)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // a port just used by the previous caller is still in TIME_WAIT
    int one = 1;
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, (sockaddr *)&sa, sizeof sa) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, (sockaddr *)&sa, &len) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    if (bound)
        *bound = ntohs(sa.sin_port);
    return fd;
}

int plat_accept(int fd)
{
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

void plat_hangup(int fd)
{
    shutdown(fd, SHUT_RDWR);  // fails only on a connection already gone
}

int plat_spawn(char *const argv[], int linefd)
{
    pid_t pid = fork();
    if (pid != 0)
        return (int)pid;  // the child's pid, or -1 with errno
    // the child: the connection becomes its line. We ignore SIGPIPE and an
    // ignored signal stays ignored across exec: give it back its default.
    signal(SIGPIPE, SIG_DFL);
    if (dup2(linefd, 0) < 0 || dup2(linefd, 1) < 0) {
        perror("dup2");
        _exit(127);
    }
    execvp(argv[0], argv);
    fprintf(stderr, "cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

int plat_waitchild(int pid)
{
    int status;
    if (waitpid((pid_t)pid, &status, 0) < 0)
        return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
