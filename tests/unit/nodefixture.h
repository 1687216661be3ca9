// Host files for the node and message tests: NODE.DAB and USER\NAME.DAT in
// the current (scratch) directory, NODE.DAB open in `nodefile` while the
// fixture lives, and plain file helpers that bypass the runtime.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit.h"
#include "harness.h"

// users 1 to 4 of the name file
extern const char *const FIXTURE_NAMES[4];

struct NodeFiles {
    explicit NodeFiles(const std::vector<node_t> &nodes, bool msgsdir = true);
    ~NodeFiles();
    NodeFiles(const NodeFiles &) = delete;
    NodeFiles &operator=(const NodeFiles &) = delete;
};

node_t mknode(uint8_t status, uint16_t useron = 0, uint16_t misc = 0, uint8_t action = 0,
              uint16_t connection = 0, uint16_t aux = 0, uint8_t errors = 0);
node_t readnode(int number);  // straight from NODE.DAB, bypassing getnodedat
void writenode(int number, const node_t &node);
bool samenode(const node_t &a, const node_t &b);

