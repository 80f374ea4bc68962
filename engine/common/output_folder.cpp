// Whether a folder may receive recovered files (see output_folder.h).
#include "output_folder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace common {
namespace {

uint64_t sysfs_number(const std::filesystem::path& path) {
    std::ifstream in(path);
    unsigned long long value = 0;
    in >> value;
    return in ? value : 0;
}

dev_t sysfs_dev(const std::filesystem::path& folder) {
    std::ifstream in(folder / "dev");
    unsigned major_number = 0, minor_number = 0;
    char colon = 0;
    in >> major_number >> colon >> minor_number;
    return in ? makedev(major_number, minor_number) : 0;
}

// Block devices whose data is the partition [start, ...) of `disk_folder`
// (a /sys/block entry): the disk itself when the partition starts at 0, and
// its partitions that start there. `extra_offset` is a loop device's offset
// into its backing file.
void devices_of_partition(const std::filesystem::path& disk_folder, uint64_t start, uint64_t extra_offset,
                          std::vector<dev_t>& out) {
    if (extra_offset == start) out.push_back(sysfs_dev(disk_folder));
    std::error_code error;
    for (const auto& child : std::filesystem::directory_iterator(disk_folder, error)) {
        if (!std::filesystem::exists(child.path() / "partition")) continue;
        uint64_t child_start = extra_offset + sysfs_number(child.path() / "start") * 512;
        if (child_start == start) out.push_back(sysfs_dev(child.path()));
    }
}

// The block devices that hold the partition at `start` of `device_path`.
std::vector<dev_t> devices_of_source(const std::string& device_path, uint64_t start) {
    std::vector<dev_t> scanned;
    struct stat device;
    if (stat(device_path.c_str(), &device) != 0) return scanned;
    std::error_code error;
    if (S_ISBLK(device.st_mode)) {
        std::filesystem::path disk =
            std::filesystem::path("/sys/dev/block") /
            (std::to_string(major(device.st_rdev)) + ":" + std::to_string(minor(device.st_rdev)));
        devices_of_partition(std::filesystem::canonical(disk, error), start, 0, scanned);
        return scanned;
    }
    // An image may be attached as a loop device and mounted: its file
    // systems live on the image too.
    std::string image = std::filesystem::canonical(device_path, error).string();
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", error)) {
        std::ifstream backing(entry.path() / "loop" / "backing_file");
        std::string file;
        std::getline(backing, file);
        if (!backing || file != image) continue;
        devices_of_partition(entry.path(), start, sysfs_number(entry.path() / "loop" / "offset"), scanned);
    }
    return scanned;
}

}  // namespace

OutputFolderCheck check_output_folder(const std::string& folder, const std::string& device_path, uint64_t start) {
    std::error_code error;
    std::filesystem::path existing = std::filesystem::absolute(folder, error).lexically_normal();
    struct stat output;
    while (stat(existing.c_str(), &output) != 0) {
        if (errno != ENOENT || !existing.has_relative_path()) return {OutputFolder::kUnusable, std::strerror(errno)};
        existing = existing.parent_path();
    }
    if (!S_ISDIR(output.st_mode)) return {OutputFolder::kUnusable, existing.string() + " is not a folder"};
    if (access(existing.c_str(), W_OK | X_OK) != 0) {
        return {OutputFolder::kUnusable, existing.string() + ": " + std::strerror(errno)};
    }
    for (dev_t scanned : devices_of_source(device_path, start)) {
        if (scanned != 0 && scanned == output.st_dev) return {OutputFolder::kOnSource, {}};
    }
    return {OutputFolder::kUsable, {}};
}

}  // namespace common
