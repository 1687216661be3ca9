// texts: a sysop's texts file checked through the door's own reader, each
// problem as "FILE:LINE: what is wrong" (exit status 1); --defaults writes
// the door's whole table as a texts file to start from.
#include <cstdio>
#include <cstring>

#include "admin.h"
#include "settings.h"
#include "texts.h"

// Works in one of two modes. cmd_texts reads the command line first, and --defaults hands over to
// writedefaults, which prints a commented heading and then one entry per text to standard output,
// with putout as the sink for the escaped characters. Otherwise it settles on one path, from the
// argument or from the settings, lets readtexts collect problems for that path, and prints them to
// standard error.
static void putout(const char *s, size_t n, void *) { fwrite(s, 1, n, stdout); }

static int writedefaults()
{
    // This goes through printf as a format, so each percent sign is doubled: %%H:%%M comes out as
    // %H:%M.
    printf("; The texts of the Kestrava Tallyhold door, each under its key: a copy\n"
           "; of this file, named by [texts] file in tallyhold.ini, changes any of them.\n"
           "; A line is key = \"text\"; a line that starts with ; or # is a comment.\n"
           "; ^A is Ctrl-A (the colour codes: ^Ar red, ^Ah bright, ^A_ a fresh colour),\n"
           "; ^M^J a line end, ^G the bell, ^^ a caret. {name} is a field the door\n"
           "; fills in; {{ a brace. A key left out keeps the door's own text.\n"
           "; The file is in the PC character set (CP437); charset = utf-8 on a line\n"
           "; before the texts says they are in UTF-8.\n"
           "\n"
           "; dates and times shown to callers, as strftime(3) writes them\n"
           "date_format = \"%%Y-%%m-%%d\"\n"
           "time_format = \"%%H:%%M\"\n");
    for (int i = 0; i < TX_COUNT; i++) {
        std::string fields;
        // Field names are separated by single spaces: "name date" becomes "{name}, {date}". The
        // space is skipped only when there is one, so after the last name p rests on the
        // terminating zero and the loop ends.
        for (const char *p = txtfields(i); *p;) {
            const char *end = strchr(p, ' ');
            size_t n = end ? (size_t)(end - p) : strlen(p);
            fields += (fields.empty() ? "{" : ", {") + std::string(p, n) + "}";
            p += n + (end ? 1 : 0);
        }
        printf("\n; fields: %s", fields.empty() ? "none" : fields.c_str());
        printf("\n%s = \"", txtname(i));
        writeescaped(txtdefault(i), putout, nullptr);
        printf("\"\n");
    }
    endoutput();
    return 0;
}

int cmd_texts(int argc, char **argv)
{
    // 256 is above any character code, so this option cannot be mistaken for a letter.
    enum { DEFAULTS = 256 };
    static const option OPTS[] = {{"defaults", no_argument, nullptr, DEFAULTS},
                                  {nullptr, 0, nullptr, 0}};
    bool defaults = false;
    const char *file = nullptr;
    for (int c; (c = cmdopt("texts", argc, argv, OPTS)) != OPT_END;) {
        if (c == DEFAULTS)
            defaults = true;
        else if (file)
            usage("texts takes one FILE");
        else
            file = optarg;
    }
    if (defaults && file)
        usage("texts --defaults takes no FILE");
    if (defaults)
        return writedefaults();
    static char path[1100];
    if (file) {
        snprintf(path, sizeof path, "%s", file);
    } else {
        if (loadsettings(nullptr) < 0)
            die("%s is not there: name a texts file (texts FILE)", settingspath());
        if (!cfg_textsfile[0])
            die("%s names no texts file ([texts] file); name one: texts FILE", settingspath());
        // A path starting with / is used as it stands; any other goes through shown() first.
        snprintf(path, sizeof path, "%s",
                 cfg_textsfile[0] == '/' ? cfg_textsfile : shown(cfg_textsfile));
    }
    static cfgproblems problems;
    readtexts(path, &problems);
    // count can run past the CFG_PROBLEMS lines that are kept, so both limits are needed; with
    // three over, the line below reports "3 problems more".
    for (int i = 0; i < problems.count && i < CFG_PROBLEMS; i++)
        fprintf(stderr, "%s\n", safe(problems.line[i]).c_str());
    if (problems.count > CFG_PROBLEMS)
        fprintf(stderr, "%s: %d problems more\n", safe(path).c_str(),
                problems.count - CFG_PROBLEMS);
    return problems.count > 0 ? AD_FAIL : 0;
}
