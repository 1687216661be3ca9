// Runs one service of the door runtime after a real start-up, so end-to-end
// tests can watch its exact bytes on a pseudo-terminal.
//
//   doorprobe [-d NODEDIR] SERVICE [ARGS]
//   doorprobe [DOOR OPTIONS] [NODEDIR] -- SERVICE [ARGS]   (the door's command line)
//     vars              print the runtime variables start-up filled
//     getnum MAX        read a number; print "[N]"
//     getkeys KEYS MAX  read a menu choice; print "[N]"
//     getkey MODE       read keys until Enter; print each code as "[N]"
//     lines N           write N numbered lines (paging)
//     waitlines N       wait for a key, then write N numbered lines (paging by the
//                       rows the caller's window gave while the door waited)
//     yesno | noyes     ask; print "[N]"
//     nopen FILE        open read-only; print "[fd ok]" or "[-1]"
//     printfile FILE    show a file
//     username N        print "[name]"
//     text STRING       bputs STRING (with \1 for Ctrl-A), then wait for a key
//     wait              wait for one key for ever (limits, carrier)
//     votes Q FROM TO N the door's own vote on question Q for each user number
//                       FROM..TO (named "Voter U", answer 1 + U % N), in the
//                       current directory's ballot files; print "[failures]"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door.h"
#include "doorkit.h"
#include "platform.h"

static std::string unescape(const char *s)
{
    std::string out;
    for (; *s; s++) {
        if (s[0] == '\\' && s[1] == '1') {
            out += '\1';
            s++;
        } else if (s[0] == '\\' && s[1] == 'n') {
            out += '\n';
            s++;
        } else {
            out += *s;
        }
    }
    return out;
}

static void numberedlines(int n)
{
    for (int i = 1; i <= n; i++)
        rprintf("line %d\n", i);
    rputs("[done]");
}

static void dumpvars()
{
    bprintf("user_name=[%s]\n", user_name);
    rprintf("sys_name=[%s] sys_op=[%s] sys_guru=[%s]\n", sys_name, sys_op, sys_guru);
    rprintf("ctrl_dir=[%s] data_dir=[%s]\n", ctrl_dir, data_dir);
    rprintf("sys_nodes=%u node_num=%u timeleft=%u user_misc=%u user_rows=%d\n", sys_nodes,
            node_num, timeleft, user_misc, user_rows);
    rprintf("user_cdt=%lu user_ml=%d user_tl=%d user_number=%u\n", (unsigned long)user_cdt,
            user_ml, user_tl, user_number);
    rprintf("user_birth=[%s] user_sex=%d user_phone=[%s]\n", user_birth, user_sex, user_phone);
    rprintf("com_port=%d com_irq=%u com_base=%u com_rate=%u mdm_misc=%u\n", com_port, com_irq,
            com_base, com_rate, mdm_misc);
    rprintf("mdm_init=[%s] mdm_answ=[%s] msr=%lu\n", mdm_init, mdm_answ, (unsigned long)msr);
    rprintf("total_xtrns=%u", total_xtrns);
    for (unsigned i = 0; i < total_xtrns; i++)
        rprintf(" xtrn%u=[%s]", i, xtrn[i]);
    rprintf("\nuser_mf=[%s] user_rest=[%s] user_expire=%ld name_len=%u curatr=%u\n", user_mf,
            user_rest, (long)user_expire, name_len, curatr);
    rprintf("sys_lacks=%u com_handle=%d nodefile=%s\n", sys_lacks, com_handle,
            nodefile >= 0 ? "open" : "none");
}

int main(int argc, char **argv)
{
    int a = 1;
    int dashes = 0;
    for (int i = 1; i < argc && !dashes; i++)
        if (strcmp(argv[i], "--") == 0)
            dashes = i;
    if (dashes) {
        // the door's own command line, up to the "--"
        int status = cmdline(dashes, argv);
        if (status >= 0)
            return status;
        a = dashes + 1;
    } else if (a + 1 < argc && strcmp(argv[a], "-d") == 0) {
        snprintf(node_dir, sizeof node_dir, "%s/", argv[a + 1]);
        node_arg = argv[a + 1];
        a += 2;
    }
    if (a >= argc) {
        fprintf(stderr, "usage: doorprobe [-d NODEDIR] SERVICE [ARGS]\n");
        return 2;
    }
    std::string svc = argv[a];
    const char *arg1 = a + 1 < argc ? argv[a + 1] : "";
    const char *arg2 = a + 2 < argc ? argv[a + 2] : "0";
    const char *arg3 = a + 3 < argc ? argv[a + 3] : "0";
    const char *arg4 = a + 4 < argc ? argv[a + 4] : "1";
    initdata();
    if (svc == "vars") {
        dumpvars();
    } else if (svc == "getnum") {
        int n = getnum(atoi(arg1));
        rprintf("[%d]", n);
    } else if (svc == "getkeys") {
        char keys[64];
        snprintf(keys, sizeof keys, "%s", arg1);
        int n = getkeys(keys, atoi(arg2));
        rprintf("[%d]", n);
    } else if (svc == "getkey") {
        for (;;) {
            char ch = getkey((int)strtol(arg1, nullptr, 0));
            rprintf("[%d]", (unsigned char)ch);
            if (ch == '\r')
                break;
        }
    } else if (svc == "lines") {
        numberedlines(atoi(arg1));
    } else if (svc == "waitlines") {
        getkey(0);
        numberedlines(atoi(arg1));
    } else if (svc == "yesno" || svc == "noyes") {
        char r = svc == "yesno" ? yesno("Sure") : noyes("Sure");
        rprintf("[%d]", r);
    } else if (svc == "nopen") {
        int fd = nopen(arg1, 0);
        rputs(fd >= 0 ? "[fd ok]" : "[-1]");
    } else if (svc == "printfile") {
        char name[256];
        snprintf(name, sizeof name, "%s", arg1);
        printfile(name);
        rputs("[done]");
    } else if (svc == "username") {
        rprintf("[%s]", username((uint16_t)atoi(arg1)));
    } else if (svc == "text") {
        bputs(unescape(arg1).c_str());
        getkey(0);
    } else if (svc == "votes") {
        open_dat();
        int q = atoi(arg1), answers = atoi(arg4), bad = 0;
        static qshown question;
        read_shown(q, &question);
        for (int u = atoi(arg2); u <= atoi(arg3); u++) {
            user_number = (uint16_t)u;
            snprintf(user_name, sizeof user_name, "Voter %d", u);
            read_ans_file(q);
            bad += cast_vote(q, 1 + u % answers, &question) != 0;
            bad += close_ans_file() != 0;
        }
        close_dat();
        rprintf("[%d]", bad);
    } else if (svc == "wait") {
        getkey(0);
        rputs("[key]");
    } else {
        fprintf(stderr, "doorprobe: unknown service %s\n", svc.c_str());
        return 2;
    }
    return 0;
}
