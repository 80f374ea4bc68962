// The partition interface: the table through which the GUI lists disks and
// partitions, reads their properties, reaches a partition's found-file
// operations, starts operations and releases a mounted file system.
// Per-partition queries answer for the real partition when given a
// planning copy.
#include "ui_internal.h"

namespace {

// The entry a query reads, or null for a null entry, logged with what is
// then not done (`not_done`, e.g. "start offset not answered").
partition* queried(partition* entry, const char* not_done) {
    if (entry == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no partition given: %s", not_done);
        return nullptr;
    }
    return hub::answering_entry(entry);
}

par_volume* volume_of(partition* entry, const char* not_done) {
    partition* p = queried(entry, not_done);
    return p != nullptr ? p->par_info.par_volume : nullptr;
}

partition* qv_get_disk_partition(uint8_t dev) {
    disk_partition* head = hub::disk_head(dev, "partition list not given");
    return head != nullptr ? hub::current_list(head) : nullptr;
}

// The next entry of the list that holds entry; 0 when the next one is the
// list's sentinel. Sentinels are recognised as the entry's current_head
// (set on every entry a partition-table module builds) or as the disk's
// real or current list.
partition* next_partition(partition* entry) {
    if (entry == nullptr) return nullptr;
    partition* next = entry->next;
    if (next == nullptr || next == entry) return nullptr;
    if (entry->current_head != nullptr && next == entry->current_head) return nullptr;
    if (entry->dev < QV_MAX_DEVICES) {
        disk_partition* head = qv_get_gold_partiton()[entry->dev];
        if (head != nullptr && (next == head->list || next == head->plan || next == &head->sentinel)) return nullptr;
    }
    return next;
}

int reserved2() { return 1; }
int reserved25() { return 0; }

uint32_t qv_get_disk_system_partition_tpye(uint8_t dev) {
    constexpr uint32_t kError = 256;
    if (dev >= QV_MAX_DEVICES) {
        QV_LOG(QV_LOG_DEVICE_LIMIT, 0, hub::kModule, "device %d does not exist: devices are numbered 0 to 31", dev);
        return kError;
    }
    disk_partition** lists = qv_get_gold_partiton();
    if (lists == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule,
               "the partition lists are not set up: the partition scheme of device %d is not known", dev);
        return kError;
    }
    if (lists[dev] == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "device %d has no partition list: its partition scheme is not known",
               dev);
        return kError;
    }
    return lists[dev]->scheme;
}

uint32_t qv_get_partition_system_tpye(partition* entry) {
    par_volume* volume = volume_of(entry, "file-system type not answered");
    return volume != nullptr ? volume->file_system : FILESYSTEM_NUKNOWN;
}

uint64_t start(partition* entry) {
    partition* p = queried(entry, "start offset not answered");
    return p != nullptr ? p->par_info.start : 0;
}

uint64_t length(partition* entry) {
    partition* p = queried(entry, "length not answered");
    return p != nullptr && p->par_info.par_volume != nullptr ? p->par_info.length : 0;
}

uint64_t free_space(partition* entry) {
    par_volume* volume = volume_of(entry, "free space not answered");
    return volume != nullptr ? volume->free_bytes : 0;
}

uint32_t kind(partition* entry) {
    partition* p = queried(entry, "kind not answered");
    return p != nullptr ? p->par_info.kind : 0;
}

uint32_t ordinal(partition* entry) {
    partition* p = queried(entry, "ordinal not answered");
    return p != nullptr ? p->ordinal : 0;
}

const char* volume_name(partition* entry) {
    par_volume* volume = volume_of(entry, "volume name not answered");
    return volume != nullptr ? volume->name : nullptr;
}

// The mounted volume's name (its mount point) when the partition is mounted.
const char* mounted_name(partition* entry) {
    par_volume* volume = volume_of(entry, "mount point not answered");
    return volume != nullptr && volume->mount.handle != QV_INVALID_HANDLE ? volume->mount.name : nullptr;
}

par_info* par_info_of(partition* entry) {
    partition* p = queried(entry, "partition record not answered");
    return p != nullptr ? &p->par_info : nullptr;
}

qv_found_file_ops* qv_get_file_opera_t(partition* entry) {
    filesys_array_t* table = qv_get_gold_filesys();
    if (table == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "the file-system table is not set up: no found-file operations");
        return nullptr;
    }
    partition* p = queried(entry, "no found-file operations");
    if (p == nullptr) return nullptr;
    par_info* par = &p->par_info;
    uint32_t fs_type = par->par_volume != nullptr ? par->par_volume->file_system : FILESYSTEM_NUKNOWN;
    if (fs_type == FILESYSTEM_NUKNOWN) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule,
               "device %d, partition at byte %llu has no known file system: no found-file operations",
               static_cast<int>(par->dev), static_cast<unsigned long long>(par->start));
        return nullptr;
    }
    filesys* plugin = fs_type < QV_TABLE_SIZE ? (*table)[fs_type] : nullptr;
    if (plugin == nullptr || plugin->get_init_data == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule,
               "device %d, partition at byte %llu: no plug-in for file system %d is loaded: no found-file operations",
               static_cast<int>(par->dev), static_cast<unsigned long long>(par->start), static_cast<int>(fs_type));
        return nullptr;
    }
    qv_file_system_init_info* instance = plugin->get_init_data(par);
    if (instance == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule,
               "device %d, partition at byte %llu: file system %d is not mounted (no instance): no found-file "
               "operations",
               static_cast<int>(par->dev), static_cast<unsigned long long>(par->start), static_cast<int>(fs_type));
        return nullptr;
    }
    return &instance->ops;
}

void set_mark(partition* entry, uint8_t value) {
    partition* p = queried(entry, "mark not set");
    if (p != nullptr) p->par_info.ui_mark = value;
}

// Ends the GUI's use of a partition's file system: the plug-in releases its
// instance, and the file interface is free to serve another partition.
void qv_free_file_system_data(par_info* par) {
    QV_LOG(QV_LOG_MILESTONE, 0, hub::kModule, "releasing a partition's file system");
    if (par == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no partition given: nothing released");
        return;
    }
    qv_file_system_init_info* instance = nullptr;
    uint32_t fs_type = 0;
    switch (hub::find_instance(par, &instance, &fs_type)) {
        case hub::InstanceLookup::found: break;
        case hub::InstanceLookup::no_filesys_table:
            QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "the file-system table is not set up: nothing released");
            return;
        default:
            QV_LOG(QV_LOG_MISSING, 0, hub::kModule,
                   "device %d, partition at byte %llu: file system %d has no instance: nothing released",
                   static_cast<int>(par->dev), static_cast<unsigned long long>(par->start), static_cast<int>(fs_type));
            return;
    }
    if (instance->methods != nullptr && instance->methods->release != nullptr) instance->methods->release(instance);
    hub::reset_file_interface();
}

ui_partition_interface partition_interface = {
    qv_get_disk_partition,
    next_partition,
    reserved2,
    qv_get_disk_system_partition_tpye,
    qv_get_partition_system_tpye,
    start,
    length,
    free_space,
    kind,
    ordinal,
    volume_name,
    mounted_name,
    par_info_of,
    qv_save_file_info,
    qv_searching_for_match_partition,
    qv_get_file_opera_t,
    set_mark,
    hub::qv_get_patition_func_invalid,
    hub::qv_get_adjust_size,
    hub::qv_parse_partition_operation,
    hub::qv_step_back_partition_operation,
    hub::step_back_all,
    hub::qv_apply_partition_operation,
    hub::start_operation,
    hub::qv_set_current_patition,
    reserved25,
    qv_free_file_system_data,
};

}  // namespace

namespace hub {

disk_partition* disk_head(uint8_t dev, const char* not_done) {
    if (dev >= QV_MAX_DEVICES) {
        QV_LOG(QV_LOG_DEVICE_LIMIT, 0, kModule, "device %d does not exist (devices are numbered 0 to 31): %s", dev,
               not_done);
        return nullptr;
    }
    disk_partition** lists = qv_get_gold_partiton();
    if (lists == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "the partition lists are not set up: %s", not_done);
        return nullptr;
    }
    if (lists[dev] == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "device %d has no partition list: %s", dev, not_done);
        return nullptr;
    }
    return lists[dev];
}

partition* answering_entry(partition* entry) {
    // Copies of copies are followed to the real entry; a chain longer than
    // the planning steps can be stops where it is.
    for (int hops = 0; entry->is_copy && entry->origin != nullptr && hops < 256; ++hops) entry = entry->origin;
    return entry;
}

}  // namespace hub

extern "C" QV_EXPORT ui_partition_interface* qv_get_ui_partition_interface(void) { return &partition_interface; }
