// The whole door over fuzzed ballot, voter and message files and a fuzzed
// key stream: the messages waiting for this node shown first, then the main
// menu until the keys run out (the caller hangs up).
//
// Input: a 7-byte setting (level, terminal, rows, user number low and
// high, this node, nodes), ballotqn.dat,
// ballotan.dat, ballottl.dat, ans1, ans2, NODE.DAB, the user's message file,
// this node's message file and its index, then the keys.
#include <fcntl.h>

#include "door.h"
#include "doorkit.h"
#include "fuzzkit.h"
#include "platform.h"

static std::vector<std::string> parts;

static void door()
{
    if (!(sys_lacks & SL_NODEFILE))
        nodesync();
    open_dat();
    command_line();
    close_dat();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    parts = fuzz_parts(data, size, 11);
    const std::string &set = parts[0];
    auto at = [&](size_t i) { return i < set.size() ? (uint8_t)set[i] : 0; };
    fuzz_clear();
    fuzz_file("ballotqn.dat", parts[1]);
    fuzz_file("ballotan.dat", parts[2]);
    fuzz_file("ballottl.dat", parts[3]);
    fuzz_file("ans1", parts[4]);
    fuzz_file("ans2", parts[5]);
    fuzz_file("NODE.DAB", parts[6]);
    fuzz_file("USER/NAME.DAT", "Fuzz Caller\3\3\3\3\3\3\3\3\3\3\3\3\3\3\r\n"
                               "Other Caller\3\3\3\3\3\3\3\3\3\3\3\3\3\r\n");
    // the message files of this caller and this node, whichever they are
    uint16_t user = (uint16_t)(at(3) | at(4) << 8);
    uint8_t node = (uint8_t)(1 + at(5) % 8);
    char name[32];
    snprintf(name, sizeof name, "MSGS/%4.4u.MSG", (unsigned)user);
    fuzz_file(name, parts[7]);
    snprintf(name, sizeof name, "MSGS/N%3.3u.MSG", (unsigned)node);
    fuzz_file(name, parts[8]);
    snprintf(name, sizeof name, "MSGS/N%3.3u.IXB", (unsigned)node);
    fuzz_file(name, parts[9]);
    fuzz_line(parts[10]);

    startvalues();
    snprintf(user_name, sizeof user_name, "%s", "Fuzz Caller");
    user_ml = (int8_t)at(0);
    user_misc = at(1) & (UM_ANSI | UM_COLOR);
    user_rows = (int8_t)at(2);
    user_number = user;
    node_num = node;
    sys_nodes = (uint8_t)(at(6) % 9);
    com_port = 0;
    timeleft = 3600;
    name_len = 25;
    ctrl_dir[0] = data_dir[0] = node_dir[0] = 0;
    nodefile = plat_sopen("NODE.DAB", O_RDWR, SH_DENYNONE);
    // no NODE.DAB: a host that keeps none, as start-up would have found it
    sys_lacks = nodefile < 0 ? SL_NODEFILE : 0;
    fuzz_run(door);
    return 0;
}
