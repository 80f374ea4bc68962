// Recovery to disk (see recovery.h).
#include "recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "names.h"

namespace cli {
namespace {

constexpr uint32_t kChunk = 1 << 20;

// A descriptor that closes itself.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

uint64_t sysfs_number(const std::string& path) {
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

// Block devices whose data is the partition [start, start + length) of
// `disk_folder` (a /sys/block entry): the disk itself when the partition
// starts at 0, and its partitions that start there. `extra_offset` is a
// loop device's offset into its backing file.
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

// Opens (creating when needed) the folder `name` inside `parent`, never
// following a symbolic link.
int open_subfolder(int parent, const std::string& name) {
    if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder for an entry's parents under the output folder.
int open_entry_folder(int top, const std::vector<std::string>& folders) {
    int current = dup(top);
    for (const std::string& folder : folders) {
        int next = current >= 0 ? open_subfolder(current, path_component(folder)) : -1;
        if (current >= 0) close(current);
        current = next;
    }
    return current;
}

bool write_all(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

enum class FileResult { kRecovered, kSkipped, kFailed };

// Copies one found file: only its size is written, although its clusters
// may hold more.
FileResult recover_file(const FoundEntry& entry, partition* source, int top, uint8_t* buffer, uint64_t& bytes) {
    ui_partition_interface* partitions = qv_get_ui_partition_interface();
    qv_found_file_ops* ops = partitions->qv_get_file_opera_t(source);
    Fd folder(open_entry_folder(top, entry.folders));
    if (ops == nullptr || ops->create == nullptr || folder.fd < 0) return FileResult::kFailed;
    std::string name = path_component(entry.name);
    Fd out(openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) return errno == EEXIST ? FileResult::kSkipped : FileResult::kFailed;
    if (entry.size == 0) return FileResult::kRecovered;
    uint16_t handle = QV_HANDLE_NONE;
    ops->create(partitions->par_info_of(source), entry.node, &handle);
    if (handle == QV_HANDLE_NONE) return FileResult::kFailed;
    uint64_t remaining = entry.size;
    bool complete = true;
    while (remaining > 0) {
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(remaining, kChunk));
        uint32_t got = ops->read(handle, buffer, want, 0);  // offset 0: go on where the last read stopped
        if (got == 0 || got > want || !write_all(out.fd, buffer, got)) {
            complete = false;
            break;
        }
        remaining -= got;
        bytes += got;
    }
    ops->close(handle);
    return complete ? FileResult::kRecovered : FileResult::kFailed;
}

}  // namespace

std::string refuse_output_folder(const std::string& folder, const std::string& device_path, uint64_t start) {
    struct stat output, device;
    if (stat(folder.c_str(), &output) != 0) return std::string("cannot use ") + folder + ": " + std::strerror(errno);
    if (stat(device_path.c_str(), &device) != 0) return {};
    std::vector<dev_t> scanned;
    if (S_ISBLK(device.st_mode)) {
        std::filesystem::path disk = std::filesystem::path("/sys/dev/block") /
                                     (std::to_string(major(device.st_rdev)) + ":" + std::to_string(minor(device.st_rdev)));
        std::error_code error;
        devices_of_partition(std::filesystem::canonical(disk, error), start, 0, scanned);
    } else {
        // An image may be attached as a loop device and mounted: its file
        // systems live on the image too.
        std::error_code error;
        std::string image = std::filesystem::canonical(device_path, error).string();
        for (const auto& entry : std::filesystem::directory_iterator("/sys/block", error)) {
            std::ifstream backing(entry.path() / "loop" / "backing_file");
            std::string file;
            std::getline(backing, file);
            if (!backing || file != image) continue;
            uint64_t offset = sysfs_number(entry.path() / "loop" / "offset");
            devices_of_partition(entry.path(), start, offset, scanned);
        }
    }
    for (dev_t scanned_device : scanned) {
        if (scanned_device != 0 && scanned_device == output.st_dev) {
            return folder + " is on the partition being recovered from; choose a folder on another disk";
        }
    }
    return {};
}

RecoveryTotals recover_entries(const std::vector<FoundEntry>& entries, partition* source, const std::string& folder,
                               bool (*stop)()) {
    RecoveryTotals totals;
    Fd top(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
    for (const FoundEntry& entry : entries) {
        if (stop != nullptr && stop()) break;
        if (!entry.is_file()) {
            // Folders are kept, deleted and lost ones included, even when empty.
            std::vector<std::string> path = entry.folders;
            path.push_back(entry.name);
            Fd made(top.fd >= 0 ? open_entry_folder(top.fd, path) : -1);
            continue;
        }
        switch (top.fd >= 0 ? recover_file(entry, source, top.fd, buffer.get(), totals.bytes) : FileResult::kFailed) {
            case FileResult::kRecovered: ++totals.recovered; break;
            case FileResult::kSkipped: ++totals.skipped; break;
            case FileResult::kFailed:
                ++totals.failed;
                std::fprintf(stderr, "fennick-cli: could not recover %s\n", entry.path().c_str());
                break;
        }
    }
    return totals;
}

}  // namespace cli
