// File attaches in a Binkley-style outbound, as a mailer such as binkd reads
// them: the control file is written only while its busy flag is held, so a
// mailer in a session with the link never sees half a line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "leaguepkt.h"
#include "platform.h"
#include "settings.h"

static const char *const FLAVOUR[] = {"flo", "clo", "dlo", "hlo"};

bool lp_bsopaths(const char *outbound, uint16_t ownzone, const ftnaddr *to, uint8_t flavour,
                 bsopaths *b)
{
    char base[LP_OUTBOUND];
    if (snprintf(base, sizeof base, "%s", outbound) >= (int)sizeof base)
        return false;  // cut short, it would name another directory
    size_t n = strlen(base);
    while (n > 1 && base[n - 1] == '/')
        base[--n] = 0;
    if (to->zone != ownzone)
        snprintf(b->dir, sizeof b->dir, "%s.%03x", base, to->zone);
    else
        snprintf(b->dir, sizeof b->dir, "%s", base);
    char node[16];
    snprintf(node, sizeof node, "%04x%04x", to->net, to->node);
    const char *ext = FLAVOUR[flavour <= LV_HOLD ? flavour : (uint8_t)LV_NORMAL];
    if (to->point) {
        size_t d = strlen(b->dir);
        snprintf(b->dir + d, sizeof b->dir - d, "/%s.pnt", node);
        snprintf(b->flo, sizeof b->flo, "%s/0000%04x.%s", b->dir, to->point, ext);
        snprintf(b->bsy, sizeof b->bsy, "%s/0000%04x.bsy", b->dir, to->point);
    } else {
        snprintf(b->flo, sizeof b->flo, "%s/%s.%s", b->dir, node, ext);
        snprintf(b->bsy, sizeof b->bsy, "%s/%s.bsy", b->dir, node);
    }
    return true;
}

static int fail(char *why, size_t len, const char *what, const char *path)
{
    snprintf(why, len, "%s %s: %s", what, path, strerror(errno));
    return -1;
}

// The busy flag made ours: 0, or -1 (errno EBUSY while another holds it)
static int holdbsy(const char *bsy, unsigned waitms)
{
    uint64_t until = plat_msclock() + waitms;
    for (bool tookover = false;;) {
        int fd = plat_open(bsy, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            char pid[32];
            int n = snprintf(pid, sizeof pid, "tallyhold-admin\n");
            bool ok = plat_write(fd, pid, (size_t)n) == n;
            plat_close(fd);
            if (!ok) {
                int err = errno;
                plat_unlink(bsy);
                errno = err;
                return -1;
            }
            return 0;
        }
        if (errno != EEXIST)
            return -1;
        int64_t mt = plat_mtime(bsy);
        if (!tookover && mt >= 0 && plat_time() - mt / 1000000000 > LP_STALEBSY) {
            // a writer that died holding it: nobody else will ever let go
            tookover = true;
            if (plat_unlink(bsy) != 0 && errno != ENOENT)
                return -1;
            continue;
        }
        if (plat_msclock() >= until) {
            errno = EBUSY;
            return -1;
        }
        plat_sleepms(200);
    }
}

enum { LP_CTLMAX = 1 << 20 };  // a control file larger than this is no attach list

// A control file whole: 0, 1 when there is none, -1 with errno.
static int readctl(const char *path, std::string *out)
{
    out->clear();
    if (lp_readfile(path, out, LP_CTLMAX) == 0)
        return 0;
    return errno == ENOENT ? 1 : -1;
}

// A line's path: its ^ or # and a CR taken off.
static std::string linepath(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!line.empty() && (line[0] == '^' || line[0] == '#'))
        line.erase(0, 1);
    return line;
}

static void eachline(const std::string &text, std::vector<std::string> *lines)
{
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines->push_back(text.substr(at, end - at));
        at = end + 1;
    }
}

int lp_listed(const char *outbound, uint16_t ownzone, const ftnaddr *to,
              std::vector<std::string> *paths)
{
    for (uint8_t v = LV_NORMAL; v <= LV_HOLD; v++) {
        bsopaths b;
        if (!lp_bsopaths(outbound, ownzone, to, v, &b)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::string text;
        int r = readctl(b.flo, &text);
        if (r < 0)
            return -1;
        std::vector<std::string> lines;
        eachline(text, &lines);
        for (const std::string &l : lines)
            if (!linepath(l).empty())
                paths->push_back(linepath(l));
    }
    return 0;
}

static bool replaced(const std::string &path, const char *replaces)
{
    size_t n = strlen(replaces);
    return path.size() > n + 4 && path.compare(0, n, replaces) == 0 &&
           path.compare(path.size() - 4, 4, ".thl") == 0 && path.find('/', n) == std::string::npos;
}

// The control file without the lines of packets that file replaces, written
// whole beside it and renamed onto it (a stop halfway leaves the old one);
// the packets named deleted once it is. 0, or -1 with why.
static int dropreplaced(const char *flo, const char *replaces, char *why, size_t whylen)
{
    std::string text, kept;
    int r = readctl(flo, &text);
    if (r != 0)
        return r < 0 ? fail(why, whylen, "cannot read", flo) : 0;
    std::vector<std::string> lines, gone;
    eachline(text, &lines);
    for (const std::string &l : lines) {
        if (replaced(linepath(l), replaces))
            gone.push_back(linepath(l));
        else
            kept += l + "\n";
    }
    if (gone.empty())
        return 0;
    if (lp_replacefile(flo, kept, 0666) != 0)
        return fail(why, whylen, "cannot write", flo);
    for (const std::string &g : gone)
        plat_unlink(g.c_str());  // one gone already was sent meanwhile, or removed by hand
    return 0;
}

int lp_attach(const char *outbound, uint16_t ownzone, const ftnaddr *to, uint8_t flavour,
              const char *file, const char *replaces, unsigned waitms, char *why, size_t whylen)
{
    bsopaths b;
    if (!lp_bsopaths(outbound, ownzone, to, flavour, &b)) {
        snprintf(why, whylen, "the outbound's path is longer than %d characters", LP_OUTBOUND - 1);
        return -1;
    }
    char line[sizeof b.flo + 1024];
    int n = snprintf(line, sizeof line, "^%s\n", file);
    if (n >= (int)sizeof line) {
        snprintf(why, whylen, "the packet's path is too long for %s", b.flo);
        return -1;
    }
    if (to->zone != ownzone || to->point) {
        // outbound.ZZZ, then the point's directory, as a mailer would make them
        char zone[sizeof b.dir];
        snprintf(zone, sizeof zone, "%s", b.dir);
        if (to->point)
            *strrchr(zone, '/') = 0;
        if (to->zone != ownzone && plat_mkdir(zone) != 0 && errno != EEXIST)
            return fail(why, whylen, "cannot make", zone);
        if (to->point && plat_mkdir(b.dir) != 0 && errno != EEXIST)
            return fail(why, whylen, "cannot make", b.dir);
    }
    if (holdbsy(b.bsy, waitms) != 0)
        return fail(why, whylen, errno == EBUSY ? "busy: the mailer holds" : "cannot make", b.bsy);
    int r = 0;
    // the older packets still waiting, in any flavour's file (the busy flag is the node's)
    for (uint8_t v = LV_NORMAL; replaces && r == 0 && v <= LV_HOLD; v++) {
        bsopaths o;
        lp_bsopaths(outbound, ownzone, to, v, &o);
        r = dropreplaced(o.flo, replaces, why, whylen);
    }
    int fd = r == 0 ? plat_open(b.flo, O_WRONLY | O_CREAT | O_APPEND, 0666) : -1;
    if (r == 0 && fd < 0)
        r = fail(why, whylen, "cannot open", b.flo);
    else if (fd >= 0) {
        // a line cut off by a full disk would be a name the mailer cannot find
        // joined to the next one: the file is cut back to where it was
        int64_t was = plat_size(fd);
        if (plat_append(fd, line, (size_t)n) != n || plat_datasync(fd) != 0) {
            r = fail(why, whylen, "cannot write", b.flo);
            if (was >= 0)
                plat_truncate(fd, was);
        }
        plat_close(fd);
    }
    plat_unlink(b.bsy);
    return r;
}

int lp_readfile(const char *path, std::string *out, int64_t limit)
{
    int fd = plat_openfile(path, O_RDONLY);
    if (fd < 0)
        return -1;
    int64_t size = plat_size(fd);
    if (size < 0 || size > limit) {
        int err = size < 0 ? errno : EFBIG;
        plat_close(fd);
        errno = err;
        return -1;
    }
    out->assign((size_t)size, '\0');
    long n = plat_read(fd, out->data(), (size_t)size);
    int err = errno;
    plat_close(fd);
    errno = err;
    if (n < 0)
        return -1;
    out->resize((size_t)n);
    return 0;
}

int lp_replacefile(const char *path, const std::string &data, int mode)
{
    std::string tmp = std::string(path) + ".tmp";
    int fd = plat_open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0)
        return -1;
    bool ok =
        plat_write(fd, data.data(), data.size()) == (long)data.size() && plat_datasync(fd) == 0;
    int err = errno;
    plat_close(fd);
    if (!ok || plat_rename(tmp.c_str(), path) != 0) {
        err = ok ? errno : err;
        plat_unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    return 0;
}
