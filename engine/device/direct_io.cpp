// Raw transfers. Device transfers move whole 512-byte units at 512-byte
// positions, as raw disks require: reads go through a span buffer when the
// request is not aligned, writes of partial sectors read, modify and write
// the sectors around them. File transfers move exactly the bytes asked for.
// Every transfer loops over short reads and writes and reports the bytes of
// the caller's range that were actually moved. Transfers name their offset
// (pread/pwrite) instead of moving the descriptor's shared position, so the
// scan, the bitmap builder and a preview can read one device at the same time.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "device_internal.h"

namespace devio {
namespace {

constexpr uint64_t kUnit = 512;
constexpr uint32_t kMaxSectorSize = 64 * 1024;
constexpr size_t kMaxChunk = 1u << 30;  // one read() or write() call at most

struct Transfer {
    size_t done;
    int error;  // 0 when the transfer ended normally (possibly early, at the end of the file)
};

Transfer read_fully(qv_handle handle, uint8_t* buffer, size_t length, uint64_t offset) {
    int fd = descriptor_of(handle);
    if (fd < 0) return {0, EBADF};
    if (offset > static_cast<uint64_t>(INT64_MAX) - length) return {0, EINVAL};
    size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd, buffer + done, std::min(length - done, kMaxChunk), static_cast<off_t>(offset + done));
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got == 0) {
            break;  // end of file or device
        } else if (errno != EINTR) {
            return {done, errno};
        }
    }
    return {done, 0};
}

Transfer write_fully(qv_handle handle, const uint8_t* buffer, size_t length, uint64_t offset) {
    int fd = descriptor_of(handle);
    if (fd < 0) return {0, EBADF};
    if (offset > static_cast<uint64_t>(INT64_MAX) - length) return {0, EINVAL};
    size_t done = 0;
    while (done < length) {
        ssize_t put =
            ::pwrite(fd, buffer + done, std::min(length - done, kMaxChunk), static_cast<off_t>(offset + done));
        if (put > 0) {
            done += static_cast<size_t>(put);
        } else if (put == 0) {
            return {done, ENOSPC};
        } else if (errno != EINTR) {
            return {done, errno};
        }
    }
    return {done, 0};
}

// The record's sector size when it is a usable multiple of 512, else 512.
// A multiple of 512 keeps the caller's bytes inside the read-modify-write span.
uint32_t sector_unit(const qv_dev_info* dev) {
    uint32_t size = dev->sector_size;
    return size >= kUnit && size % kUnit == 0 && size <= kMaxSectorSize ? size : kUnit;
}

// The bytes of a caller's range that lay at `at` in a span of which `done`
// bytes were transferred.
uint32_t caller_bytes(size_t done, uint64_t at, uint32_t length) {
    return done > at ? static_cast<uint32_t>(std::min<uint64_t>(done - at, length)) : 0;
}

uint8_t* span_buffer(uint64_t span) {
    void* block = span <= UINT32_MAX ? qv_malloc(static_cast<uint32_t>(span)) : nullptr;
    if (block == nullptr) {
        QV_LOG(QV_LOG_ALLOC, 0, kSysModule, "no memory for a %llu-byte sector buffer: nothing transferred",
               static_cast<unsigned long long>(span));
    }
    return static_cast<uint8_t*>(block);
}

// A transfer that ended with a system error, logged (as a read record, for
// writes too) under the name of the transfer that failed: a macro, so that
// the log names that function.
#define LOG_TRANSFER_FAILURE(dev, what, error, length, offset)                                                     \
    QV_LOG(QV_LOG_READ, 0, kSysModule, "device %d: %s of %llu bytes at %llu failed, error %d (%s)", (dev)->number, \
           (what), static_cast<unsigned long long>(length), static_cast<unsigned long long>(offset), (error),      \
           std::strerror(error))

// Whether the descriptor can be positioned at `offset` (it is an open
// descriptor and the offset is representable); logged as a seek failure.
bool position_for(qv_dev_info* dev, uint64_t offset) {
    if (descriptor_of(dev->handle) >= 0 && offset <= static_cast<uint64_t>(INT64_MAX)) return true;
    QV_LOG(QV_LOG_SEEK, 0, kSysModule, "device %d: cannot be positioned at byte %llu (%s): nothing transferred",
           dev->number, static_cast<unsigned long long>(offset),
           descriptor_of(dev->handle) < 0 ? "not open" : "past the largest offset");
    return false;
}

}  // namespace

bool refuse_read_only(qv_dev_info* dev, uint32_t length, uint64_t offset) {
    if (dev->access != QV_ACCESS_READ) return false;
    QV_LOG(QV_LOG_WRITE, 0, kSysModule, "device %d (%s) is open read-only: %u bytes at %llu not written", dev->number,
           dev->name, length, static_cast<unsigned long long>(offset));
    return true;
}

uint32_t device_read(qv_dev_info* dev, uint8_t* buffer, uint32_t length, uint64_t offset) {
    uint64_t at = offset % kUnit;
    uint64_t span = (length + at + kUnit - 1) / kUnit * kUnit;
    if (!position_for(dev, offset - at)) return 0;
    if (span == length) {
        Transfer read = read_fully(dev->handle, buffer, length, offset);
        if (read.error != 0) LOG_TRANSFER_FAILURE(dev, "read", read.error, length, offset);
        return static_cast<uint32_t>(read.done);
    }
    uint8_t* whole = span_buffer(span);
    if (whole == nullptr) return 0;
    Transfer read = read_fully(dev->handle, whole, span, offset - at);
    if (read.error != 0) LOG_TRANSFER_FAILURE(dev, "read", read.error, span, offset - at);
    uint32_t delivered = caller_bytes(read.done, at, length);
    std::memcpy(buffer, whole + at, delivered);
    qv_free(whole);
    return delivered;
}

uint32_t device_write(qv_dev_info* dev, const uint8_t* buffer, uint32_t length, uint64_t offset) {
    if (refuse_read_only(dev, length, offset)) return 0;
    uint32_t sector = sector_unit(dev);
    uint64_t at = offset % kUnit;
    uint64_t base = offset - at;
    if (at == 0 && length % sector == 0) {
        if (!position_for(dev, offset)) return 0;
        Transfer written = write_fully(dev->handle, buffer, length, offset);
        if (written.error != 0) {
            LOG_TRANSFER_FAILURE(dev, "write", written.error, length, offset);
        }
        return static_cast<uint32_t>(written.done);
    }
    // Read-modify-write of the sectors the request touches.
    uint64_t in_sector = offset % sector;
    uint64_t span = (length + in_sector + sector - 1) / sector * sector;
    uint8_t* whole = span_buffer(span);
    if (whole == nullptr) return 0;
    uint32_t result = 0;
    if (position_for(dev, base)) {
        Transfer read = read_fully(dev->handle, whole, span, base);
        if (read.error != 0) {
            LOG_TRANSFER_FAILURE(dev, "read", read.error, span, base);
        } else if (position_for(dev, base)) {
            std::memcpy(whole + at, buffer, length);
            // Where the span reaches past the end of an image, write only as
            // far as the old end or the new data, so the image does not grow.
            size_t out = std::max<size_t>(read.done, at + length);
            Transfer written = write_fully(dev->handle, whole, out, base);
            if (written.error != 0) {
                LOG_TRANSFER_FAILURE(dev, "write", written.error, out, base);
            }
            result = caller_bytes(written.done, at, length);
        }
    }
    qv_free(whole);
    return result;
}

uint32_t file_read(qv_dev_info* dev, uint8_t* buffer, uint32_t length, uint64_t offset) {
    if (!position_for(dev, offset)) return 0;
    Transfer read = read_fully(dev->handle, buffer, length, offset);
    if (read.error != 0) LOG_TRANSFER_FAILURE(dev, "read", read.error, length, offset);
    return static_cast<uint32_t>(read.done);
}

uint32_t file_write(qv_dev_info* dev, const uint8_t* buffer, uint32_t length, uint64_t offset) {
    if (refuse_read_only(dev, length, offset)) return 0;
    if (!position_for(dev, offset)) return 0;
    Transfer written = write_fully(dev->handle, buffer, length, offset);
    if (written.error != 0) LOG_TRANSFER_FAILURE(dev, "write", written.error, length, offset);
    return static_cast<uint32_t>(written.done);
}

#undef LOG_TRANSFER_FAILURE

}  // namespace devio
