/*
 * Opens an attached device as a sector source and serves its reads through the engine's device
 * layer. open checks the device number, the device record and the device layer in that order, logs
 * the first one that fails, and settles the sector size. read_into then turns each request into
 * one dev_read call and accepts only a complete delivery.
 */
#include "device_reader.h"

#include <cinttypes>
#include <limits>

#include "devio.h"
#include "logsetup.h"

namespace ptable {
namespace {

// Returns null unless the whole chain down to dev_read is present, so callers may call dev_read
// without further checks.
dev_oper_table* device_operations() {
    sys_interface** slot = qv_get_gold_sys_interface();
    if (slot == nullptr || *slot == nullptr) return nullptr;
    dev_oper_table* oper = (*slot)->dev_oper;
    return (oper != nullptr && oper->dev_read != nullptr) ? oper : nullptr;
}

}  // namespace

std::optional<DeviceSource> DeviceSource::open(uint8_t dev, const char* function) {
    // Must come before the lookup below, which uses dev as an index.
    if (dev >= QV_MAX_DEVICES) {
        qv_log_error_write(QV_LOG_DEVICE_LIMIT, 0, "ptable", function,
                           "device %d does not exist: devices are numbered 0 to 31", dev);
        return std::nullopt;
    }
    qv_dev_info** devices = qv_get_gold_dev();
    qv_dev_info* record = devices != nullptr ? devices[dev] : nullptr;
    if (record == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, "ptable", function, "device %u is not attached (no device record)", dev);
        return std::nullopt;
    }
    if (device_operations() == nullptr) {
        qv_log_error_write(QV_LOG_NOT_STARTED, 0, "ptable", function,
                           "device %u not read: the device layer is not installed (engine not started)", dev);
        return std::nullopt;
    }
    // A record with sector size 0 is read as 512 without a log record; an unusable nonzero size is
    // logged first.
    uint32_t sector_size = record->sector_size == 0 ? 512 : record->sector_size;
    if (!usable_sector_size(sector_size)) {
        qv_log_error_write(QV_LOG_UNUSUAL, 0, "ptable", function,
                           "device %u: sector size %" PRIu32 " is not usable; reading 512-byte sectors", dev,
                           sector_size);
        sector_size = 512;
    }
    // The record and function pointers are kept, so what they point to must outlive the source.
    return DeviceSource(record, dev, sector_size, function);
}

bool DeviceSource::read_into(uint64_t offset, std::span<std::byte> out) {
    // Looked up again for each read; if the device layer has gone since open, the read fails
    // without a log record.
    dev_oper_table* oper = device_operations();
    if (oper == nullptr) return false;
    // dev_read takes 32-bit lengths; the largest read here is a GPT entry array.
    if (out.size() > std::numeric_limits<uint32_t>::max()) return false;
    auto length = static_cast<uint32_t>(out.size());
    uint32_t got = oper->dev_read(record_, out.data(), length, offset);
    // A short read counts as a failure, and the buffer may then be partly filled.
    if (got != length) {
        qv_log_error_write(QV_LOG_READ, 0, "ptable", function_,
                           "device %u: reading %" PRIu32 " bytes at offset %" PRIu64 " delivered only %" PRIu32, dev_,
                           length, offset, got);
        return false;
    }
    return true;
}

}  // namespace ptable
