// icvconv: converts text between encodings through a loadable module.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "detect.h"
#include "file_input.h"
#include "icv/loader.h"
#include "module_dir.h"
#include "modules.h"
#include "options.h"
#include "output.h"
#include "parallel.h"
#include "progress.h"
#include "stream.h"

namespace {

using icvconv::Options;

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitTrouble = 2;

void report(const std::string& message) { std::fprintf(stderr, "icvconv: %s\n", message.c_str()); }

int usage_error(const std::string& message) {
    report(message);
    std::fputs("Try 'icvconv --help' for more information.\n", stderr);
    return kExitTrouble;
}

int list_conversions(const std::filesystem::path& dir) {
    auto found = icv::list_conversions(dir);
    if (!found) {
        report(found.error().message);
        return kExitTrouble;
    }
    if (found->empty()) {
        report("no conversion modules (files named FROM%TO.so) in " + dir.string());
        return kExitTrouble;
    }
    std::fputs(icvconv::conversion_listing(dir, *found).c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitTrouble;
}

// The module of each input: the one -f names, or with -f BIG5-AUTO the one
// of the encoding detected on the input's start, loaded once per encoding.
class ModuleChoice {
public:
    ModuleChoice(const std::filesystem::path& dir, const Options& opts) : dir_(dir), opts_(opts) {}

    bool automatic() const { return icvconv::is_auto_source(opts_.from); }

    icv::Result<const icv::Module*> module_for(const std::string& from) {
        auto it = loaded_.find(from);
        if (it != loaded_.end()) return &it->second;
        auto module = icvconv::find_module(dir_, from, opts_.to);
        if (!module) return module.error();
        return &loaded_.emplace(from, std::move(*module)).first->second;
    }

private:
    const std::filesystem::path& dir_;
    const Options& opts_;
    std::map<std::string, icv::Module> loaded_;
};

// An input that cannot be read is reported and passed over, as iconv(1)
// does; bad input or a failure to write ends the run.
int convert_all(const Options& opts, ModuleChoice& modules, icvconv::Writer& out) {
    icvconv::Progress progress(opts.progress, STDERR_FILENO);
    icvconv::ParallelPlan plan;
    plan.jobs = opts.jobs;
    if (opts.chunk_size != 0) plan.chunk_size = opts.chunk_size;
    plan.buffer_size = opts.buffer_size != 0 ? opts.buffer_size : icvconv::kParallelBufferSize;
    const std::size_t stream_buffer = opts.buffer_size != 0 ? opts.buffer_size : icvconv::kDefaultBufferSize;
    // One converter per module, kept across the inputs it converts.
    std::map<const icv::Module*, std::unique_ptr<icvconv::InputConverter>> converters;
    std::vector<std::string> inputs = opts.inputs.empty() ? std::vector<std::string>{"-"} : opts.inputs;
    int status = kExitOk;
    for (const std::string& arg : inputs) {
        icvconv::OpenInput in;
        if (icv::Status s = icvconv::open_input(arg, in); !s) {
            report(s.error().message);
            status = kExitBadInput;
            continue;
        }
        std::string from = opts.from;
        std::optional<icvconv::AutoSource> detected;
        if (modules.automatic()) {
            off_t start = in.size ? lseek(in.fd, 0, SEEK_CUR) : -1;
            auto source = icvconv::detect_source(in.fd, in.name);
            if (!source) {
                report(source.error().message);
                status = kExitBadInput;
                continue;
            }
            report(icvconv::choice_message(in.name, *source));
            if (source->encoding.empty()) return kExitBadInput;
            from = source->encoding;
            // A regular file is read again from where it began; other input
            // gives the bytes read first.
            if (start < 0 || lseek(in.fd, start, SEEK_SET) != start) detected = std::move(*source);
        }
        auto module = modules.module_for(from);
        if (!module) {
            report(module.error().message);
            return kExitTrouble;
        }
        auto& converter = converters[*module];
        if (!converter) {
            plan.cut = icv::cut_point(icv::canonical_encoding_name(from));
            converter.reset(new icvconv::InputConverter{
                **module, opts.behavior, plan, out, progress, {**module, opts.behavior, stream_buffer, out, progress}});
        }
        icvconv::StreamResult result;
        if (detected) {
            icvconv::FdReader rest(in.fd);
            icvconv::PrefixReader reader(detected->prefix, rest);
            result = converter->stream.convert({reader, in.name, in.size});
        } else {
            result = converter->convert(in);
        }
        if (result.outcome != icvconv::Outcome::converted) {
            report(result.bad == icvconv::BadInput::illegal
                       ? result.message + "; use -c to drop or --illegal=replace|hex"
                       : result.message);
        }
        if (in.changed()) {
            report(icvconv::changed_message(in.name));
            status = kExitBadInput;
        }
        if (result.outcome == icvconv::Outcome::converted) continue;
        if (result.outcome == icvconv::Outcome::unreadable) {
            status = kExitBadInput;
            continue;
        }
        return result.outcome == icvconv::Outcome::bad_input ? kExitBadInput : kExitTrouble;
    }
    return status;
}

int convert_to_stdout(const Options& opts, ModuleChoice& modules) {
    icvconv::FdWriter out(STDOUT_FILENO, "standard output");
    return convert_all(opts, modules, out);
}

int convert_to_file(const Options& opts, ModuleChoice& modules) {
    icvconv::remove_temp_files_on_signals();
    auto file = icvconv::OutputFile::create(*opts.output);
    if (!file) {
        report(file.error().message);
        return kExitTrouble;
    }
    int status = convert_all(opts, modules, (*file)->writer());
    if (status != kExitOk) return status;  // the old file stays as it was
    if (icv::Status s = (*file)->commit(); !s) {
        report(s.error().message);
        return kExitTrouble;
    }
    return kExitOk;
}

// A standard descriptor closed at start must stay unusable: otherwise the
// first file the tool opens takes its number, and a temporary output file
// on 0 would be read as standard input. Each is held by a descriptor that
// only names a path (O_PATH), on which reading and writing fail with EBADF
// as on a closed one.
bool hold_closed_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int held = open("/", O_PATH | O_CLOEXEC);
        if (held < 0) return false;
        if (held != fd && (dup2(held, fd) != fd || close(held) != 0)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, icvconv::kBlockHeapLimit);
    if (!hold_closed_standard_descriptors()) {
        report("cannot hold the closed standard descriptors: " + icv::errno_text(errno));
        return kExitTrouble;
    }
    auto parsed = icvconv::parse_options(argc, argv);
    if (!parsed) return usage_error(parsed.error().message);
    const Options& opts = *parsed;
    if (opts.help) {
        std::fputs(icvconv::help_text().c_str(), stdout);
        return kExitOk;
    }
    if (opts.version) {
        std::printf("icvconv %s\n", ICVCONV_VERSION);
        return kExitOk;
    }

    auto dir = opts.module_dir ? icv::Result<std::filesystem::path>(*opts.module_dir) : icvconv::default_module_dir();
    if (!dir) {
        report(dir.error().message);
        return kExitTrouble;
    }
    if (opts.list) return list_conversions(*dir);
    if (opts.detect) {
        std::vector<std::string> inputs = opts.inputs.empty() ? std::vector<std::string>{"-"} : opts.inputs;
        bool read = icvconv::detect_files(inputs, stdout, stderr);
        if (std::fflush(stdout) != 0) return kExitTrouble;
        return read ? kExitOk : kExitBadInput;
    }
    if (opts.from.empty()) return usage_error("no input encoding given; use -f NAME (-l lists the conversions)");
    if (opts.to.empty()) return usage_error("no output encoding given; use -t NAME (-l lists the conversions)");

    ModuleChoice modules(*dir, opts);
    // A module that does not exist is an error before any output, unless the
    // input chooses it.
    if (!modules.automatic()) {
        if (auto module = modules.module_for(opts.from); !module) {
            report(module.error().message);
            return kExitTrouble;
        }
    }
    return opts.output ? convert_to_file(opts, modules) : convert_to_stdout(opts, modules);
}
