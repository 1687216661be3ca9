// FTN addresses as sysops write them: zone:net/node, a point after a dot,
// and the network's domain after an @, which the league does not need.
#include <cstdio>
#include <cstring>

#include "league.h"

// digits into *n, at most 65535; the first byte after them, or null
static const char *number(const char *p, uint16_t *n)
{
    if (*p < '0' || *p > '9')
        return nullptr;
    unsigned long v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (unsigned long)(*p - '0');
        if (v > 65535)
            return nullptr;
    }
    *n = (uint16_t)v;
    return p;
}

int ftn_parse(const char *s, ftnaddr *a)
{
    ftnaddr t = {};
    const char *p = number(s, &t.zone);
    if (!p || *p++ != ':' || !(p = number(p, &t.net)) || *p++ != '/' ||
        !(p = number(p, &t.node)))
        return -1;
    if (*p == '.' && !(p = number(p + 1, &t.point)))
        return -1;
    if (*p == '@') {
        const char *d = ++p;
        for (; *p; p++)
            if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                  (*p >= '0' && *p <= '9') || *p == '-' || *p == '_' || *p == '.'))
                return -1;
        if (p == d)
            return -1;
    }
    if (*p || t.zone == 0 || t.net == 0)
        return -1;
    *a = t;
    return 0;
}

void ftn_format(const ftnaddr *a, char *out, size_t len)
{
    if (a->point)
        snprintf(out, len, "%u:%u/%u.%u", a->zone, a->net, a->node, a->point);
    else
        snprintf(out, len, "%u:%u/%u", a->zone, a->net, a->node);
}

bool ftn_same(const ftnaddr *a, const ftnaddr *b)
{
    return a->zone == b->zone && a->net == b->net && a->node == b->node && a->point == b->point;
}
