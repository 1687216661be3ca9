// League packets (tools/admin/leaguepkt.cpp) made and read back, every
// refusal of the reader, and the file attaches in the mailer's outbound
// (tools/admin/leaguebso.cpp).
#include <cstring>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "harness.h"
#include "leaguepkt.h"
#include "polls.h"
#include "settings.h"

namespace {

// This one key signs both the units and the packet around them. It reaches lp_unit, lp_packet and
// resign as well as the reading side, so a case can break one signature while leaving the other
// good.
const uint8_t KEY[LP_KEY] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Written out these are 21:1/100, 21:1/101 and point 3 of the latter, 21:1/101.3. Packets here go
// from MEMBER to HUB, and readpk reads them as HUB, so POINT serves as an address that isn't the
// reader's.
const ftnaddr HUB = {21, 1, 100, 0}, MEMBER = {21, 1, 101, 0}, POINT = {21, 1, 101, 3};

// Entry 1 carries real counts, including a zero between two others. Entry 2 is withdrawn but still
// states two answers, because an entry with 0 answers is refused even when withdrawn. UnitRefusals
// names entries by these positions, so their order matters.
lpreport report()
{
    lpreport r;
    r.maker = MEMBER;
    // Needs more than 32 bits, so a sequence cut to 32 bits on its way through the body would fail
    // the round trip.
    r.sequence = 0x123456789AULL;
    r.made = 1800000000;
    lpentry e = {HUB, 7, 3, 0, {4, 0, 12}};
    r.entries.push_back(e);
    lpentry w = {MEMBER, 1, 2, LE_WITHDRAWN, {0, 0}};
    r.entries.push_back(w);
    return r;
}

lpquestion question()
{
    // Zeroing first gives each string its terminator and leaves the unused answers blank; the
    // refusal cases then spoil one field of an otherwise acceptable question.
    lpquestion q = {};
    q.origin = HUB;
    q.serial = 7;
    q.revision = 2;
    q.state = LQ_CLOSED;
    q.options = QO_CHANGES | (RV_VOTED << 2);
    q.answers = 3;
    q.level = 20;
    q.added = 1799000000;
    q.closes = 1801000000;
    strcpy(q.board, "Harbour Hub");
    strcpy(q.text, "Which season is the best?");
    strcpy(q.answer[0], "Spring");
    strcpy(q.answer[1], "Summer");
    strcpy(q.answer[2], "Autumn");
    return q;
}

// The report comes first and the question second, and the tests rely on that order when they index
// units[0] and units[1]. The packet's own time and sequence differ from the report's, so a mix-up
// of the two levels would show.
std::string goodpacket()
{
    return lp_packet("autumn", &MEMBER, &HUB, 42, 1800000001,
                     {lp_unit(LU_REPORT, lp_reportbody(report()), KEY),
                      lp_unit(LU_QUESTION, lp_questionbody(question()), KEY)},
                     KEY);
}

// the packet's signature made again over what it holds now
void resign(std::string &pk)
{
    uint8_t m[LP_MAC];
    crypto_auth_hmacsha256(m, (const uint8_t *)pk.data(), pk.size() - LP_MAC, KEY);
    memcpy(pk.data() + pk.size() - LP_MAC, m, LP_MAC);
}

// Fixes the reader's side to league "autumn" and address HUB. The text starts empty, so a refusal
// that says nothing comes out as an empty string, which PacketRefusals rejects.
int readpk(const std::string &pk, lpacket *p, std::string *why)
{
    char w[200] = "";
    int r = lp_read((const uint8_t *)pk.data(), pk.size(), KEY, "autumn", &HUB, p, w, sizeof w);
    *why = w;
    return r;
}

}  // namespace

TEST(LeaguePacket, RoundTrip)
{
    std::string pk = goodpacket();
    lpacket p;
    std::string why;
    ASSERT_EQ(readpk(pk, &p, &why), 0) << why;
    EXPECT_STREQ(p.league, "autumn");
    EXPECT_TRUE(ftn_same(&p.maker, &MEMBER));
    EXPECT_EQ(p.sequence, 42u);
    EXPECT_EQ(p.made, 1800000001u);
    // Must stop the test when it fails, since units[0] and units[1] are indexed below.
    ASSERT_EQ(p.units.size(), 2u);
    for (const lpunit &u : p.units)
        EXPECT_TRUE(lp_unitok(u, KEY));

    char w[200];
    lpreport r;
    ASSERT_EQ(lp_getreport(p.units[0], &r, w, sizeof w), 0) << w;
    lpreport want = report();
    EXPECT_TRUE(ftn_same(&r.maker, &want.maker));
    EXPECT_EQ(r.sequence, want.sequence);
    EXPECT_EQ(r.made, want.made);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].serial, 7u);
    EXPECT_EQ(r.entries[0].answers, 3);
    // Compares just the first three counts because the entry has three answers.
    EXPECT_EQ(std::vector<int>(r.entries[0].counts, r.entries[0].counts + 3),
              (std::vector<int>{4, 0, 12}));
    EXPECT_EQ(r.entries[1].flags, LE_WITHDRAWN);

    lpquestion q;
    ASSERT_EQ(lp_getquestion(p.units[1], &q, w, sizeof w), 0) << w;
    lpquestion wq = question();
    // Comparing the two encoded bodies covers every field that the body carries, without depending
    // on padding or unused bytes in the structs.
    EXPECT_EQ(lp_questionbody(q), lp_questionbody(wq));
    EXPECT_STREQ(q.answer[2], "Autumn");
    // the name of the packet's unit maker, from the unit alone
    ftnaddr a;
    ASSERT_TRUE(lp_unitmaker(p.units[1], &a));
    // The question's origin is HUB while the packet's maker is MEMBER, so returning the sender of
    // the packet here would fail.
    EXPECT_TRUE(ftn_same(&a, &HUB));
}

TEST(LeaguePacket, PacketRefusals)
{
    // make builds the whole packet as bytes. A null why means that a non-empty reason is enough;
    // otherwise the text must match exactly, which also pins down which check refused the packet.
    struct refusal {
        const char *what;
        std::string (*make)();
        const char *why;
    };
    static const refusal CASES[] = {
        {"too large", [] { return std::string(LP_MAX + 1, 'T'); },
         "too large: 4194305 bytes, at most 4194304"},
        {"shorter than a header", [] { return goodpacket().substr(0, 63); },
         "shorter than a packet header: 63 bytes"},
        {"bad magic",
         [] {
             std::string p = goodpacket();
             p[3] = 'X';
             return p;
         },
         "not a league packet (no THLP at its start)"},
        {"future version",
         [] {
             // Not signed again, yet the expected text is about the version: the reader has to
             // report a version it can't read before it looks at the signature. The magic and the
             // league's name are tested the same way.
             std::string p = goodpacket();
             p[4] = 7;
             return p;
         },
         "version 7, this tool reads 1"},
        {"another league", [] { return lp_packet("winter", &MEMBER, &HUB, 1, 1, {}, KEY); },
         "for league winter, not autumn"},
        {"a name without its end",
         [] {
             std::string p = goodpacket();
             // Fills the whole name field, which starts at byte 8, so no zero byte is left to end
             // it.
             memset(p.data() + 8, 'a', LG_NAME);
             return p;
         },
         "its league's name has no end"},
        {"addressed to another board",
         [] { return lp_packet("autumn", &MEMBER, &POINT, 1, 1, {}, KEY); },
         "addressed to 21:1/101.3, not this board (21:1/100)"},
        {"cut short",
         [] {
             std::string p = goodpacket();
             return p.substr(0, p.size() - 10);
         },
         nullptr},
        {"bytes after its end", [] { return goodpacket() + "xx"; }, "2 bytes after its end"},
        {"signed with another key",
         [] {
             // The first byte is 9 and the rest are zero, so this differs from KEY while the
             // packet is otherwise well formed.
             uint8_t other[LP_KEY] = {9};
             return lp_packet("autumn", &MEMBER, &HUB, 1, 1, {}, other);
         },
         "not signed with the league's key"},
        {"a byte changed",
         [] {
             std::string p = goodpacket();
             // Flips a bit inside the first unit's body. The XOR guarantees a different byte, and
             // leaving out resign makes the packet's signature the thing that fails.
             p[LP_HEAD + LU_HEAD + 30] ^= 1;
             return p;
         },
         "not signed with the league's key"},
        {"more units than it holds",
         [] {
             std::string p = goodpacket();
             // Byte 52 holds the number of units. The packet has two, so with 3 the reader runs
             // out at the third: "unit 3 of 3 cut short".
             p[52] = 3;
             resign(p);
             return p;
         },
         "unit 3 of 3 cut short"},
        {"a unit running past the body",
         [] {
             std::string p = goodpacket();
             p[LP_HEAD + 5] = 0x40;
             resign(p);
             return p;
         },
         nullptr},
        {"fewer units than it holds",
         [] {
             std::string p = goodpacket();
             // Now one unit is announced and two are present. The second must be refused as
             // leftover rather than silently dropped.
             p[52] = 1;
             resign(p);
             return p;
         },
         nullptr},
    };
    for (const refusal &c : CASES) {
        SCOPED_TRACE(c.what);
        std::string pk = c.make();
        lpacket p;
        std::string why;
        EXPECT_EQ(readpk(pk, &p, &why), -1);
        if (c.why)
            EXPECT_EQ(why, c.why);
        else
            EXPECT_FALSE(why.empty());
    }
    // the ones without a fixed text still say what
    std::string pk = goodpacket(), why;
    // The expected text is built from the real packet size, so it stays right if the fixtures
    // change length.
    lpacket p;
    readpk(pk.substr(0, pk.size() - 10), &p, &why);
    EXPECT_EQ(why, "cut short: " + std::to_string(pk.size() - 10) + " bytes of " +
                       std::to_string(pk.size()));
}

TEST(LeaguePacket, UnitRefusals)
{
    // spoil runs twice for each case, and an empty body marks the first run. Cases that edit bytes
    // test for a non-empty body; cases that edit values may run again without harm, since the body
    // has been encoded by then.
    struct refusal {
        const char *what;
        uint8_t type;
        void (*spoil)(lpreport &, lpquestion &, std::string &body);
        const char *why;
    };
    static const refusal CASES[] = {
        {"negative count", LU_REPORT,
         [](lpreport &r, lpquestion &, std::string &) { r.entries[0].counts[1] = -1; },
         "report entry 1: answer 2 has -1 votes"},
        {"no answers", LU_REPORT,
         [](lpreport &r, lpquestion &, std::string &) { r.entries[1].answers = 0; },
         "report entry 2: 0 answers"},
        {"entries cut short", LU_REPORT,
         [](lpreport &, lpquestion &, std::string &b) {
             // Three bytes off the end leave the last entry incomplete, hence entry 2 of 2 in the
             // message.
             if (!b.empty())
                 b.resize(b.size() - 3);
         },
         "report entry 2 of 2 cut short"},
        {"bytes after the entries", LU_REPORT,
         [](lpreport &, lpquestion &, std::string &b) {
             if (!b.empty())
                 b += "x";
         },
         "1 bytes after the report's 2 entries"},
        {"a question counted twice", LU_REPORT,
         [](lpreport &r, lpquestion &, std::string &b) {
             if (b.empty()) {
                 // Entry 3 repeats the withdrawn entry 2 and entry 4 repeats the counted entry 1.
                 // The refusal has to name entry 4, so a repeated withdrawal is let through while
                 // a second set of counts for a question is not. Guarded to the first run so that
                 // the entries are added once.
                 r.entries.push_back(r.entries[1]);
                 r.entries.push_back(r.entries[0]);
             }
         },
         "report entry 4 names question 21:1/100#7 again"},
        {"a control byte in the text", LU_QUESTION,
         [](lpreport &, lpquestion &q, std::string &) { q.text[3] = 0x1B; },
         "question text empty, without its end or with a control byte"},
        {"a text without its end", LU_QUESTION,
         [](lpreport &, lpquestion &, std::string &b) {
             // The text begins at byte 69 of the body (28 + 41), and filling its 76 bytes leaves
             // no terminator in it.
             if (!b.empty())
                 memset(b.data() + 28 + 41, 'a', 76);
         },
         "question text empty, without its end or with a control byte"},
        {"blanks only", LU_QUESTION,
         [](lpreport &, lpquestion &q, std::string &) { strcpy(q.answer[1], "   "); },
         "answer 2 empty, without its end or with a control byte"},
        {"write-ins", LU_QUESTION,
         [](lpreport &, lpquestion &q, std::string &) { q.options |= QO_WRITEINS; },
         "question with options 0x07"},
        {"a state it has not", LU_QUESTION,
         [](lpreport &, lpquestion &q, std::string &) { q.state = 3; }, "question in state 3"},
        {"answers not as many as it says", LU_QUESTION,
         [](lpreport &, lpquestion &, std::string &b) {
             // Byte 18 is the answer count. The body was encoded for three answers and keeps its
             // 364 bytes, so a count of 4 no longer fits the length.
             if (!b.empty())
                 b[18] = 4;
         },
         "question of 364 bytes with 4 answers"},
        {"21 answers", LU_QUESTION,
         [](lpreport &, lpquestion &, std::string &b) {
             // The length is wrong for 21 answers too, but the expected text is the one for the
             // count, so the limit has to be checked before the length.
             if (!b.empty())
                 b[18] = 21;
         },
         "question with 21 answers"},
        {"no identity", LU_QUESTION, [](lpreport &, lpquestion &q, std::string &) { q.serial = 0; },
         "question with no identity"},
    };
    for (const refusal &c : CASES) {
        SCOPED_TRACE(c.what);
        lpreport r = report();
        lpquestion q = question();
        std::string body;
        c.spoil(r, q, body);  // a change of the values first (the body empty)
        body = c.type == LU_REPORT ? lp_reportbody(r) : lp_questionbody(q);
        c.spoil(r, q, body);  // then of the bytes (the values made already)
        std::string u = lp_unit(c.type, body, KEY);
        // Built by hand instead of through lp_read. It holds pointers into u, the whole unit and
        // then the body after its header, so u must outlive it.
        lpunit pu = {c.type, (const uint8_t *)u.data(), u.size(),
                     (const uint8_t *)u.data() + LU_HEAD, body.size()};
        // The unit was signed after the spoiling, so its signature holds and the refusal below can
        // come from the contents alone.
        EXPECT_TRUE(lp_unitok(pu, KEY));
        char why[200] = "";
        int got = c.type == LU_REPORT ? lp_getreport(pu, &r, why, sizeof why)
                                      : lp_getquestion(pu, &q, why, sizeof why);
        EXPECT_EQ(got, -1);
        EXPECT_STREQ(why, c.why);
    }
    // a unit whose own signature is wrong inside a packet signed right
    std::string u = lp_unit(LU_REPORT, lp_reportbody(report()), KEY);
    // Damages the unit after it was signed but before lp_packet signs the whole, so the outer
    // signature is right and the inner one wrong.
    u[LU_HEAD + 9] ^= 1;
    std::string pk = lp_packet("autumn", &MEMBER, &HUB, 1, 1, {u}, KEY), why;
    lpacket p;
    // lp_read accepts such a packet: a bad unit signature doesn't make it fail. Callers have to
    // run lp_unitok on each unit before using it.
    ASSERT_EQ(readpk(pk, &p, &why), 0) << why;
    EXPECT_FALSE(lp_unitok(p.units[0], KEY));
}

// Net and node become four hex digits each, so 1/101 gives 00010065. Zone 21 is passed as the home
// zone and uses the plain directory; others add the zone in three hex digits, 300 giving out.12c.
// A point gets a file in a .pnt directory. Flavour changes the first letter of the extension but
// not the busy flag's name, so one flag covers all of a link's flavours.
TEST(LeagueOutbound, Names)
{
    struct name {
        ftnaddr to;
        uint8_t flavour;
        const char *flo, *bsy;
    };
    static const name CASES[] = {
        {{21, 1, 101, 0}, LV_NORMAL, "out/00010065.flo", "out/00010065.bsy"},
        {{21, 1, 101, 0}, LV_CRASH, "out/00010065.clo", "out/00010065.bsy"},
        {{21, 0x1234, 0xabcd, 0}, LV_DIRECT, "out/1234abcd.dlo", "out/1234abcd.bsy"},
        {{21, 1, 101, 3},
         LV_HOLD,
         "out/00010065.pnt/00000003.hlo",
         "out/00010065.pnt/00000003.bsy"},
        {{2, 5, 7, 0}, LV_NORMAL, "out.002/00050007.flo", "out.002/00050007.bsy"},
        {{300, 5, 7, 1},
         LV_NORMAL,
         "out.12c/00050007.pnt/00000001.flo",
         "out.12c/00050007.pnt/00000001.bsy"},
    };
    for (const name &c : CASES) {
        bsopaths b;
        ASSERT_TRUE(lp_bsopaths("out/", 21, &c.to, c.flavour, &b));
        EXPECT_STREQ(b.flo, c.flo);
        EXPECT_STREQ(b.bsy, c.bsy);
    }
    // a path cut short would name another directory
    bsopaths b;
    EXPECT_FALSE(lp_bsopaths(std::string(LP_OUTBOUND, 'o').c_str(), 21, &HUB, LV_NORMAL, &b));
}

TEST(LeagueOutbound, AttachUnderTheBusyFlag)
{
    TempDir dir;
    ASSERT_EQ(mkdir("out", 0755), 0);
    char why[800];
    // Zone 2 and a point number together need out.002 and a .pnt directory inside it, neither of
    // which exists yet.
    const ftnaddr far = {2, 5, 7, 1};
    ASSERT_EQ(lp_attach("out", 21, &MEMBER, LV_NORMAL, "/spool/a.thl", nullptr, 0, why, sizeof why),
              0)
        << why;
    ASSERT_EQ(lp_attach("out", 21, &MEMBER, LV_NORMAL, "/spool/b.thl", nullptr, 0, why, sizeof why),
              0);
    // With a null prefix no older packet is looked for, so the second attach adds its line and
    // keeps the first. The file named need not exist.
    EXPECT_EQ(readfile("out/00010065.flo"), "^/spool/a.thl\n^/spool/b.thl\n");
    EXPECT_FALSE(fileexists("out/00010065.bsy"));
    // another zone's point: both directories made
    ASSERT_EQ(lp_attach("out", 21, &far, LV_CRASH, "/spool/c.thl", nullptr, 0, why, sizeof why), 0)
        << why;
    EXPECT_EQ(readfile("out.002/00050007.pnt/00000001.clo"), "^/spool/c.thl\n");

    // a mailer in a session holds the flag: nothing is written
    writefile("out/00010065.bsy", "binkd\n");
    EXPECT_EQ(
        lp_attach("out", 21, &MEMBER, LV_NORMAL, "/spool/d.thl", nullptr, 300, why, sizeof why),
        -1);
    EXPECT_STREQ(why, "busy: the mailer holds out/00010065.bsy: Device or resource busy");
    EXPECT_EQ(readfile("out/00010065.flo"), "^/spool/a.thl\n^/spool/b.thl\n");
    // The failed attach must leave the flag alone, since it belongs to the other process; removing
    // it would let two writers in at once.
    EXPECT_EQ(readfile("out/00010065.bsy"), "binkd\n");
    // one left by a writer that died hours ago is taken over
    struct timeval old[2] = {};
    // Sets both the access and the modification time to a minute past the stale limit.
    old[0].tv_sec = old[1].tv_sec = time(nullptr) - LP_STALEBSY - 60;
    ASSERT_EQ(utimes("out/00010065.bsy", old), 0);
    ASSERT_EQ(lp_attach("out", 21, &MEMBER, LV_NORMAL, "/spool/d.thl", nullptr, 0, why, sizeof why),
              0)
        << why;
    // d.thl appears once: the refused attempt left no line behind.
    EXPECT_EQ(readfile("out/00010065.flo"), "^/spool/a.thl\n^/spool/b.thl\n^/spool/d.thl\n");
    EXPECT_FALSE(fileexists("out/00010065.bsy"));
}

// Each packet holds the board's whole state: a new one for a link takes the
// place of this board's older ones still waiting, in any flavour's file;
// other lines and files stay. Files made as a mailer's own tools make them.
TEST(LeagueOutbound, ANewPacketReplacesTheOlderStillWaiting)
{
    TempDir dir;
    ASSERT_EQ(mkdir("out", 0777), 0);
    ASSERT_EQ(mkdir("spool", 0777), 0);
    char cwd[1024], why[800];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A path prefix, not a directory: it picks out this board's packets by the start of their full
    // path.
    std::string spool = std::string(cwd) + "/spool/", mine = spool + "th1-";
    // th2-x.thl has another prefix, and th1-c.txt has the right prefix but isn't a .thl. Both must
    // survive.
    for (const char *f : {"th1-a.thl", "th1-b.thl", "th2-x.thl", "th1-c.txt"})
        writefile(("spool/" + std::string(f)).c_str(), "x");
    writefile("out/00010065.flo", "^" + mine + "a.thl\n/files/nodelist.zip\n^" + spool +
                                      "th2-x.thl\n#" + spool + "th1-c.txt\n");
    // Ends in CR LF, so the line has to be matched without its carriage return or b.thl would stay
    // listed.
    writefile("out/00010065.hlo", "^" + mine + "b.thl\r\n");
    // Makes the expected mode certain: 0666 with 002 masked out is 0664.
    mode_t was = umask(002);
    int r = lp_attach("out", 21, &MEMBER, LV_HOLD, (mine + "d.thl").c_str(), mine.c_str(), 0, why,
                      sizeof why);
    // Put back before the assertion, which leaves the test on failure and would otherwise leak the
    // mask into later tests.
    umask(was);
    ASSERT_EQ(r, 0) << why;
    // The new packet goes to the .hlo, yet the old line in the .flo is gone too, while the
    // remaining lines keep their order and their leading marks.
    EXPECT_EQ(readfile("out/00010065.flo"),
              "/files/nodelist.zip\n^" + spool + "th2-x.thl\n#" + spool + "th1-c.txt\n");
    EXPECT_EQ(readfile("out/00010065.hlo"), "^" + mine + "d.thl\n");
    // The replaced packets are deleted from the spool as well as from the lists.
    EXPECT_FALSE(fileexists("spool/th1-a.thl"));
    EXPECT_FALSE(fileexists("spool/th1-b.thl"));
    EXPECT_TRUE(fileexists("spool/th2-x.thl"));
    EXPECT_TRUE(fileexists("spool/th1-c.txt"));
    EXPECT_FALSE(fileexists("out/00010065.bsy"));
    struct stat st;
    ASSERT_EQ(stat("out/00010065.hlo", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    ASSERT_EQ(stat("out/00010065.flo", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    std::vector<std::string> listed;
    ASSERT_EQ(lp_listed("out", 21, &MEMBER, &listed), 0);
    // Covers both flavours' files, with the leading ^ or # stripped from each path.
    EXPECT_EQ(listed, (std::vector<std::string>{"/files/nodelist.zip", spool + "th2-x.thl",
                                                spool + "th1-c.txt", mine + "d.thl"}));
}
