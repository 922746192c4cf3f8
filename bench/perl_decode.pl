#!/usr/bin/perl
# Times Perl's big5plus decoder on whole files in memory, the decode call
# alone (no I/O), and prints one line per file: name, bytes, characters,
# the median ns per character over the runs, and MB/s (10^6 input bytes/s)
# at that median.
#
#   perl bench/perl_decode.pl [--runs N] FILE...
use strict;
use warnings;
use Encode ();
use Encode::HanExtra ();
use Time::HiRes ();

my $runs = 3;
if (@ARGV >= 2 && $ARGV[0] eq '--runs') {
    (undef, $runs) = splice @ARGV, 0, 2;
}
die "usage: $0 [--runs N] FILE...\n" unless @ARGV;

# The first decode may set things up; keep that out of the timing.
Encode::decode('big5plus', "\xA4\x40A" x 1000);

for my $path (@ARGV) {
    open my $fh, '<:raw', $path or die "$path: $!\n";
    my $bytes = do { local $/; <$fh> };
    close $fh;
    # A byte below 0x80 is one character, any other starts a two-byte one.
    my $high = () = $bytes =~ /[\x80-\xFF][\x00-\xFF]?/g;
    my $chars = length($bytes) - $high;
    my @times;
    for (1 .. $runs) {
        my $copy = $bytes;
        my $t0 = Time::HiRes::time();
        my $text = Encode::decode('big5plus', $copy);
        my $t = Time::HiRes::time() - $t0;
        die "$path: decoded $chars characters to " . length($text) . "\n" if length($text) != $chars;
        push @times, $t;
    }
    @times = sort { $a <=> $b } @times;
    my $median = @times % 2 ? $times[$#times / 2] : ($times[@times / 2 - 1] + $times[@times / 2]) / 2;
    (my $name = $path) =~ s{.*/}{};
    printf "%s\t%d\t%d\t%.2f\t%.1f\n", $name, length $bytes, $chars, $median * 1e9 / $chars,
        length($bytes) / $median / 1e6;
}
