#!/usr/bin/env python3
"""Checks the transliteration table against Python's own Unicode database,
whose normalization is independent of the generator's decomposition and
composition. Characters that Python's database does not know yet are
skipped; normalization of the others is the same in every version.

  python3 check_unicodedata.py translit/translit_tab.cpp

Each entry must mean the same as its character once compatibility forms
and marks are set aside. Every character whose compatibility composition
Big5+ writes must have that composition as its entry, and every Latin,
Greek or Cyrillic letter whose base letters Big5+ writes must have one
(a mark over a space, as in U+037A, has no base letter).
"""

import os
import re
import sys
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'generators'))
# The generator's inputs, read as it reads them, and its stated list of base
# letters; nothing of how it decomposes or composes.
from gen_translit_table import BASE_LETTERS, big5p_repertoire, max_values  # noqa: E402

DIACRITIC_SCRIPT_WORDS = ('LATIN ', 'GREEK ', 'CYRILLIC ')


def read_table(path):
    text = open(path, encoding='ascii').read()
    pool_text = text[text.index('translit_pool[] = {'):text.index('};')]
    pool = [int(v, 16) for v in re.findall(r'0x([0-9A-F]+),', pool_text)]
    table = {}
    for key, first, length in re.findall(r'^    \{0x([0-9A-F]+), (\d+), (\d+)\},', text, re.M):
        table[int(key, 16)] = ''.join(chr(v) for v in pool[int(first):int(first) + int(length)])
    return table


def known(c):
    return unicodedata.category(c) != 'Cn'


def fold(s):
    """Compatibility forms and marks set aside, stroked letters read as base."""
    return ''.join(BASE_LETTERS.get(ord(c), c)
                   for c in unicodedata.normalize('NFKD', s) if not unicodedata.category(c).startswith('M'))


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: check_unicodedata.py TABLE_SOURCE')
    table = read_table(sys.argv[1])
    repertoire = big5p_repertoire()
    room = max_values()
    errors = []

    def writable(s):
        return all(ord(c) < 0x80 or ord(c) in repertoire for c in s)

    if not table:
        errors.append('the table is empty')
    for key, out in table.items():
        c = chr(key)
        if known(c) and fold(c) != fold(out):
            errors.append(f'U+{key:04X} -> {out!r} does not mean {fold(c)!r}')

    for v in range(0x80, 0x110000):
        c = chr(v)
        if v in repertoire or (0xD800 <= v <= 0xDFFF) or not known(c):
            continue
        nfkc = unicodedata.normalize('NFKC', c)
        if nfkc != c and writable(nfkc) and len(nfkc) <= room:
            if table.get(v) != nfkc:
                errors.append(f'U+{v:04X}: expected its composition {nfkc!r}, the table has {table.get(v)!r}')
        elif (unicodedata.category(c).startswith('L') and unicodedata.name(c, '').startswith(DIACRITIC_SCRIPT_WORDS)
              and fold(c).isalpha() and writable(fold(c)) and len(fold(c)) <= room and v not in table):
            errors.append(f'U+{v:04X} {unicodedata.name(c)}: no entry, though Big5+ writes {fold(c)!r}')

    for e in errors[:40]:
        print(e)
    if errors:
        sys.exit(f'{len(errors)} disagreements with Python\'s Unicode {unicodedata.unidata_version}')
    print(f'{len(table)} entries agree with Python\'s Unicode {unicodedata.unidata_version}')


if __name__ == '__main__':
    main()
