#!/usr/bin/env python3
"""Writes detect/plausibility_tab.inc, how plausible each character is in a
Big5 file: the table the detector weighs two readings of a file with where
the variants give different characters.

Each character gets one class (detect/plausibility.h names them):
  implausible  Private Use Area, controls, noncharacters, U+FFFD: what a
               variant gives for a code it only reserves;
  kana         hiragana and katakana, plausible among kana;
  simplified   forms of the mainland's simplification (Unihan
               kTraditionalVariant) outside Big5's own sets and Hong Kong's
               (no kIRG_TSource of planes 1 and 2, no kIRG_HSource),
               plausible among simplified forms, however frequent on the
               mainland;
  cantonese    ideographs that Hong Kong's supplementary set adds (a
               kIRG_HSource of H-, not HB), read in Cantonese (kCantonese);
  common       characters of real text: seen at least twice in the text
               below, or frequent or taught in Hong Kong's schools
               (kFrequency 1 to 3, kGradeLevel), and currency signs;
  box, circled, radical
               the symbol rows that variants are known for, by Unicode
               block (SYMBOL_BLOCKS): box drawing and block elements
               (ETEN's, CP950's F9F9-F9FE), circled and enclosed numbers
               (ETEN's C6A1 row), Kangxi radicals (BIG5-2003's); each
               plausible among its own kind, where not common already;
and everything else is rare, the class of characters the table leaves out
(an ideograph of a Taiwan standard that real text does not show among them:
the extension rows of one variant hold thousands, and they weigh as little
as any other variant's reading of the same code).

The real text is the Chinese message catalogues of a fixed list of Debian
packages (CATALOGUE_PACKAGES; zh_TW and zh_HK as they are, zh_CN counted
by each character's traditional form) and the fortunes of fortunes-zh
(simplified Chinese, counted the same way). Inputs: Debian packages
unicode-data (Unihan, UnicodeData.txt, Scripts.txt), fortunes-zh and the
catalogues' packages; their versions go into the header, and the test that
compares the committed table with a fresh run skips when they differ.

Run from the top of the source tree:
  python3 generators/gen_detect_plausibility.py [--check] [OUTPUT]
--check writes nothing and exits 1 when OUTPUT (default
detect/plausibility_tab.inc) differs from a fresh run, 77 when the installed
inputs are not the versions the committed header names.
"""

import bz2
import collections
import gettext
import glob
import os
import re
import subprocess
import sys

SCRIPT = 'generators/gen_detect_plausibility.py'
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUTPUT = 'detect/plausibility_tab.inc'
UCD = '/usr/share/unicode'
FORTUNES = ['/usr/share/games/fortunes/' + n for n in ('chinese', 'song100', 'tang300')]
# Catalogues of packages every Debian system has (gettext-base brings zh_HK);
# a fixed list, so that a fresh run reads the same text on any machine.
CATALOGUE_PACKAGES = ['apt', 'bash', 'coreutils', 'diffutils', 'dpkg', 'findutils', 'gettext-base', 'grep', 'sed',
                      'tar']
LOCALES = {'zh_TW': False, 'zh_HK': False, 'zh_CN': True}  # True: count by traditional form
SOURCE_PACKAGES = ['unicode-data', 'fortunes-zh'] + CATALOGUE_PACKAGES
COMMON_MIN_COUNT = 2

CLASSES = ['implausible', 'rare', 'kana', 'simplified', 'cantonese', 'common', 'box', 'circled', 'radical']
SYMBOL_BLOCKS = {
    'Box Drawing': 'box',
    'Block Elements': 'box',
    'Enclosed Alphanumerics': 'circled',
    'Enclosed CJK Letters and Months': 'circled',
    'Kangxi Radicals': 'radical',
    'CJK Radicals Supplement': 'radical',
}
RARE = 'rare'


def version(package):
    out = subprocess.run(['dpkg-query', '-W', '-f=${Version}', package], capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout:
        sys.exit(f'{SCRIPT}: Debian package {package} is not installed; install it (apt-get install {package})')
    return out.stdout


def unihan(name, fields):
    found = collections.defaultdict(dict)
    with bz2.open(f'{UCD}/Unihan_{name}.txt.bz2', 'rt', encoding='utf-8') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            cp, field, value = line.rstrip('\n').split('\t', 2)
            if field in fields:
                found[int(cp[2:], 16)][field] = value
    return found


def general_categories():
    cats = {}
    with open(f'{UCD}/UnicodeData.txt', encoding='utf-8') as f:
        rows = [line.split(';') for line in f]
    i = 0
    while i < len(rows):
        cp = int(rows[i][0], 16)
        if rows[i][1].endswith(', First>'):
            last = int(rows[i + 1][0], 16)
            for c in range(cp, last + 1):
                cats[c] = rows[i][2]
            i += 2
            continue
        cats[cp] = rows[i][2]
        i += 1
    return cats


def symbol_blocks():
    found = {}
    with open(f'{UCD}/Blocks.txt', encoding='utf-8') as f:
        for line in f:
            m = re.match(r'([0-9A-F]+)\.\.([0-9A-F]+); (.+)$', line.strip())
            if m and m.group(3) in SYMBOL_BLOCKS:
                for c in range(int(m.group(1), 16), int(m.group(2), 16) + 1):
                    found[c] = SYMBOL_BLOCKS[m.group(3)]
    return found


def kana():
    found = set()
    with open(f'{UCD}/Scripts.txt', encoding='utf-8') as f:
        for line in f:
            m = re.match(r'([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*(Hiragana|Katakana)\b', line)
            if m:
                lo = int(m.group(1), 16)
                found.update(range(lo, int(m.group(2) or m.group(1), 16) + 1))
    return found


def catalogue_files():
    files = []
    for package in CATALOGUE_PACKAGES:
        out = subprocess.run(['dpkg', '-L', package], capture_output=True, text=True, check=True).stdout
        for path in out.split('\n'):
            m = re.match(r'/usr/share/locale/([^/]+)/LC_MESSAGES/.*\.mo$', path)
            if m and m.group(1) in LOCALES:
                files.append((m.group(1), path))
    return sorted(files)


def catalogue_text(path):
    with open(path, 'rb') as f:
        catalog = gettext.GNUTranslations(f)._catalog
    return ''.join(v for k, v in catalog.items() if k != '')


def fortune_text(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return re.sub(r'\x1b\[[0-9;]*m', '', f.read())


def main():
    args = [a for a in sys.argv[1:] if a != '--check']
    check = '--check' in sys.argv[1:]
    output = os.path.join(ROOT, args[0] if args else DEFAULT_OUTPUT)
    versions = {p: version(p) for p in SOURCE_PACKAGES}
    sources_line = '// Sources: ' + ', '.join(f'{p} {v}' for p, v in versions.items()) + '.'
    if check:
        with open(output, encoding='utf-8') as f:
            committed = f.read()
        named = re.search(r'^// Sources: .*?\.$', committed, re.M | re.S)
        if not named or ' '.join(named.group(0).replace('//', '').split()) != ' '.join(
                sources_line.replace('//', '').split()):
            print(f'{SCRIPT}: the installed inputs are not the versions {output} names; not compared')
            sys.exit(77)

    irg = unihan('IRGSources', {'kIRG_TSource', 'kIRG_HSource'})
    readings = unihan('Readings', {'kCantonese'})
    dictlike = unihan('DictionaryLikeData', {'kFrequency', 'kGradeLevel'})
    variants = unihan('Variants', {'kTraditionalVariant'})
    cats = general_categories()
    kana_set = kana()

    def traditional_forms(c):
        v = variants.get(c, {}).get('kTraditionalVariant')
        return [int(x[2:], 16) for x in v.split()] if v else [c]

    def in_big5_sets(c):
        source = irg.get(c, {})
        return source.get('kIRG_TSource', '')[:3] in ('T1-', 'T2-') or source.get('kIRG_HSource', '').startswith('HB')

    # Text of the mainland counted by traditional form, where the character
    # is a simplified form that Big5's own sets lack; a character of those
    # sets, or one of its own traditional forms, counts as itself (the
    # mainland's U+5F5D is a Big5 character, not its variant U+5F5E).
    def traditional(c):
        forms = traditional_forms(c)
        return c if c in forms or in_big5_sets(c) else forms[0]

    seen = collections.Counter()
    catalogues = catalogue_files()
    for locale, path in catalogues:
        text = catalogue_text(path)
        seen.update(traditional(ord(ch)) if LOCALES[locale] else ord(ch) for ch in text)
    for path in FORTUNES:
        seen.update(traditional(ord(ch)) for ch in fortune_text(path))

    classes = {}
    for c, cat in cats.items():
        if cat in ('Co', 'Cc', 'Cs') or c == 0xFFFD or (c & 0xFFFE) == 0xFFFE or 0xFDD0 <= c <= 0xFDEF:
            classes[c] = 'implausible'
    for c in range(0xE000, 0xF900):
        classes[c] = 'implausible'
    for c in range(0xF0000, 0x110000):
        if (c & 0xFFFF) < 0xFFFE:
            classes[c] = 'implausible'
    for c, source in irg.items():
        if source.get('kIRG_HSource', '').startswith('H-') and c in readings:
            classes[c] = 'cantonese'
    for c, n in seen.items():
        if n >= COMMON_MIN_COUNT and c > 0x7F and classes.get(c) != 'implausible':
            classes[c] = 'common'
    for c, fields in dictlike.items():
        if 'kGradeLevel' in fields or int(fields.get('kFrequency', '9')) <= 3:
            classes[c] = 'common'
    # A currency sign is ordinary in any text (the euro sign is the one
    # character some variants add to Big5's symbols).
    for c, cat in cats.items():
        if cat == 'Sc':
            classes[c] = 'common'
    # The variants' symbol rows, plausible among their kind; a symbol that
    # real text shows stays common.
    for c, cls in symbol_blocks().items():
        if cats.get(c, 'Cn') != 'Cn' and classes.get(c, RARE) == RARE:
            classes[c] = cls
    # Last: kana, and simplified forms, are plausible only among their kind,
    # however frequent in Japanese or on the mainland.
    for c in kana_set:
        if cats.get(c, 'Cn') != 'Cn':
            classes[c] = 'kana'
    for c in variants:
        if not in_big5_sets(c) and 'kIRG_HSource' not in irg.get(c, {}) and any(t != c for t in traditional_forms(c)):
            classes[c] = 'simplified'

    runs = []
    for c in sorted(classes):
        cls = classes[c]
        if cls == RARE:
            continue
        if runs and runs[-1][1] == c - 1 and runs[-1][2] == cls:
            runs[-1][1] = c
        else:
            runs.append([c, c, cls])
    counts = collections.Counter(classes[c] for c in classes)

    lines = [
        f'// Generated by {SCRIPT}; do not edit by hand.',
        '//',
        '// How plausible each character is in a Big5 file: runs of code points',
        '// {first, last, class}, sorted; a character in no run is rare. The classes',
        '// and how each is drawn from the sources are in the generator.',
        '// Counts: ' + ', '.join(f'{counts[k]} {k}' for k in CLASSES if k != RARE) + f'; {len(runs)} runs.',
        '// Real text: ' + ', '.join(sorted({os.path.basename(p) for p in FORTUNES})) + ' of fortunes-zh and',
        f'// {len(catalogues)} catalogues ({", ".join(sorted(LOCALES))}) of the packages the generator names.',
    ]
    words = sources_line.split(' ')
    line = ''
    for w in words:
        if len(line) + len(w) + 1 > 79:
            lines.append(line)
            line = '//  '
        line = w if not line else line + ' ' + w
    lines.append(line)
    lines += [
        '//',
        '// Regenerate from the top of the source tree with:',
        f'//   python3 {SCRIPT}',
        '//',
        '// The Unihan data is Unicode data under the Unicode licence, as',
        '// /usr/share/doc/unicode-data/copyright states.',
        '//',
        '// The entries of kPlausibilityRuns, included by detect/plausibility.cpp.',
    ]
    per_line = 3
    for i in range(0, len(runs), per_line):
        lines.append('    ' + ' '.join(f'{{0x{a:04X}, 0x{b:04X}, {k}}},' for a, b, k in runs[i:i + per_line]))
    text = '\n'.join(lines) + '\n'

    if check:
        if committed != text:
            print(f'{SCRIPT}: {output} differs from a fresh run; regenerate it')
            sys.exit(1)
        return
    with open(output, 'w', encoding='utf-8') as f:
        f.write(text)
    print(f'{SCRIPT}: wrote {output}: {len(runs)} runs')


if __name__ == '__main__':
    main()
