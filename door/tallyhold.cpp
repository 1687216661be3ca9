// Kestrava Tallyhold: the voting booth door. Options for the caller's line
// come first; the one optional argument after them is the node directory
// that holds the drop file; the ballot files stay in the current directory.
//
//   --telnet     speak telnet on any line     --utf8    the caller's terminal speaks UTF-8
//   --no-telnet  never speak telnet           --cp437   it speaks the PC character set (default)
//
// Without --telnet or --no-telnet the door speaks telnet when its line is a
// network connection.
#include <cstring>

#include "door.h"
#include "doorkit.h"
#include "platform.h"

// The line options; 0 when arg is none of them.
static int lineoption(const char *arg)
{
    if (!strcmp(arg, "--telnet"))
        line_telnet = LT_ON;
    else if (!strcmp(arg, "--no-telnet"))
        line_telnet = LT_OFF;
    else if (!strcmp(arg, "--utf8"))
        line_utf8 = 1;
    else if (!strcmp(arg, "--cp437"))
        line_utf8 = 0;
    else
        return 0;
    return 1;
}

int main(int argc, char **argv)
{
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; a++) {
        if (!lineoption(argv[a])) {
            plat_puts("\aUnknown option; the door takes --telnet, --no-telnet, --utf8, --cp437\r\n");
            plat_flush();
            plat_exit(2);
        }
    }
    if (a < argc && set_node_dir(argv[a]) != 0) {
        plat_puts("\aNode directory too long (44 characters at most, with its trailing /)\r\n");
        plat_flush();
        plat_exit(1);
    }
    initdata();
    open_dat();
    command_line();
    close_dat();
    return 0;
}
