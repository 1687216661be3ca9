// The caller's line: keys in on one descriptor, bytes out on another.
//
// Contract with the terminal (or the host's pipe) on the other end:
//  - Output is a plain byte stream. The only translation is LF -> CR LF, which
//    the DOS text-mode stream did for every byte written; we do it here for
//    everything, messages sent "straight to standard output" included.
//  - Output is gathered in one buffer and written with one write(2) when the
//    door waits for a key, sleeps or exits, or when the buffer is full.
//  - Keys are read in raw mode: no echo, no line discipline, no signals from
//    keys, no output processing. The terminal's erase character arrives as
//    backspace (8), which is what the keyboard service gave for that key.
//  - End of input or a hang-up on the key side is carrier loss.
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static int infd = 0;
static int outfd = 1;

// ---- raw mode -----------------------------------------------------------------

static termios saved_tio;
static bool raw_on = false;
static int erase_char = -1;  // the terminal's erase key, turned into 8

void plat_rawmode()
{
    if (raw_on || !isatty(infd))
        return;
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

void plat_putc(uint8_t ch)
{
    if (ch == '\n')
        put1('\r');
    put1((char)ch);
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
        ssize_t n = plat_sys.read(infd, kbuf, sizeof kbuf);
        if (n > 0) {
            kpos = 0;
            klen = (size_t)n;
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
    uint8_t c = kbuf[kpos++];
    if (erase_char >= 0 && c == (uint8_t)erase_char)
        c = 8;
    return c;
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
}
