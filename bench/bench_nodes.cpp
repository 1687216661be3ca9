// Node status file and node messages under load. Two figures, each as wall
// time and as system calls:
//   list     the node list (whos_online) of 250 nodes, all in use
//   deliver  32 sender processes sending node messages to one node while
//            that node reads them with getnmsg
// Run without arguments it runs each phase plainly for the times, then once
// more under `strace -c -f` (when strace is there) for the system calls,
// taking off a run of the same phase that does only the setup. Prints
// figures; it asserts nothing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "doorkit.h"
#include "platform.h"
#include "racers.h"

const int BN_NODES = 250;
const int BN_LISTS = 200;   // node lists per timed run
const int BN_TRACED = 20;   // node lists per run under strace, which is slow
const int BN_SENDERS = 32;
const int BN_EACH = 50;     // messages per sender

static double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void die(const char *what)
{
    fprintf(stderr, "bench_nodes: %s: %s\n", what, strerror(errno));
    exit(1);
}

static void writefile(const char *path, const std::string &bytes)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        die(path);
    if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
        die(path);
    if (close(fd) != 0)
        die(path);
}

// A scratch host: NODE.DAB with every node in use, the user name file and
// MSGS, in a fresh directory that becomes the current one.
static std::string makehost()
{
    char tmpl[] = "/tmp/bench-nodes-XXXXXX";
    if (!mkdtemp(tmpl))
        die("mkdtemp");
    if (chdir(tmpl) != 0)
        die("chdir");
    std::string dab, names;
    for (int i = 1; i <= BN_NODES; i++) {
        node_t n = {};
        n.status = i % 7 == 0 ? NS_IN_USE_HIDDEN : NS_IN_USE;
        n.action = (uint8_t)(i % 25);
        n.useron = (uint16_t)i;
        n.connection = i % 3 ? 28800 : 0;
        n.misc = i % 5 ? 0 : NM_FLAG_A;
        n.aux = (uint16_t)(i * 7);
        uint8_t buf[NODE_T_SIZE];
        node_encode(n, buf);
        dab.append((const char *)buf, sizeof buf);
        char name[32];
        snprintf(name, sizeof name, "Caller Number %d", i);
        std::string rec(name);
        rec.resize(25, '\3');
        names += rec + "\r\n";
    }
    writefile("NODE.DAB", dab);
    if (mkdir("USER", 0777) != 0 || mkdir("MSGS", 0777) != 0)
        die("mkdir");
    writefile("USER/NAME.DAT", names);
    return tmpl;
}

static void runtime(int out)
{
    snprintf(user_name, sizeof user_name, "%s", "Caller Number 1");
    user_number = 1;
    user_ml = 95;  // a sysop sees the hidden nodes too
    user_misc = UM_ANSI | UM_COLOR;
    user_rows = 0;  // no page pauses
    sys_nodes = BN_NODES;
    node_num = 1;
    name_len = 25;
    curatr = 7;
    snprintf(sys_op, sizeof sys_op, "%s", "The Sysop");
    snprintf(sys_guru, sizeof sys_guru, "%s", "The Guru");
    int keys[2];
    if (pipe(keys) != 0)
        die("pipe");
    plat_setio(keys[0], out);
    nodefile = plat_sopen("NODE.DAB", O_RDWR, SH_DENYNONE);
    if (nodefile < 0)
        die("NODE.DAB");
}

static int devnull()
{
    int fd = open("/dev/null", O_WRONLY);
    if (fd < 0)
        die("/dev/null");
    return fd;
}

static void printrusage(const char *phase, const char *who)
{
    rusage self, kids;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &kids);
    printf("%-8s context switches%s: %ld voluntary, %ld involuntary\n", phase, who,
           self.ru_nvcsw + kids.ru_nvcsw, self.ru_nivcsw + kids.ru_nivcsw);
}

// ---- the phases ---------------------------------------------------------------------

static void phaselist(int lists, bool quiet)
{
    std::string dir = makehost();
    runtime(devnull());
    double t0 = now();
    int shown = 0;
    for (int i = 0; i < lists; i++) {
        lastnodemsg = 0;
        shown = whos_online(1);
        plat_flush();
    }
    double t = now() - t0;
    if (!quiet && lists > 0) {
        printf("list     %d nodes (%d others listed): %.3f ms per list\n", BN_NODES, shown,
               t * 1000 / lists);
        printrusage("list", "");
    }
    std::filesystem::remove_all(dir);
}

static void phasedeliver(int each, bool quiet)
{
    std::string dir = makehost();
    int reader = open("reader.out", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (reader < 0)
        die("reader.out");
    runtime(reader);
    auto ready = [](int k) {
        // its own open: record locks belong to the open file description
        int keys[2];
        if (pipe(keys) != 0)
            return false;
        plat_setio(keys[0], devnull());
        nodefile = plat_sopen("NODE.DAB", O_RDWR, SH_DENYNONE);
        node_num = (uint8_t)(2 + k);
        return nodefile >= 0;
    };
    auto run = [each](int k) {
        for (int i = 0; i < each; i++) {
            char msg[64];
            snprintf(msg, sizeof msg, "<%d.%d>\r\n", k, i);
            lncntr = 0;
            putnmsg(1, msg);
        }
        plat_flush();
        return 0;
    };
    Racers senders;
    if (each > 0 && !racers_start(senders, BN_SENDERS, ready, run))
        die("senders");
    double t0 = now();
    racers_go(senders);
    int polls = 0;
    while (racers_running(senders) > 0) {
        lncntr = 0;
        nodesync();  // as a door polling its node: reads only when flagged
        polls++;
    }
    getnmsg();
    plat_flush();
    double t = now() - t0;
    if (!quiet && each > 0) {
        std::string file, shown;
        char buf[65536];
        int fd = open("MSGS/N001.MSG", O_RDONLY);
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
            file.append(buf, (size_t)n);
        fd = open("reader.out", O_RDONLY);
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
            shown.append(buf, (size_t)n);
        int sent = BN_SENDERS * each, arrived = 0;
        for (size_t p = 0; (p = file.find('<', p)) != std::string::npos; p++)
            arrived++;
        int seen = 0;
        for (size_t p = 0; (p = shown.find('<', p)) != std::string::npos; p++)
            seen++;
        printf("deliver  %d senders x %d messages: %.3f s, %.0f messages/s; "
               "%d in the file, %d shown, %d polls\n",
               BN_SENDERS, each, t, sent / t, arrived, seen, polls);
        printrusage("deliver", ", senders and reader");
    }
    std::filesystem::remove_all(dir);
}

// ---- system calls through strace ------------------------------------------------

// Total calls of one run of this program with the given arguments, or -1.
static long stracecalls(const char *self, const char *phase, const char *count)
{
    char log[] = "/tmp/bench-nodes-strace-XXXXXX";
    int fd = mkstemp(log);
    if (fd < 0)
        return -1;
    close(fd);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("strace", "strace", "-f", "-c", "-o", log, self, phase, count, "quiet", (char *)nullptr);
        _exit(127);
    }
    int st;
    if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        unlink(log);
        return -1;
    }
    long total = -1;
    FILE *f = fopen(log, "r");
    char line[256];
    while (f && fgets(line, sizeof line, f)) {
        // "100.00    0.012345           2      5678       123 total"
        char *words[8];
        int n = 0;
        for (char *w = strtok(line, " \t\n"); w && n < 8; w = strtok(nullptr, " \t\n"))
            words[n++] = w;
        if (n >= 5 && strcmp(words[n - 1], "total") == 0)
            total = atol(words[3]);
    }
    if (f)
        fclose(f);
    unlink(log);
    return total;
}

static bool havestrace()
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("strace", "strace", "-V", (char *)nullptr);
        _exit(127);
    }
    int st;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

int main(int argc, char **argv)
{
    if (argc >= 3) {  // one phase: bench_nodes list|deliver COUNT [quiet]
        bool quiet = argc >= 4;
        int count = atoi(argv[2]);
        if (strcmp(argv[1], "list") == 0)
            phaselist(count, quiet);
        else if (strcmp(argv[1], "deliver") == 0)
            phasedeliver(count, quiet);
        else
            return 2;
        fflush(stdout);
        return 0;
    }

    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        die("/proc/self/exe");
    self[n] = 0;
    char lists[16], traced[16], each[16];
    snprintf(lists, sizeof lists, "%d", BN_LISTS);
    snprintf(traced, sizeof traced, "%d", BN_TRACED);
    snprintf(each, sizeof each, "%d", BN_EACH);

    // each phase in a process of its own, so one's state never meets the other's
    const struct {
        const char *phase, *count;
    } runs[] = {{"list", lists}, {"deliver", each}};
    for (const auto &r : runs) {
        fflush(stdout);
        pid_t pid = fork();
        if (pid < 0)
            die("fork");
        if (pid == 0) {
            execl(self, self, r.phase, r.count, (char *)nullptr);
            _exit(127);
        }
        int st;
        waitpid(pid, &st, 0);
    }

    if (!havestrace()) {
        printf("system calls: strace not found; install it to count them\n");
        return 0;
    }
    long l1 = stracecalls(self, "list", traced), l0 = stracecalls(self, "list", "0");
    if (l1 >= 0 && l0 >= 0)
        printf("list     %.1f system calls per list of %d nodes (%.1f per node)\n",
               (double)(l1 - l0) / BN_TRACED, BN_NODES, (double)(l1 - l0) / BN_TRACED / BN_NODES);
    long d1 = stracecalls(self, "deliver", each), d0 = stracecalls(self, "deliver", "0");
    if (d1 >= 0 && d0 >= 0)
        printf("deliver  %.1f system calls per message, senders and reader together\n",
               (double)(d1 - d0) / (BN_SENDERS * BN_EACH));
    return 0;
}
