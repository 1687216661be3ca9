// Stand-ins until the node list and the message dialogue arrive.
#include "doorkit.h"

int whos_online(uint8_t)
{
    outchar('\n');
    bputs("\1nNo other active nodes.\r\n");
    return 0;
}

void nodemsg()
{
    whos_online(0);
}
