#!/usr/bin/perl
# Helper for make_corpus.sh: Big5+ encoding of text, the expected UCS-2LE of
# Big5+ bytes, the mixed corpora, the other variants' corpora, repetition to
# a size, and statistics. Needs Encode::HanExtra (Debian:
# libencode-hanextra-perl) for "big5plus" and "big5-2003", Text::Iconv
# (libtext-iconv-perl) for glibc's readings.
#
#   big5p_corpus.pl text [--budget BYTES] FILE...   cleaned UTF-8 text to stdout
#   big5p_corpus.pl encode IN.utf8 OUT.big5p
#   big5p_corpus.pl expect IN.big5p OUT.ucs2le
#   big5p_corpus.pl only FORTUNES.big5p OUT.big5p
#   big5p_corpus.pl mix ENGLISH.txt FORTUNES.big5p OUT.big5p
#   big5p_corpus.pl repeat N INDIR OUTDIR NAME...
#   big5p_corpus.pl stats FILE.big5p...
#   big5p_corpus.pl selftest
#   big5p_corpus.pl variant ID IN.utf8 OUTDIR   a variant's samples, see cmd_variant
#   big5p_corpus.pl variant-stats NAME.ID...
use strict;
use warnings;
use utf8;
use Encode ();
use Encode::HanExtra ();
use File::Temp ();
use FindBin ();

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

# Splits Big5 bytes into codes, as every variant pairs them: a byte below
# 0x80 alone, else a lead and a trail byte. Dies on bytes that pair as no
# code, so a corpus never carries illegal input by accident.
sub big5_chars {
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
    return pack('v*', map { code_to_ucs2($_) } big5_chars($bytes, $name));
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

# Codes in lines of 32 with ASCII punctuation every 8, so that a listing of
# codes also has the mix of one- and two-byte characters that text has.
sub in_lines {
    my @codes = @_;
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
    return $data;
}

# Every Big5+-only code with a character, after the Big5+-only characters
# that the fortune text itself uses (in order of first use), in lines of 32
# characters with ASCII punctuation every 8.
sub cmd_only {
    my ($fortunes, $out) = @_;
    my (@codes, %used);
    for my $code (big5_chars(slurp($fortunes), $fortunes)) {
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
    spew($out, in_lines(@codes));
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
            my $w = 2 * grep { $_ >= 0x80 } big5_chars($zh[$z], $fortunes);
            $data .= $zh[$z++];
            $wide += $w;
        }
    }
    spew($out, $data);
}

# Lines of a file: of UTF-8 or Big5 bytes at each "\n" byte, of UCS-2LE at
# each "\n" unit.
sub file_lines {
    my ($path) = @_;
    my $data = slurp($path);
    my $unit = $path =~ /\.ucs2le\z/ ? 2 : 1;
    my $nl = $unit == 2 ? "\x0A\x00" : "\x0A";
    my @lines;
    my $start = 0;
    for (my $i = 0; $i < length $data; $i += $unit) {
        next unless substr($data, $i, $unit) eq $nl;
        push @lines, substr($data, $start, $i + $unit - $start);
        $start = $i + $unit;
    }
    die "$path: empty\n" unless @lines;
    die "$path: does not end with a newline\n" unless $start == length $data;
    return \@lines;
}

# Whole lines of each corpus over and over until it holds at least N bytes;
# its expected outputs (BASE.ucs2le, BASE.utf8, those that exist) are cut at
# the same line ends.
sub cmd_repeat {
    my ($size, $in_dir, $out_dir, @names) = @_;
    for my $name (@names) {
        (my $base = $name) =~ s/\.[^.]*\z//;
        my @files = ($name, grep { -e "$in_dir/$_" } "$base.ucs2le", "$base.utf8");
        my @lines = map { file_lines("$in_dir/$_") } @files;
        for my $k (1 .. $#files) {
            die "$in_dir: $name and $files[$k] differ in line count\n"
                unless @{ $lines[$k] } == @{ $lines[0] };
        }
        my @fh = map {
            open my $fh, '>:raw', "$out_dir/$_" or die "$out_dir/$_: $!\n";
            $fh
        } @files;
        my $n = @{ $lines[0] };
        for (my ($i, $written) = (0, 0); $written < $size; $i = ($i + 1) % $n) {
            print { $fh[$_] } $lines[$_][$i] for 0 .. $#files;
            $written += length $lines[0][$i];
        }
        for my $k (0 .. $#files) {
            close $fh[$k] or die "$out_dir/$files[$k]: $!\n";
        }
    }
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
                my @c = big5_chars($line, $path);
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

# --- The other Big5 variants -------------------------------------------------
#
# Each variant's samples are made by the first reference of its table (the
# generator generators/gen_big5_variants.pl names them): its encoder writes
# the text, its decoder reads every code alone for the expected output. The
# tables in encodings/ serve only to choose codes (which ones BIG5+ reads
# differently) and, for BIG5-UAO, which has no encoder, as the way back.

my $ROOT = "$FindBin::Bin/..";
my $UAO_FILE = "$ROOT/generators/data/big5-uao-2.50/b2u.txt";

# {key, value} pairs of a generated table.
sub read_table {
    my ($file) = @_;
    my %table;
    open my $fh, '<', $file or die "$file: $!\n";
    while (my $line = <$fh>) {
        next if $line =~ m{^\s*//};
        $table{ hex $1 } = hex $2 while $line =~ /\{0x([0-9A-F]+), 0x([0-9A-F]+)\}/g;
    }
    die "$file: no entries\n" unless %table;
    return \%table;
}

# A variant's committed table from Big5 (BIG5+'s with its U+FFFD entries,
# which are codes it lacks, left out), to choose codes by.
my %tables;
sub table_reads {
    my ($id, $code) = @_;
    my $t = $tables{$id} //= do {
        my $t = read_table("$ROOT/encodings/${id}_unicode_tab.inc");
        delete @{$t}{ grep { $t->{$_} == 0xFFFD } keys %$t };
        $t;
    };
    return $t->{$code};
}

# glibc: iconv(3) reads one code at a time, the iconv program writes text,
# with -c to drop what the variant lacks.
sub glibc_reference {
    my ($name) = @_;
    require Text::Iconv;
    Text::Iconv->raise_error(0);
    my $dec = Text::Iconv->new($name, 'UTF-32BE') or die "glibc iconv has no $name\n";
    return {
        label  => "glibc iconv $name",
        decode => sub {
            my $out = $dec->convert(pack('n', $_[0]));
            return defined $out ? unpack('N*', $out) : ();
        },
        encode => sub {
            my ($text) = @_;
            my $dir = File::Temp::tempdir(CLEANUP => 1);
            spew("$dir/in", Encode::encode('UTF-8', $text, Encode::FB_CROAK));
            # Having dropped a character, iconv -c exits 1.
            my $rc = system('iconv', '-c', '-f', 'UTF-8', '-t', $name, '-o', "$dir/out", "$dir/in") >> 8;
            die "iconv -t $name failed ($rc)\n" if $rc > 1;
            return (slurp("$dir/out"), undef);
        },
    };
}

# Perl's Encode, with a callback that drops what the variant lacks.
sub perl_reference {
    my ($name) = @_;
    my $enc = Encode::find_encoding($name) or die "Perl's Encode has no $name\n";
    return {
        label  => "Perl Encode $name",
        decode => sub {
            my $bytes = pack('n', $_[0]);
            my $s = $enc->decode($bytes, Encode::FB_QUIET);
            return length $bytes ? () : map { ord } split //, $s;
        },
        encode => sub {
            my %missing;
            my $bytes = $enc->encode($_[0], sub { $missing{ $_[0] }++; '' });
            return ($bytes, \%missing);
        },
    };
}

# BIG5-UAO: the data file reads, the generated reverse table writes.
sub uao_reference {
    my (%fwd, $rev);
    open my $fh, '<', $UAO_FILE or die "$UAO_FILE: $!\n";
    while (my $line = <$fh>) {
        next if $line =~ /^#/;
        $line =~ /^0x([0-9A-F]{4})\tU\+([0-9A-F]{4,6})$/ or die "$UAO_FILE:$.: not a 'code<TAB>value' line\n";
        $fwd{ hex $1 } = hex $2;
    }
    return {
        label  => 'the Big5-UAO 2.50 table and unicode_big5uao_tab.inc',
        decode => sub { defined $fwd{ $_[0] } ? ($fwd{ $_[0] }) : () },
        encode => sub {
            $rev //= read_table("$ROOT/encodings/unicode_big5uao_tab.inc");
            my (%missing, $bytes);
            for my $c (split //, $_[0]) {
                my $v = ord $c;
                if ($v < 0x80) { $bytes .= pack('C', $v) }
                elsif (defined $rev->{$v}) { $bytes .= pack('n', $rev->{$v}) }
                else { $missing{$v}++ }
            }
            return ($bytes // '', \%missing);
        },
    };
}

# What each variant's files carry besides the fortune text, one phrase at
# the end of a line: the characters that tell the variant from the others
# in real files. A list of numbers stands for the characters the reference
# reads those codes as. No phrase holds a code the reference reads as the
# Private Use Area (the ETEN rows in BIG5, the user-defined rows in CP950
# and BIG5-2003): real text does not hold such characters, and where a file
# has those codes another variant's characters are the likelier reading.
my %VARIANTS = (
    big5 => {
        name => 'BIG5', reference => sub { glibc_reference('BIG5') },
        mix  => ['售價 €25', '彝族', '2–3 月', 'x¯', '╞═╪═╡', '▓▓'],
    },
    cp950 => {
        name => 'CP950', reference => sub { perl_reference('cp950') },
        mix  => ['售價 €25', '彝族', '2–3 月', 'x¯', '╭═╮▓', '╰═╯▓'],
    },
    big5hkscs => {
        name => 'BIG5-HKSCS', reference => sub { glibc_reference('BIG5-HKSCS') },
        mix  => ['佢哋喺度食緊嘢', '我食咗飯', '啲嘢冇問題', '佢嚟咗未', '呢個係我嘅', '𠵱家去邊',
                 '搭𨋢', '𡃁仔', '嗰度', '啱啱', '唔好嘥', '瞓覺', '好攰', '踎低', '𠝹開', '冚唪唥',
                 '係㗎', '啩', '一嚿', '揾食', '睇吓', '攞', '𢳂', '𥄫', 'Ê̄ Ê̌ ê̄ ê̌ Ê ê'],
    },
    big5_2003 => {
        name => 'BIG5-2003', reference => sub { perl_reference('big5-2003') },
        mix  => ['〸〹〺', '售價 €25', '⼂⼃⼅⼇⼌⼍⼎⼓', '⼖⼙⼛⼢⼧⼮⼳⼴', '⼵⼹⼺⽁⽆⽧⽨⾡⾪', '¨', '人々', '〆切', '▓▓'],
    },
    big5uao => {
        name => 'BIG5-UAO', reference => \&uao_reference,
        mix  => ['这个', '我们说话', '时间', '国际', '发现问题', '应该', '电脑网络', '没有', '学校', '気円',
                 'ありがとう', 'こんにちは', 'カタカナです', 'ヴ', '♪☺', '〖〗', '⓪①⑴', '➊㈠', '啲嘢', '喺', '嘅'],
    },
);

sub variant {
    my ($id) = @_;
    my $v = $VARIANTS{$id} or die "no variant '$id' (one of: " . join(' ', sort keys %VARIANTS) . ")\n";
    $v->{id} = $id;
    $v->{ref} //= $v->{reference}->();
    return $v;
}

# The variant's first reference reading one code alone: its values, one
# or, for a code of two, two; none for a code it lacks.
sub variant_reads {
    my ($v, $code) = @_;
    return ($code) if $code < 0x80;
    $v->{read}{$code} //= do {
        my @u = $v->{ref}{decode}->($code);
        @u = () if grep { $_ == 0xFFFD } @u;
        \@u;
    };
    return @{ $v->{read}{$code} };
}

# The other variant's table reads the code differently or not at all (a
# code of two values differs from every other variant's).
sub differs_from {
    my ($v, $other, $code) = @_;
    my @u = variant_reads($v, $code);
    my $w = table_reads($other, $code);
    return !defined $w || @u != 1 || $u[0] != $w;
}

# The expected text of variant bytes, code by code; dies on a code the
# reference lacks.
sub variant_expect {
    my ($v, $bytes, $name) = @_;
    my @values;
    for my $code (big5_chars($bytes, $name)) {
        my @u = variant_reads($v, $code);
        die sprintf("%s: %s lacks %04X\n", $name, $v->{ref}{label}, $code) unless @u;
        push @values, @u;
    }
    return @values;
}

# NAME.utf8 and, when every character lies in the BMP, NAME.ucs2le.
sub write_expected {
    my ($base, @values) = @_;
    spew("$base.utf8", Encode::encode('UTF-8', join('', map { chr } @values), Encode::FB_CROAK));
    my $beyond = grep { $_ > 0xFFFF } @values;
    spew("$base.ucs2le", pack('v*', @values)) unless $beyond;
    return $beyond;
}

# A mix phrase as text: a list of codes is read by the reference.
sub phrase_text {
    my ($v, $phrase) = @_;
    return $phrase unless ref $phrase;
    return join '', map {
        my @u = variant_reads($v, $_);
        die sprintf("%s lacks %04X, a code of the mix\n", $v->{ref}{label}, $_) unless @u;
        map { chr } @u;
    } @$phrase;
}

# Every phrase must be written whole, read back as itself, and hold a code
# that BIG5+ or CP950 reads differently (BIG5-UAO's kana are where BIG5+ has
# them, but where CP950 has the Private Use Area).
sub mix_phrases {
    my ($v) = @_;
    my (@phrases, %own);
    for my $phrase (@{ $v->{mix} }) {
        my $text = phrase_text($v, $phrase);
        my $hex = join ' ', map { sprintf 'U+%04X', ord } split //, $text;
        my ($bytes, $missing) = $v->{ref}{encode}->($text);
        my @codes = grep { $_ >= 0x80 } big5_chars($bytes, "mix phrase $hex");
        die sprintf("%s writes the mix phrase %s as %s, which reads back as another text\n",
                    $v->{ref}{label}, $hex, unpack('H*', $bytes))
            unless join(',', variant_expect($v, $bytes, "mix phrase $hex")) eq join(',', map { ord } split //, $text);
        die "$v->{name}: the mix phrase $hex has no code that BIG5+ or CP950 reads differently\n"
            unless grep { differs_from($v, 'big5p', $_) || differs_from($v, 'cp950', $_) } @codes;
        $own{$_} = 1 for grep { differs_from($v, 'big5p', $_) } @codes;
        push @phrases, $text;
    }
    return (\@phrases, scalar keys %own);
}

# One phrase at the end of Chinese lines spread evenly through the text.
sub mix_in {
    my ($text, @phrases) = @_;
    my @lines = split /^/m, $text;
    my @zh = grep { $lines[$_] =~ /[^\x00-\x7F]/ } 0 .. $#lines;
    die "too few Chinese lines for the mix\n" if @zh < @phrases;
    for my $i (0 .. $#phrases) {
        my $at = $zh[int(($i + 0.5) * @zh / @phrases)];
        $lines[$at] =~ s/(\n?)\z/$phrases[$i]$1/;
    }
    return join '', @lines;
}

# Every code of the grid the reference reads, checked against the committed
# table, so that a sample never expects what the converter does not do.
sub variant_codes {
    my ($v) = @_;
    my @codes;
    for my $lead (0x81 .. 0xFE) {
        for my $trail (0x40 .. 0x7E, 0xA1 .. 0xFE) {
            my $code = $lead * 256 + $trail;
            my @u = variant_reads($v, $code);
            my $t = table_reads($v->{id}, $code);
            die sprintf("%s reads %04X as %s, encodings/%s_unicode_tab.inc as %s\n", $v->{ref}{label}, $code,
                        @u ? sprintf('U+%04X', $u[0]) : 'nothing', $v->{id}, defined $t ? sprintf('U+%04X', $t) : 'nothing')
                unless (@u ? $u[0] : -1) == ($t // -1);
            push @codes, $code if @u;
        }
    }
    return @codes;
}

# A variant's samples in OUTDIR: fortunes.ID (the text with the mix, as the
# reference writes it) and ID-only.ID (every code BIG5+ reads differently or
# lacks), each with its expected .utf8 (and .ucs2le within the BMP).
sub cmd_variant {
    my ($id, $in, $dir) = @_;
    my $v = variant($id);
    my ($phrases, $own) = mix_phrases($v);
    my $text = mix_in(Encode::decode('UTF-8', slurp($in), Encode::FB_CROAK), @$phrases);
    my ($bytes, $missing) = $v->{ref}{encode}->($text);
    my $fortunes = "fortunes.$id";
    spew("$dir/$fortunes", $bytes);
    my @values = variant_expect($v, $bytes, $fortunes);
    my $beyond = write_expected("$dir/fortunes", @values);
    printf "%s: %d characters, %d dropped that %s cannot write%s; %d phrases mixed in, %d codes in them that BIG5+ reads differently%s\n",
        $fortunes, scalar @values, length($text) - @values, $v->{ref}{label},
        $missing ? sprintf(' (%d distinct)', scalar keys %$missing) : '', scalar @$phrases, $own,
        $beyond ? ", $beyond beyond the BMP: no .ucs2le" : '';

    my @all = variant_codes($v);
    my @only = grep { differs_from($v, 'big5p', $_) } @all;
    my $listing = "$id-only.$id";
    spew("$dir/$listing", in_lines(@only));
    my @expected = variant_expect($v, slurp("$dir/$listing"), $listing);
    $beyond = write_expected("$dir/$id-only", @expected);
    my $back = read_table("$ROOT/encodings/unicode_${id}_tab.inc");
    my $one_way = grep { my @u = variant_reads($v, $_); @u == 1 && ($back->{ $u[0] } // 0) != $_ } @only;
    printf "%s: %d of the %d codes of %s that BIG5+ reads differently or lacks, %d of them not the way back's code for their character%s\n",
        $listing, scalar @only, scalar @all, $v->{name}, $one_way,
        $beyond ? ", $beyond beyond the BMP: no .ucs2le" : '';
}

# Per file: bytes, codes, two-byte codes, ASCII share, characters of its
# expected text (NAME.utf8), codes BIG5+ reads differently (distinct ones),
# characters beyond the BMP. Each file is NAME.ID, ID its variant. Line by
# line, each distinct line counted once, as stats does.
sub cmd_variant_stats {
    my @paths = @_;
    printf "%-26s %8s %8s %8s %7s %8s %15s %7s\n",
        'file', 'bytes', 'codes', 'two-byte', 'ASCII%', 'chars', 'BIG5+ differs', 'non-BMP';
    for my $path (@paths) {
        my $v = variant($path =~ /\.([^.\/]+)\z/ ? $1 : '');
        my ($bytes, $codes, $wide, $own, $chars, $beyond) = (0) x 6;
        my (%seen, %distinct);
        open my $fh, '<:raw', $path or die "$path: $!\n";
        while (my $line = <$fh>) {
            my $st = $seen{$line} //= do {
                my @c = grep { $_ >= 0x80 } my @all = big5_chars($line, $path);
                my @o = grep { differs_from($v, 'big5p', $_) } @c;
                $distinct{$_} = 1 for @o;
                [scalar @all, scalar @c, scalar @o];
            };
            $bytes += length $line;
            $codes += $st->[0];
            $wide += $st->[1];
            $own += $st->[2];
        }
        (my $expected = $path) =~ s/\.[^.\/]*\z/.utf8/;
        my %seen_text;
        open my $ex, '<:raw', $expected or die "$expected: $!\n";
        while (my $line = <$ex>) {
            my $st = $seen_text{$line} //= do {
                my @c = split //, Encode::decode('UTF-8', $line, Encode::FB_CROAK);
                [scalar @c, scalar grep { ord > 0xFFFF } @c];
            };
            $chars += $st->[0];
            $beyond += $st->[1];
        }
        (my $name = $path) =~ s{.*/}{};
        printf "%-26s %8d %8d %8d %6.1f%% %8d %7d (%5d) %7d\n",
            $name, $bytes, $codes, $wide, $bytes ? 100 * ($codes - $wide) / $bytes : 0,
            $chars, $own, scalar keys %distinct, $beyond;
    }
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
    variant  => \&cmd_variant,
    'variant-stats' => \&cmd_variant_stats,
);
my $command = shift @ARGV // '';
die "usage: $0 text|encode|expect|only|mix|repeat|stats|selftest|variant|variant-stats ARGS\n"
    unless $commands{$command};
$commands{$command}->(@ARGV);
