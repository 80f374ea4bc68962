// The partition interface: the table through which the GUI lists disks and
// partitions, reads their properties, reaches a partition's found-file
// operations, starts operations and releases a mounted file system.
// Per-partition queries answer for the real partition when given a
// planning copy.
#include "ui_internal.h"

namespace {

constexpr const char* kNoParInfo = "par_info == %p system of serious error!";

// The entry a query reads, or null (logged) for a null entry.
partition* queried(partition* entry, const char* function) {
    if (entry == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, hub::kModule, function, kNoParInfo, static_cast<void*>(entry));
        return nullptr;
    }
    return hub::answering_entry(entry);
}

par_volume* volume_of(partition* entry, const char* function) {
    partition* p = queried(entry, function);
    return p != nullptr ? p->par_info.par_volume : nullptr;
}

partition* qv_get_disk_partition(uint8_t dev) {
    disk_partition* head = hub::disk_head(dev, "qv_get_disk_partition()");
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
        qv_log_error_write(QV_LOG_DEVICE_LIMIT, 0, hub::kModule, "qv_get_disk_system_partition_tpye()",
                           "dev = %d. access limit !", dev);
        return kError;
    }
    disk_partition** lists = qv_get_gold_partiton();
    if (lists == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, hub::kModule, "get_disk_partition_head_info()",
                           "qv_get_gold_partiton() == %p system of serious error!", static_cast<void*>(lists));
        return kError;
    }
    if (lists[dev] == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, hub::kModule, "qv_get_disk_system_partition_tpye()",
                           "Device number %d not found!", dev);
        return kError;
    }
    return lists[dev]->scheme;
}

uint32_t qv_get_partition_system_tpye(partition* entry) {
    par_volume* volume = volume_of(entry, "qv_get_partition_system_tpye()");
    return volume != nullptr ? volume->file_system : FILESYSTEM_NUKNOWN;
}

uint64_t start(partition* entry) {
    partition* p = queried(entry, "qv_get_partition_start()");
    return p != nullptr ? p->par_info.start : 0;
}

uint64_t length(partition* entry) {
    partition* p = queried(entry, "qv_get_partition_length()");
    return p != nullptr && p->par_info.par_volume != nullptr ? p->par_info.length : 0;
}

uint64_t free_space(partition* entry) {
    par_volume* volume = volume_of(entry, "qv_get_partition_free()");
    return volume != nullptr ? volume->free_bytes : 0;
}

uint32_t kind(partition* entry) {
    partition* p = queried(entry, "qv_get_partition_kind()");
    return p != nullptr ? p->par_info.kind : 0;
}

uint32_t ordinal(partition* entry) {
    partition* p = queried(entry, "qv_get_partition_ordinal()");
    return p != nullptr ? p->ordinal : 0;
}

const char* volume_name(partition* entry) {
    par_volume* volume = volume_of(entry, "qv_get_partition_name()");
    return volume != nullptr ? volume->name : nullptr;
}

// The mounted volume's name (its mount point) when the partition is mounted.
const char* mounted_name(partition* entry) {
    par_volume* volume = volume_of(entry, "qv_get_partition_mount()");
    return volume != nullptr && volume->mount.handle != QV_INVALID_HANDLE ? volume->mount.name : nullptr;
}

par_info* par_info_of(partition* entry) {
    partition* p = queried(entry, "qv_get_par_info()");
    return p != nullptr ? &p->par_info : nullptr;
}

qv_found_file_ops* qv_get_file_opera_t(partition* entry) {
    filesys_array_t* table = qv_get_gold_filesys();
    if (table == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, hub::kModule, "qv_get_file_opera_t()",
                           "qv_get_gold_filesys() == %p system of serious error!", static_cast<void*>(table));
        return nullptr;
    }
    partition* p = queried(entry, "qv_get_file_opera_t()");
    if (p == nullptr) return nullptr;
    par_info* par = &p->par_info;
    uint32_t fs_type = par->par_volume != nullptr ? par->par_volume->file_system : FILESYSTEM_NUKNOWN;
    if (fs_type == FILESYSTEM_NUKNOWN) {
        qv_log_error_write(QV_LOG_MISSING, 0, hub::kModule, "qv_get_file_opera_t()->qv_get_partition_system_tpye()",
                           "file_system == FILESYSTEM_NUKNOWN!");
        return nullptr;
    }
    filesys* plugin = fs_type < QV_TABLE_SIZE ? (*table)[fs_type] : nullptr;
    if (plugin == nullptr || plugin->get_init_data == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, hub::kModule, "qv_get_file_opera_t()",
                           "filesystem %d: not find Initialization data!", static_cast<int>(fs_type));
        return nullptr;
    }
    qv_file_system_init_info* instance = plugin->get_init_data(par);
    if (instance == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, hub::kModule, "qv_get_file_opera_t()->filesys[file_system]->get_init_data()",
                           "filesystem %d: not find Initialization data!", static_cast<int>(fs_type));
        return nullptr;
    }
    return &instance->ops;
}

void set_mark(partition* entry, uint8_t value) {
    partition* p = queried(entry, "qv_set_partition_mark()");
    if (p != nullptr) p->par_info.ui_mark = value;
}

// Ends the GUI's use of a partition's file system: the plug-in releases its
// instance, and the file interface is free to serve another partition.
void qv_free_file_system_data(par_info* par) {
    constexpr const char* kFunction = "qv_free_file_system_data()";
    qv_log_error_write(QV_LOG_MILESTONE, 0, hub::kModule, kFunction, "qv_free_file_system_data start!");
    if (par == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, hub::kModule, kFunction,
                           " error : qv_par_info == %p system of serious error!", static_cast<void*>(par));
        return;
    }
    qv_file_system_init_info* instance = nullptr;
    uint32_t fs_type = 0;
    switch (hub::find_instance(par, &instance, &fs_type)) {
    case hub::InstanceLookup::found:
        break;
    case hub::InstanceLookup::no_filesys_table:
        qv_log_error_write(QV_LOG_MISSING, 0, hub::kModule, kFunction,
                           "qv_get_gold_filesys() == %p system of serious error!", nullptr);
        return;
    default:
        qv_log_error_write(QV_LOG_MISSING, 0, hub::kModule, kFunction, "filesystem %d: not find Initialization data!",
                           static_cast<int>(fs_type));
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

disk_partition* disk_head(uint8_t dev, const char* function) {
    if (dev >= QV_MAX_DEVICES) {
        qv_log_error_write(QV_LOG_DEVICE_LIMIT, 0, kModule, function, "dev = %d. access limit !", dev);
        return nullptr;
    }
    disk_partition** lists = qv_get_gold_partiton();
    if (lists == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, function, "qv_get_gold_partiton() == %p system of serious error!",
                           static_cast<void*>(lists));
        return nullptr;
    }
    if (lists[dev] == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, function, "Device number %d not found!", dev);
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
