// The detector's speed, in bytes of input per second, on the Big5 corpora
// that bench/make_corpora.sh makes (the Big5+ and classic files, and each
// variant's fortunes in its folder), beside two floors over the same
// buffer: memchr for a byte the text lacks, and a plain sum of the bytes.
//
//   detect_bench [--corpus_dir=DIR] [benchmark flags]
//
// Medians of repetitions (9 unless --benchmark_repetitions says otherwise),
// interleaved at random so that a busy machine slows the floors as much as
// the detector and their ratio still means something.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "icv/detect.h"

namespace {

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void bench_detect(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        icv::Detection d = icv::detect(*text);
        benchmark::DoNotOptimize(d.candidates.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
    state.SetLabel(icv::verdict(icv::detect(*text)));
}

void bench_memchr(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        const void* found = std::memchr(text->data(), 0, text->size());
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

void bench_byte_sum(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        unsigned sum = std::accumulate(text->begin(), text->end(), 0u,
                                       [](unsigned s, char c) { return s + static_cast<unsigned char>(c); });
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = BENCH_DEFAULT_CORPUS_DIR;
    std::vector<char*> args;
    bool repetitions = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.starts_with("--corpus_dir=")) {
            dir = std::string(a.substr(13));
            continue;
        }
        repetitions = repetitions || a.starts_with("--benchmark_repetitions");
        args.push_back(argv[i]);
    }
    std::string reps = "--benchmark_repetitions=9";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (!repetitions) {
        args.push_back(reps.data());
        args.push_back(aggregates.data());
        args.push_back(interleave.data());
    }
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(dir)) {
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (e.path().extension() == ".big5" || e.path().extension() == ".big5p") files.push_back(e.path());
            // A variant's folder, named by its id: its fortunes.<id>.
            const std::filesystem::path own = e.path() / ("fortunes." + e.path().filename().string());
            if (e.is_directory() && std::filesystem::exists(own)) files.push_back(own);
        }
    }
    if (files.empty()) {
        std::cerr << "detect_bench: no .big5 corpora in " << dir.string()
                  << "; make them with bench/make_corpora.sh 16M, or give --corpus_dir=DIR\n";
        return 2;
    }
    std::sort(files.begin(), files.end());
    static std::vector<std::string> texts;
    texts.reserve(files.size());
    for (const auto& f : files) texts.push_back(read_all(f));
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Named by the path in the folder: fortunes.big5p, big5hkscs/fortunes.big5hkscs.
        const std::string name = files[i].lexically_relative(dir).string();
        benchmark::RegisterBenchmark(("detect/" + name).c_str(), bench_detect, &texts[i]);
        benchmark::RegisterBenchmark(("memchr/" + name).c_str(), bench_memchr, &texts[i]);
        benchmark::RegisterBenchmark(("byte_sum/" + name).c_str(), bench_byte_sum, &texts[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
