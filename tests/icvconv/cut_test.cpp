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
      {"ab\ncd\n", 0, 1, CutPoint::after_newline_byte, 3},
      {"ab\ncd\n", 0, 3, CutPoint::after_newline_byte, 3},  // just after the newline
      {"ab\ncd\n", 0, 4, CutPoint::after_newline_byte, 6},
      {"ab\ncd", 0, 4, CutPoint::after_newline_byte, 5},      // none: the end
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
    icvconv::FileRange range{file.fd(), "f", c.begin, c.content.size()};
    auto cut = icvconv::find_cut(range, c.pos, c.cut);
    ASSERT_TRUE(cut) << cut.error().message;
    EXPECT_EQ(*cut, c.expected) << "pos " << c.pos << " in " << c.content.size() << " bytes";
  }
}

}  // namespace
