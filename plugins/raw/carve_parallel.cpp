// A carving run on several threads that finds the same files, in the same
// order, as one walk.
//
// The search ranges are cut into segments. A worker walks a segment from its
// first block as if nothing came before, and records where the loop's state
// is known from the bytes alone: the blocks it reached with no file in
// progress, and the blocks where a header started a file (with a digest of
// the record the header test filled). At the end of its segment the worker
// goes on into the next ones with the state it has, until it meets such a
// recorded point in the same state: from there on both walks are the same
// walk, so the worker stops, and the files the later segment's walk finished
// after that point are the ones a single walk would give. (Counted, not
// placed: a walk that searches again behind a broken file finishes files
// that start before the point it is at.) The files are handed to the sink
// segment by segment along that chain, in the walk's order.
//
// The first block of a segment is not recorded: the data test of a file
// started there looks at the block before it, which the cold walk has not
// read. The device reads of all workers go through one source, which must
// take concurrent calls.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "carve_walk.h"

namespace carve {

namespace {

// Up to this many blocks are walked between two publications of a worker's
// record, and two progress notices.
constexpr uint32_t kPublishBlocks = 64;

// Blocks [from, to) reached with no file in progress, after the walk had
// finished `files` files.
struct Span {
    uint64_t from;
    uint64_t to;
    uint64_t files;
};

// A header started a file at `position` (its record's digest), after the
// walk had finished `files` files.
struct StartPoint {
    uint64_t position;
    uint64_t digest;
    uint64_t files;
};

constexpr uint64_t kNotMet = ~uint64_t{0};

struct FileRecord {
    CarveFile file;
    std::vector<Run> runs;
};

// A digest of every field of a record that can shape the rest of its walk.
uint64_t record_digest(const CarveFile& file) {
    uint64_t digest = 0xcbf29ce484222325ull;
    auto mix = [&digest](uint64_t value) {
        digest ^= value;
        digest *= 0x100000001b3ull;
        digest ^= digest >> 29;
    };
    mix(reinterpret_cast<uintptr_t>(file.kind));
    mix(file.size);
    mix(file.size_on_disk);
    mix(reinterpret_cast<uintptr_t>(file.extension));
    mix(file.declared_size);
    mix(file.min_size);
    mix(file.error_offset);
    mix(file.data_end);
    mix(file.broken_at);
    mix(file.foreign_headers_from);
    mix(file.extra);
    mix(file.time);
    mix(reinterpret_cast<uintptr_t>(file.data_test));
    mix(reinterpret_cast<uintptr_t>(file.final_test));
    for (uint64_t word : file.state) mix(word);
    mix(reinterpret_cast<uintptr_t>(file.decoder));
    return digest;
}

struct Segment {
    enum class State { kWaiting, kWalking, kAbsorbed };

    size_t range;        // where the segment begins
    uint64_t begin;      // device offset of its first block
    uint64_t end;        // the first block of the next segment; ~0 for the last
    uint64_t bytes = 0;  // its blocks, whole
    State state = State::kWaiting;
    // The worker's record, published under the run's lock: every block
    // before `reached` is in it; `walked` once the whole segment is.
    uint64_t reached = 0;
    bool walked = false;
    std::vector<Span> idle;
    std::vector<StartPoint> starts;
    // Set when the worker's walk has ended: its files, and where the walk
    // met a later segment's record: that segment's files from exit_files on
    // follow (exit_segment = number of segments when it ran to the end of
    // the ranges).
    bool ended = false;
    bool stopped = false;
    std::vector<FileRecord> files;
    bool met_later = false;
    size_t exit_segment = 0;
    uint64_t exit_files = 0;

    // The files finished before the recorded point, or kNotMet.
    uint64_t idle_at(uint64_t position) const {
        auto span = std::upper_bound(idle.begin(), idle.end(), position,
                                     [](uint64_t at, const Span& s) { return at < s.from; });
        return span != idle.begin() && position < std::prev(span)->to ? std::prev(span)->files : kNotMet;
    }
    uint64_t started_at(uint64_t position, uint64_t digest) const {
        auto point = std::lower_bound(starts.begin(), starts.end(), position,
                                      [](const StartPoint& p, uint64_t at) { return p.position < at; });
        return point != starts.end() && point->position == position && point->digest == digest ? point->files : kNotMet;
    }
};

// Cuts the ranges into segments of about `segment_bytes`, on block
// boundaries; empty when they are not ascending and apart.
std::vector<Segment> cut_segments(std::span<const Range> ranges, uint32_t block, uint64_t segment_bytes) {
    std::vector<Segment> segments;
    const uint64_t blocks_per_segment = std::max<uint64_t>(segment_bytes / block, 1);
    uint64_t blocks_left = 0;  // before the next segment starts
    for (size_t r = 0; r < ranges.size(); ++r) {
        const Range& range = ranges[r];
        if (range.end < range.start || (r != 0 && range.start <= ranges[r - 1].end)) return {};
        const uint64_t blocks = (range.end - range.start) / block + 1;
        for (uint64_t b = 0; b < blocks;) {
            if (blocks_left == 0) {
                if (!segments.empty()) segments.back().end = range.start + b * block;
                segments.push_back(Segment{r, range.start + b * block, ~uint64_t{0}});
                blocks_left = blocks_per_segment;
            }
            const uint64_t step = std::min(blocks_left, blocks - b);
            segments.back().bytes += step * block;
            b += step;
            blocks_left -= step;
        }
    }
    return segments;
}

class ParallelRun {
public:
    ParallelRun(std::span<const Range> ranges, uint32_t block, const SignatureIndex& index, ByteSource& source,
                CarveSink& sink, std::vector<Segment> segments)
        : ranges_(ranges), block_(block), index_(index), source_(source), sink_(sink), segments_(std::move(segments)) {}

    // Counts a worker before its thread starts (and takes it back when the
    // thread cannot be had): a walk waiting for a segment to be taken
    // counts on every worker there is.
    void add_worker(int count) {
        std::lock_guard lock(mutex_);
        active_workers_ = static_cast<unsigned>(static_cast<int>(active_workers_) + count);
    }
    // Takes segments in order and walks them until none is left.
    void work();
    LoopOutcome outcome() const { return outcome_; }

    // For the walks: all under the run's lock.
    const Segment& segment(size_t k) const { return segments_[k]; }
    uint32_t block() const { return block_; }
    void publish(size_t k, std::vector<Span>& idle, std::vector<StartPoint>& starts, uint64_t reached, bool walked);
    bool meets(size_t k, uint64_t position, bool idle, uint64_t digest);
    void progress(uint64_t bytes);
    bool stop_requested();
    void ended(size_t k, std::vector<FileRecord> files, bool stopped);

private:
    bool take_segment(size_t* k);
    void walk_segment(size_t k);
    void hand_on_chain();

    std::span<const Range> ranges_;
    const uint32_t block_;
    const SignatureIndex& index_;
    ByteSource& source_;
    CarveSink& sink_;
    std::mutex mutex_;
    std::condition_variable published_;
    std::vector<Segment> segments_;
    size_t next_segment_ = 0;
    bool stopping_ = false;
    unsigned active_workers_ = 0;    // threads in work()
    unsigned waiting_for_take_ = 0;  // walks waiting for a segment to be taken
    // The chain: the segment whose files go to the sink next, from its
    // chain_entry_-th on.
    size_t chain_ = 0;
    uint64_t chain_entry_ = 0;
    LoopOutcome outcome_;
};

// One worker's walk of segment k and on: the sink and observer the loop
// sees.
class SegmentWalk : public CarveSink, public WalkObserver {
public:
    SegmentWalk(ParallelRun& run, size_t k) : run_(run), k_(k), segment_(run.segment(k)) {}

    bool before_block(uint64_t position, bool idle) override;
    bool file_started(uint64_t position, const CarveFile& file) override;
    bool stop_requested() override { return run_.stop_requested(); }
    void progress(uint64_t) override {
        run_.progress(own_bytes_);
        own_bytes_ = 0;
    }
    void finished(const CarveFile& file, std::span<const Run> runs) override {
        files_.push_back(FileRecord{file, std::vector<Run>(runs.begin(), runs.end())});
    }
    // After the walk: the rest of the record, and the files.
    void end(bool stopped);

private:
    ParallelRun& run_;
    const size_t k_;
    // Fixed while the segment is walked: begin, end, range.
    const Segment& segment_;
    bool first_block_ = true;
    bool joining_ = false;
    uint32_t unpublished_ = 0;
    uint64_t own_bytes_ = 0;
    uint64_t last_position_ = 0;
    std::vector<Span> idle_;
    std::vector<StartPoint> starts_;
    std::vector<FileRecord> files_;
};

bool SegmentWalk::before_block(uint64_t position, bool idle) {
    if (!joining_ && position >= segment_.end) {
        run_.publish(k_, idle_, starts_, position, true);
        joining_ = true;
    }
    if (joining_) return idle && run_.meets(k_, position, true, 0);
    own_bytes_ += run_.block();
    last_position_ = position;
    if (idle && !first_block_) {
        if (!idle_.empty() && idle_.back().to == position && idle_.back().files == files_.size()) {
            idle_.back().to = position + run_.block();
        } else {
            idle_.push_back(Span{position, position + run_.block(), files_.size()});
        }
    }
    first_block_ = false;
    if (++unpublished_ == kPublishBlocks) {
        unpublished_ = 0;
        run_.publish(k_, idle_, starts_, position, false);
    }
    return false;
}

bool SegmentWalk::file_started(uint64_t position, const CarveFile& file) {
    if (joining_) return run_.meets(k_, position, false, record_digest(file));
    if (position != segment_.begin) starts_.push_back(StartPoint{position, record_digest(file), files_.size()});
    return false;
}

void SegmentWalk::end(bool stopped) {
    // A walk that ended inside its own segment (a stop, or the end of the
    // ranges) still publishes all it saw.
    if (!joining_) run_.publish(k_, idle_, starts_, last_position_ + run_.block(), true);
    run_.progress(own_bytes_);
    own_bytes_ = 0;
    run_.ended(k_, std::move(files_), stopped);
}

void ParallelRun::publish(size_t k, std::vector<Span>& idle, std::vector<StartPoint>& starts, uint64_t reached,
                          bool walked) {
    std::lock_guard lock(mutex_);
    Segment& segment = segments_[k];
    for (const Span& span : idle) {
        if (!segment.idle.empty() && segment.idle.back().to == span.from && segment.idle.back().files == span.files) {
            segment.idle.back().to = span.to;
        } else {
            segment.idle.push_back(span);
        }
    }
    segment.starts.insert(segment.starts.end(), starts.begin(), starts.end());
    idle.clear();
    starts.clear();
    segment.reached = reached;
    segment.walked = walked;
    published_.notify_all();
}

// Does the walk of segment k, now at `position` beyond its own segment,
// meet the record of the segment there in the same state? Waits until that
// segment's worker has walked past `position`.
bool ParallelRun::meets(size_t k, uint64_t position, bool idle, uint64_t digest) {
    std::unique_lock lock(mutex_);
    auto after = std::upper_bound(segments_.begin(), segments_.end(), position,
                                  [](uint64_t at, const Segment& s) { return at < s.begin; });
    const size_t j = static_cast<size_t>(after - segments_.begin()) - 1;
    Segment& segment = segments_[j];
    if (j <= k || position == segment.begin) return false;
    if (segment.state == Segment::State::kWaiting) {
        // The next free worker takes it; when every worker is waiting like
        // this one, none will, and the walks go on without its record.
        ++waiting_for_take_;
        published_.notify_all();
        published_.wait(lock, [&] {
            return stopping_ || segment.state != Segment::State::kWaiting || waiting_for_take_ == active_workers_;
        });
        --waiting_for_take_;
        if (segment.state == Segment::State::kWaiting) {
            // This walk goes through all of it: its blocks are walked now.
            segment.state = Segment::State::kAbsorbed;
            sink_.progress(segment.bytes);
        }
    }
    if (segment.state == Segment::State::kAbsorbed) return false;
    published_.wait(lock, [&] { return stopping_ || segment.walked || segment.reached > position; });
    if (stopping_) return false;
    const uint64_t files = idle ? segment.idle_at(position) : segment.started_at(position, digest);
    if (files == kNotMet) return false;
    segments_[k].met_later = true;
    segments_[k].exit_segment = j;
    segments_[k].exit_files = files;
    return true;
}

void ParallelRun::progress(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    sink_.progress(bytes);
}

bool ParallelRun::stop_requested() {
    std::lock_guard lock(mutex_);
    if (!stopping_ && sink_.stop_requested()) {
        stopping_ = true;
        published_.notify_all();
    }
    return stopping_;
}

void ParallelRun::ended(size_t k, std::vector<FileRecord> files, bool stopped) {
    std::lock_guard lock(mutex_);
    Segment& segment = segments_[k];
    segment.files = std::move(files);
    segment.stopped = stopped;
    if (!segment.met_later) segment.exit_segment = segments_.size();
    segment.ended = true;
    outcome_.stopped = outcome_.stopped || stopped;
    hand_on_chain();
}

// Hands the files of the chain's segments whose walks have ended to the
// sink, in order.
void ParallelRun::hand_on_chain() {
    while (chain_ < segments_.size() && segments_[chain_].ended) {
        Segment& segment = segments_[chain_];
        for (size_t f = chain_entry_; f < segment.files.size(); ++f) {
            sink_.finished(segment.files[f].file, segment.files[f].runs);
            ++outcome_.files;
        }
        segment.files.clear();
        segment.files.shrink_to_fit();
        if (segment.stopped) {
            chain_ = segments_.size();
            break;
        }
        chain_entry_ = segment.exit_files;
        chain_ = segment.exit_segment;
    }
}

bool ParallelRun::take_segment(size_t* k) {
    std::lock_guard lock(mutex_);
    while (next_segment_ < segments_.size() && segments_[next_segment_].state != Segment::State::kWaiting) {
        ++next_segment_;
    }
    if (next_segment_ == segments_.size() || stopping_) return false;
    *k = next_segment_++;
    segments_[*k].state = Segment::State::kWalking;
    segments_[*k].reached = segments_[*k].begin;
    published_.notify_all();
    return true;
}

void ParallelRun::walk_segment(size_t k) {
    SegmentWalk walk(*this, k);
    const Segment& segment = segments_[k];
    const LoopOutcome outcome =
        walk_ranges(ranges_, segment.range, segment.begin, block_, index_, source_, walk, &walk);
    walk.end(outcome.stopped);
}

void ParallelRun::work() {
    size_t k = 0;
    while (take_segment(&k)) walk_segment(k);
    std::lock_guard lock(mutex_);
    --active_workers_;
    published_.notify_all();
}

}  // namespace

LoopOutcome carve_in_parallel(std::span<const Range> ranges, uint32_t block_size, const SignatureIndex& index,
                              ByteSource& source, CarveSink& sink, unsigned workers, uint64_t segment_bytes) {
    if (ranges.empty() || block_size == 0) return {};
    std::vector<Segment> segments = cut_segments(ranges, block_size, segment_bytes);
    if (segments.size() < 2) return walk_ranges(ranges, 0, ranges[0].start, block_size, index, source, sink, nullptr);
    ParallelRun run(ranges, block_size, index, source, sink, std::move(segments));
    std::vector<std::thread> threads;
    run.add_worker(1);  // this thread
    for (unsigned w = 1; w < workers; ++w) {
        run.add_worker(1);
        try {
            threads.emplace_back([&run, &sink] { sink.in_worker([&run] { run.work(); }); });
        } catch (const std::system_error&) {
            run.add_worker(-1);
            break;  // fewer threads: the segments are walked by those there are
        }
    }
    run.work();
    for (std::thread& thread : threads) thread.join();
    return run.outcome();
}

}  // namespace carve
