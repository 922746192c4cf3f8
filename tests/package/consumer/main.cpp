// Converts a file through an installed module, as another project would:
//   consumer FROM TO FILE > OUT
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "icv/loader.h"

// Exit status 2 means wrong arguments or an unreadable file, 1 a failed load, open or conversion.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: consumer FROM TO FILE\n");
        return 2;
    }
    std::ifstream file(argv[3], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "consumer: cannot read %s\n", argv[3]);
        return 2;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<char> in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    auto module = icv::Module::load(MODULE_DIR, argv[1], argv[2]);
    if (!module) {
        std::fprintf(stderr, "consumer: %s\n", module.error().message.c_str());
        return 1;
    }
    auto conversion = module->open();
    if (!conversion) {
        std::fprintf(stderr, "consumer: %s\n", conversion.error().message.c_str());
        return 1;
    }
    // A small output buffer, so that the conversion takes many calls.
    std::vector<char> out(61);
    std::span<const char> rest(in);
    for (;;) {
        icv::Step step = rest.empty() ? conversion->flush(out) : conversion->convert(rest, out);
        // Written before the error checks, so output made ahead of a failure still reaches stdout.
        std::fwrite(out.data(), 1, step.written, stdout);
        rest = rest.subspan(step.consumed);
        // A full buffer is no failure: it has just been written out, so the next pass reuses it.
        if (step.error == E2BIG) continue;
        if (!step.ok()) {
            std::fprintf(stderr, "consumer: %s stops at byte %zu: error %d\n", argv[3], in.size() - rest.size(),
                         step.error);
            return 1;
        }
        // The step that takes the last input byte has consumed above 0, so the loop runs again to
        // flush; empty input flushes at once.
        if (rest.empty() && step.consumed == 0) break;
    }
    return 0;
}
