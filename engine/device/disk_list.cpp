// The engine's device numbering on this platform: first the disk images the
// user attached (in the order given), then the whole-disk block devices of
// /sys/block sorted by name; at most 32 devices.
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

// Adds an image under its absolute path; false (logged) when it is missing
// or neither a regular file nor a block device.
bool add_image_locked(const char* path) {
    struct stat info;
    if (path == nullptr || path[0] == '\0' || stat(path, &info) != 0) {
        QV_LOG(QV_LOG_OPEN, 0, kModule, "image %s cannot be attached: %s", path ? path : "(null)",
               std::strerror(errno ? errno : ENOENT));
        return false;
    }
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
        QV_LOG(QV_LOG_OPEN, 0, kModule, "image %s cannot be attached: not a file or block device", path);
        return false;
    }
    if (attached_images.size() >= QV_MAX_DEVICES) {
        QV_LOG(QV_LOG_DEVICE_LIMIT, 0, kModule, "image %s cannot be attached: %d devices are attached already", path,
               QV_MAX_DEVICES);
        return false;
    }
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    attached_images.push_back(error ? std::string(path) : absolute.lexically_normal().string());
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
    for (const std::string& disk : block_devices()) {
        if (devices.size() >= QV_MAX_DEVICES) break;
        devices.push_back(disk);
    }
    devices_listed = true;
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
    for (size_t n = 0; n < devices.size(); ++n) {
        struct stat info;
        if (stat(devices[n].c_str(), &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == disk) {
            return static_cast<int>(n);
        }
    }
    return -1;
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

}  // extern "C"
