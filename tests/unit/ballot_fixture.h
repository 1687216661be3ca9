// Shared pieces of the ballot door's unit tests: file helpers and a fixture
// with fresh ballot files in a scratch directory and a test line.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "door.h"
#include "doorkit.h"
#include "harness.h"
#include "league.h"
#include "settings.h"

static inline std::string slurp(const char *name)
{
    return fileexists(name) ? readfile(name) : "(missing)";
}

static inline long fsize(const char *name)
{
    struct stat st;
    return stat(name, &st) == 0 ? (long)st.st_size : -1;
}

static inline bool allzero(const std::string &s, size_t from, size_t to)
{
    for (size_t i = from; i < to && i < s.size(); i++)
        if (s[i] != 0)
            return false;
    return true;
}

// a voter record as the door writes it
static inline std::string voterrec(const char *name, int answer)
{
    std::string r(BAL_VREC, '\0');
    memcpy(&r[0], name, strlen(name));
    r[45] = (char)(answer & 0xFF);
    r[46] = (char)((answer >> 8) & 0xFF);
    return r;
}

static inline void putfile(const char *name, const std::string &bytes)
{
    FILE *f = fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Lays out question n with its answers and counts and an empty voter file.
static inline void addq(int n, const char *text, std::initializer_list<const char *> answers,
                 std::initializer_list<int> counts = {})
{
    ASSERT_EQ(put_question(n, text), 0);
    int k = 1;
    for (const char *a : answers)
        ASSERT_EQ(put_answer(n, k++, a), 0);
    memset(totals, 0, sizeof totals);
    k = 0;
    for (int c : counts)
        totals[k++] = c;
    ASSERT_EQ(put_totals(n), 0);
    ASSERT_EQ(create_ans(n), 0);
}

// The three ballot files laid out plainly (none of the door's flushes, which
// the trials that build them hundreds of times would only wait for) and
// opened as the door opens them.
static inline void plainballots()
{
    writefile("ballotqn.dat", std::string(BAL_QSIZE, '\0'));
    writefile("ballotan.dat", std::string(BAL_ASIZE, '\0'));
    writefile("ballottl.dat", std::string(BAL_TSIZE, '\0'));
    open_dat();
}

// question 1, "Best?": Red with 3 votes and Green with 1; no voter file
static inline void bestquestion()
{
    put_question(1, "Best?");
    put_answer(1, 1, "Red");
    put_answer(1, 2, "Green");
    memset(totals, 0, sizeof totals);
    totals[0] = 3;
    totals[1] = 1;
    put_totals(1);
}

// the 20 counts of question n
static inline std::vector<int> countsof(int n)
{
    get_totals(n);
    return std::vector<int>(totals, totals + BAL_ANSWERS);
}

// the voters of question n by answer, from its voter file: [k - 1] for answer k
static inline std::vector<int> tally(int n)
{
    std::vector<int> voters(BAL_ANSWERS, 0);
    std::string name = "ans" + std::to_string(n);
    std::string v = slurp(name.c_str());
    for (size_t off = 0; off + BAL_VREC <= v.size(); off += BAL_VREC) {
        int k = (uint8_t)v[off + BAL_VNAME] | (uint8_t)v[off + BAL_VNAME + 1] << 8;
        if (v[off] && k >= 1 && k <= BAL_ANSWERS)
            voters[k - 1]++;
    }
    return voters;
}

static inline std::vector<int> counts(std::initializer_list<int> first)
{
    std::vector<int> v(first);
    v.resize(BAL_ANSWERS, 0);
    return v;
}

// The screen of question n as the files hold it now, with question as its
// text: what a caller who saw that question would vote from.
static inline const qshown *seen(int n, const char *question)
{
    static qshown s;
    read_shown(n, &s);
    snprintf(s.question, sizeof s.question, "%s", question);
    return &s;
}

// Fresh ballot files in a scratch directory; output as plain text (no ANSI,
// so the colour codes send nothing) unless a test turns ANSI back on.
struct Ballot : ::testing::Test {
    TempDir dir;
    TestLine line;
    void SetUp() override
    {
        user_misc = 0;
        open_dat();
        harness_output();
    }
    void TearDown() override
    {
        close_ans_file();
        close_dat();
    }
};

// The same with a league in the settings and a league file beside them.
struct LeagueBallot : Ballot {
    void SetUp() override
    {
        Ballot::SetUp();
        snprintf(cfg_league, sizeof cfg_league, "%s", "testleague");
        ASSERT_EQ(lg_open(true), 0);
    }
    void TearDown() override
    {
        lg_close();
        cfg_league[0] = 0;
        Ballot::TearDown();
    }
};
