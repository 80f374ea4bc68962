// Reads the search ranges for the carving loop on threads of their own, in
// slabs of consecutive blocks, and marks in each slab the blocks where a
// signature's bytes match. The loop then runs header tests only at marked
// blocks and never waits for the device while it follows a file: reading
// and the look at every block, which most blocks need and nothing else,
// run beside its work, two slabs at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "carve_loop.h"

namespace carve {

struct Slab {
    uint64_t position = 0;  // device offset of the first block
    size_t range = 0;       // the range the blocks belong to
    uint32_t blocks = 0;
    // The block before the first (the block the loop handled last, zeros at
    // the start), then the slab's blocks, then the header tests' look-ahead
    // behind the last one (zeros past the end of the device).
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> candidate;  // per block: 1 when a signature may match

    const uint8_t* block(uint32_t index, uint32_t block_size) const {
        return bytes.data() + block_size + static_cast<size_t>(index) * block_size;
    }
};

class SlabReader {
public:
    SlabReader(std::span<const Range> ranges, uint32_t block_size, uint32_t read_size, const SignatureIndex& index,
               ByteSource& source);
    ~SlabReader();
    SlabReader(const SlabReader&) = delete;
    SlabReader& operator=(const SlabReader&) = delete;

    // The next slab in range order, waiting until it is read; null after
    // the last one.
    const Slab* next();
    // The loop is done with the slab `next` gave last: it may be reused.
    void release(const Slab* slab);

    // Bytes of blocks in a full slab.
    static constexpr uint32_t kSlabBytes = 512 * 1024;

private:
    // Where the next slab lies; the planner walks the ranges in order.
    struct Plan {
        uint64_t sequence = 0;
        uint64_t position = 0;
        uint64_t previous = 0;  // the block handled before the slab's first
        bool has_previous = false;
        size_t range = 0;
        uint32_t blocks = 0;
    };
    bool plan_next(Plan* plan);
    void produce();
    bool fill(Slab& slab, const Plan& plan);

    const std::span<const Range> ranges_;
    const uint32_t block_;
    const uint32_t read_size_;
    const uint32_t slab_blocks_;
    const SignatureIndex& index_;
    ByteSource& source_;

    std::vector<std::unique_ptr<Slab>> slabs_;
    std::mutex read_mutex_;  // one read from the source at a time
    std::mutex mutex_;
    std::condition_variable slab_free_;   // readers wait for a slab to fill
    std::condition_variable slab_ready_;  // the loop waits for the next slab
    std::deque<Slab*> free_;
    std::vector<std::pair<uint64_t, Slab*>> ready_;  // by sequence number
    // The planner's place: the next slab starts at range_ / position_.
    size_t range_ = 0;
    uint64_t position_ = 0;
    uint64_t planned_ = 0;   // slabs handed to readers
    uint64_t expected_ = 0;  // the sequence number next() gives next
    uint64_t last_block_ = 0;
    bool has_last_block_ = false;
    int producers_running_ = 0;
    std::atomic<bool> quit_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace carve
