// The scalar kernel, and the choice of kernel: made on the first call from
// what the CPU and the OS offer, then kept in one relaxed atomic pointer, so
// that nothing runs at load time and no call takes a lock. ICV_LANE (scalar,
// sse2, avx2 or avx512) asks for a lane; a lane this CPU cannot run is not
// taken, so the variable can change the speed but never the result.
#include "lanes/big5p_decode.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "lanes/big5p_decode_impl.h"

big5p_decoded big5p_decode_scalar(const unsigned char* in, size_t inleft, unsigned char* dst, size_t max_chars,
                                  bool nul_plain, bool /*leave_ascii*/) {
    return big5p_decode_steps(in, inleft, 0, dst, 0, max_chars, nul_plain);
}

namespace {

// In the order of big5p_lane.
constexpr const char* lane_names[] = {"scalar", "sse2", "avx2", "avx512"};
static_assert(std::size(lane_names) == std::size(BIG5P_LANES));

struct lane_entry {
    big5p_lane lane;
    big5p_decode_fn fn;
};

constexpr lane_entry lanes[] = {
    {big5p_lane::scalar, big5p_decode_scalar},
#if defined(__x86_64__)
    {big5p_lane::sse2, big5p_decode_sse2},
    {big5p_lane::avx2, big5p_decode_avx2},
    {big5p_lane::avx512, big5p_decode_avx512},
#endif
};

const lane_entry* entry_of(big5p_lane lane) {
    for (const lane_entry& e : lanes) {
        if (e.lane == lane) return &e;
    }
    return nullptr;
}

#if defined(__x86_64__)
// The instruction set and the OS's saving of the registers it uses.
bool cpu_offers(big5p_lane lane) {
    if (lane == big5p_lane::sse2) return true;  // part of x86-64 itself
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool popcnt = c & bit_POPCNT;
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX) || !popcnt) return false;
    unsigned xcr0_lo, xcr0_hi;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    const bool os_ymm = (xcr0_lo & 0x6) == 0x6;     // SSE and AVX state
    const bool os_zmm = (xcr0_lo & 0xE6) == 0xE6;   // and the opmask and ZMM state
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool avx2 = os_ymm && (b & bit_AVX2) && (b & bit_BMI) && (b & bit_BMI2);
    if (lane == big5p_lane::avx2) return avx2;
    if (lane == big5p_lane::avx512) {
        return avx2 && os_zmm && (b & bit_AVX512F) && (b & bit_AVX512BW) && (c & bit_AVX512VBMI) &&
               (c & bit_AVX512VBMI2);
    }
    return false;
}
#else
bool cpu_offers(big5p_lane) { return false; }
#endif

// Asked once: under a hypervisor every CPUID traps. Bit 0 says the other
// bits, one per lane, are known.
std::atomic<unsigned> runnable{0};

bool cpu_runs(big5p_lane lane) {
    unsigned known = runnable.load(std::memory_order_relaxed);
    if (known == 0) {
        known = 1;
        for (big5p_lane l : BIG5P_LANES) {
            if (cpu_offers(l)) known |= 2u << static_cast<unsigned>(l);
        }
        runnable.store(known, std::memory_order_relaxed);
    }
    return known & (2u << static_cast<unsigned>(lane));
}

big5p_lane pick() {
    if (const char* asked = secure_getenv("ICV_LANE")) {
        for (big5p_lane lane : BIG5P_LANES) {
            if (std::strcmp(asked, big5p_lane_name(lane)) == 0 && big5p_lane_supported(lane)) return lane;
        }
    }
    return big5p_lane_best();
}

big5p_decoded choose_and_decode(const unsigned char* in, size_t inleft, unsigned char* dst, size_t max_chars,
                                bool nul_plain, bool leave_ascii);

// Two threads that choose at once choose alike, so a plain relaxed store
// is enough.
std::atomic<big5p_decode_fn> installed{choose_and_decode};

big5p_decode_fn choose() {
    const big5p_decode_fn fn = entry_of(pick())->fn;
    installed.store(fn, std::memory_order_relaxed);
    return fn;
}

big5p_decoded choose_and_decode(const unsigned char* in, size_t inleft, unsigned char* dst, size_t max_chars,
                                bool nul_plain, bool leave_ascii) {
    return choose()(in, inleft, dst, max_chars, nul_plain, leave_ascii);
}

}  // namespace

big5p_decoded big5p_decode(const unsigned char* in, size_t inleft, unsigned char* dst, size_t max_chars,
                           bool nul_plain, bool leave_ascii) {
    return installed.load(std::memory_order_relaxed)(in, inleft, dst, max_chars, nul_plain, leave_ascii);
}

const char* big5p_lane_name(big5p_lane lane) { return lane_names[static_cast<size_t>(lane)]; }

bool big5p_lane_supported(big5p_lane lane) {
    return entry_of(lane) != nullptr && (lane == big5p_lane::scalar || cpu_runs(lane));
}

big5p_lane big5p_lane_best() {
    big5p_lane best = big5p_lane::scalar;
    for (const lane_entry& e : lanes) {
        if (big5p_lane_supported(e.lane)) best = e.lane;
    }
    return best;
}

big5p_lane big5p_lane_chosen() {
    big5p_decode_fn fn = installed.load(std::memory_order_relaxed);
    if (fn == choose_and_decode) fn = choose();
    for (const lane_entry& e : lanes) {
        if (e.fn == fn) return e.lane;
    }
    return big5p_lane::scalar;
}

bool big5p_lane_force(big5p_lane lane) {
    if (!big5p_lane_supported(lane)) return false;
    installed.store(entry_of(lane)->fn, std::memory_order_relaxed);
    return true;
}
