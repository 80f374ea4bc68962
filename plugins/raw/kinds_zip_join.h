// A ZIP archive stored in two pieces: the member walk of its data test keeps
// the member in progress packed in one word, and the join test finds the
// second piece by the archive's end record and proves it by the CRC-32 of
// every member.
#pragma once

#include <cstdint>

#include "carve_kind.h"

namespace carve {

// A member's start in the archive and the length of its local header.
inline uint64_t zip_member(uint64_t start, uint64_t header) { return start | header << 40; }
inline uint64_t zip_member_start(uint64_t member) { return member & ((uint64_t{1} << 40) - 1); }
inline uint64_t zip_member_header(uint64_t member) { return member >> 40; }

JoinTest join_zip;

}  // namespace carve
