// Reading, writing and syncing a device record by its I/O mode: direct,
// cached, plain file, or cached with every write flushed at once.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device_internal.h"

namespace devio {
namespace {

// Leaves room past the end of a request for sector rounding.
constexpr uint64_t kLastOffset = INT64_MAX - (1u << 20);

// Whether the range can be transferred; `not_done` says in the log what is
// then not done ("not read", "not written").
bool addressable(uint64_t offset, uint32_t length, const char* not_done) {
    if (offset <= kLastOffset - length) return true;
    QV_LOG(QV_LOG_SEEK, 0, kSysModule, "%u bytes at %llu lie past the largest device offset: %s", length,
           static_cast<unsigned long long>(offset), not_done);
    return false;
}

uint32_t unknown_mode(qv_dev_info* dev, const char* not_done) {
    QV_LOG(QV_LOG_MISSING, 0, kSysModule, "unknown I/O mode %u of device %d (%s): %s", dev->operate, dev->number,
           dev->name, not_done);
    return 0;
}

uint32_t cached_read(qv_dev_info* dev, uint8_t* buffer, uint32_t length, uint64_t offset) {
    CacheRest rest = cache_read(dev, buffer, length, offset);
    if (rest.length == 0) return rest.served;
    uint32_t from_device = device_read(dev, rest.buffer, rest.length, rest.offset);
    // The device range may still hold other cached blocks newer than the disk.
    cache_overlay(dev, rest.buffer, rest.length, rest.offset);
    return rest.served + from_device;
}

}  // namespace

uint32_t dev_read(qv_dev_info* dev, void* buffer, uint32_t length, uint64_t offset) {
    if (dev == nullptr || buffer == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kSysModule, "no device record or no buffer given: nothing read");
        return 0;
    }
    if (!addressable(offset, length, "not read")) return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t delivered;
    switch (dev->operate) {
        case QV_OPERATE_DIRECT: delivered = device_read(dev, bytes, length, offset); break;
        case QV_OPERATE_CACHED:
        case QV_OPERATE_WRITE_THROUGH: delivered = cached_read(dev, bytes, length, offset); break;
        case QV_OPERATE_FILE: delivered = file_read(dev, bytes, length, offset); break;
        default: return unknown_mode(dev, "nothing read");
    }
    // Only a complete read fills the cache: bytes that were never read must
    // not become dirty cache data that a later sync writes to the device.
    if ((dev->flags & QV_DEV_FILL_ON_READ) != 0 && length != 0 && delivered == length) {
        cache_write(dev, bytes, length, offset);
    }
    return delivered;
}

uint32_t dev_write(qv_dev_info* dev, const void* buffer, uint32_t length, uint64_t offset) {
    if (dev == nullptr || buffer == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kSysModule, "no device record or no buffer given: nothing written");
        return 0;
    }
    if (refuse_read_only(dev, length, offset) || !addressable(offset, length, "not written")) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    switch (dev->operate) {
        case QV_OPERATE_DIRECT: dev->flags |= QV_DEV_FORCED; return device_write(dev, bytes, length, offset);
        case QV_OPERATE_CACHED: dev->flags |= QV_DEV_FILL_ON_READ; return cache_write(dev, bytes, length, offset);
        case QV_OPERATE_FILE: return file_write(dev, bytes, length, offset);
        case QV_OPERATE_WRITE_THROUGH: {
            dev->flags |= QV_DEV_FORCED;
            uint32_t taken = cache_write(dev, bytes, length, offset);
            if (!cache_flush(dev)) {
                // The caller asked for the data on the device; it is not there.
                QV_LOG(QV_LOG_WRITE, 0, kModule,
                       "device %d: %u bytes at %llu could not be written through the cache to the device: not written",
                       dev->number, length, static_cast<unsigned long long>(offset));
                return 0;
            }
            return taken;
        }
        default: return unknown_mode(dev, "nothing written");
    }
}

uint32_t sync_device(qv_dev_info* dev) {
    if (dev == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kSysModule, "no device record given: nothing synced");
        return 0;
    }
    if (dev->dev_data.ring == nullptr) return 1;  // nothing pending
    bool done = cache_flush(dev);
    // What was written must also leave the kernel's buffers to be on the device.
    int fd = descriptor_of(dev->handle);
    if (done && fd >= 0 && fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        int error = errno;
        QV_LOG(QV_LOG_WRITE, 0, kSysModule, "device %d: the system could not flush written data to it, error %d (%s)",
               dev->number, error, std::strerror(error));
        done = false;
    }
    if (!done) {
        QV_LOG(QV_LOG_FAULT, 0, kSysModule, "device %d: cached writes could not all be written to the device",
               dev->number);
        return 0;
    }
    return 1;
}

}  // namespace devio
