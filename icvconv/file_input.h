// One input of icvconv opened and converted: a large regular file in
// parallel, anything else as one stream. Shared by the tool and by hosts
// that convert a file as the tool does.
#pragma once

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "icv/loader.h"
#include "output.h"
#include "parallel.h"
#include "progress.h"
#include "stream.h"

namespace icvconv {

// An input opened for reading; standard input is not closed.
struct OpenInput {
    int fd = -1;
    bool owned = false;
    std::string name;
    std::optional<std::uint64_t> size;  // of a regular file
    timespec modified{};

    OpenInput() = default;
    OpenInput(const OpenInput&) = delete;
    OpenInput& operator=(const OpenInput&) = delete;
    ~OpenInput();

    // Whether the regular file was written to since it was opened: what was
    // converted may then be part old and part new text. The descriptor names
    // the file read to the end, so a file put in its place is no change.
    bool changed() const;
};

// Opens a file, or standard input for "-".
icv::Status open_input(const std::string& arg, OpenInput& in);

// What is said of an input that changed while it was converted.
std::string changed_message(const std::string& name);

// Converts each input: a large regular file in parallel, anything else as
// one stream.
struct InputConverter {
    const icv::Module& module;
    std::uint32_t behavior;
    ParallelPlan plan;
    Writer& out;
    Progress& progress;
    StreamConverter stream;

    StreamResult convert(const OpenInput& in);
};

// Converts the file src to the file dst as `icvconv -j JOBS -o dst src`
// does: dst is replaced only when the whole conversion succeeded, and a
// message names the file and the byte offset of what went wrong.
// from names the module's input encoding, which says where it may be cut;
// temp_tag is OutputFile::create's.
StreamResult convert_file(const icv::Module& module, std::string_view from, std::uint32_t behavior, unsigned jobs,
                          const std::string& src, const std::filesystem::path& dst, std::string_view temp_tag = {});

}  // namespace icvconv
