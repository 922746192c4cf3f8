// Where a file may be cut for parallel conversion.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "parallel.h"

namespace {

using icv::CutPoint;

// A file holding content, for find_cut to read.
class ContentFile {
public:
    explicit ContentFile(const std::string& content) {
        char name[] = "/tmp/cut_test.XXXXXX";
        fd_ = mkstemp(name);
        unlink(name);
        if (fd_ < 0 || write(fd_, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
            ADD_FAILURE() << "cannot write a temporary file";
        }
    }
    ~ContentFile() { close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

TEST(FindCut, FirstCutPointAtOrAfterThePosition) {
    const std::string big_gap = "\n" + std::string(200000, 'x') + "\n";
    struct Case {
        std::string content;
        std::uint64_t begin;
        std::uint64_t pos;
        CutPoint cut;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"ab\ncd\n", 0, 0, CutPoint::after_newline_byte, 0},  // the start is a cut point
        {std::string("\n\0a\0", 4), 1, 1, CutPoint::after_newline_unit, 1},
        {"ab\ncd\n", 0, 1, CutPoint::after_newline_byte, 3},
        {"ab\ncd\n", 0, 3, CutPoint::after_newline_byte, 3},  // just after the newline
        {"ab\ncd\n", 0, 4, CutPoint::after_newline_byte, 6},
        {"ab\ncd", 0, 4, CutPoint::after_newline_byte, 5},  // none: the end
        {"\xA4\n\xA4\x40", 0, 1, CutPoint::after_newline_byte, 2},
        {big_gap, 0, 2, CutPoint::after_newline_byte, big_gap.size()},  // past one read
        {std::string("a\0\n\0b\0", 6), 0, 1, CutPoint::after_newline_unit, 4},
        {std::string("a\0\n\0b\0", 6), 0, 4, CutPoint::after_newline_unit, 4},
        {std::string("a\0\n\0b\0", 6), 0, 5, CutPoint::after_newline_unit, 6},
        {std::string("\n\n\0a\0", 5), 0, 1, CutPoint::after_newline_unit, 5},  // 0A 00 at an odd offset is no unit
        {std::string("\n\n\0a\0", 5), 1, 2, CutPoint::after_newline_unit, 3},  // odd from the file, even from begin
        {std::string("\n\0\n\0", 4), 1, 2, CutPoint::after_newline_unit, 4},
        {std::string("a\0", 2) + std::string(65534, 'x') + std::string("\n\0", 2), 0, 1, CutPoint::after_newline_unit,
         65538},  // found in the second read
    };
    for (const Case& c : cases) {
        ContentFile file(c.content);
        icvconv::FdBytes bytes(file.fd());
        icvconv::FileRange range{bytes, "f", c.begin, c.content.size()};
        auto cut = icvconv::CutFinder(range, c.cut).next(c.pos);
        ASSERT_TRUE(cut && *cut) << cut.error().message;
        EXPECT_EQ(**cut, c.expected) << "pos " << c.pos << " in " << c.content.size() << " bytes";
    }
}

// Reads through to a file, counting the bytes.
class CountingBytes : public icvconv::FileBytes {
public:
    explicit CountingBytes(const icvconv::FileBytes& file) : file_(file) {}
    icv::Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) const override {
        auto got = file_.read_at(offset, buf);
        if (got) read += *got;
        return got;
    }
    mutable std::uint64_t read = 0;

private:
    const icvconv::FileBytes& file_;
};

// The cut points of a run, each searched for a chunk after the one before,
// as a parallel run does, each search first stopped after its first read
// and then taken up again: the same as each found on its own, and all of
// them found reading each byte at most once.
TEST(FindCut, SuccessiveSearchesReadEachByteAtMostOnce) {
    std::string text;
    for (std::size_t len : {0, 1, 3, 200, 9000, 5, 70000, 2, 2}) text += std::string(len, 'x') + "\n";
    text += std::string(300000, 'y');
    // In UCS-2LE, with one byte put in among the lines: the 0A 00 pairs after
    // it lie at odd offsets, where no cut may fall.
    std::string ucs2;
    for (char ch : text) ucs2 += std::string{ch, '\0'};
    ucs2.insert(2 * text.find(std::string(9000, 'x')), "\n");
    struct Case {
        std::string content;
        CutPoint cut;
    };
    for (const Case& c : {Case{text, CutPoint::after_newline_byte}, Case{ucs2, CutPoint::after_newline_unit}}) {
        ContentFile file(c.content);
        icvconv::FdBytes bytes(file.fd());
        for (std::uint64_t chunk : {1, 2, 7, 4096, 100000}) {
            CountingBytes counted(bytes);
            icvconv::FileRange range{bytes, "f", 0, c.content.size()};
            icvconv::FileRange counted_range{counted, "f", 0, c.content.size()};
            icvconv::CutFinder finder(counted_range, c.cut);
            std::uint64_t scanned_to = 0;
            for (std::uint64_t cut = 0; cut < c.content.size();) {
                const std::uint64_t pos = cut + chunk;
                const auto note = [&](std::uint64_t at) {
                    scanned_to = at;
                    return true;
                };
                auto found = finder.next(pos, [](std::uint64_t) { return false; });
                if (found && !*found) found = finder.next(pos, note);
                auto alone = icvconv::CutFinder(range, c.cut).next(pos);
                ASSERT_TRUE(found && *found && alone && *alone);
                ASSERT_EQ(**found, **alone) << "chunk " << chunk << " from " << pos;
                EXPECT_LE(scanned_to, **found) << "said to hold no cut point before " << scanned_to;
                cut = **found;
            }
            EXPECT_LE(counted.read, c.content.size()) << "chunk " << chunk;
        }
    }
}

}  // namespace
