/*
 * Replaces a broken file's pieces and size with what its join test returns, reading through
 * JoinSpace. break_between chooses a split point from the claimed runs alone, without reading
 * data.
 */
#include "carve_join.h"

#include <algorithm>
#include <cstring>

namespace carve {

bool JoinSpace::read(uint64_t offset, uint8_t* buffer, size_t length) const {
    const size_t got = source_.read(offset, buffer, length);
    if (got < length) std::memset(buffer + got, 0, length - got);
    return got != 0 || length == 0;
}

bool JoinSpace::unclaimed(uint64_t offset) const {
    auto after = std::upper_bound(claimed_.begin(), claimed_.end(), offset,
                                  [](uint64_t at, const Run& run) { return at < run.start; });
    // Only the last run starting at or before offset is checked, which relies on sorted,
    // non-overlapping runs.
    return after == claimed_.begin() || offset >= std::prev(after)->start + std::prev(after)->length;
}

uint64_t break_between(const JoinSpace& space, uint64_t low, uint64_t high, uint64_t gap) {
    const uint64_t first = space.first(), block = space.block();
    std::vector<uint64_t> candidates;
    // Rounds up, never to 0: low 5000 with block 4096 starts at 8192.
    for (uint64_t b = (std::max<uint64_t>(low, 1) + block - 1) / block * block; b <= high; b += block) {
        if (first + b > space.piece_end()) break;
        if (!space.unclaimed(first + b - block)) break;  // the first piece is the file's own
        if (space.unclaimed(first + b + gap)) candidates.push_back(b);
    }
    if (candidates.size() == 1) return candidates[0];
    // Among several, takes the lowest with a claimed block right at the break or right before the
    // rest.
    for (const uint64_t b : candidates) {
        if (!space.unclaimed(first + b) || !space.unclaimed(first + b + gap - block)) return b;
    }
    return 0;
}

bool join_broken(CarveFile* file, std::vector<Run>* pieces, const JoinSpace& space) {
    if (file->broken_at == 0 || file->join_test == nullptr) return false;
    std::vector<Run> joined;
    // The test fills a local vector, so a failed join leaves file and pieces unchanged.
    if (!file->join_test(*file, space, &joined) || joined.empty()) return false;
    uint64_t total = 0;
    for (const Run& run : joined) total += run.length;
    *pieces = std::move(joined);
    file->size = total;
    file->data_end = total;
    file->broken_at = 0;
    return true;
}

}  // namespace carve
