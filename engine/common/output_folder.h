// Whether a folder may receive files recovered from a partition: never one
// on a file system of that partition (also a mounted image of it), where
// writing could overwrite the very data being recovered. Used by
// fennick-cli and the GUI.
#pragma once

#include <cstdint>
#include <string>

namespace common {

enum class OutputFolder {
    kUsable,
    kOnSource,  // on the partition being recovered from
    kUnusable,  // see the reason: missing access, not a folder, ...
};

struct OutputFolderCheck {
    OutputFolder verdict;
    std::string reason;  // for kUnusable
};

// Checks `folder` for files from the partition that starts at byte `start`
// of `device_path` (a disk device or an image file). The folder need not
// exist: its nearest existing parent tells where it would be made. Nothing
// is created.
OutputFolderCheck check_output_folder(const std::string& folder, const std::string& device_path, uint64_t start);

}  // namespace common
