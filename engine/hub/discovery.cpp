// Disk, volume and partition discovery: the 32 device records, the mounted
// volumes, and each usable disk's partition list built by the first
// partition-table checker that recognises the disk; an image attached while
// the engine runs goes through the same probe and partition steps.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "devio.h"
#include "hub_internal.h"

namespace {

constexpr uint32_t kAnyScheme = 256;

// Whether the device layer can open devices; `skipped` says in the log what
// is not done when it cannot.
bool sys_ready(const char* skipped) {
    sys_interface* si = hub::sys();
    if (si != nullptr && si->dev_oper != nullptr && si->dev_oper->create_dev != nullptr) return true;
    QV_LOG(QV_LOG_NOT_STARTED, 0, hub::kModule, "the engine is not started (no device layer): %s", skipped);
    return false;
}

void clear_record(qv_dev_info* record) {
    std::memset(record, 0, sizeof *record);
    record->handle = QV_INVALID_HANDLE;  // never mistaken for an open descriptor
}

struct ProbeWork {
    qv_dev_info* record;
    uint8_t number;
    bool opened;
};

// Opens device n and fills its record from the device layer.
void probe_device(void* raw) {
    auto* work = static_cast<ProbeWork*>(raw);
    sys_interface* si = hub::sys();
    qv_dev_info* record = work->record;
    const char* path = si->disk_name ? si->disk_name(work->number) : nullptr;
    qv_handle handle = QV_INVALID_HANDLE;
    uint32_t access = 0;
    if (path == nullptr || si->dev_oper->create_dev(path, &handle, &access) != 0) return;
    std::printf("open dev = %s\n", path);
    record->flags = static_cast<uint16_t>((record->flags & 0xFF00) | QV_DEV_OPENED);
    record->number = work->number;
    record->dev_data.ring = nullptr;
    record->state = 1;
    record->access = access;
    record->operate = QV_OPERATE_DIRECT;
    record->handle = handle;
    record->sector_size = si->sector_size ? si->sector_size(handle) : 512;
    record->dev_type = si->dev_type ? si->dev_type(handle) : 0;
    record->size = si->disk_length ? si->disk_length(handle) : 0;
    record->reserved2 = si->reserved9 ? si->reserved9(handle) : 0;
    if (record->dev_data.lock.lock_ops == nullptr) qv_create_lock(&record->dev_data.lock);
    std::snprintf(record->name, sizeof record->name, "%s", path);
    if (si->get_chs != nullptr) si->get_chs(handle, &record->geometry);
    work->opened = true;
}

qv_dev_info* qv_hd_parse(uint8_t number) {
    if (number >= QV_MAX_DEVICES) {
        QV_LOG(QV_LOG_DEVICE_LIMIT, 0, hub::kModule, "device %d does not exist: devices are numbered 0 to 31", number);
        return nullptr;
    }
    if (!sys_ready("disks not probed")) return nullptr;
    qv_dev_info* record = qv_get_gold_dev()[number];
    if (record == nullptr) {
        QV_LOG(QV_LOG_NOT_STARTED, 0, hub::kModule, "device %d not probed: the device records are not set up", number);
        return nullptr;
    }
    if ((record->flags & 0xFF) != 0) return record;  // probed already
    ProbeWork work = {record, number, false};
    // A fault while a device answers makes it an absent device, not a crash.
    if (!hub::run_recovering(probe_device, &work) || !work.opened) {
        clear_record(record);
        return nullptr;
    }
    return record;
}

// The extents of an open volume; null with stop set when the platform
// answers "more data" and then fails, which ends the enumeration.
void* volume_extents(sys_interface* si, qv_handle handle, uint32_t& size, bool& stop) {
    size = 32;
    void* reply = qv_malloc_volume_disk_extents(size);
    if (reply == nullptr || si->drive_to_disk == nullptr) return reply;
    if (si->drive_to_disk(handle, reply, size) != 19) return reply;
    uint32_t count = *static_cast<uint8_t*>(reply);
    qv_free_volume_disk_extents(reply);
    size = 8 + 24 * count;
    reply = qv_malloc_volume_disk_extents(size);
    if (reply != nullptr && si->drive_to_disk(handle, reply, size) != 0) {
        qv_free_volume_disk_extents(reply);
        stop = true;
        return nullptr;
    }
    return reply;
}

void append_volume(volume_info* volume) {
    volume_info* head = qv_get_volumeinfo();
    volume->next = head;
    volume->prev = head->prev;
    head->prev->next = volume;
    head->prev = volume;
}

void qv_init_volume() {
    if (!sys_ready("mounted volumes not listed")) return;
    sys_interface* si = hub::sys();
    if (si->volume_name == nullptr) return;
    for (int i = 0; i < 256; ++i) {
        const char* path = si->volume_name(static_cast<uint8_t>(i));
        if (path == nullptr) break;
        qv_handle handle = QV_INVALID_HANDLE;
        uint32_t access = 0;
        if (si->dev_oper->create_dev(path, &handle, &access) != 0) {
            QV_LOG(QV_LOG_OPEN, 0, hub::kModule, "volume %s could not be opened; skipped", path);
            continue;
        }
        uint32_t size = 0;
        bool stop = false;
        auto* extents = static_cast<qv_volume_extents*>(volume_extents(si, handle, size, stop));
        if (stop) {
            QV_LOG(QV_LOG_LAST_ERROR, 0, hub::kModule,
                   "the disk extents of volume %s could not be read; no further volumes are listed", path);
            return;
        }
        if (extents == nullptr) continue;
        uint32_t count = extents->count;
        if (8 + 24ull * count > size) count = 0;  // a reply larger than its buffer is not trusted
        std::printf("open dev = %s\n", path);
        auto* volume = static_cast<volume_info*>(qv_malloc(sizeof(volume_info) + count * sizeof(qv_disk_extent)));
        if (volume != nullptr) {
            volume->mount.state = 1;
            std::snprintf(volume->mount.name, sizeof volume->mount.name, "%s", path);
            volume->mount.handle = handle;
            volume->mount.operate = QV_OPERATE_DIRECT;
            volume->mount.access = access;
            volume->extent_count = count;
            std::memcpy(volume->extents, extents->extents, count * sizeof(qv_disk_extent));
            append_volume(volume);
        }
        qv_free_volume_disk_extents(extents);
    }
}

void link_empty(partition* sentinel) { sentinel->next = sentinel->prev = sentinel; }

disk_partition* qv_check_partition(uint8_t dev, uint32_t preferred) {
    if (dev >= QV_MAX_DEVICES) {
        QV_LOG(QV_LOG_DEVICE_LIMIT, 0, hub::kModule, "device %d does not exist: devices are numbered 0 to 31", dev);
        return nullptr;
    }
    qv_partition_checker* checkers = qv_get_gold_check_part_array();
    auto* head = static_cast<disk_partition*>(qv_malloc(sizeof(disk_partition)));
    if (head == nullptr) return nullptr;
    head->aux.next = head->aux.prev = &head->aux;
    head->aux_head = &head->aux;
    link_empty(&head->sentinel);
    head->plan = head->list = &head->sentinel;
    if (preferred != kAnyScheme && preferred < QV_TABLE_SIZE && checkers[preferred] != nullptr) {
        // Our checkers do not know their configured number: set it for them.
        head->scheme = preferred;
        head->dev = dev;
        head->sentinel.dev = dev;
        if (checkers[preferred](head, dev) >= 1) return head;
    }
    int result = 0;
    uint32_t scheme = QV_SCHEME_NONE;
    for (uint32_t n = 0; n < QV_TABLE_SIZE && result == 0; ++n) {
        if (checkers[n] == nullptr) continue;
        head->work = 0;
        head->dev = 0;
        head->reserved0 = 0;
        head->scheme = n;
        result = checkers[n](head, dev);
        scheme = n;
    }
    if (result < 0) {
        qv_release_partition_info_list(&head->sentinel);
        qv_free(head);
        return nullptr;
    }
    head->dev = dev;
    head->sentinel.dev = dev;
    head->scheme = result >= 1 ? scheme : QV_SCHEME_NONE;
    return head;
}

// Builds the partition list of device n when the disk is usable and may be
// partition-scanned; otherwise the list it has is kept.
void list_partitions(uint8_t n) {
    qv_dev_info* record = qv_get_gold_dev()[n];
    if (record == nullptr || record->size == 0 || (record->flags & QV_DEV_NO_PARTSCAN) != 0) return;
    qv_get_gold_partiton()[n] = qv_check_partition(n, kAnyScheme);
}

// Attaches one image at a time, so that two attaches of the same file never
// probe its record together.
std::mutex attach_mutex;

// Whether start-up has set up the device records that an image attached
// now joins; logged when it has not.
bool attach_ready(const char* path) {
    if (hub::sys() != nullptr && qv_get_gold_dev()[0] != nullptr) return true;
    QV_LOG(QV_LOG_NOT_STARTED, 0, hub::kModule,
           "image %s not attached: the engine is not started (before start-up, qv_add_image attaches images)", path);
    return false;
}

}  // namespace

extern "C" {

QV_EXPORT void qv_init_hd(void) {
    qv_dev_info** devices = qv_get_gold_dev();
    if (devices[0] == nullptr) {
        auto* records = static_cast<qv_dev_info*>(qv_malloc(sizeof(qv_dev_info) * QV_MAX_DEVICES));
        if (records == nullptr) return;
        for (int n = 0; n < QV_MAX_DEVICES; ++n) {
            records[n].handle = QV_INVALID_HANDLE;
            devices[n] = &records[n];
        }
    }
    for (int n = 0; n < QV_MAX_DEVICES; ++n) qv_hd_parse(static_cast<uint8_t>(n));
    qv_init_volume();
}

QV_EXPORT void qv_init_partitions(void) {
    qv_dev_info** devices = qv_get_gold_dev();
    if (devices[0] == nullptr) {
        QV_LOG(QV_LOG_NOT_STARTED, 0, hub::kModule, "partitions not listed: the disks have not been probed yet");
        return;
    }
    for (int n = 0; n < QV_MAX_DEVICES; ++n) list_partitions(static_cast<uint8_t>(n));
}

QV_EXPORT int qv_attach_image(const char* path) {
    QvGuard guard("qv_attach_image");
    std::lock_guard<std::mutex> hold(attach_mutex);
    const char* shown = path != nullptr ? path : "(null)";
    if (!attach_ready(shown)) return -1;
    int number = qv_list_image(path);  // logs why when it refuses
    if (number < 0) return -1;
    auto n = static_cast<uint8_t>(number);
    if ((qv_get_gold_dev()[n]->flags & 0xFF) != 0) return number;  // a device probed already
    if (qv_hd_parse(n) == nullptr) {
        QV_LOG(QV_LOG_OPEN, 0, hub::kModule, "image %s (device %d) could not be probed; not attached", shown, number);
        return -1;
    }
    list_partitions(n);
    QV_LOG(QV_LOG_MILESTONE, 0, hub::kModule, "image %s attached as device %d", shown, number);
    return number;
}

QV_EXPORT void qv_release_partition_info_list(partition* sentinel) {
    if (sentinel == nullptr) return;
    while (sentinel->next != nullptr && sentinel->next != sentinel) {
        partition* entry = sentinel->next;
        entry->prev->next = entry->next;
        entry->next->prev = entry->prev;
        if (!entry->is_copy) qv_free(entry->par_info.par_volume);
        qv_free(entry);
    }
}

}  // extern "C"
