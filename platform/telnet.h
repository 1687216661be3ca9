// Telnet on the caller's line: the bytes of the protocol kept apart from the
// caller's keys. A pure filter, no system calls: the line (line.cpp) feeds it
// what each read gave and sends back what it answers.
#pragma once
#include <cstddef>
#include <cstdint>

// commands (the byte after IAC) and the options we speak of
enum : uint8_t {
    TN_SE = 240, TN_NOP = 241, TN_AYT = 246, TN_SB = 250,
    TN_WILL = 251, TN_WONT = 252, TN_DO = 253, TN_DONT = 254, TN_IAC = 255,
};
enum : uint8_t { TO_BINARY = 0, TO_ECHO = 1, TO_SGA = 3, TO_NAWS = 31 };

enum { TN_OFFERLEN = 18 };  // bytes of our opening offer
enum { TN_REPLYROOM = 3 };  // reply bytes one input byte can cause, at most

struct telnet {
    uint8_t state;      // where the parser stands between two bytes
    uint8_t verb;       // WILL, WONT, DO or DONT waiting for its option byte
    uint8_t sbopt;      // option of the subnegotiation being read
    uint8_t sb[4];      // its first bytes: a window size is four
    int sblen;          // bytes of it so far (more than sb holds: not ours)
    bool cr;            // the last data byte was CR: a NUL or LF after it is part of it
    uint8_t us[256];    // each option on our side: TQ_NO, TQ_WANT (asked) or TQ_YES
    uint8_t him[256];   // each option on the caller's side
    uint8_t refused[2][32];  // options already refused: [0] DOs, [1] WILLs
    int rows;           // screen rows the caller's window last reported; 0 until then
    int cols;           // and its columns
    int ayt;            // "are you there" asked since the line last looked
};

// Resets the state and writes our opening offer (TN_OFFERLEN bytes) to out.
size_t tn_start(telnet &t, uint8_t *out);

// Filters n bytes read from the line. The caller's data bytes go to keys
// (never more than n), our answers to reply (room for TN_REPLYROOM * n
// bytes); nkeys and nreply get their counts. Commands split across reads
// are kept in t until they are whole.
void tn_input(telnet &t, const uint8_t *in, size_t n, uint8_t *keys, size_t &nkeys,
              uint8_t *reply, size_t &nreply);
