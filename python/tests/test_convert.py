"""icv.convert and icv.convert_file against icvconv, which they share their
conversion with: output, error offsets and messages, atomic files."""

import os

import pytest

import icv
from conftest import SAMPLES, SAMPLE_IDS, icvconv

# Damage that stops a conversion: where it is put, what it is, the offset
# and length the error reports (relative to where it is put).
DAMAGE = [
    ("illegal byte", b"\x80", 0, 1),
    ("lead then newline", b"\xa4\n", 0, 1),
    ("lead at the end", b"\xa4", 0, 1),
]


@pytest.mark.parametrize("encoding,path,_text", SAMPLES, ids=SAMPLE_IDS)
def test_convert_agrees_with_icvconv(encoding, path, _text):
    data = path.read_bytes()
    for to in ("UTF-8", "UCS-2LE"):
        status, out, _err = icvconv("-f", encoding, "-t", to, str(path))
        assert status in (0, 1)
        if status == 0:
            assert icv.convert(data, encoding, to) == out
        else:
            with pytest.raises(icv.ConversionError):
                icv.convert(data, encoding, to)


@pytest.mark.parametrize("name,bad,offset,length", DAMAGE, ids=[d[0] for d in DAMAGE])
def test_damaged_input_reports_as_icvconv(tmp_path, name, bad, offset, length):
    clean = (SAMPLES[0][1]).read_bytes()
    cut = clean.index(b"\n", len(clean) // 2) + 1
    data = clean[:cut] + bad + (b"" if name == "lead at the end" else clean[cut:])
    src = tmp_path / "damaged.big5p"
    src.write_bytes(data)
    status, _out, err = icvconv("-f", "BIG5+", "-t", "UTF-8", str(src))
    assert status == 1
    with pytest.raises(icv.ConversionError) as caught:
        icv.convert(data, "big5plus", "utf-8")
    e = caught.value
    assert (e.offset, e.length, e.encoding) == (cut + offset, length, "BIG5+")
    assert f"byte offset {cut + offset}" in str(e)
    assert isinstance(e, ValueError)
    # The same message as icvconv's but for the input's name and the advice.
    what = err.split(": ", 2)[2].split(";")[0]
    assert what in str(e)
    with pytest.raises(icv.ConversionError) as in_file:
        icv.convert_file(src, tmp_path / "out", "BIG5+", "UTF-8")
    assert in_file.value.offset == cut + offset
    assert str(src) in str(in_file.value)
    assert not (tmp_path / "out").exists()


def test_error_modes_are_icvconvs():
    data = b"A\x80\xa4\x40\xff"
    cases = [
        ("ignore", "replace", ["-c"]),
        ("replace", "replace", ["--illegal=replace"]),
        ("hex", "replace", ["--illegal=hex"]),
    ]
    for errors, unmappable, args in cases:
        _status, out, _err = icvconv("-f", "BIG5+", "-t", "UTF-8", *args, "-", input=data)
        assert icv.convert(data, "BIG5+", "UTF-8", errors=errors, unmappable=unmappable) == out, errors
    text = "a\u00e9\u20ac".encode("utf-8")
    for unmappable in ("replace", "drop", "hex", "translit"):
        _status, out, _err = icvconv("-f", "UTF-8", "-t", "BIG5+", f"--unmappable={unmappable}", "-", input=text)
        assert icv.convert(text, "UTF-8", "BIG5+", unmappable=unmappable) == out, unmappable


def test_bad_arguments_say_what_to_choose():
    with pytest.raises(ValueError, match="choose 'strict'"):
        icv.convert(b"", "BIG5+", "UTF-8", errors="bogus")
    with pytest.raises(ValueError, match="choose 'replace'"):
        icv.convert(b"", "BIG5+", "UTF-8", unmappable="bogus")
    with pytest.raises(ValueError, match="BIG5"):
        icv.convert(b"", "BIG5+", "BIG5")  # no module for the pair: what there is instead


def test_convert_file_replaces_output_only_when_whole(tmp_path):
    src, dst = tmp_path / "in", tmp_path / "out"
    dst.write_bytes(b"old")
    os.chmod(dst, 0o640)
    src.write_bytes(b"\xa4\x40ok\n")
    icv.convert_file(src, dst, "BIG5+", "UTF-8")
    assert dst.read_bytes() == "一ok\n".encode()
    assert os.stat(dst).st_mode & 0o777 == 0o640
    src.write_bytes(b"\xa4\x40ok\n\x80")
    with pytest.raises(icv.ConversionError):
        icv.convert_file(src, dst, "BIG5+", "UTF-8")
    assert dst.read_bytes() == "一ok\n".encode()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in", "out"]
    with pytest.raises(OSError, match="cannot open"):
        icv.convert_file(tmp_path / "missing", dst, "BIG5+", "UTF-8")


@pytest.mark.parametrize("jobs", [1, 4])
def test_convert_file_in_parallel_is_icvconvs(tmp_path, jobs):
    # Large enough to be cut into segments, with an error late in it.
    data = SAMPLES[0][1].read_bytes() * 40
    src = tmp_path / "big"
    src.write_bytes(data)
    status, out, _err = icvconv("-j", "1", "-f", "BIG5+", "-t", "UTF-8", str(src))
    assert status == 0
    icv.convert_file(src, tmp_path / "out", "BIG5+", "UTF-8", jobs=jobs)
    assert (tmp_path / "out").read_bytes() == out
    bad_at = len(data) - 100
    src.write_bytes(data[:bad_at] + b"\xff" + data[bad_at:])
    with pytest.raises(icv.ConversionError) as caught:
        icv.convert_file(src, tmp_path / "out2", "BIG5+", "UTF-8", jobs=jobs)
    status, _out, err = icvconv("-j", "1", "-f", "BIG5+", "-t", "UTF-8", str(src))
    assert f"byte offset {caught.value.offset} " in err
    assert not (tmp_path / "out2").exists()


def test_cut_points_and_encodings():
    assert icv.cut_point("big5plus") == "after_newline_byte"
    assert icv.cut_point("UCS-2LE") == "after_newline_unit"
    assert icv.cut_point("no such encoding") == "none"
    names = icv.encodings()
    for name in ("BIG5+", "BIG5", "CP950", "BIG5-HKSCS", "BIG5-2003", "BIG5-UAO", "UTF-8", "UCS-2LE"):
        assert name in names
