"""Character-set conversion modules for the Big5 family, as Python codecs.

Importing icv registers a codec for every encoding the module folder
converts to and from UTF-8, under its names and aliases folded as Python
folds them ('big5plus', 'big5-plus', 'BIG5+', 'big5_uao', ...), and under
the same names with 'icv-' in front, which reach this package's codec also
where Python has a codec of its own under the name ('icv-big5', 'icv-cp950',
'icv-big5hkscs'). Python drops punctuation such as '+' from a name before
any search function sees it, so to codecs 'BIG5+' is 'big5', Python's own
codec: say 'big5plus'. icv.decode, icv.encode and icv.convert take 'BIG5+'.
"""

import codecs
import dataclasses
import os

from . import _icv
from ._errors import ConversionError

__all__ = [
    "ConversionError",
    "Detection",
    "convert",
    "convert_file",
    "cut_point",
    "decode",
    "detect",
    "encode",
    "encodings",
    "module_dir",
]

# The side of every codec's modules that Python reads and writes.
_PIVOT = "UTF-8"
_PREFIX = "icv"


def _fold(name):
    return name.lower().replace("-", "").replace("_", "").replace(" ", "")


def module_dir():
    """The folder whose modules this package uses."""
    return _icv.module_dir()


def encodings():
    """Every encoding the module folder converts, by its canonical name."""
    names = set()
    for source, target in _icv.conversions():
        names.update((source, target))
    known = [name for name, _aliases, _cut in _icv.known_encodings()]
    return sorted(names, key=lambda n: (known.index(n) if n in known else len(known), n))


def cut_point(encoding):
    """Where a text in this encoding may be cut so that the parts convert as
    the whole does: 'none', 'after_newline_byte' or 'after_newline_unit'."""
    return _icv.cut_point(encoding)


def convert(data, from_, to, *, errors="strict", unmappable="replace"):
    """Converts bytes from one encoding to another through the module for
    the pair, as icvconv does. errors is what becomes of illegal input:
    'strict' (raise ConversionError), 'ignore', 'replace' ('?') or 'hex'
    (IL-- groups); unmappable of a character the target lacks: 'replace'
    ('?'), 'drop', 'hex' (NI-- groups) or 'translit'."""
    return _icv.convert(data, from_, to, errors, unmappable)


def convert_file(src, dst, from_, to, *, errors="strict", unmappable="replace", jobs=1):
    """Converts the file src into the file dst as `icvconv -j JOBS -o dst
    src` does: dst is replaced only once the whole conversion succeeded,
    and errors name the file and the byte offset. Raises ConversionError
    for bad input, OSError for what reading or writing met."""
    _icv.convert_file(os.fspath(src), os.fspath(dst), from_, to, errors, unmappable, jobs)


# One core per encoding, made when its codec is first looked up.
_cores = {}


def _core(name):
    canonical = _icv.canonical_name(name)
    core = _cores.get(canonical)
    if core is None:
        core = _cores.setdefault(canonical, _icv.Codec(canonical))
    return core


def decode(data, encoding, errors="strict", restore_hex=False):
    """Decodes bytes as the codec does; restore_hex turns the IL-- and NI--
    groups in data back into the bytes they name (bytes that are not UTF-8
    come back as surrogateescape does them)."""
    return _core(_codec_name(encoding)).decode(data, errors, restore_hex)[0]


def encode(text, encoding, errors="strict"):
    """Encodes a str as the codec does."""
    return _core(_codec_name(encoding)).encode(text, errors)[0]


@dataclasses.dataclass(frozen=True)
class Candidate:
    name: str
    errors: int  # illegal sequences and unassigned codes met
    first_error: int | None  # its byte offset
    plausibility: int


@dataclasses.dataclass(frozen=True)
class Detection:
    """Which Big5 the bytes are. kind: 'big5', 'utf8', 'ascii' or
    'no_text'; encoding: the variant that reads them best (for 'big5'),
    'UTF-8', 'ASCII' or None; candidates best first, the first `tied` of
    them giving identical text."""

    kind: str
    encoding: str | None
    verdict: str
    evidence: str
    candidates: tuple
    tied: int
    codes: int
    read_whole: bool
    nul_offset: int | None


def detect(data):
    """Weighs every variant of the Big5 family on the bytes, as icvconv
    --detect does."""
    d = _icv.detect(data)
    candidates = tuple(Candidate(*c) for c in d["candidates"])
    encoding = {"big5": candidates[0].name if candidates else None, "utf8": "UTF-8", "ascii": "ASCII"}.get(d["kind"])
    return Detection(
        kind=d["kind"],
        encoding=encoding,
        verdict=d["verdict"],
        evidence=d["evidence"],
        candidates=candidates,
        tied=d["tied"],
        codes=d["codes"],
        read_whole=d["read_whole"],
        nul_offset=d["nul_offset"],
    )


def _codec_names():
    """Folded name -> canonical name of every encoding with a codec."""
    reads = {s for s, t in _icv.conversions() if t == _PIVOT}
    writes = {t for s, t in _icv.conversions() if s == _PIVOT}
    names = {}
    aliases = {name: a for name, a, _cut in _icv.known_encodings()}
    for canonical in sorted(reads | writes):
        if canonical == _PIVOT:
            continue
        for name in (canonical, *aliases.get(canonical, ())):
            names.setdefault(_fold(name), canonical)
            names.setdefault(_PREFIX + _fold(name), canonical)
    return names


_names = _codec_names()


def _codec_name(name):
    canonical = _names.get(_fold(name))
    if canonical is None:
        raise LookupError(f"unknown encoding: {name} (the icv modules in {module_dir()} convert {', '.join(encodings())})")
    return canonical


def _codec_info(canonical):
    core = _core(canonical)

    def encode(text, errors="strict"):
        return core.encode(text, errors)

    def decode(data, errors="strict"):
        return core.decode(data, errors, False)

    class IncrementalEncoder(codecs.IncrementalEncoder):
        def __init__(self, errors="strict"):
            super().__init__(errors)
            self._encoder = _icv.Encoder(core, errors)

        def encode(self, text, final=False):
            self._encoder.errors = self.errors
            return self._encoder.encode(text, final)

        def reset(self):
            self._encoder.reset()

    class IncrementalDecoder(codecs.IncrementalDecoder):
        def __init__(self, errors="strict"):
            super().__init__(errors)
            self._decoder = _icv.Decoder(core, errors, False)

        def decode(self, data, final=False):
            self._decoder.errors = self.errors
            return self._decoder.decode(data, final)

        def reset(self):
            self._decoder.reset()

        def getstate(self):
            return self._decoder.getstate()

        def setstate(self, state):
            self._decoder.setstate(state)

    class StreamWriter(codecs.StreamWriter):
        # Stateful, so that what the module holds back at the end of one
        # write joins the next; reset() and close() write it out.
        def __init__(self, stream, errors="strict"):
            super().__init__(stream, errors)
            self._encoder = _icv.Encoder(core, errors)

        def encode(self, text, errors="strict"):
            self._encoder.errors = errors
            return self._encoder.encode(text, False), len(text)

        def reset(self):
            self._encoder.errors = self.errors
            held = self._encoder.encode("", True)
            if held:
                self.stream.write(held)

        def close(self):
            self.reset()
            self.stream.close()

        def __exit__(self, *exc):
            self.close()

    class StreamReader(codecs.StreamReader):
        def decode(self, data, errors="strict"):
            return core.decode_partial(data, errors)

        def read(self, size=-1, chars=-1, firstline=False):
            text = super().read(size, chars, firstline)
            if size < 0 and chars < 0 and self.bytebuffer:
                # The input ended inside a character: an error, not a loss.
                tail, self.bytebuffer = self.bytebuffer, b""
                text += core.decode(tail, self.errors, False)[0]
            return text

    return codecs.CodecInfo(
        name=canonical.lower(),
        encode=encode,
        decode=decode,
        incrementalencoder=IncrementalEncoder,
        incrementaldecoder=IncrementalDecoder,
        streamwriter=StreamWriter,
        streamreader=StreamReader,
    )


def _search(name):
    canonical = _names.get(_fold(name))
    return _codec_info(canonical) if canonical is not None else None


def _hex_groups(prefix, data):
    return "".join(f"{prefix}{b:02X}" for b in data)


def _icv_hex(exc):
    """'icv-hex' where a module could not apply it itself: IL-- groups for
    the bytes of illegal input, NI-- groups for the UTF-8 bytes of a
    character the target lacks (lone surrogates are illegal)."""
    if isinstance(exc, UnicodeDecodeError):
        return _hex_groups(_icv.ILLEGAL_PREFIX, exc.object[exc.start : exc.end]), exc.end
    if isinstance(exc, UnicodeEncodeError):
        bad = exc.object[exc.start : exc.end]
        prefix = _icv.ILLEGAL_PREFIX if any(0xD800 <= ord(c) <= 0xDFFF for c in bad) else _icv.NON_ID_PREFIX
        return _hex_groups(prefix, bad.encode("utf-8", "surrogatepass")), exc.end
    raise exc


def _icv_translit(exc):
    """'icv-translit' where a module could not apply it: a character the
    target lacks becomes '?', as the module writes one the transliteration
    has nothing for; illegal input stays an error."""
    if isinstance(exc, UnicodeEncodeError):
        bad = exc.object[exc.start : exc.end]
        if not any(0xD800 <= ord(c) <= 0xDFFF for c in bad):
            return "?" * len(bad), exc.end
    raise exc


codecs.register_error("icv-hex", _icv_hex)
codecs.register_error("icv-translit", _icv_translit)
codecs.register(_search)

