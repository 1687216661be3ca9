"""ballotlg.dat, the league file, written byte by byte from its layout for
the door's tests and read back for the tool's (the sysop's tool writes it
for real), and the question slot's bytes 95-96 that name a question's
record."""
import struct
import zlib

from layout import qoff

LG_HEAD, LG_REC = 64, 160
QLEAGUE = 95                       # slot bytes 95-96: the record's index + 1
LS_FREE, LS_ACTIVE, LS_PENDING, LS_REFUSED, LS_WITHDRAWN = range(5)
LF_ORIGIN, LF_CLOSED = 1, 2


def header(records, league=b"fsxpoll", sequence=0, serial=1):
    return (b"THLG" + struct.pack("<HHHHIQI", 1, LG_HEAD, LG_REC, 0, records, sequence, serial)
            + league.ljust(16, b"\0") + bytes(20))


def record(number, state=LS_ACTIVE, flags=0, origin=(21, 1, 100, 0), serial=1, revision=1,
           board=b"", answers=2, boards=0, oldest=0, newest=0, counts=(), closes=0):
    """One record with its CRC over bytes 0-155."""
    counts = list(counts) + [0] * (20 - len(counts))
    body = (struct.pack("<BBH4HII", state, flags, number, *origin, serial, revision)
            + board.ljust(41, b"\0")[:41] + struct.pack("<BHII", answers, boards, oldest, newest)
            + struct.pack("<20i", *counts) + struct.pack("<I", closes))
    assert len(body) == 156
    return body + struct.pack("<I", zlib.crc32(body))


def league_file(*records, league=b"fsxpoll"):
    return header(len(records), league) + b"".join(records)


def put_league(qn, n, index_plus1):
    """Question n's slot in the bytearray of ballotqn.dat names record index_plus1 - 1."""
    qn[qoff(n) + QLEAGUE:qoff(n) + QLEAGUE + 2] = struct.pack("<H", index_plus1)


RECORD_FORMAT = "<BBH4HII41sBHII20iI"  # bytes 0-155 of a record; its CRC-32 follows


def league_records(data):
    """Every record of the bytes of ballotlg.dat as a dict: state, flags,
    number, origin (zone, net, node, point), serial, revision, board,
    answers, boards, oldest, newest, counts (20), closes."""
    out = []
    for off in range(LG_HEAD, len(data) - LG_REC + 1, LG_REC):
        v = struct.unpack_from(RECORD_FORMAT, data, off)
        out.append(dict(state=v[0], flags=v[1], number=v[2], origin=tuple(v[3:7]), serial=v[7],
                        revision=v[8], board=v[9].rstrip(b"\0"), answers=v[10], boards=v[11],
                        oldest=v[12], newest=v[13], counts=list(v[14:34]), closes=v[34]))
    return out
