// Saving a partition's scan result to a scan-state file and finding which
// attached partition a file belongs to (partition interface slots 13, 14).
#include <string>
#include <vector>

#include "devio.h"
#include "filesys.h"
#include "scan_state_file.h"
#include "ui_internal.h"

namespace {

// The disk's serial as the device layer reports it (at most 32 bytes).
bool disk_serial(sys_interface* si, qv_dev_info* device, std::string& serial) {
    // The buffer is zeroed and its capacity goes in through size, which the device layer may
    // overwrite with the length it reports.
    char buffer[common::state::kMaxSerialBytes] = {};
    uint32_t size = sizeof buffer;
    // A missing slot and a call that answers 0 both count as no serial, and the caller's string is
    // then left untouched.
    if (si->get_hd_serial_number == nullptr || si->get_hd_serial_number(device, buffer, &size) == 0) return false;
    // The reported size is capped at the buffer's capacity, so a larger answer cannot make assign
    // read past the end. The serial is taken by length, not up to a terminator.
    serial.assign(buffer, std::min<uint32_t>(size, sizeof buffer));
    return true;
}

// The partition entries of a disk's real list, in order.
std::vector<partition*> real_partitions(disk_partition* head) {
    std::vector<partition*> entries;
    ui_partition_interface* partitions = qv_get_ui_partition_interface();
    if (head == nullptr || head->list == nullptr || partitions == nullptr) return entries;
    // The walk starts from head->list, which is itself not collected, and ends at the first null.
    // The limit of 1024 entries ends it even if the links never do.
    for (partition* entry = partitions->next_partition(head->list); entry != nullptr && entries.size() < 1024;
         entry = partitions->next_partition(entry)) {
        entries.push_back(entry);
    }
    return entries;
}

// A partition without par_volume answers 0, the same value as FILESYSTEM_NUKNOWN, so one test
// covers both cases.
uint8_t file_system_of(const par_info& par) {
    return par.par_volume != nullptr ? static_cast<uint8_t>(par.par_volume->file_system) : 0;
}

}  // namespace

// Answers 1 once the tree is written and 0 on every refusal. The file is keyed by disk serial,
// start, length and file-system type, the same four values that qv_searching_for_match_partition
// collects from the attached disks, so a change to the key here needs the same change there.
int qv_save_file_info(const char* path, par_info* par) {
    QvGuard guard("qv_save_file_info");
    sys_interface* si = *qv_get_gold_sys_interface();
    filesys_array_t* table = qv_get_gold_filesys();
    qv_dev_info** devices = qv_get_gold_dev();
    if (si == nullptr) {
        QV_LOG(QV_LOG_NOT_STARTED, 0, hub::kModule,
               "the engine is not started (no system interface): scan result not saved");
        return 0;
    }
    // The order of the tests matters: par is checked for null before its device number is read,
    // and that number is checked before it indexes devices below.
    if (table == nullptr || devices == nullptr || path == nullptr || par == nullptr || par->dev >= QV_MAX_DEVICES) {
        // The chain repeats the order of the tests above, so the log names the first one that
        // failed.
        const char* reason = table == nullptr     ? "the file-system table is not set up"
                             : devices == nullptr ? "the device table is not set up"
                             : path == nullptr    ? "no file name given"
                             : par == nullptr     ? "no partition given"
                                                  : "the device number is out of range";
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "scan result not saved: %s", reason);
        return 0;
    }
    const uint32_t fs = file_system_of(*par);
    if (fs == 0 || fs == FILESYSTEM_NUKNOWN || fs >= QV_TABLE_SIZE) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule,
               "scan result not saved: device %d, partition at byte %llu has no known file system (type %u)",
               static_cast<int>(par->dev), static_cast<unsigned long long>(par->start), static_cast<unsigned>(fs));
        return 0;
    }
    filesys* plugin = (*table)[fs];
    qv_dev_info* device = devices[par->dev];
    // A type without a plug-in, or a plug-in without get_init_data, ends the save without a log
    // line. The same holds below when get_init_data answers null.
    if (plugin == nullptr || plugin->get_init_data == nullptr) return 0;
    if (device == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "scan result not saved: device %d is not attached",
               static_cast<int>(par->dev));
        return 0;
    }
    common::state::Key key;
    if (!disk_serial(si, device, key.serial)) {
        QV_LOG(QV_LOG_READ, 0, hub::kModule, "scan result not saved: the serial number of device %d could not be read",
               static_cast<int>(par->dev));
        return 0;
    }
    key.start = par->start;
    key.length = par->length;
    key.file_system = static_cast<uint8_t>(fs);
    qv_file_system_init_info* inst = plugin->get_init_data(par);
    if (inst == nullptr) return 0;

    QvGuard routine("save_file_info_function_thread");
    // The lock is held for the read of the head pointer alone, so threads waiting for tree_lock
    // are not held up for the length of the save.
    qv_lock_enter(&inst->tree_lock);
    const qv_scan_info_block* head = inst->tree_head;
    qv_lock_leave(&inst->tree_lock);
    if (head == nullptr) {
        QV_LOG(QV_LOG_BAD_SELECTOR, 0, hub::kModule,
               "scan result not saved: device %d, partition at byte %llu has not been scanned (no file tree)",
               static_cast<int>(par->dev), static_cast<unsigned long long>(par->start));
        return 0;
    }
    // Without the sys table there is no clock: the start is then 0 and the milestone below reports
    // 0 ms.
    const uint32_t started = si->sys != nullptr ? si->sys->elapsed_ms() : 0;
    std::string error;
    // The id is read atomically because it is read outside tree_lock. The relaxed order gives a
    // whole value but orders no other memory. The save gets one more than it: a largest id of 41
    // is passed as 42.
    const uint64_t largest = __atomic_load_n(&inst->largest_id, __ATOMIC_RELAXED);
    if (!common::state::save_tree(path, key, head, largest + 1, error)) {
        QV_LOG(QV_LOG_WRITE, 0, hub::kModule, "scan result not saved: %.200s", error.c_str());
        return 0;
    }
    QV_LOG(QV_LOG_MILESTONE, 0, hub::kModule, "scan result saved to %.150s in %d ms", path,
           static_cast<int>(si->sys != nullptr ? si->sys->elapsed_ms() - started : 0));
    return 1;
}

// Describes each usable disk and its partitions to match_partition, then turns the indexes it
// answers back into a partition for the notice. The return value is the start offset, and 0 is
// also what every failure returns.
uint64_t qv_searching_for_match_partition(const char* path, qv_ui_callback callback) {
    QvGuard guard("qv_searching_for_match_partition");
    qv_dev_info** devices = qv_get_gold_dev();
    sys_interface* si = *qv_get_gold_sys_interface();
    disk_partition** lists = qv_get_gold_partiton();
    if (devices == nullptr || si == nullptr || lists == nullptr || path == nullptr) {
        const char* reason = devices == nullptr ? "the device table is not set up"
                             : si == nullptr    ? "the engine is not started (no system interface)"
                             : lists == nullptr ? "the partition table is not set up"
                                                : "no file name given";
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no partition matched to a scan-state file: %s", reason);
        return 0;
    }
    std::vector<common::state::AttachedDisk> disks;
    // Runs parallel to disks: both grow together, once per accepted disk, so match.disk indexes
    // either. It is not a device number: with device 0 absent and device 1 accepted, device 1 sits
    // at index 0.
    std::vector<std::vector<partition*>> entries;
    for (uint8_t dev = 0; dev < QV_MAX_DEVICES; ++dev) {
        qv_dev_info* device = devices[dev];
        if (device == nullptr) continue;
        common::state::AttachedDisk disk;
        disk.size = device->size;
        // A disk that is too small or gives no serial is skipped before either vector grows, which
        // keeps them in step. The size is tested first, so small disks are not asked for their
        // serial.
        if (disk.size <= common::state::kMinMatchDiskBytes || !disk_serial(si, device, disk.serial)) continue;
        std::vector<partition*> list = real_partitions(lists[dev]);
        for (partition* entry : list) {
            // Pushed in list order without skipping an entry, so match.partition is also the index
            // into the saved list of pointers.
            disk.partitions.push_back({entry->par_info.start, entry->par_info.length, file_system_of(entry->par_info)});
        }
        disks.push_back(std::move(disk));
        entries.push_back(std::move(list));
    }
    const common::state::Match match = common::state::match_partition(path, disks);
    if (!match.error.empty()) {
        QV_LOG(QV_LOG_READ, 0, hub::kModule, "%.200s", match.error.c_str());
        return 0;
    }
    // No match is an ordinary outcome, so it returns without a log line and without calling the
    // callback.
    if (!match.matched) return 0;
    // A file without a checksum still counts as a match; the log line and done = 0 in the notice
    // are what tell it apart.
    if (!match.checked) {
        QV_LOG(QV_LOG_READ, 1, hub::kModule, "%.200s carries no checksum (saved by another program): read unchecked",
               path);
    }
    // The notice names the partition: callers tell a match from its start
    // offset by it, since a partition at byte 0 matches with start 0.
    if (callback != nullptr) {
        // The notice lives on this stack frame, so a callback that needs it later must copy it.
        // Its object points at the hub's own partition entry, not at a copy.
        qv_info_to_ui info = {};
        info.code = QV_NOTICE_STATE_MATCH;
        info.done = match.checked ? 1 : 0;
        info.object = entries[match.disk][match.partition];
        callback(&info);
    }
    return match.start;
}
