"""The file layouts the Python tests and benchmarks read and write, stated
once and on their own, from the formats rather than from the C++ headers, so
that a layout slip in the code shows as a difference.

Every record has a fixed place; numbers are little-endian with no gaps; text
fields are padded with NUL bytes.
"""
import struct

# ---- the ballot files, in the door's own directory -----------------------------
QUESTIONS, ANSWERS = 100, 20

QSLOT, QTEXT = 100, 76                # ballotqn.dat: a slot a question; 75 characters and NUL
QMARK, QM_CLOSED = 76, 0x01           # the slot's mark byte after the text: closed to votes
ABLOCK, ASLOT, ATEXT = 1500, 76, 73   # ballotan.dat: a block a question; 72 characters and NUL
TREC = 40                             # ballottl.dat: the 20 signed 16-bit counts of a question
VREC, VNAME, VOTERS = 47, 45, 200     # voter file ansN: the name, then the 16-bit answer

QSIZE, ASIZE, TSIZE = QUESTIONS * QSLOT, QUESTIONS * ABLOCK, QUESTIONS * TREC
VSIZE = VOTERS * VREC                 # a voter file as the door creates it
BALLOT_FILES = (("ballotqn.dat", QSIZE), ("ballotan.dat", ASIZE), ("ballottl.dat", TSIZE))


# what a question keeps beyond its text (with a settings file): the slot's
# bytes 77-99, and the asker's name three bytes after each of answers 1-15
QMETA, QX_META = 77, 1
QMETA_FORMAT = "<BHIIBB"              # layout mark, author, added, closes, level, options
QO_WRITEINS, QO_CHANGES = 0x01, 0x02
RV_ALWAYS, RV_VOTED, RV_CLOSED = 0, 1, 2  # results visibility, bits 2-3 of the options
ASPARE, NAMESLOTS = 73, 15


def meta_of(qn, an, n):
    """(author, name, added, closes, level, options) of question n, from the
    bytes of ballotqn.dat and ballotan.dat; None when it has none."""
    mark, author, added, closes, level, options = struct.unpack_from(QMETA_FORMAT, qn, qoff(n) + QMETA)
    if mark != QX_META:
        return None
    name = b"".join(an[aoff(n, k) + ASPARE:aoff(n, k) + ASLOT] for k in range(1, NAMESLOTS + 1))
    return author, name.split(b"\0")[0], added, closes, level, options


def put_meta(qn, an, n, author=0, name=b"", added=0, closes=0, level=0, options=0):
    """Writes question n's metadata into bytearrays of the two files."""
    rec = struct.pack(QMETA_FORMAT, QX_META, author, added, closes, level, options)
    qn[qoff(n) + QMETA:qoff(n) + QMETA + len(rec)] = rec
    name = field(name, NAMESLOTS * 3)
    for k in range(1, NAMESLOTS + 1):
        an[aoff(n, k) + ASPARE:aoff(n, k) + ASLOT] = name[(k - 1) * 3:k * 3]


def qoff(n):
    """Offset of question n's slot in ballotqn.dat (n from 1)."""
    return (n - 1) * QSLOT


def aoff(n, k):
    """Offset of answer k of question n in ballotan.dat (both from 1); the
    field of answer 20 runs past its block."""
    return (n - 1) * ABLOCK + (k - 1) * ASLOT


def toff(n):
    return (n - 1) * TREC


def voff(user):
    return (user - 1) * VREC


def field(text, width):
    """A text field of `width` bytes: at most width - 1 characters and NUL padding."""
    data = text.encode("latin-1") if isinstance(text, str) else text
    data = data[:width - 1]
    return data + bytes(width - len(data))


def counts_of(tl, n):
    """The 20 counts of question n, from the bytes of ballottl.dat."""
    return list(struct.unpack_from("<20h", tl, toff(n)))


def counts_record(counts):
    """A count record; missing counts are 0."""
    return struct.pack("<20h", *(list(counts) + [0] * (ANSWERS - len(counts))))


def voter_of(data, user):
    """(name, answer) of one user's record, from the bytes of a voter file."""
    rec = data[voff(user):voff(user) + VREC]
    return rec[:VNAME].split(b"\0")[0], struct.unpack("<h", rec[VNAME:VREC])[0]


def voter_record(name, answer):
    return field(name, VNAME) + struct.pack("<h", answer)


# ---- the host's files -----------------------------------------------------------
# NODE.DAB in the control directory: a 15-byte record a node, node 1 first
NODE_FIELDS = ("status", "errors", "action", "useron", "connection", "misc", "aux", "extaux")
NODE_FORMAT = "<BBBHHHHI"
NODE_SIZE = struct.calcsize(NODE_FORMAT)


def node_of(dab, number):
    """Node record `number` as a dict of its fields, from the bytes of NODE.DAB."""
    return dict(zip(NODE_FIELDS, struct.unpack_from(NODE_FORMAT, dab, (number - 1) * NODE_SIZE)))


# USER/NAME.DAT in the data directory: a record a user number (from 1), the
# name padded with ETX to 25 or 30 bytes, then CR LF
def name_record(name, name_len):
    data = name.encode("latin-1")[:name_len]
    return data + b"\x03" * (name_len - len(data)) + b"\r\n"


# ---- the league file, ballotlg.dat beside the ballot files ------------------------
# a 64-byte header ("THLG", version, sizes, records, the board's sequence, the
# next serial, the league's name), then 160-byte records; the slot's bytes
# 95-96 hold a league question's record index + 1
LG_HEAD, LG_REC, QLEAGUE = 64, 160, 95
LG_FORMAT = "<BBH4HII41sBHII20iI"     # bytes 0-155 of a record; its CRC-32 follows


def league_records(data):
    """Every record of ballotlg.dat as a dict: state, flags, number, origin
    (zone, net, node, point), serial, revision, board, answers, boards,
    oldest, newest, counts (20), closes."""
    out = []
    for off in range(LG_HEAD, len(data) - LG_REC + 1, LG_REC):
        v = struct.unpack_from(LG_FORMAT, data, off)
        out.append(dict(state=v[0], flags=v[1], number=v[2], origin=tuple(v[3:7]), serial=v[7],
                        revision=v[8], board=v[9].rstrip(b"\0"), answers=v[10], boards=v[11],
                        oldest=v[12], newest=v[13], counts=list(v[14:34]), closes=v[34]))
    return out
