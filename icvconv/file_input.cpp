/*
 * Opens inputs and converts them, in parallel where that pays and otherwise as one stream.
 * open_input records a regular file's size and modification time; the size bounds the parallel
 * work, and both are compared afterwards to notice a file altered meanwhile. convert_file joins
 * these steps for one source and destination.
 */
#include "file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace icvconv {

OpenInput::~OpenInput() {
    if (owned) close(fd);
}

bool OpenInput::changed() const {
    struct stat st {};
    // No recorded size means the input is not a regular file; then, as when fstat fails, no change
    // is reported.
    if (!size || fstat(fd, &st) != 0) return false;
    return static_cast<std::uint64_t>(st.st_size) != *size || st.st_mtim.tv_sec != modified.tv_sec ||
           st.st_mtim.tv_nsec != modified.tv_nsec;
}

icv::Status open_input(const std::string& arg, OpenInput& in) {
    if (arg == "-") {
        in.fd = STDIN_FILENO;
        in.name = "(standard input)";
    } else {
        in.fd = open(arg.c_str(), O_RDONLY | O_CLOEXEC);
        if (in.fd < 0) {
            int code = errno;
            return icv::Error{code, arg + ": cannot open: " + icv::errno_text(code)};
        }
        // Set only once open has succeeded, so the destructor closes neither standard input nor a
        // failed descriptor.
        in.owned = true;
        in.name = arg;
    }
    struct stat st {};
    if (fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode)) {
        in.size = static_cast<std::uint64_t>(st.st_size);
        in.modified = st.st_mtim;
    }
    return {};
}

std::string changed_message(const std::string& name) {
    return name + " changed while it was converted; the output may mix old and new text";
}

StreamResult InputConverter::convert(const OpenInput& in) {
    if (in.size) {
        // Standard input may have been read into already; offsets count from
        // where this reading begins, as they do in one stream.
        off_t here = lseek(in.fd, 0, SEEK_CUR);
        auto begin = static_cast<std::uint64_t>(here);
        // The begin test must precede the subtraction, which would wrap for an offset past the
        // end. At offset 40 of 100 bytes, 60 are weighed; a failed lseek falls through to the
        // single stream.
        if (here >= 0 && begin < *in.size && worth_parallel(plan, *in.size - begin)) {
            FdBytes bytes(in.fd);
            FileRange file{bytes, in.name, begin, *in.size};
            StreamResult result = convert_in_parallel(module, behavior, plan, file, out, progress);
            // Leaves the descriptor at the end of the file, as reading through it to the end
            // would.
            lseek(in.fd, 0, SEEK_END);
            return result;
        }
    }
    FdReader reader(in.fd);
    return stream.convert({reader, in.name, in.size});
}

StreamResult convert_file(const icv::Module& module, std::string_view from, std::uint32_t behavior, unsigned jobs,
                          const std::string& src, const std::filesystem::path& dst, std::string_view temp_tag) {
    OpenInput in;
    // An unreadable source returns before any output is created.
    if (icv::Status s = open_input(src, in); !s) return {Outcome::unreadable, s.error().message};
    auto file = OutputFile::create(dst, temp_tag);
    if (!file) return {Outcome::failed, file.error().message};
    Progress quiet(false, -1);
    ParallelPlan plan;
    plan.jobs = jobs;
    plan.buffer_size = kParallelBufferSize;
    plan.cut = icv::cut_point(icv::canonical_encoding_name(from));
    InputConverter converter{module, behavior,
                             plan,   (*file)->writer(),
                             quiet,  {module, behavior, kDefaultBufferSize, (*file)->writer(), quiet}};
    StreamResult result = converter.convert(in);
    if (result.outcome != Outcome::converted) return result;
    // Checked after the last read and before commit, so output from a source seen to change is not
    // committed.
    if (in.changed()) return {Outcome::bad_input, changed_message(in.name)};
    if (icv::Status s = (*file)->commit(); !s) return {Outcome::failed, s.error().message};
    return result;
}

}  // namespace icvconv
