#include "parallel.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace icvconv {

namespace {

// Bytes read at a time while looking for a cut point: a line or so, since
// every segment looks twice and more is read again by the segment itself;
// even, so that UCS-2 units never straddle two reads.
constexpr std::size_t kScanBlock = 4 * 1024;
// Converted output waiting to be written. Beyond the budget no thread
// takes a new segment, and beyond the limit no thread but the one on the
// oldest segment, which the writer takes, may add to it; so the run always
// moves on and memory stays flat. The room between them and the budget
// itself are how long the other threads can go on while the thread on the
// oldest segment is held up (by the system, or by a virtual machine's host
// taking its processor for milliseconds): ~4 ms at 8 GB/s, within a peak
// of about 50 MB.
constexpr std::size_t kQueuedOutputBudget = 32 << 20;
constexpr std::size_t kQueuedOutputLimit = 40 << 20;
// Segments under way per thread: room to go on while the writer waits for
// a thread that the system has put aside.
constexpr unsigned kSegmentsPerThread = 4;

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

icv::Result<std::size_t> read_at(const FileRange& file, std::uint64_t offset, std::span<char> buf) {
  for (;;) {
    ssize_t n = pread(file.fd, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return icv::Error{errno, errno_text(errno)};
  }
}

// One segment's bytes, read where they lie.
class RangeReader : public Reader {
 public:
  RangeReader(const FileRange& file, std::uint64_t from, std::uint64_t to) : file_(file), pos_(from), to_(to) {}
  icv::Result<std::size_t> read(std::span<char> buf) override {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), to_ - pos_));
    if (want == 0) return std::size_t{0};
    auto got = read_at(file_, pos_, buf.first(want));
    if (got) pos_ += *got;
    // The file shrank under us: its end comes early, as it would in one stream.
    if (got && *got == 0) to_ = pos_;
    return got;
  }

 private:
  const FileRange& file_;
  std::uint64_t pos_;
  std::uint64_t to_;
};

// Converted bytes: the first `used` of a buffer that a thread filled.
struct Block {
  std::vector<char> bytes;
  std::size_t used = 0;
};

// A segment's place in the ring of those under way.
struct Slot {
  std::deque<Block> blocks;
  bool done = false;
  StreamResult result;
  std::uint64_t bytes = 0;  // input bytes of the segment
};

class Run {
 public:
  Run(const icv::Module& module, std::uint32_t behavior, const ParallelPlan& plan, const FileRange& file)
      : module_(module),
        behavior_(behavior),
        plan_(plan),
        file_(file),
        segments_((file.end - file.begin + plan.chunk_size - 1) / plan.chunk_size),
        workers_(static_cast<unsigned>(std::min<std::uint64_t>(plan.jobs, segments_))),
        slots_(workers_ * kSegmentsPerThread) {}

  StreamResult convert(Writer& out, Progress& progress);

 private:
  class SlotWriter;

  void work();
  StreamResult convert_segment(std::uint64_t index, StreamConverter& converter, std::uint64_t& bytes);
  icv::Result<std::uint64_t> boundary(std::uint64_t index) const;
  icv::Status push(std::uint64_t index, std::vector<char>& buffer, std::size_t used);
  void stop();
  Slot& slot(std::uint64_t index) { return slots_[index % slots_.size()]; }
  // Whether a thread may take the next segment now; under mutex_.
  bool may_take_next() const {
    return next_ < written_ + slots_.size() && (next_ == written_ || queued_ < kQueuedOutputBudget);
  }
  void release_output(std::size_t bytes);

  const icv::Module& module_;
  const std::uint32_t behavior_;
  const ParallelPlan& plan_;
  const FileRange& file_;
  const std::uint64_t segments_;
  const unsigned workers_;
  std::vector<Slot> slots_;

  std::mutex mutex_;
  std::condition_variable data_;    // the writer waits for the oldest segment's output
  // Threads wait here for a segment to take; each wakes the next while
  // more may be taken, so that no wake-up finds nothing to do.
  std::condition_variable window_;
  std::condition_variable budget_;  // threads wait for queued output to be written
  // Buffers written and kept for reuse: a fresh allocation per block maps
  // and unmaps memory, which the threads would wait on one another for.
  std::vector<std::vector<char>> spare_;
  std::size_t queued_ = 0;     // bytes in all slots' blocks
  std::uint64_t next_ = 0;     // the next segment to take
  std::uint64_t written_ = 0;  // segments written, in order; the oldest under way
  bool stopped_ = false;
};

// Where converted bytes of the segment a thread works on go.
class Run::SlotWriter : public Writer {
 public:
  explicit SlotWriter(Run& run) : run_(run) {}
  void aim(std::uint64_t index) { index_ = index; }
  icv::Status write(std::span<const char> bytes) override {
    std::vector<char> copy(bytes.begin(), bytes.end());
    return run_.push(index_, copy, copy.size());
  }
  icv::Status write_buffer(std::vector<char>& buffer, std::size_t used) override {
    return run_.push(index_, buffer, used);
  }

 private:
  Run& run_;
  std::uint64_t index_ = 0;
};

// Takes the thread's buffer into the segment's slot and gives it a spare
// one of the same size in return.
icv::Status Run::push(std::uint64_t index, std::vector<char>& buffer, std::size_t used) {
  if (used == 0) return {};
  const std::size_t size = buffer.size();
  {
    std::unique_lock lock(mutex_);
    budget_.wait(lock, [&] { return stopped_ || index == written_ || queued_ < kQueuedOutputLimit; });
    if (stopped_) return icv::Error{ECANCELED, "the run was given up"};
    queued_ += used;
    slot(index).blocks.push_back({std::move(buffer), used});
    if (index == written_) data_.notify_one();
    buffer.clear();
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (buffer.size() != size) buffer.resize(size);
  return {};
}

void Run::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  window_.notify_all();
  budget_.notify_all();
}

// Segment i runs from the first cut point at or after begin + i * chunk
// size to the one after that: the same cuts whichever thread looks.
icv::Result<std::uint64_t> Run::boundary(std::uint64_t index) const {
  if (index == 0) return file_.begin;
  if (index >= segments_) return file_.end;
  return find_cut(file_, file_.begin + index * plan_.chunk_size, plan_.cut);
}

StreamResult Run::convert_segment(std::uint64_t index, StreamConverter& converter, std::uint64_t& bytes) {
  auto from = boundary(index);
  auto to = from ? boundary(index + 1) : from;
  if (!from || !to) {
    const icv::Error& e = from ? to.error() : from.error();
    return {Outcome::unreadable, file_.name + ": cannot read: " + e.message};
  }
  if (*from >= *to) return {};  // inside a line longer than a chunk: the segment before holds it
  bytes = *to - *from;
  RangeReader reader(file_, *from, *to);
  return converter.convert({reader, file_.name, bytes, *from - file_.begin});
}

void Run::work() {
  SlotWriter writer(*this);
  Progress quiet(false, -1);
  StreamConverter converter(module_, behavior_, plan_.buffer_size, writer, quiet);
  std::unique_lock lock(mutex_);
  for (;;) {
    window_.wait(lock, [&] { return stopped_ || next_ >= segments_ || may_take_next(); });
    if (stopped_ || next_ >= segments_) {
      window_.notify_one();  // the others end too
      return;
    }
    const std::uint64_t index = next_++;
    if (next_ >= segments_ || may_take_next()) window_.notify_one();
    lock.unlock();
    writer.aim(index);
    std::uint64_t bytes = 0;
    StreamResult result = convert_segment(index, converter, bytes);
    lock.lock();
    Slot& done = slot(index);
    done.bytes = bytes;
    done.result = std::move(result);
    done.done = true;
    if (index == written_) data_.notify_one();
  }
}

void Run::release_output(std::size_t bytes) {
  const std::size_t before = queued_;
  queued_ -= bytes;
  if (before >= kQueuedOutputBudget && queued_ < kQueuedOutputBudget) window_.notify_one();
  if (before >= kQueuedOutputLimit && queued_ < kQueuedOutputLimit) budget_.notify_all();
}

// The writer: each segment's output in turn, then its outcome; the first
// segment that did not convert ends the run, as it ends one stream.
StreamResult Run::convert(Writer& out, Progress& progress) {
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers_; ++i) threads.emplace_back([this] { work(); });
  StreamResult result;
  progress.start(file_.name, file_.end - file_.begin);
  std::deque<Block> taken;
  std::unique_lock lock(mutex_);
  while (written_ < segments_ && result.outcome == Outcome::converted) {
    Slot& oldest = slot(written_);
    data_.wait(lock, [&] { return !oldest.blocks.empty() || oldest.done; });
    if (oldest.blocks.empty()) {  // done, and all written
      result = std::move(oldest.result);
      progress.advance(oldest.bytes);
      oldest = Slot{};  // free for the segment that comes slots_.size() later
      ++written_;
      window_.notify_one();
      budget_.notify_all();  // the thread on the new oldest may wait
      continue;
    }
    taken.swap(oldest.blocks);
    lock.unlock();
    std::size_t bytes = 0;
    icv::Status written;
    for (const Block& block : taken) {
      bytes += block.used;
      if (written) written = out.write({block.bytes.data(), block.used});
    }
    lock.lock();
    if (!written) result = {Outcome::failed, written.error().message};
    release_output(bytes);
    for (Block& block : taken) spare_.push_back(std::move(block.bytes));
    taken.clear();
  }
  lock.unlock();
  stop();
  for (std::thread& t : threads) t.join();
  progress.finish();
  return result;
}

}  // namespace

bool worth_parallel(const ParallelPlan& plan, std::uint64_t bytes) {
  return plan.jobs > 1 && plan.cut != icv::CutPoint::none && bytes > plan.chunk_size;
}

icv::Result<std::uint64_t> find_cut(const FileRange& file, std::uint64_t pos, icv::CutPoint cut) {
  const bool units = cut == icv::CutPoint::after_newline_unit;
  // The bytes that end a cut point lie just before it: look from there, at
  // a unit boundary (an even offset from the start) for UCS-2.
  std::uint64_t at = pos - 1;
  if (units) at = pos < file.begin + 2 ? file.begin : pos - 2 + (pos - file.begin) % 2;
  char buf[kScanBlock];
  while (at < file.end) {
    auto got = read_at(file, at, {buf, static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlock, file.end - at))});
    if (!got) return got.error();
    if (*got == 0) break;
    const std::size_t n = *got;
    for (std::size_t i = 0; i < n; ++i) {
      const char* hit = static_cast<const char*>(std::memchr(buf + i, '\n', n - i));
      if (hit == nullptr) break;
      i = static_cast<std::size_t>(hit - buf);
      if (!units) return at + i + 1;
      if (i % 2 == 0 && i + 1 < n && buf[i + 1] == '\0') return at + i + 2;
    }
    if (units && n % 2 != 0) break;  // a short read at the end: no whole unit follows
    at += n;
  }
  return file.end;
}

StreamResult convert_in_parallel(const icv::Module& module, std::uint32_t behavior, const ParallelPlan& plan,
                                 const FileRange& file, Writer& out, Progress& progress) {
  Run run(module, behavior, plan, file);
  return run.convert(out, progress);
}

}  // namespace icvconv
