// config: the settings file as the door reads it, through the door's own
// reader, so what is shown is what every door on the board does: each key
// with the value in effect and where it came from, and each problem as
// "FILE:LINE: what is wrong", which makes the exit status 1. What came from
// the file is shown with its control characters written out (an ESC as
// \x1b), so no file can drive the sysop's terminal.
#include <cstdio>
#include <cstring>
#include <string>

#include "admin.h"
#include "platform.h"

// The text as it can go to a terminal: UTF-8 characters as they are, every
// control character (C0, DEL, C1) and every byte of no UTF-8 character as \xHH.
std::string safe(const char *text)
{
    std::string out;
    const auto *s = (const unsigned char *)text;
    auto escape = [&](unsigned char c) {
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    };
    while (*s) {
        unsigned char c = *s;
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                escape(c);
            else
                out += (char)c;
            s++;
            continue;
        }
        int len = c >= 0xF0 && c <= 0xF4   ? 4
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xC2 && c <= 0xDF ? 2
                                           : 0;  // 0xF5 to 0xFF begin nothing
        uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool whole = len > 0;
        for (int i = 1; whole && i < len; i++) {
            whole = (s[i] & 0xC0) == 0x80;
            cp = cp << 6 | (s[i] & 0x3F);
        }
        // no overlong form, no surrogate, nothing past U+10FFFF, no C1 control
        whole = whole && cp >= 0xA0 && !(len == 3 && cp < 0x800) &&
                !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (whole) {
            out.append((const char *)s, (size_t)len);
            s += len;
        } else {
            escape(c);
            s++;
        }
    }
    return out;
}

int cmd_config(int argc, char **argv)
{
    static const option NONE[] = {{nullptr, 0, nullptr, 0}};
    if (cmdopt("config", argc, argv, NONE) != OPT_END)
        usage("config takes no arguments");
    static cfgproblems problems;
    int found = loadsettings(&problems);
    const char *path = settingspath();
    // a file named with --config that is not there is the sysop's mistake;
    // the folder's own tallyhold.ini is there only when he wants settings
    bool named = strcmp(path, shown("tallyhold.ini")) != 0;
    if (found < 0)
        printf("# %s is not there: every setting has its default\n", safe(path).c_str());
    else
        printf("# %s\n", safe(path).c_str());
    const char *section = "";
    for (int i = 0; i < CFG_KEYS; i++) {
        const cfgkey &k = cfgkeys[i];
        if (strcmp(section, k.section) != 0) {
            printf("%s[%s]\n", i ? "\n" : "", k.section);
            section = k.section;
        }
        std::string line = std::string(k.name) + " = " + safe(cfgvalue(i));
        printf("%-28s ; %s\n", line.c_str(), safe(cfgorigin(i)).c_str());
    }
    endoutput();
    for (int i = 0; i < problems.count && i < CFG_PROBLEMS; i++)
        fprintf(stderr, "%s\n", safe(problems.line[i]).c_str());
    if (problems.count > CFG_PROBLEMS)
        fprintf(stderr, "%s: %d problems more\n", safe(path).c_str(),
                problems.count - CFG_PROBLEMS);
    if (found < 0 && named)
        fprintf(stderr, "%s: no such file\n", safe(path).c_str());
    // the doors take nothing but a regular file for their log (a FIFO would
    // hold every one of them at its start)
    bool badlog = false;
    if (found >= 0 && cfg_logfile[0]) {
        int kind = plat_filekind(logpath());
        badlog = kind == PK_DIR || kind == PK_OTHER;
        if (badlog)
            fprintf(stderr, "%s: [log] file %s is not a regular file; the log is kept in %s\n",
                    safe(path).c_str(), safe(logpath()).c_str(),
                    safe(shown(CFG_LOGDEFAULT)).c_str());
    }
    return problems.count > 0 || (found < 0 && named) || badlog ? AD_FAIL : 0;
}
