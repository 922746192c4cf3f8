// A large regular file converted on several threads: cut where the input
// encoding proves a cut harmless, each segment converted on its own, the
// output written in order. What comes out (bytes, messages with their file
// offsets, outcome) is what the one-stream conversion gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "icv/encodings.h"
#include "icv/loader.h"
#include "output.h"
#include "progress.h"
#include "stream.h"

namespace icvconv {

inline constexpr std::size_t kDefaultChunkSize = 1 << 20;
// Each thread's read size: a parallel run's output goes to memory anyway,
// and four times a stream's read takes about a tenth less processor time
// in reading and in handing output over.
inline constexpr std::size_t kParallelBufferSize = 4 * kDefaultBufferSize;

struct ParallelPlan {
  unsigned jobs = 1;                        // converting threads
  std::size_t chunk_size = kDefaultChunkSize;  // segments start near multiples of it
  std::size_t buffer_size = 0;              // each thread's read size
  icv::CutPoint cut = icv::CutPoint::none;
};

// A regular file's bytes [begin, end) at the descriptor; begin is where
// offsets in messages count from.
struct FileRange {
  int fd = -1;
  std::string name;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Whether plan converts a file of this many bytes in parallel: otherwise one
// stream is as good.
bool worth_parallel(const ParallelPlan& plan, std::uint64_t bytes);

// The first cut point at or after pos (begin < pos <= file.end) under cut;
// file.end when there is none.
icv::Result<std::uint64_t> find_cut(const FileRange& file, std::uint64_t pos, icv::CutPoint cut);

StreamResult convert_in_parallel(const icv::Module& module, std::uint32_t behavior, const ParallelPlan& plan,
                                 const FileRange& file, Writer& out, Progress& progress);

}  // namespace icvconv
