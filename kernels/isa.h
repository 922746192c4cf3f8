// The instruction sets and their kernels: the one table that everything else
// derives from, the kernel sets, the dispatch between them and the names by
// which a person or a test asks for one. cmake/icv_isa.cmake reads the lines
// of ICV_ISAS, ICV_KERNELS and ISA_ENV to build
// kernels/<instruction set>/<kernel>.cpp, to make a fuzz target per
// instruction set and to set the variable in tests, so each stays one line.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "kernels/big5_decode.h"
#include "kernels/big5_encode.h"
#include "kernels/big5_tally.h"
#include "kernels/utf8_encode_units.h"

// The instruction sets with kernels of their own, slowest first: the
// dispatch takes the last one the CPU runs. Outside x86-64 only the scalar
// one is built.
#if defined(__x86_64__)
#define ICV_ISAS(X) X(scalar) X(sse2) X(avx2) X(avx512)
#else
#define ICV_ISAS(X) X(scalar)
#endif

// What each one's kernels may use, as the compilers' target attribute spells
// it: the dispatch takes an instruction set only where the CPU and the OS
// offer all of it.
#define ICV_EXTENSIONS_scalar ""
#define ICV_EXTENSIONS_sse2 "sse2"
#define ICV_EXTENSIONS_avx2 "avx2,bmi,bmi2,popcnt"
#define ICV_EXTENSIONS_avx512 "avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vbmi,avx512vbmi2"

// The kernels, each with its function type: every instruction set defines
// <kernel>_<instruction set> in kernels/<instruction set>/<kernel>.cpp, to
// the contract in kernels/<kernel>.h.
// cmake/icv_isa.cmake reads the names from these lines.
#define ICV_KERNELS(K, isa)                                                                 \
    K(big5_decode, big5_decode_kernel, isa)                                                 \
    K(utf8_encode_units, utf8_encode_kernel, isa)                                           \
    K(big5_from_ucs2le, big5_encode_kernel, isa) K(big5_from_utf8, big5_encode_kernel, isa) \
        K(big5_tally, big5_tally_kernel, isa)

// Marks a function of a kernel's source (the kernel, and each helper that
// uses the instruction set's intrinsics) as built for that instruction set.
#define ICV_TARGET(isa) __attribute__((target(ICV_EXTENSIONS_##isa)))

#define ICV_ISA_ENUMERATOR(name) name,
enum class isa : unsigned char { ICV_ISAS(ICV_ISA_ENUMERATOR) };
#undef ICV_ISA_ENUMERATOR

#define ICV_ISA_ITEM(name) isa::name,
inline constexpr isa ISAS[] = {ICV_ISAS(ICV_ISA_ITEM)};
#undef ICV_ISA_ITEM

// One function of each kernel, all for one instruction set.
struct kernel_set {
#define ICV_KERNEL_MEMBER(kernel, type, isa) type* kernel;
    ICV_KERNELS(ICV_KERNEL_MEMBER, )
#undef ICV_KERNEL_MEMBER
};

#define ICV_KERNEL_DECLARATION(kernel, type, isa) type kernel##_##isa;
#define ICV_KERNEL_DECLARATIONS(isa) ICV_KERNELS(ICV_KERNEL_DECLARATION, isa)
ICV_ISAS(ICV_KERNEL_DECLARATIONS)
#undef ICV_KERNEL_DECLARATIONS
#undef ICV_KERNEL_DECLARATION

// The environment variable that asks for an instruction set by its name. One
// the CPU cannot run, or any other value, is not taken, so it can change the
// speed but never the result. Its name is older than the word instruction
// set here: the test suites, the benchmarks and people's scripts set it.
inline constexpr const char* ISA_ENV = "ICV_LANE";

const char* isa_name(isa set);
std::optional<isa> isa_named(std::string_view name);
// Whether this CPU (and its OS) runs the instruction set.
bool isa_supported(isa set);
// The fastest supported one: what a process uses unless told otherwise.
isa isa_best();

// The kernels of one instruction set, for tests that compare them; call
// them only where isa_supported.
const kernel_set& isa_kernels(isa set);

// The kernels a module uses: chosen on the first call from what the CPU and
// the OS offer and ISA_ENV asks for, then kept in one relaxed atomic
// pointer, so that nothing runs at load time and no call takes a lock.
const kernel_set& chosen_kernels();
// The instruction set of chosen_kernels(), choosing it if no call has yet.
isa isa_chosen();
// For tests and benchmarks: makes chosen_kernels() give this instruction
// set's kernels from now on. Refuses (false, nothing changed) one that this
// CPU cannot run.
bool isa_force(isa set);
