// Opening, positioning, truncating and closing device records and the
// program's own files. A handle is a file descriptor opened with O_CLOEXEC.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "device_internal.h"

namespace devio {
namespace {

// Turns paths into descriptors and carries out the operations that act on a whole descriptor:
// size, position, truncation and close. A device is opened with whatever access the system grants,
// a program file with read-write access or not at all. Later calls turn the handle back into a
// descriptor with descriptor_of before using it. Success codes differ: create_device and
// close_device answer 0, while open_file, seek_device and clear_file answer 1.
constexpr uint64_t kUnit = 512;

struct OpenAttempt {
    uint32_t access;
    int flags;
};

// In write mode: read-write, then read-only, then write-only. Otherwise the
// device is only ever opened for reading.
constexpr OpenAttempt kWriteModeOrder[] = {
    {QV_ACCESS_READ_WRITE, O_RDWR}, {QV_ACCESS_READ, O_RDONLY}, {QV_ACCESS_WRITE, O_WRONLY}};
constexpr OpenAttempt kReadOnlyOrder[] = {{QV_ACCESS_READ, O_RDONLY}};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        // An open interrupted by a signal is repeated, so callers see only final results; mode
        // counts only when flags holds O_CREAT.
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

uint32_t create_device(const char* path, qv_handle* out, uint32_t* access) {
    if (path == nullptr || out == nullptr || access == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kSysModule, "no device path or no answer field given: nothing opened");
        return 10;
    }
    std::span<const OpenAttempt> order =
        write_mode() ? std::span<const OpenAttempt>(kWriteModeOrder) : std::span<const OpenAttempt>(kReadOnlyOrder);
    int fd = -1;
    int error = 0;
    // The first attempt that opens wins, and access then names it: in write mode a disk that
    // refuses O_RDWR but allows O_RDONLY yields QV_ACCESS_READ. When all attempts fail, access
    // still holds the last one tried, so only the return code and the invalid handle tell of the
    // failure.
    for (const OpenAttempt& attempt : order) {
        *access = attempt.access;
        fd = open_retrying(path, attempt.flags);
        if (fd >= 0) break;
        error = errno;
    }
    *out = fd >= 0 ? static_cast<qv_handle>(fd) : QV_INVALID_HANDLE;
    if (fd < 0) {
        QV_LOG(QV_LOG_OPEN, 0, kSysModule, "device %s could not be opened, error %d (%s)", path, error,
               std::strerror(error));
        return 3;
    }
    return 0;
}

uint32_t open_file(const char* path, qv_handle* out, uint32_t* access) {
    if (path == nullptr || out == nullptr || access == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kSysModule, "no file path or no answer field given: nothing opened");
        return 0;
    }
    // Without O_TRUNC an existing file keeps its contents; 0666 is narrowed by the process umask.
    int fd = open_retrying(path, O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        int error = errno;
        *out = QV_INVALID_HANDLE;
        QV_LOG(QV_LOG_OPEN, 0, kSysModule, "file %s could not be opened or made, error %d (%s)", path, error,
               std::strerror(error));
        return 0;
    }
    *out = fd;
    *access = QV_ACCESS_READ_WRITE;
    return 1;
}

uint32_t file_size_of(qv_handle handle) {
    struct stat info;
    uint64_t size = 0;
    int fd = descriptor_of(handle);
    bool known = fd >= 0 && fstat(fd, &info) == 0;
    // For a block device st_size does not hold the capacity, so the driver is asked; if that
    // fails, known turns false and the branch below logs errno.
    if (known && S_ISBLK(info.st_mode)) {
        known = ioctl(fd, BLKGETSIZE64, &size) == 0;
    } else if (known) {
        size = static_cast<uint64_t>(info.st_size);
    }
    if (!known) {
        int error = fd >= 0 ? errno : EBADF;
        QV_LOG(QV_LOG_READ, 0, kSysModule, "the size of an open device or file could not be read, error %d (%s)", error,
               std::strerror(error));
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(size);
}

bool position_handle(qv_dev_info* dev, uint64_t offset) {
    int fd = descriptor_of(dev->handle);
    int error = fd >= 0 ? EINVAL : EBADF;  // EINVAL: past the largest file offset
    // The bound is tested first because a larger value would turn negative as an off_t.
    if (fd >= 0 && offset <= static_cast<uint64_t>(INT64_MAX)) {
        if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
        error = errno;
    }
    QV_LOG(QV_LOG_SEEK, 0, kSysModule, "device %d could not be positioned at byte %llu, error %d (%s)", dev->number,
           static_cast<unsigned long long>(offset), error, std::strerror(error));
    return false;
}

uint32_t seek_device(qv_dev_info* dev, uint64_t offset) {
    if (dev == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kSysModule, "no device record given: not positioned");
        return 0;
    }
    // Raw devices take only 512-byte positions.
    uint64_t position = dev->operate == QV_OPERATE_DIRECT ? offset - offset % kUnit : offset;
    // In direct mode offset 1000 becomes 1000 - 488 = 512; in the other modes it stays 1000.
    return position_handle(dev, position) ? 1 : 0;
}

uint32_t clear_file(qv_handle handle) {
    int fd = descriptor_of(handle);
    // Seeking by 0 only reports the position, so the caller must position the descriptor first: at
    // byte 300 of a 1000-byte file, bytes 300 to 999 are dropped. A failed seek leaves result at
    // -1 and nothing is truncated.
    off_t end = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
    int result = -1;
    if (end >= 0) {
        do {
            result = ftruncate(fd, end);
        } while (result != 0 && errno == EINTR);
    }
    if (result != 0) {
        int error = fd >= 0 ? errno : EBADF;
        QV_LOG(QV_LOG_WRITE, 0, kSysModule, "a file could not be cut at its current position, error %d (%s)", error,
               std::strerror(error));
        return 0;
    }
    return 1;
}

uint32_t close_device(qv_dev_info* dev) {
    if (dev == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kSysModule, "no device record given: nothing closed");
        return 10;
    }
    // The cache is not flushed here; callers sync first. On Linux the
    // descriptor is released even when close reports EINTR.
    int fd = descriptor_of(dev->handle);
    // close is called once and EINTR counts as success: a retry could close the same number after
    // another thread has received it for a new file.
    if (fd < 0 || (::close(fd) != 0 && errno != EINTR)) {
        int error = fd < 0 ? EBADF : errno;
        QV_LOG(QV_LOG_CLOSE, 0, kSysModule, "device %d could not be closed, error %d (%s)", dev->number, error,
               std::strerror(error));
        return 4;
    }
    return 0;
}

}  // namespace devio
