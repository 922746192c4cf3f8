"""Fixtures of the icv package's tests: the samples and the build's icvconv,
which the tests compare with."""

import os
import pathlib
import subprocess

import pytest

CORPUS = pathlib.Path(os.environ.get("ICV_TEST_CORPUS", pathlib.Path(__file__).parents[2] / "corpus" / "samples"))
ICVCONV = os.environ.get("ICV_TEST_ICVCONV", str(pathlib.Path(__file__).parents[2] / "build" / "icvconv" / "icvconv"))

# The folder of each variant's samples, and the variant.
VARIANT_DIRS = {
    "big5": "BIG5",
    "cp950": "CP950",
    "big5hkscs": "BIG5-HKSCS",
    "big5_2003": "BIG5-2003",
    "big5uao": "BIG5-UAO",
}


def samples():
    """(encoding, input file, its expected text) for every sample."""
    out = []
    for f in sorted(CORPUS.glob("*.big5p")):
        out.append(("BIG5+", f, f.with_suffix(".ucs2le").read_bytes().decode("utf-16-le")))
    for folder, encoding in VARIANT_DIRS.items():
        for f in sorted((CORPUS / folder).iterdir()):
            if f.suffix in (".utf8", ".ucs2le"):
                continue
            out.append((encoding, f, f.with_suffix(".utf8").read_bytes().decode("utf-8")))
    return out


SAMPLES = samples()
SAMPLE_IDS = [f"{e}:{f.name}" for e, f, _ in SAMPLES]


def codec_name(encoding):
    """A Python codec name that reaches this package's codec for encoding
    ('+' never reaches a search function)."""
    return "big5plus" if encoding == "BIG5+" else "icv-" + encoding


def icvconv(*args, input=None):
    """Runs the build's icvconv; (status, stdout bytes, stderr text)."""
    r = subprocess.run([ICVCONV, *args], input=input, capture_output=True)
    return r.returncode, r.stdout, r.stderr.decode()


@pytest.fixture(params=SAMPLES, ids=SAMPLE_IDS)
def sample(request):
    return request.param
