// Telnet on the caller's line.
//
// The contract with the caller's telnet client:
//
//  We offer, once, at the start, in one write:
//    IAC WILL ECHO     ff fb 01   we echo his keys, so his client stops echoing them
//    IAC WILL SGA      ff fb 03   no go-aheads either way: together with our echo
//    IAC DO SGA        ff fd 03     this puts the client in character mode
//    IAC WILL BINARY   ff fb 00   8-bit bytes both ways: PC glyphs and UTF-8 pass
//    IAC DO BINARY     ff fd 00     unchanged, and a CR needs no NUL after it
//    IAC DO NAWS       ff fd 1f   tell us the window size
//
//  We answer (every answer is IAC, a verb and the option):
//    DO or WILL for one of the options above: agreed. An answer to our offer
//      gets no answer back; a new request after a refusal gets WILL or DO.
//    DONT or WONT for an option that is on: it goes off, acknowledged with
//      WONT or DONT; for one we only asked for, it is the refusal: no answer.
//    DO of any other option: WONT; WILL of any other option: DONT; each only
//      the first time that option is asked for, so a client that keeps asking
//      cannot draw us into a loop.
//    AYT (ff f6): counted in t.ayt; the runtime shows the caller a line.
//
//  We take out of the key stream: IAC and any command byte; WILL, WONT, DO,
//  DONT with their option byte; IAC SB ... IAC SE. IAC IAC is the data byte
//  ff. A CR followed by NUL or LF (the two line ends of the protocol) is one
//  CR. A window size (IAC SB NAWS w w h h IAC SE) sets t.rows when the
//  height is 2 to 127.
//
//  Any of these may be split across reads: the state between two bytes is
//  all in struct telnet.
#include "telnet.h"

#include <cstring>

enum : uint8_t { TQ_NO = 0, TQ_WANT = 1, TQ_YES = 2 };

// parser states
enum : uint8_t { TS_DATA, TS_IAC, TS_VERB, TS_SBOPT, TS_SBDATA, TS_SBIAC };

enum { TN_MINROWS = 2, TN_MAXROWS = 127 };

static const uint8_t OFFER[TN_OFFERLEN] = {
    TN_IAC, TN_WILL, TO_ECHO,   TN_IAC, TN_WILL, TO_SGA,    TN_IAC, TN_DO, TO_SGA,
    TN_IAC, TN_WILL, TO_BINARY, TN_IAC, TN_DO,   TO_BINARY, TN_IAC, TN_DO, TO_NAWS,
};

// what we want on each side: our echo, no go-aheads, binary; his window size
static bool wantus(uint8_t opt) { return opt == TO_ECHO || opt == TO_SGA || opt == TO_BINARY; }
static bool wanthim(uint8_t opt) { return opt == TO_SGA || opt == TO_BINARY || opt == TO_NAWS; }

size_t tn_start(telnet &t, uint8_t *out)
{
    memset(&t, 0, sizeof t);
    t.state = TS_DATA;
    for (size_t i = 0; i < TN_OFFERLEN; i += 3) {
        uint8_t verb = OFFER[i + 1], opt = OFFER[i + 2];
        (verb == TN_WILL ? t.us : t.him)[opt] = TQ_WANT;
    }
    memcpy(out, OFFER, TN_OFFERLEN);
    return TN_OFFERLEN;
}

struct sink {
    uint8_t *keys;
    size_t nkeys;
    uint8_t *reply;
    size_t nreply;
};

static void answer(sink &s, uint8_t verb, uint8_t opt)
{
    s.reply[s.nreply++] = TN_IAC;
    s.reply[s.nreply++] = verb;
    s.reply[s.nreply++] = opt;
}

static void data(telnet &t, sink &s, uint8_t b)
{
    if (t.cr && (b == 0 || b == '\n')) {
        t.cr = false;  // the rest of a line end
        return;
    }
    t.cr = b == '\r';
    s.keys[s.nkeys++] = b;
}

// A refusal goes out only the first time an option is asked for.
static void refuse(telnet &t, sink &s, int side, uint8_t verb, uint8_t opt)
{
    uint8_t bit = (uint8_t)(1u << (opt & 7));
    if (t.refused[side][opt >> 3] & bit)
        return;
    t.refused[side][opt >> 3] |= bit;
    answer(s, verb, opt);
}

// One option verb from the client, after the rules at the top of the file.
// q is the option's state on the side the verb speaks of: DO and DONT ask
// about our side, WILL and WONT tell about his.
static void negotiate(telnet &t, sink &s, uint8_t verb, uint8_t opt)
{
    bool ours = verb == TN_DO || verb == TN_DONT;
    bool on = verb == TN_DO || verb == TN_WILL;
    uint8_t &q = ours ? t.us[opt] : t.him[opt];
    uint8_t agree = ours ? TN_WILL : TN_DO;
    uint8_t decline = ours ? TN_WONT : TN_DONT;
    if (on) {
        if (q == TQ_YES)
            return;
        if (q == TQ_WANT) {
            q = TQ_YES;  // the answer to our offer
        } else if (ours ? wantus(opt) : wanthim(opt)) {
            q = TQ_YES;
            answer(s, agree, opt);
        } else {
            refuse(t, s, ours ? 0 : 1, decline, opt);
        }
    } else {
        if (q == TQ_YES)
            answer(s, decline, opt);  // acknowledged: it is off now
        q = TQ_NO;                    // from TQ_WANT: his refusal, no answer
    }
}

static void subnegotiation(telnet &t)
{
    if (t.sbopt != TO_NAWS || t.sblen != 4)
        return;
    int width = t.sb[0] << 8 | t.sb[1];
    int height = t.sb[2] << 8 | t.sb[3];
    if (height >= TN_MINROWS && height <= TN_MAXROWS)
        t.rows = height;
    if (width > 0)
        t.cols = width;  // 0 means "not known", and leaves what we had
}

static void sbbyte(telnet &t, uint8_t b)
{
    if (t.sblen < (int)sizeof t.sb)
        t.sb[t.sblen] = b;
    if (t.sblen <= (int)sizeof t.sb)
        t.sblen++;  // stops one past sb: "longer than a window size" is all that matters
}

// The byte after an IAC, in the data stream.
static void command(telnet &t, sink &s, uint8_t b)
{
    t.state = TS_DATA;
    switch (b) {
    case TN_IAC: data(t, s, TN_IAC); break;
    case TN_WILL: case TN_WONT: case TN_DO: case TN_DONT:
        t.verb = b;
        t.state = TS_VERB;
        break;
    case TN_SB: t.state = TS_SBOPT; break;
    case TN_AYT: t.ayt++; break;
    default: break;  // NOP, data mark, break, interrupt, erase, go-ahead ...: not keys
    }
}

void tn_input(telnet &t, const uint8_t *in, size_t n, uint8_t *keys, size_t &nkeys,
              uint8_t *reply, size_t &nreply)
{
    sink s = {keys, 0, reply, 0};
    for (size_t i = 0; i < n; i++) {
        uint8_t b = in[i];
        switch (t.state) {
        case TS_DATA:
            if (b == TN_IAC)
                t.state = TS_IAC;
            else
                data(t, s, b);
            break;
        case TS_IAC:
            command(t, s, b);
            break;
        case TS_VERB:
            negotiate(t, s, t.verb, b);
            t.state = TS_DATA;
            break;
        case TS_SBOPT:
            t.sbopt = b;
            t.sblen = 0;
            t.state = TS_SBDATA;
            break;
        case TS_SBDATA:
            if (b == TN_IAC)
                t.state = TS_SBIAC;
            else
                sbbyte(t, b);
            break;
        case TS_SBIAC:
            if (b == TN_IAC) {
                sbbyte(t, b);
                t.state = TS_SBDATA;
            } else if (b == TN_SE) {
                subnegotiation(t);
                t.state = TS_DATA;
            } else {
                // IAC and a command inside a subnegotiation: the client never
                // ended it. Drop it and take the command, rather than lose
                // every key after it.
                command(t, s, b);
            }
            break;
        }
    }
    nkeys = s.nkeys;
    nreply = s.nreply;
}
