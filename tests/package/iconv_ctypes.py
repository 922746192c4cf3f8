"""Converts a file with glibc's iconv(3) called through ctypes, as a Python
program that uses the C library would, in small pieces of input and output:
    python3 iconv_ctypes.py FROM TO FILE > OUT"""
import ctypes
import ctypes.util
import errno
import os
import sys

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)] * 2
libc.iconv_close.argtypes = [ctypes.c_void_p]
FAILED = ctypes.c_size_t(-1).value
PIECE = 101  # odd, so that characters are cut between pieces
out = ctypes.create_string_buffer(64)


def call(cd, inptr, inleft):
    """One iconv() call per output buffer until the input is used or an
    error other than a full buffer stops it; writes the output."""
    while True:
        outptr = ctypes.c_void_p(ctypes.addressof(out))
        outleft = ctypes.c_size_t(len(out))
        result = libc.iconv(cd, inptr, inleft, ctypes.byref(outptr), ctypes.byref(outleft))
        error = ctypes.get_errno() if result == FAILED else 0
        sys.stdout.buffer.write(out.raw[:len(out) - outleft.value])
        if error != errno.E2BIG:
            return error


def main(source, target, path):
    cd = libc.iconv_open(target.encode(), source.encode())
    if cd is None or cd == FAILED:
        sys.exit(f"iconv_open({target}, {source}): {os.strerror(ctypes.get_errno())}")
    data = open(path, "rb").read()
    pos = 0
    while True:
        chunk = data[pos:pos + PIECE]
        last = pos + PIECE >= len(data)
        inbuf = ctypes.create_string_buffer(chunk, len(chunk))
        inptr = ctypes.c_void_p(ctypes.addressof(inbuf))
        inleft = ctypes.c_size_t(len(chunk))
        error = call(cd, ctypes.byref(inptr), ctypes.byref(inleft))
        pos += len(chunk) - inleft.value
        if error == errno.EINVAL and not last:
            continue  # a character cut by the piece's end comes again with the next
        if error:
            sys.exit(f"{path}: iconv from {source} to {target} stops at byte {pos}: {os.strerror(error)}")
        if last:
            break
    error = call(cd, None, None)
    if error:
        sys.exit(f"{path}: iconv from {source} to {target} fails at the end: {os.strerror(error)}")
    libc.iconv_close(cd)


if __name__ == "__main__":
    main(*sys.argv[1:])
