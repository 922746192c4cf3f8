// The detector: one pass over the bytes counts each two-byte code (every
// variant pairs bytes alike, so one count serves them all), then each
// variant is weighed on the counts alone.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "detect/detect_core.h"
#include "encodings/UTF-8.h"
#include "encodings/big5_variants.h"
#include "kernels/isa.h"

namespace icv::detect_core {

#define ICV_DETECT_TABLE(id, ...) extern const VariantTable id##_detect_table;
ICV_BIG5_VARIANTS(ICV_DETECT_TABLE)
#undef ICV_DETECT_TABLE

namespace {

constexpr std::uint32_t kUnassigned = 0xFFFFFFFFu;
constexpr std::uint32_t kNoChar = 0xFFFD;  // BIG5+'s value for a code it reserves

// The classes plausible only among their own kind: kana, simplified forms
// and the symbol rows count as plausible in a reading that holds at least
// this many of the one class (so many that they are among their kind).
constexpr std::uint64_t kAmongKindCount = 8;
constexpr std::size_t kAmongKindDistinct = 4;

constexpr bool among_kind_only(Plausibility p) {
    return p == Plausibility::kana || p == Plausibility::simplified || p == Plausibility::box ||
           p == Plausibility::circled || p == Plausibility::radical;
}

// Weights per occurrence of a character where the readings differ; an
// unassigned code weighs as an implausible character. Kana and simplified
// forms among their kind are another script within Chinese text, less than
// common characters; a variant's symbol row among its kind is the row the
// variant is for, as plausible as common characters.
constexpr std::int64_t kImplausibleWeight = -8;
constexpr std::int64_t kCantoneseWeight = 2;
constexpr std::int64_t kCommonWeight = 3;
constexpr std::int64_t kAmongKindWeight = 2;
constexpr std::int64_t kAmongSymbolsWeight = kCommonWeight;

// A count and a first offset per code: 390 KB, which a short text took
// longer to allocate and zero than to count. One is kept per thread, its
// counts zero between calls (those counted are set back after each).
struct CodeStore {
    std::unique_ptr<std::uint32_t[]> count{new std::uint32_t[BIG5_TALLY_CODES]()};
    std::unique_ptr<std::uint64_t[]> first{new std::uint64_t[BIG5_TALLY_CODES]};
};

// One at a time per thread (a detection calls nothing that detects).
struct Counts {
    Counts() {
        thread_local CodeStore store;
        count = store.count.get();
        first = store.first.get();
    }
    ~Counts() {
        if (all_in_seen) {
            for (std::uint16_t code : seen) count[code - BIG5_TALLY_FIRST_CODE] = 0;
        } else {
            std::fill_n(count, BIG5_TALLY_CODES, 0u);
        }
    }
    Counts(const Counts&) = delete;
    Counts& operator=(const Counts&) = delete;

    // Per code less BIG5_TALLY_FIRST_CODE: its occurrences and the offset of
    // the first.
    std::uint32_t* count;
    std::uint64_t* first;
    std::vector<std::uint16_t> seen;  // each code met that tells variants apart, in order
    bool all_in_seen = false;         // seen holds every code with a count
    std::uint64_t codes = 0;
    std::uint64_t illegal = 0;  // sequences illegal in every variant
    std::optional<std::uint64_t> first_illegal;
    std::optional<std::uint64_t> first_nul;

    std::uint32_t of(std::uint16_t code) const { return count[code - BIG5_TALLY_FIRST_CODE]; }
    std::uint64_t first_of(std::uint16_t code) const { return first[code - BIG5_TALLY_FIRST_CODE]; }
};

// The offset of the first byte from p on that is not ASCII, or end.
const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
    while (end - p >= 16) {
        const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
    while (p < end && *p < 0x80) ++p;
    return p;
}

// The codes whose reading tells variants apart: those that not every
// variant reads, or not all as the same character, and those that some
// variant reads as a character plausible only among its kind (whose kind
// is counted over every code). Only these are counted one by one; the rest
// weigh alike in every reading.
using CodeBits = std::vector<std::uint64_t>;

CodeBits telling_codes(std::span<const VariantTable> variants) {
    CodeBits bits(BIG5_TALLY_CODES / 64, 0);
    std::vector<std::uint32_t> value(BIG5_TALLY_CODES, kUnassigned);
    std::vector<std::uint8_t> readers(BIG5_TALLY_CODES, 0);
    std::size_t built = 0;
    auto mark = [&bits](std::size_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); };
    for (const VariantTable& t : variants) {
        if (t.entries.empty()) continue;
        for (const code_pair& e : t.entries) {
            if (e.value == kNoChar || e.key < BIG5_TALLY_FIRST_CODE) continue;
            const std::size_t i = e.key - BIG5_TALLY_FIRST_CODE;
            if (among_kind_only(plausibility(e.value))) mark(i);
            if (readers[i]++ == 0) {
                value[i] = e.value;
            } else if (value[i] != e.value) {
                mark(i);
            }
        }
        ++built;
    }
    for (std::size_t i = 0; i < BIG5_TALLY_CODES; ++i) {
        if (readers[i] != built) mark(i);
    }
    return bits;
}

// The library's own variants are weighed on every call: their codes once.
const CodeBits& telling_codes_of(std::span<const VariantTable> variants, CodeBits& other) {
    static const CodeBits library = telling_codes(variant_tables());
    if (variants.data() == variant_tables().data() && variants.size() == variant_tables().size()) return library;
    other = telling_codes(variants);
    return other;
}

void count_codes(std::string_view bytes, DetectInput input, std::span<const VariantTable> variants, Counts& c) {
    CodeBits other;
    big5_tally t{telling_codes_of(variants, other).data(), c.count, c.first};
    chosen_kernels().big5_tally(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &t);
    c.codes = t.codes;
    c.illegal = t.illegal;
    if (t.illegal != 0) c.first_illegal = t.first_illegal;
    if (t.first_nul != UINT64_MAX) c.first_nul = t.first_nul;
    // A lead cut by the end is an error only where nothing follows.
    if (t.cut && input == DetectInput::whole && c.illegal++ == 0) c.first_illegal = bytes.size() - 1;
    // Most blocks of codes are empty in a short text: each is tested at once
    // (a code at a time, the scan cost more than the count of a short text).
    constexpr unsigned kBlock = 32;
    static_assert(BIG5_TALLY_CODES % kBlock == 0);
    for (unsigned b = 0; b < BIG5_TALLY_CODES; b += kBlock) {
        __m128i any = _mm_setzero_si128();
        for (unsigned i = b; i < b + kBlock; i += 4) {
            any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c.count[i])));
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) continue;
        for (unsigned i = b; i < b + kBlock; ++i) {
            if (c.count[i] != 0) c.seen.push_back(static_cast<std::uint16_t>(i + BIG5_TALLY_FIRST_CODE));
        }
    }
    c.all_in_seen = true;
}

// Whether the bytes are UTF-8 throughout (a character cut at the end of a
// prefix aside), and hold any character beyond ASCII.
struct Utf8Check {
    bool valid = true;
    bool non_ascii = false;
};

Utf8Check check_utf8(std::string_view bytes, DetectInput input) {
    Utf8Check r;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = p + bytes.size();
    for (;;) {
        p = skip_ascii(p, end);
        if (p == end) return r;
        r.non_ascii = true;
        std::uint32_t inc = 0;
        int err = 0;
        const int n = utf8_read(p, static_cast<std::size_t>(end - p), &inc, &err);
        if (err == EINVAL && input == DetectInput::prefix) return r;
        if (err != 0) {
            r.valid = false;
            return r;
        }
        p += n;
    }
}

// One variant's reading of the codes met.
struct Reading {
    const VariantTable* table;
    std::vector<std::uint32_t> values;  // per Counts::seen; kUnassigned where it has none
    Candidate candidate;
};

// The variant's value of each code met, in one walk of its table beside
// the codes, both sorted.
std::vector<std::uint32_t> values_of(const VariantTable& t, const std::vector<std::uint16_t>& seen) {
    std::vector<std::uint32_t> values;
    values.reserve(seen.size());
    auto e = t.entries.begin();
    for (std::uint16_t code : seen) {
        while (e != t.entries.end() && e->key < code) ++e;
        const bool has = e != t.entries.end() && e->key == code && e->value != kNoChar;
        values.push_back(has ? e->value : kUnassigned);
    }
    return values;
}

// How many characters of each class a reading holds, for those plausible
// only among their kind.
struct KindCounts {
    std::uint64_t count = 0;
    std::size_t distinct = 0;
    bool among() const { return count >= kAmongKindCount && distinct >= kAmongKindDistinct; }
};
using Kinds = std::array<KindCounts, static_cast<std::size_t>(Plausibility::radical) + 1>;

std::int64_t weight(Plausibility p, const Kinds& kinds) {
    const bool among = kinds[static_cast<std::size_t>(p)].among();
    switch (p) {
        case Plausibility::implausible: return kImplausibleWeight;
        case Plausibility::rare: return 0;
        case Plausibility::kana:
        case Plausibility::simplified: return among ? kAmongKindWeight : 0;
        case Plausibility::box:
        case Plausibility::circled:
        case Plausibility::radical: return among ? kAmongSymbolsWeight : 0;
        case Plausibility::cantonese: return kCantoneseWeight;
        case Plausibility::common: return kCommonWeight;
    }
    return 0;
}

void weigh(Reading& r, const Counts& c, const std::vector<bool>& contested) {
    Kinds kinds{};
    std::vector<Plausibility> classes(c.seen.size(), Plausibility::implausible);
    Candidate& cand = r.candidate;
    cand.errors = c.illegal;
    cand.first_error = c.first_illegal;
    for (std::size_t k = 0; k < c.seen.size(); ++k) {
        const std::uint16_t code = c.seen[k];
        if (r.values[k] == kUnassigned) {
            cand.errors += c.of(code);
            if (!cand.first_error || c.first_of(code) < *cand.first_error) cand.first_error = c.first_of(code);
            continue;
        }
        classes[k] = plausibility(r.values[k]);
        if (among_kind_only(classes[k])) {
            KindCounts& kind = kinds[static_cast<std::size_t>(classes[k])];
            kind.count += c.of(code);
            ++kind.distinct;
        }
    }
    for (std::size_t k = 0; k < c.seen.size(); ++k) {
        if (contested[k]) cand.plausibility += c.of(c.seen[k]) * weight(classes[k], kinds);
    }
}

Detection weigh_variants(const Counts& c, std::span<const VariantTable> variants) {
    std::vector<Reading> readings;
    for (const VariantTable& t : variants) {
        if (t.entries.empty()) continue;
        Reading r{&t, {}, {}};
        r.candidate.name = t.name;
        r.values = values_of(t, c.seen);
        readings.push_back(std::move(r));
    }
    // Only the codes where the variants differ weigh.
    std::vector<bool> contested(c.seen.size(), false);
    for (std::size_t k = 0; k < c.seen.size(); ++k) {
        for (const Reading& r : readings) contested[k] = contested[k] || r.values[k] != readings[0].values[k];
    }
    for (Reading& r : readings) weigh(r, c, contested);
    // Fewest errors first, then the most plausible; the family's order breaks ties.
    std::stable_sort(readings.begin(), readings.end(), [](const Reading& a, const Reading& b) {
        if (a.candidate.errors != b.candidate.errors) return a.candidate.errors < b.candidate.errors;
        return a.candidate.plausibility > b.candidate.plausibility;
    });
    // Those that give the best one's text, right after it.
    const std::vector<std::uint32_t>& best = readings[0].values;
    auto tie_end = std::stable_partition(readings.begin() + 1, readings.end(), [&](const Reading& r) {
        return r.values == best && r.candidate.errors == readings[0].candidate.errors;
    });
    Detection d;
    d.kind = TextKind::big5;
    d.codes = c.codes;
    d.tied = static_cast<std::size_t>(tie_end - readings.begin());
    // Against the others: none when every variant gives the same text.
    for (std::size_t k = 0; tie_end != readings.end() && k < c.seen.size(); ++k) {
        const std::uint64_t n = c.of(c.seen[k]);
        if (best[k] == kUnassigned) continue;
        const bool others_read =
            std::any_of(tie_end, readings.end(), [&](const Reading& r) { return r.values[k] != kUnassigned; });
        if (!others_read) d.only_best += n;
        if (tie_end->values[k] != kUnassigned && tie_end->values[k] != best[k]) d.runner_up_differs += n;
    }
    for (Reading& r : readings) d.candidates.push_back(r.candidate);
    return d;
}

}  // namespace

std::span<const VariantTable> variant_tables() {
#define ICV_DETECT_ENTRY(id, ...) id##_detect_table,
    static const VariantTable tables[] = {ICV_BIG5_VARIANTS(ICV_DETECT_ENTRY)};
#undef ICV_DETECT_ENTRY
    return tables;
}

Detection detect_with(std::string_view bytes, DetectInput input, std::span<const VariantTable> variants) {
    Detection d;
    // A NUL byte makes any bytes no text. Big5 text fails the UTF-8 check
    // early and the count looks for NUL in its one pass; ASCII and UTF-8
    // were read whole by the check, and memchr looks.
    const Utf8Check utf8 = check_utf8(bytes, input);
    if (utf8.valid) {
        if (const void* nul = std::memchr(bytes.data(), 0, bytes.size()); nul != nullptr) {
            d.nul_offset = static_cast<std::uint64_t>(static_cast<const char*>(nul) - bytes.data());
            return d;
        }
        d.kind = utf8.non_ascii ? TextKind::utf8 : TextKind::ascii;
        return d;
    }
    Counts counts;
    count_codes(bytes, input, variants, counts);
    if (counts.first_nul) {
        d.nul_offset = counts.first_nul;
        return d;
    }
    if (std::none_of(variants.begin(), variants.end(), [](const VariantTable& t) { return !t.entries.empty(); })) {
        return d;
    }
    d = weigh_variants(counts, variants);
    // Bytes that even the best reading mostly refuses are no Big5 text.
    if (2 * d.candidates[0].errors > counts.codes + counts.illegal) d.kind = TextKind::no_text;
    return d;
}

}  // namespace icv::detect_core

namespace icv {

Detection detect(std::string_view bytes, DetectInput input) {
    return detect_core::detect_with(bytes, input, detect_core::variant_tables());
}

std::vector<std::string_view> detectable_variants() {
    std::vector<std::string_view> names;
    for (const detect_core::VariantTable& t : detect_core::variant_tables()) {
        if (!t.entries.empty()) names.push_back(t.name);
    }
    return names;
}

}  // namespace icv
