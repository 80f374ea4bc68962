// The decoded model of a partition table: the entries a checker turns into
// the disk's partition list, in bytes, independent of the on-disk layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corehub.h"
#include "diagnostics.h"

namespace ptable {

// Rows of list_check_file_system, one per table scheme.
inline constexpr uint8_t kRowGpt = 0;
inline constexpr uint8_t kRowMbr = 2;
inline constexpr uint8_t kRowApm = 3;

// Free space smaller than this is not listed: it is the alignment slack
// every partitioning tool leaves (the 1 MiB before the first partition
// minus the table sectors, the sectors between an EBR and its partition).
inline constexpr uint64_t kMinGapBytes = 1024 * 1024;

// A partition list holds at most this many entries (ordinals are 8-bit).
inline constexpr size_t kMaxListEntries = 256;

struct TableEntry {
    uint64_t start = 0;   // bytes from the start of the disk
    uint64_t length = 0;  // bytes
    uint32_t kind = QV_PART_ORDINARY;
    uint8_t row = 0;         // file-system checker row of the scheme
    uint8_t type = 0;        // column within the row (the scheme's type number)
    uint32_t words[2] = {};  // two words of the table entry for the file-system checkers
    uint64_t reserve = 0;    // bytes before `start` that belong to the entry (an EBR)
    std::string text_a;      // scheme and type
    std::string text_b;      // the partition's name, where the table has one

    uint64_t end() const { return start + length; }
    bool is_gap() const { return kind == QV_PART_UNALLOCATED; }
};

struct TableLayout {
    std::vector<TableEntry> entries;
};

// Sorts the entries into disk order (a container before what it holds).
void sort_entries(TableLayout& layout);

// Adds the unallocated gaps of at least kMinGapBytes between the entries
// inside [low, high), and inside each container between its logical
// partitions (whose EBRs count as used). Sorts the result.
void add_gaps(TableLayout& layout, uint64_t low, uint64_t high, uint32_t sector_size);

// Drops the entries past kMaxListEntries (noted).
void limit_entries(TableLayout& layout, Diagnostics& diags);

}  // namespace ptable
