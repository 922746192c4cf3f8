#!/usr/bin/perl
# Helper for make_corpus.sh: Big5+ encoding of text, the expected UCS-2LE of
# Big5+ bytes, the mixed corpora, repetition to a size, and statistics.
# Needs Encode::HanExtra (Debian: libencode-hanextra-perl) for "big5plus".
#
#   big5p_corpus.pl text [--budget BYTES] FILE...   cleaned UTF-8 text to stdout
#   big5p_corpus.pl encode IN.utf8 OUT.big5p
#   big5p_corpus.pl expect IN.big5p OUT.ucs2le
#   big5p_corpus.pl only FORTUNES.big5p OUT.big5p
#   big5p_corpus.pl mix ENGLISH.txt FORTUNES.big5p OUT.big5p
#   big5p_corpus.pl repeat N IN.big5p IN.ucs2le OUT.big5p OUT.ucs2le
#   big5p_corpus.pl stats FILE.big5p...
#   big5p_corpus.pl selftest
use strict;
use warnings;
use Encode ();
use Encode::HanExtra ();

# Codes where Encode::HanExtra's big5plus gives a Hangzhou numeral
# (U+3038-303A) or a compatibility ideograph (U+FA0C, U+FA0D) while our
# table keeps the unified ideograph. The table is
# what the converter must produce, so the expected output follows it.
my %OVERRIDE = (
    0xA2CC => 0x5341,
    0xA2CD => 0x5344,
    0xA2CE => 0x5345,
    0xC94A => 0x5140,
    0xDDFC => 0x55C0,
);

sub slurp {
    my ($path) = @_;
    open my $fh, '<:raw', $path or die "$path: $!\n";
    local $/;
    my $data = <$fh>;
    return defined $data ? $data : '';
}

sub spew {
    my ($path, $data) = @_;
    open my $fh, '>:raw', $path or die "$path: $!\n";
    print {$fh} $data or die "$path: $!\n";
    close $fh or die "$path: $!\n";
}

# Outside the classic Big5 grid (leads A1-F9, trails 40-7E and A1-FE).
sub big5p_only {
    my ($code) = @_;
    my ($lead, $trail) = ($code >> 8, $code & 0xFF);
    return $lead < 0xA1 || $lead > 0xF9 || ($trail >= 0x80 && $trail <= 0xA0);
}

# Splits Big5+ bytes into characters: a byte below 0x80 alone, else a lead
# and a trail byte. Dies on bytes that are not a Big5+ character, so a
# corpus never carries illegal input by accident.
sub big5p_chars {
    my ($bytes, $name) = @_;
    my @chars;
    my $n = length $bytes;
    for (my $i = 0; $i < $n; ) {
        my $b = ord substr($bytes, $i, 1);
        if ($b < 0x80) {
            push @chars, $b;
            $i += 1;
            next;
        }
        die sprintf("%s: byte %02X at offset %d is not a lead byte\n", $name, $b, $i)
            if $b == 0x80 || $b == 0xFF;
        die sprintf("%s: lead byte %02X at the end\n", $name, $b) if $i + 1 >= $n;
        my $t = ord substr($bytes, $i + 1, 1);
        die sprintf("%s: trail byte %02X%02X at offset %d\n", $name, $b, $t, $i)
            if $t < 0x40 || $t == 0xFF;
        push @chars, $b * 256 + $t;
        $i += 2;
    }
    return @chars;
}

my %decoded;    # code -> UCS-2 value, filled lazily

sub code_to_ucs2 {
    my ($code) = @_;
    return $code if $code < 0x80;
    return $decoded{$code} if exists $decoded{$code};
    my $u = $OVERRIDE{$code};
    if (!defined $u) {
        my $s = eval { Encode::decode('big5plus', pack('n', $code), Encode::FB_CROAK) };
        die sprintf("big5plus cannot decode %04X\n", $code) unless defined $s;
        die sprintf("big5plus decodes %04X to %d characters\n", $code, length $s)
            unless length $s == 1;
        $u = ord $s;
        die sprintf("big5plus decodes %04X to U+%X, beyond UCS-2\n", $code, $u)
            if $u > 0xFFFF;
    }
    return $decoded{$code} = $u;
}

sub expect_ucs2le {
    my ($bytes, $name) = @_;
    return pack('v*', map { code_to_ucs2($_) } big5p_chars($bytes, $name));
}

sub code_bytes {
    my ($code) = @_;
    return $code < 0x80 ? chr $code : pack('n', $code);
}

# The fortune files colour their headings with ANSI escapes; they would only
# clutter the samples, so they go. They indent with no-break spaces, which
# Big5+ lacks; plain spaces keep the layout. Every file ends with a newline,
# so that corpora split and repeat on whole lines.
sub cmd_text {
    my @args = @_;
    my $budget;
    if (@args && $args[0] eq '--budget') {
        shift @args;
        $budget = shift @args;
    }
    binmode STDOUT, ':raw';
    for my $path (@args) {
        my $text = slurp($path);
        $text =~ s/\e\[[0-9;]*m//g;
        $text =~ s/\xC2\xA0/ /g;
        $text .= "\n" if length $text && substr($text, -1) ne "\n";
        if (defined $budget) {
            # Whole fortunes ("%" lines end them) up to the budget.
            my $keep = '';
            for my $record ($text =~ /(.*?^%\n|.+)/gms) {
                last if length($keep) + length($record) > $budget;
                $keep .= $record;
            }
            $text = $keep;
        }
        print $text;
    }
}

sub cmd_encode {
    my ($in, $out) = @_;
    my $text = Encode::decode('UTF-8', slurp($in), Encode::FB_CROAK);
    my ($big5p, $kept, $dropped) = ('', '', 0);
    my %missing;
    # Line by line: FB_QUIET stops at the first character it cannot encode
    # and leaves the rest in $rest, which is then encoded past that one.
    for my $line (split /^/m, $text) {
        my ($rest, $pos) = ($line, 0);
        while (length $rest) {
            my $before = length $rest;
            $big5p .= Encode::encode('big5plus', $rest, Encode::FB_QUIET);
            $kept .= substr($line, $pos, $before - length $rest);
            $pos += $before - length $rest;
            last unless length $rest;
            $missing{substr($rest, 0, 1, '')}++;
            $pos++;
            $dropped++;
        }
    }
    spew($out, $big5p);
    my $expected = Encode::decode('UTF-16LE', expect_ucs2le($big5p, $out));
    die "$out: expected text and kept text differ in length\n"
        unless length $expected == length $kept;
    my @kept = split //, $kept;
    my @expected = split //, $expected;
    my $changed = grep { $kept[$_] ne $expected[$_] } 0 .. $#kept;
    my @top = (sort { $missing{$b} <=> $missing{$a} || $a cmp $b } keys %missing)[0 .. 4];
    my $top = join ' ', map { sprintf 'U+%04X x%d', ord, $missing{$_} } grep { defined } @top;
    (my $name = $out) =~ s{.*/}{};
    printf "%s: %d characters, %d dropped (%d distinct%s) that big5plus cannot encode, "
        . "%d read back as another character\n",
        $name, length $kept, $dropped, scalar(keys %missing), $top ? ", most: $top" : '', $changed;
}

sub cmd_expect {
    my ($in, $out) = @_;
    spew($out, expect_ucs2le(slurp($in), $in));
}

# Every Big5+-only code with a character, after the Big5+-only characters
# that the fortune text itself uses (in order of first use), in lines of 32
# characters with ASCII punctuation every 8.
sub cmd_only {
    my ($fortunes, $out) = @_;
    my (@codes, %used);
    for my $code (big5p_chars(slurp($fortunes), $fortunes)) {
        next unless $code >= 0x80 && big5p_only($code) && !$used{$code}++;
        push @codes, $code;
    }
    my $from_text = @codes;
    for my $lead (0x81 .. 0xFE) {
        for my $trail (0x40 .. 0xFE) {
            my $code = $lead * 256 + $trail;
            next unless big5p_only($code) && !$used{$code};
            my $s = eval { Encode::decode('big5plus', pack('n', $code), Encode::FB_CROAK) };
            push @codes, $code if defined $s;
        }
    }
    my @punct = (', ', '; ', '. ', '! ', '? ', ': ', ' - ', ' (', ') ', '"', "' ", ' / ');
    my ($data, $k) = ('', 0);
    for my $i (0 .. $#codes) {
        $data .= code_bytes($codes[$i]);
        if ($i % 32 == 31 || $i == $#codes) {
            $data .= "\n";
        } elsif ($i % 8 == 7) {
            $data .= $punct[$k++ % @punct];
        }
    }
    spew($out, $data);
    (my $name = $out) =~ s{.*/}{};
    printf "%s: %d Big5+-only codes, %d of them used by the fortune text\n",
        $name, scalar @codes, $from_text;
}

# English lines with a Chinese line let in whenever the bytes of two-byte
# characters fall below a tenth, so that about 90% of the bytes are ASCII.
sub cmd_mix {
    my ($english, $fortunes, $out) = @_;
    my @en = split /^/m, slurp($english);
    for my $i (0 .. $#en) {
        die "$english: line ", $i + 1, " is not ASCII\n" if $en[$i] =~ /[^\x00-\x7F]/;
    }
    my @zh = grep { /[\x80-\xFF]/ } split /^/m, slurp($fortunes);
    my ($data, $wide, $z) = ('', 0, 0);
    for my $line (@en) {
        $data .= $line;
        while ($z < @zh && $wide < 0.10 * length $data) {
            my $w = 2 * grep { $_ >= 0x80 } big5p_chars($zh[$z], $fortunes);
            $data .= $zh[$z++];
            $wide += $w;
        }
    }
    spew($out, $data);
}

# Whole lines of the corpus over and over until it holds at least N bytes;
# the expected output is cut at the same line ends.
sub cmd_repeat {
    my ($size, $in, $in_ucs, $out, $out_ucs) = @_;
    my @lines = split /^/m, slurp($in);
    die "$in: empty\n" unless @lines;
    die "$in: does not end with a newline\n" unless $lines[-1] =~ /\n\z/;
    my $ucs = slurp($in_ucs);
    my @ulines;
    my $start = 0;
    for (my $i = 0; $i < length $ucs; $i += 2) {
        if (substr($ucs, $i, 2) eq "\x0A\x00") {
            push @ulines, substr($ucs, $start, $i + 2 - $start);
            $start = $i + 2;
        }
    }
    die "$in_ucs: does not end with a newline\n" unless $start == length $ucs;
    die "$in and $in_ucs differ in line count\n" unless @ulines == @lines;
    open my $b, '>:raw', $out or die "$out: $!\n";
    open my $u, '>:raw', $out_ucs or die "$out_ucs: $!\n";
    my $written = 0;
    for (my $i = 0; $written < $size; $i = ($i + 1) % @lines) {
        print {$b} $lines[$i];
        print {$u} $ulines[$i];
        $written += length $lines[$i];
    }
    close $b or die "$out: $!\n";
    close $u or die "$out_ucs: $!\n";
}

# Reads line by line and counts each distinct line once, so that the
# repeated benchmark corpora cost no more than the corpus they repeat.
sub cmd_stats {
    printf "%-22s %10s %10s %10s %8s %12s\n",
        'file', 'bytes', 'chars', 'two-byte', 'ASCII%', 'Big5+-only';
    for my $path (@_) {
        my ($bytes, $chars, $wide, $only) = (0, 0, 0, 0);
        my (%seen, %distinct);
        open my $fh, '<:raw', $path or die "$path: $!\n";
        while (my $line = <$fh>) {
            my $st = $seen{$line} //= do {
                my @c = big5p_chars($line, $path);
                my @o = grep { $_ >= 0x80 && big5p_only($_) } @c;
                $distinct{$_} = 1 for @o;
                [scalar @c, scalar(grep { $_ >= 0x80 } @c), scalar @o];
            };
            $bytes += length $line;
            $chars += $st->[0];
            $wide += $st->[1];
            $only += $st->[2];
        }
        (my $name = $path) =~ s{.*/}{};
        printf "%-22s %10d %10d %10d %7.1f%% %6d (%d distinct)\n",
            $name, $bytes, $chars, $wide,
            $bytes ? 100 * ($chars - $wide) / $bytes : 0,
            $only, scalar keys %distinct;
    }
}

# The reference decoder against facts of our table, so that a change of the
# override list or of the big5plus data shows up before any corpus is made.
sub cmd_selftest {
    my @cases = (
        ["A\n\x00", "\x41\x00\x0A\x00\x00\x00"],
        ["\xA2\xCC\xA4\x51", "\x41\x53\x41\x53"],
        ["\xA2\xCD\x81\x8F", "\x44\x53\x44\x53"],
        ["\xA2\xCE\xA4\xCA", "\x45\x53\x45\x53"],
        ["\xC9\x4A\xA4\x61", "\x40\x51\x40\x51"],
        ["\xDD\xFC\xDC\xD1", "\xC0\x55\xC0\x55"],
        ["\x81\x40\xA4\x40\xA1\x40", "\x88\x84\x00\x4E\x00\x30"],
        ["\x84\x80\x81\x80\xA1\x45", "\x21\x4E\x28\x4E\x27\x20"],
        ["\xA3\xE1\xC8\x7E\xF9\xD5\xF9\xFE", "\x2C\x53\x2A\x7D\x98\x9F\x88\x25"],
    );
    my ($failed, $run) = (0, 0);
    for my $case (@cases) {
        $run++;
        my ($in, $want) = @$case;
        my $got = expect_ucs2le($in, 'selftest');
        next if $got eq $want;
        printf "selftest: %s gives %s, want %s\n",
            unpack('H*', $in), unpack('H*', $got), unpack('H*', $want);
        $failed++;
    }
    for my $bad ("\xA4", "\x80", "\xFF\x40", "\xA4\x0A", "\xA4\xFF") {
        $run++;
        next unless eval { expect_ucs2le($bad, 'selftest'); 1 };
        printf "selftest: %s was not refused\n", unpack('H*', $bad);
        $failed++;
    }
    # FEFE and A47F hold no character: a corpus must never contain them.
    for my $empty ("\xFE\xFE", "\xA4\x7F") {
        $run++;
        next unless eval { expect_ucs2le($empty, 'selftest'); 1 };
        printf "selftest: %s decoded though it has no character\n", unpack('H*', $empty);
        $failed++;
    }
    die "selftest: $failed failures\n" if $failed;
    print "selftest: reference decoder agrees with the table on $run cases\n";
}

my %commands = (
    text     => \&cmd_text,
    encode   => \&cmd_encode,
    expect   => \&cmd_expect,
    only     => \&cmd_only,
    mix      => \&cmd_mix,
    repeat   => \&cmd_repeat,
    stats    => \&cmd_stats,
    selftest => \&cmd_selftest,
);
my $command = shift @ARGV // '';
die "usage: $0 text|encode|expect|only|mix|repeat|stats|selftest ARGS\n"
    unless $commands{$command};
$commands{$command}->(@ARGV);
