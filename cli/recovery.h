// Recovery of found files into a folder: read through the found-file
// operations of the partition's file system, written under the folder with
// the path view's folders, never overwriting and never leaving the folder.
//
// A file is written under a temporary name ("<name>.partial") in its folder
// and gets its final name only once it is complete and its size checked, so
// a name without ".partial" always holds a whole file. A name that is taken
// by another file gives the new one a free name ("name (2).ext"); a name
// that already holds the same bytes (an earlier run) is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "found_tree.h"
#include "operations.h"

namespace cli {

struct RecoveryTotals {
    uint64_t recovered = 0;      // files written (under their own or a free name)
    uint64_t bytes = 0;          // bytes of the files written
    uint64_t skipped = 0;        // the same file was there already
    uint64_t renamed = 0;        // of `recovered`: written under a free name
    uint64_t failed = 0;         // could not be read or written
    uint64_t not_attempted = 0;  // left when the recovery stopped early
    bool stopped = false;        // the user stopped it
    bool disk_full = false;      // the output folder's disk filled up
    bool flush_failed = false;   // the output disk reported an error while saving
    // Per listed entry: where it is under the folder ("a/b (2).txt"), when
    // that is not the path it is listed with; empty otherwise.
    std::vector<std::string> saved_as;
};

// Recovers the files among `entries` (and creates their folders) under
// `folder`, which exists. Stops early, dropping the file being written, when
// `stop` answers true.
RecoveryTotals recover_entries(const std::vector<FoundEntry>& entries, partition* source, const std::string& folder,
                               const std::function<bool()>& stop);

}  // namespace cli
