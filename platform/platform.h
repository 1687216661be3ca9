// Linux stand-ins for the DOS, BIOS and DESQview services the door runtime was
// designed around. Everything that touches the operating system lives behind
// these few calls: door/, doorkit/ and tools/ make no system call of their
// own. So the runtime above them stays portable, tests can point the caller's
// line at pipes, and tests can make any file call fail (see plat_sys below).
//
// The caller's line: keys arrive on one descriptor (fd 0 by default), bytes
// leave on another (fd 1). Output is gathered in one buffer and sent when the
// program waits for a key, sleeps or exits, so a prompt is always on the line
// before the door waits for the answer. The line may speak telnet and the
// caller's terminal UTF-8; above this layer keys and bytes are always code
// page 437, one byte a glyph.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct flock;
struct pollfd;
struct stat;
struct tm;
struct timespec;

// ---- caller's line --------------------------------------------------------
void plat_setio(int infd, int outfd);  // default 0 and 1; plain bytes, no telnet
// Raw mode on a tty; on any other line (a pipe, a socket) DEL arrives as
// backspace, as a tty's erase key does.
void plat_rawmode();
void plat_restore();                   // give the terminal back as it was
void plat_putc(uint8_t ch);            // one byte to the caller; LF goes out as CR LF
void plat_puts(const char *s);         // a text "straight to standard output"
void plat_flush();                     // push the output buffer onto the line
// A caller who reads nothing counts as gone (carrier lost, the rest of the
// output dropped) once a flush could write nothing for stall_s seconds, or
// at calendar second end while output waits (0: no end). Until told: 120 s.
void plat_outlimit(unsigned stall_s, long end);
int plat_kbhit(int wait_ms);           // 1 when a key is ready; waits up to wait_ms
uint8_t plat_getch();                  // next key (call after plat_kbhit said 1)
// A character typed as one that came as several keys (a UTF-8 caller's
// ellipsis, three dots): how many of its keys wait after the one plat_getch
// gave last (0 for a key of its own), and dropping them.
int plat_keyrest();
void plat_skiprest();
int plat_carrier();                    // 0 once the line has hung up or ended
// The door hangs up itself: what waits goes out, then a network line is shut
// down for every process that holds it (the host too); no more is sent or read.
void plat_hangupline();
// How the line was lost once plat_carrier gives 0: closed (end of input, a
// reset, a failed write), stalled (nothing could be written for the stall
// limit) or the caller's time over while output waited.
enum { LG_NONE, LG_CLOSED, LG_STALLED, LG_TIMEUP };
int plat_linegone();
uint16_t plat_linestatus();            // host line status word: 0x8000 while carrier
int plat_issocket(int fd);             // 1 when fd is an open socket: a line the host handed over
int plat_netline();                    // 1 when the key side is a network (TCP) connection
// Small writes (an echo, "Vote Entered") go out at once on a TCP connection
// instead of waiting for the caller's ACK of the last one (Nagle's rule
// against his delayed ACK: some 40 ms a write). 0 on success or when fd is
// no TCP connection; -1 with errno.
int plat_nodelay(int fd);
void plat_telnet(int on);              // speak telnet; on sends our offers at once
void plat_utf8(int on);                // the caller's terminal speaks UTF-8, not code page 437
int plat_winrows();                    // rows of the caller's window (telnet), 0 until told
int plat_wincols();                    // and its columns, 0 until told
int plat_ayt();                        // 1 once after the caller asked "are you there"

// The door's own connection to a host that listens for it (connect.cpp):
// TCP to host (null: the loopback address) at port, small writes sent at
// once. The descriptor, or -1 with the reason in why.
int plat_connect(const char *host, int port, char *why, size_t whylen);

// ---- process ----------------------------------------------------------------
// Signals and the exit hook; the first call of start-up. Ctrl-C (SIGINT)
// calls onbreak and goes on; SIGHUP ends quietly, SIGTERM gives the terminal
// back and dies of the signal, and so do the crashes (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) and SIGQUIT; SIGPIPE is ignored so a dead line
// fails a write.
void plat_init(int (*onbreak)() = nullptr);
// why: how the door ended, in words for its log (nullptr: by its status).
[[noreturn]] void plat_exit(int status, const char *why = nullptr);
// A hook plat_exit calls first, which must not return: a fuzz harness jumps
// back to its loop there, where the door would end. nullptr: none.
void plat_onexit(void (*hook)(int status));
void plat_yield();                     // offer the processor to another process
// A program started beside this one and left to run on its own: argv[0]
// is its path (no search, no shell), its standard input and output and
// error are /dev/null and no other descriptor of ours is open in it, it
// runs in a session of its own (a hang-up of our line or our end does not
// stop it) and is never our child: a helper between is waited for at once,
// so no zombie of it stays behind. 0 once it has been started, -1 with
// errno when it could not be.
int plat_spawnfree(char *const argv[]);
// The path of this program's own executable: 0, or -1 when it does not fit.
int plat_selfpath(char *buf, size_t len);

// A function plat_exit calls before anything else, with its status and why,
// which returns: the door's log notes there how the door ended. nullptr: none.
void plat_atend(void (*fn)(int status, const char *why));
// A function the handlers of SIGHUP, SIGTERM and the crashes call first,
// with the signal, before the door ends without passing plat_exit: the log
// notes the end there too. It runs inside the handler, so it may only make calls that are
// safe there (plat_time, plat_append). nullptr: none.
void plat_atsignal(void (*fn)(int sig));

// ---- clocks -------------------------------------------------------------------
long plat_time();                      // calendar seconds
// Calendar seconds as the local date and time, and back (-1 when no such
// local time); the time zone is read once, at the first call.
void plat_localtime(long t, struct tm *out);
long plat_mklocal(struct tm *in);
uint64_t plat_msclock();               // monotonic milliseconds
void plat_sleepms(unsigned ms);        // sleeps in the OS, flushing output first

// ---- files --------------------------------------------------------------------
// DOS names ("USER\NAME.DAT") become host paths: backslashes turn into "/", and
// a component missing in the given spelling is looked up case-insensitively.
// A component found nowhere keeps the given spelling, so new files get it.
void plat_path(const char *dosname, char *out, size_t outlen);
void plat_slashes(char *path);  // the one DOS-to-host conversion: "\\" becomes "/"

enum { SH_DENYNONE = 0, SH_DENYWR = 1, SH_DENYALL = 2 };
// open(2) flags plus a sharing mode. -1 with errno EACCES when another process
// holds the file in a conflicting mode (DOS's access-denied/sharing violation).
int plat_sopen(const char *dosname, int oflags, int share);
// A host path as given (no DOS name lookup, no sharing mode); O_CLOEXEC added.
int plat_open(const char *path, int oflags, int mode = 0666);
// The same for a file a sysop names (a settings file, a log): only a regular
// file is opened, at once; anything else is -1 with errno EISDIR (a
// directory) or EINVAL (a FIFO, a device, a socket), and nothing waits.
int plat_openfile(const char *path, int oflags, int mode = 0666);
int plat_close(int fd);
// Whole transfers: retried on interruption and partial transfers. A read is
// short only at end of file; -1 when the first attempt failed. The plain
// forms work at the descriptor's position, the p forms at off.
long plat_read(int fd, void *buf, size_t len);
long plat_write(int fd, const void *buf, size_t len);
long plat_pread(int fd, void *buf, size_t len, int64_t off);
long plat_pwrite(int fd, const void *buf, size_t len, int64_t off);
// One write, never split in two: on a descriptor opened with O_APPEND each
// call lands whole at the end of the file, whatever other processes append.
// The bytes written (fewer only when the disk is full), or -1.
long plat_append(int fd, const void *buf, size_t len);
int64_t plat_size(int fd);                    // length of an open file; -1 on failure
int plat_truncate(int fd, int64_t len);
int plat_datasync(int fd);                    // written data on stable storage
int plat_unlink(const char *path);
int plat_rename(const char *from, const char *to);
// A file's permission bits (07777), or -1 with errno; and setting them on
// an open file.
int plat_filemode(const char *path);
int plat_fchmod(int fd, int mode);
// fd becomes also descriptor to (dup2), for a tool that sends its
// standard output into a file: 0, or -1 with errno.
int plat_dupto(int fd, int to);
// Gives the file at from the name to only when nothing has that name: -1 with
// errno EEXIST when something has. One step on the file server, so two
// machines can never both take the name.
int plat_renamenew(const char *from, const char *to);
int plat_mkdir(const char *path);             // -1 with EEXIST when anything is there
int plat_chdir(const char *path);
int plat_getcwd(char *buf, size_t len);  // 0, or -1 when it does not fit or is gone
// The path from the root with no ".", ".." or symbolic link in it: 0, or -1
// when something on the way is missing or it does not fit.
int plat_realpath(const char *path, char *buf, size_t len);
int plat_writable(const char *path);  // 1 when this process may write there; 0 with errno
// What lies under a host path (links followed); size of a file when asked.
enum { PK_NONE, PK_FILE, PK_DIR, PK_OTHER };
int plat_filekind(const char *path, int64_t *size = nullptr);
int64_t plat_mtime(const char *path);  // last modified, in ns since 1970; -1 when unknown
// Region locks with DOS meaning: a locked region can be neither locked nor read
// by another process until it is unlocked. 0 on success, -1 when refused.
int plat_lock(int fd, int64_t off, int64_t len);
int plat_unlock(int fd, int64_t off, int64_t len);
// One read at off, refused (-1, EACCES) while another process holds a lock
// on the bytes to be read.
long plat_lockedread(int fd, void *buf, size_t len, int64_t off);
// Blocking exclusive lock on a region, for short read-modify-write steps.
int plat_lockwait(int fd, int64_t off, int64_t len);
// One read at off under a brief deny-write sharing mode: refused (-1, EACCES)
// while another open holds the file deny-all, as a nopen for reading would
// be. For a file kept open without a sharing mode of its own.
long plat_sharedread(int fd, void *buf, size_t len, int64_t off);
// 1 when an open file has lost its last name (deleted, or replaced by
// another file under its name), 0 while it still has one, -1 on failure;
// its length in *size when asked, from the same request.
int plat_unlinked(int fd, int64_t *size = nullptr);

// Small reads of many files: each request's file is opened read-only by its
// host path, len bytes are read at off (where it stands, for a pipe, when
// off is negative) and it is closed again. got is the
// bytes read (short at the end of the file) or -1, with err the errno (ENOENT
// for a file that is not there). With width 1 the requests are read one
// after the other in the caller's thread; with more, up to width threads
// read them at once and are all joined before the call returns, so the
// caller stays the only thread between calls. On a network file system
// every open and read waits a round trip for the server, and a hundred
// waited for together cost the time of a few.
struct plat_readreq {
    const char *path;
    void *buf;
    size_t len;
    int64_t off;
    long got;
    int err;
};
void plat_readmany(plat_readreq *reqs, int n, int width);
// The same for files already open: each request reads len bytes at off
// from fd (got and err as above), or, when buf is null, asks plat_unlinked
// of fd (got its answer, off the file's length). With width 1 one after the
// other in the caller's thread, otherwise waited for together.
struct plat_fdreq {
    int fd;
    void *buf;
    size_t len;
    int64_t off;
    long got;
    int err;
};
void plat_readfds(plat_fdreq *reqs, int n, int width);
// 1 when an open file lies on a network file system (NFS, SMB, FUSE ones
// such as GlusterFS's, Ceph, 9P, AFS), where waiting for requests together
// pays; 0 on a local one or when it cannot be told.
int plat_remote(int fd);

// Ordinary files only, DOS wildcards (* and ?) allowed in the last component.
int plat_findfirst(const char *dosname, char *found, size_t foundlen, long *size);
// plat_findfirst for each of n names without wildcards in the directory
// dosdir ("" the current one), from one listing of it: row i of found (rows
// of rowlen bytes) receives the host path of names[i], or "" when it is not
// an ordinary file there. How many were found.
int plat_findnames(const char *dosdir, const char *const *names, int n, char *found, size_t rowlen);
// Every name in the directory dir but "." and "..", in the directory's own
// order, each given to fn: 0, or -1 with errno when it cannot be listed.
int plat_eachname(const char *dir, void (*fn)(const char *name, void *arg), void *arg);

// ---- a host's end of a network line (host tools only) ---------------------------
// A loopback listener that hands each caller's TCP connection to a program as
// its standard input and output, as a host does for a door that takes the
// caller's socket.
int plat_listen(int port, int *bound);  // TCP on 127.0.0.1 only; port 0 picks a free one,
                                        // told in *bound; -1 with errno
int plat_accept(int fd);                // the next caller; -1 with errno (EINTR on a signal)
void plat_hangup(int fd);               // ends the connection for every process holding it
int plat_spawn(char *const argv[], int linefd);  // argv with linefd as fds 0 and 1: its pid,
                                                 // or -1 with errno
int plat_waitchild(int pid);            // its exit status, 128 + the signal that killed it,
                                        // or -1 with errno (EINTR on a signal)

// ---- the calls underneath -------------------------------------------------------
// Every system call this layer makes on files, the caller's line and the
// processor goes through this one table. A test replaces an entry to make a
// call fail with an errno of its choice ("the third write", "every open of
// ans5"); plat_resetcalls puts the real calls back. (A test that replaces an
// entry reads many files with width 1: the stand-ins are not made for
// threads.) Calls that can be made to
// fail this way: open, close, read, write, send, pread, pwrite, fstat,
// stat, lstat, ftruncate, fdatasync, fcntl (locks only), unlink, rename,
// mkdir, chdir, sched_yield, poll, link, renameat2, getcwd and access. The
// monotonic clock is in the table too, so a test can run it on a clock of its
// own (keys that arrive 200 ms or 1.5 s apart without waiting for them).
// Terminal settings, the question whether the line is a network socket, its
// socket options, directory listings, the kind of file system, the threads
// of plat_readmany, the calendar clock, signals, the host tools' listener
// (below) and the door's connection to its host are left out: no test needs
// them to fail.
struct plat_calls {
    int (*open)(const char *path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *buf, size_t len);
    ssize_t (*write)(int fd, const void *buf, size_t len);
    ssize_t (*send)(int fd, const void *buf, size_t len, int flags);
    // a write that fails with EAGAIN where it would wait, on a descriptor
    // that may be shared, leaving its flags alone; EOPNOTSUPP where the
    // kernel cannot do that for this kind of file (a fault rule calls it
    // "write")
    ssize_t (*writenow)(int fd, const void *buf, size_t len);
    ssize_t (*pread)(int fd, void *buf, size_t len, off_t off);
    ssize_t (*pwrite)(int fd, const void *buf, size_t len, off_t off);
    int (*fstat)(int fd, struct stat *st);
    int (*stat)(const char *path, struct stat *st);
    int (*lstat)(const char *path, struct stat *st);
    int (*ftruncate)(int fd, off_t len);
    int (*fdatasync)(int fd);
    int (*lock)(int fd, int cmd, struct flock *fl);  // fcntl with a lock command
    int (*unlink)(const char *path);
    int (*rename)(const char *from, const char *to);
    int (*mkdir)(const char *path, mode_t mode);
    int (*chdir)(const char *path);
    int (*sched_yield)();
    int (*poll)(struct pollfd *fds, unsigned long nfds, int timeout);
    int (*link)(const char *from, const char *to);
    int (*renameat2)(int fromdir, const char *from, int todir, const char *to, unsigned flags);
    char *(*getcwd)(char *buf, size_t len);
    int (*access)(const char *path, int mode);
    int (*clock_gettime)(int clock, struct timespec *ts);
};
extern plat_calls plat_sys;
void plat_resetcalls();
