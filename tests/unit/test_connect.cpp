// The door's own connection to a host that listens for it: to the loopback
// address by default or to the host named, with small writes sent at once,
// and a refusal told in words.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform.h"

namespace {

// a listener on a free port of one loopback address; its port into *port
int listener(int family, int *port)
{
    int fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage ss = {};
    socklen_t len;
    if (family == AF_INET) {
        auto *sa = (sockaddr_in *)&ss;
        sa->sin_family = AF_INET;
        sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *sa;
    } else {
        auto *sa = (sockaddr_in6 *)&ss;
        sa->sin6_family = AF_INET6;
        sa->sin6_addr = in6addr_loopback;
        len = sizeof *sa;
    }
    if (bind(fd, (sockaddr *)&ss, len) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, (sockaddr *)&ss, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(family == AF_INET ? ((sockaddr_in *)&ss)->sin_port
                                    : ((sockaddr_in6 *)&ss)->sin6_port);
    return fd;
}

TEST(Connect, ReachesTheListenerWithSmallWritesSentAtOnce)
{
    struct {
        int family;
        const char *host;  // null: the default, loopback
    } cases[] = {{AF_INET, nullptr}, {AF_INET, "127.0.0.1"}, {AF_INET, "localhost"},
                 {AF_INET6, nullptr}, {AF_INET6, "::1"}};
    for (auto &c : cases) {
        std::string what = c.host ? c.host : "(default)";
        int port;
        int lfd = listener(c.family, &port);
        if (lfd < 0 && c.family == AF_INET6)
            continue;  // no IPv6 on this machine
        ASSERT_GE(lfd, 0);
        char why[128] = "";
        int fd = plat_connect(c.host, port, why, sizeof why);
        ASSERT_GE(fd, 0) << what << ": " << why;
        int host = accept(lfd, nullptr, nullptr);
        ASSERT_GE(host, 0) << what;
        int nodelay = 0;
        socklen_t len = sizeof nodelay;
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
        EXPECT_NE(nodelay, 0) << what;
        ASSERT_EQ(write(fd, "V", 1), 1);
        char got = 0;
        EXPECT_EQ(read(host, &got, 1), 1);
        EXPECT_EQ(got, 'V') << what;
        close(fd);
        close(host);
        close(lfd);
    }
}

TEST(Connect, ARefusalIsToldInWords)
{
    int port;
    int lfd = listener(AF_INET, &port);
    ASSERT_GE(lfd, 0);
    close(lfd);  // nobody listens there now
    char why[128] = "";
    EXPECT_EQ(plat_connect("127.0.0.1", port, why, sizeof why), -1);
    EXPECT_STREQ(why, "Connection refused");
}

}  // namespace
