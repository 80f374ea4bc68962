// The FAT volume: mounting a claimed partition as a file-system instance,
// its geometry, and reads from the partition through the device layer.
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <mutex>

#include "bitmap_oper.h"
#include "devio.h"
#include "fat_allocation.h"
#include "fat_volume.h"

namespace fat {
namespace {

// The instances this module mounted, at their index in the framework's
// table, so that a found-file handle leads back to its instance.
qv_file_system_init_info* mounted[QV_INSTANCE_SLOTS];
// Guards the slots of `mounted`. It is held only while a slot is read or written and does not
// cover the lifetime of the instance a slot points to.
std::mutex mounted_mutex;

// Publishes an instance for instance_of_handle. An instance whose index lies outside the table is
// not stored, so its handles lead to null.
void remember(qv_file_system_init_info* inst) {
    const int index = instance_index(inst);
    if (index < 0 || index >= QV_INSTANCE_SLOTS) return;
    std::lock_guard<std::mutex> hold(mounted_mutex);
    mounted[index] = inst;
}

// Looks the instance up by pointer rather than by index, so the call changes nothing for an
// instance that was never stored.
void forget(qv_file_system_init_info* inst) {
    std::lock_guard<std::mutex> hold(mounted_mutex);
    for (auto*& slot : mounted) {
        if (slot == inst) slot = nullptr;
    }
}

// Turns a device number into its record and the engine's function table. Both outputs may be used
// only after a true result: a missing function table gives false with `record` already set.
bool device_ready(uint8_t dev, qv_dev_info*& record, dev_oper_table*& oper, const char* function) {
    // Must come first, because `dev` is used as an index into the device table below.
    if (dev >= QV_MAX_DEVICES) {
        qv_log_error_write(QV_LOG_DEVICE_LIMIT, 1, kModule, function, "device %d does not exist", dev);
        return false;
    }
    qv_dev_info** devices = qv_get_gold_dev();
    record = devices != nullptr ? devices[dev] : nullptr;
    if (record == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 2, kModule, function, "device %d is not in the device table", dev);
        return false;
    }
    sys_interface** si = qv_get_gold_sys_interface();
    oper = si != nullptr && *si != nullptr ? (*si)->dev_oper : nullptr;
    if (oper == nullptr || oper->dev_read == nullptr) {
        qv_log_error_write(QV_LOG_NOT_STARTED, 2, kModule, function,
                           "the engine's device functions are not set up; device %d is not read", dev);
        return false;
    }
    return true;
}

}  // namespace

// The method table's type is what shows that the instance was created with the size of a
// FatInstance, so the cast is made only after that test. It works because the common part is the
// first member of the struct.
const Geometry* geometry_of(const qv_file_system_init_info* inst) {
    if (inst == nullptr || inst->methods == nullptr) return nullptr;
    const uintptr_t type = inst->methods->type;
    if (type != kTypeFat12 && type != kTypeFat16 && type != kTypeFat32) return nullptr;
    return &reinterpret_cast<const FatInstance*>(inst)->geometry;
}

// The count may be smaller than `size`, and a short read is passed on without a log line, so
// callers compare it with what they asked for. The flag is cleared in one atomic step, which
// leaves the other bits of the shared flags word as they are, and it is not set again after the
// read.
uint32_t read_device(uint8_t dev, void* buffer, uint32_t size, uint64_t offset, const char* function) {
    qv_dev_info* record = nullptr;
    dev_oper_table* oper = nullptr;
    if (!device_ready(dev, record, oper, function)) return 0;
    // Bulk reads of file data must not push the metadata out of the cache.
    std::atomic_ref<uint16_t>(record->flags).fetch_and(static_cast<uint16_t>(~QV_DEV_FILL_ON_READ));
    const uint32_t got = oper->dev_read(record, buffer, size, offset);
    if (got == 0) {
        qv_log_error_write(QV_LOG_READ, 2, kModule, function,
                           "device %u: nothing read of %" PRIu32 " bytes at %" PRIu64, dev, size, offset);
    }
    return got;
}

// Translates a partition offset into a device offset and checks the bounds before the device is
// touched. A null instance, partition or buffer gives 0 without a log line.
uint32_t read_partition(qv_file_system_init_info* inst, uint64_t offset, void* buffer, uint32_t size,
                        const char* function) {
    const par_info* par = inst != nullptr ? inst->partition : nullptr;
    if (par == nullptr || buffer == nullptr) return 0;
    // Both sums are checked for overflow, since an offset near the top of 64 bits would otherwise
    // wrap to a small `end` and pass. In a partition of 1000 bytes, 100 bytes at 900 end at 1000
    // and are read, while 200 bytes at 900 end at 1100 and are refused. A length of 0 means
    // unknown: only the overflow tests apply then.
    uint64_t end = 0, absolute = 0;
    if (__builtin_add_overflow(offset, size, &end) || (par->length != 0 && end > par->length) ||
        __builtin_add_overflow(par->start, offset, &absolute)) {
        qv_log_error_write(QV_LOG_SEEK, 2, kModule, function,
                           "%" PRIu32 " bytes at partition offset %" PRIu64 " lie outside the partition of %" PRIu64
                           " bytes on device %u",
                           size, offset, par->length, par->dev);
        return 0;
    }
    return read_device(par->dev, buffer, size, absolute, function);
}

// The high byte of the handle is the slot, so handle 0x0305 leads to slot 3; the low byte plays no
// part here. A slot that is free gives null.
qv_file_system_init_info* instance_of_handle(uint16_t handle) {
    const unsigned index = handle >> 8;
    if (index >= QV_INSTANCE_SLOTS) return nullptr;
    std::lock_guard<std::mutex> hold(mounted_mutex);
    return mounted[index];
}

namespace {

// The root folder's entry has id 0 (its "cluster" in a folder's ".."
// entry); clusters are numbered from 2 at the start of the data area.
qv_volume_hooks volume_hooks(const Geometry& g) {
    qv_volume_hooks hooks = {};
    hooks.root_id = 0;
    hooks.first_unit = 2;
    hooks.units_offset = g.data_offset;
    // The limits follow the width of a cluster number: 4096 for FAT12, 65536 for FAT16 and
    // 268435456 for FAT32, whose entries use only 28 of their 32 bits.
    hooks.unit_limit = g.type == kTypeFat12   ? uint64_t{1} << 12
                       : g.type == kTypeFat16 ? uint64_t{1} << 16
                                              : uint64_t{1} << 28;
    hooks.decode_allocation = decode_instance_allocation;
    return hooks;
}

}  // namespace

// Mounts a partition whose par_volume the file-system check has already filled. Each refusal comes
// before the instance is set up, so a failed mount leaves nothing in the handle table.
int qv_fat_init(par_info* par) {
    const uint32_t type = par != nullptr && par->par_volume != nullptr ? par->par_volume->file_system : 0;
    if (type != kTypeFat12 && type != kTypeFat16 && type != kTypeFat32) {
        QV_LOG(QV_LOG_MISSING, 1, kModule, "the partition is not a FAT volume");
        return QV_MOUNT_FAILED;
    }
    if (*qv_get_gold_sys_interface() == nullptr) {
        QV_LOG(QV_LOG_NOT_STARTED, 1, kModule, "the engine's system interface is not set up; nothing is mounted");
        return QV_MOUNT_FAILED;
    }
    // A partition that is already mounted counts as success. Its boot record is not tested again
    // and no second instance is made.
    if (qv_get_file_system_init_info(par) != nullptr) return QV_MOUNTED;

    // The boot record copy is tested again: the geometry is taken from it,
    // and it must agree with the type the check found.
    qv_dev_info* record = par->dev < QV_MAX_DEVICES ? qv_get_gold_dev()[par->dev] : nullptr;
    // A device without a record does not end the mount here; the boot sector test is given sector
    // size 0 instead.
    const uint32_t sector_size = record != nullptr ? record->sector_size : 0;
    const TestResult test = test_boot_sector(std::as_bytes(std::span(par->par_volume->boot_record)), sector_size);
    if (!test.accepted || test.geometry.type != type) {
        QV_LOG(QV_LOG_UNUSUAL, 1, kModule,
               "the boot record of the partition at %" PRIu64 " on device %u no longer reads as type %" PRIu32,
               par->start, par->dev, type);
        return QV_MOUNT_FAILED;
    }
    Geometry geometry = test.geometry;
    // Clusters past the end of the partition (a truncated image, a partition
    // entry smaller than its file system) cannot hold data.
    if (par->length != 0 && par->length > geometry.data_offset) {
        // Rounds down to whole clusters. With 1000000 bytes, data starting at 100000 and clusters
        // of 4096 bytes, 900000 / 4096 gives 219, and valid_cluster then accepts 2 to 220.
        const uint64_t fit = (par->length - geometry.data_offset) / geometry.cluster_bytes;
        if (fit < geometry.cluster_count) {
            QV_LOG(QV_LOG_UNUSUAL, 2, kModule,
                   "the partition of %" PRIu64 " bytes holds %" PRIu64 " of the %" PRIu32
                   " clusters; the rest are treated as lost",
                   par->length, fit, geometry.cluster_count);
            // `fit` is below a 32-bit count here, so the cast loses nothing.
            geometry.cluster_count = static_cast<uint32_t>(fit);
        }
    } else if (par->length != 0) {
        // The partition ends before the data area or right at its start. The volume is still
        // mounted, but valid_cluster refuses every number.
        geometry.cluster_count = 0;
    }

    // The size passed must be that of FatInstance, not of the common part, or there would be no
    // room for the geometry written below.
    qv_file_system_init_info* inst = create_instance(par, methods_for_type(type), sizeof(FatInstance));
    if (inst == nullptr) return QV_MOUNT_FAILED;
    auto* fat = reinterpret_cast<FatInstance*>(inst);
    fat->geometry = geometry;
    inst->unit_shift = geometry.unit_shift;
    inst->block_size = geometry.cluster_bytes;
    inst->plugin_words[0] = geometry.root_cluster;
    inst->plugin_words[1] = 0;
    inst->time_function = qv_fat_parse_time;
    inst->parent_filter = [](qv_scan_file_info*, void*) { return QV_MOUNTED; };
    inst->ops.create = qv_fat_create_df;
    // Seeking reports failure for every handle; qv_fat_read_df and qv_fat_write_df take the offset
    // with each call instead.
    inst->ops.seek = [](uint16_t, uint64_t) -> uint32_t { return QV_MOUNT_FAILED; };
    inst->ops.read = qv_fat_read_df;
    inst->ops.write = qv_fat_write_df;
    inst->ops.close = qv_close_df;
    inst->hooks = volume_hooks(geometry);
    // Done once the fields are filled, because from here on another thread can reach the instance
    // through a handle. The bitmap build comes after the hooks, as it depends on the decode hook
    // and the geometry. With 219 clusters it covers units 0 to 220.
    remember(inst);
    // Cluster numbers start at 2; units 0 and 1 are never free.
    start_bitmap_build(inst, 0, uint64_t{geometry.cluster_count} + 2);
    return QV_MOUNTED;
}

void qv_free_fatvol(qv_file_system_init_info* inst) {
    QvGuard guard("qv_free_fatvol");
    if (inst == nullptr) {
        QV_LOG(QV_LOG_MISSING, 1, kModule, "no instance given");
        return;
    }
    // Taken out of the table first, so that no new handle look-up finds the instance while its
    // common part is being released.
    forget(inst);
    free_instance_common(inst);
    reinterpret_cast<FatInstance*>(inst)->geometry = Geometry{};
}

// The output is reset before the entry is tested, so a null entry gives an empty time instead of
// what the caller's buffer held.
void qv_fat_parse_time(const qv_scan_file_info* entry, qv_entry_time* out) {
    if (out == nullptr) return;
    *out = qv_entry_time{};
    if (entry == nullptr) return;
    const StampParts p = decode_stamp(entry->time);
    out->year = p.year;
    out->month = p.month;
    out->day = p.day;
    out->hour = p.hour;
    out->minute = p.minute;
    out->second = p.second;
    out->sub_second = p.sub_second;
}

}  // namespace fat
