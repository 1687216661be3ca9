// Text helpers: truncsp, ahtoul, ultoac.
#include <gtest/gtest.h>

#include <string>

#include "doorkit.h"
#include "harness.h"

namespace {

// Runs the three text helpers over tables of inputs and expected results, among them empty text,
// bytes above 0x7F and the largest 32-bit number. Each table row stands alone, so a case can be
// added without touching the others.
TEST(Truncsp, CutsAtTabAndTrimsControlAndHighBytes)
{
    struct {
        std::string in, out;
    } cases[] = {
        {"name  \n\xb3", "name"},
        {"  two blanks\tremark  ", "  two blanks"},
        {"\t", ""},
        {"   ", ""},
        {"", ""},
        {"a\x01\x7f", "a\x01\x7f"},  // DEL is above 0x20 as a signed byte
        {"keep \xe9t\xff", "keep \xe9t"},
        {std::string(200, 'x') + "  ", std::string(200, 'x')},
    };
    for (auto &c : cases) {
        // truncsp cuts the text in place, so it gets a copy and c.in stays whole for the failure
        // message.
        std::string buf = c.in;
        truncsp(buf.data());
        EXPECT_EQ(show(buf.c_str()), show(c.out)) << show(c.in);
    }
}

TEST(Ahtoul, FoldsEveryCharacterAndStopsAtSpace)
{
    struct {
        const char *in;
        uint32_t out;
    } cases[] = {
        {"2F8", 0x2F8}, {"2f8", 0x2F8}, {"", 0}, {"12 34", 0x12}, {"ff", 255},
        {"FFFFFFFF", 0xFFFFFFFFu}, {"123456789", 0x23456789u},  // keeps the low 32 bits
        {"g", 0x10},  // folded by the same formula: ('g'|0x20)&15 + 9
    };
    for (const auto &c : cases)
        EXPECT_EQ(ahtoul(c.in), c.out) << c.in;
}

TEST(Ultoac, CommasEveryThreeDigits)
{
    struct {
        uint32_t in;
        const char *out;
    } cases[] = {
        {0, "0"}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {65535, "65,535"},
        {123456, "123,456"}, {1234567, "1,234,567"}, {4294967295u, "4,294,967,295"},
    };
    for (const auto &c : cases) {
        // The longest result, 4,294,967,295, is 13 characters, and the closing null makes 14.
        char buf[14];
        EXPECT_STREQ(ultoac(c.in, buf), c.out);
    }
}

}  // namespace
