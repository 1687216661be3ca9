"""The results page, tallyhold-admin report --format html, as a visitor's
browser shows it: Debian's headless Chromium loads the page from a file://
URL; the DOM it built holds each question's answers, counts, percentages,
totals and state as the ballot files hold them, markup typed into a text
stays text, and a screenshot shows each bar as long as its percentage."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib
from html.parser import HTMLParser

from test_admin import AdminCase

CHROMIUM = shutil.which("chromium")

# colours of the page's bars: the filled part and the rest of the track
FILL = (0x15, 0x65, 0xC0)
TRACK = (0xE4, 0xE4, 0xE4)

# question 2's texts try to break out of the page's markup
Q2 = "Tags: <b>bold</b> & \"quotes\" 'too'?"
Q2_ANSWERS = ["</td><script>alert(1)</script>", "a & b", "Plain"]


def chromium(*args, profile):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses to run as root without it
    run = subprocess.run([CHROMIUM] + flags + list(args), stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError("chromium failed: %s" % run.stderr.decode(errors="replace")[-2000:])
    return run.stdout


class Questions(HTMLParser):
    """Each section of the page as a dict: its heading, who asked and when
    with its state, its
    answer rows (number, text, count, percent, the bar's style) and its total
    row; and every element's name and attributes, to look for what a page
    standing alone must not have."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.questions, self.tags, self.where = [], [], []
        self.cell = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.append((tag, a))
        cls = a.get("class", "")
        if tag == "section":
            self.questions.append({"id": a.get("id"), "heading": "", "state": "", "rows": [],
                                   "total": None})
        elif tag in ("h2", "tbody", "tfoot") or (tag == "span" and (cls.split() or [""])[0] in
                                                 ("state", "asked")):
            self.where.append(tag)
        elif tag == "p" and cls == "held":
            self.where.append(tag)
            self.questions[-1]["held"] = ""
        elif tag == "tr" and self.where and self.where[-1] == "tbody":
            self.questions[-1]["rows"].append([])
        elif tag == "tr" and self.where and self.where[-1] == "tfoot":
            self.questions[-1]["total"] = []
        elif tag == "td":
            self.cell = ""
        elif tag == "div" and "style" in a and self.cell is not None:
            self.cell = a["style"]

    def handle_endtag(self, tag):
        if tag in ("h2", "tbody", "tfoot", "span", "p") and self.where and \
                (self.where[-1] == tag or (tag == "span" and self.where[-1] == "span")):
            self.where.pop()
        elif tag == "td" and self.cell is not None:
            q = self.questions[-1]
            (q["rows"][-1] if self.where[-1] == "tbody" else q["total"]).append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        elif self.where and self.where[-1] == "h2":
            self.questions[-1]["heading"] += data
        elif self.where and self.where[-1] == "span":
            self.questions[-1]["state"] += data
        elif self.where and self.where[-1] == "p":
            self.questions[-1]["held"] += data


def png_pixels(data):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG, as
    Chromium writes its screenshots."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    bpp = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up, corner = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else corner)) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def bars(rows):
    """The bars of a screenshot, top to bottom, as (filled, track) pixel
    lengths, measured along the middle row of each."""
    found, run = [], []
    for y, row in enumerate(rows):
        if any(p in (FILL, TRACK) for p in row):
            run.append(y)
            continue
        if run:
            found.append(rows[run[len(run) // 2]])
            run = []
    out = []
    for row in found:
        fill, track = row.count(FILL), row.count(TRACK)
        if fill + track > 50:  # a bar, not a stray pixel of that grey
            out.append((fill, fill + track))
    return out


@unittest.skipUnless(CHROMIUM, "chromium is not installed (tools/deps.sh installs it as root)")
class ResultsPage(AdminCase):
    def setUp(self):
        self.bbs_ = self.bbs()
        self.small_ballot(self.bbs_)  # question 1 open, 3 closed
        self.assertEqual(self.ok(self.bbs_, "add", "--number", "2", Q2, *Q2_ANSWERS), b"2\n")
        for user, answer in ((1, 1), (2, 2), (3, 2)):
            self.put_voter(self.bbs_, 2, user, "User %d" % user, answer)
        self.put_counts(self.bbs_, 2, [1, 2, 0])
        self.ok(self.bbs_, "set", "2", "--author", "Ana <Sousa>", "--added", "2026-03-01",
                "--write-ins")
        self.tmp = tempfile.mkdtemp(prefix="tallyhold-web-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.page = os.path.join(self.tmp, "vote.html")
        with open(self.page, "wb") as f:
            f.write(self.ok(self.bbs_, "report", "--format", "html"))

    def load(self, *args):
        return chromium(*args, "file://" + self.page, profile=os.path.join(self.tmp, "profile"))

    def test_dom_holds_the_ballot(self):
        dom = Questions()
        dom.feed(self.load("--dump-dom").decode("utf-8"))
        want = [
            ("q1", "1. Which editor do you use?", "Open",
             [["1", "vi", "3", "75%", "width: 75%"], ["2", "emacs", "1", "25%", "width: 25%"],
              ["3", "nano, of course", "0", "0%", "width: 0%"]], ["", "Total", "4", "4 voters"]),
            ("q2", "2. " + Q2, "Asked by Ana <Sousa> on 2026-03-01; write-insOpen",
             [["1", Q2_ANSWERS[0], "1", "33%", "width: 33%"],
              ["2", "a & b", "2", "66%", "width: 66%"], ["3", "Plain", "0", "0%", "width: 0%"]],
             ["", "Total", "3", "3 voters"]),
            ("q3", "3. Café, thé or ½ and ½?", "Closed",
             [["1", "Café", "1", "33%", "width: 33%"], ["2", "Thé", "2", "66%", "width: 66%"],
              ["3", '"Both", please', "0", "0%", "width: 0%"]], ["", "Total", "3", "3 voters"]),
        ]
        got = [(q["id"], q["heading"], q["state"], q["rows"], q["total"]) for q in dom.questions]
        self.assertEqual(got, want)
        # the page stands alone: no script (the one typed in stayed text), no
        # file fetched beside it
        names = [t for t, _ in dom.tags]
        self.assertNotIn("script", names)
        self.assertFalse([(t, a) for t, a in dom.tags
                          if t in ("link", "img", "iframe", "object") or "src" in a or "href" in a])

    def test_page_keeps_back_what_the_door_does(self):
        """Results once voted wait for the close on a page nobody logs on to;
        a question with a level is left out but for that level, and --all
        is the sysop's page with everything."""
        self.ok(self.bbs_, "set", "1", "--results", "voted")
        self.ok(self.bbs_, "set", "2", "--level", "20")
        self.ok(self.bbs_, "set", "3", "--results", "closed")  # closed: shown
        pages = {}
        for name, args in (("callers", []), ("level20", ["--level", "20"]), ("all", ["--all"])):
            with open(self.page, "wb") as f:
                f.write(self.ok(self.bbs_, "report", "--format", "html", *args))
            dom = Questions()
            dom.feed(self.load("--dump-dom").decode("utf-8"))
            pages[name] = {q["id"]: (q["rows"], q["total"], q.get("held")) for q in dom.questions}
        held = ([["1", "vi"], ["2", "emacs"], ["3", "nano, of course"]], None,
                "Results once voting has closed")
        q3 = ([["1", "Café", "1", "33%", "width: 33%"], ["2", "Thé", "2", "66%", "width: 66%"],
               ["3", '"Both", please', "0", "0%", "width: 0%"]], ["", "Total", "3", "3 voters"], None)
        self.assertEqual(pages["callers"], {"q1": held, "q3": q3})
        self.assertEqual(sorted(pages["level20"]), ["q1", "q2", "q3"])
        self.assertEqual(pages["level20"]["q1"], held)
        self.assertEqual(pages["all"]["q1"][1:], (["", "Total", "4", "4 voters"], None))
        self.assertEqual(pages["all"]["q2"][1], ["", "Total", "3", "3 voters"])

    def test_screenshot_shows_the_bars(self):
        shot = os.path.join(self.tmp, "shot.png")
        self.load("--window-size=900,1600", "--hide-scrollbars", "--screenshot=" + shot)
        with open(shot, "rb") as f:
            _, _, rows = png_pixels(f.read())
        got = bars(rows)
        pcts = [75, 25, 0, 33, 66, 0, 33, 66, 0]
        self.assertEqual(len(got), len(pcts), got)
        tracks = {track for _, track in got}
        self.assertLessEqual(max(tracks) - min(tracks), 2, got)  # one width for every bar
        for (fill, track), pct in zip(got, pcts):
            self.assertAlmostEqual(fill / track * 100, pct, delta=2, msg=(fill, track, pct))


if __name__ == "__main__":
    unittest.main()
