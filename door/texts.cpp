// The table of texts a caller sees and the filling in of their fields.
#include <cstring>

#include "doorkit.h"
#include "texts.h"

namespace {
struct textrow {
    const char *name, *fields, *text;
};
// clang-format off
const textrow builtin[TX_COUNT] = {
#define TX(key, name, fields, text) {name, fields, text},
#include "texts.def"
#undef TX
};
// clang-format on
}  // namespace

const char *txt(int key)
{
    return key >= 0 && key < TX_COUNT ? builtin[key].text : "";
}

const char *txtname(int key)
{
    return key >= 0 && key < TX_COUNT ? builtin[key].name : "";
}

const char *txtfields(int key)
{
    return key >= 0 && key < TX_COUNT ? builtin[key].fields : "";
}

const char *txtdefault(int key)
{
    return key >= 0 && key < TX_COUNT ? builtin[key].text : "";
}

size_t txtfill(const char *text, const txfield *fields, int n, char *out, size_t len)
{
    size_t o = 0;
    auto put = [&](const char *s, size_t k) {
        for (size_t i = 0; i < k; i++, o++)
            if (o + 1 < len)
                out[o] = s[i];
    };
    for (const char *p = text; *p;) {
        if (p[0] == '{' && p[1] == '{') {
            put("{", 1);
            p += 2;
            continue;
        }
        const char *close = p[0] == '{' ? strchr(p + 1, '}') : nullptr;
        const txfield *f = nullptr;
        for (int i = 0; close && i < n && !f; i++)
            if (strlen(fields[i].name) == (size_t)(close - p - 1) &&
                !strncmp(fields[i].name, p + 1, close - p - 1))
                f = &fields[i];
        if (f) {
            put(f->value, strlen(f->value));
            p = close + 1;
        } else {
            put(p, 1);
            p++;
        }
    }
    if (len)
        out[o < len ? o : len - 1] = 0;
    return o;
}

void bputx(int key)
{
    bputs(txt(key));
}

void bputf(int key, const txfield *fields, int n)
{
    char line[1024];
    txtfill(txt(key), fields, n, line, sizeof line);
    bputs(line);
}
