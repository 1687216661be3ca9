"""ballotlg.dat, the league file, written byte by byte from its layout for
the door's tests (the sysop's tool writes it for real), and the question
slot's bytes 95-96 that name a question's record."""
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
