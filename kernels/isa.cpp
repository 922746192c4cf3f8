// The dispatch: which instruction sets this CPU runs, read from CPUID and
// the OS's saving of the registers (XGETBV) against each one's extensions,
// and the kernel set a process uses.
#include "kernels/isa.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// The extensions that the rows of the table name, as bits.
struct extension {
    std::string_view name;
    uint32_t bit;
};
enum : uint32_t {
    SSE2 = 1u << 0,
    POPCNT = 1u << 1,
    BMI = 1u << 2,
    BMI2 = 1u << 3,
    AVX2 = 1u << 4,
    AVX512F = 1u << 5,
    AVX512BW = 1u << 6,
    AVX512VBMI = 1u << 7,
    AVX512VBMI2 = 1u << 8,
    UNKNOWN = 1u << 31,  // a name the list below lacks
};
constexpr extension extensions[] = {
    {"sse2", SSE2},
    {"popcnt", POPCNT},
    {"bmi", BMI},
    {"bmi2", BMI2},
    {"avx2", AVX2},
    {"avx512f", AVX512F},
    {"avx512bw", AVX512BW},
    {"avx512vbmi", AVX512VBMI},
    {"avx512vbmi2", AVX512VBMI2},
};

// The bits of a row's comma-separated extensions.
constexpr uint32_t required(std::string_view list) {
    uint32_t bits = 0;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        uint32_t bit = UNKNOWN;
        for (const extension& e : extensions) {
            if (e.name == name) bit = e.bit;
        }
        bits |= bit;
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return bits;
}

struct isa_row {
    const char* name;
    uint32_t required;
    kernel_set kernels;
};

#define ICV_KERNEL_OF(kernel, type, isa) kernel##_##isa,
#define ICV_ROW(isa) {#isa, required(ICV_EXTENSIONS_##isa), {ICV_KERNELS(ICV_KERNEL_OF, isa)}},
constexpr isa_row rows[] = {ICV_ISAS(ICV_ROW)};
#undef ICV_ROW
#undef ICV_KERNEL_OF
static_assert(std::size(rows) == std::size(ISAS));
#define ICV_KNOWN(isa) \
    static_assert(!(required(ICV_EXTENSIONS_##isa) & UNKNOWN), "an extension of " #isa " unknown here");
ICV_ISAS(ICV_KNOWN)
#undef ICV_KNOWN

const isa_row& row_of(isa set) { return rows[static_cast<size_t>(set)]; }

#if defined(__x86_64__)
uint32_t cpu_offers() {
    uint32_t offered = 0;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return offered;
    if (d & bit_SSE2) offered |= SSE2;
    if (c & bit_POPCNT) offered |= POPCNT;
    bool os_ymm = false;
    bool os_zmm = false;
    if ((c & bit_OSXSAVE) && (c & bit_AVX)) {
        unsigned xcr0_lo, xcr0_hi;
        __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
        os_ymm = (xcr0_lo & 0x6) == 0x6;    // SSE and AVX state
        os_zmm = (xcr0_lo & 0xE6) == 0xE6;  // and the opmask and ZMM state
    }
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return offered;
    if (b & bit_BMI) offered |= BMI;
    if (b & bit_BMI2) offered |= BMI2;
    if (os_ymm && (b & bit_AVX2)) offered |= AVX2;
    if (os_zmm) {
        if (b & bit_AVX512F) offered |= AVX512F;
        if (b & bit_AVX512BW) offered |= AVX512BW;
        if (c & bit_AVX512VBMI) offered |= AVX512VBMI;
        if (c & bit_AVX512VBMI2) offered |= AVX512VBMI2;
    }
    return offered;
}
#else
uint32_t cpu_offers() { return 0; }
#endif

// Asked once: under a hypervisor every CPUID traps. ASKED says the other
// bits are known.
constexpr uint32_t ASKED = 1u << 30;
std::atomic<uint32_t> offered_bits{0};

uint32_t offered() {
    uint32_t known = offered_bits.load(std::memory_order_relaxed);
    if (known == 0) {
        known = cpu_offers() | ASKED;
        offered_bits.store(known, std::memory_order_relaxed);
    }
    return known & ~ASKED;
}

isa pick() {
    if (const char* asked = secure_getenv(ISA_ENV)) {
        const std::optional<isa> set = isa_named(asked);
        if (set && isa_supported(*set)) return *set;
    }
    return isa_best();
}

// Two threads that choose at once choose alike, so a plain relaxed store
// is enough.
std::atomic<const kernel_set*> installed{nullptr};

const kernel_set* choose() {
    const kernel_set* k = &row_of(pick()).kernels;
    installed.store(k, std::memory_order_relaxed);
    return k;
}

}  // namespace

const char* isa_name(isa set) { return row_of(set).name; }

std::optional<isa> isa_named(std::string_view name) {
    for (isa set : ISAS) {
        if (name == isa_name(set)) return set;
    }
    return std::nullopt;
}

bool isa_supported(isa set) {
    const uint32_t need = row_of(set).required;
    return (need & offered()) == need;
}

isa isa_best() {
    isa best = ISAS[0];
    for (isa set : ISAS) {
        if (isa_supported(set)) best = set;
    }
    return best;
}

const kernel_set& isa_kernels(isa set) { return row_of(set).kernels; }

const kernel_set& chosen_kernels() {
    const kernel_set* k = installed.load(std::memory_order_relaxed);
    if (k == nullptr) [[unlikely]]
        k = choose();
    return *k;
}

isa isa_chosen() {
    const kernel_set* k = &chosen_kernels();
    for (isa set : ISAS) {
        if (k == &isa_kernels(set)) return set;
    }
    return ISAS[0];
}

bool isa_force(isa set) {
    if (!isa_supported(set)) return false;
    installed.store(&isa_kernels(set), std::memory_order_relaxed);
    return true;
}
