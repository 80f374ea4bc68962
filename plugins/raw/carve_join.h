// Finding the rest of a file whose structure broke before its end, after
// the walk: where a file was stored in two pieces, its second piece lies
// somewhere behind the data now in its way. Each kind that can prove a
// continuation (a checksum over the join) has a join test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "carve_loop.h"

namespace carve {

// What a join test may look at: the device, and which of its blocks belong
// to files found whole.
class JoinSpace {
public:
    // The rest is looked for this far behind the break at most.
    static constexpr uint64_t kMaxDistance = 8u << 20;

    // `first`: device offset of the broken file's first byte; its first
    // piece is contiguous from there up to `piece_end` (exclusive) at most.
    // `claimed`: the pieces of the files found whole, sorted by start.
    // `area_end`: the end of the search area (exclusive).
    JoinSpace(ByteSource& source, std::span<const Run> claimed, uint32_t block, uint64_t first, uint64_t piece_end,
              uint64_t area_end)
        : source_(source),
          claimed_(claimed),
          block_(block),
          first_(first),
          piece_end_(piece_end),
          area_end_(area_end) {}

    uint32_t block() const { return block_; }
    uint64_t first() const { return first_; }
    uint64_t piece_end() const { return piece_end_; }
    // How many of `wanted` bytes from `offset` lie inside the search area:
    // a join test reads no more than that in one go.
    uint64_t inside_area(uint64_t offset, uint64_t wanted) const {
        return offset >= area_end_ ? 0 : std::min(wanted, area_end_ - offset);
    }
    // Reads `length` bytes at device `offset`; what lies past the end of the
    // device reads as zeros. False when nothing could be read.
    bool read(uint64_t offset, uint8_t* buffer, size_t length) const;
    // The block at device `offset` belongs to no file found whole.
    bool unclaimed(uint64_t offset) const;

private:
    ByteSource& source_;
    std::span<const Run> claimed_;
    uint32_t block_;
    uint64_t first_;
    uint64_t piece_end_;
    uint64_t area_end_;
};

// Where the first piece of a file stored with `gap` bytes between its
// pieces ends, when the file's structure only says that it ends after
// `low` and no later than `high` (file offsets; the data between cannot be
// checked): the only block boundary there whose first piece is unclaimed
// up to it and whose rest is unclaimed, or else the one where a file found
// whole begins the data in the way, or ends right before the rest. 0 when
// none can be told.
uint64_t break_between(const JoinSpace& space, uint64_t low, uint64_t high, uint64_t gap);

// Tries the broken file's join test. On success `pieces` holds the whole
// file, the record is no longer broken and its size is the whole file's.
bool join_broken(CarveFile* file, std::vector<Run>* pieces, const JoinSpace& space);

}  // namespace carve
