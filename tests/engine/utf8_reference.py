#!/usr/bin/env python3
"""Writes random byte strings with Python's own UTF-8 decoding of each, for
the differential test of the UTF-8 reader.

  utf8_reference.py OUTPUT [COUNT]

One line per string: its bytes in hex ("-" when empty), then one token per
unit that the decoder found, in order:
  VALUE:LEN  a character, its scalar value in hex and its byte length
  !:LEN      an ill-formed sequence, replaced by one U+FFFD
  ?:LEN      a well-formed start that the end of the input cut off
The decoder replaces maximal subparts, so the lengths are those that the
Unicode Standard gives.
"""
import codecs
import random
import sys

# Bytes that sit on the edges of the well-formed ranges, and a few letters.
EDGES = [0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBB, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
         0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFE, 0xFF]


def random_text(rng):
    kind = rng.randrange(3)
    n = rng.randrange(25)
    if kind == 0:  # any bytes
        return bytes(rng.randrange(256) for _ in range(n))
    if kind == 1:  # edge bytes
        return bytes(rng.choice(EDGES) for _ in range(n))
    # well-formed characters of every length, some cut or broken
    out = bytearray()
    for _ in range(n // 3):
        v = rng.choice([rng.randrange(0x80), rng.randrange(0x80, 0x800), rng.randrange(0x800, 0x10000),
                        rng.randrange(0x10000, 0x110000), 0xFEFF])
        if 0xD800 <= v <= 0xDFFF:
            v = 0xFFFD
        b = bytearray(chr(v).encode("utf-8"))
        r = rng.randrange(8)
        if r == 0:
            del b[rng.randrange(len(b)):]
        elif r == 1:
            b[rng.randrange(len(b))] = rng.choice(EDGES)
        out += b
    return bytes(out)


def tokens(data):
    errors = []

    def record(exc):
        errors.append((exc.start, exc.end, exc.reason))
        return ("\ufffd", exc.end)

    codecs.register_error("record", record)
    text = data.decode("utf-8", errors="record")
    out = []
    pos = 0
    for ch in text:
        if pos < len(data) and errors and errors[0][0] == pos:
            start, end, reason = errors.pop(0)
            cut = reason == "unexpected end of data"
            assert not cut or end == len(data)
            out.append(("?" if cut else "!") + ":%d" % (end - start))
            pos = end
            continue
        n = len(ch.encode("utf-8"))
        out.append("%x:%d" % (ord(ch), n))
        pos += n
    assert pos == len(data) and not errors
    return out


def main():
    rng = random.Random(20240611)
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    with open(sys.argv[1], "w") as f:
        for _ in range(count):
            data = random_text(rng)
            f.write(" ".join([data.hex() or "-"] + tokens(data)) + "\n")


if __name__ == "__main__":
    main()
