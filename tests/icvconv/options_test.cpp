// icvconv's command line in-process: which behaviour word each spelling of
// the options gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icv/loader.h"
#include "options.h"

namespace bits = icv::behavior;

namespace {

icv::Result<icvconv::Options> parse(std::vector<std::string> args) {
    // The program name goes in before any pointer is taken: inserting moves the strings, which
    // would leave pointers collected earlier dangling.
    args.insert(args.begin(), "icvconv");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // The closing null follows the usual argv layout and is not counted, since argc comes from
    // args.size().
    argv.push_back(nullptr);
    return icvconv::parse_options(static_cast<int>(args.size()), argv.data());
}

// A later option replaces only the bits of its own kind: --illegal=hex then //IGNORE leaves
// drop_illegal alone, while unhex_non_id from --behavior=0x2200 outlives //IGNORE.
TEST(Options, TargetSuffixesSetTheirBitsAsTheLastOptionOfTheirKind) {
    struct Case {
        std::vector<std::string> args;
        // The encoding name with everything from "//" cut off and its letter case kept, as
        // "ucs-2le" shows.
        std::string to;
        // The whole word, compared for equality, so a stray extra bit fails the case too.
        std::uint32_t word;
    };
    const std::vector<Case> cases = {
        {{"-t", "UCS-2LE"}, "UCS-2LE", 0},
        {{"-t", "UCS-2LE//IGNORE"}, "UCS-2LE", bits::drop_illegal},
        {{"-t", "UCS-2LE//TRANSLIT"}, "UCS-2LE", bits::translit_non_id},
        {{"-t", "ucs-2le//translit//ignore"}, "ucs-2le", bits::translit_non_id | bits::drop_illegal},
        {{"-t", "UCS-2LE//TRANSLIT,IGNORE"}, "UCS-2LE", bits::translit_non_id | bits::drop_illegal},
        {{"-t", "UCS-2LE//"}, "UCS-2LE", 0},
        {{"-t", "UCS-2LE//IGNORE", "--illegal=hex"}, "UCS-2LE", bits::hex_illegal},
        {{"--illegal=hex", "-t", "UCS-2LE//IGNORE"}, "UCS-2LE", bits::drop_illegal},
        {{"--behavior=0x1800", "-t", "X//TRANSLIT"}, "X", bits::translit_non_id},
        {{"--behavior=0x2200", "-t", "X//IGNORE"}, "X", bits::unhex_non_id | bits::drop_illegal},
        {{"-t", "X", "--unmappable=replace"}, "X", 0},
        {{"-t", "X", "--unmappable=drop"}, "X", bits::drop_non_id},
        {{"-t", "X", "--unmappable=hex"}, "X", bits::hex_non_id},
        {{"-t", "X", "--unmappable=translit"}, "X", bits::translit_non_id},
        {{"-t", "X//TRANSLIT", "--unmappable=hex"}, "X", bits::hex_non_id},
        {{"--unmappable=hex", "-t", "X//TRANSLIT"}, "X", bits::translit_non_id},
        {{"--behavior=0x4800", "-t", "X", "--unmappable=replace"}, "X", 0},
        {{"--behavior=0x0101", "-t", "X", "--unmappable=drop", "--illegal=hex"},
         "X",
         bits::str_skip_nul | bits::hex_illegal | bits::drop_non_id},
    };
    for (const Case& c : cases) {
        auto opts = parse(c.args);
        // ASSERT ends the test here because the checks below read through opts. The label args[1]
        // needs each case to hold at least two arguments.
        ASSERT_TRUE(opts) << c.args[1] << ": " << opts.error().message;
        EXPECT_EQ(opts->to, c.to) << c.args[1];
        EXPECT_EQ(opts->behavior, c.word) << c.args[1];
    }
}

}  // namespace
