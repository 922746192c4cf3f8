"""What the codecs keep across calls and how the ways into them agree:
random bytes through every way Python decodes, lossless surrogateescape,
characters held back between calls, restored hex groups, the detector,
and threads converting at once."""

import codecs
import io
import random
import sys
import threading

import pytest

import icv
from conftest import SAMPLES, VARIANT_DIRS, codec_name, icvconv

VARIANTS = ["BIG5+", *VARIANT_DIRS.values()]


def random_bytes(rng, n):
    """Bytes that hit every path: ASCII, leads with any byte after them,
    valid codes, and bytes no variant reads."""
    pool = [b"a", b"\n", b"\x80", b"\xff", b"\xa4", b"\xa4\x40", b"\x88\x62", b"\xc6\xa1", b"\xf9\xfe", b"\x87\x40"]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(pool) if rng.random() < 0.7 else bytes([rng.randrange(256)])
    return bytes(out)


def pieces_of(rng, data):
    pos = 0
    while pos < len(data):
        step = rng.choice([0, 1, 2, 3, 5, 64])
        yield data[pos : pos + step]
        pos += step


@pytest.mark.parametrize("encoding", VARIANTS)
@pytest.mark.parametrize("errors", ["replace", "surrogateescape", "backslashreplace", "ignore"])
def test_random_bytes_decode_alike_every_way(encoding, errors):
    rng = random.Random(f"{encoding}{errors}")
    name = codec_name(encoding)
    for _ in range(20):
        data = random_bytes(rng, rng.randrange(1, 300))
        whole = data.decode(name, errors)
        d = codecs.getincrementaldecoder(name)(errors)
        split = "".join(d.decode(p) for p in pieces_of(rng, data)) + d.decode(b"", final=True)
        assert split == whole, data
        assert codecs.getreader(name)(io.BytesIO(data), errors).read() == whole, data
        assert icv.decode(bytearray(data), encoding, errors) == whole


@pytest.mark.parametrize("encoding", VARIANTS)
def test_strict_errors_agree_with_icvconv(encoding):
    rng = random.Random(encoding)
    name = codec_name(encoding)
    for _ in range(20):
        data = random_bytes(rng, rng.randrange(1, 100))
        status, out, err = icvconv("-f", encoding, "-t", "UTF-8", "-", input=data)
        try:
            text = data.decode(name)
        except UnicodeDecodeError as e:
            assert status == 1
            assert f"byte offset {e.start} " in err, (data, err)
            assert data[: e.start].decode(name) == out.decode()
        else:
            assert status == 0 and text == out.decode()


@pytest.mark.parametrize("encoding", VARIANTS)
def test_surrogateescape_round_trips_bytes(encoding):
    # Bytes no variant reads, among codes that read back to themselves.
    rng = random.Random(encoding)
    name = codec_name(encoding)
    text = next(t for e, f, t in SAMPLES if e == encoding and f.stem == "fortunes")
    good = text.encode(name)
    newlines = [i for i, b in enumerate(good) if b == 0x0A]
    for _ in range(30):
        data = bytearray(good)
        # Before a newline, so that the bytes put in stay apart from the
        # character after them.
        for at in sorted(rng.sample(newlines, rng.randrange(1, 5)), reverse=True):
            data[at:at] = rng.choice([b"\x80", b"\xff", b"\xff\xfe", b"\xa4"])
        data = bytes(data)
        assert data.decode(name, "surrogateescape").encode(name, "surrogateescape") == data


def test_held_character_joins_the_next_call():
    # Ê with a macron is one code of BIG5-HKSCS; Ê alone another.
    name = "icv-big5hkscs"
    enc = codecs.getincrementalencoder(name)()
    assert enc.encode("A\u00ca") == b"A"
    assert enc.encode("\u0304") == b"\x88\x62"
    assert enc.encode("\u00ca") == b""
    assert enc.encode("", final=True) == "\u00ca".encode(name)
    assert "\u00ca\u0304".encode(name) == b"\x88\x62"
    out = io.BytesIO()
    w = codecs.getwriter(name)(out)
    w.write("\u00ca")
    w.write("\u0304\u00ca")
    w.reset()
    assert out.getvalue() == b"\x88\x62" + "\u00ca".encode(name)
    enc.encode("\u00ca")
    enc.reset()
    assert enc.encode("x", final=True) == b"x"


def test_stream_reader_reports_a_character_cut_at_the_end():
    r = codecs.getreader("big5plus")(io.BytesIO(b"\xa4\x40\xa4"))
    with pytest.raises(UnicodeDecodeError) as caught:
        r.read()
    assert (caught.value.start, caught.value.reason) == (0, "incomplete multibyte sequence")
    r = codecs.getreader("big5plus")(io.BytesIO(b"\xa4\x40\xa4"), "replace")
    assert r.read() == "一\ufffd"


def test_incremental_decoder_state():
    d = codecs.getincrementaldecoder("big5plus")()
    assert d.decode(b"a\xa4") == "a"
    assert d.getstate() == (b"\xa4", 0)
    d2 = codecs.getincrementaldecoder("big5plus")()
    d2.setstate(d.getstate())
    assert d2.decode(b"\x40") == "一"
    with pytest.raises(UnicodeDecodeError):
        d.decode(b"", final=True)
    d.reset()
    assert d.decode(b"\x40", final=True) == "@"


def test_open_reads_and_writes_files(tmp_path):
    text = next(t for e, f, t in SAMPLES if e == "BIG5-UAO")
    path = tmp_path / "uao.txt"
    with open(path, "w", encoding="big5-uao", newline="") as f:
        f.write(text)
    assert path.read_bytes() == text.encode("big5_uao")
    with open(path, encoding="big5_uao", newline="") as f:
        assert f.read() == text
    path.write_bytes(b"ok\x80\n")
    with open(path, encoding="big5plus", errors="surrogateescape", newline="") as f:
        assert f.read() == "ok\udc80\n"


def test_restore_hex_as_icvconv():
    data = b"abc\xa4\x40NI--E2NI--82NI--AC IL--FF IL--4"
    _status, out, _err = icvconv("-f", "BIG5+", "-t", "UTF-8", "--restore-hex", "-", input=data)
    text = icv.decode(data, "BIG5+", restore_hex=True)
    assert text == "abc一€ \udcff IL--4"
    assert text.encode("utf-8", "surrogateescape") == out
    assert icv.decode(data, "BIG5+") == data.decode("big5plus")


def test_detect_as_icvconv():
    for _encoding, path, _text in SAMPLES:
        d = icv.detect(path.read_bytes())
        _status, out, _err = icvconv("--detect", str(path))
        verdict, evidence = out.decode().splitlines()
        assert verdict == f"{path}: {d.verdict}"
        assert evidence.strip() == d.evidence
        assert d.kind == "big5" and d.read_whole and d.encoding == d.candidates[0].name
    assert icv.detect(b"plain").kind == "ascii"
    assert icv.detect("\u00e9t\u00e9".encode()).encoding == "UTF-8"
    assert icv.detect(b"a\0b").nul_offset == 1


@pytest.mark.parametrize("convert", ["decode", "encode", "convert"])
def test_large_conversions_let_other_threads_run(convert):
    # With the switch interval far off, another thread runs only when the
    # converting one lets the GIL go.
    data = SAMPLES[0][1].read_bytes() * 60
    text = data.decode("big5plus")
    work = {
        "decode": lambda: data.decode("big5plus"),
        "encode": lambda: text.encode("big5plus"),
        "convert": lambda: icv.convert(data, "BIG5+", "UTF-8"),
    }[convert]
    # The converting thread goes on until this one has run (or long past
    # any scheduling delay of a loaded machine), so a held GIL is the only
    # way for it to finish on its own.
    bound = 1000
    ready, state = threading.Event(), {"stop": False, "rounds": 0}

    def run():
        ready.set()
        while not state["stop"] and state["rounds"] < bound:
            work()
            state["rounds"] += 1

    old = sys.getswitchinterval()
    sys.setswitchinterval(100)
    try:
        t = threading.Thread(target=run)
        t.start()
        ready.wait()
        state["stop"] = True
        t.join()
    finally:
        sys.setswitchinterval(old)
    assert state["rounds"] < bound
