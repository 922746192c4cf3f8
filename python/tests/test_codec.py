"""The codecs: names, every sample through every way Python decodes, and
the way back."""

import codecs
import io
import random

import pytest

import icv
from conftest import SAMPLES, SAMPLE_IDS, codec_name, icvconv


@pytest.mark.parametrize(
    "name,canonical",
    [
        ("big5plus", "BIG5+"),
        ("big5-plus", "BIG5+"),
        ("Big5_Plus", "BIG5+"),
        ("big5_uao", "BIG5-UAO"),
        ("big5-2003", "BIG5-2003"),
        ("windows-950", "CP950"),
        ("icv-big5", "BIG5"),
        ("icv_cp950", "CP950"),
        ("icv-big5hkscs", "BIG5-HKSCS"),
    ],
)
def test_names_fold_as_pythons(name, canonical):
    assert codecs.lookup(name).name == canonical.lower()


def test_pythons_own_codecs_keep_their_names():
    # Python's search function comes first: big5 is Python's, icv-big5 ours.
    assert codecs.lookup("big5").name == "big5"
    assert codecs.lookup("utf-8").name == "utf-8"
    # Python drops the '+' before any search function sees the name.
    assert codecs.lookup("BIG5+").name == "big5"
    assert icv.decode(b"\x87\x40", "BIG5+") == b"\x87\x40".decode("big5plus")
    with pytest.raises(LookupError):
        codecs.lookup("icv-nonesuch")


@pytest.mark.parametrize("encoding,path,text", SAMPLES, ids=SAMPLE_IDS)
def test_samples_decode_alike_every_way(encoding, path, text):
    data = path.read_bytes()
    name = codec_name(encoding)
    assert data.decode(name) == text
    rng = random.Random(path.name)
    decoder = codecs.getincrementaldecoder(name)()
    pieces, pos = [], 0
    while pos < len(data):
        step = rng.choice([1, 2, 3, 7, 64, 4096])
        pieces.append(decoder.decode(data[pos : pos + step]))
        pos += step
    pieces.append(decoder.decode(b"", final=True))
    assert "".join(pieces) == text
    assert "".join(codecs.iterdecode([data[i : i + 5] for i in range(0, len(data), 5)], name)) == text
    assert codecs.getreader(name)(io.BytesIO(data)).read() == text
    with open(path, encoding=name, newline="") as f:
        assert f.read() == text


@pytest.mark.parametrize("encoding,path,text", SAMPLES, ids=SAMPLE_IDS)
def test_samples_encode_back(encoding, path, text):
    data = path.read_bytes()
    back = icv.convert(text.encode("utf-8"), "UTF-8", encoding, unmappable="hex")
    assert text.encode(codec_name(encoding)) == back
    # Every fortunes file converts back to the same bytes.
    if path.stem == "fortunes":
        assert back == data


@pytest.mark.parametrize("encoding,path,text", SAMPLES, ids=SAMPLE_IDS)
def test_samples_and_damaged_samples_agree_with_icvconv(encoding, path, text):
    name = codec_name(encoding)
    data = path.read_bytes()
    _status, out, _err = icvconv("-f", encoding, "-t", "UTF-8", str(path))
    assert data.decode(name).encode() == out
    rng = random.Random(path.name)
    damaged = bytearray(data)
    for at in sorted(rng.sample(range(len(data)), 3), reverse=True):
        damaged[at:at] = rng.choice([b"\x80", b"\xff", b"\xa4\n"])
    damaged = bytes(damaged)
    status, out, err = icvconv("-f", encoding, "-t", "UTF-8", "--illegal=hex", "-", input=damaged)
    assert status == 0
    assert damaged.decode(name, "icv-hex").encode() == out
    status, out, err = icvconv("-f", encoding, "-t", "UTF-8", "-", input=damaged)
    with pytest.raises(UnicodeDecodeError) as caught:
        damaged.decode(name)
    assert status == 1 and f"byte offset {caught.value.start} " in err
    assert damaged[: caught.value.start].decode(name).encode() == out


# A decoding writes two-byte units into the str it returns (up to a size),
# or copies them; either way the str takes the narrowest form of its
# characters, or it would not equal the same text made any other way.
@pytest.mark.parametrize("text", ["abc", "\u00a7\u00b0", "\u00a7\u4e2d", "\u4e2d" * 300_000, "\u00b0" * 300_000])
def test_decoded_text_equals_the_same_text_made_otherwise(text):
    data = text.encode("big5plus")
    for decoded in (data.decode("big5plus"), codecs.getincrementaldecoder("big5plus")().decode(data, final=True)):
        assert decoded == text
        assert hash(decoded) == hash(text) and {text: 1}[decoded] == 1
        assert decoded.isascii() == text.isascii()
