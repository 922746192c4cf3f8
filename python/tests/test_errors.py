"""Every error handler in both directions: a table of inputs made of good
and bad parts, the output each handler gives, and the exact offsets of
every exception, in one-shot and incremental calls."""

import codecs
import unicodedata

import pytest

import icv

ILLEGAL, INCOMPLETE = "illegal multibyte sequence", "incomplete multibyte sequence"

# Decoding BIG5+: (bytes, text) for a good part, (bytes, reason) for a bad
# one, whose length is that of the sequence as the module reads it.
DECODE_CASES = {
    "illegal byte": [(b"AB", "AB"), (b"\x80", ILLEGAL), (b"C", "C")],
    "lead with a bad trail": [(b"\xa4\x40", "一"), (b"\xa4\xff", ILLEGAL)],
    "lead before a newline": [(b"\xa4", ILLEGAL), (b"\n", "\n")],
    "two bad in a row": [(b"\xff", ILLEGAL), (b"\x80", ILLEGAL), (b"x", "x")],
    "incomplete at the end": [(b"\xa4\x40", "一"), (b"\xa4", INCOMPLETE)],
    "bad first": [(b"\x80", ILLEGAL), (b"\xa4\x40", "一")],
}

DECODE_REPLACEMENT = {
    "ignore": lambda b: "",
    "replace": lambda b: "\ufffd",
    "backslashreplace": lambda b: "".join(f"\\x{c:02x}" for c in b),
    "surrogateescape": lambda b: "".join(chr(0xDC00 + c) for c in b),
    "icv-hex": lambda b: "".join(f"IL--{c:02X}" for c in b),
}


def spans(parts):
    """(start, end, reason) of each bad part."""
    out, pos = [], 0
    for raw, what in parts:
        if what in (ILLEGAL, INCOMPLETE):
            out.append((pos, pos + len(raw), what))
        pos += len(raw)
    return out


def decode_expected(parts, handler):
    return "".join(DECODE_REPLACEMENT[handler](raw) if what in (ILLEGAL, INCOMPLETE) else what for raw, what in parts)


def incremental_decode(data, errors, step):
    d = codecs.getincrementaldecoder("big5plus")(errors)
    text = "".join(d.decode(data[i : i + step]) for i in range(0, len(data), step))
    return text + d.decode(b"", final=True)


@pytest.mark.parametrize("case", DECODE_CASES, ids=list(DECODE_CASES))
def test_decode_handlers(case):
    parts = DECODE_CASES[case]
    data = b"".join(raw for raw, _ in parts)
    bad = spans(parts)
    with pytest.raises(UnicodeDecodeError) as caught:
        data.decode("big5plus")
    e = caught.value
    assert (e.start, e.end, e.reason, e.object) == (*bad[0], data)
    for handler in DECODE_REPLACEMENT:
        expected = decode_expected(parts, handler)
        assert data.decode("big5plus", handler) == expected, handler
        for step in (1, 2, 3):
            assert incremental_decode(data, handler, step) == expected, (handler, step)


ENCODE_CASES = {
    "unmappable": [("a", b"a"), ("\u20ac", None), ("b", b"b")],
    "byte-order mark": [("x", b"x"), ("\ufeff", None), ("y", b"y")],
    "lone surrogate": [("a", b"a"), ("\udc80", None), ("\udcff", None), ("b", b"b")],
    "beyond the BMP": [("\U0001f600", None), ("z", b"z")],
    "two in a row": [("\u0100", None), ("\u0101", None), ("z", b"z")],
    "after Chinese": [("一", b"\xa4\x40"), ("\u00e9", None)],
}


def encode_replacement(handler, char):
    surrogate = 0xD800 <= ord(char) <= 0xDFFF
    return {
        "ignore": b"",
        "replace": b"?",
        "backslashreplace": char.encode("ascii", "backslashreplace"),
        "xmlcharrefreplace": f"&#{ord(char)};".encode(),
        "namereplace": char.encode("ascii", "namereplace"),
        "surrogateescape": bytes([ord(char) - 0xDC00]) if surrogate else None,
        "icv-hex": "".join(
            f"{'IL' if surrogate else 'NI'}--{c:02X}" for c in char.encode("utf-8", "surrogatepass")
        ).encode(),
    }[handler]


HANDLERS = ["ignore", "replace", "backslashreplace", "xmlcharrefreplace", "namereplace", "surrogateescape", "icv-hex"]


# A str of one-byte, two-byte or four-byte units: the encoder reads the
# two-byte form as it is, the others as UTF-8; the result must not differ.
WIDENERS = {"as given": "", "two-byte str": "一", "four-byte str": None}


@pytest.mark.parametrize("case", ENCODE_CASES, ids=list(ENCODE_CASES))
@pytest.mark.parametrize("form", WIDENERS, ids=list(WIDENERS))
def test_encode_handlers(case, form):
    parts = ENCODE_CASES[case]
    lead = WIDENERS[form]
    if lead is None:
        if not any(ord(c) > 0xFFFF for c, _ in parts):
            parts = [("\U0001f600", None)] + parts
        lead = ""
    lead_bytes = lead.encode("big5plus")
    text = lead + "".join(c for c, _ in parts)
    first_bad = len(lead) + next(i for i, (_, b) in enumerate(parts) if b is None)
    one_shot = lambda t, e: t.encode("big5plus", e)
    for encode in (one_shot, incremental_encode):
        with pytest.raises(UnicodeEncodeError) as caught:
            encode(text, "strict")
        e = caught.value
        assert (e.start, e.end, e.reason, e.object) == (first_bad, first_bad + 1, ILLEGAL, text)
    for handler in HANDLERS:
        pieces = [good if good is not None else encode_replacement(handler, c) for c, good in parts]
        for encode in (one_shot, incremental_encode, by_character):
            if None in pieces:
                with pytest.raises(UnicodeEncodeError):
                    encode(text, handler)
            else:
                assert encode(text, handler) == lead_bytes + b"".join(pieces), handler


def incremental_encode(text, errors):
    enc = codecs.getincrementalencoder("big5plus")(errors)
    return enc.encode(text) + enc.encode("", final=True)


def by_character(text, errors):
    enc = codecs.getincrementalencoder("big5plus")(errors)
    return b"".join(enc.encode(c) for c in text) + enc.encode("", final=True)


def test_byte_order_marks_anywhere_in_long_text():
    # The encoder converts long text in pieces and looks for the marks,
    # which the modules would drop, in each piece once it is converted:
    # marks first, side by side, far into the text, near a character the
    # codec lacks, at the end, each reported at its own offset and the text
    # between them kept whole.
    from conftest import CORPUS

    chinese = (CORPUS / "classic.ucs2le").read_bytes().decode("utf-16-le")
    base = chinese * (200_000 // len(chinese) + 1)
    bad = {0: "\ufeff", 1: "\ufeff", 300: "\ufeff", 40_000: "\ufeff", 40_001: "\ufeff", 70_000: "\u20ac"}
    bad.update({98_304: "\ufeff", len(base): "\ufeff"})
    cuts = sorted(bad)
    text = "".join(base[a:b] + bad[b] for a, b in zip([0] + cuts, cuts))
    at = [c + k for k, c in enumerate(cuts)]
    expected = b"<>".join(base[a:b].encode("big5plus") for a, b in zip([0] + cuts, cuts + [len(base)]))
    seen = []

    def handler(exc):
        seen.append((exc.start, exc.end))
        return "<>", exc.end

    codecs.register_error("icv-test-marks", handler)
    for encode in (lambda t, e: t.encode("big5plus", e), incremental_encode):
        seen.clear()
        assert encode(text, "icv-test-marks") == expected
        assert seen == [(a, a + 1) for a in at]
        with pytest.raises(UnicodeEncodeError) as caught:
            encode(text[at[2] + 1 :], "strict")
        assert (caught.value.start, caught.value.end) == (at[3] - at[2] - 1, at[3] - at[2])
        assert encode(text[1:], "ignore") == expected[2:].replace(b"<>", b"")


def test_output_grows_past_what_the_text_needs_plainly():
    # The encoder writes into a bytes object sized for plain codes: hex
    # groups from the module in long text, whose pieces convert cleanly
    # while the object fills, and long replacements from a handler, grow it.
    text = ("\u0100" + "a" * 10) * 100_000
    assert text.encode("big5plus", "icv-hex") == (b"NI--C4NI--80" + b"a" * 10) * 100_000
    codecs.register_error("icv-test-long", lambda exc: ("\u4e00" * 5000, exc.end))
    assert ("a\u20ac" * 20).encode("big5plus", "icv-test-long") == (b"a" + b"\xa4\x40" * 5000) * 20


def test_translit_handler_writes_what_the_module_transliterates():
    # The module's own transliteration for what it has, '?' where it has
    # nothing; illegal input stays an error.
    assert "\ufb01\u00e9\u20ac".encode("big5plus", "icv-translit") == b"fie?"
    assert icv.convert("\ufb01\u00e9\u20ac".encode(), "UTF-8", "BIG5+", unmappable="translit") == b"fie?"
    with pytest.raises(UnicodeEncodeError):
        "\udc80".encode("big5plus", "icv-translit")
    with pytest.raises(UnicodeDecodeError):
        b"\x80".decode("big5plus", "icv-translit")


def test_registered_handler_is_called_with_each_error_and_resumes_where_it_says():
    seen = []

    def handler(exc):
        seen.append((type(exc).__name__, exc.start, exc.end, exc.object))
        # Skip one unit more than the error, and say where it was.
        return f"<{exc.start}:{exc.end}>", exc.end + 1

    codecs.register_error("icv-test-skip", handler)
    data = b"A\x80BC\xa4\xffDE"
    assert data.decode("big5plus", "icv-test-skip") == "A<1:2>C<4:6>E"
    assert seen == [("UnicodeDecodeError", 1, 2, data), ("UnicodeDecodeError", 4, 6, data)]
    seen.clear()
    text = "a\u20acbc\u0100de"
    assert text.encode("big5plus", "icv-test-skip") == b"a<1:2>c<4:5>e"
    assert [s[:3] for s in seen] == [("UnicodeEncodeError", 1, 2), ("UnicodeEncodeError", 4, 5)]


def test_handler_positions_from_the_end_and_going_back():
    calls = []

    def handler(exc):
        calls.append(exc.start)
        if len(calls) == 1:
            return "[", exc.start - 1  # back one: the good byte before it again
        return "]", -1  # from the end: the last byte

    codecs.register_error("icv-test-back", handler)
    assert b"x\x80yz".decode("big5plus", "icv-test-back") == "x[x]z"
    assert calls == [1, 1]


@pytest.mark.parametrize(
    "result,error",
    [
        (("x", 99), IndexError),
        (("x", -99), IndexError),
        (("x",), TypeError),
        ((1, 2), TypeError),
        ("x", TypeError),
    ],
)
def test_bad_handler_results_are_refused(result, error):
    codecs.register_error("icv-test-bad", lambda exc: result)
    with pytest.raises(error):
        b"a\x80".decode("big5plus", "icv-test-bad")
    with pytest.raises(error):
        "a\u20ac".encode("big5plus", "icv-test-bad")


def test_a_replacement_the_codec_cannot_write_fails():
    codecs.register_error("icv-test-euro", lambda exc: ("\u20ac", exc.end))
    with pytest.raises(UnicodeEncodeError) as caught:
        "a\u0100".encode("big5plus", "icv-test-euro")
    assert caught.value.start == 1
    # Bytes are written as they are.
    codecs.register_error("icv-test-bytes", lambda exc: (b"\xa4\x40", exc.end))
    assert "a\u0100".encode("big5plus", "icv-test-bytes") == b"a\xa4\x40"


def test_handlers_for_other_codecs():
    assert b"a\xff".decode("ascii", "icv-hex") == "aIL--FF"
    assert "a\u00e9".encode("ascii", "icv-hex") == b"aNI--C3NI--A9"
    assert "\u00e9".encode("ascii", "icv-translit") == b"?"
    assert unicodedata.name("\ufffd")  # the replace handler's character, as Python's codecs give
