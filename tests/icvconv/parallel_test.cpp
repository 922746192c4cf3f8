// icvconv -j N against -j 1: the same output, messages, offsets, exit
// status and output file, however the file is cut into segments.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "tool.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSamples = SAMPLES_DIR;

// Chunk sizes: 1 cuts at every cut point the file has; the larger ones put
// lines longer than a chunk into one segment, or make a segment of a line.
const char* const kChunkSizes[] = {"1", "5", "64", "1000"};

void expect_same(const ProcessResult& one, const ProcessResult& many, const std::string& what) {
    EXPECT_EQ(many.status, one.status) << what;
    EXPECT_EQ(many.err, one.err) << what;
    EXPECT_TRUE(many.out == one.out) << what << ": " << many.out.size() << " bytes, -j 1 gives " << one.out.size();
}

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += a + " ";
    return text;
}

// A sample with damage at random places: every kind of bad byte, a broken
// lead byte before a newline and before FF, hex groups, and a lead byte
// last, so that even the modes that go on end with an incomplete character.
std::string damaged(const std::string& text, unsigned seed) {
    const std::vector<std::string> damage = {"\x80", "\xFF", "\xA4\n", "\xA4\xFF", "IL--41", "NI--4", "\n\n", "\xA4"};
    std::mt19937 random(seed);
    std::string out;
    for (char c : text) {
        out += c;
        if (random() % 97 == 0) out += damage[random() % damage.size()];
    }
    return out + "\xA4";
}

TEST(Parallel, SamplesConvertAsInOneStream) {
    std::vector<fs::path> samples;
    for (const auto& e : fs::directory_iterator(kSamples)) {
        if (e.path().extension() == ".big5p" || e.path().extension() == ".big5") samples.push_back(e.path());
    }
    ASSERT_FALSE(samples.empty()) << "no samples in " << kSamples;
    for (const fs::path& sample : samples) {
        ProcessResult one = big5p({"-j", "1", sample.string()});
        ASSERT_EQ(one.status, 0) << one.err;
        for (const char* chunk : {"1", "64", "4096"}) {
            std::string what = sample.filename().string() + " chunk " + chunk;
            expect_same(one, big5p({"-j", "4", std::string("--chunk-size=") + chunk, sample.string()}), what);
        }
    }
}

TEST(Parallel, DamagedFilesGiveTheSameOutputMessagesAndStatusInEveryMode) {
    TempDir dir;
    const std::string sample = read_file(kSamples / "fortunes.big5p").substr(0, 6000);
    std::string long_lines;
    for (int i = 0; i < 3; ++i) long_lines += damaged(std::string(1500, 'a') + sample.substr(0, 1500), i) + "\n";
    const std::vector<std::string> files = {
        dir.file("damaged", damaged(sample, 1)),
        dir.file("long lines", long_lines),
        dir.file("no newline", "ab\x80" + std::string(3000, 'x') + "\xA4\x40"),
        dir.file("clean lines", "a\nb\n\n\xA4\x40\n"),
    };
    const std::vector<std::vector<std::string>> modes = {
        {},
        {"-c"},
        {"--illegal=replace"},
        {"--illegal=hex"},
        {"--illegal=hex", "--restore-hex"},
        {"-c", "--restore-hex=il"},
    };
    for (const std::string& file : files) {
        for (const auto& mode : modes) {
            std::vector<std::string> args = mode;
            args.insert(args.end(), {"-j", "1", file});
            ProcessResult one = big5p(args);
            for (const char* chunk : kChunkSizes) {
                args = mode;
                args.insert(args.end(), {"-j", "3", std::string("--chunk-size=") + chunk, file});
                expect_same(one, big5p(args), joined(args));
            }
        }
    }
}

// The other input encodings: UTF-8 cut after newline bytes, UCS-2LE after
// 0A 00 units at even offsets only. One byte put into the UCS-2LE text moves
// every unit after it, so that its 0A 00 pairs lie at odd offsets, where no
// cut may fall.
TEST(Parallel, UnicodeInputsConvertAsInOneStream) {
    TempDir dir;
    std::string big5 = read_file(kSamples / "fortunes.big5p").substr(0, 5000);
    big5.resize(big5.rfind('\n') + 1);  // whole lines
    ProcessResult utf8 = icvconv({"-f", "BIG5+", "-t", "UTF-8", "-c"}, big5);
    ASSERT_EQ(utf8.status, 0) << utf8.err;
    std::string bad_utf8 = utf8.out;
    const std::string utf8_damage[] = {"\xE4\xB8\n", "\xC0\xAF", "\xFF\n", "\xED\xA0\x80", "\xEF\xBB\xBF"};
    for (std::size_t i = 0; i < std::size(utf8_damage); ++i) bad_utf8.insert(700 * (i + 1), utf8_damage[i]);
    const std::string ucs2 = read_file(kSamples / "fortunes.ucs2le").substr(0, 6000);
    std::string bad_ucs2 = ucs2;
    bad_ucs2.insert(1000, std::string("\x00\xD8\n\x00", 4));  // a lone surrogate, then a newline
    bad_ucs2.insert(3001, "\n");                              // odd from here on
    struct Input {
        std::string from;
        std::string file;
    };
    const std::vector<Input> inputs = {
        {"UTF-8", dir.file("utf8", utf8.out)},
        {"UTF-8", dir.file("bad utf8", bad_utf8 + "\xE4\xB8")},
        {"UCS-2LE", dir.file("ucs2", ucs2)},
        {"UCS-2LE", dir.file("bad ucs2", bad_ucs2)},
    };
    const std::vector<std::vector<std::string>> modes = {
        {},
        {"-c"},
        {"--illegal=hex", "--unmappable=hex"},
        {"--illegal=replace", "--unmappable=drop"},
    };
    for (const Input& in : inputs) {
        for (const auto& mode : modes) {
            std::vector<std::string> args = {"-f", in.from, "-t", "BIG5+"};
            args.insert(args.end(), mode.begin(), mode.end());
            std::vector<std::string> one_args = args;
            one_args.insert(one_args.end(), {"-j", "1", in.file});
            ProcessResult one = icvconv(one_args);
            for (const char* chunk : kChunkSizes) {
                std::vector<std::string> many_args = args;
                many_args.insert(many_args.end(), {"-j", "3", std::string("--chunk-size=") + chunk, in.file});
                expect_same(one, icvconv(many_args), joined(many_args));
            }
        }
    }
}

TEST(Parallel, SeveralInputsAndOutputFileAsInOneStream) {
    TempDir dir;
    const std::string sample = read_file(kSamples / "classic.big5").substr(0, 4000);
    const std::string good = dir.file("good", sample);
    const std::string bad = dir.file("bad", damaged(sample, 7));
    const std::string target = dir.file("target", "old");
    struct Case {
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {{good, dir / "missing", good}},   {{"-c", good, bad, good}},   {{"--illegal=hex", "-o", target, good, good}},
        {{"-c", "-o", target, bad, good}}, {{"-o", target, good, bad}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"-j", "1"});
        ProcessResult one = big5p(args);
        const std::string one_target = read_file(target);
        args[1] = "4";
        args.insert(args.begin(), "--chunk-size=50");
        ProcessResult many = big5p(args);
        expect_same(one, many, joined(args));
        EXPECT_EQ(read_file(target), one_target) << joined(args);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"bad", "good", "target"})) << joined(args);
    }
}

TEST(Parallel, WriteErrorEndsTheRunAsInOneStream) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::vector<ProcessResult> results;
    for (const char* jobs : {"1", "4"}) {
        ProcessRequest request;
        request.argv = {
            kTool, "-f", "BIG5+", "-t", "UCS-2LE", "--chunk-size=64", "-j", jobs, (kSamples / "classic.big5").string()};
        request.stdout_file = "/dev/full";
        results.push_back(run_process(request));
    }
    EXPECT_EQ(results[0].status, 2);
    expect_same(results[0], results[1], "/dev/full");
}

// With -o each segment's thread writes at its offset: the file is the
// one-stream file however the input is cut, also after and before input
// converted as one stream (standard input here), and with bad input in it.
TEST(Parallel, OutputFileIsTheOneStreamFileAtEveryChunkSize) {
    TempDir dir;
    std::string sample = read_file(kSamples / "fortunes.big5p").substr(0, 20000);
    sample.resize(sample.rfind('\n') + 1);  // whole lines
    const std::string good = dir.file("good", sample);
    std::string bad_text = damaged(sample, 5);
    bad_text.pop_back();  // no lead byte at the end: -c converts it all
    const std::string bad = dir.file("bad", bad_text);
    const std::string target = dir / "target";
    const std::vector<std::vector<std::string>> cases = {
        {good},
        {good, "-", good},
        {"-c", bad, "-", good},
        {"--illegal=hex", bad},
    };
    for (const auto& inputs : cases) {
        std::vector<std::string> args = {"-j", "1", "-o", target};
        args.insert(args.end(), inputs.begin(), inputs.end());
        ProcessResult one = big5p(args, "from a pipe\n");
        ASSERT_EQ(one.status, 0) << joined(args) << one.err;
        const std::string expected = read_file(target);
        for (const char* jobs : {"2", "8"}) {
            for (const char* chunk : {"1", "64", "1000", "4096"}) {
                args[1] = jobs;
                std::vector<std::string> many = args;
                // Small reads: a segment's output in many blocks, some written
                // before its place is known, some after.
                many.insert(many.begin(), {std::string("--chunk-size=") + chunk, "--buffer-size=100"});
                expect_same(one, big5p(many, "from a pipe\n"), joined(many));
                EXPECT_TRUE(read_file(target) == expected) << joined(many);
            }
        }
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"bad", "good", "target"}));
}

// A write that fails, in whichever thread: -j 4 ends as -j 1 does, with the
// message of the failed write and exit status 2, and leaves the target as it
// was and no temporary file beside it.
void expect_failed_write_as_in_one_stream(const std::string& input, const std::string& target,
                                          std::optional<std::uint64_t> file_size_limit, const std::string& error) {
    const fs::path folder = fs::path(target).parent_path();
    const std::vector<std::string> names = {fs::path(target).filename().string()};
    std::vector<ProcessResult> results;
    for (const char* jobs : {"1", "4"}) {
        ProcessRequest request;
        request.argv = {kTool, "-f", "BIG5+", "-t", "UCS-2LE", "--chunk-size=64", "-j", jobs, "-o", target, input};
        request.file_size_limit = file_size_limit;
        results.push_back(run_process(request));
        EXPECT_TRUE(read_file(target) == "old") << "-j " << jobs;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, names) << "-j " << jobs;
    }
    EXPECT_EQ(results[0].status, 2);
    EXPECT_EQ(results[0].err, "icvconv: " + target + ": cannot write: " + error + "\n");
    expect_same(results[0], results[1], error);
}

std::string whole_lines(std::size_t bytes) {
    std::string sample = read_file(kSamples / "fortunes.big5p").substr(0, bytes);
    sample.resize(sample.rfind('\n') + 1);
    return sample;
}

// A file size limit fails a write of whichever thread reaches it first.
TEST(Parallel, WriteErrorOfAnyThreadLeavesTheTargetAsItWas) {
    TempDir dir;
    const std::string input = dir.file("in", whole_lines(20000));
    TempDir out;
    const std::string target = out.file("target", "old");
    const std::uint64_t size = big5p({input}).out.size();
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1000}, size / 2, size - 1}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        expect_failed_write_as_in_one_stream(input, target, limit, "File too large");
    }
}

// A file system that fills up: a small tmpfs, where this process may mount
// one.
TEST(Parallel, FullFileSystemLeavesTheTargetAsItWas) {
    TempDir dir;
    const std::string input = dir.file("in", whole_lines(80000));
    const std::string disk = dir / "disk";
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::string target = dir.file("disk/target", "old");
    expect_failed_write_as_in_one_stream(input, target, std::nullopt, "No space left on device");
}

// Standard input redirected from a file that was read into: offsets count
// from where icvconv begins to read, with -j 1 and -j N alike.
TEST(Parallel, StandardInputFromAFileCountsFromWhereItStands) {
    TempDir dir;
    const std::string file =
        dir.file("in", "skip\n" + damaged(read_file(kSamples / "fortunes.big5p").substr(0, 3000), 3));
    std::vector<ProcessResult> results;
    for (const char* jobs : {"1", "4"}) {
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
        ProcessRequest request;
        request.argv = {kTool, "-f", "BIG5+", "-t", "UCS-2LE", "--illegal=replace", "--chunk-size=16", "-j", jobs};
        request.stdin_fd = fd;
        results.push_back(run_process(request));
        close(fd);
    }
    EXPECT_EQ(results[0].status, 1);
    EXPECT_NE(results[0].err.find("(standard input): incomplete character at the end of the input, byte offset "),
              std::string::npos)
        << results[0].err;
    expect_same(results[0], results[1], "standard input");
}

}  // namespace
