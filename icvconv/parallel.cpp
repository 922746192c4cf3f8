#include "parallel.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace icvconv {

namespace {

// The first read of a search for a cut point: a line or so, which is where
// the next newline usually is. Each further read of the same search is
// twice as long, up to the largest; even, so that UCS-2 units never
// straddle two reads.
constexpr std::size_t kFirstScan = 4 * 1024;
constexpr std::size_t kLargestScan = 64 << 10;
// Converted output waiting to be written. Beyond the budget no thread
// takes a new segment, and beyond the limit no thread but the one on the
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
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

// Converted bytes: the first `used` of a buffer that a thread filled.
struct Block {
    std::vector<char> bytes;
    std::size_t used = 0;
};

// A segment's place in the ring of those under way: its bytes [from, to)
// of the file, to unknown while the thread that takes the next segment
// looks for the cut point between them.
struct Slot {
    std::uint64_t from = 0;
    std::uint64_t to = kUnknown;
    std::uint64_t known_to = 0;  // while to is unknown: it holds every byte before this
    std::optional<icv::Error> search_failed;
    std::deque<Block> blocks;  // output not yet written
    std::uint64_t output = 0;  // bytes of output so far, written or not
    bool done = false;
    StreamResult result;
};

std::size_t bytes_in(const std::deque<Block>& blocks) {
    std::size_t bytes = 0;
    for (const Block& block : blocks) bytes += block.used;
    return bytes;
}

// Segment i starts at the first cut point at least a chunk after the start
// of segment i - 1. The thread that takes a segment looks for where it ends
// in one read; when that is not enough (a long line), the thread that takes
// the next segment searches on, while the segment before converts what
// lies before the bytes searched so far: a file without a newline is one
// segment, which converts as fast as one stream.
//
// Output that comes in order is written by the thread that adds to the
// oldest segment. Output that may be written at any offset is written by
// each segment's own thread as soon as its place is known, which is once
// the segments before it are converted (their sizes, not their writes, are
// what it waits for), so that the copies into the page cache run in
// parallel; what a segment converted before that waits in its slot.
class Run {
public:
    Run(const icv::Module& module, std::uint32_t behavior, const ParallelPlan& plan, const FileRange& file, Writer& out,
        Progress& progress)
        : module_(module),
          behavior_(behavior),
          plan_(plan),
          file_(file),
          out_(out),
          progress_(progress),
          workers_(static_cast<unsigned>(
              std::min<std::uint64_t>(plan.jobs, (file.end - file.begin + plan.chunk_size - 1) / plan.chunk_size))),
          slots_(workers_ * kSegmentsPerThread),
          cuts_(file, plan.cut),
          positional_(out.end().has_value()),
          placed_at_(out.end().value_or(0)) {}

    StreamResult convert();

private:
    class SegmentReader;
    class SlotWriter;
    using Lock = std::unique_lock<std::mutex>;

    void work();
    std::optional<std::uint64_t> take(Lock& lock);
    void search(std::uint64_t index, Lock& lock, bool all);
    icv::Status push(std::uint64_t index, std::vector<char>& buffer, std::size_t used);
    void write_out(Lock& lock);
    icv::Status write_placed(Lock& lock, Slot& s, std::span<const char> last);
    void place_done(Lock& lock);
    icv::Status write_blocks(std::uint64_t at, const std::deque<Block>& blocks) const;
    void recycle(std::deque<Block>& blocks);
    void finish(StreamResult result);
    Slot& slot(std::uint64_t index) { return slots_[index % slots_.size()]; }
    // Under mutex_: whether a thread may take the next segment now.
    bool may_take_next() const {
        return !searching_ && next_ < written_ + slots_.size() && (next_ == written_ || queued_ < kQueuedOutputBudget);
    }
    // Whether a waiting thread has something to do, if only to end.
    bool has_turn() const { return ended_ || all_taken_ || may_take_next(); }
    bool all_written() const { return all_taken_ && written_ == segments_; }
    bool complete() const { return all_written() && writes_ == 0; }

    const icv::Module& module_;
    const std::uint32_t behavior_;
    const ParallelPlan& plan_;
    const FileRange& file_;
    Writer& out_;
    Progress& progress_;
    const unsigned workers_;
    std::vector<Slot> slots_;
    CutFinder cuts_;         // used by the one thread that is searching
    const bool positional_;  // each segment's thread writes it at its place

    std::mutex mutex_;
    // Threads wait here for a segment to take; each wakes the next while
    // more may be taken, so that no wake-up finds nothing to do.
    std::condition_variable window_;
    std::condition_variable budget_;        // threads wait for queued output to be written
    std::condition_variable segment_end_;   // a reader waits for more of its segment to be known
    std::condition_variable ended_signal_;  // the calling thread waits for the run to end
    // Buffers written and kept for reuse: a fresh allocation per block maps
    // and unmaps memory, which the threads would wait on one another for.
    std::vector<std::vector<char>> spare_;
    std::size_t queued_ = 0;                   // bytes in all slots' blocks
    std::uint64_t next_ = 0;                   // the next segment to take
    std::uint64_t search_from_ = 0;            // its start is the first cut point here or after
    std::optional<std::uint64_t> next_start_;  // that cut point, once found
    bool searching_ = false;                   // a thread looks for it
    bool all_taken_ = false;
    std::uint64_t segments_ = 0;  // how many there are, once all are taken
    // Segments written, in order, or with positional output placed (their
    // output's offset known): the oldest under way.
    std::uint64_t written_ = 0;
    std::uint64_t placed_at_;              // positional: where the output of segment written_ begins
    unsigned writes_ = 0;                  // positional writes under way without mutex_
    std::condition_variable writes_idle_;  // writes_ fell to 0
    // Whether a thread is writing: the output has no thread of its own, the
    // thread that adds to the oldest segment writes, so that no thread waits
    // for another to wake up before output moves on.
    bool writing_ = false;
    bool ended_ = false;
    StreamResult result_;
};

// One segment's bytes, read where they lie, as far as its end is known.
class Run::SegmentReader : public Reader {
public:
    SegmentReader(Run& run, std::uint64_t index, std::uint64_t from) : run_(run), index_(index), pos_(from) {}
    icv::Result<std::size_t> read(std::span<char> buf) override {
        std::uint64_t limit = 0;
        {
            Lock lock(run_.mutex_);
            const Slot& s = run_.slot(index_);
            run_.segment_end_.wait(
                lock, [&] { return run_.ended_ || s.to != kUnknown || s.known_to > pos_ || s.search_failed; });
            if (run_.ended_) return icv::Error{ECANCELED, "the run is over"};
            if (s.to == kUnknown && s.known_to <= pos_) return *s.search_failed;
            limit = s.to != kUnknown ? s.to : s.known_to;
        }
        if (pos_ >= limit) return std::size_t{0};
        auto got = run_.file_.bytes.read_at(pos_, buf.first(std::min<std::uint64_t>(buf.size(), limit - pos_)));
        if (got) pos_ += *got;  // 0: the file shrank, and its end comes early, as in one stream
        return got;
    }

private:
    Run& run_;
    const std::uint64_t index_;
    std::uint64_t pos_;
};

// Where converted bytes of the segment a thread works on go.
class Run::SlotWriter : public Writer {
public:
    explicit SlotWriter(Run& run) : run_(run) {}
    void aim(std::uint64_t index) { index_ = index; }
    icv::Status write(std::span<const char> bytes) override {
        std::vector<char> copy(bytes.begin(), bytes.end());
        return write_buffer(copy, copy.size());
    }
    icv::Status write_buffer(std::vector<char>& buffer, std::size_t used) override {
        return run_.push(index_, buffer, used);
    }

private:
    Run& run_;
    std::uint64_t index_ = 0;
};

StreamResult Run::convert() {
    progress_.start(file_.name, file_.end - file_.begin);
    search_from_ = file_.begin;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers_; ++i) threads.emplace_back([this] { work(); });
    {
        Lock lock(mutex_);
        ended_signal_.wait(lock, [&] { return ended_; });
    }
    for (std::thread& t : threads) t.join();
    if (positional_) out_.set_end(placed_at_);
    progress_.finish();
    return std::move(result_);
}

void Run::work() {
    SlotWriter writer(*this);
    Progress quiet(false, -1);
    StreamConverter converter(module_, behavior_, plan_.buffer_size, writer, quiet);
    Lock lock(mutex_);
    for (;;) {
        window_.wait(lock, [&] { return has_turn(); });
        if (ended_ || all_taken_) {
            window_.notify_one();
            return;
        }
        std::optional<std::uint64_t> index = take(lock);
        if (has_turn()) window_.notify_one();
        if (!index) continue;
        const std::uint64_t from = slot(*index).from;
        lock.unlock();
        writer.aim(*index);
        SegmentReader reader(*this, *index, from);
        StreamResult result = converter.convert({reader, file_.name, std::nullopt, from - file_.begin});
        lock.lock();
        Slot& done = slot(*index);
        done.result = std::move(result);
        done.done = true;
        if (*index != written_) continue;
        if (positional_) {
            place_done(lock);
        } else if (!writing_) {
            write_out(lock);
        }
    }
}

// Under mutex_: takes the next segment, with where it starts, which is
// where the one before it ends. Nothing when that is the end of the file.
std::optional<std::uint64_t> Run::take(Lock& lock) {
    const std::uint64_t index = next_++;
    std::uint64_t from = file_.begin;
    if (index > 0) {
        if (!next_start_) search(index, lock, true);
        if (!next_start_) return std::nullopt;  // the end of the file, or the search failed
        from = *std::exchange(next_start_, std::nullopt);
    }
    Slot& s = slot(index);
    s.from = from;
    search_from_ = from + plan_.chunk_size;
    if (search_from_ >= file_.end) {
        s.to = file_.end;
        all_taken_ = true;
        segments_ = index + 1;
        return index;
    }
    s.known_to = search_from_;
    // Where it ends is nearly always within the first read: found now, its
    // reader need not wait for it, nor the next thread search.
    search(index + 1, lock, false);
    return index;
}

// Under mutex_: looks for the start of segment index, the first cut point
// from search_from_ on, which is the end of the segment before it; meanwhile
// that one may convert what lies before the bytes searched so far. Unless
// `all`, the search stops after one read, for the thread that takes index
// to go on with.
void Run::search(std::uint64_t index, Lock& lock, bool all) {
    searching_ = true;
    lock.unlock();
    auto cut = cuts_.next(search_from_, [&](std::uint64_t at) {
        Lock scanned(mutex_);
        if (index - 1 >= written_) slot(index - 1).known_to = at;
        segment_end_.notify_all();
        return all;
    });
    lock.lock();
    searching_ = false;
    if (cut && !*cut) return;
    if (!cut || **cut == file_.end) {
        all_taken_ = true;
        segments_ = index;
    } else {
        next_start_ = **cut;
    }
    if (index - 1 >= written_) {  // else the file shrank, and that segment ended early
        Slot& before = slot(index - 1);
        if (cut) {
            before.to = **cut;
        } else {
            before.search_failed = cut.error();
        }
        segment_end_.notify_all();
    }
    if (complete()) finish({});
}

// Takes the thread's buffer into the segment's slot and gives the thread a
// spare buffer of the same size in return; writes it if the segment is the
// oldest. Positional output of the oldest is written from the thread's
// buffer straight away.
icv::Status Run::push(std::uint64_t index, std::vector<char>& buffer, std::size_t used) {
    if (used == 0) return {};
    const std::size_t size = buffer.size();
    {
        Lock lock(mutex_);
        budget_.wait(lock, [&] { return ended_ || index == written_ || queued_ < kQueuedOutputLimit; });
        if (ended_) return icv::Error{ECANCELED, "the run is over"};
        Slot& s = slot(index);
        if (positional_ && index == written_) return write_placed(lock, s, {buffer.data(), used});
        s.output += used;
        queued_ += used;
        s.blocks.push_back({std::move(buffer), used});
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
            icv::Status written;
            for (const Block& block : taken) {
                if (written) written = out_.write({block.bytes.data(), block.used});
            }
            lock.lock();
            recycle(taken);
            if (!written) finish({Outcome::failed, written.error().message});
            continue;
        }
        if (!oldest.done) break;  // whoever adds to it next writes
        if (oldest.to != kUnknown) progress_.advance(oldest.to - oldest.from);
        StreamResult result = std::move(oldest.result);
        oldest = Slot{};  // free for the segment that comes slots_.size() later
        ++written_;
        window_.notify_one();
        budget_.notify_all();  // the thread on the new oldest may wait
        if (result.outcome != Outcome::converted || all_written()) finish(std::move(result));
    }
    writing_ = false;
}

// Under mutex_, by the thread of segment written_ with more of its output:
// writes what waited in its slot, then `last` from the thread's own buffer,
// which stays in the thread's cache for what it converts next.
icv::Status Run::write_placed(Lock& lock, Slot& s, std::span<const char> last) {
    std::deque<Block> taken;
    taken.swap(s.blocks);
    const std::uint64_t at = placed_at_ + s.output - bytes_in(taken);
    s.output += last.size();
    ++writes_;
    lock.unlock();
    icv::Status written = write_blocks(at, taken);
    if (written) written = out_.write_at(at + bytes_in(taken), last);
    lock.lock();
    recycle(taken);
    if (--writes_ == 0) writes_idle_.notify_all();
    if (!written) finish({Outcome::failed, written.error().message});
    return written;
}

// Under mutex_, once segment written_ is done: places it and every done
// segment after it, and writes what waited in their slots. The first that
// did not convert ends the run, once what converted before it is written,
// as it ends one stream.
void Run::place_done(Lock& lock) {
    while (!ended_ && slot(written_).done) {
        Slot& oldest = slot(written_);
        std::deque<Block> taken;
        taken.swap(oldest.blocks);
        const std::uint64_t at = placed_at_ + oldest.output - bytes_in(taken);
        StreamResult result = std::move(oldest.result);
        if (oldest.to != kUnknown) progress_.advance(oldest.to - oldest.from);
        if (result.outcome != Outcome::converted) {
            // Rare, once per run: written without letting go of the lock, so
            // that no segment after it is placed and written, once the writes
            // before it are done, whose failure would come first. Meanwhile
            // no other thread may end the run with it again, with nothing.
            oldest.done = false;
            writes_idle_.wait(lock, [&] { return writes_ == 0; });
            icv::Status written = ended_ ? icv::Status{} : write_blocks(at, taken);
            placed_at_ += oldest.output;  // what an input after this one follows, as in one stream
            finish(written ? std::move(result) : StreamResult{Outcome::failed, written.error().message});
            return;
        }
        placed_at_ += oldest.output;
        oldest = Slot{};  // free for the segment that comes slots_.size() later
        ++written_;
        window_.notify_one();
        budget_.notify_all();  // the thread on the new oldest may wait
        if (taken.empty()) continue;
        ++writes_;
        lock.unlock();
        icv::Status written = write_blocks(at, taken);
        lock.lock();
        recycle(taken);
        if (--writes_ == 0) writes_idle_.notify_all();
        if (!written) finish({Outcome::failed, written.error().message});
    }
    if (complete()) finish({});
}

// At offset at on, the blocks one after another.
icv::Status Run::write_blocks(std::uint64_t at, const std::deque<Block>& blocks) const {
    for (const Block& block : blocks) {
        if (icv::Status written = out_.write_at(at, {block.bytes.data(), block.used}); !written) return written;
        at += block.used;
    }
    return {};
}

// Under mutex_: written blocks' buffers kept for reuse, their bytes no
// longer queued.
void Run::recycle(std::deque<Block>& blocks) {
    const std::size_t before = queued_;
    queued_ -= bytes_in(blocks);
    if (before >= kQueuedOutputBudget && queued_ < kQueuedOutputBudget) window_.notify_one();
    if (before >= kQueuedOutputLimit && queued_ < kQueuedOutputLimit) budget_.notify_all();
    for (Block& block : blocks) spare_.push_back(std::move(block.bytes));
    blocks.clear();
}

// Under mutex_: ends the run with result; the threads stop. The first end
// stands: nothing after a failure reports success.
void Run::finish(StreamResult result) {
    if (ended_) return;
    result_ = std::move(result);
    ended_ = true;
    window_.notify_all();
    budget_.notify_all();
    segment_end_.notify_all();
    ended_signal_.notify_all();
}

}  // namespace

icv::Result<std::size_t> FdBytes::read_at(std::uint64_t offset, std::span<char> buf) const {
    for (;;) {
        ssize_t n = pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return icv::Error{errno, icv::errno_text(errno)};
    }
}

bool worth_parallel(const ParallelPlan& plan, std::uint64_t bytes) {
    return plan.jobs > 1 && plan.cut != icv::CutPoint::none && bytes > plan.chunk_size;
}

CutFinder::CutFinder(const FileRange& file, icv::CutPoint cut)
    : file_(file), units_(cut == icv::CutPoint::after_newline_unit) {}

icv::Result<CutFinder::Found> CutFinder::next(std::uint64_t pos, const std::function<bool(std::uint64_t)>& scanned) {
    if (pos <= file_.begin) return Found(file_.begin);
    if (pos >= file_.end) return Found(file_.end);
    // The bytes that make a cut point lie just before it: look from there, at
    // a unit boundary (an even offset from the start) for UCS-2; or on from
    // where a search for the same pos stopped.
    std::uint64_t at = pos - 1;
    if (units_) at = pos < file_.begin + 2 ? file_.begin : pos - 2 + (pos - file_.begin) % 2;
    at = std::max(at, examined_);
    std::size_t block = kFirstScan;
    for (;;) {
        if (at >= buf_at_ + buf_len_) {  // all before at has been read: read on from there
            if (at >= file_.end) return Found(file_.end);
            buf_.resize(std::max(buf_.size(), block));
            auto got = file_.bytes.read_at(at, {buf_.data(), std::min<std::uint64_t>(block, file_.end - at)});
            if (!got) return got.error();
            if (*got == 0) return Found(file_.end);  // the file shrank
            buf_at_ = at;
            buf_len_ = *got;
            block = std::min(2 * block, kLargestScan);
        }
        const char* const data = buf_.data();
        for (std::size_t i = at - buf_at_; i < buf_len_; ++i) {
            const char* hit = static_cast<const char*>(std::memchr(data + i, '\n', buf_len_ - i));
            if (hit == nullptr) break;
            i = static_cast<std::size_t>(hit - data);
            if (!units_) return Found(buf_at_ + i + 1);
            if (i % 2 == 0 && i + 1 < buf_len_ && data[i + 1] == '\0') return Found(buf_at_ + i + 2);
        }
        if (units_ && buf_len_ % 2 != 0) return Found(file_.end);  // a short read at the end: no whole unit follows
        at = buf_at_ + buf_len_;
        examined_ = at;
        if (scanned && !scanned(at)) return Found();
    }
}

StreamResult convert_in_parallel(const icv::Module& module, std::uint32_t behavior, const ParallelPlan& plan,
                                 const FileRange& file, Writer& out, Progress& progress) {
    Run run(module, behavior, plan, file, out, progress);
    return run.convert();
}

}  // namespace icvconv
