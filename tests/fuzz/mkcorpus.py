#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into tests/fuzz/corpus: a few
ordinary inputs each, laid out as the targets cut them (fuzzkit.h: every
part but the last preceded by its 2-byte little-endian length). Run it again
after changing a target's input layout; libFuzzer grows its own corpus from
these in `make fuzz` (in build-fuzz/, not kept)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def cut(*parts):
    out = b""
    for p in parts[:-1]:
        out += struct.pack("<H", len(p)) + p
    return out + parts[-1]


def save(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def node(status, useron=0, misc=0, action=0, connection=0, aux=0, errors=0):
    return struct.pack("<BBBHHHHI", status, errors, action, useron, connection, misc, aux, 0)


def names(*users):
    return b"".join(u.encode().ljust(25, b"\3") + b"\r\n" for u in users)


NAMES = names("Orla Venn", "Tamsin Roke", "Bram Okafor", "")
NODES = node(3, 1) + node(3, 2, 0x0010, 8, 2400, 1) + node(4, 3, 0x0805) + node(0)


def drop(level=10, term=b"Y", xtrns=(b"Tally", b"Chess"), com=b"0"):
    lines = [b"Orla Venn", b"Tallyhold Demo BBS", b"Orla Venn", b"The Guru", b"./", b"./",
             b"4", b"1", b"3600", term, b"24", b"5000", b"%d" % level, b"10", b"04/12/71",
             b"F", b"1", b"555-555-0142", com, b"0", b"0", b"0", b"N", b"N", b"AT&F", b"ATS0=0",
             b"ATH0", b"ATDT", b"ATH1M0", b"ATA", b"0", b"%d" % len(xtrns)] + list(xtrns) + \
            [b"A", b"", b"", b"", b"6D0B8B84"]
    return b"\r\n".join(lines) + b"\r\n\x1a"


# start-up: which drop file (0 XTRN.DAT, 1 DOOR32.SYS, 2 DOOR.SYS, 3
# DORINFO1.DEF), then the drop file, USER/NAME.DAT, NODE.DAB, INTRSBBS.DAT, keys
def lines(*ls):
    return b"\r\n".join(ls) + b"\r\n"


DOOR32 = lines(b"0", b"0", b"38400", b"Tallyhold Demo BBS", b"1", b"Orla Venn", b"Orla", b"10", b"60",
               b"1", b"1")
DOORSYS = lines(b"COM0:", b"38400", b"8", b"1", b"38400", b"Y", b"Y", b"Y", b"Y", b"Orla Venn",
                b"Harbour Town", b"555-0142", b"555-0143", b"", b"10", b"12", b"01/01/99", b"3600",
                b"60", b"GR", b"24", b"N", b"", b"", b"", b"1")
DORINFO = lines(b"Tallyhold Demo BBS", b"The", b"Sysop", b"COM0", b"38400 BAUD,N,8,1", b"0",
                b"Orla", b"Venn", b"Harbour Town", b"1", b"10", b"60")
save("startup", "caller", b"\0" + cut(drop(), NAMES, NODES, b"", b"\x15 \x15"))
save("startup", "sysop-override", b"\0" + cut(drop(95, b"M", ()), NAMES, NODES, b"1234\r\n", b""))
save("startup", "short", b"\0" + cut(b"Orla Venn\r\nBBS\r\n", names("Orla Venn"), node(3, 1), b"", b""))
save("startup", "door32", b"\1" + cut(DOOR32, NAMES, NODES, b"", b"\x15"))
save("startup", "doorsys", b"\2" + cut(DOORSYS, NAMES, NODES, b"", b""))
save("startup", "dorinfo", b"\3" + cut(DORINFO, NAMES, NODES, b"", b""))

# the door: setting, ballotqn, ballotan, ballottl, ans1, ans2, NODE.DAB,
# 0001.MSG, N001.MSG, N001.IXB, keys. The ballot files are cut short after
# the questions they hold, as the door reads short files (what lies past the
# end is empty) and keeps the inputs small.
QN = bytearray(200)
QN[0:6] = b"Best?\0"
QN[100:107] = b"Other?\0"
AN = bytearray(3000)
AN[0:4] = b"Red\0"
AN[76:82] = b"Green\0"
AN[1500:1504] = b"Yes\0"
TL = bytearray(80)
TL[0:4] = struct.pack("<hh", 3, 1)
ANS1 = bytearray(94)
ANS2 = bytearray(141)
ANS2[47:47 + 13] = b"Tamsin Roke\0\0"
ANS2[47 + 45:47 + 47] = struct.pack("<h", 1)
MYNODE = node(3, 1, 0x0808) + node(3, 2) + node(3, 3)
CALLER = bytes([10, 3, 24, 1, 0, 0, 3])  # user 1 on node 1, whose flags are up
SYSOP = bytes([99, 0, 6, 1, 0, 0, 3])
door = lambda setting, keys, msg=b"", nmsg=b"", ixb=b"": cut(
    setting, bytes(QN), bytes(AN), bytes(TL), bytes(ANS1), bytes(ANS2), MYNODE, msg, nmsg, ixb, keys)
save("door", "vote", door(CALLER, b"V1\r2 2\rQ", b"Hello from node 2\r\n"))
save("door", "new-vote", door(CALLER, b"N1 \x15 Q", b"", b"old\r\nnew\r\n", b"\4\0\0\0"))
save("door", "sysop-add-delete", door(SYSOP, b"SA5\rFive?\rA\rB\r\rSD2\ry Q"))
save("door", "message", door(CALLER, b"\x10" b"2Hi there\r\x10A\x01hAll\rQ"))
save("door", "first-run", cut(CALLER, b"", b"", b"", b"", b"", b"", b"", b"", b"", b"V\rQ"))

# the line editor: setting (maxlen, mode low, mode high, ANSI, lines, carried
# length), the text in the buffer, the carried word, keys
def edit(maxlen, mode, ansi, lines, pre, carry, keys):
    setting = bytes([maxlen, mode & 0xFF, mode >> 8, ansi, lines, len(carry)])
    return cut(setting, pre, carry, keys)


KM_CAPWORDS, KM_WORDWRAP, KM_MSGTEXT, KM_FIELD, KM_PREFILL, KM_EMPTYEXIT = 2, 8, 0x10, 0x40, 0x80, 0x100
save("getstr", "plain", edit(70, KM_FIELD, 1, 1, b"", b"", b"Hello\x02\x1f X\x06\x19\r"))
save("getstr", "wrap", edit(20, KM_WORDWRAP | KM_MSGTEXT, 1, 3, b"", b"", b"the quick brown foxes jump\r"))
save("getstr", "prefill", edit(10, KM_PREFILL | KM_CAPWORDS, 0, 1, b"abc", b"", b"\b\x17de f\tg\x16"))
save("getstr", "codes", edit(30, KM_MSGTEXT | KM_EMPTYEXIT, 1, 2, b"", b"car", b"\x01hx\x1b[C\x1b[D\x12\x18\r"))

# the polls: setting (level, terminal, rows, user number low and high),
# tallyhold.ini, ballotqn, ballotan, ballottl, ans1, ans2, ans3, keys. The
# caller is user 1, "Fuzz Caller"; question 1 takes write-ins and shows its
# results once voted, question 2 lets him change the vote he gave, question 3
# is his own, question 4 is for level 50 and up, question 5 closed on its
# date. Dates lie far from today either way, so the seeds keep their meaning.
QX_META, QO_WRITEINS, QO_CHANGES = 1, 0x01, 0x02
RV_VOTED, RV_CLOSED = 1, 2
OPEN_UNTIL, CLOSED_SINCE, ADDED = 4000000000, 1000000000, 1700000000


def poll(qn, an, number, text, answers, author=0, authorname=b"", closes=0, level=0, options=0,
         edits=0):
    at = (number - 1) * 100
    qn[at:at + len(text) + 1] = text + b"\0"
    qn[at + 77:at + 91] = struct.pack("<BHIIBBB", QX_META, author, ADDED, closes, level, options,
                                      edits)
    block = (number - 1) * 1500
    for k, a in enumerate(answers):
        an[block + k * 76:block + k * 76 + len(a) + 1] = a + b"\0"
    name = authorname.ljust(45, b"\0")
    for k in range(15):
        an[block + k * 76 + 73:block + k * 76 + 76] = name[k * 3:k * 3 + 3]


def voter(user, name, answer):
    rec = bytearray(47 * user)
    rec[(user - 1) * 47:(user - 1) * 47 + len(name)] = name
    rec[(user - 1) * 47 + 45:(user - 1) * 47 + 47] = struct.pack("<h", answer)
    return bytes(rec)


PQN = bytearray(500)
PAN = bytearray(6000 + 200)
poll(PQN, PAN, 1, b"Best bird?", [b"Robin", b"Wren"], 2, b"Tamsin Roke", OPEN_UNTIL, 0,
     QO_WRITEINS | RV_VOTED << 2)
poll(PQN, PAN, 2, b"Tea or coffee?", [b"Tea", b"Coffee", b"Neither"], 0, b"", 0, 0,
     QO_CHANGES | RV_CLOSED << 2)
poll(PQN, PAN, 3, b"My own question", [b"Yes", b"No"], 1, b"Fuzz Caller", OPEN_UNTIL, 0,
     QO_WRITEINS | QO_CHANGES, 3)
poll(PQN, PAN, 4, b"For the board only", [b"Aye", b"Nay"], 0, b"", 0, 50)
poll(PQN, PAN, 5, b"Closed by its date", [b"Early", b"Late"], 2, b"Tamsin Roke", CLOSED_SINCE)
PTL = bytearray(200)
PTL[40:46] = struct.pack("<hhh", 4, 1, 0)
PTL[160:164] = struct.pack("<hh", 2, 5)
PANS2 = voter(1, b"Fuzz Caller", 1)
INI = b"""; a sysop's settings
[callers]
add = yes
level = 10
open_limit = 3

[questions]
write_ins = yes
changes = yes
results = voted

[results]
style = bars

[log]
file = tallyhold.log
answers = yes
"""
BROKEN_INI = b"""[callers]
add = perhaps
level = 300
open_limit
[questions
results = sometimes
[nowhere]
key = value
[log]
file = ../../outside.log
"""
PCALLER = bytes([10, 3, 24, 1, 0])
PSYSOP = bytes([99, 3, 24, 1, 0])
polls = lambda setting, ini, keys: cut(
    setting, ini, bytes(PQN), bytes(PAN), bytes(PTL), b"", PANS2, b"", keys)
save("polls", "write-in", polls(PCALLER, INI, b"V1\rWparrot \r\rQ"))
save("polls", "change", polls(PCALLER, INI, b"V2\r3\r\rQ"))
save("polls", "own-mend", polls(PCALLER, INI, b"V3\rE2\r\b\bMaybe\r\r3\rC\r\rQ"))
save("polls", "own-delete", polls(PCALLER, INI, b"V3\rDy\rQ"))
save("polls", "caller-add", polls(PCALLER, INI, b"AWhich day?\rMonday\rFriday\r\rY2099-12-31\rQ"))
save("polls", "new-walk", polls(PCALLER, INI, b"N1\rQQ"))
save("polls", "sysop-edit", polls(PSYSOP, INI, b"SE4\r1\r\b\b\bYes\r\rQV4\r1\r\rQ"))
save("polls", "broken-ini", polls(PCALLER, BROKEN_INI, b"V5\r\rV1\r1\r\rQ"))
save("polls", "no-ini", polls(PCALLER, b"", b"V1\r2\r\rQ"))
save("polls", "plain-ansi-less", polls(bytes([10, 0, 0, 1, 0]), b"[results]\nstyle = plain\n",
                                       b"V\r1\r1\rQ"))


# league packets without their signature (the target signs them): a report
# and a question unit, from 21:1/101 to 21:1/100 of the league "autumn"
def addr(zone, net, node, point=0):
    return struct.pack("<4H", zone, net, node, point)


def unit(kind, body):
    return struct.pack("<B3xI", kind, len(body)) + body + bytes(32)


def packet(units, league=b"autumn", version=1):
    body = b"".join(units)
    return (b"THLP" + struct.pack("<HH", version, 64) + league.ljust(16, b"\0") +
            addr(21, 1, 101) + addr(21, 1, 100) + struct.pack("<QIII4x", 9, 1800000000,
                                                              len(units), len(body)) + body)


REPORT = unit(1, addr(21, 1, 101) + struct.pack("<QIH", 9, 1800000000, 2) +
              addr(21, 1, 100) + struct.pack("<IBB3i", 1, 3, 0, 4, 0, 12) +
              addr(21, 1, 101) + struct.pack("<IBB2i", 2, 2, 1, 0, 0))
QUESTION = unit(2, addr(21, 1, 100) + struct.pack("<IIBBBBII", 1, 2, 0, 0x06, 3, 20, 1799000000,
                                                  0) +
                b"Harbour Hub".ljust(41, b"\0") + b"Which season?".ljust(76, b"\0") +
                b"".join(a.ljust(73, b"\0") for a in (b"Spring", b"Summer", b"Autumn")))
save("league", "report-and-question", packet([REPORT, QUESTION]))
save("league", "report", packet([REPORT]))
save("league", "empty", packet([]))
save("league", "future", packet([REPORT], version=7))
