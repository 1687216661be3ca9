// The bulletin the door keeps current: with [results] bulletin = FILE in
// tallyhold.ini, every change a caller or the sysop makes in the door
// (a vote, a changed vote, a write-in, an added, closed, deleted or mended
// question, a dropped answer) has the sysop's tool write FILE again, as
//
//   tallyhold-admin report --output FILE --format F [--charset C] [--open] --nowait
//
// from beside the door's own executable. The report and its whole-or-not-at-
// all write are the tool's (tools/admin/output.cpp): the door only starts
// it, detached, after the caller's confirmation is on his line, and never
// waits for it; the tool's lock keeps two writers from writing FILE at once
// and makes the last change reach it. Without the key nothing here runs.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "door.h"
#include "platform.h"
#include "settings.h"
#include "tallylog.h"

// The tool's path, looked for at the first change: "" when it cannot be
// named, which the log says once.
static const char *bulletintool()
{
    static char tool[1024];
    static bool looked;
    if (looked)
        return tool;
    looked = true;
    char self[1024];
    char *slash = nullptr;
    if (plat_selfpath(self, sizeof self) == 0)
        slash = strrchr(self, '/');
    if (!slash || snprintf(tool, sizeof tool, "%.*s/tallyhold-admin", (int)(slash - self), self) >=
                      (int)sizeof tool) {
        tool[0] = 0;
        logevent("bulletin: the door's own folder cannot be told, %s is not written", cfg_bulletin);
    } else if (plat_filekind(tool) != PK_FILE) {
        logevent("bulletin: %s is not there, %s is not written", tool, cfg_bulletin);
        tool[0] = 0;
    }
    return tool;
}

void bulletin_changed()
{
    if (!cfg_bulletin[0])
        return;
    plat_flush();  // the caller sees his confirmation before anything is started
    const char *tool = bulletintool();
    if (!tool[0])
        return;
    static const char *const FORMATS[] = {"ansi", "html", "text"};
    static const char *const CHARSETS[] = {"cp437", "utf8"};
    const char *argv[12];
    int n = 0;
    argv[n++] = tool;
    argv[n++] = "report";
    argv[n++] = "--output";
    argv[n++] = cfg_bulletin;
    argv[n++] = "--format";
    argv[n++] = FORMATS[cfg_bulletinformat];
    if (cfg_bulletinformat == BF_ANSI) {
        argv[n++] = "--charset";
        argv[n++] = CHARSETS[cfg_bulletincharset];
    }
    if (cfg_bulletinopen)
        argv[n++] = "--open";
    argv[n++] = "--nowait";
    argv[n] = nullptr;
    if (plat_spawnfree((char *const *)argv) != 0)
        logevent("bulletin: cannot start %s: %s", tool, strerror(errno));
}
