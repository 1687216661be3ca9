// The door's log, tallyhold.log beside the ballot files unless the settings
// name another file or none: one line an event, in one write, so the lines
// of many nodes never mix. Kept only when there is a settings file; a log
// that cannot be written never stops anything the caller does.
#pragma once

extern int logfd;  // the log, open with O_APPEND for the whole run; -1: none

// Opens the log at path, a regular file only, and at deflt instead (noted for
// the log's first lines) when path is something else; logfd, or -1.
int logopen(const char *path, const char *deflt);
// Reads the settings file (cfg_path) and opens the log; the first step of
// start-up, before the drop file, so a start-up failure is logged too.
void startsettings();
// After start-up: one warning line when the settings file has problems,
// then "door started"; from then on SIGHUP, SIGTERM and the crashes are
// logged too.
void logstarted();
// One event: "YYYY-MM-DD HH:MM:SS node N user U NAME: " and the text, in
// UTF-8, ended by a line feed. Nothing when there is no log.
void logevent(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
