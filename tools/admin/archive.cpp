// archive: closed questions moved into the past polls (door/archive.cpp),
// by number or, with [results] archive_after, every one whose closing date
// lies that many days back; and the archive read for report and check.
//
// Run from cron, `tallyhold-admin archive` alone is how archive_after takes
// effect: the door only reads the archive, so one writer, the sysop's, is
// all it ever has.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "admin.h"
#include "archive.h"
#include "doorkit.h"
#include "platform.h"
#include "results.h"
#include "tallylog.h"

enum { AR_DAY = 86400 };

// One question under its lock; false when it was not archived, with a line
// on standard error when want says it had to be.
static bool archiveone(int n, long now, bool want)
{
    arpoll p;
    lockq(n);
    int r = archive_question(n, now, &p);
    int e = errno;
    unlockq(n);
    errno = e;
    switch (r) {
    case AQ_DONE:
    case AQ_FINISHED:
        syncballots();
        printf("question %d archived as past poll %u\n", n, (unsigned)p.serial);
        logevent("question %d archived as past poll %u: %s", n, (unsigned)p.serial, p.question);
        return true;
    case AQ_NONE:
        if (want)
            die("there is no question %d", n);
        return false;
    case AQ_OPEN:
        if (want)
            die("question %d is open: close it first (tallyhold-admin close %d)", n, n);
        return false;
    case AQ_NOTARCHIVE:
        die("%s is not an archive of past polls this tool can write", shown(AR_NAME));
    default: die("cannot archive question %d: %s", n, strerror(e));
    }
}

int cmd_archive(int argc, char **argv)
{
    if (argc > 1)
        usage("archive wants one question number, or none");
    int number = argc == 1 ? argnumber(argv[0]) : 0;
    int problems = openlog();
    if (!number && cfg_archiveafter == 0)
        usage("archive: which question? (or set archive_after in [results] of %s)",
              problems < 0 ? "tallyhold.ini" : settingspath());
    openballots(AD_WRITE);
    long now = plat_time();
    if (number) {
        archiveone(number, now, true);
        endoutput();
        return 0;
    }
    // every question closed archive_after days or more, and any whose
    // archiving a stop left half done
    static uint8_t slots[BAL_QSIZE];
    if (get_questions(slots) != 0)
        die("cannot read %s: %s", shown("ballotqn.dat"), strerror(errno));
    long age = (long)cfg_archiveafter * AR_DAY;
    for (int n = 1; n <= BAL_QUESTIONS; n++) {
        const uint8_t *slot = slots + (n - 1) * BAL_QSLOT;
        if (!slot[0])
            continue;
        qmeta m;
        slot_meta(slot, nullptr, &m);
        bool due = m.closes && meta_closed(&m, now) && now - (long)m.closes >= age;
        if (due || slot_serial(slot))
            archiveone(n, now, false);
        else if (slot_closed(slot) && !m.closes)
            printf("question %d is closed but has no closing date to count from"
                   " (tallyhold-admin archive %d archives it)\n",
                   n, n);
    }
    endoutput();
    return 0;
}

// ---- reading it -----------------------------------------------------------------------

std::vector<result> readpast(bool forcallers, pastfile *info)
{
    std::vector<result> rs;
    *info = {};
    int places;
    int fd = ar_open(&places);
    if (fd < 0) {
        if (errno == EINVAL)
            die("%s is not an archive of past polls this tool can read", shown(AR_NAME));
        if (errno != ENOENT)
            die("cannot read %s: %s", shown(AR_NAME), strerror(errno));
        return rs;
    }
    info->exists = true;
    static uint8_t slots[BAL_QSIZE];
    if (get_questions(slots) != 0)
        die("cannot read %s: %s", shown("ballotqn.dat"), strerror(errno));
    for (int i = places - 1; i >= 0; i--) {
        arpoll p;
        int r = ar_read(fd, i, &p);
        if (r < 0)
            die("cannot read %s: %s", shown(AR_NAME), strerror(errno));
        if (r > 0) {
            (i == places - 1 ? info->torn : info->damaged)++;
            continue;
        }
        if (p.number >= 1 && p.number <= BAL_QUESTIONS &&
            ar_pending(&p, slots + (p.number - 1) * BAL_QSLOT)) {
            info->pending.push_back(p.number);
            continue;
        }
        if (forcallers && !meta_visible(&p.meta))
            continue;
        result q = {};
        q.number = p.number;
        q.serial = p.serial;
        q.archived = p.archived;
        snprintf(q.text, sizeof q.text, "%s", p.question);
        dropcodes(q.text);
        q.meta = p.meta;
        q.hasmeta = p.hasmeta;
        dropcodes(q.meta.authorname);
        q.closed = true;
        q.voters = (int)p.voters;
        for (int k = 1; k <= BAL_ANSWERS; k++) {
            q.total += p.counts[k - 1];
            if (!p.answers[k - 1][0])
                continue;
            answerline a = {};
            a.number = k;
            snprintf(a.text, sizeof a.text, "%s", p.answers[k - 1]);
            dropcodes(a.text);
            a.count = p.counts[k - 1];
            q.answers.push_back(a);
        }
        q.held = forcallers && !resultsshown(&q.meta, true, false);
        rs.push_back(q);
    }
    plat_close(fd);
    return rs;
}
