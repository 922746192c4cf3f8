// Converts one file once, in one call, for counting instructions under
// callgrind: a Big5 file (Big5+ or the variant --from names) to UCS-2LE or
// UTF-8, or with --from=UCS-2LE or UTF-8 such a file to the Big5 variant
// --to names. The run with --empty does all the same work but hands the
// converter no bytes, so that its count is the start-up to subtract.
//
//   module_callgrind_driver [--from=NAME] [--to=NAME] [--glibc] [--module_dir=DIR] [--empty] FILE
//
// Converts from FROM (default BIG5+) to TO (default UCS-2LE) with the module
// FROM%TO.so, loaded with dlopen from DIR (by default the build's module
// folder), or with --glibc by glibc's iconv(3), which names Big5+ BIG5
// (and writing, skips what its BIG5 lacks).
// Prints the byte and character counts of FILE, the output length, and the
// lane of the kernels that a module chooses here (the same code, CPU and
// ICV_LANE: under valgrind, the CPU that valgrind shows).
#include <dlfcn.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/isa.h"

namespace {

using open_fn = void* (*)(const char*);
using iconv_fn = size_t (*)(void*, char**, size_t*, char**, size_t*);
using close_fn = void (*)(void*);

int fail(const std::string& what) {
    std::fprintf(stderr, "module_callgrind_driver: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool glibc = false;
    bool empty = false;
    std::string module_dir = BENCH_MODULE_DIR;
    std::string to = "UCS-2LE";
    std::string from = "BIG5+";
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--glibc") == 0) {
            glibc = true;
        } else if (std::strcmp(argv[i], "--empty") == 0) {
            empty = true;
        } else if (std::strncmp(argv[i], "--module_dir=", 13) == 0) {
            module_dir = argv[i] + 13;
        } else if (std::strncmp(argv[i], "--from=", 7) == 0) {
            from = argv[i] + 7;
        } else if (std::strncmp(argv[i], "--to=", 5) == 0) {
            to = argv[i] + 5;
        } else if (file == nullptr && argv[i][0] != '-') {
            file = argv[i];
        } else {
            return fail(std::string("unknown argument ") + argv[i]);
        }
    }
    const auto unicode = [](const std::string& name) { return name == "UCS-2LE" || name == "UTF-8"; };
    const bool writes = unicode(from);
    if (file == nullptr || unicode(to) == writes)
        return fail(
            "usage: module_callgrind_driver [--from=NAME] [--to=NAME] [--glibc] [--module_dir=DIR] [--empty] FILE");
    const std::string module_path = module_dir + "/" + from + "%" + to + ".so";
    const auto glibc_name = [](const std::string& name) { return name == "BIG5+" ? std::string("BIG5") : name; };

    FILE* f = std::fopen(file, "rb");
    if (f == nullptr) return fail(std::string(file) + ": " + std::strerror(errno));
    std::vector<char> in;
    char block[1 << 16];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) != 0;) in.insert(in.end(), block, block + n);
    std::fclose(f);
    // Counted in both runs, so that the difference is the conversion alone.
    size_t chars = 0;
    if (from == "UCS-2LE") {
        chars = in.size() / 2;
    } else if (from == "UTF-8") {
        for (char c : in) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    } else {
        for (size_t i = 0; i < in.size(); ++chars) i += static_cast<unsigned char>(in[i]) < 0x80 ? 1 : 2;
    }
    // Two bytes per character in UCS-2LE, at most three in UTF-8, never more
    // than the input's bytes in Big5.
    std::vector<char> out((writes ? in.size() : (to == "UTF-8" ? 3 : 2) * chars) + 16);

    char* ip = in.data();
    size_t inleft = empty ? 0 : in.size();
    char* op = out.data();
    size_t outleft = out.size();
    size_t r = 0;
    int err = 0;
    if (glibc) {
        // glibc's BIG5 cannot write a few characters of the corpora (U+2015,
        // U+203E, U+5F5E): writing, it skips them and says so.
        const std::string target = glibc_name(to) + (writes ? "//IGNORE" : "");
        iconv_t cd = iconv_open(target.c_str(), glibc_name(from).c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) return fail(std::string("iconv_open: ") + std::strerror(errno));
        r = iconv(cd, &ip, &inleft, &op, &outleft);
        err = errno;
        // It may stop after a skip: go on from there.
        while (writes && r == static_cast<size_t>(-1) && err == EILSEQ && inleft != 0) {
            r = iconv(cd, &ip, &inleft, &op, &outleft);
            err = errno;
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        iconv_close(cd);
    } else {
        void* lib = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return fail(dlerror());
        auto open = reinterpret_cast<open_fn>(dlsym(lib, "_icv_open"));
        auto conv = reinterpret_cast<iconv_fn>(dlsym(lib, "_icv_iconv"));
        auto close = reinterpret_cast<close_fn>(dlsym(lib, "_icv_close"));
        if (open == nullptr || conv == nullptr || close == nullptr) return fail(module_path + " lacks an entry point");
        void* cd = open(nullptr);
        if (cd == reinterpret_cast<void*>(-1)) return fail(std::string("_icv_open: ") + std::strerror(errno));
        // A host's call with no input still passes a valid position.
        r = conv(cd, &ip, &inleft, &op, &outleft);
        err = errno;
        conv(cd, nullptr, nullptr, nullptr, nullptr);
        close(cd);
        // No dlclose: callgrind would drop the module's line tables before
        // it writes its counts.
    }
    if ((r == static_cast<size_t>(-1) && !(glibc && writes && err == EILSEQ)) || inleft != 0)
        return fail(std::string("conversion stopped: ") + std::strerror(err));
    std::printf("bytes=%zu chars=%zu out=%zu lane=%s\n", in.size(), chars, out.size() - outleft,
                isa_name(isa_chosen()));
    return 0;
}
