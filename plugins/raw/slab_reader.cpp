#include "slab_reader.h"

#include <algorithm>
#include <cstring>

namespace carve {

namespace {

// Bytes read from the device at a time: blocks are marked right behind the
// reading, while what they hold is still in the processor's cache.
constexpr size_t kPiece = 128 * 1024;
// Threads reading slabs, and slabs in turn: one per reader, one ready, one
// the loop works on.
constexpr int kReaders = 2;
constexpr int kSlabs = kReaders + 2;

}  // namespace

SlabReader::SlabReader(std::span<const Range> ranges, uint32_t block_size, uint32_t read_size,
                       const SignatureIndex& index, ByteSource& source)
    : ranges_(ranges),
      block_(block_size),
      read_size_(read_size),
      slab_blocks_(std::max<uint32_t>(1, kSlabBytes / block_size)),
      index_(index),
      source_(source) {
    for (int i = 0; i < kSlabs; ++i) {
        auto slab = std::make_unique<Slab>();
        slab->bytes.assign(block_ + static_cast<size_t>(slab_blocks_) * block_ + read_size_, 0);
        slab->candidate.assign(slab_blocks_, 0);
        free_.push_back(slab.get());
        slabs_.push_back(std::move(slab));
    }
    if (!ranges_.empty()) position_ = ranges_[0].start;
    producers_running_ = kReaders;
    for (int i = 0; i < kReaders; ++i) threads_.emplace_back([this] { produce(); });
}

SlabReader::~SlabReader() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    slab_free_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

const Slab* SlabReader::next() {
    std::unique_lock lock(mutex_);
    for (;;) {
        for (auto it = ready_.begin(); it != ready_.end(); ++it) {
            if (it->first != expected_) continue;
            Slab* slab = it->second;
            ready_.erase(it);
            ++expected_;
            return slab;
        }
        if (producers_running_ == 0) return nullptr;
        slab_ready_.wait(lock);
    }
}

void SlabReader::release(const Slab* slab) {
    for (const auto& own : slabs_) {
        if (own.get() != slab) continue;
        {
            std::lock_guard lock(mutex_);
            free_.push_back(own.get());
        }
        slab_free_.notify_one();
        return;
    }
}

// Under the lock: the next slab of the walk over the ranges; false after
// the last block of the last range.
bool SlabReader::plan_next(Plan* plan) {
    if (range_ >= ranges_.size()) return false;
    const Range& r = ranges_[range_];
    plan->sequence = planned_++;
    plan->position = position_;
    plan->range = range_;
    plan->blocks = static_cast<uint32_t>(std::min<uint64_t>(slab_blocks_, (r.end - position_) / block_ + 1));
    plan->previous = last_block_;
    plan->has_previous = has_last_block_;
    last_block_ = position_ + static_cast<uint64_t>(plan->blocks - 1) * block_;
    has_last_block_ = true;
    // The range's last block starts at or before its end.
    if (r.end - position_ < static_cast<uint64_t>(plan->blocks) * block_) {
        if (++range_ < ranges_.size()) position_ = ranges_[range_].start;
    } else {
        position_ += static_cast<uint64_t>(plan->blocks) * block_;
    }
    return true;
}

void SlabReader::produce() {
    for (;;) {
        Slab* slab = nullptr;
        Plan plan;
        {
            std::unique_lock lock(mutex_);
            slab_free_.wait(lock, [this] { return quit_ || !free_.empty(); });
            if (quit_ || !plan_next(&plan)) break;
            slab = free_.front();
            free_.pop_front();
        }
        slab->position = plan.position;
        slab->range = plan.range;
        slab->blocks = plan.blocks;
        if (!fill(*slab, plan)) break;
        {
            std::lock_guard lock(mutex_);
            ready_.emplace_back(plan.sequence, slab);
        }
        slab_ready_.notify_one();
    }
    {
        std::lock_guard lock(mutex_);
        --producers_running_;
    }
    slab_ready_.notify_one();
    // A reader that found the walk over passes the word to the others.
    slab_free_.notify_all();
}

// Reads the block handled before the slab (zeros before the first), then the
// slab's blocks and look-ahead piece by piece, marking each block as soon
// as the bytes its signatures are compared with are in; false when the
// reader is asked to quit.
bool SlabReader::fill(Slab& slab, const Plan& plan) {
    const auto read_zero_filled = [this](uint64_t offset, uint8_t* into, size_t length) {
        // The device's reads do not overlap: its record and cache are not
        // shared between threads.
        std::lock_guard lock(read_mutex_);
        const size_t got = source_.read(offset, into, length);
        if (got < length) std::memset(into + got, 0, length - got);
        return got == length;
    };
    if (plan.has_previous) {
        read_zero_filled(plan.previous, slab.bytes.data(), block_);
    } else {
        std::memset(slab.bytes.data(), 0, block_);
    }
    uint8_t* data = slab.bytes.data() + block_;
    const size_t length = static_cast<size_t>(slab.blocks) * block_ + read_size_;
    const size_t reach = std::min(index_.probe_reach(), read_size_);
    size_t have = 0;
    uint32_t marked = 0;
    const auto mark_up_to = [&](size_t readable) {
        for (; marked < slab.blocks && static_cast<size_t>(marked) * block_ + reach <= readable; ++marked) {
            slab.candidate[marked] = index_.may_match(data + static_cast<size_t>(marked) * block_, read_size_) ? 1 : 0;
        }
    };
    while (have < length) {
        const size_t piece = std::min(kPiece, length - have);
        if (!read_zero_filled(slab.position + have, data + have, piece)) {
            // The end of the device: zeros from here on.
            std::memset(data + have + piece, 0, length - have - piece);
            have = length;
        } else {
            have += piece;
        }
        mark_up_to(have);
        if (quit_) return false;
    }
    mark_up_to(length + reach);
    return true;
}

}  // namespace carve
