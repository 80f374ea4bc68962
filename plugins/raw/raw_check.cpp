// The raw partition check: any partition that no file-system plug-in
// recognised becomes a raw volume, whose content can still be carved.
#include <bit>

#include "rawcarve.h"
#include "volfw.h"

namespace {

constexpr const char* kModule = "rawcarve";

}  // namespace

extern "C" QV_EXPORT int raw_file_system_check(qv_check_work* work, par_info* par) {
    QvGuard guard("raw_file_system_check");
    if (work == nullptr || par == nullptr || work->count == 0) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "no check work, no partition or no extent given: not claimed as raw");
        return QV_CHECK_NOT_CLAIMED;
    }
    const qv_check_extent& extent = work->extents[0];
    qv_dev_info* device = extent.dev < QV_MAX_DEVICES ? qv_get_gold_dev()[extent.dev] : nullptr;
    if (device == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "device %u is not attached: not claimed as raw", extent.dev);
        return QV_CHECK_NOT_CLAIMED;
    }
    const uint32_t sector_size = device->sector_size;
    // The unit shift is log2 of the sector size, and offsets are sectors
    // times that size: both need a power of two and no overflow.
    if (!std::has_single_bit(sector_size) || extent.start_sector > UINT64_MAX / sector_size ||
        extent.sector_count > UINT64_MAX / sector_size) {
        QV_LOG(QV_LOG_UNUSUAL, 2, kModule,
               "device %u: sector size %u, start sector %llu, sector count %llu cannot be told in bytes (the sector "
               "size must be a power of two and the offsets fit 64 bits): not claimed as raw",
               extent.dev, sector_size, static_cast<unsigned long long>(extent.start_sector),
               static_cast<unsigned long long>(extent.sector_count));
        return QV_CHECK_NOT_CLAIMED;
    }
    auto* volume = static_cast<par_volume*>(qv_malloc(sizeof(par_volume)));
    if (volume == nullptr) {
        QV_LOG(QV_LOG_ALLOC, 2, kModule, "device %u: no memory for a volume record of %zu bytes: not claimed as raw",
               extent.dev, sizeof(par_volume));
        return QV_CHECK_NOT_CLAIMED;
    }
    par->dev = extent.dev;
    par->start = extent.start_sector * sector_size;
    par->length = extent.sector_count * sector_size;
    par->par_volume = volume;

    volume->valid = 1;
    volume->file_system = QV_FS_RAW;
    volume->unit_shift = static_cast<uint8_t>(std::countr_zero(sector_size));
    volume->total_size = par->length;
    volume->free_bytes = 0;
    volume->data_offset = 0;
    // Copies the mounted volume's record, or marks the partition as not
    // mounted (handle QV_INVALID_HANDLE); either way the claim stands.
    fill_volume_info(par);
    return QV_CHECK_CLAIMED;
}
