// A large regular file converted on several threads: cut where the input
// encoding proves a cut harmless, each segment converted on its own, the
// output written in order or, to a file, each segment at its offset. What
// comes out (bytes, messages with their file
// offsets, outcome) is what the one-stream conversion gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "icv/encodings.h"
#include "icv/loader.h"
#include "output.h"
#include "progress.h"
#include "stream.h"

namespace icvconv {

inline constexpr std::size_t kDefaultChunkSize = 1 << 20;
// Allocations up to this size should come from the heap, not from a
// mapping of their own: a parallel run's output blocks are the size from
// which glibc maps each allocation on its own, and the threads then wait on
// one another for the address space's lock at every new block; taken from
// the heap a block costs a fifth. A process-wide setting, made by main.
inline constexpr int kBlockHeapLimit = 4 << 20;
// Each thread's read size: a parallel run's output goes to memory anyway,
// and four times a stream's read takes about a tenth less processor time
// in reading and in handing output over.
inline constexpr std::size_t kParallelBufferSize = 4 * kDefaultBufferSize;

struct ParallelPlan {
    unsigned jobs = 1;                           // converting threads
    std::size_t chunk_size = kDefaultChunkSize;  // each segment at least this long
    std::size_t buffer_size = 0;                 // each thread's read size
    icv::CutPoint cut = icv::CutPoint::none;
};

// A file's bytes, read by position, so that threads share one descriptor.
class FileBytes {
public:
    virtual ~FileBytes() = default;
    // Bytes read into buf from offset on; 0 only at the end of the file.
    virtual icv::Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) const = 0;
};

// Reads a descriptor it does not own.
class FdBytes final : public FileBytes {
public:
    explicit FdBytes(int fd) : fd_(fd) {}
    icv::Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) const override;

private:
    int fd_;
};

// A regular file's bytes [begin, end); begin is where offsets in messages
// count from.
struct FileRange {
    const FileBytes& bytes;
    std::string name;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Whether plan converts a file of this many bytes in parallel: otherwise one
// stream is as good.
bool worth_parallel(const ParallelPlan& plan, std::uint64_t bytes);

// Finds a file's cut points in increasing order: each search goes on where
// the one before stopped, so that all of them together read each byte at
// most once.
class CutFinder {
public:
    CutFinder(const FileRange& file, icv::CutPoint cut);

    // The first cut point at or after pos (file.begin is one), file.end when
    // there is none; pos lies past the cut point found before. After each
    // read that held none, scanned(at) is told that none lies before at;
    // when it returns false the search stops there with nothing, and the
    // next search for the same pos goes on from there.
    using Found = std::optional<std::uint64_t>;
    icv::Result<Found> next(std::uint64_t pos, const std::function<bool(std::uint64_t)>& scanned = {});

private:
    const FileRange& file_;
    const bool units_;
    std::vector<char> buf_;
    std::uint64_t buf_at_ = 0;  // the file offset of buf_[0]
    std::size_t buf_len_ = 0;
    std::uint64_t examined_ = 0;  // every byte before this has been looked at
};

StreamResult convert_in_parallel(const icv::Module& module, std::uint32_t behavior, const ParallelPlan& plan,
                                 const FileRange& file, Writer& out, Progress& progress);

}  // namespace icvconv
