// check and recount: do the counts agree with the voter records?
//
// A vote is a voter record (the caller's name and answer number) and one
// more in the answer's count, written in that order under the question's
// lock. A door killed between the two leaves a voter record without its
// count; a restore of some files and not others leaves anything. The voter
// records are the evidence, one per caller: check compares every count with
// them, and recount makes the counts what the voter records say.
//
// check exits as cmp and diff do: 0 when the files agree, 1 when it found
// differences, 2 when it could not check (a ballot file missing, short or
// unreadable, or its report not written), so a script can tell a damaged
// ballot from one it never saw whole. recount exits 0 whatever it changes.
//
// check also names each answer a caller wrote in that has no vote: a door
// killed between the text and the vote leaves one, and so does a writer who
// changed his vote to another answer. The counts agree with the voter
// records all the same, so it is no difference and leaves the status as it
// is; the sysop judges, and drop takes one away.
//
// Both hold a question's lock while they read it, as a door holds it while
// it votes, so a vote in progress is seen wholly or not at all; recount
// --apply writes the new counts before it lets go.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "admin.h"
#include "archive.h"
#include "doorkit.h"
#include "platform.h"

enum { CK_MAXCOUNT = 32767 };  // a count is a signed 16-bit number

// One question as the files hold it, read under its lock.
struct tally {
    bool present;               // the slot holds a question text
    bool text[BAL_ANSWERS];     // answer k has a text
    int count[BAL_ANSWERS];     // the count record
    voter_tally voters;
    uint32_t writtenin;  // bit k - 1: answer k was written in
};

static void readtally(int number, tally *t)
{
    char question[BAL_QTEXT], answer[BAL_ATEXT];
    readq(number, question);
    t->present = question[0] != 0;
    for (int k = 1; k <= BAL_ANSWERS; k++) {
        reada(number, k, answer);
        t->text[k - 1] = answer[0] != 0;
    }
    readtotals(number);
    memcpy(t->count, totals, sizeof t->count);
    qmeta m;
    readmeta(number, &m);
    t->writtenin = m.writtenin;
    // an empty slot has no votes, whatever a voter file left behind says
    if (t->present)
        readvoters(number, &t->voters);
    else
        memset(&t->voters, 0, sizeof t->voters);
}

// What the count of answer k should be: the voter records that hold it.
static int wanted(const tally &t, int k)
{
    int v = t.voters.answer[k - 1];
    return v > CK_MAXCOUNT ? CK_MAXCOUNT : v;
}

// ---- check ----------------------------------------------------------------------------

static int findings = 0;
static int unvoted = 0;  // written-in answers without a vote

__attribute__((format(printf, 1, 2))) static void finding(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
    findings++;
}

static void checksizes()
{
    const struct {
        const char *name;
        int fd;
        long size;
    } files[] = {
        {"ballotqn.dat", ballotqn, BAL_QSIZE},
        {"ballotan.dat", ballotan, BAL_ASIZE},
        {"ballottl.dat", ballottl, BAL_TSIZE},
    };
    // shorter ones were refused on opening
    for (const auto &f : files) {
        int64_t size = plat_size(f.fd);
        if (size < 0)
            die("cannot read %s: %s", shown(f.name), strerror(errno));
        if (size != f.size)
            finding("%s is %lld bytes long, not %ld", f.name, (long long)size, f.size);
    }
}

static void checkquestion(int n, const tally &t)
{
    if (!t.present) {
        for (int k = 1; k <= BAL_ANSWERS; k++) {
            if (t.count[k - 1] != 0) {
                finding("question %d has no text, but counts", n);
                break;
            }
        }
        return;
    }
    // a voter file grows by whole records past user 200, never shrinks
    int64_t size = t.voters.size;
    if (size >= 0 && (size < BAL_VSIZE || size % BAL_VREC != 0))
        finding("ans%d is %lld bytes long, not %d or more in whole records of %d", n,
                (long long)size, BAL_VSIZE, BAL_VREC);
    for (int k = 1; k <= BAL_ANSWERS; k++) {
        int count = t.count[k - 1], voters = t.voters.answer[k - 1];
        if (t.text[k - 1] && (t.writtenin >> (k - 1) & 1) && count == 0 && voters == 0) {
            printf("question %d answer %d was written in, but nobody has voted for it"
                   " (tallyhold-admin drop %d %d takes it away)\n",
                   n, k, n, k);
            unvoted++;
        }
        if (t.text[k - 1]) {
            if (count != voters)
                finding("question %d answer %d: count %d, but %d voter %s", n, k, count,
                        voters, voters == 1 ? "record" : "records");
        } else if (count != 0 && voters != 0) {
            finding("question %d answer %d has no text, but a count of %d and %d voter %s", n,
                    k, count, voters, voters == 1 ? "record" : "records");
        } else if (count != 0) {
            finding("question %d answer %d has no text, but a count of %d", n, k, count);
        } else if (voters != 0) {
            finding("question %d answer %d has no text, but %d voter %s", n, k, voters,
                    voters == 1 ? "record" : "records");
        }
    }
    if (t.voters.other != 0)
        finding("question %d: %d voter %s an answer number outside 1 to %d", n,
                t.voters.other, t.voters.other == 1 ? "record holds" : "records hold",
                BAL_ANSWERS);
}

// The past polls: a record cut short at the end and an archiving left half
// done are what a stop leaves, each poll still in one place, so they are
// told and are no difference; a damaged record before the last is.
static void checkpast()
{
    pastfile info;
    readpast(false, &info);
    for (int n : info.pending)
        printf("question %d: its archiving was begun but not finished; it counts in its slot,"
               " not in the past polls (tallyhold-admin archive %d finishes it)\n",
               n, n);
    if (info.torn)
        printf("%s ends in a record cut short by a stop; it is left out, and the next archive"
               " writes over it\n",
               AR_NAME);
    if (info.damaged)
        finding("%s: %d %s damaged and left out", AR_NAME, info.damaged,
                info.damaged == 1 ? "record is" : "records are");
}

int cmd_check(int argc, char **)
{
    if (argc > 0)
        usage("check takes no arguments");
    failstatus = AD_NOCHECK;
    openballots(AD_LOCK);
    checksizes();
    for (int n = 1; n <= BAL_QUESTIONS; n++) {
        tally t;
        lockq(n);
        readtally(n, &t);
        unlockq(n);
        checkquestion(n, t);
    }
    checkpast();
    printf("%d %s", findings, findings == 1 ? "finding" : "findings");
    if (unvoted)
        printf(", %d written-in %s without a vote", unvoted, unvoted == 1 ? "answer" : "answers");
    printf("\n");
    endoutput();
    return findings ? AD_FAIL : 0;
}

// ---- recount ---------------------------------------------------------------------------

int cmd_recount(int argc, char **argv)
{
    enum { APPLY = 256 };
    static const option OPTS[] = {
        {"apply", no_argument, nullptr, APPLY},
        {nullptr, 0, nullptr, 0},
    };
    bool apply = false;
    for (int c; (c = cmdopt("recount", argc, argv, OPTS)) != OPT_END;) {
        if (c != APPLY)
            usage("recount takes no question numbers");
        apply = true;
    }
    openballots(AD_LOCK);
    int changes = 0;
    for (int n = 1; n <= BAL_QUESTIONS; n++) {
        tally t;
        lockq(n);
        readtally(n, &t);
        int before = changes;
        for (int k = 1; k <= BAL_ANSWERS; k++) {
            int want = wanted(t, k);
            if (t.count[k - 1] == want)
                continue;
            printf("question %d answer %d: count %d -> %d%s\n", n, k, t.count[k - 1], want,
                   want < t.voters.answer[k - 1] ? " (the most a count holds)" : "");
            changes++;
        }
        if (apply && changes > before) {
            for (int k = 1; k <= BAL_ANSWERS; k++)
                totals[k - 1] = wanted(t, k);
            if (put_totals(n) != 0)
                die("cannot write %s: %s", shown("ballottl.dat"), strerror(errno));
        }
        unlockq(n);
    }
    if (apply && changes)
        syncballots();
    printf("%d %s %s\n", changes, changes == 1 ? "count" : "counts",
           apply ? "changed" : "would change");
    endoutput();
    return 0;
}
