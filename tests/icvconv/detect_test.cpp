// icvconv --detect and -f BIG5-AUTO run as a process: what they print, what
// they convert and how they exit. The texts use common codes, which every
// variant reads alike, so the family's first variant (BIG5+, whose modules
// the build has) is the answer whichever tables are built.
#include <gtest/gtest.h>

#include <string>

#include "tool.h"

namespace {

const std::string kZhongWen = "\xA4\xA4\xA4\xE5";  // the two characters of "Chinese"
const std::string kZhongWenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";

TEST(IcvconvDetect, SaysWhatEachFileIsWithEvidenceAndExitStatus) {
    TempDir dir;
    std::string big5 = dir.file("big5", kZhongWen + " ok\n");
    std::string ascii = dir.file("ascii", "plain\n");
    std::string utf8 = dir.file("utf8", kZhongWenUtf8 + "\n");
    ProcessResult r = icvconv({"--detect", big5, ascii, utf8});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(big5 + ": BIG5+\n  ")) << r.out;
    EXPECT_NE(r.out.find("\n" + ascii + ": ASCII\n  ASCII alone, which every variant reads alike\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n" + utf8 + ": UTF-8\n  valid UTF-8 with characters beyond ASCII, not Big5\n"),
              std::string::npos)
        << r.out;

    // Standard input too.
    ProcessResult piped = icvconv({"--detect"}, kZhongWen);
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.out.starts_with("(standard input): BIG5+\n")) << piped.out;
}

TEST(IcvconvDetect, FilesNoVariantReadsAndNoTextExitWithOne) {
    TempDir dir;
    std::string cut = dir.file("cut", kZhongWen + "\x80 tail");
    std::string binary = dir.file("binary", std::string("ab\0cd", 5));
    ProcessResult r = icvconv({"--detect", cut, binary, dir / "missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(cut + ": no variant reads it whole (closest: BIG5+, 1 error)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("BIG5+ at byte offset 4 (1 error)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(binary + ": no text\n  a NUL byte at byte offset 2\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "icvconv: " + dir / "missing" + ": cannot open: No such file or directory\n");

    ProcessResult usage = icvconv({"--detect", "-t", "UTF-8", cut});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("--detect converts nothing"), std::string::npos) << usage.err;
}

TEST(IcvconvDetect, AutoConvertsFilesAndPipesWithTheVariantItSays) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 1000; ++i) text += kZhongWen + " line\n";
    std::string expected = icvconv({"-f", "BIG5+", "-t", "UTF-8"}, text).out;
    ASSERT_FALSE(expected.empty());
    std::string file = dir.file("text", text);
    for (const char* name : {"BIG5-AUTO", "auto"}) {
        ProcessResult r = icvconv({"-f", name, "-t", "UTF-8", file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "icvconv: " + file + ": read as BIG5+\n");
    }
    // From a pipe, a text longer than the part weighed (a few MiB): the part
    // is still converted, and the rest after it.
    std::string long_text;
    while (long_text.size() <= 16 * 1024 * 1024) long_text += text;
    ProcessResult piped = icvconv({"-f", "auto", "-t", "UTF-8"}, long_text);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, icvconv({"-f", "BIG5+", "-t", "UTF-8"}, long_text).out);
    EXPECT_TRUE(piped.err.starts_with("icvconv: (standard input): read as BIG5+ (from its first ")) << piped.err;
    // A large file is read again from its start, on several threads.
    std::string long_file = dir.file("long", long_text);
    ProcessResult from_file = icvconv({"-f", "auto", "-t", "UTF-8", "-j", "4", long_file});
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_TRUE(from_file.out == piped.out) << "the file's conversion differs from the pipe's";
}

TEST(IcvconvDetect, AutoStopsAtNoTextAndAtWhatTheChosenVariantRefuses) {
    TempDir dir;
    std::string binary = dir.file("binary", std::string("ab\0cd", 5));
    ProcessResult none = icvconv({"-f", "auto", "-t", "UTF-8", binary});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "icvconv: " + binary +
                            ": no text: a NUL byte at byte offset 2; give its encoding with -f NAME if it is text\n");

    std::string cut = dir.file("cut", kZhongWen + "\x80 tail");
    ProcessResult bad = icvconv({"-f", "auto", "-t", "UTF-8", cut});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, kZhongWenUtf8);
    EXPECT_NE(bad.err.find(cut + ": read as BIG5+; no variant reads it whole"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find(cut + ": illegal input sequence at byte offset 4 (bytes: 80)"), std::string::npos)
        << bad.err;
}

}  // namespace
