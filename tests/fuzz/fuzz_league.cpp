// The league's packet reader, as the sysop's tool runs it over a packet
// that came in: the packet's checks, then every unit taken apart. The
// input is a packet without its signature: the target signs it with the
// league's key, so the fuzzer reaches the body as a packet from a board
// of the league would, and every unit is read whether its own signature
// holds or not (the tool reads only those that hold: more is tried here).
#include <cstring>
#include <sodium.h>
#include <string>

#include "leaguepkt.h"

static const uint8_t KEY[LP_KEY] = {7};
static const ftnaddr ME = {21, 1, 100, 0};

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return sodium_init() < 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (size_t)LP_MAX)
        return 0;
    std::string pk((const char *)data, size);
    uint8_t mac[LP_MAC];
    crypto_auth_hmacsha256(mac, data, size, KEY);
    pk.append((const char *)mac, LP_MAC);
    lpacket p;
    char why[200];
    if (lp_read((const uint8_t *)pk.data(), pk.size(), KEY, "autumn", &ME, &p, why, sizeof why) !=
        0)
        return 0;
    for (const lpunit &u : p.units) {
        lp_unitok(u, KEY);
        ftnaddr a;
        lp_unitmaker(u, &a);
        lpreport r;
        lpquestion q;
        if (lp_getreport(u, &r, why, sizeof why) == 0)
            lp_reportbody(r);  // what it would forward: made again from what was read
        if (lp_getquestion(u, &q, why, sizeof why) == 0 && strlen(q.text) >= BAL_QTEXT)
            __builtin_trap();  // a text past its field
    }
    return 0;
}
