// Opening, positioning, truncating and closing device records and the
// program's own files. A handle is a file descriptor opened with O_CLOEXEC.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>

#include "device_internal.h"

namespace devio {
namespace {

constexpr const char* kNullAddress = "The input address is NULL";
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
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

uint32_t create_device(const char* path, qv_handle* out, uint32_t* access) {
    if (path == nullptr || out == nullptr || access == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kSysModule, "qv_create_win()", "%s", kNullAddress);
        return 10;
    }
    std::span<const OpenAttempt> order = write_mode() ? std::span<const OpenAttempt>(kWriteModeOrder)
                                                      : std::span<const OpenAttempt>(kReadOnlyOrder);
    int fd = -1;
    int error = 0;
    for (const OpenAttempt& attempt : order) {
        *access = attempt.access;
        fd = open_retrying(path, attempt.flags);
        if (fd >= 0) break;
        error = errno;
    }
    *out = fd >= 0 ? static_cast<qv_handle>(fd) : QV_INVALID_HANDLE;
    if (fd < 0) {
        qv_log_error_write(QV_LOG_OPEN, 0, kSysModule, "qv_create_win()", "Device open fail, ErrorCode = %d (%s)",
                           error, path);
        return 3;
    }
    return 0;
}

uint32_t open_file(const char* path, qv_handle* out, uint32_t* access) {
    if (path == nullptr || out == nullptr || access == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kSysModule, "qv_open_win()", "%s", kNullAddress);
        return 0;
    }
    int fd = open_retrying(path, O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        *out = QV_INVALID_HANDLE;
        qv_log_error_write(QV_LOG_OPEN, 0, kSysModule, "qv_open_win()", "file open fail, ErrorCode = %d (%s)", errno,
                           path);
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
    if (known && S_ISBLK(info.st_mode)) {
        known = ioctl(fd, BLKGETSIZE64, &size) == 0;
    } else if (known) {
        size = static_cast<uint64_t>(info.st_size);
    }
    if (!known) {
        int error = fd >= 0 ? errno : EBADF;
        qv_log_error_write(QV_LOG_READ, 0, kSysModule, "qv_get_file_size_win()", "GetFileSize() fail, ErrorCode = %d",
                           error);
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(size);
}

bool position_handle(qv_dev_info* dev, uint64_t offset) {
    int fd = descriptor_of(dev->handle);
    int error = fd >= 0 ? EINVAL : EBADF;  // EINVAL: past the largest file offset
    if (fd >= 0 && offset <= static_cast<uint64_t>(INT64_MAX)) {
        if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
        error = errno;
    }
    qv_log_error_write(QV_LOG_SEEK, 0, kSysModule, "qv_seek_win()",
                       "Set file pointer fail, ErrorCode = %d (offset %llu)", error,
                       static_cast<unsigned long long>(offset));
    return false;
}

uint32_t seek_device(qv_dev_info* dev, uint64_t offset) {
    if (dev == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kSysModule, "qv_seek_win()", "%s", kNullAddress);
        return 0;
    }
    // Raw devices take only 512-byte positions.
    uint64_t position = dev->operate == QV_OPERATE_DIRECT ? offset - offset % kUnit : offset;
    return position_handle(dev, position) ? 1 : 0;
}

uint32_t clear_file(qv_handle handle) {
    int fd = descriptor_of(handle);
    off_t end = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
    int result = -1;
    if (end >= 0) {
        do {
            result = ftruncate(fd, end);
        } while (result != 0 && errno == EINTR);
    }
    if (result != 0) {
        int error = fd >= 0 ? errno : EBADF;
        qv_log_error_write(QV_LOG_WRITE, 0, kSysModule, "qv_clear_win()", "SetEndOfFile() fail, error_code = %d",
                           error);
        return 0;
    }
    return 1;
}

uint32_t close_device(qv_dev_info* dev) {
    if (dev == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kSysModule, "qv_close_win()", "The input param (pdev) is NULL");
        return 10;
    }
    // The cache is not flushed here; callers sync first. On Linux the
    // descriptor is released even when close reports EINTR.
    int fd = descriptor_of(dev->handle);
    if (fd < 0 || (::close(fd) != 0 && errno != EINTR)) {
        qv_log_error_write(QV_LOG_CLOSE, 0, kSysModule, "qv_close_win()", "Device close fail, ErrorCode = %d",
                           fd < 0 ? EBADF : errno);
        return 4;
    }
    return 0;
}

}  // namespace devio
