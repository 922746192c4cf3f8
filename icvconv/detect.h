// icvconv's use of the detector: --detect, and -f BIG5-AUTO, which picks
// the Big5 variant of each input from its start.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "icv/detect.h"
#include "icv/result.h"
#include "stream.h"

namespace icvconv {

// The bytes -f BIG5-AUTO weighs before it converts: all of a smaller input.
inline constexpr std::size_t kDetectPrefix = 4 * 1024 * 1024;

// Whether -f names the detector (BIG5-AUTO or auto, any case).
bool is_auto_source(std::string_view name);

// Prints for each file "FILE: VERDICT" and the evidence on the next line
// to out; an input that cannot be read is reported on err. Returns whether
// every input was read and is text that one encoding reads whole.
bool detect_files(const std::vector<std::string>& inputs, std::FILE* out, std::FILE* err);

// The start of an input, read for -f BIG5-AUTO, and the encoding chosen
// from it.
struct AutoSource {
    std::string prefix;  // the bytes read; a reader of the input gives them first
    bool whole = false;  // the prefix is the whole input
    icv::Detection detection;
    std::string encoding;  // the chosen input encoding, empty for no text
};

// Reads up to kDetectPrefix bytes of the descriptor and chooses.
icv::Result<AutoSource> detect_source(int fd, const std::string& name);

// What -f BIG5-AUTO says on standard error of its choice: "FILE: read as NAME".
std::string choice_message(const std::string& name, const AutoSource& s);

// A reader that gives the bytes read already, then the rest of the input.
class PrefixReader : public Reader {
public:
    PrefixReader(std::string_view prefix, Reader& rest) : prefix_(prefix), rest_(rest) {}
    icv::Result<std::size_t> read(std::span<char> buf) override;

private:
    std::string_view prefix_;
    Reader& rest_;
};

}  // namespace icvconv
