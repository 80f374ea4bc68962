// One walk of the carving loop over the search ranges, and what a parallel
// run learns from it as it goes.
#pragma once

#include <cstdint>
#include <span>

#include "carve_loop.h"

namespace carve {

// Watches a walk block by block; either call can end the walk there.
class WalkObserver {
public:
    virtual ~WalkObserver() = default;
    // Before the header search of the block at `position`; `idle` when no
    // file is in progress. True ends the walk before the block.
    virtual bool before_block(uint64_t position, bool idle) = 0;
    // A header has started `file` at `position` (the file in progress before
    // it is finished). True ends the walk there, without the new file.
    virtual bool file_started(uint64_t position, const CarveFile& file) = 0;
};

// Walks `ranges` from `position` in range `first` (a block boundary of that
// range) to the end of the last range, or until the sink asks to stop or
// the observer (may be null) ends the walk.
LoopOutcome walk_ranges(std::span<const Range> ranges, size_t first, uint64_t position, uint32_t block_size,
                        const SignatureIndex& index, ByteSource& source, CarveSink& sink, WalkObserver* observer);

// The same files as one walk, found by `workers` threads (see carve_parallel.cpp).
LoopOutcome carve_in_parallel(std::span<const Range> ranges, uint32_t block_size, const SignatureIndex& index,
                              ByteSource& source, CarveSink& sink, unsigned workers, uint64_t segment_bytes);

}  // namespace carve
