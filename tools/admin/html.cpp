// report --format html: the results as one web page, for a web server's
// folder (cron writes it aside and renames it into place).
//
// The page stands alone: UTF-8, its style inline, no script, no image and
// no link to any other file, so it can be copied anywhere and shows the
// same. Every text from the ballot files is turned into UTF-8 as in the
// other reports and then escaped, so a question cannot put markup into the
// page. A bar is a box whose width is the answer's percentage, the one
// printed beside it. A question's state is its mark or its closing date.
// A question whose counts are kept back from callers (report.cpp) lists its
// answers alone and says when the results come.
#include <cstdio>
#include <ctime>

#include "admin.h"
#include "platform.h"

static const char HEAD[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Voting results</title>\n"
    "<style>\n"
    "body { font-family: system-ui, sans-serif; max-width: 46em; margin: 1em auto;"
    " padding: 0 1em; color: #222; background: #fff; }\n"
    "h1 { font-size: 1.6em; margin-bottom: 0.2em; }\n"
    "p.updated { color: #666; margin-top: 0; }\n"
    "section { border-top: 1px solid #ccc; padding: 0.6em 0 1em; }\n"
    "h2, h3 { font-size: 1.15em; margin: 0.3em 0; }\n"
    "section.past > h2 { font-size: 1.4em; }\n"
    "p.about { color: #555; margin: 0.2em 0 0.6em; }\n"
    ".state { font-weight: bold; padding: 0 0.4em; border-radius: 0.3em; }\n"
    ".open { color: #fff; background: #2e7d32; }\n"
    ".closed { color: #fff; background: #a33; }\n"
    "table { border-collapse: collapse; width: 100%; }\n"
    "td, th { padding: 0.15em 0.4em; text-align: left; vertical-align: middle; }\n"
    "th { font-weight: normal; color: #666; border-bottom: 1px solid #ddd; }\n"
    "td.n, td.count, td.pct, th.num { text-align: right; white-space: nowrap;"
    " font-variant-numeric: tabular-nums; }\n"
    "td.bar { width: 40%; }\n"
    "div.bar { height: 1em; background: #e4e4e4; border-radius: 0.2em; overflow: hidden;"
    " print-color-adjust: exact; -webkit-print-color-adjust: exact; }\n"
    "div.bar > div { height: 100%; background: #1565c0; }\n"
    "tfoot td { border-top: 1px solid #ddd; font-weight: bold; }\n"
    "p.held { color: #8a5a00; margin: 0.4em 0 0; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<h1>Voting results</h1>\n";

// A UTF-8 text with the five characters that mean something in HTML, in a
// text or in an attribute's value, written as references.
static void htmltext(const char *s)
{
    for (; *s; s++) {
        switch (*s) {
        case '&': fputs("&amp;", stdout); break;
        case '<': fputs("&lt;", stdout); break;
        case '>': fputs("&gt;", stdout); break;
        case '"': fputs("&quot;", stdout); break;
        case '\'': fputs("&#39;", stdout); break;
        default: putchar(*s);
        }
    }
}

// when the page was made, in local time, so a visitor knows how fresh it is
static void updated()
{
    char when[40];
    showdate((uint32_t)plat_time(), true, when, sizeof when);
    printf("<p class=\"updated\">As of %s</p>\n", when);
}

static void html_answer(const result &r, const answerline &a)
{
    int pct = percent(a.count, r.total);
    printf("<tr><td class=\"n\">%d</td><td class=\"text\">", a.number);
    htmltext(u8(a.text).s);
    printf("</td><td class=\"count\">%d</td><td class=\"pct\">%d%%</td>", a.count, pct);
    printf("<td class=\"bar\"><div class=\"bar\"><div style=\"width: %d%%\"></div></div></td>"
           "</tr>\n",
           pct);
}

static void html_question(const result &r)
{
    if (r.serial)
        printf("<section class=\"question\" id=\"p%u\">\n<h3>%u. ", (unsigned)r.serial,
               (unsigned)r.serial);
    else
        printf("<section class=\"question\" id=\"q%d\">\n<h2>%d. ", r.number, r.number);
    htmltext(u8(r.text).s);
    printf("</h%d>\n<p class=\"about\">", r.serial ? 3 : 2);
    if (r.serial) {
        char day[40];
        showdate(r.archived, false, day, sizeof day);
        printf("<span class=\"archived\">Question %d, archived %s</span> ", r.number, day);
    }
    if (r.hasmeta) {
        char line[ABOUT];
        about(r, line, sizeof line);
        printf("<span class=\"asked\">");
        htmltext(line);
        printf("</span> ");
    }
    if (r.league) {
        char line[ABOUT];
        leagueline(r, !r.held, line, sizeof line);
        printf("<span class=\"league\">");
        htmltext(u8(line).s);
        printf("</span> ");
    }
    if (r.closed)
        printf("<span class=\"state closed\">Closed</span>");
    else
        printf("<span class=\"state open\">Open</span>");
    if (r.held) {
        // the answers without a count, percentage, bar or total
        printf("</p>\n<table>\n<thead><tr><th class=\"num\">#</th><th>Answer</th></tr></thead>\n"
               "<tbody>\n");
        for (const answerline &a : r.answers) {
            printf("<tr><td class=\"n\">%d</td><td class=\"text\">", a.number);
            htmltext(u8(a.text).s);
            printf("</td></tr>\n");
        }
        printf("</tbody>\n</table>\n<p class=\"held\">%s</p>\n</section>\n", HELD);
        return;
    }
    printf("</p>\n<table>\n<thead><tr><th class=\"num\">#</th><th>Answer</th>"
           "<th class=\"num\">Votes</th><th class=\"num\">%%</th><th></th></tr></thead>\n"
           "<tbody>\n");
    for (const answerline &a : r.answers)
        html_answer(r, a);
    printf("</tbody>\n<tfoot><tr><td></td><td>Total</td><td class=\"count\">%ld</td>"
           "<td class=\"voters\" colspan=\"2\">%d %s%s</td></tr></tfoot>\n</table>\n</section>\n",
           (long)r.total, r.voters, plural(r.voters, "voter", "voters"), r.league ? " here" : "");
}

void report_html(const std::vector<result> &rs, const std::vector<result> *past)
{
    fputs(HEAD, stdout);
    updated();
    if (rs.empty())
        printf("<p class=\"none\">There are no questions</p>\n");
    for (const result &r : rs)
        html_question(r);
    if (past) {
        printf("<section class=\"past\" id=\"past\">\n<h2>Past polls</h2>\n");
        if (past->empty())
            printf("<p class=\"none\">There are no past polls</p>\n");
        for (const result &r : *past)
            html_question(r);
        printf("</section>\n");
    }
    printf("</body>\n</html>\n");
}
