// The sysop's own screens in place of the door's built-in menu lines, and
// what the [door] settings add at the main menu and to the key wait.
#pragma once

enum { SCR_MENU, SCR_SYSOP, SCR_LIST, SCR_LOGON, SCR_GOODBYE, SCR_COUNT };
enum { SCR_FILEMAX = 32768 };  // bytes of a screen file; a longer one is not shown

// The sysop's screen for this caller, its fields filled in: true when one
// was shown, false when the built-in text stands (no settings file, no
// screen file, or one that cannot be read).
bool showscreen(int which);
const char *screenname(int which);  // "menu": the file's name without .ans or .asc
const char *boardname();            // [door] board, else the drop file's
void doorlimits();                  // after start-up: the inactivity limit and its warning
void menulines();                   // the board's name and the minutes left, as set
const char *hangupkey();            // "G" when the hang-up key is on, else ""
void menuhangup();                  // its part of the built-in menu line
void hangup();                      // G: asks, and on yes ends the call as a hang-up does
