#include "parallel.h"

#include <malloc.h>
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
// takes a new segment, and beyond the limit no thread but those on the
// oldest segment, which is written as it comes, may add to it; so the run
// always moves on and memory stays flat. The budget is how long the other
// threads go on while the oldest segment is held up (its thread put aside
// by the system, or by a virtual machine's host taking its processor for
// milliseconds): ~4 ms at 8 GB/s, within a peak of about 55 MB.
constexpr std::size_t kQueuedOutputBudget = 32 << 20;
constexpr std::size_t kQueuedOutputLimit = 40 << 20;
// Segments under way per thread: room to go on while the oldest segment is
// held up.
constexpr unsigned kSegmentsPerThread = 4;
// Allocations up to this size come from the heap during a parallel run.
constexpr int kBlockHeapLimit = 4 << 20;
// Threads converting the oldest segment at most: the one that took it and
// one that had nothing else to do and converts it again from its start.
constexpr unsigned kOldestProducers = 2;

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

// Converted bytes: [begin, used) of a buffer that a thread filled.
struct Block {
  std::vector<char> bytes;
  std::size_t begin = 0;
  std::size_t used = 0;
};

// A segment's place in the ring of those under way. Every thread on a
// segment makes the same bytes, so a thread's block adds only what goes
// past the bytes any thread added before.
struct Slot {
  std::deque<Block> blocks;
  std::uint64_t produced = 0;  // bytes of the segment's output added so far
  unsigned producers = 0;
  bool done = false;
  StreamResult result;
  std::uint64_t bytes = 0;  // input bytes of the segment
};

class Run {
 public:
  Run(const icv::Module& module, std::uint32_t behavior, const ParallelPlan& plan, const FileRange& file,
      Writer& out, Progress& progress)
      : module_(module),
        behavior_(behavior),
        plan_(plan),
        file_(file),
        out_(out),
        progress_(progress),
        segments_((file.end - file.begin + plan.chunk_size - 1) / plan.chunk_size),
        workers_(static_cast<unsigned>(std::min<std::uint64_t>(plan.jobs, segments_))),
        slots_(workers_ * kSegmentsPerThread) {}

  StreamResult convert();

 private:
  class SlotWriter;
  using Lock = std::unique_lock<std::mutex>;

  void work();
  StreamResult convert_segment(std::uint64_t index, StreamConverter& converter, std::uint64_t& bytes);
  icv::Result<std::uint64_t> boundary(std::uint64_t index) const;
  icv::Status push(std::uint64_t index, std::uint64_t at, std::vector<char>& buffer, std::size_t used);
  void write_out(Lock& lock);
  void finish(StreamResult result);
  Slot& slot(std::uint64_t index) { return slots_[index % slots_.size()]; }
  const Slot& slot(std::uint64_t index) const { return slots_[index % slots_.size()]; }
  // Under mutex_: whether a thread may take the next segment now, or else
  // convert the oldest again: a thread held up on it (by the system, or a
  // virtual machine's host taking its processor for milliseconds) holds up
  // the whole output once the queued output is full.
  bool may_take_next() const {
    return next_ < segments_ && next_ < written_ + slots_.size() &&
           (next_ == written_ || queued_ < kQueuedOutputBudget);
  }
  bool may_help_oldest() const {
    return written_ < next_ && !slot(written_).done && slot(written_).producers < kOldestProducers;
  }
  // Whether a waiting thread has something to do, if only to end.
  bool has_turn() const { return ended_ || next_ >= segments_ || may_take_next() || may_help_oldest(); }
  // Whether a thread that converts segment index may stop: another one
  // converted it, or the run is over.
  bool superseded(std::uint64_t index) const { return ended_ || index < written_ || slot(index).done; }

  const icv::Module& module_;
  const std::uint32_t behavior_;
  const ParallelPlan& plan_;
  const FileRange& file_;
  Writer& out_;
  Progress& progress_;
  const std::uint64_t segments_;
  const unsigned workers_;
  std::vector<Slot> slots_;

  std::mutex mutex_;
  // Threads wait here for a segment to take; each wakes the next while
  // more may be taken, so that no wake-up finds nothing to do.
  std::condition_variable window_;
  std::condition_variable budget_;  // threads wait for queued output to be written
  std::condition_variable ended_signal_;  // the calling thread waits for the run to end
  // Buffers written and kept for reuse: a fresh allocation per block maps
  // and unmaps memory, which the threads would wait on one another for.
  std::vector<std::vector<char>> spare_;
  std::size_t queued_ = 0;     // bytes in all slots' blocks
  std::uint64_t next_ = 0;     // the next segment to take
  std::uint64_t written_ = 0;  // segments written, in order; the oldest under way
  // Whether a thread is writing: the output has no thread of its own, the
  // thread that adds to the oldest segment writes, so that no thread waits
  // for another to wake up before output moves on.
  bool writing_ = false;
  bool ended_ = false;
  StreamResult result_;
};

// Where converted bytes of the segment a thread works on go.
class Run::SlotWriter : public Writer {
 public:
  explicit SlotWriter(Run& run) : run_(run) {}
  void aim(std::uint64_t index) {
    index_ = index;
    at_ = 0;
  }
  icv::Status write(std::span<const char> bytes) override {
    std::vector<char> copy(bytes.begin(), bytes.end());
    return write_buffer(copy, copy.size());
  }
  icv::Status write_buffer(std::vector<char>& buffer, std::size_t used) override {
    icv::Status pushed = run_.push(index_, at_, buffer, used);
    at_ += used;
    return pushed;
  }

 private:
  Run& run_;
  std::uint64_t index_ = 0;
  std::uint64_t at_ = 0;  // bytes of the segment's output this thread made before
};

// Takes the new bytes of the thread's buffer, the segment's output from at
// on, into the segment's slot and gives the thread a spare buffer of the
// same size in return; writes them if the segment is the oldest.
icv::Status Run::push(std::uint64_t index, std::uint64_t at, std::vector<char>& buffer, std::size_t used) {
  if (used == 0) return {};
  const std::size_t size = buffer.size();
  {
    Lock lock(mutex_);
    budget_.wait(lock, [&] { return ended_ || index <= written_ || queued_ < kQueuedOutputLimit; });
    if (superseded(index)) return icv::Error{ECANCELED, "the segment needs no more output"};
    Slot& s = slot(index);
    if (at + used <= s.produced) return {};  // another thread added these bytes already
    const std::size_t begin = static_cast<std::size_t>(s.produced - at);
    s.produced = at + used;
    queued_ += used - begin;
    s.blocks.push_back({std::move(buffer), begin, used});
    buffer.clear();
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
    if (index == written_ && !writing_) write_out(lock);
  }
  if (buffer.size() != size) buffer.resize(size);
  return {};
}

// Writes what the oldest segments hold, in order, while there is any; the
// first segment that did not convert ends the run, as it ends one stream.
void Run::write_out(Lock& lock) {
  writing_ = true;
  std::deque<Block> taken;
  while (!ended_) {
    Slot& oldest = slot(written_);
    if (!oldest.blocks.empty()) {
      taken.swap(oldest.blocks);
      lock.unlock();
      std::size_t bytes = 0;
      icv::Status written;
      for (const Block& block : taken) {
        bytes += block.used - block.begin;
        if (written) written = out_.write({block.bytes.data() + block.begin, block.used - block.begin});
      }
      lock.lock();
      const std::size_t before = queued_;
      queued_ -= bytes;
      if (before >= kQueuedOutputBudget && queued_ < kQueuedOutputBudget) window_.notify_one();
      if (before >= kQueuedOutputLimit && queued_ < kQueuedOutputLimit) budget_.notify_all();
      for (Block& block : taken) spare_.push_back(std::move(block.bytes));
      taken.clear();
      if (!written) finish({Outcome::failed, written.error().message});
      continue;
    }
    if (!oldest.done) break;  // whoever adds to it next writes
    progress_.advance(oldest.bytes);
    StreamResult result = std::move(oldest.result);
    oldest = Slot{};  // free for the segment that comes slots_.size() later
    ++written_;
    window_.notify_one();
    budget_.notify_all();  // the threads on the new oldest may wait
    if (result.outcome != Outcome::converted || written_ == segments_) finish(std::move(result));
  }
  writing_ = false;
}

// Under mutex_: ends the run with result; the threads stop.
void Run::finish(StreamResult result) {
  result_ = std::move(result);
  ended_ = true;
  window_.notify_all();
  budget_.notify_all();
  ended_signal_.notify_all();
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
  Lock lock(mutex_);
  for (;;) {
    window_.wait(lock, [&] { return has_turn(); });
    if (ended_) return;
    std::uint64_t index;
    if (may_take_next()) {
      index = next_++;
    } else if (may_help_oldest()) {
      index = written_;
    } else {  // all taken
      window_.notify_one();
      return;
    }
    ++slot(index).producers;
    if (has_turn()) window_.notify_one();
    lock.unlock();
    writer.aim(index);
    std::uint64_t bytes = 0;
    StreamResult result = convert_segment(index, converter, bytes);
    lock.lock();
    if (superseded(index)) continue;  // the other thread's result stands
    Slot& done = slot(index);
    done.bytes = bytes;
    done.result = std::move(result);
    done.done = true;
    if (index == written_ && !writing_) write_out(lock);
  }
}

StreamResult Run::convert() {
  progress_.start(file_.name, file_.end - file_.begin);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers_; ++i) threads.emplace_back([this] { work(); });
  {
    Lock lock(mutex_);
    ended_signal_.wait(lock, [&] { return ended_; });
  }
  for (std::thread& t : threads) t.join();
  progress_.finish();
  return std::move(result_);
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
  // Output blocks are the size from which glibc maps each allocation on its
  // own, and then the threads wait on one another for the address space's
  // lock at every new block; taken from the heap a block costs a fifth.
  mallopt(M_MMAP_THRESHOLD, kBlockHeapLimit);
  Run run(module, behavior, plan, file, out, progress);
  return run.convert();
}

}  // namespace icvconv
