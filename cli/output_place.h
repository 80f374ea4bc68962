// Where recovered entries go under the output folder, and whether a folder
// may receive files from a partition at all.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "found_tree.h"

namespace cli {

// Why `folder` must not receive recovered files from the partition that
// starts at byte `start` of `device_path` (a file system on that partition,
// also a mounted image of it), or empty when it may. The folder need not
// exist: its nearest existing parent tells where it would be made. Nothing
// is created.
std::string refuse_output_folder(const std::string& folder, const std::string& device_path, uint64_t start);

// The folders of one recovery under its output folder (`top`, an open
// descriptor that stays the caller's). Every folder is opened relative to
// the one above it, never following a symbolic link.
class OutputPlaces {
public:
    explicit OutputPlaces(int top) : top_(top) {}
    ~OutputPlaces();
    OutputPlaces(const OutputPlaces&) = delete;
    OutputPlaces& operator=(const OutputPlaces&) = delete;

    int top() const { return top_; }

    // The open folder that receives `entry` (made when needed) and its path
    // under the top in `where` ("" for the top itself); -1 when it cannot be
    // made. The descriptor stays valid until the next call.
    int folder_of(const FoundEntry& entry, std::string& where);

    // The folder entry `node` was made at `path` under the top.
    void remember_folder(const qv_scan_file_info* node, const std::string& path) { folders_[node] = path; }

    // The path `entry` has under the top when no name is taken.
    std::string listed_path(const FoundEntry& entry) const;

private:
    int open_path(const std::string& path);

    int top_;
    std::unordered_map<const qv_scan_file_info*, std::string> folders_;
    std::string open_path_;
    int open_fd_ = -1;
};

}  // namespace cli
