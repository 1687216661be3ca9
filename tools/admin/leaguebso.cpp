// File attaches in a Binkley-style outbound, as a mailer such as binkd reads
// them: the control file is written only while its busy flag is held, so a
// mailer in a session with the link never sees half a line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "leaguepkt.h"
#include "platform.h"
#include "settings.h"

static const char *const FLAVOUR[] = {"flo", "clo", "dlo", "hlo"};

void lp_bsopaths(const char *outbound, uint16_t ownzone, const ftnaddr *to, uint8_t flavour,
                 bsopaths *b)
{
    char base[512];
    snprintf(base, sizeof base, "%s", outbound);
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
        int fd = plat_open(bsy, O_WRONLY | O_CREAT | O_EXCL, 0644);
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

int lp_attach(const char *outbound, uint16_t ownzone, const ftnaddr *to, uint8_t flavour,
              const char *file, unsigned waitms, char *why, size_t whylen)
{
    bsopaths b;
    lp_bsopaths(outbound, ownzone, to, flavour, &b);
    if (to->zone != ownzone || to->point) {
        // outbound.ZZZ, then the point's directory, as a mailer would make them
        char zone[512];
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
    char line[700];
    int n = snprintf(line, sizeof line, "^%s\n", file);
    int r = 0;
    int fd = plat_open(b.flo, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        r = fail(why, whylen, "cannot open", b.flo);
    else {
        // a line cut off by a full disk would be a name the mailer cannot find
        // joined to the next one: the file is cut back to where it was
        int64_t was = plat_size(fd);
        if (n >= (int)sizeof line || plat_append(fd, line, (size_t)n) != n ||
            plat_datasync(fd) != 0) {
            r = fail(why, whylen, "cannot write", b.flo);
            if (was >= 0)
                plat_truncate(fd, was);
        }
        plat_close(fd);
    }
    plat_unlink(b.bsy);
    return r;
}
