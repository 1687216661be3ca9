// The telnet filter: byte streams from a client against the keys that reach
// the door, the answers we send back, and what the client told us.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "telnet.h"

using namespace std::string_literals;

namespace {

// the option bytes in the streams below, by name
#define IAC "\xff"
#define WILL "\xfb"
#define WONT "\xfc"
#define DO "\xfd"
#define DONT "\xfe"
#define SB "\xfa"
#define SE "\xf0"
#define AYT "\xf6"
#define ECHO_ "\x01"
#define SGA "\x03"
#define BINARY "\x00"
#define NAWS "\x1f"
#define TTYPE "\x18"
#define LINEMODE "\x22"

struct result {
    std::string keys, reply;
    int ayt = 0, rows = 0;
};

// Feeds the stream in the pieces given (cut at the offsets in cuts).
result feed(const std::string &in, const std::vector<size_t> &cuts)
{
    telnet t;
    uint8_t offer[TN_OFFERLEN];
    tn_start(t, offer);
    result r;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(in.size());
    for (size_t to : ends) {
        size_t n = to - from;
        std::vector<uint8_t> keys(n + 1), reply(TN_REPLYROOM * n + 1);
        size_t nkeys = 99, nreply = 99;
        tn_input(t, (const uint8_t *)in.data() + from, n, keys.data(), nkeys, reply.data(), nreply);
        EXPECT_LE(nkeys, n);
        EXPECT_LE(nreply, TN_REPLYROOM * n);
        r.keys.append((const char *)keys.data(), nkeys);
        r.reply.append((const char *)reply.data(), nreply);
        from = to;
    }
    r.ayt = t.ayt;
    r.rows = t.rows;
    return r;
}

TEST(Telnet, OfferIsTheSixOptionsInOneRun)
{
    telnet t;
    uint8_t offer[TN_OFFERLEN];
    ASSERT_EQ(tn_start(t, offer), (size_t)TN_OFFERLEN);
    EXPECT_EQ(std::string((char *)offer, TN_OFFERLEN),
              std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x1f", 18));
}

TEST(Telnet, StreamsGiveTheseKeysAndAnswersHoweverTheyAreCut)
{
    struct {
        std::string in, keys, reply;
        int ayt, rows;
    } cases[] = {
        // plain data, the escaped data byte 0xFF, and the protocol's line ends
        {"abc"s, "abc"s, ""s, 0, 0},
        {"a" IAC IAC "b"s, "a\xff" "b"s, ""s, 0, 0},
        {"a\r\0b"s, "a\rb"s, ""s, 0, 0},
        {"a\r\nb"s, "a\rb"s, ""s, 0, 0},
        {"\r\r\n"s, "\r\r"s, ""s, 0, 0},
        {"\r" IAC "\xf1" "\0"s, "\r"s, ""s, 0, 0},  // a NOP between CR and NUL
        {"\n\0x"s, "\n\0x"s, ""s, 0, 0},  // no CR before them: keys
        {"\r" IAC IAC ""s, "\r\xff"s, ""s, 0, 0},
        // commands of two bytes are taken out, whatever they are
        {"x" IAC AYT "y"s, "xy"s, ""s, 1, 0},
        {IAC AYT IAC AYT ""s, ""s, ""s, 2, 0},
        {"a" IAC "\xf1" IAC "\xf2" IAC "\xf4" IAC "\xf8" IAC "\xf9" "b"s, "ab"s, ""s, 0, 0},
        // the answers to our offer are not answered back
        {IAC DO ECHO_ IAC DO SGA IAC WILL SGA IAC DO BINARY IAC WILL BINARY IAC WILL NAWS "k"s,
         "k"s, ""s, 0, 0},
        // anything else asked for is refused, once per option and way of asking
        {IAC DO TTYPE "k" IAC DO TTYPE ""s, "k"s, IAC WONT TTYPE ""s, 0, 0},
        {IAC WILL TTYPE IAC WILL TTYPE IAC DO TTYPE ""s, ""s, IAC DONT TTYPE IAC WONT TTYPE ""s, 0, 0},
        {IAC WILL LINEMODE IAC WILL ECHO_ IAC DO NAWS ""s, ""s,
         IAC DONT LINEMODE IAC DONT ECHO_ IAC WONT NAWS ""s, 0, 0},
        // a refusal of our offer is taken quietly; asked for again, we agree
        {IAC DONT ECHO_ IAC WONT NAWS ""s, ""s, ""s, 0, 0},
        {IAC DONT ECHO_ IAC DO ECHO_ IAC DO ECHO_ ""s, ""s, IAC WILL ECHO_ ""s, 0, 0},
        {IAC WONT NAWS IAC WILL NAWS ""s, ""s, IAC DO NAWS ""s, 0, 0},
        // switching off what is on is acknowledged once; off stays quiet
        {IAC DO ECHO_ IAC DONT ECHO_ IAC DONT ECHO_ ""s, ""s, IAC WONT ECHO_ ""s, 0, 0},
        {IAC WILL BINARY IAC WONT BINARY IAC WONT BINARY ""s, ""s, IAC DONT BINARY ""s, 0, 0},
        {IAC WONT TTYPE IAC DONT TTYPE ""s, ""s, ""s, 0, 0},
        // the window size: height 2 to 127 kept, the last one counts
        {"a" IAC SB NAWS "\x00\x50\x00\x1e" IAC SE "b"s, "ab"s, ""s, 0, 30},
        {IAC SB NAWS "\x00\x50\x00\x1e" IAC SE IAC SB NAWS "\x00\x64\x00\x28" IAC SE ""s, ""s, ""s, 0, 40},
        {IAC SB NAWS "\x00\xff\xff\x00\x18" IAC SE ""s, ""s, ""s, 0, 24},  // width 255, escaped
        {IAC SB NAWS "\x00\x50\x00\x7f" IAC SE ""s, ""s, ""s, 0, 127},
        {IAC SB NAWS "\x00\x50\x00\x02" IAC SE ""s, ""s, ""s, 0, 2},
        {IAC SB NAWS "\x00\x50\x00\x01" IAC SE ""s, ""s, ""s, 0, 0},
        {IAC SB NAWS "\x00\x50\x00\x80" IAC SE ""s, ""s, ""s, 0, 0},
        {IAC SB NAWS "\x00\x50\x01\x18" IAC SE ""s, ""s, ""s, 0, 0},
        {IAC SB NAWS "\x00\x50\x00\x1e" IAC SE IAC SB NAWS "\x00\x50\x00\x00" IAC SE ""s, ""s, ""s, 0, 30},
        {IAC SB NAWS "\x00\x50\x00\x1e\x00" IAC SE ""s, ""s, ""s, 0, 0},  // too long: not a size
        {IAC SB NAWS "\x00\x50\x1e" IAC SE ""s, ""s, ""s, 0, 0},  // too short
        // other subnegotiations vanish whole, their IACs and data included
        {"a" IAC SB TTYPE "\x00xterm" IAC IAC "\r\n" IAC SE "b"s, "ab"s, ""s, 0, 0},
        // one never ended gives way to the next command rather than eat every key
        {IAC SB NAWS "\x00\x50" IAC WILL TTYPE "x"s, "x"s, IAC DONT TTYPE ""s, 0, 0},
        {IAC SB TTYPE "abc" IAC AYT "x"s, "x"s, ""s, 1, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(show(c.in));
        std::vector<std::vector<size_t>> ways = {{}};
        for (size_t cut = 1; cut < c.in.size(); cut++)
            ways.push_back({cut});
        std::vector<size_t> bytewise;
        for (size_t cut = 1; cut < c.in.size(); cut++)
            bytewise.push_back(cut);
        ways.push_back(bytewise);
        for (auto &cuts : ways) {
            result r = feed(c.in, cuts);
            std::string where = cuts.size() == 1 ? "cut at " + std::to_string(cuts[0])
                                                 : std::to_string(cuts.size() + 1) + " pieces";
            EXPECT_EQ(show(r.keys), show(c.keys)) << where;
            EXPECT_EQ(show(r.reply), show(c.reply)) << where;
            EXPECT_EQ(r.ayt, c.ayt) << where;
            EXPECT_EQ(r.rows, c.rows) << where;
        }
    }
}

}  // namespace
