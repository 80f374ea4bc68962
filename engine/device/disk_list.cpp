// The engine's device numbering on this platform: first the disk images the
// user attached (in the order given), then the whole-disk block devices of
// /sys/block sorted by name; images attached while the engine runs follow
// under the next free numbers; at most 32 devices.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "device_internal.h"

namespace devio {
namespace {

std::mutex list_mutex;
std::vector<std::string> attached_images;
std::vector<std::string> devices;
bool devices_listed = false;
bool environment_read = false;

bool is_whole_disk_name(const std::string& name) {
    auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    if (starts("sd") || starts("vd") || starts("hd") || starts("xvd")) return true;
    if (starts("nvme")) return name.find('n', 4) != std::string::npos;  // nvme0n1, not nvme0
    if (starts("mmcblk")) return name.find("boot") == std::string::npos && name.find("rpmb") == std::string::npos;
    return false;
}

std::vector<std::string> block_devices() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", error)) {
        std::string name = entry.path().filename().string();
        // Partitions are not listed in /sys/block; loop, ram and zram never match.
        if (is_whole_disk_name(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (std::string& name : names) name = "/dev/" + name;
    return names;
}

// Whether a stat answer is of a kind that can be attached (a regular file or
// a block device); false (logged) otherwise.
bool attachable_kind(const char* path, const struct stat& info) {
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return true;
    QV_LOG(QV_LOG_OPEN, 0, kModule, "image %s cannot be attached: not a file or block device", path);
    return false;
}

std::string absolute_path(const char* path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::string(path) : absolute.lexically_normal().string();
}

// Adds an image under its absolute path; false (logged) when it is missing
// or neither a regular file nor a block device.
bool add_image_locked(const char* path) {
    struct stat info;
    if (path == nullptr || path[0] == '\0' || stat(path, &info) != 0) {
        QV_LOG(QV_LOG_OPEN, 0, kModule, "image %s cannot be attached: %s", path ? path : "(null)",
               std::strerror(errno ? errno : ENOENT));
        return false;
    }
    if (!attachable_kind(path, info)) return false;
    if (attached_images.size() >= QV_MAX_DEVICES) {
        QV_LOG(QV_LOG_DEVICE_LIMIT, 0, kModule, "image %s cannot be attached: %d devices are attached already", path,
               QV_MAX_DEVICES);
        return false;
    }
    attached_images.push_back(absolute_path(path));
    return true;
}

void read_environment_locked() {
    if (environment_read) return;
    environment_read = true;
    const char* list = std::getenv("FENNICK_IMAGES");
    if (list == nullptr) return;
    std::string images = list;
    for (size_t start = 0; start <= images.size();) {
        size_t end = images.find(':', start);
        if (end == std::string::npos) end = images.size();
        if (end > start) add_image_locked(images.substr(start, end - start).c_str());
        start = end + 1;
    }
}

void list_devices_locked() {
    if (devices_listed) return;
    read_environment_locked();
    devices = attached_images;
    // Images attached later are appended without ever growing past this
    // room, so the names disk_name has handed out never move.
    devices.reserve(QV_MAX_DEVICES);
    for (const std::string& disk : block_devices()) {
        if (devices.size() >= QV_MAX_DEVICES) break;
        devices.push_back(disk);
    }
    devices_listed = true;
}

// The number of the first listed device whose stat answer satisfies
// `match`, or -1.
template <typename Match>
int find_listed_locked(Match match) {
    for (size_t n = 0; n < devices.size(); ++n) {
        struct stat info;
        if (stat(devices[n].c_str(), &info) == 0 && match(info)) return static_cast<int>(n);
    }
    return -1;
}

// Whether two stat answers name one image or disk: the same file, or two
// nodes of the same block device.
bool same_device(const struct stat& a, const struct stat& b) {
    if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an image read-only, which proves it can be read, and takes its
// identity from the open file; false (logged) when it does not open or is
// of a kind that cannot be attached. O_NONBLOCK keeps a FIFO from blocking.
bool open_read_only(const char* path, struct stat& info) {
    if (path == nullptr || path[0] == '\0') {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "no image path given: nothing attached");
        return false;
    }
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        QV_LOG(QV_LOG_OPEN, 0, kModule, "image %s cannot be attached: it does not open for reading: %s", path,
               std::strerror(errno));
        return false;
    }
    bool known = fstat(fd, &info) == 0;
    int error = errno;
    close(fd);
    if (!known) {
        QV_LOG(QV_LOG_OPEN, 0, kModule, "image %s cannot be attached: its file status cannot be read: %s", path,
               std::strerror(error));
        return false;
    }
    return attachable_kind(path, info);
}

// The number of an image attached after the devices are listed: the listed
// device that is the same file, or the next free number; -1 (logged) when
// it cannot be attached.
int list_image_locked(const char* path) {
    if (!devices_listed) {
        QV_LOG(QV_LOG_NOT_STARTED, 0, kModule, "image %s cannot be listed: the disks are not listed yet",
               path ? path : "(null)");
        return -1;
    }
    struct stat image;
    if (!open_read_only(path, image)) return -1;
    int listed = find_listed_locked([&](const struct stat& info) { return same_device(image, info); });
    if (listed >= 0) return listed;
    if (devices.size() >= QV_MAX_DEVICES) {
        QV_LOG(QV_LOG_DEVICE_LIMIT, 0, kModule, "image %s cannot be attached: all %d device numbers are taken", path,
               QV_MAX_DEVICES);
        return -1;
    }
    devices.push_back(absolute_path(path));
    return static_cast<int>(devices.size() - 1);
}

}  // namespace

const char* disk_name(uint8_t n) {
    std::lock_guard<std::mutex> hold(list_mutex);
    list_devices_locked();
    return n < devices.size() ? devices[n].c_str() : nullptr;
}

int device_number_of(dev_t disk) {
    std::lock_guard<std::mutex> hold(list_mutex);
    list_devices_locked();
    return find_listed_locked([&](const struct stat& info) { return S_ISBLK(info.st_mode) && info.st_rdev == disk; });
}

}  // namespace devio

extern "C" {

QV_EXPORT int qv_add_image(const char* path) {
    std::lock_guard<std::mutex> hold(devio::list_mutex);
    devio::read_environment_locked();  // images from the environment come first
    if (devio::devices_listed) {
        QV_LOG(QV_LOG_UNUSUAL, 0, devio::kModule, "image %s cannot be attached: the disks are listed already",
               path ? path : "(null)");
        return 0;
    }
    return devio::add_image_locked(path) ? 1 : 0;
}

QV_EXPORT int qv_list_image(const char* path) {
    std::lock_guard<std::mutex> hold(devio::list_mutex);
    return devio::list_image_locked(path);
}

}  // extern "C"
