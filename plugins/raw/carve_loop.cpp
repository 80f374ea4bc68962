#include "carve_loop.h"

#include "carve_walk.h"

#include <algorithm>
#include <cstring>

namespace carve {

namespace {

// The sink of a walk that searches again behind a broken file: its blocks
// were counted by the walk that called it.
class NestedSink : public CarveSink {
public:
    explicit NestedSink(CarveSink& outer) : outer_(outer) {}
    bool stop_requested() override { return outer_.stop_requested(); }
    void progress(uint64_t) override {}
    void finished(const CarveFile& file, std::span<const Run> runs) override { outer_.finished(file, runs); }

private:
    CarveSink& outer_;
};

class CarvingLoop {
public:
    CarvingLoop(std::span<const Range> ranges, uint32_t block_size, const SignatureIndex& index, ByteSource& source,
                CarveSink& sink, WalkObserver* observer)
        : ranges_(ranges),
          block_(block_size),
          read_size_(std::max(block_size, kMinimumReadSize)),
          chunk_(std::max<size_t>(kReadChunk, read_size_)),
          index_(index),
          source_(source),
          sink_(sink),
          observer_(observer),
          buffer_(block_ + chunk_, 0) {}
    ~CarvingLoop() { release_decoder(&file_); }
    CarvingLoop(const CarvingLoop&) = delete;
    CarvingLoop& operator=(const CarvingLoop&) = delete;

    LoopOutcome run(size_t range, uint64_t position);

private:
    void fill(uint64_t position);
    void fill_on(uint64_t position);
    bool search_wanted() const;
    bool plain_payload() const;
    void found_header(const CarveFile& scratch, uint64_t position);
    bool count_block(uint64_t position, uint64_t range_end);
    void finish();
    uint64_t broken_resume() const;
    bool search_again(uint64_t from, uint64_t position);
    // Every way a file goes passes here, so its decoder is freed once.
    void reset() {
        release_decoder(&file_);
        file_ = CarveFile{};
        runs_.clear();
    }

    std::span<const Range> ranges_;
    const uint32_t block_;
    const uint32_t read_size_;
    const size_t chunk_;
    const SignatureIndex& index_;
    ByteSource& source_;
    CarveSink& sink_;
    WalkObserver* observer_;
    // One block of old data, then the chunk read behind it.
    std::vector<uint8_t> buffer_;
    uint8_t* current_ = nullptr;
    CarveFile file_ = {};
    std::vector<Run> runs_;
    LoopOutcome outcome_;
    // A walk that searches again behind a broken file stops before `until_`
    // with its file in progress, and searches again behind none itself.
    bool nested_ = false;
    uint64_t until_ = ~uint64_t{0};
};

constexpr uint64_t kNoResume = ~uint64_t{0};

// Where the search for headers starts again behind a file that a data test
// found broken: the first block after the length it proved (the blocks
// behind it were walked as the file's while no header was looked for).
uint64_t CarvingLoop::broken_resume() const {
    if (file_.broken_at == 0) return kNoResume;
    uint64_t offset = (file_.broken_at + block_ - 1) / block_ * block_;
    for (const Run& run : runs_) {
        if (offset < run.length) return run.start + offset;
        offset -= run.length;
    }
    return kNoResume;
}

// Walks again from `from` up to the block at `position`, which the file just
// found broken had taken, and goes on from there with that walk's state:
// files hidden behind the break are found as if the broken file had ended
// where it broke. False when a stop was asked for meanwhile.
bool CarvingLoop::search_again(uint64_t from, uint64_t position) {
    NestedSink nested_sink(sink_);
    CarvingLoop again(ranges_, block_, index_, source_, nested_sink, nullptr);
    again.nested_ = true;
    again.until_ = position + block_;
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), from,
                                  [](uint64_t at, const Range& r) { return at < r.start; });
    const LoopOutcome outcome = again.run(static_cast<size_t>(after - ranges_.begin()) - 1, from);
    outcome_.files += outcome.files;
    if (outcome.stopped) {
        outcome_.stopped = true;
        return false;
    }
    reset();
    file_ = again.file_;  // the decoder, if any, moves with it
    again.file_ = CarveFile{};
    runs_ = std::move(again.runs_);
    return true;
}

// Reads the chunk at `position` behind the block searched last (zeros past
// the end of the device).
void CarvingLoop::fill(uint64_t position) {
    if (current_ != nullptr) std::memmove(buffer_.data(), current_, block_);
    uint8_t* data = buffer_.data() + block_;
    const size_t got = source_.read(position, data, chunk_);
    if (got < chunk_) std::memset(data + got, 0, chunk_ - got);
    current_ = data;
}

// The chunk goes on at `position`, the block after the current one, whose
// look-ahead no longer fits: the bytes already read from there move to the
// front with the current block, and only what follows them is read.
void CarvingLoop::fill_on(uint64_t position) {
    const uint8_t* end = buffer_.data() + buffer_.size();
    const size_t kept = static_cast<size_t>(end - current_) - block_;
    std::memmove(buffer_.data(), current_, block_ + kept);
    uint8_t* data = buffer_.data() + block_;
    const size_t wanted = chunk_ - kept;
    const size_t got = source_.read(position + kept, data + kept, wanted);
    if (got < wanted) std::memset(data + kept + got, 0, wanted - got);
    current_ = data;
}

// The block lies where the file in progress holds no files of its own
// although its structure claims it (see CarveFile::foreign_headers_from):
// headers of kinds with a signature are looked for there too.
bool CarvingLoop::plain_payload() const {
    return file_.kind != nullptr && file_.foreign_headers_from != 0 && file_.size >= file_.foreign_headers_from;
}

bool CarvingLoop::search_wanted() const {
    if (file_.kind == nullptr) return true;
    const uint64_t spacing = file_.kind->kind->min_header_spacing;
    if (spacing != 0 && file_.size <= spacing) return false;
    // The block lies inside the file in progress by that file's own
    // structures (its declared end, or the parse position of its walker, is
    // past the block's start): whatever it holds belongs to that file.
    if (file_.data_test != nullptr && file_.declared_size > file_.size) return false;
    // A block behind a tar member's header is that member's data, whatever
    // it starts with.
    if (file_.kind->kind->header_test == &header_tar && block_ >= 512) {
        CarveFile probe = {};
        probe.kind = file_.kind;
        if (header_tar(current_ - 512, 512, 0, &file_, &probe) != 0) return false;
    }
    return true;
}

void CarvingLoop::found_header(const CarveFile& scratch, uint64_t position) {
    if (file_.kind != nullptr) finish();
    reset();
    file_ = scratch;  // header tests never allocate: no decoder to share
    file_.start = position;
}

// Counts the block at `position` into the file's pieces, the part of it up
// to the range's last byte (a device or partition need not end on a block
// boundary); false when the file cannot take another piece (it is finished
// first).
bool CarvingLoop::count_block(uint64_t position, uint64_t range_end) {
    const uint64_t bytes = std::min<uint64_t>(block_, range_end - position + 1);
    if (!runs_.empty() && runs_.back().start + runs_.back().length == position) {
        runs_.back().length += bytes;
        return true;
    }
    if (runs_.size() >= kMaxRuns) return false;
    runs_.push_back(Run{position, bytes});
    return true;
}

void CarvingLoop::finish() {
    CarveFile& file = file_;
    if (is_structure_marker(*file.kind->kind)) {
        reset();
        return;
    }
    if (file.final_test != nullptr) file.final_test(&file);
    if (file.data_end != 0 && file.data_end < file.size) file.size = file.data_end;
    uint64_t inside_ranges = 0;
    for (const Run& run : runs_) inside_ranges += run.length;
    file.size = std::min(file.size, inside_ranges);
    if (file.size < file.min_size || file.size == 0) {
        reset();
        return;
    }
    // The pieces hold whole blocks; cut them to the recorded size.
    uint64_t left = file.size;
    size_t used = 0;
    for (; used < runs_.size() && left != 0; ++used) {
        runs_[used].length = std::min(runs_[used].length, left);
        left -= runs_[used].length;
    }
    runs_.resize(used);
    sink_.finished(file, runs_);
    ++outcome_.files;
    reset();
}

LoopOutcome CarvingLoop::run(size_t range, uint64_t position) {
    if (range >= ranges_.size() || block_ == 0) return outcome_;
    fill(position);
    CarveFile scratch = {};
    // The stop request and the progress go to the sink every few blocks:
    // both cross into the hub, which costs more than a block's header search.
    constexpr uint32_t kBlocksPerCheck = 64;
    uint32_t blocks_since_check = kBlocksPerCheck;
    uint64_t unreported = 0;
    for (;;) {
        if (position >= until_) break;
        if (blocks_since_check == kBlocksPerCheck) {
            blocks_since_check = 0;
            sink_.progress(unreported);
            unreported = 0;
            if (sink_.stop_requested()) {
                outcome_.stopped = true;
                reset();
                break;
            }
        }
        ++blocks_since_check;
        if (observer_ != nullptr && observer_->before_block(position, file_.kind == nullptr)) {
            reset();
            sink_.progress(unreported);
            break;
        }
        const bool wanted = search_wanted();
        const bool inside_plain = !wanted && plain_payload();
        if ((wanted || inside_plain) && index_.lookup(current_, read_size_, &file_, &scratch, wanted) != nullptr) {
            // The file in progress was cut off where this one starts.
            if (inside_plain) file_.data_end = file_.broken_at = file_.size;
            found_header(scratch, position);
            if (observer_ != nullptr && observer_->file_started(position, file_)) {
                reset();
                sink_.progress(unreported);
                break;
            }
        }
        if (file_.kind != nullptr && !count_block(position, ranges_[range].end)) {
            finish();
        } else if (file_.kind != nullptr) {
            // count_block has added the block; the data test still sees the
            // size before it.
            const int result = file_.data_test ? file_.data_test(current_ - block_, 2 * block_, &file_) : 1;
            file_.size += block_;
            file_.size_on_disk += block_;
            const uint64_t limit = file_.kind->kind->max_size;
            if (result == 2 || (limit != 0 && file_.size >= limit)) {
                const uint64_t resume = nested_ ? kNoResume : broken_resume();
                finish();
                if (resume != kNoResume && !search_again(resume, position)) break;
            }
        }
        const uint64_t previous = position;
        bool exhausted = false;
        if (position + block_ > ranges_[range].end) {
            exhausted = ++range == ranges_.size();
            if (!exhausted) position = ranges_[range].start;
        } else {
            position += block_;
        }
        unreported += block_;
        if (exhausted) {
            if (file_.kind != nullptr) finish();
            sink_.progress(unreported);
            break;
        }
        uint8_t* next = current_ + block_;
        const uint8_t* end = buffer_.data() + buffer_.size();
        if (position != previous + block_) {
            fill(position);
        } else if (next + read_size_ <= end) {
            current_ = next;
        } else {
            fill_on(position);
        }
    }
    return outcome_;
}

}  // namespace

LoopOutcome walk_ranges(std::span<const Range> ranges, size_t first, uint64_t position, uint32_t block_size,
                        const SignatureIndex& index, ByteSource& source, CarveSink& sink, WalkObserver* observer) {
    CarvingLoop loop(ranges, block_size, index, source, sink, observer);
    return loop.run(first, position);
}

LoopOutcome carve_ranges(std::span<const Range> ranges, uint32_t block_size, const SignatureIndex& index,
                         ByteSource& source, CarveSink& sink, unsigned workers, uint64_t segment_bytes) {
    if (workers > 1) return carve_in_parallel(ranges, block_size, index, source, sink, workers, segment_bytes);
    if (ranges.empty()) return {};
    return walk_ranges(ranges, 0, ranges[0].start, block_size, index, source, sink, nullptr);
}

}  // namespace carve
