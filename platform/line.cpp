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
//    arrives as its byte, any other character and any invalid sequence is
//    dropped, a sequence split across reads waits until it is whole.
//  - End of input, a reset connection or a failed write is carrier loss.
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "cp437.h"
#include "telnet.h"

static int infd = 0;
static int outfd = 1;

// ---- raw mode -----------------------------------------------------------------

static termios saved_tio;
static bool raw_on = false;
static int erase_char = -1;  // the terminal's erase key, turned into 8

void plat_rawmode()
{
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
}

void plat_restore()
{
    if (!raw_on)
        return;
    tcsetattr(infd, TCSAFLUSH, &saved_tio);
    raw_on = false;
}

// ---- output -------------------------------------------------------------------

static char obuf[4096];
static size_t olen = 0;
static bool line_dead = false;  // writes failed: the caller is gone

static bool telnet_on = false;
static telnet tn;
static bool utf8_on = false;
static utf8dec keydec;  // a UTF-8 key sequence still coming

void plat_flush()
{
    size_t done = 0;
    while (done < olen && !line_dead) {
        ssize_t n = plat_sys.write(outfd, obuf + done, olen - done);
        if (n > 0) {
            done += (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p = {outfd, POLLOUT, 0};
            plat_sys.poll(&p, 1, 1000);
        } else {
            line_dead = true;  // EPIPE, EIO: nobody is listening any more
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

static uint8_t kbuf[256];
static size_t kpos = 0, klen = 0;
static bool hungup = false;

// What one read gave, into the key buffer: telnet's commands out (its answers
// sent at once), UTF-8 decoded, the erase key turned into backspace.
static void takekeys(uint8_t *raw, size_t n)
{
    if (telnet_on) {
        uint8_t reply[TN_REPLYROOM * sizeof kbuf];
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
        uint8_t c = raw[i];
        if (utf8_on) {
            int32_t cp = utf8_feed(keydec, c);
            int b = cp >= 0 ? cp437_fromchar((uint32_t)cp) : -1;
            if (b < 0)
                continue;  // more to come, invalid, or not in the code page
            c = (uint8_t)b;
        }
        if (erase_char >= 0 && c == (uint8_t)erase_char)
            c = 8;
        kbuf[klen++] = c;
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
        wait_ms = 0;  // nobody is listening: nothing to wait for
    pollfd p = {infd, POLLIN, 0};
    int r = plat_sys.poll(&p, 1, wait_ms);
    if (r < 0) {
        if (errno != EINTR)
            hungup = true;
        return;
    }
    if (r == 0)
        return;
    if (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        uint8_t raw[sizeof kbuf];
        ssize_t n = plat_sys.read(infd, raw, sizeof raw);
        if (n > 0) {
            takekeys(raw, (size_t)n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            hungup = true;  // end of input or a dead line: the carrier is gone
        }
    }
}

int plat_kbhit(int wait_ms)
{
    if (kpos == klen)
        fillkeys(wait_ms);
    return kpos < klen;
}

uint8_t plat_getch()
{
    if (kpos == klen)
        fillkeys(0);
    if (kpos == klen)
        return 0;
    return kbuf[kpos++];
}

int plat_carrier()
{
    return !hungup && !line_dead;
}

uint16_t plat_linestatus()
{
    return plat_carrier() ? 0x8000 : 0;
}

int plat_isopen(int fd)
{
    struct stat st;
    return plat_sys.fstat(fd, &st) == 0;
}

void plat_setio(int in, int out)
{
    plat_restore();
    infd = in;
    outfd = out;
    kpos = klen = 0;
    olen = 0;
    hungup = line_dead = false;
    erase_char = -1;
    telnet_on = utf8_on = false;
    keydec = utf8dec();
}

// ---- what the line speaks ----------------------------------------------------------

int plat_netline()
{
    struct stat st;
    if (plat_sys.fstat(infd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return 0;
    // A local socket is a host's relay, like a pipe: only a network
    // connection reaches a telnet client directly.
    sockaddr_storage sa;
    socklen_t len = sizeof sa;
    if (getsockname(infd, (sockaddr *)&sa, &len) != 0)
        return 0;
    return sa.ss_family == AF_INET || sa.ss_family == AF_INET6;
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

int plat_wincols()
{
    return telnet_on ? tn.cols : 0;
}

int plat_ayt()
{
    if (!telnet_on || tn.ayt == 0)
        return 0;
    tn.ayt = 0;
    return 1;
}
