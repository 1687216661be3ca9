// Linux stand-ins for the DOS, BIOS and DESQview services the door runtime was
// designed around. Everything that touches the operating system lives behind
// these few calls, so the runtime above them stays portable and tests can point
// the caller's line at pipes.
//
// The caller's line: keys arrive on one descriptor (fd 0 by default), bytes
// leave on another (fd 1). Output is gathered in one buffer and sent when the
// program waits for a key, sleeps or exits, so a prompt is always on the line
// before the door waits for the answer.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- caller's line --------------------------------------------------------
void plat_setio(int infd, int outfd);  // default 0 and 1; raw mode only on a tty
void plat_rawmode();                   // put the key side in raw mode (if a tty)
void plat_restore();                   // give the terminal back as it was
void plat_putc(uint8_t ch);            // one byte to the caller; LF goes out as CR LF
void plat_puts(const char *s);         // a text "straight to standard output"
void plat_flush();                     // push the output buffer onto the line
int plat_kbhit(int wait_ms);           // 1 when a key is ready; waits up to wait_ms
uint8_t plat_getch();                  // next key (call after plat_kbhit said 1)
int plat_carrier();                    // 0 once the line has hung up or ended
uint16_t plat_linestatus();            // host line status word: 0x8000 while carrier

// ---- process ----------------------------------------------------------------
void plat_init();                      // signals, exit hook; first call of initdata
[[noreturn]] void plat_exit(int status);

// ---- clocks -------------------------------------------------------------------
long plat_time();                      // calendar seconds
uint64_t plat_msclock();               // monotonic milliseconds
void plat_sleepms(unsigned ms);        // sleeps in the OS, flushing output first

// ---- files --------------------------------------------------------------------
// DOS names ("USER\NAME.DAT") become host paths: backslashes turn into "/", and
// a component missing in the given spelling is looked up case-insensitively.
// A component found nowhere keeps the given spelling, so new files get it.
void plat_path(const char *dosname, char *out, size_t outlen);

enum { SH_DENYNONE = 0, SH_DENYWR = 1, SH_DENYALL = 2 };
// open(2) flags plus a sharing mode. -1 with errno EACCES when another process
// holds the file in a conflicting mode (DOS's access-denied/sharing violation).
int plat_sopen(const char *dosname, int oflags, int share);
int plat_close(int fd);
// Whole transfers: retried on interruption and partial transfers. A read is
// short only at end of file; -1 when the first attempt failed.
long plat_read(int fd, void *buf, size_t len);
long plat_write(int fd, const void *buf, size_t len);
// Region locks with DOS meaning: a locked region can be neither locked nor read
// by another process until it is unlocked. 0 on success, -1 when refused.
int plat_lock(int fd, int64_t off, int64_t len);
int plat_unlock(int fd, int64_t off, int64_t len);
// Read at the current position, refused (-1, EACCES) while another process
// holds a lock on the bytes to be read.
long plat_lockedread(int fd, void *buf, size_t len);
// Blocking exclusive lock on a region, for short read-modify-write steps.
int plat_lockwait(int fd, int64_t off, int64_t len);

// Ordinary files only, DOS wildcards (* and ?) allowed in the last component.
int plat_findfirst(const char *dosname, char *found, size_t foundlen, long *size);
