// Kestrava Tallyhold: the voting booth door. The one optional argument is
// the node directory that holds the drop file; the ballot files stay in the
// current directory.
#include "door.h"
#include "doorkit.h"
#include "platform.h"

int main(int argc, char **argv)
{
    if (argc > 1 && set_node_dir(argv[1]) != 0) {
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
