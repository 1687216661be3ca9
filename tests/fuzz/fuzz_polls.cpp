// The door as main runs it (the caller set as a drop file would set him),
// with a fuzzed settings file (tallyhold.ini read as the door reads it, its
// log kept in the scratch directory, a log path elsewhere refused) over fuzzed
// ballot files whose questions carry their metadata (authors, write-ins,
// changed votes, closing dates, levels, results visibility) and a fuzzed
// key stream: the list, votes, write-ins, changes, a caller's own question
// and its mending, and the sysop's menu, until the keys run out.
//
// Input: a 5-byte setting (level, terminal, rows, user number low and
// high), tallyhold.ini, ballotqn.dat, ballotan.dat, ballottl.dat, ans1,
// ans2, ans3, then the keys. The caller is "Fuzz Caller" on node 1 of 1;
// there is no data directory, so no names or messages (the door target's).
#include <fcntl.h>

#include "door.h"
#include "doorkit.h"
#include "fuzzkit.h"
#include "platform.h"
#include "polls.h"
#include "settings.h"
#include "tallylog.h"

static void door()
{
    startsettings();
    open_dat();
    logstarted();
    command_line();
    close_dat();
    logevent("door ended");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> parts = fuzz_parts(data, size, 9);
    const std::string &set = parts[0];
    auto at = [&](size_t i) { return i < set.size() ? (uint8_t)set[i] : 0; };
    fuzz_clear();
    fuzz_file("tallyhold.ini", parts[1]);
    fuzz_file("ballotqn.dat", parts[2]);
    fuzz_file("ballotan.dat", parts[3]);
    fuzz_file("ballottl.dat", parts[4]);
    fuzz_file("ans1", parts[5]);
    fuzz_file("ans2", parts[6]);
    fuzz_file("ans3", parts[7]);
    fuzz_file("NODE.DAB", std::string(NODE_T_SIZE, '\0'));
    fuzz_line(parts[8]);

    startvalues();
    snprintf(user_name, sizeof user_name, "%s", "Fuzz Caller");
    user_ml = (int8_t)at(0);
    user_misc = at(1) & (UM_ANSI | UM_COLOR);
    user_rows = (int8_t)at(2);
    user_number = (uint16_t)(at(3) | at(4) << 8);
    node_num = 1;
    sys_nodes = 1;
    com_port = 0;
    timeleft = 3600;
    name_len = 25;
    ctrl_dir[0] = data_dir[0] = node_dir[0] = 0;
    sys_lacks = SL_DATADIR;
    nodefile = plat_sopen("NODE.DAB", O_RDWR, SH_DENYNONE);
    fuzz_run(door);
    return 0;
}
