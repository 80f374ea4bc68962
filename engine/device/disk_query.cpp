// Disk identification on this platform: length, sector size, kind, geometry
// and serial number of a block device or a disk image file.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "device_internal.h"
#include "identify.h"

namespace devio {
namespace {

// Answers questions about a disk from its handle, with one route for block devices and another for
// image files, chosen by fstat. Block devices are asked through ioctl, sysfs and the udev
// database; images are judged by their file size and leading bytes. disk_length supplies the
// length that the size, geometry and image serial answers build on. No state is kept between
// calls, and the descriptor's position is not moved.
constexpr const char* kLayer = "win_sys";

bool stat_handle(qv_handle handle, struct stat& info) {
    return handle >= 0 && fstat(static_cast<int>(handle), &info) == 0;
}

// The sysfs folder of a block device: /sys/dev/block/MAJOR:MINOR.
std::string sysfs_folder(dev_t device) {
    return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// A file that is missing or cannot be read gives an empty string, which callers treat as no
// answer.
std::string read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string trimmed(std::string text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A block device's serial as the kernel or udev knows it.
std::string block_device_serial(int fd, dev_t device) {
    // Sources are tried in turn and the first nonempty serial ends the search: the drive's
    // identify data, two sysfs files, then the udev record.
    struct hd_driveid identity;
    if (ioctl(fd, HDIO_GET_IDENTITY, &identity) == 0) {
        std::string serial = serial_from_identify_block(
            std::span<const std::byte>(reinterpret_cast<const std::byte*>(&identity), sizeof identity));
        if (!serial.empty()) return serial;
    }
    std::string folder = sysfs_folder(device);
    for (const char* file : {"/device/serial", "/serial"}) {
        std::string serial = trimmed(read_first_line(folder + file));
        if (!serial.empty()) return serial;
    }
    std::ifstream udev("/run/udev/data/b" + std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    for (std::string line; std::getline(udev, line);) {
        // The prefix is 18 characters long, so substr(18) starts right after the equals sign:
        // E:ID_SERIAL_SHORT=AB12 gives AB12.
        if (line.rfind("E:ID_SERIAL_SHORT=", 0) == 0) return trimmed(line.substr(18));
    }
    return {};
}

std::string image_file_serial(int fd, uint64_t size) {
    // At most the first 1 MiB is read: a 10 MiB image gets a buffer of 1,048,576 bytes, a
    // 4,096-byte image one of 4,096.
    std::vector<std::byte> first(std::min<uint64_t>(size, 1u << 20));
    size_t got = 0;
    while (got < first.size()) {
        ssize_t n = pread(fd, first.data() + got, first.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // Cut to the bytes actually read, so that zeros left from the vector's construction are not
    // taken for image data; size remains the full image length.
    first.resize(got);
    return image_serial(size, first);
}

}  // namespace

// An empty image and a failure both answer 0; only the failure is logged.
uint64_t disk_length(qv_handle handle) {
    struct stat info;
    if (!stat_handle(handle, info)) {
        int error = errno;
        QV_LOG(QV_LOG_READ, 0, kLayer, "the length of a device could not be read, error %d (%s)", error,
               std::strerror(error));
        return 0;
    }
    if (S_ISREG(info.st_mode)) return static_cast<uint64_t>(info.st_size);
    uint64_t length = 0;
    if (S_ISBLK(info.st_mode) && ioctl(static_cast<int>(handle), BLKGETSIZE64, &length) == 0) return length;
    QV_LOG(QV_LOG_READ, 0, kLayer, "the length of a device could not be read: %s",
           S_ISBLK(info.st_mode) ? std::strerror(errno) : "neither an image file nor a block device");
    return 0;
}

uint64_t size_by_name(qv_dev_info* dev, const char* path) {
    if (dev == nullptr && path == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kLayer, "no device record and no path given: size not answered");
        return 0;
    }
    // An open record answers from its own handle and path is ignored; otherwise path is opened for
    // this one question and closed again.
    if (dev != nullptr && dev->state == 1 && dev->handle > 0) return disk_length(dev->handle);
    if (path == nullptr) return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        QV_LOG(QV_LOG_OPEN, 0, kLayer, "%s could not be opened to read its size, error %d (%s)", path, error,
               std::strerror(error));
        return 0;
    }
    uint64_t length = disk_length(fd);
    close(fd);
    return length;
}

uint32_t sector_size(qv_handle handle) {
    struct stat info;
    int logical = 0;
    // An image skips the query and gets 512 without a log entry; a disk gets the fallback only
    // after a failed query or an answer below 512, and both are logged.
    if (stat_handle(handle, info) && S_ISBLK(info.st_mode)) {
        bool answered = ioctl(static_cast<int>(handle), BLKSSZGET, &logical) == 0;
        if (answered && logical >= 512) return static_cast<uint32_t>(logical);
        int error = errno;
        if (answered) {
            QV_LOG(QV_LOG_READ, 0, kLayer, "a disk reports a sector size of %d bytes: 512 bytes assumed", logical);
        } else {
            QV_LOG(QV_LOG_READ, 0, kLayer,
                   "the sector size of a disk could not be read, error %d (%s): 512 bytes assumed", error,
                   std::strerror(error));
        }
    }
    return 512;  // images, and disks that do not say
}

uint32_t dev_type(qv_handle handle) {
    struct stat info;
    if (!stat_handle(handle, info) || !S_ISBLK(info.st_mode)) return 0;  // an image or unknown
    // st_rdev is the device the node stands for; st_dev would name the file system that holds the
    // node.
    std::string folder = sysfs_folder(info.st_rdev);
    // SCSI peripheral type 5 is an optical drive (CD, DVD).
    if (read_first_line(folder + "/device/type") == "5") return 4;
    // Tested after the optical type, because optical drives commonly report themselves as
    // removable too and would then answer 2 instead of 4.
    if (read_first_line(folder + "/removable") == "1") return 2;
    return 3;
}

uint32_t get_chs(qv_handle handle, qv_geometry* geometry) {
    if (geometry == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kLayer, "no geometry record given: geometry not answered");
        return 0;
    }
    uint64_t length = disk_length(handle);
    // An empty image and an unreadable length both get this fixed record, and the call still
    // answers 1.
    if (length == 0) {
        *geometry = {0, 1, 1, 0};
        return 1;
    }
    struct hd_geometry platform = {};
    struct stat info;
    // Heads and sectors must be nonzero because the cylinder count is divided by both; otherwise
    // the translated geometry below is used.
    if (stat_handle(handle, info) && S_ISBLK(info.st_mode) &&
        ioctl(static_cast<int>(handle), HDIO_GETGEO, &platform) == 0 && platform.heads && platform.sectors) {
        geometry->tracks_per_cylinder = platform.heads;
        geometry->sectors_per_track = platform.sectors;
        // Must be set before the cylinders, which divide by it: 1,000,204,886,016 bytes / 512 /
        // 255 heads / 63 sectors gives 121,601, more than 16 bits can hold.
        geometry->bytes_per_sector = sector_size(handle);
        // The platform's cylinder field is 16 bits wide; derive it from the length.
        geometry->cylinders = length / geometry->bytes_per_sector / platform.heads / platform.sectors;
        return 1;
    }
    *geometry = translated_geometry(length);
    return 1;
}

uint32_t get_hd_serial_number(qv_dev_info* dev, void* out, uint32_t* size) {
    if (dev == nullptr || out == nullptr || size == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kLayer, "no device record or no answer buffer given: serial number not read");
        return 0;
    }
    // On entry size is the capacity of out; clearing all of it first means the early returns below
    // leave zeros rather than old bytes.
    std::memset(out, 0, *size);
    struct stat info;
    if (dev->state != 1 || !stat_handle(dev->handle, info)) return 0;
    // Whatever is not a block device takes the image route, which needs the full length as well as
    // the leading bytes.
    std::string serial = S_ISBLK(info.st_mode)
                             ? block_device_serial(static_cast<int>(dev->handle), info.st_rdev)
                             : image_file_serial(static_cast<int>(dev->handle), disk_length(dev->handle));
    if (serial.empty()) return 0;
    return deliver_serial(serial, static_cast<char*>(out), size);
}

}  // namespace devio
