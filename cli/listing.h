// The listing of what a scan found, for people or as JSON lines, with the
// summary of a recovery.
#pragma once

#include <cstdint>
#include <vector>

#include "found_tree.h"
#include "recovery.h"

namespace cli {

struct Counts {
    uint64_t files = 0, deleted_files = 0, folders = 0, deleted_folders = 0, broken = 0, bytes = 0;
};

Counts count(const std::vector<FoundEntry>& entries);

// One JSON object per entry and a last line {"summary": {...}}; `recovery`
// is null when nothing was recovered.
void print_json_lines(const std::vector<FoundEntry>& entries, const Counts& counts, const RecoveryTotals* recovery,
                      bool stopped);

// A table for people, then the counts; `scan_stopped` says the scan ended early.
void print_listing(const std::vector<FoundEntry>& entries, const Counts& counts, const RecoveryTotals* recovery,
                   bool scan_stopped);

}  // namespace cli
