// The door's menus: the main menu, the vote loop, the walk through every
// unanswered question, and the sysop menu.
#include <cstdio>
#include <cstring>

#include "door.h"
#include "doorkit.h"
#include "platform.h"
#include "polls.h"
#include "screens.h"
#include "texts.h"

static char valid_keys[9];      // the main menu's keys: S only for a sysop, A where allowed,
                                // P with past polls, G with the hang-up key
static signed char selected;    // the main menu's last choice
static char sysop_choice[5];    // the sysop menu's keys

// The node directory given on the command line becomes the prefix the
// runtime puts before XTRN.DAT and INTRSBBS.DAT. -1 when it does not fit.
int set_node_dir(const char *dir)
{
    size_t len = strlen(dir);
    if (len == 0) {
        node_dir[0] = 0;
        return 0;
    }
    bool slash = dir[len - 1] == '/';
    if (len + (slash ? 0 : 1) >= sizeof node_dir)
        return -1;
    snprintf(node_dir, sizeof node_dir, "%s%s", dir, slash ? "" : "/");
    return 0;
}

// The line that ends a prompt the caller gave up.
void aborted() { bputx(TX_ABORTED); }

void command_line()
{
    do {
        // S is taken only where it is shown, and so are A, P and G
        bool past = haspast();
        snprintf(valid_keys, sizeof valid_keys, "%s%s%s%s", is_sysop() ? "VNQS" : "VNQ",
                 mayadd() ? "A" : "", past ? "P" : "", hangupkey());
        outchar('\n');
        menulines();
        if (!showscreen(SCR_MENU)) {
            bputx(TX_MAINMENU);
            if (mayadd())
                bputx(TX_MAINADD);
            if (past)
                bputx(TX_PASTKEY);
            menuhangup();
            bputx(TX_MAINQUIT);
            bputx(is_sysop() ? TX_MAINSYSOP : TX_MAINEND);
        }
        selected = (signed char)getkeys(valid_keys, 0);
        if (selected == 'V')
            vote();
        else if (selected == 'N')
            new_vote();
        else if (selected == 'S')
            sysop();
        else if (selected == 'A')
            add_poll();
        else if (selected == 'P')
            past_polls();
        else if (selected == 'G')
            hangup();
    } while (selected != 'Q');
}

void vote()
{
    if (view_question() == 0) {
        bputx(TX_LISTNONE);
        return;
    }
    for (;;) {
        bputx(TX_LISTLEGEND);
        bputx(TX_LISTSELECT);
        int number = getnum(BAL_QUESTIONS);
        if (number < 1) {
            aborted();
            return;
        }
        vote_question(number);
        view_question();
    }
}

// Why the caller can vote on no question at all, or null. His vote is kept
// under his user number and his name, and he needs both.
static const char *novote()
{
    if (user_number == 0)
        return txt(TX_NEEDNUMBER);
    if (!user_name[0])
        return txt(TX_NEEDNAME);
    return nullptr;
}

// With a settings file, a walk that found nothing to show says why; without
// one it goes back without a word, as it always has.
static void walkended(int open, int shown)
{
    if (!cfg_found || shown > 0)
        return;
    bputx(open == 0 ? TX_WALKNONE : TX_WALKDONE);
}

// Every question from 1 to 100 that holds a text, is open and that the
// caller has not answered, in turn, until he gives up at an answer prompt.
// A question whose voter file is missing counts as not answered. A caller
// who cannot vote is told so once, not at every question. The questions are
// read together first. The caller's record of each is read once before its
// question would be shown: on a local disk as the walk comes to it, and that
// read serves the question's screen, so the first question is on the screen
// after one look; on a network file system all of them together first, in
// the time of one. A vote the caller
// cast meanwhile on another node is found under the vote's lock.
void new_vote()
{
    static uint8_t slots[BAL_QSIZE];
    static bool voted_ahead[BAL_QUESTIONS];
    get_questions(slots);
    if (ballotremote)
        voted_list(slots, voted_ahead);
    int open = 0, shown = 0;
    for (int counter = 1; counter <= BAL_QUESTIONS; counter++) {
        const uint8_t *slot = slots + (counter - 1) * BAL_QSLOT;
        char question[BAL_QTEXT];
        slot_text(slot, question);
        qmeta m;
        slot_meta(slot, nullptr, &m);
        if (!question[0] || slot_closed(slot) || !meta_visible(&m) || meta_closed(&m, plat_time()))
            continue;
        open++;
        if (const char *why = novote()) {  // before voted(): a blank record holds no name either
            bputs(why);
            return;
        }
        // on a local disk the look is the question screen's read of the
        // caller's record, kept open for it
        int readable = 0;
        if (ballotremote ? voted_ahead[counter - 1]
                         : (readable = read_ans_file(counter)) == 0 && answered()) {
            close_ans_file();
            continue;
        }
        shown++;
        if (vote_question(counter, ballotremote ? nullptr : &readable) < 0)
            return;
    }
    walkended(open, shown);
}

void sysop()
{
    for (;;) {
        if (!showscreen(SCR_SYSOP)) {
            bputx(TX_SYSOPMENU);
            if (cfg_found)
                bputx(TX_SYSOPEDIT);
            bputx(TX_SYSOPQUIT);
        }
        snprintf(sysop_choice, sizeof sysop_choice, "%s", cfg_found ? "AQDE" : "AQD");
        int key = getkeys(sysop_choice, 0);
        if (key == 'A') {
            if (view_question() == 0) {
                bputx(TX_ALLFREE);
            }
            add_question();
        } else if (key == 'D') {
            if (view_question() > 0) {
                delete_question();
            } else {
                bputx(TX_NONETODELETE);
            }
        } else if (key == 'E') {
            if (view_question() > 0)
                edit_question();
        } else if (key == 'Q') {
            return;
        }
    }
}
