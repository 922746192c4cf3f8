#!/usr/bin/env python3
"""Writes translit/translit_tab.cpp, the table of the transliteration library.

For every character that Big5+ cannot write, the table gives a replacement
that it can: the character's full compatibility decomposition, recomposed
where Big5+ has the composed form (U+FA0C -> U+5140, U+FF21 -> "A",
U+FB01 -> "fi", U+2474 -> "(1)"), and for a Latin, Greek or Cyrillic letter
whose marks Big5+ lacks, the letter without them (U+00E9 -> "e"). A few
letters with a built-in stroke have no decomposition; BASE_LETTERS below
names their base letters. A character gets an entry only when every value
of its replacement is ASCII or in Big5+'s repertoire and the replacement
fits the room the engine gives the library.

Inputs: Unicode's data files from the Debian package unicode-data
(UnicodeData.txt, DerivedNormalizationProps.txt, Scripts.txt), Big5+'s
repertoire from the committed reverse table encodings/unicode_big5p_tab.inc
(every value the Big5+ writers write), and the room from
generic_iconv/generic_iconv.h. The output is committed, so the build
needs neither Python nor the package; run this only to regenerate it, from
the top of the source tree:

  python3 generators/gen_translit_table.py [OUTPUT]

OUTPUT defaults to translit/translit_tab.cpp. Nothing is written unless the
table passes the checks at the end.
"""

import os
import re
import subprocess
import sys

SCRIPT = 'generators/gen_translit_table.py'
PACKAGE = 'unicode-data'
UCD_DIR = '/usr/share/unicode'
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIG5P_REVERSE = 'encodings/unicode_big5p_tab.inc'
ENGINE_HEADER = 'generic_iconv/generic_iconv.h'
DEFAULT_OUTPUT = 'translit/translit_tab.cpp'

# Letters whose marks may be dropped: the scripts where writing a letter
# without its accents is the accepted fallback. Elsewhere (kana with voicing
# marks, for one) the mark makes a different letter, and nothing is written.
DIACRITIC_SCRIPTS = {'Latin', 'Greek', 'Cyrillic'}

# Latin letters with no decomposition, each with the letters it is read as:
# a stroke, bar or hook built into the letter, and letters written as two.
BASE_LETTERS = {
    0x00D0: 'D', 0x00F0: 'd',  # eth
    0x00D8: 'O', 0x00F8: 'o',  # O with stroke
    0x0110: 'D', 0x0111: 'd',  # D with stroke
    0x0126: 'H', 0x0127: 'h',  # H with stroke
    0x0131: 'i',               # dotless i
    0x0141: 'L', 0x0142: 'l',  # L with stroke
    0x0166: 'T', 0x0167: 't',  # T with stroke
    0x0180: 'b', 0x0243: 'B',  # B with stroke
    0x0197: 'I', 0x0268: 'i',  # I with stroke
    0x01B5: 'Z', 0x01B6: 'z',  # Z with stroke
    0x01E4: 'G', 0x01E5: 'g',  # G with stroke
    0x00C6: 'AE', 0x00E6: 'ae',
    0x0152: 'OE', 0x0153: 'oe',
    0x00DE: 'TH', 0x00FE: 'th',
    0x00DF: 'ss', 0x1E9E: 'SS',
}


def fail(msg):
    sys.exit(f'{SCRIPT}: {msg}; nothing written.')


def read(path, what):
    try:
        with open(path, encoding='utf-8') as f:
            return f.read()
    except OSError as e:
        hint = f' (install the Debian package {PACKAGE})' if path.startswith(UCD_DIR) else ''
        fail(f'cannot read {what} {path}: {e.strerror}{hint}')


def ucd_version(text, path):
    m = re.match(r'# \w+-(\d+\.\d+\.\d+)\.txt', text)
    if not m:
        fail(f'{path} does not start with its name and version')
    return m.group(1)


def parse_ranges(text):
    """(first, last, field) for each data line of a UCD property file."""
    for line in text.splitlines():
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        cps, field = (s.strip() for s in line.split(';')[:2])
        first, _, last = cps.partition('..')
        yield int(first, 16), int(last or first, 16), field


class Ucd:
    def __init__(self):
        self.category = {}
        self.ccc = {}
        self.decomposition = {}  # value -> (is_canonical, values)
        self.names = {}
        path = os.path.join(UCD_DIR, 'UnicodeData.txt')
        range_first = None
        for line in read(path, 'Unicode character data').splitlines():
            f = line.split(';')
            cp = int(f[0], 16)
            if f[1].endswith(', First>'):
                range_first = cp
                continue
            first = range_first if f[1].endswith(', Last>') else cp
            range_first = None
            for v in range(first, cp + 1):
                self.category[v] = f[2]
                self.ccc[v] = int(f[3])
            self.names[cp] = f[1]
            if f[5]:
                parts = f[5].split()
                canonical = not parts[0].startswith('<')
                self.decomposition[cp] = (canonical, [int(p, 16) for p in parts[0 if canonical else 1:]])

        path = os.path.join(UCD_DIR, 'DerivedNormalizationProps.txt')
        text = read(path, 'normalization properties')
        self.version = ucd_version(text, path)
        excluded = set()
        for first, last, prop in parse_ranges(text):
            if prop == 'Full_Composition_Exclusion':
                excluded.update(range(first, last + 1))
        if not excluded:
            fail(f'{path} lists no Full_Composition_Exclusion')
        self.compose_pair = {
            tuple(d): cp
            for cp, (canonical, d) in self.decomposition.items()
            if canonical and len(d) == 2 and cp not in excluded
        }

        path = os.path.join(UCD_DIR, 'Scripts.txt')
        text = read(path, 'script data')
        if ucd_version(text, path) != self.version:
            fail(f'{path} is not of Unicode {self.version}')
        self.script = {}
        for first, last, script in parse_ranges(text):
            for v in range(first, last + 1):
                self.script[v] = script

    def is_mark(self, v):
        return self.category.get(v, 'Cn').startswith('M')

    def decompose(self, v):
        """Full compatibility decomposition in canonical order."""
        out = []

        def expand(c):
            d = self.decomposition.get(c)
            if d is None:
                out.append(c)
            else:
                for x in d[1]:
                    expand(x)

        expand(v)
        # Canonical ordering: marks of a run sorted by class, stably.
        i = 0
        while i < len(out):
            j = i
            while j < len(out) and self.ccc.get(out[j], 0) != 0:
                j += 1
            out[i:j] = sorted(out[i:j], key=lambda c: self.ccc.get(c, 0))
            i = j + 1
        return out

    def compose(self, seq):
        """Canonical composition of a canonically ordered sequence."""
        res = []
        starter = None  # index in res of the last starter
        last_ccc = None  # class of the last value kept after it
        for c in seq:
            cc = self.ccc.get(c, 0)
            if starter is not None and (last_ccc is None or last_ccc < cc):
                p = self.compose_pair.get((res[starter], c))
                if p is not None:
                    res[starter] = p
                    continue
            if cc == 0:
                starter, last_ccc = len(res), None
            else:
                last_ccc = cc
            res.append(c)
        return res


def big5p_repertoire():
    """Every value the Big5+ writers write: the keys of the reverse table."""
    text = read(os.path.join(ROOT, BIG5P_REVERSE), 'the Big5+ reverse table')
    m = re.search(r'^// Counts: (\d+) entries', text, re.M)
    if not m:
        fail(f'{BIG5P_REVERSE} does not state its count of entries')
    body = '\n'.join(line for line in text.splitlines() if not line.startswith('//'))
    keys = [int(k, 16) for k in re.findall(r'\{0x([0-9A-F]+), 0x[0-9A-F]+\}', body)]
    if len(set(keys)) != len(keys) or len(keys) != int(m.group(1)):
        fail(f'{BIG5P_REVERSE} gives {len(set(keys))} distinct keys of {len(keys)}, its head says {m.group(1)}')
    return set(keys)


def max_values():
    text = read(os.path.join(ROOT, ENGINE_HEADER), 'the engine header')
    m = re.search(r'TRANSLIT_MAX_VALUES = (\d+);', text)
    if not m:
        fail(f'{ENGINE_HEADER} does not define TRANSLIT_MAX_VALUES')
    return int(m.group(1))


def build_table(ucd, repertoire, room):
    def ok(v):
        return v < 0x80 or v in repertoire

    def base_letter(v):
        if ok(v):
            return [v]
        s = BASE_LETTERS.get(v)
        return [ord(c) for c in s] if s else None

    def rescue_cluster(cl):
        """A letter or sign with the marks that follow it."""
        base, marks = cl[0], cl[1:]
        if ucd.is_mark(base):
            return None
        composed = ucd.compose(cl)
        if all(ok(v) for v in composed):
            return composed
        if marks and all(ok(v) for v in cl):
            return cl
        if marks and not (ucd.category[base].startswith('L') and ucd.script.get(base) in DIACRITIC_SCRIPTS):
            return None
        return base_letter(base)

    def rescue(v):
        clusters = []
        for c in ucd.decompose(v):
            if clusters and ucd.is_mark(c):
                clusters[-1].append(c)
            else:
                clusters.append([c])
        out = []
        for cl in clusters:
            r = rescue_cluster(cl)
            if r is None:
                return None
            out += r
        return out if 0 < len(out) <= room else None

    table = {}
    # Only characters listed one by one: those of the file's ranges (unified
    # ideographs, Hangul syllables and the like) have no decomposition in it.
    for v in sorted(ucd.names):
        if ok(v):
            continue  # never asked: Big5+ writes it
        r = rescue(v)
        if r is not None:
            table[v] = r
    return table


def check(ucd, table, repertoire, room):
    for v in BASE_LETTERS:
        if ucd.script.get(v) != 'Latin' or not ucd.category.get(v, '').startswith('L') or v in ucd.decomposition:
            fail(f'BASE_LETTERS has U+{v:04X}, which is no Latin letter without a decomposition')
    for v, r in table.items():
        if v < 0x80 or v in repertoire:
            fail(f'U+{v:04X} is in Big5+ and needs no entry')
        if not 0 < len(r) <= room:
            fail(f'U+{v:04X} has {len(r)} values, not 1..{room}')
        bad = [x for x in r if x >= 0x80 and x not in repertoire]
        if bad:
            fail(f'U+{v:04X} gives U+{bad[0]:04X}, which Big5+ lacks')


def show(values):
    if all(0x20 <= x < 0x7F for x in values):
        return '"' + ''.join(chr(x) for x in values).replace('\\', '\\\\').replace('"', '\\"') + '"'
    return ' '.join(chr(x) if chr(x).isalnum() and x < 0x80 else f'U+{x:04X}' for x in values)


def render(ucd, table, deb_version, repertoire, room):
    # Identical replacements share one run of the pool.
    pool, offset = [], {}
    for r in sorted({tuple(r) for r in table.values()}):
        offset[r] = len(pool)
        pool.extend(r)
    if len(pool) > 0xFFFF:
        fail(f'the pool has {len(pool)} values, more than a 16-bit offset reaches')
    lines = [
        f'// Generated by {SCRIPT}; do not edit by hand.',
        '//',
        '// Replacements that Big5+ can write for characters that it cannot: the',
        '// full compatibility decomposition, recomposed where Big5+ has the composed',
        '// form, and Latin, Greek and Cyrillic letters without the marks that Big5+',
        '// lacks. Sorted by character; each entry is a run of translit_pool.',
        '//',
        f'// Source: Unicode {ucd.version} (UnicodeData.txt, DerivedNormalizationProps.txt,',
        f'// Scripts.txt in {UCD_DIR}, Debian package {PACKAGE} {deb_version});',
        f'// Big5+\'s repertoire: the {len(repertoire)} keys of {BIG5P_REVERSE};',
        f'// at most {room} values (TRANSLIT_MAX_VALUES).',
        '//',
        '// Regenerate from the top of the source tree with:',
        f'//   python3 {SCRIPT}',
        f'// Counts: {len(table)} entries, {len(pool)} pooled values.',
        '',
        '#include "translit/translit_tab.h"',
        '',
        'const uint32_t translit_pool[] = {',
    ]
    per_line = 8
    for i in range(0, len(pool), per_line):
        lines.append('    ' + ' '.join(f'0x{x:04X},' for x in pool[i:i + per_line]))
    lines += ['};', '', 'const size_t translit_pool_len = sizeof translit_pool / sizeof translit_pool[0];', '',
              'const translit_entry translit_tab[] = {']
    for v, r in table.items():
        lines.append(f'    {{0x{v:04X}, {offset[tuple(r)]}, {len(r)}}},  // {ucd.names[v]} -> {show(r)}')
    lines += ['};', '', 'const size_t translit_tab_len = sizeof translit_tab / sizeof translit_tab[0];', '']
    return '\n'.join(lines), len(pool)


def main():
    if len(sys.argv) > 2:
        sys.exit(f'usage: python3 {SCRIPT} [OUTPUT]')
    out_path = sys.argv[1] if len(sys.argv) == 2 else os.path.join(ROOT, DEFAULT_OUTPUT)
    try:
        deb_version = subprocess.run(['dpkg-query', '-W', '-f=${Version}', PACKAGE], capture_output=True,
                                     text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        fail(f'the Debian package {PACKAGE} is not installed (apt-get install {PACKAGE})')

    ucd = Ucd()
    repertoire = big5p_repertoire()
    room = max_values()
    table = build_table(ucd, repertoire, room)
    check(ucd, table, repertoire, room)
    text, pooled = render(ucd, table, deb_version, repertoire, room)

    # Write beside the target and rename, so a failed run leaves the old file.
    tmp = f'{out_path}.tmp.{os.getpid()}'
    try:
        with open(tmp, 'w', encoding='ascii') as f:
            f.write(text)
        os.replace(tmp, out_path)
    except OSError as e:
        if os.path.exists(tmp):
            os.unlink(tmp)
        sys.exit(f'{SCRIPT}: cannot write {out_path}: {e.strerror}')
    print(f'{SCRIPT}: wrote {out_path}: {len(table)} entries, {pooled} pooled values.')


if __name__ == '__main__':
    main()
