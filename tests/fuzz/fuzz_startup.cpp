// Start-up over a fuzzed drop file, INTRSBBS.DAT, user name file and node
// status file, then the node list, which reads every node record and the
// names of the users on them (where the host has a node file, as Ctrl-U).
// Nothing here writes outside the scratch directory: the fuzzed directories
// are only read from.
//
// Input: one byte that names the drop file (XTRN.DAT, DOOR32.SYS, DOOR.SYS
// or DORINFO1.DEF, the start-up finds whichever is there), then the drop
// file, USER/NAME.DAT, NODE.DAB, INTRSBBS.DAT and the keys.
#include "doorkit.h"
#include "fuzzkit.h"

static void startup()
{
    initdata();
    // as Ctrl-U does: a host without a node file has no list to show
    if (!(sys_lacks & SL_NODEFILE))
        whos_online(1);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const DROPS[] = {"XTRN.DAT", "DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF"};
    if (size < 1)
        return 0;
    const char *drop = DROPS[data[0] % 4];
    std::vector<std::string> p = fuzz_parts(data + 1, size - 1, 5);
    fuzz_clear();
    fuzz_file(drop, p[0]);
    fuzz_file("USER/NAME.DAT", p[1]);
    fuzz_file("NODE.DAB", p[2]);
    fuzz_file("INTRSBBS.DAT", p[3]);
    fuzz_line(p[4]);
    node_dir[0] = 0;
    fuzz_run(startup);
    return 0;
}
