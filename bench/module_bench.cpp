// Throughput of the four modules, each loaded with dlopen and driven through
// its exported entry points as a host does, beside peers converting the same
// bytes in the same run:
//   glibc      iconv(3) with its BIG5, on the corpora of classic Big5 codes,
//              which both read alike
//   ICU        ucnv "Big5" to and from UTF-16LE on those corpora (only in a
//              build that found ICU)
// And every other variant of encodings/big5_variants.h, its four modules on
// its own real text (DIR/ID/fortunes.ID, and fortunes-bmp.ID for UCS-2LE
// where the text holds characters beyond the BMP), beside glibc's and ICU's
// converter for that variant where they have one (PEER_NAMES) and memcpy.
//   reference  a scalar reference: one character per step with the codecs'
//              inline reads and writes and the direct indexes, no engine
//   memcpy     of the input: the floor
// Every module runs once more with each lane of its kernels forced (the
// decode of the reading ones, the encode of the writing ones): a private
// copy of the module is loaded and converts first with ICV_LANE naming the
// lane, which is when a copy makes its choice.
//
//   module_bench [--corpus_dir=DIR] [--module_dir=DIR] [--reps=N]
//                [--min_time=SECONDS] [--seed=N] [--summary_tsv=FILE]
//                [--markdown=FILE] [Google Benchmark flags]
//
// The corpora are bench/make_corpora.sh's files, each with the UCS-2LE that
// reading it gives; "double-byte" is the classic corpus without its ASCII
// characters. The modules that write Big5+ read the UCS-2LE and the UTF-8
// (glibc's conversion of that UCS-2LE) of the same texts and must give the
// Big5+ bytes back. Each converter is checked before it is timed: modules
// and references for the exact output, glibc and ICU (whose tables differ
// from Big5+ in places) for one character out per character in.
//
// Timing is interleaved. In each of the N repetitions every converter of one
// direction, mode and corpus runs back to back, in an order shuffled anew,
// for a fixed number of conversions (calibrated once to about min_time), so
// a module and its peers share the machine's state of that moment. A ratio
// is taken per repetition (the other's time over the module's: above 1 the
// module has the higher throughput) and given as its median with quartiles
// and range; a time as its median. Google Benchmark runs and reports each
// batch of conversions; its own repetition flags are not for this program.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if BENCH_HAVE_ICU
#include <unicode/ucnv.h>
#endif

#include "encodings/BIG5+.h"
#include "encodings/UCS-2.h"
#include "encodings/UTF-8.h"
#include "encodings/big5_variants.h"
#include "kernels/isa.h"

namespace {

constexpr size_t CHUNK = 64 * 1024;
constexpr size_t FAILED = static_cast<size_t>(-1);

enum class form { big5p, ucs2le, utf8 };

struct corpus {
    std::string name;    // file name without extension
    std::string big5p;   // Big5+ bytes (classic Big5 for the classic corpora)
    std::string ucs2le;  // what reading them gives
    std::string utf8;    // the same text
    size_t chars = 0;
    bool classic = false;  // only classic Big5 codes: glibc and ICU read it too
    std::string variant;   // the id of a variant's own text; empty for the Big5+ corpora

    const std::string& text(form f) const { return f == form::big5p ? big5p : f == form::ucs2le ? ucs2le : utf8; }
};

// Characters in text of a form: a Big5+ byte below 0x80 is one, any other
// starts a two-byte one; a UTF-8 character is a byte that is no continuation.
size_t count_chars(form f, const std::string& s) {
    size_t n = 0;
    if (f == form::ucs2le) return s.size() / 2;
    if (f == form::utf8) {
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    }
    for (size_t i = 0; i < s.size(); ++n) i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : 2;
    return n;
}

// form::big5p is the Big5 side of a direction, in whichever variant it names.
struct direction {
    std::string module;  // the module's file name without ".so"
    form from;
    form to;
    std::string glibc_from;  // both empty where glibc has no converter for the variant
    std::string glibc_to;
    const char* icu;       // ICU's converter for the variant, or null
    std::string variant;   // the id whose own text it reads; empty: the Big5+ corpora
    size_t room_per_char;  // output bytes per character at most
};

// The peers' names for the variants they have. ICU's "Big5" is its
// windows-950-2000, which reads the ETEN text alike too; its ibm-1375 is the
// 2008 edition of HKSCS.
struct peer_names {
    const char* id;
    const char* glibc;
    const char* icu;
};
constexpr peer_names PEER_NAMES[] = {
    {"big5", "BIG5", "windows-950-2000"},
    {"cp950", nullptr, "windows-950-2000"},
    {"big5hkscs", "BIG5-HKSCS", "ibm-1375_P100-2008"},
};

// The Big5+ rows on the corpora of bench/make_corpora.sh, then each other
// variant's four modules on its own text.
std::vector<direction> make_directions() {
    std::vector<direction> d = {
        {"BIG5+%UCS-2LE", form::big5p, form::ucs2le, "BIG5", "UCS-2LE", "Big5", "", 2},
        {"BIG5+%UTF-8", form::big5p, form::utf8, "BIG5", "UTF-8", "Big5", "", 3},
        {"UTF-8%BIG5+", form::utf8, form::big5p, "UTF-8", "BIG5", "Big5", "", 2},
        {"UCS-2LE%BIG5+", form::ucs2le, form::big5p, "UCS-2LE", "BIG5", "Big5", "", 2},
    };
#define BENCH_VARIANT(id, name, ...) {#id, name},
    const std::pair<std::string, std::string> variants[] = {ICV_BIG5_VARIANTS(BENCH_VARIANT)};
#undef BENCH_VARIANT
    for (const auto& [id, name] : variants) {
        if (id == "big5p") continue;
        std::string glibc;
        const char* icu = nullptr;
        for (const peer_names& p : PEER_NAMES) {
            if (id != p.id) continue;
            glibc = p.glibc != nullptr ? p.glibc : "";
            icu = p.icu;
        }
        const auto g = [&](const char* other) { return glibc.empty() ? std::string() : std::string(other); };
        d.push_back({name + "%UCS-2LE", form::big5p, form::ucs2le, glibc, g("UCS-2LE"), icu, id, 2});
        d.push_back({name + "%UTF-8", form::big5p, form::utf8, glibc, g("UTF-8"), icu, id, 4});
        d.push_back({"UTF-8%" + name, form::utf8, form::big5p, g("UTF-8"), glibc, icu, id, 2});
        d.push_back({"UCS-2LE%" + name, form::ucs2le, form::big5p, g("UCS-2LE"), glibc, icu, id, 2});
    }
    return d;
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
};

using open_fn = void* (*)(const char*);
using iconv_fn = size_t (*)(void*, char**, size_t*, char**, size_t*);
using close_fn = void (*)(void*);

struct module_api {
    open_fn open = nullptr;
    iconv_fn iconv = nullptr;
    close_fn close = nullptr;
};

// The module's entry points, from the file at path; empty why when all is well.
module_api load_module(const std::string& path, std::string& why) {
    module_api api;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        why = dlerror();
        return api;
    }
    api.open = reinterpret_cast<open_fn>(dlsym(lib, "_icv_open"));
    api.iconv = reinterpret_cast<iconv_fn>(dlsym(lib, "_icv_iconv"));
    api.close = reinterpret_cast<close_fn>(dlsym(lib, "_icv_close"));
    if (api.open == nullptr || api.iconv == nullptr || api.close == nullptr) why = path + " lacks an entry point";
    return api;
}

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

// A private copy of a module, loaded and made to convert a little text with
// ICV_LANE set to the lane: its kernels are chosen on its first call, and
// it keeps that choice. The copy is a file of its own, so dlopen does not hand back
// the module already loaded. Empty why when all is well.
module_api load_with_lane(const std::string& path, isa lane, const std::filesystem::path& tmp, std::string& why) {
    namespace fs = std::filesystem;
    const fs::path copy = tmp / (std::string(isa_name(lane)) + "-" + fs::path(path).filename().string());
    std::error_code ec;
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        why = "cannot copy " + path + " to " + copy.string() + ": " + ec.message();
        return {};
    }
    const module_api api = load_module(copy.string(), why);
    fs::remove(copy, ec);  // mapped now
    if (!why.empty()) return api;
    const char* before = std::getenv(ISA_ENV);
    const std::string saved = before != nullptr ? before : "";
    setenv(ISA_ENV, isa_name(lane), 1);
    {
        module_converter first(api);
        // Whole characters of every source: ASCII, and in UCS-2LE units.
        std::string text(128, 'A');
        std::vector<char> out(3 * text.size());
        char* in = text.data();
        size_t inleft = text.size();
        char* o = out.data();
        size_t oleft = out.size();
        if (!first.ok() || first.convert(&in, &inleft, &o, &oleft) == FAILED)
            why = std::string("the first conversion with ") + ISA_ENV + "=" + isa_name(lane) + " failed";
    }
    if (before != nullptr) {
        setenv(ISA_ENV, saved.c_str(), 1);
    } else {
        unsetenv(ISA_ENV);
    }
    return api;
}

class glibc_converter : public converter {
public:
    glibc_converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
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

#if BENCH_HAVE_ICU
static_assert(std::endian::native == std::endian::little, "ICU's UTF-16 in memory is UCS-2LE only here");

// ICU's Big5 converter to UTF-16 (to_unicode) or from it. A character it
// cannot convert stops it (EILSEQ); a character cut by the end of a call
// stays in the converter for the next, as with any ICU streaming.
class icu_converter : public converter {
public:
    icu_converter(const char* name, bool to_unicode) : to_unicode_(to_unicode) {
        UErrorCode e = U_ZERO_ERROR;
        cnv_ = ucnv_open(name, &e);
        if (U_FAILURE(e)) {
            cnv_ = nullptr;
            return;
        }
        ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        if (U_FAILURE(e)) {
            ucnv_close(cnv_);
            cnv_ = nullptr;
        }
    }
    ~icu_converter() override {
        if (ok()) ucnv_close(cnv_);
    }
    bool ok() const { return cnv_ != nullptr; }
    size_t convert(char** in, size_t* inleft, char** out, size_t* outleft) override {
        UErrorCode e = U_ZERO_ERROR;
        const char* in_start = *in;
        const char* out_start = *out;
        if (to_unicode_) {
            const char* s = *in;
            auto* t = reinterpret_cast<UChar*>(*out);
            ucnv_toUnicode(cnv_, &t, t + *outleft / 2, &s, s + *inleft, nullptr, false, &e);
            *in = const_cast<char*>(s);
            *out = reinterpret_cast<char*>(t);
        } else {
            const auto* s = reinterpret_cast<const UChar*>(*in);
            char* t = *out;
            ucnv_fromUnicode(cnv_, &t, t + *outleft, &s, s + *inleft / 2, nullptr, false, &e);
            *in = reinterpret_cast<char*>(const_cast<UChar*>(s));
            *out = t;
        }
        *inleft -= static_cast<size_t>(*in - in_start);
        *outleft -= static_cast<size_t>(*out - out_start);
        if (U_FAILURE(e)) {
            errno = e == U_BUFFER_OVERFLOW_ERROR ? E2BIG : EILSEQ;
            return FAILED;
        }
        return 0;
    }
    void reset() override { ucnv_reset(cnv_); }

private:
    bool to_unicode_;
    UConverter* cnv_ = nullptr;
};
#endif

// The sides of the scalar references. A reader gives one character's value
// (INC_NONE for a byte-order mark, which writes nothing) and its length,
// with *err set on anything but a whole plain character; a writer gives the
// bytes written, or 0 with *err set.
struct big5p_reader {
    static int read(const unsigned char* p, size_t left, uint32_t* v, int* err) {
        uint32_t inc = 0;
        const int n = big5_read(p, left, &inc, err);
        *v = inc < MSB ? inc : big5p_ucs2_index[inc];
        return n;
    }
};

struct ucs2le_reader {
    static int read(const unsigned char* p, size_t left, uint32_t* v, int* err) {
        if (left < 2) {
            *err = EINVAL;
            return 0;
        }
        return ucs2_read(p, true, v, err);
    }
};

struct utf8_reader {
    static int read(const unsigned char* p, size_t left, uint32_t* v, int* err) {
        uint32_t inc = 0;
        const int n = utf8_read(p, left, &inc, err);
        *v = inc == INC_NONE ? INC_NONE : utf8_decode(inc);
        return n;
    }
};

struct ucs2le_writer {
    static int write(uint32_t v, unsigned char* out, size_t left, int* err) {
        return ucs2_write(v, out, left, true, err);
    }
};

struct utf8_writer {
    static int write(uint32_t v, unsigned char* out, size_t left, int* err) {
        return utf8_write(utf8_encode(v), out, left, err);
    }
};

// A value without a Big5+ code stops it: the texts have none.
struct big5p_writer {
    static int write(uint32_t v, unsigned char* out, size_t left, int* err) {
        const uint32_t inc = v < MSB ? v : v <= 0xFFFF ? big5p_bmp_index[v] : 0;
        if (inc == 0 && v != 0) {
            *err = EILSEQ;
            return 0;
        }
        return big5_write(inc, out, left, err);
    }
};

template <class Reader, class Writer>
class reference_converter : public converter {
public:
    size_t convert(char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft) override {
        const auto* in = reinterpret_cast<const unsigned char*>(*inbuf);
        const unsigned char* const in_end = in + *inbytesleft;
        auto* out = reinterpret_cast<unsigned char*>(*outbuf);
        unsigned char* const out_end = out + *outbytesleft;
        int err = 0;
        while (in != in_end) {
            uint32_t v = 0;
            const int n = Reader::read(in, static_cast<size_t>(in_end - in), &v, &err);
            if (err != 0) break;
            if (v != INC_NONE) {
                const int m = Writer::write(v, out, static_cast<size_t>(out_end - out), &err);
                if (err != 0) break;
                out += m;
            }
            in += n;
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

std::unique_ptr<converter> make_reference(const direction& d) {
    if (d.from == form::big5p && d.to == form::ucs2le)
        return std::make_unique<reference_converter<big5p_reader, ucs2le_writer>>();
    if (d.from == form::big5p) return std::make_unique<reference_converter<big5p_reader, utf8_writer>>();
    if (d.from == form::utf8) return std::make_unique<reference_converter<utf8_reader, big5p_writer>>();
    return std::make_unique<reference_converter<ucs2le_reader, big5p_writer>>();
}

// The floor: the input copied as it is (the room given is at least as large).
class memcpy_converter : public converter {
public:
    size_t convert(char** in, size_t* inleft, char** out, size_t* outleft) override {
        if (*outleft < *inleft) {
            errno = E2BIG;
            return FAILED;
        }
        std::memcpy(*out, *in, *inleft);
        *in += *inleft;
        *out += *inleft;
        *outleft -= *inleft;
        *inleft = 0;
        return 0;
    }
    void reset() override {}
};

// One call on the whole input. Returns false on any failure.
bool convert_whole(converter& c, const std::string& input, std::vector<char>& out, size_t* written) {
    char* in = const_cast<char*>(input.data());
    size_t inleft = input.size();
    char* o = out.data();
    size_t oleft = out.size();
    const size_t r = c.convert(&in, &inleft, &o, &oleft);
    c.reset();
    *written = out.size() - oleft;
    return r != FAILED && inleft == 0;
}

// Input handed over in 64 KiB pieces at fixed offsets, as a host reads a
// stream; a character that a piece cuts stays unconsumed (EINVAL) and goes
// with the next one. The output buffer is reused for every call, as a host
// writes each piece out before the next. sink (if given) collects it.
bool convert_chunked(converter& c, const std::string& input, std::vector<char>& out, std::string* sink,
                     size_t* written) {
    char* in = const_cast<char*>(input.data());
    char* const end = in + input.size();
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
        if (r == FAILED && !(errno == EINVAL && boundary != end)) {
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

// The converters in the order of the summary's columns; lanes are named
// "lane-" and the lane.
const std::vector<std::string>& impl_order() {
    static const std::vector<std::string> order = [] {
        std::vector<std::string> o = {"module"};
        for (auto it = std::rbegin(ISAS); it != std::rend(ISAS); ++it)
            o.push_back(std::string("lane-") + isa_name(*it));
        for (const char* peer : {"glibc", "ICU", "reference", "memcpy"}) o.emplace_back(peer);
        return o;
    }();
    return order;
}

// What the modules and their lanes are measured against.
constexpr const char* PEERS[] = {"glibc", "ICU", "reference", "memcpy"};

// One converter on one corpus in one direction and mode, timed once per
// repetition.
struct job {
    const direction* dir;
    const corpus* k;
    std::string mode;  // "whole" or "chunk64K"
    std::string impl;
    converter* conv;
    const std::string* expected;  // exact output, or null: one character out per character in
    std::vector<char>* out;
    std::string problem;  // why it is not timed, or empty
    int64_t iterations = 1;
    std::vector<double> ns;  // per repetition: ns per conversion, NaN where it did not run
};

bool run_once(job& j, std::string* sink, size_t* written) {
    const std::string& input = j.k->text(j.dir->from);
    if (j.mode == "whole") {
        const bool ok = convert_whole(*j.conv, input, *j.out, written);
        if (ok && sink != nullptr) sink->assign(j.out->data(), *written);
        return ok;
    }
    return convert_chunked(*j.conv, input, *j.out, sink, written);
}

// Checks a job's output and calibrates its number of conversions per
// repetition from the faster of two.
void check(job& j, double min_time) {
    std::string got;
    size_t n = 0;
    if (!run_once(j, &got, &n)) {
        j.problem = std::string("conversion failed: ") + std::strerror(errno);
        return;
    }
    if (j.expected != nullptr) {
        if (got != *j.expected) j.problem = first_difference(got, *j.expected);
    } else if (count_chars(j.dir->to, got) != count_chars(j.dir->to, j.k->text(j.dir->to))) {
        j.problem = "not one character out per character of the expected output";
    }
    if (!j.problem.empty()) return;
    double best = 1e30;
    for (int i = 0; i < 2; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run_once(j, nullptr, &n);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    j.iterations = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(min_time / best)), 1, 100000);
}

void run_job(benchmark::State& state, job* j) {
    if (!j->problem.empty()) {
        state.SkipWithError(j->problem.c_str());
        return;
    }
    for (auto _ : state) {
        size_t n = 0;
        if (!run_once(*j, nullptr, &n)) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    const std::string& input = j->k->text(j->dir->from);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    state.counters["per_char"] = benchmark::Counter(
        static_cast<double>(j->k->chars), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Keeps what the console shows and hands each batch's time per conversion to
// the job and repetition it was registered for.
class interleaved_reporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal (the library's --benchmark_color does not
    // reach a reporter made here).
    interleaved_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void expect(const std::string& name, job* j, size_t rep) { slots_[name] = {j, rep}; }
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (failed(r) || r.run_type != Run::RT_Iteration) continue;
            const auto it = slots_.find(r.run_name.function_name);
            if (it != slots_.end()) it->second.first->ns[it->second.second] = r.GetAdjustedRealTime() * unit(r);
        }
    }

private:
    // Google Benchmark 1.8 replaced the flag with a skip reason.
    template <class R>
    static bool failed(const R& r) {
        if constexpr (requires { r.error_occurred; })
            return r.error_occurred;
        else
            return r.skipped != decltype(r.skipped){};
    }
    static double unit(const Run& r) {
        switch (r.time_unit) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1;
        }
    }
    std::map<std::string, std::pair<job*, size_t>> slots_;
};

struct spread {
    size_t n = 0;
    double median = NAN, q1 = NAN, q3 = NAN, min = NAN, max = NAN;
};

// Quantiles by linear interpolation between order statistics; NaNs (runs
// that did not happen) left out.
spread summarise(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    spread s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const auto q = [&](double p) {
        const double at = p * static_cast<double>(v.size() - 1);
        const size_t lo = static_cast<size_t>(at);
        const size_t hi = std::min(lo + 1, v.size() - 1);
        return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
    };
    s.median = q(0.5);
    s.q1 = q(0.25);
    s.q3 = q(0.75);
    s.min = v.front();
    s.max = v.back();
    return s;
}

// Per repetition, the other's time over the base's.
std::vector<double> ratios(const job& base, const job& other) {
    std::vector<double> r(base.ns.size(), NAN);
    for (size_t i = 0; i < r.size(); ++i) r[i] = other.ns[i] / base.ns[i];
    return r;
}

// The characters of a corpus for which keep(value) holds, in its Big5+ bytes
// and its UCS-2LE alike.
template <class Keep>
corpus filtered(const corpus& k, const std::string& name, Keep keep) {
    corpus d;
    d.name = name;
    d.classic = k.classic;
    for (size_t i = 0, unit = 0; i < k.big5p.size(); ++unit) {
        const size_t len = static_cast<unsigned char>(k.big5p[i]) < 0x80 ? 1 : 2;
        const uint32_t v = static_cast<unsigned char>(k.ucs2le[2 * unit]) |
                           (uint32_t{static_cast<unsigned char>(k.ucs2le[2 * unit + 1])} << 8);
        if (keep(v)) {
            d.big5p.append(k.big5p, i, len);
            d.ucs2le.append(k.ucs2le, 2 * unit, 2);
        }
        i += len;
    }
    return d;
}

// The values of a UCS-2LE text that a converter to BIG5 cannot write.
std::vector<bool> unwritable(converter& c, const std::string& ucs2le) {
    std::vector<bool> seen(0x10000), bad(0x10000);
    char out[8];
    for (size_t i = 0; i + 1 < ucs2le.size(); i += 2) {
        const uint32_t v =
            static_cast<unsigned char>(ucs2le[i]) | (uint32_t{static_cast<unsigned char>(ucs2le[i + 1])} << 8);
        if (seen[v]) continue;
        seen[v] = true;
        char* in = const_cast<char*>(ucs2le.data() + i);
        size_t inleft = 2;
        char* o = out;
        size_t oleft = sizeof out;
        bad[v] = c.convert(&in, &inleft, &o, &oleft) == FAILED;
        c.reset();
    }
    return bad;
}

// The UTF-8 of a corpus's UCS-2LE, by glibc.
bool make_utf8(corpus& k) {
    glibc_converter to_utf8("UTF-8", "UCS-2LE");
    if (!to_utf8.ok()) return false;
    std::vector<char> out(3 * k.ucs2le.size() / 2 + 16);
    size_t n = 0;
    if (!convert_whole(to_utf8, k.ucs2le, out, &n)) return false;
    k.utf8.assign(out.data(), n);
    return true;
}

bool take_flag(const char* arg, const char* name, std::string& value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    value = arg + n + 1;
    return true;
}

std::string load_average() {
    std::string s;
    if (!slurp("/proc/loadavg", s)) return "unknown";
    std::istringstream in(s);
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::string fmt(const char* format, double v) {
    if (std::isnan(v)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string hex4(size_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04zX", v);
    return buf;
}

std::string ratio_text(const spread& s) {
    if (s.n == 0) return "-";
    return fmt("%.2f", s.median) + " (" + fmt("%.2f", s.min) + "-" + fmt("%.2f", s.max) + ")";
}

// The jobs of one direction, mode and corpus: they run back to back.
struct group {
    const direction* dir;
    std::string mode;
    const corpus* k;
    std::vector<job*> jobs;
    job* find(const std::string& impl) const {
        for (job* j : jobs) {
            if (j->impl == impl) return j;
        }
        return nullptr;
    }
};

spread time_per_char(const job* j) {
    if (j == nullptr) return {};
    std::vector<double> v = j->ns;
    for (double& x : v) x /= static_cast<double>(j->k->chars);
    return summarise(v);
}

// A cell of the README's tables: the median ns per character.
std::string ns_cell(const group& g, const char* impl) { return fmt("%.2f", time_per_char(g.find(impl)).median); }

spread ratio_of(const group& g, const std::string& base, const std::string& other) {
    const job* b = g.find(base);
    const job* o = g.find(other);
    if (b == nullptr || o == nullptr) return {};
    return summarise(ratios(*b, *o));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string dir = BENCH_DEFAULT_CORPUS_DIR;
    std::string module_dir = BENCH_MODULE_DIR;
    std::string tsv_path, md_path, reps_text = "15", min_time_text = "0.05", seed_text = "1";
    for (int i = 1; i < argc; ++i) {
        if (take_flag(argv[i], "--corpus_dir", dir) || take_flag(argv[i], "--module_dir", module_dir) ||
            take_flag(argv[i], "--summary_tsv", tsv_path) || take_flag(argv[i], "--markdown", md_path) ||
            take_flag(argv[i], "--reps", reps_text) || take_flag(argv[i], "--min_time", min_time_text) ||
            take_flag(argv[i], "--seed", seed_text))
            continue;
        std::fprintf(stderr, "module_bench: unknown argument %s\n", argv[i]);
        return 2;
    }
    const size_t reps = std::strtoul(reps_text.c_str(), nullptr, 10);
    const double min_time = std::strtod(min_time_text.c_str(), nullptr);
    if (reps == 0 || !(min_time > 0)) {
        std::fprintf(stderr, "module_bench: --reps needs a count above 0, --min_time seconds above 0\n");
        return 2;
    }
    const std::string load_before = load_average();

    // What the modules choose too: the same code, CPU and environment.
    const isa dispatched = isa_chosen();
    const char* asked = std::getenv(ISA_ENV);
    const std::string lane_note =
        asked != nullptr ? std::string(" (") + ISA_ENV + "=" + asked + " in the environment)" : std::string();

    const char* files[][2] = {{"classic", ".big5"},
                              {"fortunes", ".big5p"},
                              {"big5plus-only", ".big5p"},
                              {"ascii-heavy", ".big5p"},
                              {"ascii-heavy-classic", ".big5"}};
    std::vector<corpus> corpora;
    for (const auto& f : files) {
        corpus k;
        k.name = f[0];
        k.classic = std::strcmp(f[1], ".big5") == 0;
        const std::string base = dir + "/" + f[0];
        if (!slurp(base + f[1], k.big5p) || !slurp(base + ".ucs2le", k.ucs2le)) {
            std::fprintf(stderr,
                         "module_bench: cannot read %s%s or its .ucs2le (make them with bench/make_corpora.sh)\n",
                         base.c_str(), f[1]);
            return 1;
        }
        corpora.push_back(std::move(k));
    }
    // Text that glibc and ICU read and write back alike with Big5+: the
    // classic corpora less the few characters whose Big5+ value their BIG5
    // cannot write (their tables differ from Big5+ in places); and the
    // classic text without its ASCII characters.
    std::vector<std::unique_ptr<converter>> writers;
    writers.push_back(std::make_unique<glibc_converter>("BIG5", "UCS-2LE"));
#if BENCH_HAVE_ICU
    writers.push_back(std::make_unique<icu_converter>("Big5", false));
#endif
    std::string left_out;
    for (corpus& k : corpora) {
        if (!k.classic) continue;
        std::vector<bool> bad(0x10000);
        for (const auto& w : writers) {
            const std::vector<bool> b = unwritable(*w, k.ucs2le);
            for (size_t v = 0; v < bad.size(); ++v) bad[v] = bad[v] || b[v];
        }
        corpus kept = filtered(k, k.name, [&](uint32_t v) { return !bad[v]; });
        const size_t dropped = (k.ucs2le.size() - kept.ucs2le.size()) / 2;
        if (dropped != 0) {
            left_out += "\n  " + k.name + ": " + std::to_string(dropped) + " characters left out, of the values";
            for (size_t v = 0; v < bad.size(); ++v) {
                if (bad[v]) left_out += " U+" + hex4(v);
            }
        }
        k = std::move(kept);
    }
    corpora.insert(corpora.begin() + 1, filtered(corpora.front(), "double-byte", [](uint32_t v) { return v >= MSB; }));
    for (corpus& k : corpora) {
        k.chars = count_chars(form::big5p, k.big5p);
        if (!make_utf8(k)) {
            std::fprintf(stderr, "module_bench: glibc cannot convert the UCS-2LE of %s to UTF-8\n", k.name.c_str());
            return 1;
        }
    }
    const std::vector<direction> directions = make_directions();
    for (const direction& d : directions) {
        if (d.variant.empty() || d.module.rfind("UCS-2LE%", 0) != 0) continue;  // once per variant
        for (const char* text : {"fortunes", "fortunes-bmp"}) {
            corpus k;
            k.variant = d.variant;
            k.name = d.variant + "/" + text;
            const std::string base = dir + "/" + k.name;
            if (!slurp(base + "." + d.variant, k.big5p)) {
                if (std::strcmp(text, "fortunes") != 0) continue;
                std::fprintf(stderr, "module_bench: cannot read %s.%s (make it with bench/make_corpora.sh)\n",
                             base.c_str(), d.variant.c_str());
                return 1;
            }
            if (!slurp(base + ".utf8", k.utf8)) {
                std::fprintf(stderr, "module_bench: cannot read %s.utf8\n", base.c_str());
                return 1;
            }
            slurp(base + ".ucs2le", k.ucs2le);  // only where the text lies in the BMP
            k.chars = count_chars(form::big5p, k.big5p);
            corpora.push_back(std::move(k));
        }
    }

    namespace fs = std::filesystem;
    std::string tmp_template = (fs::temp_directory_path() / "module_bench.XXXXXX").string();
    if (mkdtemp(tmp_template.data()) == nullptr) {
        std::perror("module_bench: mkdtemp");
        return 1;
    }
    const fs::path tmp = tmp_template;

    // The converters, and the output buffers they share (touched, so that
    // no page faults fall into the timing).
    size_t whole_room = 0;
    for (const direction& d : directions) {
        for (const corpus& k : corpora)
            whole_room = std::max({whole_room, k.text(d.from).size(), k.text(d.to).size(), d.room_per_char * k.chars});
    }
    std::vector<char> whole_out(whole_room + 16, 1);
    std::vector<char> chunk_out(3 * CHUNK + 16, 1);
    std::vector<std::unique_ptr<converter>> convs;
    std::vector<std::unique_ptr<job>> jobs;
    std::vector<group> groups;
    for (const direction& d : directions) {
        const std::string path = module_dir + "/" + d.module + ".so";
        std::string why;
        const module_api api = load_module(path, why);
        if (!why.empty()) {
            std::fprintf(stderr, "module_bench: %s\n", why.c_str());
            return 1;
        }
        std::map<std::string, converter*> impls;
        const auto add = [&](const std::string& name, std::unique_ptr<converter> c) {
            impls[name] = c.get();
            convs.push_back(std::move(c));
        };
        auto module = std::make_unique<module_converter>(api);
        if (!module->ok()) {
            std::fprintf(stderr, "module_bench: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
        add("module", std::move(module));
        for (isa lane : ISAS) {
            if (!isa_supported(lane)) continue;
            const module_api copy = load_with_lane(path, lane, tmp, why);
            if (!why.empty()) {
                std::fprintf(stderr, "module_bench: %s\n", why.c_str());
                return 1;
            }
            add(std::string("lane-") + isa_name(lane), std::make_unique<module_converter>(copy));
        }
        if (!d.glibc_from.empty()) {
            auto glibc = std::make_unique<glibc_converter>(d.glibc_to.c_str(), d.glibc_from.c_str());
            if (!glibc->ok()) {
                std::fprintf(stderr, "module_bench: glibc cannot convert %s to %s: %s\n", d.glibc_from.c_str(),
                             d.glibc_to.c_str(), std::strerror(errno));
                return 1;
            }
            add("glibc", std::move(glibc));
        }
#if BENCH_HAVE_ICU
        if (d.icu != nullptr && (d.from == form::ucs2le || d.to == form::ucs2le)) {
            auto icu = std::make_unique<icu_converter>(d.icu, d.to == form::ucs2le);
            if (!icu->ok()) {
                std::fprintf(stderr, "module_bench: ICU has no converter %s\n", d.icu);
                return 1;
            }
            add("ICU", std::move(icu));
        }
#endif
        // The reference knows Big5+ only.
        if (d.variant.empty()) add("reference", make_reference(d));
        add("memcpy", std::make_unique<memcpy_converter>());

        for (const char* mode : {"whole", "chunk64K"}) {
            const bool whole = std::strcmp(mode, "whole") == 0;
            for (const corpus& k : corpora) {
                if (k.variant != d.variant) continue;
                if ((d.from == form::ucs2le || d.to == form::ucs2le) && k.ucs2le.empty()) continue;
                // Streaming in pieces on the classic text alone.
                if (!whole && k.name != "classic") continue;
                group g{&d, mode, &k, {}};
                for (const std::string& impl : impl_order()) {
                    const auto it = impls.find(impl);
                    if (it == impls.end()) continue;
                    const bool peer = impl == "glibc" || impl == "ICU";
                    if (peer && k.variant.empty() && !k.classic) continue;
                    if (!whole && (impl.rfind("lane-", 0) == 0 || impl == "reference" || impl == "memcpy")) continue;
                    auto j = std::make_unique<job>();
                    j->dir = &d;
                    j->k = &k;
                    j->mode = mode;
                    j->impl = impl;
                    j->conv = it->second;
                    j->expected = impl == "memcpy" ? &k.text(d.from) : peer ? nullptr : &k.text(d.to);
                    j->out = whole ? &whole_out : &chunk_out;
                    j->ns.assign(reps, NAN);
                    g.jobs.push_back(j.get());
                    jobs.push_back(std::move(j));
                }
                groups.push_back(std::move(g));
            }
        }
    }
    std::error_code ec;
    fs::remove_all(tmp, ec);

    bool all_ok = true;
    for (auto& j : jobs) {
        check(*j, min_time);
        if (!j->problem.empty()) {
            // A peer whose table differs more than one character for one is
            // left out of the timing; a module that is wrong fails the run.
            const bool peer = j->impl == "glibc" || j->impl == "ICU";
            if (!peer) all_ok = false;
            std::fprintf(stderr, "module_bench: %s %s on %s (%s)%s: %s\n", j->dir->module.c_str(), j->impl.c_str(),
                         j->k->name.c_str(), j->mode.c_str(), peer ? ", not timed" : "", j->problem.c_str());
        }
    }

    // Repetition by repetition, each group's converters in a fresh order.
    interleaved_reporter reporter;
    std::mt19937 shuffle(static_cast<unsigned>(std::strtoul(seed_text.c_str(), nullptr, 10)));
    for (size_t rep = 0; rep < reps; ++rep) {
        for (const group& g : groups) {
            std::vector<job*> order = g.jobs;
            std::shuffle(order.begin(), order.end(), shuffle);
            for (job* j : order) {
                const std::string name =
                    g.dir->module + "/" + g.mode + "/" + g.k->name + "/" + j->impl + "/rep:" + std::to_string(rep + 1);
                reporter.expect(name, j, rep);
                benchmark::RegisterBenchmark(name.c_str(), run_job, j)
                    ->Iterations(j->iterations)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string load_after = load_average();

    // The summary.
    FILE* tsv = nullptr;
    if (!tsv_path.empty()) {
        tsv = std::fopen(tsv_path.c_str(), "w");
        if (tsv == nullptr) std::perror(tsv_path.c_str());
    }
    if (tsv != nullptr) std::fprintf(tsv, "kind\tdirection\tmode\tcorpus\timpl\tpeer\tn\tmedian\tq1\tq3\tmin\tmax\n");
    const auto tsv_row = [&](const char* kind, const group& g, const std::string& impl, const char* peer,
                             const spread& s) {
        if (tsv == nullptr || s.n == 0) return;
        std::fprintf(tsv, "%s\t%s\t%s\t%s\t%s\t%s\t%zu\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\n", kind, g.dir->module.c_str(),
                     g.mode.c_str(), g.k->name.c_str(), impl.c_str(), peer, s.n, s.median, s.q1, s.q3, s.min, s.max);
    };

    std::printf("\nModules in %s, corpora in %s\n", module_dir.c_str(), dir.c_str());
    std::printf("The CPU dispatch chooses the %s lane%s; lanes this CPU runs:", isa_name(dispatched),
                lane_note.c_str());
    for (isa lane : ISAS) {
        if (isa_supported(lane)) std::printf(" %s", isa_name(lane));
    }
    std::printf("\n");
    if (!left_out.empty())
        std::printf("Left out of the classic corpora, as glibc's or ICU's BIG5 cannot write them:%s\n",
                    left_out.c_str());
    std::printf("Load average before %s, after %s; %zu interleaved repetitions of about %.2f s per converter\n",
                load_before.c_str(), load_after.c_str(), reps, min_time);
    std::printf(
        "ns/char: time per character, median of the repetitions. x peer: module throughput / the peer's,\n"
        "per repetition; median (min-max). lane-X: the module with that lane forced.\n");
    for (const direction& d : directions) {
        std::vector<std::string> cols;
        for (const std::string& impl : impl_order()) {
            for (const group& g : groups) {
                if (g.dir == &d && g.find(impl) != nullptr && std::find(cols.begin(), cols.end(), impl) == cols.end())
                    cols.push_back(impl);
            }
        }
        std::printf("\n%s, ns/char\n%-20s %-9s", d.module.c_str(), "corpus", "mode");
        for (const std::string& c : cols) std::printf(" %11s", c.c_str());
        std::printf("\n");
        for (const group& g : groups) {
            if (g.dir != &d) continue;
            std::printf("%-20s %-9s", g.k->name.c_str(), g.mode.c_str());
            for (const std::string& c : cols) {
                const spread s = time_per_char(g.find(c));
                std::printf(" %11s", fmt("%.3f", s.median).c_str());
                tsv_row("ns_per_char", g, c, "", s);
            }
            std::printf("\n");
        }
        std::printf("%s, module vs peers; lanes vs glibc\n%-20s %-9s", d.module.c_str(), "corpus", "mode");
        for (const char* p : PEERS) std::printf(" %20s", (std::string("x ") + p).c_str());
        for (const std::string& c : cols) {
            if (c.rfind("lane-", 0) == 0) std::printf(" %20s", (c.substr(5) + " x glibc").c_str());
        }
        std::printf("\n");
        for (const group& g : groups) {
            if (g.dir != &d) continue;
            std::printf("%-20s %-9s", g.k->name.c_str(), g.mode.c_str());
            for (const char* p : PEERS) std::printf(" %20s", ratio_text(ratio_of(g, "module", p)).c_str());
            for (const std::string& c : cols) {
                if (c.rfind("lane-", 0) == 0) std::printf(" %20s", ratio_text(ratio_of(g, c, "glibc")).c_str());
            }
            std::printf("\n");
            for (const std::string& c : cols) {
                if (c != "module" && c.rfind("lane-", 0) != 0) continue;
                for (const char* p : PEERS) tsv_row("ratio", g, c, p, ratio_of(g, c, p));
            }
        }
    }
    if (tsv != nullptr) std::fclose(tsv);

    // The table of bench/README.md: the module as dispatched and with AVX2 forced
    // against the peers, whole input in one call.
    if (!md_path.empty()) {
        FILE* md = std::fopen(md_path.c_str(), "w");
        if (md == nullptr) {
            std::perror(md_path.c_str());
        } else {
            std::fprintf(md,
                         "| direction | corpus | module (%s) | AVX2 forced | glibc | ICU | scalar reference | memcpy | "
                         "module x glibc | AVX2 x glibc |\n|---|---|---|---|---|---|---|---|---|---|\n",
                         isa_name(dispatched));
            for (const group& g : groups) {
                if (g.mode != "whole" || !g.dir->variant.empty()) continue;
                std::fprintf(md, "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", g.dir->module.c_str(),
                             g.k->name.c_str(), ns_cell(g, "module").c_str(), ns_cell(g, "lane-avx2").c_str(),
                             ns_cell(g, "glibc").c_str(), ns_cell(g, "ICU").c_str(), ns_cell(g, "reference").c_str(),
                             ns_cell(g, "memcpy").c_str(), ratio_text(ratio_of(g, "module", "glibc")).c_str(),
                             ratio_text(ratio_of(g, "lane-avx2", "glibc")).c_str());
            }
            // The other variants, each on its own text.
            std::fprintf(md,
                         "\n| direction | text | module (%s) | AVX2 forced | glibc | ICU | memcpy | module x glibc | "
                         "module x ICU |\n|---|---|---|---|---|---|---|---|---|\n",
                         isa_name(dispatched));
            for (const group& g : groups) {
                if (g.mode != "whole" || g.dir->variant.empty()) continue;
                std::fprintf(md, "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", g.dir->module.c_str(),
                             g.k->name.c_str(), ns_cell(g, "module").c_str(), ns_cell(g, "lane-avx2").c_str(),
                             ns_cell(g, "glibc").c_str(), ns_cell(g, "ICU").c_str(), ns_cell(g, "memcpy").c_str(),
                             ratio_text(ratio_of(g, "module", "glibc")).c_str(),
                             ratio_text(ratio_of(g, "module", "ICU")).c_str());
            }
            std::fclose(md);
        }
    }
    benchmark::Shutdown();
    return all_ok ? 0 : 1;
}
