// Throughput of the Big5+ to UCS-2LE module, loaded with dlopen and driven
// through its entry points as a host does, beside glibc's iconv(3) BIG5 to
// UCS-2LE on the classic Big5 corpus and a hand-written loop that indexes
// the mapping table directly (the practical limit), and each lane of the
// Big5+ decode forced in turn, through the same engine linked in.
//
//   module_bench [--corpus_dir=DIR] [--module=PATH] [--summary_tsv=FILE]
//                [Google Benchmark flags]
//
// Besides the corpus files, "double-byte" is the classic corpus without its
// ASCII characters. Each corpus is converted whole in one call per iteration ("whole") and in
// 64 KiB input chunks as a streaming host does ("chunk64K"). Every converter
// is checked once against the expected output before it is timed. After the
// runs a summary gives ns per character, MB/s (10^6 input bytes per second)
// and throughput ratios: module over glibc, module over the limit; then the
// lanes, with the median of the repetitions and their ratio to glibc's.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "encodings/BIG5+.h"
#include "generic_iconv/iconv_common_impl.h"
#include "lanes/big5p_decode.h"

namespace {

constexpr size_t CHUNK = 64 * 1024;
constexpr size_t FAILED = static_cast<size_t>(-1);

struct corpus {
    std::string name;  // file name without extension
    std::string bytes;
    std::string expected;  // UCS-2LE
    size_t chars = 0;
    bool classic = false;  // only classic Big5 codes: glibc can read it too
};

// A byte below 0x80 is one character, anything else starts a two-byte one.
size_t count_chars(const std::string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : 2;
    return n;
}

bool slurp(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// A converter as the benchmark drives it: iconv(3)-shaped calls on a handle.
struct converter {
    virtual ~converter() = default;
    virtual size_t convert(char** in, size_t* inleft, char** out, size_t* outleft) = 0;
    virtual void reset() = 0;
    // Before it is checked or timed.
    virtual void prepare() {}
};

using open_fn = void* (*)(const char*);
using iconv_fn = size_t (*)(void*, char**, size_t*, char**, size_t*);
using close_fn = void (*)(void*);

struct module_api {
    open_fn open = nullptr;
    iconv_fn iconv = nullptr;
    close_fn close = nullptr;
};

class module_converter : public converter {
public:
    explicit module_converter(const module_api& api) : api_(api), cd_(api.open(nullptr)) {}
    ~module_converter() override {
        if (ok()) api_.close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<void*>(-1); }
    size_t convert(char** in, size_t* inleft, char** out, size_t* outleft) override {
        return api_.iconv(cd_, in, inleft, out, outleft);
    }
    void reset() override { api_.iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    module_api api_;
    void* cd_;
};

// The engine linked in, with one lane of the decode forced.
class lane_converter : public converter {
public:
    explicit lane_converter(big5p_lane lane) : lane_(lane), cd_(_icv_open(nullptr)) {}
    ~lane_converter() override { _icv_close(cd_); }
    size_t convert(char** in, size_t* inleft, char** out, size_t* outleft) override {
        return _icv_iconv(cd_, in, inleft, out, outleft);
    }
    void reset() override { _icv_iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
    void prepare() override { big5p_lane_force(lane_); }

private:
    big5p_lane lane_;
    void* cd_;
};

class glibc_converter : public converter {
public:
    glibc_converter() : cd_(iconv_open("UCS-2LE", "BIG5")) {}
    ~glibc_converter() override {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    size_t convert(char** in, size_t* inleft, char** out, size_t* outleft) override {
        return iconv(cd_, in, inleft, out, outleft);
    }
    void reset() override { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
};

// The practical limit: ASCII passes through, a two-byte code indexes the
// full grid of the table. It checks the byte ranges and the room left, as
// any real converter must, and nothing else. Stops at a lead byte that ends
// the input (EINVAL) or a code outside the grid (EILSEQ).
class limit_converter : public converter {
public:
    size_t convert(char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft) override {
        const auto* in = reinterpret_cast<const unsigned char*>(*inbuf);
        const unsigned char* const in_end = in + *inbytesleft;
        auto* out = reinterpret_cast<unsigned char*>(*outbuf);
        unsigned char* const out_end = out + *outbytesleft;
        int err = 0;
        while (in != in_end) {
            if (out_end - out < 2) {
                err = E2BIG;
                break;
            }
            const uint32_t lead = in[0];
            if (lead < 0x80) {
                out[0] = static_cast<unsigned char>(lead);
                out[1] = 0;
                out += 2;
                in += 1;
                continue;
            }
            if (in_end - in < 2) {
                err = EINVAL;
                break;
            }
            const uint32_t row = lead - BIG5P_LEAD_FIRST;
            const uint32_t col = uint32_t{in[1]} - BIG5P_TRAIL_FIRST;
            if (row >= BIG5P_LEADS || col >= BIG5P_TRAILS) {
                err = EILSEQ;
                break;
            }
            const uint32_t v = big5p_unicode_tab[row * BIG5P_TRAILS + col].value;
            out[0] = static_cast<unsigned char>(v);
            out[1] = static_cast<unsigned char>(v >> 8);
            out += 2;
            in += 2;
        }
        *inbytesleft = static_cast<size_t>(in_end - in);
        *inbuf = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
        *outbytesleft = static_cast<size_t>(out_end - out);
        *outbuf = reinterpret_cast<char*>(out);
        if (err != 0) {
            errno = err;
            return FAILED;
        }
        return 0;
    }
    void reset() override {}
};

// One call on the whole input. Returns false on any failure.
bool convert_whole(converter& c, const corpus& k, std::vector<char>& out, size_t* written) {
    char* in = const_cast<char*>(k.bytes.data());
    size_t inleft = k.bytes.size();
    char* o = out.data();
    size_t oleft = out.size();
    const size_t r = c.convert(&in, &inleft, &o, &oleft);
    c.reset();
    *written = out.size() - oleft;
    return r != FAILED && inleft == 0;
}

// Input handed over in 64 KiB pieces at fixed offsets, as a host reads a
// stream; a lead byte that ends a piece stays unconsumed (EINVAL) and goes
// with the next one. The output buffer is reused for every call, as a host
// writes each piece out before the next. sink (if given) collects it.
bool convert_chunked(converter& c, const corpus& k, std::vector<char>& out, std::string* sink, size_t* written) {
    char* in = const_cast<char*>(k.bytes.data());
    char* const end = in + k.bytes.size();
    size_t total = 0;
    for (char* boundary = in; boundary != end;) {
        boundary = end - boundary > static_cast<std::ptrdiff_t>(CHUNK) ? boundary + CHUNK : end;
        size_t inleft = static_cast<size_t>(boundary - in);
        char* o = out.data();
        size_t oleft = out.size();
        const size_t r = c.convert(&in, &inleft, &o, &oleft);
        const size_t n = out.size() - oleft;
        total += n;
        if (sink != nullptr) sink->append(out.data(), n);
        if (r == FAILED && !(errno == EINVAL && inleft == 1 && boundary != end)) {
            c.reset();
            return false;
        }
    }
    c.reset();
    *written = total;
    return true;
}

std::string first_difference(const std::string& got, const std::string& want) {
    const auto m = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    std::ostringstream s;
    s << "output differs from the expected at byte " << (m.first - got.begin()) << " (got " << got.size()
      << " bytes, expected " << want.size() << ")";
    return s.str();
}

// Checks one converter on one corpus in both modes; empty when all is well.
// glibc's BIG5 table is not ours, so its output is only checked for length.
std::string check(converter& c, const corpus& k, bool exact) {
    c.prepare();
    std::vector<char> out(2 * k.chars + 16);
    size_t n = 0;
    if (!convert_whole(c, k, out, &n)) return std::string("whole conversion failed: ") + std::strerror(errno);
    const std::string whole(out.data(), n);
    std::vector<char> piece(2 * CHUNK + 16);
    std::string streamed;
    if (!convert_chunked(c, k, piece, &streamed, &n))
        return std::string("chunked conversion failed: ") + std::strerror(errno);
    if (exact) {
        if (whole != k.expected) return "whole: " + first_difference(whole, k.expected);
        if (streamed != k.expected) return "chunked: " + first_difference(streamed, k.expected);
    } else {
        if (whole.size() != 2 * k.chars) return "whole: not one code unit per character";
        if (streamed != whole) return "chunked: " + first_difference(streamed, whole);
    }
    return {};
}

void set_counters(benchmark::State& state, const corpus& k) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k.bytes.size()));
    // Time per character: the inverted rate of characters.
    state.counters["per_char"] = benchmark::Counter(static_cast<double>(k.chars),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.counters["chars"] = static_cast<double>(k.chars);
}

void run_whole(benchmark::State& state, converter* c, const corpus* k, const std::string* problem) {
    if (!problem->empty()) {
        state.SkipWithError(problem->c_str());
        return;
    }
    std::vector<char> out(2 * k->chars + 16, 1);  // touched: no page faults while timed
    c->prepare();
    for (auto _ : state) {
        size_t n = 0;
        if (!convert_whole(*c, *k, out, &n)) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    set_counters(state, *k);
}

void run_chunked(benchmark::State& state, converter* c, const corpus* k, const std::string* problem) {
    if (!problem->empty()) {
        state.SkipWithError(problem->c_str());
        return;
    }
    std::vector<char> out(2 * CHUNK + 16, 1);
    c->prepare();
    for (auto _ : state) {
        size_t n = 0;
        if (!convert_chunked(*c, *k, out, nullptr, &n)) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    set_counters(state, *k);
}

// Keeps what the console shows and remembers one time per benchmark: the
// best (minimum) of the repetitions when they were asked for, else the
// single run. On a shared machine interference only adds time, so the
// minimum is the steadiest figure of the cost itself.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal (the library's --benchmark_color does not
    // reach a reporter made here).
    summary_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "min") min_ns[name] = r.GetAdjustedRealTime() * unit(r);
                if (r.aggregate_name == "median") median_ns[name] = r.GetAdjustedRealTime() * unit(r);
            } else {
                single_ns[name] = r.GetAdjustedRealTime() * unit(r);
            }
        }
    }
    // ns per iteration of a benchmark, or a negative value when none ran.
    double ns(const std::string& name) const {
        if (auto it = min_ns.find(name); it != min_ns.end()) return it->second;
        if (auto it = single_ns.find(name); it != single_ns.end()) return it->second;
        return -1;
    }
    // The same with the median of the repetitions.
    double median(const std::string& name) const {
        if (auto it = median_ns.find(name); it != median_ns.end()) return it->second;
        if (auto it = single_ns.find(name); it != single_ns.end()) return it->second;
        return -1;
    }

private:
    static double unit(const Run& r) {
        switch (r.time_unit) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1;
        }
    }
    std::map<std::string, double> min_ns;
    std::map<std::string, double> median_ns;
    std::map<std::string, double> single_ns;
};

double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// The classic corpus without its ASCII characters: text of double-byte codes
// only, which glibc reads too.
corpus double_byte_only(const corpus& classic) {
    corpus d;
    d.name = "double-byte";
    d.classic = true;
    for (size_t i = 0, unit = 0; i < classic.bytes.size(); ++unit) {
        const bool ascii = static_cast<unsigned char>(classic.bytes[i]) < 0x80;
        if (!ascii) {
            d.bytes.append(classic.bytes, i, 2);
            d.expected.append(classic.expected, 2 * unit, 2);
        }
        i += ascii ? 1 : 2;
    }
    d.chars = count_chars(d.bytes);
    return d;
}

bool take_flag(const char* arg, const char* name, std::string& value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    value = arg + n + 1;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string dir = BENCH_DEFAULT_CORPUS_DIR;
    std::string module_path = BENCH_MODULE_PATH;
    std::string tsv_path;
    for (int i = 1; i < argc; ++i) {
        if (take_flag(argv[i], "--corpus_dir", dir) || take_flag(argv[i], "--module", module_path) ||
            take_flag(argv[i], "--summary_tsv", tsv_path))
            continue;
        std::fprintf(stderr, "module_bench: unknown argument %s\n", argv[i]);
        return 2;
    }

    // The choice the module makes too, taken before any lane is forced.
    const big5p_lane dispatched = big5p_lane_chosen();
    void* lib = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "module_bench: %s\n", dlerror());
        return 1;
    }
    module_api api;
    api.open = reinterpret_cast<open_fn>(dlsym(lib, "_icv_open"));
    api.iconv = reinterpret_cast<iconv_fn>(dlsym(lib, "_icv_iconv"));
    api.close = reinterpret_cast<close_fn>(dlsym(lib, "_icv_close"));
    if (api.open == nullptr || api.iconv == nullptr || api.close == nullptr) {
        std::fprintf(stderr, "module_bench: %s lacks an entry point\n", module_path.c_str());
        return 1;
    }

    const char* files[][2] = {{"classic", ".big5"},
                              {"fortunes", ".big5p"},
                              {"big5plus-only", ".big5p"},
                              {"ascii-heavy", ".big5p"}};
    std::vector<corpus> corpora;
    for (const auto& f : files) {
        corpus k;
        k.name = f[0];
        k.classic = k.name == "classic";
        const std::string base = dir + "/" + f[0];
        if (!slurp(base + f[1], k.bytes) || !slurp(base + ".ucs2le", k.expected)) {
            std::fprintf(stderr, "module_bench: cannot read %s%s or its .ucs2le (make them with bench/make_corpora.sh)\n",
                         base.c_str(), f[1]);
            return 1;
        }
        k.chars = count_chars(k.bytes);
        corpora.push_back(std::move(k));
    }
    corpora.push_back(double_byte_only(corpora.front()));

    module_converter module(api);
    glibc_converter glibc;
    limit_converter limit;
    if (!module.ok() || !glibc.ok()) {
        std::fprintf(stderr, "module_bench: cannot open the %s converter: %s\n", module.ok() ? "glibc" : "module",
                     std::strerror(errno));
        return 1;
    }

    struct entry {
        std::string impl;
        converter* conv;
        bool exact;
        bool classic_only;
    };
    std::vector<entry> impls = {
        {"module", &module, true, false}, {"glibc", &glibc, false, true}, {"limit", &limit, true, false}};
    std::vector<std::unique_ptr<lane_converter>> lane_convs;
    for (big5p_lane lane : BIG5P_LANES) {
        if (!big5p_lane_supported(lane)) continue;
        lane_convs.push_back(std::make_unique<lane_converter>(lane));
        impls.push_back({std::string("lane-") + big5p_lane_name(lane), lane_convs.back().get(), true, false});
    }
    std::vector<std::string> problems;
    problems.reserve(impls.size() * corpora.size());
    for (const corpus& k : corpora) {
        for (const entry& e : impls) {
            if (e.classic_only && !k.classic) continue;
            problems.push_back(check(*e.conv, k, e.exact));
            if (!problems.back().empty())
                std::fprintf(stderr, "module_bench: %s on %s: %s\n", e.impl.c_str(), k.name.c_str(),
                             problems.back().c_str());
            const std::string* p = &problems.back();
            benchmark::RegisterBenchmark((e.impl + "/whole/" + k.name).c_str(), run_whole, e.conv, &k, p)
                ->UseRealTime()
                ->ComputeStatistics("min", minimum)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((e.impl + "/chunk64K/" + k.name).c_str(), run_chunked, e.conv, &k, p)
                ->UseRealTime()
                ->ComputeStatistics("min", minimum)
                ->Unit(benchmark::kMillisecond);
        }
    }

    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The summary. Ratios are of throughput: above 1 the module is faster.
    FILE* tsv = nullptr;
    if (!tsv_path.empty()) {
        tsv = std::fopen(tsv_path.c_str(), "w");
        if (tsv == nullptr) std::perror(tsv_path.c_str());
    }
    if (tsv != nullptr) std::fprintf(tsv, "impl\tmode\tcorpus\tbytes\tchars\tns_per_char\tmb_per_s\n");
    std::printf("\nSummary (module at %s, corpora in %s)\n", module_path.c_str(), dir.c_str());
    std::printf("time: best of the repetitions (else the one run); ns/char = time / characters;\n"
                "MB/s = 10^6 input bytes per second; "
                "x glibc, x limit = module throughput / theirs\n\n");
    std::printf("%-14s %-9s %9s %8s %9s %8s %9s %8s %8s %8s\n", "corpus", "mode", "module", "MB/s", "glibc", "MB/s",
                "limit", "MB/s", "x glibc", "x limit");
    std::printf("%-14s %-9s %9s %8s %9s %8s %9s %8s %8s %8s\n", "", "", "ns/char", "", "ns/char", "", "ns/char", "",
                "", "");
    for (const char* mode : {"whole", "chunk64K"}) {
        for (const corpus& k : corpora) {
            bool any = false;
            for (const entry& e : impls) any = any || reporter.ns(e.impl + "/" + mode + "/" + k.name) > 0;
            if (!any) continue;
            double per_char[3];
            char cells[3][2][16];
            for (int i = 0; i < 3; ++i) {
                const double ns = reporter.ns(impls[i].impl + "/" + mode + "/" + k.name);
                per_char[i] = ns > 0 ? ns / static_cast<double>(k.chars) : -1;
                if (ns > 0) {
                    const double mbs = static_cast<double>(k.bytes.size()) / ns * 1e3;
                    std::snprintf(cells[i][0], sizeof cells[i][0], "%.2f", per_char[i]);
                    std::snprintf(cells[i][1], sizeof cells[i][1], "%.0f", mbs);
                    if (tsv != nullptr)
                        std::fprintf(tsv, "%s\t%s\t%s\t%zu\t%zu\t%.4f\t%.1f\n", impls[i].impl.c_str(), mode,
                                     k.name.c_str(), k.bytes.size(), k.chars, per_char[i], mbs);
                } else {
                    std::snprintf(cells[i][0], sizeof cells[i][0], "-");
                    std::snprintf(cells[i][1], sizeof cells[i][1], "-");
                }
            }
            char vs_glibc[16] = "-";
            char vs_limit[16] = "-";
            if (per_char[0] > 0 && per_char[1] > 0) std::snprintf(vs_glibc, sizeof vs_glibc, "%.2f", per_char[1] / per_char[0]);
            if (per_char[0] > 0 && per_char[2] > 0) std::snprintf(vs_limit, sizeof vs_limit, "%.2f", per_char[2] / per_char[0]);
            std::printf("%-14s %-9s %9s %8s %9s %8s %9s %8s %8s %8s\n", k.name.c_str(), mode, cells[0][0], cells[0][1],
                        cells[1][0], cells[1][1], cells[2][0], cells[2][1], vs_glibc, vs_limit);
        }
    }
    std::printf("\nLanes: the engine linked in with each lane forced (the CPU dispatch chooses %s);\n"
                "time: median of the repetitions (else the one run); x glibc = lane throughput / glibc's\n\n",
                big5p_lane_name(dispatched));
    std::printf("%-14s %-9s %-8s %9s %8s\n", "corpus", "mode", "lane", "ns/char", "x glibc");
    for (const char* mode : {"whole", "chunk64K"}) {
        for (const corpus& k : corpora) {
            const double glibc_ns = reporter.median(std::string("glibc/") + mode + "/" + k.name);
            for (const entry& e : impls) {
                if (e.impl.rfind("lane-", 0) != 0) continue;
                const double ns = reporter.median(e.impl + "/" + mode + "/" + k.name);
                if (ns <= 0) continue;
                char ratio[16] = "-";
                if (glibc_ns > 0) std::snprintf(ratio, sizeof ratio, "%.2f", glibc_ns / ns);
                std::printf("%-14s %-9s %-8s %9.2f %8s\n", k.name.c_str(), mode, e.impl.c_str() + 5,
                            ns / static_cast<double>(k.chars), ratio);
                if (tsv != nullptr)
                    std::fprintf(tsv, "%s\t%s\t%s\t%zu\t%zu\t%.4f\t%.1f\n", e.impl.c_str(), mode, k.name.c_str(),
                                 k.bytes.size(), k.chars, ns / static_cast<double>(k.chars),
                                 static_cast<double>(k.bytes.size()) / ns * 1e3);
            }
        }
    }
    if (tsv != nullptr) std::fclose(tsv);
    benchmark::Shutdown();
    bool all_ok = true;
    for (const std::string& p : problems) all_ok = all_ok && p.empty();
    return all_ok ? 0 : 1;
}
