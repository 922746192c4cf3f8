#!/usr/bin/python3
"""The icv codecs against Python's own on the same text, in one run:

  decode   16 MB of classic Big5 to str: bytes.decode('big5plus') against
           bytes.decode('cp950') of the same bytes and bytes.decode('utf-8')
           of the same text's UTF-8 (the floor Python gives any codec)
  encode   that str to Big5+ against str.encode('cp950'), both of the str
           less the characters that either cannot write (in the corpus of
           bench/make_corpora.sh 44 of U+2015 and U+5F5E, which Big5+ has
           and cp950 lacks); the figures name them and their count
  pieces   the incremental decoder in 64 KiB pieces against one call (the
           pieces kept in a list, and joined into one str)
  module   UCS-2LE%BIG5+ on the str's UTF-16LE through icv.convert (icvconv's
           stream, 64 KiB reads), beside the encoder that reads the same units

Each repetition runs every case once, in a fresh order; a time is the median
over the repetitions, a ratio is taken within each repetition and given as
median (min-max). Not a test: it prints figures and checks the outputs.

  taskset -c 7 /usr/bin/python3 bench/python_bench.py [--reps N] [CORPUS]

CORPUS defaults to bench/out/16M/classic.big5 (bench/make_corpora.sh), else
corpus/samples/classic.big5 repeated to 16 MB. The package is the build
tree's (build/python) unless icv is importable already.
"""

import argparse
import codecs
import pathlib
import random
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
try:
    import icv  # noqa: F401
except ImportError:
    sys.path.insert(0, str(ROOT / "build" / "python"))
    import icv  # noqa: F401

SIZE = 16_000_000
PIECE = 64 * 1024


def corpus(path):
    if path:
        return pathlib.Path(path).read_bytes(), path
    made = ROOT / "bench" / "out" / "16M" / "classic.big5"
    if made.exists():
        return made.read_bytes(), str(made)
    sample = (ROOT / "corpus" / "samples" / "classic.big5").read_bytes()
    data = sample * (SIZE // len(sample) + 1)
    return data[: data.rindex(b"\n", 0, SIZE) + 1], "corpus/samples/classic.big5 repeated"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=15)
    ap.add_argument("corpus", nargs="?")
    args = ap.parse_args()
    data, where = corpus(args.corpus)
    text = data.decode("big5plus")
    # The characters that one codec or the other cannot write are left out
    # of what both encode, and counted.
    lacking = {}
    for c in set(text):
        for name in ("cp950", "big5plus"):
            try:
                c.encode(name)
            except UnicodeEncodeError:
                lacking[c] = text.count(c)
    common = text.translate({ord(c): None for c in lacking})
    utf8 = text.encode("utf-8")
    units = text.encode("utf-16-le")
    pieces = [data[i : i + PIECE] for i in range(0, len(data), PIECE)]

    def incremental(join):
        d = codecs.getincrementaldecoder("big5plus")()
        out = [d.decode(p) for p in pieces]
        out.append(d.decode(b"", final=True))
        return "".join(out) if join else out

    cases = {
        "decode big5plus": lambda: data.decode("big5plus"),
        "decode cp950": lambda: data.decode("cp950"),
        "decode utf-8 of the text": lambda: utf8.decode("utf-8"),
        "encode big5plus": lambda: common.encode("big5plus"),
        "encode cp950": lambda: common.encode("cp950"),
        "module via icv.convert": lambda: icv.convert(units, "UCS-2LE", "BIG5+"),
        "pieces, in a list": lambda: incremental(False),
        "pieces, joined": lambda: incremental(True),
    }
    # The outputs, once: every way gives the same.
    assert text.encode("big5plus") == data == icv.convert(units, "UCS-2LE", "BIG5+")
    assert incremental(True) == text
    assert "".join(incremental(False)) == text
    assert common.encode("big5plus").decode("big5plus") == common

    times = {name: [] for name in cases}
    rng = random.Random(1)
    for _ in range(args.reps):
        order = list(cases)
        rng.shuffle(order)
        for name in order:
            start = time.perf_counter()
            cases[name]()
            times[name].append(time.perf_counter() - start)

    def ratio(a, b):  # how many times faster a is than b, per repetition
        r = [tb / ta for ta, tb in zip(times[a], times[b])]
        return f"{statistics.median(r):.2f} ({min(r):.2f}-{max(r):.2f})"

    print(f"corpus: {where}, {len(data)} bytes, {len(text)} characters; {args.reps} repetitions")
    left_out = ", ".join(f"U+{ord(c):04X} x{n}" for c, n in sorted(lacking.items())) or "none"
    print(f"  encoded: {len(common)} characters; left out as one codec cannot write them: {left_out}")
    for name in cases:
        print(f"  {name:28} {statistics.median(times[name]) * 1e3:8.2f} ms")
    print("goals:")
    print(f"  decode, x cp950 (>= 4):                  {ratio('decode big5plus', 'decode cp950')}")
    print(f"  decode, x utf-8 (>= 0.5):                {ratio('decode big5plus', 'decode utf-8 of the text')}")
    print(f"  encode, x cp950 (>= 3):                  {ratio('encode big5plus', 'encode cp950')}")
    print(f"  one call, x pieces in a list (<= 1.10):  {ratio('decode big5plus', 'pieces, in a list')}")
    print("beside them:")
    print(f"  the module via icv.convert, x cp950:     {ratio('module via icv.convert', 'encode cp950')}")
    # str.join copies the whole text once more: the caller's cost, not the decoder's.
    print(f"  one call, x pieces joined by str.join:   {ratio('decode big5plus', 'pieces, joined')}")


if __name__ == "__main__":
    main()
