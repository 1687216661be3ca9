// Kestrava Tallyhold: the voting booth door. The command line names the node
// directory or the drop file and the caller's line; the ballot files stay in
// the current directory.
#include "door.h"
#include "doorkit.h"
#include "screens.h"
#include "tallylog.h"

int main(int argc, char **argv)
{
    int status = cmdline(argc, argv);
    if (status >= 0)
        return status;
    startsettings();
    initdata();
    doorlimits();
    open_dat();
    logstarted();
    showscreen(SCR_LOGON);
    command_line();
    showscreen(SCR_GOODBYE);
    close_dat();
    logevent("door ended, the caller quit");
    return 0;
}
