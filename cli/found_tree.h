// The scan result as a list of found entries with their paths, read through
// the engine's file interface (the same calls the GUI makes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "operations.h"

namespace cli {

struct FoundEntry {
    qv_scan_file_info* node;
    qv_scan_file_info* parent;         // the folder it was listed in (the scan's root for the top level)
    std::vector<std::string> folders;  // names of the folders above it, below the root
    std::string name;                  // display name, UTF-8
    uint32_t type;                     // QV_ENTRY_*
    uint64_t size;
    uint64_t id;
    bool broken;         // its data is known to be (partly) reused
    qv_entry_time time;  // all zero when unknown

    bool is_file() const { return type == QV_ENTRY_FILE || type == QV_ENTRY_DELETED_FILE; }
    std::string path() const;  // "/" + folders + name
};

// Every entry below the root of the partition's scan result, depth first in
// the order the file system lists them, with `above` (the folders of a
// folder scan) in front of their folders. *has_root tells whether the scan
// produced a root at all (a folder scan of a missing folder does not).
std::vector<FoundEntry> collect_found_entries(par_info* partition, const std::vector<std::string>& above,
                                              bool* has_root);

const char* type_name(uint32_t type);

// "2026-12-15T05:41:00", or empty when the entry has no time.
std::string iso_time(const qv_entry_time& time);

}  // namespace cli
