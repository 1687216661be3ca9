// Start-up over a fuzzed drop file, INTRSBBS.DAT, user name file and node
// status file, then the node list, which reads every node record and the
// names of the users on them. Nothing here writes outside the scratch
// directory: the fuzzed directories are only read from.
//
// Input: XTRN.DAT, USER/NAME.DAT, NODE.DAB, INTRSBBS.DAT, then the keys.
#include "doorkit.h"
#include "fuzzkit.h"

static void startup()
{
    initdata();
    whos_online(1);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> p = fuzz_parts(data, size, 5);
    fuzz_clear();
    fuzz_file("XTRN.DAT", p[0]);
    fuzz_file("USER/NAME.DAT", p[1]);
    fuzz_file("NODE.DAB", p[2]);
    fuzz_file("INTRSBBS.DAT", p[3]);
    fuzz_line(p[4]);
    node_dir[0] = 0;
    fuzz_run(startup);
    return 0;
}
