// The modules under test of a program that loads them: every module the
// build makes, from the module folder, found by name as a host finds them.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/module.h"

const std::vector<test_support::module>& test_support::modules_under_test() {
    static const std::vector<module> loaded = [] {
        std::vector<module> v;
        std::stringstream names(ICV_MODULE_NAMES);
        try {
            for (std::string name; std::getline(names, name, ',');) v.push_back(load_module(ICV_MODULE_DIR, name));
        } catch (const std::exception& e) {
            // Asked for while the tests are listed, before any test runs.
            std::fprintf(stderr, "%s\n", e.what());
            std::abort();
        }
        return v;
    }();
    return loaded;
}
