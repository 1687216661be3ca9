// The caller's line: keys in on one descriptor, bytes out on another.
//
// Contract with the terminal (or the host's pipe or socket) on the other end:
//  - Output is a byte stream. LF goes out as CR LF, which the DOS text-mode
//    stream did for every byte written; we do it here for everything,
//    messages sent "straight to standard output" included.
//  - For a UTF-8 terminal every byte 0x80 to 0xFF goes out as the UTF-8 form
//    of its glyph in code page 437 (0xB0 as U+2591, 0x82 as U+00E9); bytes
//    below 0x80 are unchanged. The runtime still counts one column a byte.
//  - With telnet, a data byte 0xFF goes out as IAC IAC, and the protocol
//    itself (telnet.cpp) stays out of the keys.
//  - Output is gathered in one buffer and written with one write(2) when the
//    door waits for a key, sleeps or exits, or when the buffer is full.
//  - Keys are read in raw mode: no echo, no line discipline, no signals from
//    keys, no output processing. The terminal's erase character arrives as
//    backspace (8), which is what the keyboard service gave for that key; on
//    a line that is no terminal, DEL (0x7F), which most clients send for
//    Backspace, does.
//  - A UTF-8 terminal's keys are decoded: a character of code page 437
//    arrives as its byte, a typographic one the code page lacks as the
//    nearest it has (cp437_nearest: a dash as "-", an ellipsis as three
//    dots), any other character and any invalid sequence is dropped, a
//    sequence split across reads waits until it is whole.
//  - End of input, a reset connection or a failed write is carrier loss, and
//    so is output that could not be written for the stall limit (a caller
//    who reads nothing) or when his time is over: what is left is dropped
//    and no key of his is taken any more. No write ever blocks.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "cp437.h"
#include "telnet.h"

static int infd = 0;
static int outfd = 1;

// ---- raw mode -----------------------------------------------------------------

static termios saved_tio;
static bool raw_on = false;
static bool raw_tried = false;  // the line was put in raw mode before its first byte
static int erase_char = -1;     // the terminal's erase key, turned into 8

void plat_rawmode()
{
    raw_tried = true;  // the first flush need not ask the terminal again
    if (raw_on)
        return;
    if (!isatty(infd)) {
        erase_char = 0x7F;  // no terminal to say its erase key: the usual one
        return;
    }
    termios tio;
    if (tcgetattr(infd, &tio) != 0)
        return;  // not a terminal we can drive; keys still arrive as sent
    saved_tio = tio;
    erase_char = tio.c_cc[VERASE] == _POSIX_VDISABLE ? -1 : tio.c_cc[VERASE];
    // input: no CR/NL translation, no parity strip, no flow control keys
    tio.c_iflag &= ~(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON | IXOFF);
    // output: no post-processing; we send CR LF ourselves
    tio.c_oflag &= ~OPOST;
    // 8-bit characters
    tio.c_cflag |= CS8;
    // local: no echo, no canonical lines, no signals from ^C ^Z ^\, no ^V
    tio.c_lflag &= ~(ECHO | ICANON | IEXTEN | ISIG);
    // reads return whatever is there; we wait with poll(2) instead
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(infd, TCSAFLUSH, &tio) != 0)
        return;
    raw_on = true;
    plat_init();  // every way out gives the terminal back, start-up's own included
}

// The output's flags while a write runs non-blocking: a write cut off by a
// signal leaves the line as it found it.
static int out_flags = -1;

static void givebackflags()
{
    if (out_flags >= 0)
        fcntl(outfd, F_SETFL, out_flags);
    out_flags = -1;
}

void plat_restore()
{
    givebackflags();
    if (!raw_on)
        return;
    tcsetattr(infd, TCSAFLUSH, &saved_tio);
    raw_on = false;
}

// ---- output -------------------------------------------------------------------

static char obuf[4096];
static size_t olen = 0;
static bool line_dead = false;  // writes failed or waited too long: the caller is gone
static int gone = LG_NONE;      // how the line was lost, the first time

static void linegone(int why)
{
    if (gone == LG_NONE)
        gone = why;
}

int plat_linegone() { return gone; }

static bool telnet_on = false;
static telnet tn;
static bool utf8_on = false;
static utf8dec keydec;  // a UTF-8 key sequence still coming

// A caller who reads nothing must not hold the node for ever: output waits
// for room on the line at most stall_ms with nothing written, and never past
// the end of the caller's time.
static uint64_t stall_ms = 120 * 1000;  // the runtime's inactivity limit until it says
static long time_end = 0;               // calendar second the caller's time is over; 0: none

void plat_outlimit(unsigned stall_s, long end)
{
    stall_ms = (uint64_t)stall_s * 1000;
    time_end = end;
}

// How a write to the line is kept from blocking, found at the first write.
enum { OUT_UNKNOWN, OUT_SOCKET, OUT_NOWAIT, OUT_OWN, OUT_PLAIN, OUT_TOGGLE };
static int out_kind = OUT_UNKNOWN;
static int out_own = -1;  // OUT_OWN: our own non-blocking description of the line

// "prefix" and the decimal digits of v into path: printf's would be paged in
// for it at every start, and nothing else before the first prompt needs it
static void numbered(char *path, const char *prefix, unsigned v)
{
    char digits[12];
    int n = 0;
    for (; n == 0 || v; v /= 10)
        digits[n++] = (char)('0' + v % 10);
    size_t at = strlen(prefix);
    memcpy(path, prefix, at);
    while (n)
        path[at++] = digits[--n];
    path[at] = 0;
}

static bool sameinode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// A pseudo-terminal's slave (the usual line of a host that runs its doors on
// one) opened again by its name in /dev/pts: half the cost of the way
// through /proc, where a new process's first look-up builds its entries.
// Only the very inode of the line is opened: the name is checked before
// (another pty's slave is not opened at all, as an open and close of it
// would end its master's wait for one) and after, in case /dev/pts was
// mounted over in between. -1 where it is not that.
static int ptsline(const struct stat &line)
{
    unsigned maj = major(line.st_rdev);
    if (!S_ISCHR(line.st_mode) || maj < 136)  // the slaves' majors start at 136
        return -1;
    char path[32];
    numbered(path, "/dev/pts/", (maj - 136) * 256 + minor(line.st_rdev));
    struct stat st;
    if (plat_sys.stat(path, &st) != 0 || !sameinode(st, line))
        return -1;
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && (plat_sys.fstat(fd, &st) != 0 || !sameinode(st, line))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// A terminal or a pipe opened again, as a pseudo-terminal's slave or through
// /proc: a file description of our own, non-blocking, whose flags are not
// the host's. OUT_TOGGLE where it cannot be.
static void ownline(const struct stat *line)
{
    out_own = line ? ptsline(*line) : -1;
    if (out_own < 0) {
        char path[32];
        numbered(path, "/proc/self/fd/", (unsigned)outfd);
        out_own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    out_kind = out_own >= 0 ? OUT_OWN : OUT_TOGGLE;
}

// A socket is told in each call itself, and so is a pipe where the kernel
// can (OUT_NOWAIT: no open at start-up, the first screen's one write is the
// only call). A terminal, or a pipe where the kernel cannot, gets a file
// description of its own (ownline): the host shares the one we were given
// and would not expect O_NONBLOCK on it (a shell reading a terminal left
// non-blocking by a killed door gives up on EAGAIN). A plain file never
// blocks. Where the line cannot be opened again, it is made non-blocking for
// each write alone.
static void outkind()
{
    struct stat st;
    out_kind = OUT_TOGGLE;
    if (plat_sys.fstat(outfd, &st) != 0)
        return;
    if (S_ISSOCK(st.st_mode))
        out_kind = OUT_SOCKET;
    else if (S_ISREG(st.st_mode))
        out_kind = OUT_PLAIN;
    else if (S_ISFIFO(st.st_mode))
        out_kind = OUT_NOWAIT;
    else if (S_ISCHR(st.st_mode))
        ownline(&st);
}

// One write that never blocks: what the line took, or -1 with errno (EAGAIN:
// no room now).
static ssize_t writesome(const char *buf, size_t len)
{
    if (out_kind == OUT_UNKNOWN)
        outkind();
    if (out_kind == OUT_SOCKET)
        return plat_sys.send(outfd, buf, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (out_kind == OUT_NOWAIT) {
        ssize_t n = plat_sys.writenow(outfd, buf, len);
        if (n >= 0 || (errno != EOPNOTSUPP && errno != ENOSYS))
            return n;
        ownline(nullptr);  // a kernel that cannot: nothing was written
    }
    if (out_kind == OUT_OWN)
        return plat_sys.write(out_own, buf, len);
    int flags = out_kind == OUT_TOGGLE ? fcntl(outfd, F_GETFL) : -1;
    if (flags < 0 || (flags & O_NONBLOCK))
        return plat_sys.write(outfd, buf, len);
    if (fcntl(outfd, F_SETFL, flags | O_NONBLOCK) != 0)
        return plat_sys.write(outfd, buf, len);  // as before: a write that may wait
    out_flags = flags;
    ssize_t n = plat_sys.write(outfd, buf, len);
    int e = errno;
    givebackflags();
    errno = e;
    return n;
}

// Waits for room on the line. LG_NONE, or how the caller counts as gone: the
// line hung up, nothing could be written since `since` for stall_ms, or his
// time is over.
static int waitroom(uint64_t since)
{
    uint64_t now = plat_msclock();
    if (now - since >= stall_ms)
        return LG_STALLED;
    if (time_end && plat_time() >= time_end)
        return LG_TIMEUP;
    // a second at most: the caller's time is counted on the calendar clock
    int wait = (int)std::min<uint64_t>(stall_ms - (now - since), 1000);
    pollfd p = {outfd, POLLOUT, 0};
    int r = plat_sys.poll(&p, 1, wait);
    if (r < 0)
        return errno == EINTR ? LG_NONE : LG_CLOSED;
    return r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ? LG_CLOSED : LG_NONE;
}

void plat_flush()
{
    if (!raw_tried && olen) {
        raw_tried = true;
        if (isatty(infd))
            plat_rawmode();  // else the terminal's own CR LF mapping adds a CR to ours
    }
    size_t done = 0;
    // when the line last took bytes, read only once it takes none: a flush
    // that goes out at once asks no clock
    uint64_t since = 0;
    bool waiting = false;
    while (done < olen && !line_dead) {
        ssize_t n = writesome(obuf + done, olen - done);
        if (n > 0) {
            done += (size_t)n;
            waiting = false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waiting)
                since = plat_msclock();
            waiting = true;
            if (int why = waitroom(since)) {
                line_dead = true;  // as if he had hung up: what is left is dropped
                linegone(why);
            }
        } else {
            line_dead = true;  // EPIPE, EIO: nobody is listening any more
            linegone(LG_CLOSED);
        }
    }
    olen = 0;
}

static void put1(char c)
{
    if (olen == sizeof obuf)
        plat_flush();
    obuf[olen++] = c;
}

// one data byte; telnet would take a lone 0xFF for the start of a command
static void putdata(uint8_t b)
{
    put1((char)b);
    if (telnet_on && b == TN_IAC)
        put1((char)TN_IAC);
}

void plat_putc(uint8_t ch)
{
    if (ch == '\n')
        putdata('\r');
    if (utf8_on && ch >= 0x80) {
        char glyph[4];
        int n = cp437_toutf8(ch, glyph);
        for (int i = 0; i < n; i++)
            putdata((uint8_t)glyph[i]);
        return;
    }
    putdata(ch);
}

void plat_puts(const char *s)
{
    while (*s)
        plat_putc((uint8_t)*s++);
}

// ---- keys ---------------------------------------------------------------------

// One read takes at most KEYREAD bytes. A character that typing turns into
// several bytes (an ellipsis into three dots) is never longer than its UTF-8
// form, but one begun in the read before can end with this read's first
// byte: the buffer holds that one's bytes more.
static const size_t KEYREAD = 256;
static uint8_t kbuf[KEYREAD + CP437_NEARMAX - 1];
static uint8_t krest[sizeof kbuf];  // the bytes after kbuf[i] that came of the same character
static size_t kpos = 0, klen = 0;
static bool hungup = false;

// What one read gave, into the key buffer: telnet's commands out (its answers
// sent at once), UTF-8 decoded, the erase key turned into backspace.
static void takekeys(uint8_t *raw, size_t n)
{
    if (telnet_on) {
        uint8_t reply[TN_REPLYROOM * KEYREAD];
        size_t nkeys, nreply;
        tn_input(tn, raw, n, raw, nkeys, reply, nreply);  // in place: keys never outrun the input
        n = nkeys;
        if (nreply) {
            for (size_t i = 0; i < nreply; i++)
                put1((char)reply[i]);
            plat_flush();
        }
    }
    kpos = klen = 0;
    for (size_t i = 0; i < n; i++) {
        char got[CP437_NEARMAX] = {(char)raw[i]};
        int len = 1;
        if (utf8_on) {
            int32_t cp = utf8_feed(keydec, raw[i]);
            // more to come, invalid, or nothing near it in the code page: no key
            len = cp >= 0 ? cp437_nearest((uint32_t)cp, got) : 0;
        }
        for (int k = 0; k < len; k++) {
            uint8_t c = (uint8_t)got[k];
            if (erase_char >= 0 && c == (uint8_t)erase_char)
                c = 8;
            krest[klen] = (uint8_t)(len - 1 - k);
            kbuf[klen++] = c;
        }
    }
}

// Fill the key buffer, waiting up to wait_ms in poll(2). The wait is where an
// idle door spends its time, so it must sleep in the kernel, never spin.
static void fillkeys(int wait_ms)
{
    if (hungup)
        return;
    plat_flush();
    if (line_dead)
        return;  // nobody is listening: nothing to wait for
    pollfd p = {infd, POLLIN, 0};
    int r = plat_sys.poll(&p, 1, wait_ms);
    if (r < 0) {
        if (errno != EINTR) {
            hungup = true;
            linegone(LG_CLOSED);
        }
        return;
    }
    if (r == 0)
        return;
    if (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        uint8_t raw[KEYREAD];
        ssize_t n = plat_sys.read(infd, raw, sizeof raw);
        if (n > 0) {
            takekeys(raw, (size_t)n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            hungup = true;  // end of input or a dead line: the carrier is gone
            linegone(LG_CLOSED);
        }
    }
}

// A caller who is gone types nothing more: keys already sent are not acted
// on, or one who sends without reading would keep the door going.
int plat_kbhit(int wait_ms)
{
    if (line_dead)
        return 0;
    if (kpos == klen)
        fillkeys(wait_ms);
    return !line_dead && kpos < klen;
}

uint8_t plat_getch()
{
    if (line_dead)
        return 0;
    if (kpos == klen)
        fillkeys(0);
    if (kpos == klen)
        return 0;
    return kbuf[kpos++];
}

int plat_keyrest() { return kpos > 0 && kpos <= klen ? krest[kpos - 1] : 0; }

void plat_skiprest() { kpos += std::min((size_t)plat_keyrest(), klen - kpos); }

// Only a connection can be hung up from here: shutdown ends it for the
// host's descriptor too, so the host sees the caller gone as after a lost
// carrier. A terminal or a pipe is the host's, which ends the call when the
// door ends, as it does after any door.
void plat_hangupline()
{
    plat_flush();
    if (plat_issocket(outfd))
        shutdown(outfd, SHUT_RDWR);  // fails only on a connection already gone
    if (infd != outfd && plat_issocket(infd))
        shutdown(infd, SHUT_RDWR);
    hungup = line_dead = true;
    linegone(LG_CLOSED);
}

int plat_carrier()
{
    return !hungup && !line_dead;
}

uint16_t plat_linestatus()
{
    return plat_carrier() ? 0x8000 : 0;
}

int plat_issocket(int fd)
{
    struct stat st;
    return plat_sys.fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void plat_setio(int in, int out)
{
    plat_restore();
    infd = in;
    outfd = out;
    kpos = klen = 0;
    olen = 0;
    hungup = line_dead = false;
    gone = LG_NONE;
    raw_tried = false;
    if (out_own >= 0)
        close(out_own);
    out_own = -1;
    out_kind = OUT_UNKNOWN;
    erase_char = -1;
    telnet_on = utf8_on = false;
    keydec = utf8dec();
}

// ---- what the line speaks ----------------------------------------------------------

// A TCP connection, over IPv4 or IPv6. A local socket is a host's relay,
// like a pipe: only a network connection reaches a telnet client directly.
static bool tcpsocket(int fd)
{
    if (!plat_issocket(fd))
        return false;
    sockaddr_storage sa;
    socklen_t len = sizeof sa;
    if (getsockname(fd, (sockaddr *)&sa, &len) != 0)
        return false;
    if (sa.ss_family != AF_INET && sa.ss_family != AF_INET6)
        return false;
    int proto = 0;
    socklen_t plen = sizeof proto;
    return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &proto, &plen) == 0 && proto == IPPROTO_TCP;
}

int plat_netline()
{
    return tcpsocket(infd);
}

int plat_nodelay(int fd)
{
    if (!tcpsocket(fd))
        return 0;
    int one = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void plat_telnet(int on)
{
    telnet_on = on != 0;
    if (!telnet_on)
        return;
    uint8_t offer[TN_OFFERLEN];
    size_t n = tn_start(tn, offer);
    plat_flush();  // the offer goes out in a write of its own
    for (size_t i = 0; i < n; i++)
        put1((char)offer[i]);
    plat_flush();
}

void plat_utf8(int on)
{
    utf8_on = on != 0;
    keydec = utf8dec();
}

int plat_winrows()
{
    return telnet_on ? tn.rows : 0;
}

int plat_wincols() { return telnet_on ? tn.cols : 0; }

int plat_ayt()
{
    if (!telnet_on || tn.ayt == 0)
        return 0;
    tn.ayt = 0;
    return 1;
}
