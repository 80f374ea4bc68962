// Mounted volumes on this platform: the mounted file systems that live on a
// block device, named by their mount point; their extents come from sysfs.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "device_internal.h"

namespace devio {
namespace {

constexpr const char* kLayer = "win_sys";
constexpr size_t kMaxVolumes = 64;

// Guards mount_points, which is replaced whenever volume 0 is asked for.
std::mutex volume_mutex;
std::vector<std::string> mount_points;

// Mount points in /proc/self/mountinfo escape space, tab, newline and
// backslash as octal sequences.
std::string unescape_mount_field(const std::string& field) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        // An escape needs three more characters after the backslash. "\040" gives 4 * 8 = 32, a
        // space; anything that is not three octal digits is copied as it stands, backslash
        // included.
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            bool octal = true;
            for (size_t k = 1; k <= 3; ++k) {
                char c = field[i + k];
                octal = octal && c >= '0' && c <= '7';
                value = value * 8 + (c - '0');
            }
            if (octal) {
                text.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        text.push_back(field[i]);
    }
    return text;
}

bool is_block_device_number(const std::string& numbers) {
    std::ifstream probe("/sys/dev/block/" + numbers + "/dev");
    return probe.good();
}

std::vector<std::string> list_mount_points() {
    std::vector<std::string> found;
    std::ifstream mountinfo("/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line) && found.size() < kMaxVolumes;) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mount_point;
        fields >> id >> parent >> numbers >> root >> mount_point;
        // Major number 0 is used for file systems without a block device, such as proc and tmpfs.
        // The prefix test drops them before sysfs is probed.
        if (numbers.rfind("0:", 0) == 0 || !is_block_device_number(numbers)) continue;
        std::string path = unescape_mount_field(mount_point);
        bool seen = false;
        // Several file systems can be mounted over one another at the same path; the path is
        // listed once.
        for (const std::string& known : found) seen = seen || known == path;
        if (!seen) found.push_back(path);
    }
    return found;
}

uint64_t read_number(const std::string& path) {
    std::ifstream in(path);
    unsigned long long value = 0;
    in >> value;
    // A missing or unreadable file counts as 0.
    return in ? value : 0;
}

}  // namespace

// Volume i: the mount point of the i-th mounted block-device file system.
// Asking for volume 0 lists the mounts again.
const char* volume_name(uint8_t i) {
    // Callers walk up from 0, so the numbers refer to the list taken at that moment. The returned
    // pointer reads into that list and holds only until volume 0 is asked for again.
    std::lock_guard<std::mutex> hold(volume_mutex);
    if (i == 0) mount_points = list_mount_points();
    return i < mount_points.size() ? mount_points[i].c_str() : nullptr;
}

// Returns 0 when answered, 6 when the arguments or the volume cannot be used, and 19 when the
// buffer is too small for the extent. On 19, volume_extents in discovery.cpp reads the count and
// asks again with a larger buffer.
uint32_t drive_to_disk(qv_handle volume, void* buffer, uint32_t size) {
    if (buffer == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kLayer, "no answer buffer given: the disks of a volume are not answered");
        return 6;
    }
    struct stat info;
    if (volume < 0 || fstat(static_cast<int>(volume), &info) != 0 || size < 8) {
        int error = volume < 0 ? EBADF : errno;
        if (size < 8) {
            QV_LOG(QV_LOG_READ, 0, kLayer,
                   "the answer buffer of %u bytes is shorter than 8: the disks of a volume are not answered", size);
        } else {
            QV_LOG(QV_LOG_READ, 0, kLayer, "the device of a volume could not be found, error %d (%s)", error,
                   std::strerror(error));
        }
        return 6;
    }
    // The file system's device: a partition (with a start) or a whole disk.
    std::string folder =
        "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
    // sysfs gives a "partition" file only to partitions, so its presence tells them from whole
    // disks.
    bool is_partition = std::ifstream(folder + "/partition").good();
    dev_t disk = info.st_dev;
    if (is_partition) {
        std::string parent_numbers;
        // The folder is a link into the device tree, where a partition's directory sits inside its
        // disk's. "/.." therefore reaches the disk: for 8:1 it reads "8:0".
        std::ifstream(folder + "/../dev") >> parent_numbers;
        unsigned parent_major = 0, parent_minor = 0;
        if (std::sscanf(parent_numbers.c_str(), "%u:%u", &parent_major, &parent_minor) == 2) {
            disk = makedev(parent_major, parent_minor);
        }
    }
    int number = device_number_of(disk);
    auto* extents = static_cast<qv_volume_extents*>(buffer);
    // Clearing first means that a volume on none of the known devices is answered with a count of
    // 0.
    std::memset(buffer, 0, size);
    if (number < 0) return 0;  // not on any of the engine's devices: no extent
    if (size < sizeof(qv_volume_extents) + sizeof(qv_disk_extent)) {
        // The count is filled in even though the extent does not fit, because the caller sizes its
        // next buffer from it.
        extents->count = 1;
        return 19;
    }
    extents->count = 1;
    extents->extents[0].disk_number = static_cast<uint32_t>(number);
    // sysfs counts in 512-byte units whatever the device's own sector size is: a start of 2048 is
    // byte 1048576. A whole disk has no start file, so its offset is 0.
    extents->extents[0].starting_offset = is_partition ? static_cast<int64_t>(read_number(folder + "/start") * 512) : 0;
    extents->extents[0].length = static_cast<int64_t>(read_number(folder + "/size") * 512);
    return 0;
}

uint32_t disk_free_space(const char* volume_path, uint64_t* free_bytes, uint64_t* total_bytes) {
    struct statvfs info;
    if (volume_path == nullptr || statvfs(volume_path, &info) != 0) return 1;
    // f_bavail leaves out blocks reserved for privileged users, so this can be less than all free
    // space. Block counts are in units of f_frsize.
    if (free_bytes != nullptr) *free_bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    if (total_bytes != nullptr) *total_bytes = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    return 0;
}

}  // namespace devio
