// The detector on its labelled sets: the committed samples, and the set
// that tests/detect/make_labelled.pl builds at run time: real Traditional
// Chinese text (the zh_TW and zh_HK message catalogues installed) written in each variant by that variant's
// first reference encoder (glibc's iconv BIG5 and BIG5-HKSCS, Perl's Encode
// cp950, Encode::HanExtra big5-2003 and big5plus, the Big5-UAO table),
// half of the files with the characters such files carry mixed in. The
// goals: where only one variant reads a file whole, that is its label; no
// choice fails where another variant reads every code; elsewhere at least
// 99% of the choices are the label or give its text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "encodings/big5_variants.h"
#include "icv/detect.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Tally {
    int files = 0;
    int sole = 0;  // only one variant reads the file whole
    int sole_right = 0;
    int shared = 0;        // several do
    int shared_right = 0;  // the label, or a variant with its text
    int unread = 0;        // the label's own table refuses its encoder's bytes
};

TEST(DetectLabelled, MeetsItsGoalsOnRealTextOfEveryVariant) {
    const fs::path uao = UAO_TABLE;
    ASSERT_TRUE(fs::exists(uao)) << "no Big5-UAO table at " << uao << " for the labelled set";
    const fs::path dir = fs::temp_directory_path() / ("detect_labelled." + std::to_string(getpid()));
    const std::string command =
        "perl '" + std::string(MAKE_LABELLED) + "' '" + dir.string() + "' '" + uao.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "the labelled set could not be made (" << command
                     << "): it needs perl, libencode-hanextra-perl, glibc's iconv and zh_TW catalogues";
    }
    std::vector<std::string_view> built = icv::detectable_variants();
    std::map<std::string, Tally> tally;
    std::ifstream manifest(dir / "manifest");
    std::string label, file, kind;
    while (manifest >> label >> file >> kind) {
        if (std::find(built.begin(), built.end(), label) == built.end()) continue;
        Tally& t = tally[label + " " + kind];
        ++t.files;
        const std::string bytes = read_all(dir / file);
        icv::Detection d = icv::detect(bytes);
        SCOPED_TRACE(file + " (" + label + ", " + kind + "): " + icv::verdict(d) + "; " + icv::evidence_line(d));
        // The catalogues a machine has decide the text: a part whose messages
        // are untranslated is ASCII, which every variant reads alike.
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            EXPECT_EQ(d.kind, icv::TextKind::ascii);
            continue;
        }
        ASSERT_EQ(d.kind, icv::TextKind::big5);
        int readers = 0;
        bool label_reads = false;
        for (const icv::Candidate& c : d.candidates) {
            readers += c.errors == 0;
            label_reads = label_reads || (c.name == label && c.errors == 0);
        }
        if (readers > 0) {
            EXPECT_EQ(d.candidates[0].errors, 0u) << "a variant that fails chosen over one that reads all";
        }
        if (!label_reads) {
            ++t.unread;
            continue;
        }
        bool right = false;
        for (std::size_t i = 0; i < d.tied; ++i) right = right || d.candidates[i].name == label;
        if (readers == 1) {
            ++t.sole;
            t.sole_right += right;
            EXPECT_TRUE(right) << "the one variant that reads it whole is not chosen";
        } else {
            ++t.shared;
            t.shared_right += right;
        }
    }
    fs::remove_all(dir);
    ASSERT_FALSE(tally.empty());
    int shared = 0;
    int shared_right = 0;
    for (const auto& [what, t] : tally) {
        std::printf("%-18s %4d files: only one reads it %4d (%d right), several %4d (%d right), label refuses %d\n",
                    what.c_str(), t.files, t.sole, t.sole_right, t.shared, t.shared_right, t.unread);
        shared += t.shared;
        shared_right += t.shared_right;
        EXPECT_LE(t.unread * 20, t.files) << what << ": the label's table refuses many of its encoder's files";
    }
    EXPECT_GE(shared_right * 100, shared * 99) << shared_right << " of " << shared << " right where several read";
}

// The committed samples (corpus/samples), each written by its variant's
// reference: the fortunes with that variant's characters mixed in, in each
// variant's folder (named by its id), and the Big5+ files beside them, of
// which classic.big5 holds only the codes every variant shares. Each is
// detected as its variant, or as one that gives the identical text.
TEST(DetectLabelled, TheCommittedSamplesAreTheirVariants) {
    const fs::path dir = SAMPLES_DIR;
    std::vector<std::pair<fs::path, std::string>> labelled = {
        {dir / "fortunes.big5p", "BIG5+"},
        {dir / "ascii-heavy.big5p", "BIG5+"},
        {dir / "big5plus-only.big5p", "BIG5+"},
        {dir / "classic.big5", "BIG5+"},
    };
#define ICV_SAMPLE(id, name, ...) labelled.emplace_back(dir / #id / "fortunes." #id, name);
    ICV_BIG5_VARIANTS(ICV_SAMPLE)
#undef ICV_SAMPLE
    std::vector<std::string_view> built = icv::detectable_variants();
    int checked = 0;
    for (const auto& [file, label] : labelled) {
        if (!fs::exists(file) || std::find(built.begin(), built.end(), label) == built.end()) continue;
        icv::Detection d = icv::detect(read_all(file));
        SCOPED_TRACE(file.string() + ": " + icv::verdict(d) + "; " + icv::evidence_line(d));
        ASSERT_TRUE(d.read_whole());
        bool right = false;
        for (std::size_t i = 0; i < d.tied; ++i) right = right || d.candidates[i].name == label;
        EXPECT_TRUE(right) << "not detected as " << label << " nor as a variant with its text";
        ++checked;
    }
    // BIG5+'s own four, and the fortunes of the other five variants.
    EXPECT_EQ(checked, 9);
}

}  // namespace
