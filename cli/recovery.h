// Recovery of found files into a folder: read through the found-file
// operations of the partition's file system, written under the folder with
// the path view's folders, never overwriting and never leaving the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "found_tree.h"
#include "operations.h"

namespace cli {

struct RecoveryTotals {
    uint64_t recovered = 0;
    uint64_t bytes = 0;
    uint64_t skipped = 0;  // a file of that name already exists
    uint64_t failed = 0;
};

// Why `folder` must not receive recovered files from the given partition of
// the given device (a file system on that partition), or empty when it may.
std::string refuse_output_folder(const std::string& folder, const std::string& device_path, uint64_t start);

// Recovers the files among `entries` (and creates their folders) under
// `folder`, which exists. Stops early when `stop` turns true.
RecoveryTotals recover_entries(const std::vector<FoundEntry>& entries, partition* source, const std::string& folder,
                               bool (*stop)());

}  // namespace cli
