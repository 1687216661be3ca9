// The door's menus: the main menu, the vote loop, the walk through every
// unanswered question, and the sysop menu.
#include <cstdio>
#include <cstring>

#include "door.h"
#include "doorkit.h"
#include "platform.h"
#include "polls.h"
#include "screens.h"

static char valid_keys[7];      // the main menu's keys: S only for a sysop, A where allowed, G
                                // with the hang-up key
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
void aborted()
{
    bputs("Aborted");
    outchar('\n');
}

void command_line()
{
    // S is taken only where it is shown, and so is A
    snprintf(valid_keys, sizeof valid_keys, "%s%s%s", is_sysop() ? "VNQS" : "VNQ",
             mayadd() ? "A" : "", hangupkey());
    do {
        outchar('\n');
        menulines();
        if (!showscreen(SCR_MENU)) {
            bputs("\1_\1y\1hKestrava Tallyhold : \1_\1r<V>\1_\1b\1hote \1_\1r<N>\1_\1b\1hew vote ");
            if (mayadd())
                bputs("\1_\1r<A>\1_\1b\1hdd a question ");
            menuhangup();
            bputs("\1_\1r<Q>\1_\1b\1huit");
            if (is_sysop())
                bputs("\1_\1r <S>\1_\1b\1hysop: ");
            else
                bputs(": ");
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
        else if (selected == 'G')
            hangup();
    } while (selected != 'Q');
}

void vote()
{
    if (view_question() == 0) {
        bputs("\1_\1r\1hThere are no questions available to vote on");
        return;
    }
    for (;;) {
        bputs("\1_\1y\1hQuestions with \1_\1r\1h* \1_\1y\1hbeside it are new");
        outchar('\n');
        bputs("\1_\1b\1hSelect question number to vote on (Q to quit): ");
        int number = getnum(BAL_QUESTIONS);
        if (number < 1) {
            aborted();
            return;
        }
        vote_question(number);
        view_question();
    }
}

const char NEED_NUMBER[] = "\1_\1rYou need a user number to vote\n";
const char NEED_NAME[] = "\1_\1rYou need a user name to vote\n";

// Why the caller can vote on no question at all, or null. His vote is kept
// under his user number and his name, and he needs both.
static const char *novote()
{
    if (user_number == 0)
        return NEED_NUMBER;
    if (!user_name[0])
        return NEED_NAME;
    return nullptr;
}

// With a settings file, a walk that found nothing to show says why; without
// one it goes back without a word, as it always has.
static void walkended(int open, int shown)
{
    if (!cfg_found || shown > 0)
        return;
    if (open == 0)
        bputs("\1_\1r\1hThere are no questions available to vote on");
    else
        bputs("\1_\1r\1hYou have voted on every question");
}

// Every question from 1 to 100 that holds a text, is open and that the
// caller has not answered, in turn, until he gives up at an answer prompt.
// A question whose voter file is missing counts as not answered. A caller
// who cannot vote is told so once, not at every question. The questions are
// read together first. The caller's record of each is looked at once before
// its question would be shown: on a local disk as the walk comes to it, so
// the first question is on the screen after one look; on a network file
// system all of them together first, in the time of one. A vote the caller
// cast meanwhile on another node is found under the vote's lock.
void new_vote()
{
    static uint8_t slots[BAL_QSIZE];
    static bool answered[BAL_QUESTIONS];
    get_questions(slots);
    if (ballotremote)
        voted_list(slots, answered);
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
        if (ballotremote ? answered[counter - 1] : voted(counter))
            continue;
        shown++;
        if (vote_question(counter) < 0)
            return;
    }
    walkended(open, shown);
}

void sysop()
{
    for (;;) {
        if (!showscreen(SCR_SYSOP)) {
            bputs("\1_\1y\1hSysop Menu: \1_\1r<A>\1_\1bdd new question "
                  "\1_\1r<D>\1_\1b\1helete question  ");
            if (cfg_found)
                bputs("\1_\1r<E>\1_\1b\1hdit question  ");
            bputs("\1_\1r<Q>\1_\1b\1huit:");
        }
        snprintf(sysop_choice, sizeof sysop_choice, "%s", cfg_found ? "AQDE" : "AQD");
        int key = getkeys(sysop_choice, 0);
        if (key == 'A') {
            if (view_question() == 0) {
                bputs("All questions are ready to be added");
                outchar('\n');
            }
            add_question();
        } else if (key == 'D') {
            if (view_question() > 0) {
                delete_question();
            } else {
                bputs("No questions to delete");
                outchar('\n');
            }
        } else if (key == 'E') {
            if (view_question() > 0)
                edit_question();
        } else if (key == 'Q') {
            return;
        }
    }
}
