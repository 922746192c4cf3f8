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
    // abs_path(dirname(__FILE__) . '/..') . '/encodings';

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

# The reverse table: every value the grid reaches, to the code that the
# source's encoder gives it. Where two codes give one value, the encoder's
# choice must be the one listed here; it is checked, not taken on trust.
my %CHOICES = (
    0x2554 => 0xF9DD, 0x2557 => 0xF9DF, 0x255A => 0xF9E3, 0x255D => 0xF9E5, 0x2588 => 0xA269,
    0x5140 => 0xA461, 0x5341 => 0xA451, 0x5344 => 0x818F, 0x5345 => 0xA4CA, 0x55C0 => 0xDCD1,
);
# Besides, each value that the source gives an overridden code maps one way
# back to that code, as the encoder does; the forward table gives the code
# the reference value instead.
my %ONE_WAY = map { $_->[2] => $_->[0] } @OVERRIDES;
# The only other value outside the grid's that the encoder takes, to a lone
# byte that is no Big5+ character.
my %NOT_A_CODE = (0x00FF => "\xFF");
my $EXPECT_REVERSE_LEN = $EXPECT_DISTINCT + keys %ONE_WAY;

# The code the encoder gives one value, or undef when it gives none.
sub encoded_bytes {
    my ($v) = @_;
    my $chars = chr($v);
    my $bytes = $enc->encode($chars, Encode::FB_QUIET);
    return length($chars) == 0 && length($bytes) > 0 ? $bytes : undef;
}
sub code_of_bytes { my ($b) = @_; length($b) == 2 ? unpack('n', $b) : undef }

my %forward = map { $_->[0] => $_->[1] } @table;
my %codes_of;
push @{ $codes_of{ $_->[1] } }, $_->[0] for grep { $_->[1] != $FFFD } @table;

my %reverse;
for my $v (sort { $a <=> $b } keys %codes_of) {
    my $bytes = encoded_bytes($v);
    my $code = defined $bytes ? code_of_bytes($bytes) : undef;
    fail(sprintf('the encoder gives U+%04X no two-byte code', $v)) unless defined $code;
    fail(sprintf('the encoder gives U+%04X the code 0x%04X, which the table maps to U+%04X', $v, $code,
                 $forward{$code} // $FFFD))
        unless ($forward{$code} // $FFFD) == $v;
    my @codes = @{ $codes_of{$v} };
    if (@codes > 1 || exists $CHOICES{$v}) {
        fail(sprintf('U+%04X has the codes %s, expected two with the choice 0x%04X', $v,
                     join(' ', map { sprintf '0x%04X', $_ } @codes), $CHOICES{$v} // 0))
            unless @codes == 2 && exists $CHOICES{$v};
        fail(sprintf('the encoder chooses 0x%04X for U+%04X, expected 0x%04X', $code, $v, $CHOICES{$v}))
            unless $code == $CHOICES{$v};
    }
    $reverse{$v} = $code;
}
for my $v (sort { $a <=> $b } keys %CHOICES) {
    fail(sprintf('U+%04X, listed with two codes, is not in the table', $v)) unless exists $reverse{$v};
}
# Every other BMP value: the encoder must give exactly the one-way codes and
# the lone byte above, so that nothing it knows is left out unseen.
for my $v (0x80 .. 0xFFFF) {
    next if exists $reverse{$v} || ($v >= 0xD800 && $v <= 0xDFFF);
    my $bytes = encoded_bytes($v);
    if (exists $ONE_WAY{$v}) {
        my $code = defined $bytes ? code_of_bytes($bytes) : undef;
        fail(sprintf('the encoder gives U+%04X %s, expected the one-way code 0x%04X', $v,
                     defined $bytes ? 'the bytes ' . unpack('H*', $bytes) : 'nothing', $ONE_WAY{$v}))
            unless defined $code && $code == $ONE_WAY{$v};
        $reverse{$v} = $code;
    } elsif (exists $NOT_A_CODE{$v}) {
        fail(sprintf('the encoder no longer gives U+%04X the lone byte %s; review the list', $v,
                     unpack('H*', $NOT_A_CODE{$v})))
            unless defined $bytes && $bytes eq $NOT_A_CODE{$v};
    } elsif (defined $bytes) {
        fail(sprintf('the encoder gives U+%04X, a value outside the table, the bytes %s', $v, unpack('H*', $bytes)));
    }
}
my @reverse = map { [$_, $reverse{$_}] } sort { $a <=> $b } keys %reverse;
@reverse == $EXPECT_REVERSE_LEN
    or fail(sprintf('the reverse table has %d entries, expected %d', scalar @reverse, $EXPECT_REVERSE_LEN));

# What both outputs say at their head: source, overrides, licence, command.
my $common = "// Source: $source_desc,\n// encoding $ENCODING.\n//\n";
$common .= "// Overrides of the forward mapping, where the source differs from the reference:\n";
$common .= sprintf("//   0x%04X -> U+%04X (source U+%04X): %s.\n", @$_) for @OVERRIDES;
$common .= "//\n// Regenerate both tables from the top of the source tree with:\n//   perl $SCRIPT\n//\n";
$common .= "$licence_comment//\n";

sub entries {
    my $text = '';
    my $PER_LINE = 4;
    for (my $i = 0; $i < @_; $i += $PER_LINE) {
        my $last = $i + $PER_LINE - 1;
        $last = $#_ if $last > $#_;
        $text .= '    ' . join(' ', map { sprintf('{0x%04X, 0x%04X},', @{ $_[$_] }) } $i .. $last) . "\n";
    }
    return $text;
}

my $forward_text = <<"HEAD" . $common . <<"TAIL" . entries(@table);
// Generated by $SCRIPT; do not edit by hand.
//
// Big5+ code (lead byte * 256 + trail byte) to Unicode: one entry for every
// code of lead bytes 0x81..0xFE by trail bytes 0x40..0xFE, sorted by code.
// Each code is decoded on its own; one that does not decode to exactly one
// character holds U+FFFD.
// Counts: $EXPECT_LEN entries, $fffd U+FFFD, $ndistinct distinct values, $cjk in U+4E00..U+9FFF.
//
HEAD
// The entries of big5p_unicode_tab, included by encodings/big5p_unicode_tab.cpp.
TAIL

my $reverse_text = <<"HEAD";
// Generated by $SCRIPT; do not edit by hand.
//
// Unicode to Big5+ code, for the modules that write Big5+: every value that a
// code of the grid maps to (U+FFFD never), sorted by value, to the code that
// the source's encoder gives it; each entry maps forward to its value, but:
//
// Values with two codes, and the code chosen:
HEAD
for my $v (sort { $a <=> $b } keys %CHOICES) {
    my ($other) = grep { $_ != $CHOICES{$v} } @{ $codes_of{$v} };
    $reverse_text .= sprintf("//   U+%04X -> 0x%04X (not 0x%04X)\n", $v, $CHOICES{$v}, $other);
}
$reverse_text .= "//\n// One way only, the source's values of the overridden codes:\n";
for my $v (sort { $a <=> $b } keys %ONE_WAY) {
    $reverse_text .= sprintf("//   U+%04X -> 0x%04X (which maps to U+%04X)\n", $v, $ONE_WAY{$v}, $forward{ $ONE_WAY{$v} });
}
$reverse_text .= <<"HEAD" . $common . <<"TAIL" . entries(@reverse);
//
// Counts: ${\ scalar @reverse} entries: $ndistinct values of the grid and ${\ scalar keys %ONE_WAY} one way.
//
HEAD
// The entries of the full unicode_big5p_tab, included by encodings/unicode_big5p_tab.cpp.
TAIL

# Write each beside its target and rename only when both are written, so a
# failed run leaves the old files.
my @outputs = (['big5p_unicode_tab.inc', $forward_text], ['unicode_big5p_tab.inc', $reverse_text]);
my @renames;
for my $o (@outputs) {
    my ($name, $text) = @$o;
    my $path = "$out_dir/$name";
    my $tmp  = "$path.tmp.$$";
    open(my $fh, '>', $tmp) or die "$SCRIPT: cannot write $tmp: $!\n";
    print {$fh} $text or die "$SCRIPT: cannot write $tmp: $!\n";
    close($fh) or die "$SCRIPT: cannot write $tmp: $!\n";
    push @renames, [$tmp, $path];
}
for my $r (@renames) {
    rename($r->[0], $r->[1]) or do { unlink map { $_->[0] } @renames; die "$SCRIPT: cannot rename $r->[0] to $r->[1]: $!\n" };
}
print "$SCRIPT: wrote $out_dir: $EXPECT_LEN forward entries ($fffd U+FFFD, $ndistinct distinct, $cjk CJK unified), ",
    scalar @reverse, " reverse entries.\n";
