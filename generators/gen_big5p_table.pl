#!/usr/bin/perl
# Writes encodings/big5p_unicode_tab.inc, the entries of the Big5+ code to
# Unicode table, from the big5plus decoder of Encode::HanExtra (Debian package
# libencode-hanextra-perl). The output is committed, so building the module
# needs neither Perl nor the package; run this only to regenerate it:
#
#   perl generators/gen_big5p_table.pl [DIR]
#
# DIR defaults to the encodings folder beside this one. The sources that
# include the entries (big5p_unicode_tab.cpp) define the table and derive its
# indexes at compile time. Nothing is written unless the data passes the
# checks below.

use strict;
use warnings;

use Encode ();
use Encode::HanExtra ();
use Cwd qw(abs_path);
use File::Basename qw(dirname);
use File::Spec;

my $PACKAGE  = 'libencode-hanextra-perl';
my $ENCODING = 'big5plus';
my $SCRIPT   = 'generators/gen_big5p_table.pl';
my $FFFD     = 0xFFFD;

# The code grid: every lead byte with every trail byte, in this order.
my @LEADS  = (0x81 .. 0xFE);
my @TRAILS = (0x40 .. 0xFE);

# Codes where the source differs from the reference mapping; the reference
# wins. Each line: code, reference value, value the source is known to give,
# and why.
my @OVERRIDES = (
    [0xA2CC, 0x5341, 0x3038, 'ideograph ten, as its twin 0xA451; not the Hangzhou numeral'],
    [0xA2CD, 0x5344, 0x3039, 'ideograph twenty, as its twin 0x818F; not the Hangzhou numeral'],
    [0xA2CE, 0x5345, 0x303A, 'ideograph thirty, as its twin 0xA4CA; not the Hangzhou numeral'],
    [0xC94A, 0x5140, 0xFA0C, 'unified ideograph, as its twin 0xA461; not the compatibility one'],
    [0xDDFC, 0x55C0, 0xFA0D, 'unified ideograph, as its twin 0xDCD1; not the compatibility one'],
);

# What a correct table holds; a source that gives anything else is not used.
my $EXPECT_LEN      = 126 * 191;
my $EXPECT_FFFD     = 2483;
my $EXPECT_DISTINCT = 21573;
my $EXPECT_CJK      = 20907;    # U+4E00..U+9FFF

sub fail { die "$SCRIPT: $_[0]; nothing written.\n" }

@ARGV <= 1 or die "usage: perl $SCRIPT [DIR]\n";
my $out_dir = $ARGV[0]
    // File::Spec->catdir(abs_path(File::Spec->catdir(dirname(__FILE__), File::Spec->updir)), 'encodings');
my $out_path = File::Spec->catfile($out_dir, 'big5p_unicode_tab.inc');

my $enc = Encode::find_encoding($ENCODING)
    or fail("Encode::HanExtra $Encode::HanExtra::VERSION has no encoding '$ENCODING'");

my $deb_version = `dpkg-query -W -f='\${Version}' $PACKAGE 2>/dev/null`;
$deb_version = '' if $? != 0;
# The mapping data is the source's, so its licence travels with the output.
my $LICENCE = <<'TEXT';
The mapping data comes from Encode::HanExtra, Copyright 2002-2007 Audrey Tang,
under the Expat licence (as /usr/share/doc/libencode-hanextra-perl/copyright
states), whose notice follows:

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in
all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS
OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL
THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING
FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER
DEALINGS IN THE SOFTWARE.
TEXT
(my $licence_comment = $LICENCE) =~ s{^(?=.)}{// }mg;
$licence_comment =~ s{^$}{//}mg;

my $source_desc = $deb_version ne ''
    ? "Debian package $PACKAGE $deb_version (Encode::HanExtra $Encode::HanExtra::VERSION)"
    : "Encode::HanExtra $Encode::HanExtra::VERSION (not from the Debian package $PACKAGE)";

# Each code is decoded on its own; FB_QUIET stops at the first bad byte and
# leaves it in the input, so a failure shows as leftover bytes instead of a
# substitution character.
my @table;
for my $lead (@LEADS) {
    for my $trail (@TRAILS) {
        my $bytes = pack('CC', $lead, $trail);
        my $chars = $enc->decode($bytes, Encode::FB_QUIET);
        my $value = (length($chars) == 1 && length($bytes) == 0) ? ord($chars) : $FFFD;
        push @table, [($lead << 8) | $trail, $value];
    }
}

my %index_of;
$index_of{ $table[$_][0] } = $_ for 0 .. $#table;
for my $o (@OVERRIDES) {
    my ($code, $ref, $src) = @$o;
    my $i = $index_of{$code};
    fail(sprintf('override code 0x%04X is not in the grid', $code)) unless defined $i;
    my $got = $table[$i][1];
    # A source that already agrees is fine; one that gives a third value
    # means the override's reasoning no longer holds.
    fail(sprintf('the source gives 0x%04X -> U+%04X, expected U+%04X (or U+%04X); review the override',
                 $code, $got, $src, $ref))
        unless $got == $src || $got == $ref;
    $table[$i][1] = $ref;
}

# Checks: length, strict order, the grid itself, and the counts.
@table == $EXPECT_LEN or fail(sprintf('the table has %d entries, expected %d', scalar @table, $EXPECT_LEN));
for my $i (1 .. $#table) {
    $table[$i - 1][0] < $table[$i][0]
        or fail(sprintf('keys not strictly ascending at index %d (0x%04X after 0x%04X)',
                        $i, $table[$i][0], $table[$i - 1][0]));
}
my ($fffd, $cjk, %distinct) = (0, 0);
for my $e (@table) {
    my ($code, $v) = @$e;
    if ($v == $FFFD) { $fffd++; next; }
    fail(sprintf('0x%04X -> U+%04X is outside U+0080..U+FFFF or in the surrogates or private use area', $code, $v))
        if $v < 0x80 || $v > 0xFFFF || ($v >= 0xD800 && $v <= 0xF8FF);
    $distinct{$v}++;
    $cjk++ if $v >= 0x4E00 && $v <= 0x9FFF;
}
my $ndistinct = keys %distinct;
$fffd == $EXPECT_FFFD or fail("$fffd codes without a character, expected $EXPECT_FFFD");
$ndistinct == $EXPECT_DISTINCT or fail("$ndistinct distinct values, expected $EXPECT_DISTINCT");
$cjk == $EXPECT_CJK or fail("$cjk values in U+4E00..U+9FFF, expected $EXPECT_CJK");

my $text = <<"HEAD";
// Generated by $SCRIPT; do not edit by hand.
//
// Big5+ code (lead byte * 256 + trail byte) to Unicode: one entry for every
// code of lead bytes 0x81..0xFE by trail bytes 0x40..0xFE, sorted by code.
// A code that does not decode to exactly one character holds U+FFFD.
//
// Source: $source_desc,
// encoding $ENCODING, each code decoded on its own.
//
// Overrides, where the source differs from the reference mapping:
HEAD
for my $o (@OVERRIDES) {
    $text .= sprintf("//   0x%04X -> U+%04X (source U+%04X): %s.\n", @$o);
}
$text .= <<"HEAD";
//
// Regenerate from the top of the source tree with:
//   perl $SCRIPT
// Counts: $EXPECT_LEN entries, $fffd U+FFFD, $ndistinct distinct values, $cjk in U+4E00..U+9FFF.
//
$licence_comment//
// The entries of big5p_unicode_tab, included by encodings/big5p_unicode_tab.cpp.
HEAD
my $PER_LINE = 4;
for (my $i = 0; $i < @table; $i += $PER_LINE) {
    my $last = $i + $PER_LINE - 1;
    $last = $#table if $last > $#table;
    $text .= '    ' . join(' ', map { sprintf('{0x%04X, 0x%04X},', @{ $table[$_] }) } $i .. $last) . "\n";
}

# Write beside the target and rename, so a failed run leaves the old file.
my $tmp = "$out_path.tmp.$$";
open(my $fh, '>', $tmp) or die "$SCRIPT: cannot write $tmp: $!\n";
print {$fh} $text or die "$SCRIPT: cannot write $tmp: $!\n";
close($fh) or die "$SCRIPT: cannot write $tmp: $!\n";
rename($tmp, $out_path) or do { unlink $tmp; die "$SCRIPT: cannot rename $tmp to $out_path: $!\n" };
print "$SCRIPT: wrote $out_path: $EXPECT_LEN entries, $fffd U+FFFD, $ndistinct distinct, $cjk CJK unified.\n";
