// DOS file services on POSIX: names, sharing modes, region locks, find-first.
//
// Divisions: host names for DOS names; plain descriptors and whole transfers;
// sharing modes; region locks; find-first. Every system call goes through the
// table in syscalls.cpp, so tests can make any of them fail.
//
// Locks are open-file-description (OFD) locks, F_OFD_SETLK, never the classic
// process-associated fcntl locks. Two things POSIX record locks get wrong for
// us, and why OFD locks avoid them:
//  - Closing ANY descriptor of a file drops all of the process's classic locks
//    on it, so a door that opened NODE.DAB twice (or a message file through
//    nopen while it holds a record) would silently lose its locks. OFD locks
//    belong to the open file description and go only when it is closed.
//  - Classic locks of one process never conflict with each other, so two
//    opens in one process would not keep each other out. OFD locks of two
//    separate opens do conflict, as two DOS handles do. Tests rely on this.
// OFD locks are carried by network file systems between machines as ordinary
// POSIX locks, which is what several nodes on several machines need.
#include "platform.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- host names for DOS names ---------------------------------------------------

static bool exists(const char *path)
{
    struct stat st;
    return plat_sys.lstat(path, &st) == 0;
}

void plat_slashes(char *path)
{
    for (char *p = path; *p; p++)
        if (*p == '\\')
            *p = '/';
}

// Find `comp` in directory `dir` ignoring case; writes the real spelling.
static bool findcase(const char *dir, const char *comp, char *real, size_t reallen)
{
    DIR *d = opendir(*dir ? dir : ".");
    if (!d)
        return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, comp) == 0) {
            snprintf(real, reallen, "%s", e->d_name);
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

void plat_path(const char *dosname, char *out, size_t outlen)
{
    char given[1024];
    snprintf(given, sizeof given, "%s", dosname);
    plat_slashes(given);
    if (outlen == 0)
        return;
    if (exists(given)) {
        snprintf(out, outlen, "%s", given);
        return;
    }
    // Walk the components; the first that exists in no spelling ends the
    // search, and it and the rest keep the spelling given (so a new file is
    // created exactly as the caller named it).
    char built[1024] = "";
    size_t blen = 0;
    bool searching = true;
    const char *p = given;
    if (*p == '/') {
        built[blen++] = '/';
        built[blen] = 0;
        while (*p == '/')
            p++;
    }
    while (*p) {
        const char *slash = strchr(p, '/');
        size_t clen = slash ? (size_t)(slash - p) : strlen(p);
        char comp[256];
        if (clen >= sizeof comp)
            clen = sizeof comp - 1;
        memcpy(comp, p, clen);
        comp[clen] = 0;
        char real[256];
        snprintf(real, sizeof real, "%s", comp);
        if (searching && clen > 0) {
            char probe[sizeof built + sizeof comp];
            snprintf(probe, sizeof probe, "%s%s", built, comp);
            if (!exists(probe)) {
                char dir[1024];
                snprintf(dir, sizeof dir, "%s", built);
                if (!findcase(dir, comp, real, sizeof real))
                    searching = false;
            }
        }
        int n = snprintf(built + blen, sizeof built - blen, "%s%s", real, slash ? "/" : "");
        if (n > 0)
            blen += (size_t)n;
        if (blen >= sizeof built)
            blen = sizeof built - 1;
        if (!slash)
            break;
        p = slash + 1;
        while (*p == '/')
            p++;
    }
    snprintf(out, outlen, "%s", built);
}

// ---- plain descriptors and whole transfers ---------------------------------------

int plat_open(const char *path, int oflags, int mode)
{
    int fd;
    do
        fd = plat_sys.open(path, oflags | O_CLOEXEC, (mode_t)mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A FIFO would hold open(2) until a writer (or a reader) came, a device may
// never answer a read: the name is opened without waiting, and the open file
// itself is asked what it is, so nothing can be swapped in between. O_NONBLOCK
// means nothing to a regular file's reads and writes, so it stays.
int plat_openfile(const char *path, int oflags, int mode)
{
    int fd = plat_open(path, oflags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) {
        if (errno == ENXIO)
            errno = EINVAL;  // a FIFO with no reader, or a device that is not there
        return -1;
    }
    struct stat st;
    if (plat_sys.fstat(fd, &st) != 0) {
        int e = errno;
        plat_close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        plat_close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return fd;
}

// The one loop that moves a whole buffer: at the descriptor's position when
// off is negative, else at off. Interruptions and partial transfers go round
// again; a read stops short only at end of file. -1 only when nothing moved.
static long transfer(int fd, void *buf, size_t len, int64_t off, bool out)
{
    char *p = (char *)buf;
    size_t done = 0;
    while (done < len) {
        size_t want = len - done;
        ssize_t n;
        if (off < 0)
            n = out ? plat_sys.write(fd, p + done, want) : plat_sys.read(fd, p + done, want);
        else if (out)
            n = plat_sys.pwrite(fd, p + done, want, (off_t)(off + (int64_t)done));
        else
            n = plat_sys.pread(fd, p + done, want, (off_t)(off + (int64_t)done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n == 0 && out))
            return done ? (long)done : -1;
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return (long)done;
}

// A log line goes out in one call: a second call for the rest could land
// after another process's line. Only an interruption before anything was
// written is tried again.
long plat_append(int fd, const void *buf, size_t len)
{
    ssize_t n;
    do
        n = plat_sys.write(fd, buf, len);
    while (n < 0 && errno == EINTR);
    return (long)n;
}

// ---- sharing modes --------------------------------------------------------------
//
// A sharing mode is a lock on one guard byte far beyond any data the door or
// the host writes, so it never collides with the region locks of the data:
//   deny-write (readers): shared lock on the guard byte. Any number of readers
//                         hold it together; a writer's exclusive lock fails.
//   deny-all (writers):   exclusive lock on the guard byte. Fails while any
//                         other open holds the guard in either mode.
//   deny-none:            no lock (NODE.DAB, which every node keeps open).
// A reader cannot take an exclusive lock (POSIX needs write access for it), so
// a read-only open asked to deny all takes the shared lock; and a write-only
// open cannot take a shared one, so deny-write with write access denies all.
// Both only ever make an open more exclusive, never less.
static const off_t GUARD = (off_t)1 << 62;

static int ofdlock(int fd, short type, off_t off, off_t len, bool wait)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off;
    fl.l_len = len;
    fl.l_pid = 0;  // required 0 for OFD locks
    int r;
    do
        r = plat_sys.lock(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    while (r != 0 && errno == EINTR);
    return r;
}

int plat_sopen(const char *dosname, int oflags, int share)
{
    char path[1024];
    plat_path(dosname, path, sizeof path);
    // Truncation waits until the sharing lock is ours: O_TRUNC in open(2)
    // would empty a file another process still holds.
    bool trunc = (oflags & O_TRUNC) != 0;
    int fd = plat_open(path, oflags & ~O_TRUNC);
    if (fd < 0)
        return -1;
    int acc = oflags & O_ACCMODE;
    if (share != SH_DENYNONE) {
        short type = F_WRLCK;
        if (acc == O_RDONLY)
            type = F_RDLCK;
        else if (share == SH_DENYWR && acc == O_RDWR)
            type = F_RDLCK;
        if (ofdlock(fd, type, GUARD, 1, false) != 0) {
            int e = errno;
            plat_sys.close(fd);
            errno = (e == EAGAIN || e == EACCES) ? EACCES : e;
            return -1;
        }
    }
    if (trunc && plat_truncate(fd, 0) != 0) {
        int e = errno;
        plat_sys.close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

static void forgetfd(int fd);  // with the region locks below

int plat_close(int fd)
{
    // drops this open's locks, and only this open's: the table forgets them
    // too, or the next file opened under this number would be read without
    // the brief lock, through another process's lock
    forgetfd(fd);
    return plat_sys.close(fd);
}

long plat_read(int fd, void *buf, size_t len)
{
    return transfer(fd, buf, len, -1, false);
}

long plat_write(int fd, const void *buf, size_t len)
{
    return transfer(fd, (void *)buf, len, -1, true);
}

long plat_pread(int fd, void *buf, size_t len, int64_t off)
{
    return transfer(fd, buf, len, off, false);
}

long plat_pwrite(int fd, const void *buf, size_t len, int64_t off)
{
    return transfer(fd, (void *)buf, len, off, true);
}

int64_t plat_size(int fd)
{
    struct stat st;
    if (plat_sys.fstat(fd, &st) != 0)
        return -1;
    return (int64_t)st.st_size;
}

int plat_truncate(int fd, int64_t len)
{
    int r;
    do
        r = plat_sys.ftruncate(fd, (off_t)len);
    while (r != 0 && errno == EINTR);
    return r;
}

int plat_datasync(int fd)
{
    int r;
    do
        r = plat_sys.fdatasync(fd);
    while (r != 0 && errno == EINTR);
    return r;
}

int plat_unlink(const char *path)
{
    return plat_sys.unlink(path);
}

int plat_rename(const char *from, const char *to)
{
    return plat_sys.rename(from, to);
}

int plat_filemode(const char *path)
{
    struct stat st;
    if (plat_sys.stat(path, &st) != 0)
        return -1;
    return (int)(st.st_mode & 07777);
}

int plat_fchmod(int fd, int mode) { return fchmod(fd, (mode_t)mode); }

int plat_dupto(int fd, int to)
{
    int r;
    do
        r = dup2(fd, to);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : 0;
}

// link(2) never replaces, and over a network file system it is one request
// to the server, where a look for the name followed by rename(2) would leave
// a moment in which two machines both find the name free. A file system
// without hard links (FAT, some FUSE ones) gets a rename told not to
// replace instead.
int plat_renamenew(const char *from, const char *to)
{
    if (plat_sys.link(from, to) != 0) {
        int e = errno;
        if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS)
            return plat_sys.renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
        // A link the server made but whose answer was lost and asked for
        // again (NFS over a bad line) comes back as EEXIST: the name then
        // holds our own file.
        struct stat a, b;
        if (e != EEXIST || plat_sys.stat(from, &a) != 0 || plat_sys.stat(to, &b) != 0 ||
            a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
            errno = e;
            return -1;
        }
    }
    // The file has its name; an old name that cannot be removed is only a
    // second name for it, not worth failing for.
    plat_sys.unlink(from);
    return 0;
}

int plat_mkdir(const char *path)
{
    return plat_sys.mkdir(path, 0777);
}

int plat_chdir(const char *path)
{
    return plat_sys.chdir(path);
}

int plat_realpath(const char *path, char *buf, size_t len)
{
    char *whole = realpath(path, nullptr);
    if (!whole)
        return -1;
    int r = snprintf(buf, len, "%s", whole) < (int)len ? 0 : -1;
    free(whole);
    return r;
}

int plat_writable(const char *path)
{
    return plat_sys.access(path, W_OK) == 0;
}

int plat_getcwd(char *buf, size_t len)
{
    return plat_sys.getcwd(buf, len) ? 0 : -1;
}

int plat_filekind(const char *path, int64_t *size)
{
    struct stat st;
    if (plat_sys.stat(path, &st) != 0)
        return PK_NONE;
    if (size)
        *size = (int64_t)st.st_size;
    if (S_ISREG(st.st_mode))
        return PK_FILE;
    return S_ISDIR(st.st_mode) ? PK_DIR : PK_OTHER;
}

int64_t plat_mtime(const char *path)
{
    struct stat st;
    if (plat_sys.stat(path, &st) != 0)
        return -1;
    return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

// ---- region locks -----------------------------------------------------------------
//
// DOS refuses a plain read of bytes another process has locked; POSIX locks are
// advisory and refuse nothing. So a read of a region takes a brief shared lock
// first: it fails exactly while another open holds the region exclusively.
// A shared lock over a region this same open has locked exclusively would not
// fail but quietly turn our exclusive lock into a shared one (locks of one
// open description replace each other), so the regions we hold are remembered
// and read without the brief lock.
struct heldlock {
    int fd;
    off_t off, len;
};
static heldlock held[16];
static int nheld = 0;

static bool holds(int fd, off_t off, off_t len)
{
    for (int i = 0; i < nheld; i++)
        if (held[i].fd == fd && held[i].off < off + len && off < held[i].off + held[i].len)
            return true;
    return false;
}

static void remember(int fd, off_t off, off_t len)
{
    if (nheld < (int)(sizeof held / sizeof held[0]))
        held[nheld++] = {fd, off, len};
}

static void forget(int fd, off_t off, off_t len)
{
    for (int i = 0; i < nheld;)
        if (held[i].fd == fd && held[i].off < off + len && off < held[i].off + held[i].len)
            held[i] = held[--nheld];
        else
            i++;
}

static void forgetfd(int fd)
{
    for (int i = 0; i < nheld;)
        if (held[i].fd == fd)
            held[i] = held[--nheld];
        else
            i++;
}

int plat_lock(int fd, int64_t off, int64_t len)
{
    if (ofdlock(fd, F_WRLCK, (off_t)off, (off_t)len, false) != 0)
        return -1;
    remember(fd, (off_t)off, (off_t)len);
    return 0;
}

int plat_lockwait(int fd, int64_t off, int64_t len)
{
    if (ofdlock(fd, F_WRLCK, (off_t)off, (off_t)len, true) != 0)
        return -1;
    remember(fd, (off_t)off, (off_t)len);
    return 0;
}

int plat_unlock(int fd, int64_t off, int64_t len)
{
    forget(fd, (off_t)off, (off_t)len);
    return ofdlock(fd, F_UNLCK, (off_t)off, (off_t)len, false);
}

long plat_lockedread(int fd, void *buf, size_t len, int64_t off)
{
    off_t pos = (off_t)off;
    bool brief = len > 0 && !holds(fd, pos, (off_t)len);
    if (brief && ofdlock(fd, F_RDLCK, pos, (off_t)len, false) != 0) {
        errno = EACCES;
        return -1;
    }
    ssize_t n;
    do
        n = plat_sys.pread(fd, buf, len, pos);
    while (n < 0 && errno == EINTR);
    int e = errno;
    if (brief)
        ofdlock(fd, F_UNLCK, pos, (off_t)len, false);
    errno = e;
    return (long)n;
}

// The sharing mode's guard byte, taken shared for one read: the same lock a
// reader's open takes (deny-write), so a writer holding the file deny-all
// keeps this read out, and this read keeps a writer's open out while it lasts.
long plat_sharedread(int fd, void *buf, size_t len, int64_t off)
{
    if (ofdlock(fd, F_RDLCK, GUARD, 1, false) != 0) {
        errno = EACCES;
        return -1;
    }
    long n = transfer(fd, buf, len, off, false);
    int e = errno;
    ofdlock(fd, F_UNLCK, GUARD, 1, false);
    errno = e;
    return n;
}

// One request on the descriptor, with no walk of the path: a network file
// system answers it from the file's own inode.
int plat_unlinked(int fd, int64_t *size)
{
    struct stat st;
    if (plat_sys.fstat(fd, &st) != 0)
        return -1;
    if (size)
        *size = (int64_t)st.st_size;
    return st.st_nlink == 0 ? 1 : 0;
}

// ---- many small reads at once -------------------------------------------------------

static void readone(plat_readreq &r)
{
    r.got = -1;
    r.err = 0;
    int fd = plat_open(r.path, O_RDONLY);
    if (fd < 0) {
        r.err = errno;
        return;
    }
    r.got = transfer(fd, r.buf, r.len, r.off, false);
    if (r.got < 0)
        r.err = errno;
    plat_sys.close(fd);
}

static void pathone(void *reqs, int i)
{
    readone(((plat_readreq *)reqs)[i]);
}

static void fdone(void *reqs, int i)
{
    plat_fdreq &r = ((plat_fdreq *)reqs)[i];
    r.err = 0;
    if (r.buf) {
        r.got = transfer(r.fd, r.buf, r.len, r.off, false);
    } else {
        int64_t size = 0;
        r.got = plat_unlinked(r.fd, &size);
        if (r.got >= 0)
            r.off = size;
    }
    if (r.got < 0)
        r.err = errno;  // errno is each thread's own
}

struct readshare {
    void (*one)(void *reqs, int i);
    void *reqs;
    int n, step, first;
};

static void *readsome(void *arg)
{
    readshare *s = (readshare *)arg;
    for (int i = s->first; i < s->n; i += s->step)
        s->one(s->reqs, i);
    return nullptr;
}

enum { READ_THREADS = 128, READ_STACK = 64 * 1024 };

// Each thread takes every width-th request; a thread that cannot be had
// leaves its share to the caller's thread, so the call works with none.
static void readwide(void (*one)(void *, int), void *reqs, int n, int width)
{
    if (width > n)
        width = n;
    if (width > READ_THREADS)
        width = READ_THREADS;
    if (width <= 1) {
        for (int i = 0; i < n; i++)
            one(reqs, i);
        return;
    }
    pthread_t tids[READ_THREADS];
    bool started[READ_THREADS] = {};
    readshare shares[READ_THREADS];
    pthread_attr_t attr;
    bool small = pthread_attr_init(&attr) == 0;
    if (small)
        pthread_attr_setstacksize(&attr, READ_STACK);
    // the caller's thread takes the first share itself: one thread fewer to start
    for (int t = 0; t < width; t++) {
        shares[t] = {one, reqs, n, width, t};
        if (t > 0)
            started[t] = pthread_create(&tids[t], small ? &attr : nullptr, readsome,
                                        &shares[t]) == 0;
    }
    if (small)
        pthread_attr_destroy(&attr);
    readsome(&shares[0]);
    for (int t = 1; t < width; t++) {
        if (started[t])
            pthread_join(tids[t], nullptr);
        else
            readsome(&shares[t]);
    }
}

void plat_readmany(plat_readreq *reqs, int n, int width)
{
    readwide(pathone, reqs, n, width);
}

void plat_readfds(plat_fdreq *reqs, int n, int width)
{
    readwide(fdone, reqs, n, width);
}

int plat_remote(int fd)
{
    static const unsigned long REMOTE[] = {
        0x6969,      // NFS
        0xFE534D42,  // SMB2
        0xFF534D42,  // CIFS
        0x517B,      // SMB
        0x65735546,  // FUSE: GlusterFS, MooseFS, sshfs, ...
        0x00C36400,  // Ceph
        0x01021997,  // 9P
        0x5346414F,  // AFS
        0x73757245,  // Coda
    };
    struct statfs sf;
    if (fstatfs(fd, &sf) != 0)
        return 0;
    for (unsigned long m : REMOTE)
        if ((unsigned long)sf.f_type == m)
            return 1;
    return 0;
}

// ---- find-first -----------------------------------------------------------------
//
// Ordinary files only, as a search with no attribute bits: no directories, no
// devices, and no dot files (the nearest thing to DOS's hidden files).

static bool regular(const char *path, long *size)
{
    struct stat st;
    if (plat_sys.stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (size)
        *size = (long)st.st_size;
    return true;
}

int plat_findfirst(const char *dosname, char *found, size_t foundlen, long *size)
{
    char given[1024];
    snprintf(given, sizeof given, "%s", dosname);
    plat_slashes(given);
    char *slash = strrchr(given, '/');
    const char *pattern = slash ? slash + 1 : given;
    if (!strpbrk(pattern, "*?")) {
        char path[1024];
        plat_path(given, path, sizeof path);
        const char *base = strrchr(path, '/');
        base = base ? base + 1 : path;
        if (*base == '.' || !regular(path, size))
            return 0;
        if (found)
            snprintf(found, foundlen, "%s", path);
        return 1;
    }
    char dir[1024] = "";
    if (slash) {
        *slash = 0;
        plat_path(*given ? given : "/", dir, sizeof dir);
    }
    // DOS "*.*" matches every name, dotted or not
    const char *pat = strcmp(pattern, "*.*") == 0 ? "*" : pattern;
    DIR *d = opendir(*dir ? dir : ".");
    if (!d)
        return 0;
    int hit = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || fnmatch(pat, e->d_name, FNM_CASEFOLD) != 0)
            continue;
        char path[1280];
        snprintf(path, sizeof path, "%s%s%s", dir, *dir ? "/" : "", e->d_name);
        if (regular(path, size)) {
            if (found)
                snprintf(found, foundlen, "%s", path);
            hit = 1;
            break;
        }
    }
    closedir(d);
    return hit;
}

int plat_eachname(const char *dir, void (*fn)(const char *name, void *arg), void *arg)
{
    DIR *d = opendir(*dir ? dir : ".");
    if (!d)
        return -1;
    errno = 0;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            fn(e->d_name, arg);
        errno = 0;
    }
    int err = errno;
    closedir(d);
    errno = err;
    return err ? -1 : 0;
}

// A name missing in the spelling given costs plat_findfirst a listing of the
// directory; one listing serves every name here. A name there in the spelling
// given wins over another case of it, as in plat_findfirst.
int plat_findnames(const char *dosdir, const char *const *names, int n, char *found, size_t rowlen)
{
    for (int i = 0; i < n; i++)
        found[i * rowlen] = 0;
    char dir[1024] = "";
    {
        // its own block: its room on the stack is the listing's below, and
        // start-up runs this at its deepest
        char given[1024];
        snprintf(given, sizeof given, "%s", dosdir);
        plat_slashes(given);
        size_t len = strlen(given);
        while (len > 1 && given[len - 1] == '/')
            given[--len] = 0;
        if (*given)
            plat_path(given, dir, sizeof dir);
    }
    DIR *d = opendir(*dir ? dir : ".");
    if (!d)
        return 0;
    int hits = 0;
    while (dirent *e = readdir(d)) {
        for (int i = 0; i < n && e->d_name[0] != '.'; i++) {
            char *row = found + i * rowlen;
            if (strcasecmp(e->d_name, names[i]) != 0)
                continue;
            bool had = row[0] != 0;
            if (had && strcmp(e->d_name, names[i]) != 0)
                continue;
            char path[1280];
            snprintf(path, sizeof path, "%s%s%s", dir, *dir && strcmp(dir, "/") ? "/" : "",
                     e->d_name);
            if (regular(path, nullptr)) {
                snprintf(row, rowlen, "%s", path);
                hits += had ? 0 : 1;
            }
        }
    }
    closedir(d);
    return hits;
}
