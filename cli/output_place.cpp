// Output folders of a recovery (see output_place.h).
#include "output_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "names.h"
#include "new_file.h"
#include "output_folder.h"

namespace cli {
namespace {

// Maps found entries to folders under the output folder and opens those folders. folder_of takes
// the path remembered for the entry's parent, or else builds one from the entry's folder names,
// and open_path walks to it from the top. One descriptor is kept open, so a run of entries in the
// same folder does not repeat the walk.
std::string joined_components(const std::vector<std::string>& names) {
    std::string path;
    for (const std::string& name : names) path += (path.empty() ? "" : "/") + path_component(name);
    return path;
}

}  // namespace

std::string refuse_output_folder(const std::string& folder, const std::string& device_path, uint64_t start) {
    const common::OutputFolderCheck check = common::check_output_folder(folder, device_path, start);
    switch (check.verdict) {
        case common::OutputFolder::kUsable: return {};
        case common::OutputFolder::kOnSource:
            return folder + " is on the partition being recovered from; choose a folder on another disk";
        case common::OutputFolder::kUnusable: break;
    }
    return "cannot use " + folder + ": " + check.reason;
}

OutputPlaces::~OutputPlaces() {
    if (open_fd_ >= 0) close(open_fd_);
}

int OutputPlaces::folder_of(const FoundEntry& entry, std::string& where) {
    auto known = folders_.find(entry.parent);
    where = known != folders_.end() ? known->second : joined_components(entry.folders);
    return open_path(where);
}

// Ignores remembered folders, so comparing it with the real path shows whether the entry or a
// folder above it was renamed.
std::string OutputPlaces::listed_path(const FoundEntry& entry) const {
    std::string folder = joined_components(entry.folders);
    return folder.empty() ? path_component(entry.name) : folder + "/" + path_component(entry.name);
}

int OutputPlaces::open_path(const std::string& path) {
    // A failed walk leaves open_fd_ at -1, so the same path is tried again next time.
    if (open_fd_ >= 0 && path == open_path_) return open_fd_;
    if (open_fd_ >= 0) close(open_fd_);
    open_path_ = path;
    // The walk closes the descriptors it passes through; a duplicate keeps the caller's top open.
    // For "a/b" it opens "a" from the top, then "b" from "a".
    open_fd_ = dup(top_);
    for (size_t start = 0; open_fd_ >= 0 && start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        int next = common::open_subfolder(open_fd_, path.substr(start, end - start));
        close(open_fd_);
        open_fd_ = next;
        start = end + 1;
    }
    return open_fd_;
}

}  // namespace cli
