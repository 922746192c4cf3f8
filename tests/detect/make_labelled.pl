#!/usr/bin/perl
# Makes the detector's labelled set: real Traditional Chinese text, written
# in each Big5 variant by that variant's first reference encoder, some files
# with only the text, some with the characters files of the variant carry
# mixed in.
#
#   perl tests/detect/make_labelled.pl OUTDIR UAO_TABLE
#
# Text: the messages of every zh_TW and zh_HK catalogue under
# /usr/share/locale, cut into parts of about 600 characters. Encoders:
# BIG5 and BIG5-HKSCS glibc's iconv; CP950 Perl's Encode cp950; BIG5-2003
# and BIG5+ Encode::HanExtra; BIG5-UAO its table (UAO_TABLE, code TAB U+XXXX
# lines), each character by its lowest code. A character an encoder lacks
# is left out, as iconv -c does. Mixed in, per variant: written Cantonese
# (BIG5-HKSCS), kana and simplified forms (BIG5-UAO), the euro sign and box
# drawing (CP950, BIG5-2003), the ETEN extensions (BIG5), and characters
# that only Big5+ has among the references (BIG5+).
#
# Writes OUTDIR/NNNN.big5 and OUTDIR/manifest: a line per file, LABEL TAB
# FILE TAB plain|mixed.
use strict;
use warnings;
use utf8;
use Encode qw(encode decode);
use Encode::HanExtra;
use IPC::Open2;

my ($out, $uao_table) = @ARGV;
die "usage: make_labelled.pl OUTDIR UAO_TABLE\n" unless defined $uao_table;
mkdir $out;

sub mo_messages {
    my ($path) = @_;
    open my $f, '<:raw', $path or return ();
    local $/;
    my $data = <$f>;
    my $magic = unpack 'V', $data;
    my $fmt = $magic == 0x950412de ? 'V' : 'N';
    my ($n, $orig, $trans) = unpack "x8 $fmt$fmt$fmt", $data;
    my @texts;
    for my $i (0 .. $n - 1) {
        my ($len, $off) = unpack "x@{[$trans + 8 * $i]} $fmt$fmt", $data;
        my $msg = substr $data, $off, $len;
        next if $i == 0 && $msg =~ /Content-Type/;  # the header
        push @texts, decode('UTF-8', $_) for split /\0/, $msg;
    }
    return @texts;
}

my @messages;
for my $locale (qw(zh_TW zh_HK)) {
    push @messages, mo_messages($_) for sort glob "/usr/share/locale/$locale/LC_MESSAGES/*.mo";
}
my @parts;
my $part = '';
for my $m (@messages) {
    $part .= $m . "\n";
    if (length $part >= 600) {
        push @parts, $part;
        $part = '';
    }
}
die "make_labelled.pl: no zh_TW or zh_HK catalogues under /usr/share/locale\n" unless @parts >= 20;

my %uao;
open my $t, '<', $uao_table or die "make_labelled.pl: $uao_table: $!\n";
while (<$t>) {
    next unless /^0x([0-9A-F]{4})\tU\+([0-9A-F]+)/;
    my ($code, $cp) = (hex $1, hex $2);
    $uao{$cp} = $code if !exists $uao{$cp} || $code < $uao{$cp};
}

sub glibc {
    my ($name, $text) = @_;
    my $pid = open2(my $from, my $to, 'iconv', '-c', '-f', 'UTF-8', '-t', $name);
    binmode $to;
    binmode $from;
    print $to encode('UTF-8', $text);
    close $to;
    local $/;
    my $bytes = <$from> // '';
    waitpid $pid, 0;
    return $bytes;
}

sub perl_encoder {
    my ($name) = @_;
    return sub { encode($name, $_[0], sub { '' }) };
}

my %encoders = (
    'BIG5' => sub { glibc('BIG5', $_[0]) },
    'CP950' => perl_encoder('cp950'),
    'BIG5-HKSCS' => sub { glibc('BIG5-HKSCS', $_[0]) },
    'BIG5-2003' => perl_encoder('big5-2003'),
    'BIG5+' => perl_encoder('big5plus'),
    'BIG5-UAO' => sub {
        join '', map { my $c = ord; $c < 0x80 ? $_ : exists $uao{$c} ? pack('n', $uao{$c}) : '' } split //, $_[0];
    },
);

# Characters only Big5+ has among the other encoders: ideographs big5plus
# writes and none of cp950, big5-2003 nor the UAO table does, every 97th.
my @plus_only;
for my $cp (0x3400 .. 0x9FFF) {
    my $ch = chr $cp;
    next if exists $uao{$cp};
    next if encode('big5plus', $ch, sub { '' }) eq '';
    next if encode('cp950', $ch, sub { '' }) ne '' || encode('big5-2003', $ch, sub { '' }) ne '';
    push @plus_only, $ch;
}
@plus_only = @plus_only[grep { $_ % 97 == 0 } 0 .. $#plus_only];

my %mixed = (
    'BIG5-HKSCS' => ['佢哋喺度食緊嘢', '啲嘢好好食嘅', '我哋去咗邊度', '嗰個人冇嚟', '咁樣係唔得嘅'],
    'BIG5-UAO' => ['これはテストです', 'ありがとうございます', '这些说明们', '简体字发现问题', 'カタカナとひらがな'],
    'CP950' => ['價格 €20', '╔══╗', '╚══╝', '€ 歐元', '╠╬╣'],
    'BIG5-2003' => ['價格 €20', '歐元 €', '碁盤', '€5'],
    'BIG5' => ['碁盤', '銹蝕', '裏面', '墻壁', '恒久'],
    'BIG5+' => [map { join '', @plus_only[$_ * 3 .. $_ * 3 + 2] } 0 .. int(@plus_only / 3) - 1],
);

open my $manifest, '>', "$out/manifest" or die "make_labelled.pl: $out/manifest: $!\n";
my $n = 0;
my @labels = sort keys %encoders;
for my $l (0 .. $#labels) {
    my $label = $labels[$l];
    for my $i (0 .. $#parts) {
        next if $i % @labels != $l;  # each part of the text goes to one variant
        for my $kind (qw(plain mixed)) {
            my $text = $parts[$i];
            if ($kind eq 'mixed') {
                my @pool = @{$mixed{$label}};
                my @lines = split /\n/, $text;
                for my $k (0 .. 2) {
                    my $at = ($i + $k * 7) % @lines;
                    $lines[$at] .= $pool[($i + $k) % @pool];
                }
                $text = join("\n", @lines) . "\n";
            }
            my $bytes = $encoders{$label}->($text);
            my $file = sprintf '%04d.big5', $n++;
            open my $f, '>:raw', "$out/$file" or die "make_labelled.pl: $out/$file: $!\n";
            print $f $bytes;
            close $f;
            print $manifest "$label\t$file\t$kind\n";
        }
    }
}
close $manifest;
print "make_labelled.pl: $n files from " . scalar(@parts) . " parts of text\n";
