/*
 * Builds the node and name files in the current directory and reads or rewrites single node
 * records without going through the runtime. NodeFiles writes the files, opens NODE.DAB for the
 * runtime and closes it at the end; the free functions make, fetch, store and compare records.
 * Node numbers start at 1, and USER must not exist yet, so each fixture needs a fresh directory.
 */
#include "nodefixture.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

const char *const FIXTURE_NAMES[4] = {"Test Caller", "Alice Archer", "Bob Baker", "Carol Cole"};

NodeFiles::NodeFiles(const std::vector<node_t> &nodes, bool msgsdir)
{
    std::string dab;
    for (const node_t &n : nodes) {
        uint8_t buf[NODE_T_SIZE];
        node_encode(n, buf);
        dab.append((const char *)buf, sizeof buf);
    }
    writefile("NODE.DAB", dab);

    // 25-byte name fields filled with ETX, then CR LF
    std::string names;
    for (const char *name : FIXTURE_NAMES) {
        std::string rec(name);
        // Bob Baker has 9 letters and gets 16 ETX bytes; with CR LF a record is 27 bytes, so this
        // third name starts at offset 54.
        rec.resize(25, '\3');
        names += rec + "\r\n";
    }
    if (mkdir("USER", 0777) != 0)
        abort();
    writefile("USER/NAME.DAT", names);
    name_len = 25;
    if (msgsdir && mkdir("MSGS", 0777) != 0)
        abort();

    nodefile = plat_sopen("NODE.DAB", O_RDWR, SH_DENYNONE);
    if (nodefile < 0)
        abort();
}

NodeFiles::~NodeFiles()
{
    plat_close(nodefile);
    nodefile = -1;
    nameclose();  // the next test's name file is another one
}

node_t mknode(uint8_t status, uint16_t useron, uint16_t misc, uint8_t action, uint16_t connection,
              uint16_t aux, uint8_t errors)
{
    node_t n = {};
    n.status = status;
    n.errors = errors;
    n.action = action;
    n.useron = useron;
    n.connection = connection;
    n.misc = misc;
    n.aux = aux;
    return n;
}

node_t readnode(int number)
{
    std::string dab = readfile("NODE.DAB");
    // A missing or too short file gives a node of zeros.
    node_t n = {};
    size_t off = (size_t)(number - 1) * NODE_T_SIZE;
    if (dab.size() >= off + NODE_T_SIZE)
        node_decode((const uint8_t *)dab.data() + off, &n);
    return n;
}

void writenode(int number, const node_t &node)
{
    uint8_t buf[NODE_T_SIZE];
    node_encode(node, buf);
    // Opened without creating or truncating: the file must exist, and the other records stay as
    // they are.
    int fd = open("NODE.DAB", O_WRONLY);
    if (fd < 0 || pwrite(fd, buf, sizeof buf, (off_t)(number - 1) * NODE_T_SIZE) != NODE_T_SIZE)
        abort();
    close(fd);
}

bool samenode(const node_t &a, const node_t &b)
{
    // The encoded forms are compared, so padding inside node_t can't make equal nodes differ.
    uint8_t x[NODE_T_SIZE], y[NODE_T_SIZE];
    node_encode(a, x);
    node_encode(b, y);
    return std::string_view((char *)x, sizeof x) == std::string_view((char *)y, sizeof y);
}
