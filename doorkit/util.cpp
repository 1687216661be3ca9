// Small text helpers for what the host writes and what the door shows.
#include <cstdio>
#include <cstring>

#include "doorkit.h"

// Any length is handled: the length is a size_t, not the 8-bit count of old.
void truncsp(char *str)
{
    if (char *tab = strchr(str, '\t'))
        *tab = 0;
    size_t len = strlen(str);
    while (len > 0 && (signed char)str[len - 1] <= 0x20)
        str[--len] = 0;
}

uint32_t ahtoul(const char *str)
{
    uint32_t value = 0;
    for (const char *p = str; *p && *p != ' '; p++) {
        unsigned d = (unsigned char)*p | 0x20;
        value = value * 16 + (d & 0x0F) + 9 * ((d >> 6) & 1);
    }
    return value;
}

char *ultoac(uint32_t l, char *string)
{
    char digits[11];
    int k = snprintf(digits, sizeof digits, "%lu", (unsigned long)l);
    int len = k + (k - 1) / 3;
    string[len] = 0;
    int out = len - 1;
    for (int in = k - 1, group = 0; in >= 0; in--, group++) {
        if (group == 3) {
            string[out--] = ',';
            group = 0;
        }
        string[out--] = digits[in];
    }
    return string;
}
