// config: the settings file as the door reads it, through the door's own
// reader, so what is shown is what every door on the board does: each key
// with the value in effect and where it came from, and each problem as
// "FILE:LINE: what is wrong", which makes the exit status 1.
#include <cstdio>
#include <cstring>

#include "admin.h"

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
        printf("# %s is not there: every setting has its default\n", path);
    else
        printf("# %s\n", path);
    const char *section = "";
    for (int i = 0; i < CFG_KEYS; i++) {
        const cfgkey &k = cfgkeys[i];
        if (strcmp(section, k.section) != 0) {
            printf("%s[%s]\n", i ? "\n" : "", k.section);
            section = k.section;
        }
        char line[CFG_VALUE + 40];
        snprintf(line, sizeof line, "%s = %s", k.name, k.value);
        printf("%-28s ; %s\n", line, k.origin);
    }
    endoutput();
    for (int i = 0; i < problems.count && i < CFG_PROBLEMS; i++)
        fprintf(stderr, "%s\n", problems.line[i]);
    if (problems.count > CFG_PROBLEMS)
        fprintf(stderr, "%s: %d problems more\n", path, problems.count - CFG_PROBLEMS);
    if (found < 0 && named)
        fprintf(stderr, "%s: no such file\n", path);
    return problems.count > 0 || (found < 0 && named) ? AD_FAIL : 0;
}
