// The engine's global ("gold") tables and their getters. The tables are
// zero at load, filled once by start-up and only read afterwards.
#include <cstring>

#include "devio.h"
#include "hub_internal.h"
#include "qv_abi_layout.h"  // the tables keep their slots

namespace {

qv_dev_info* l_dev[QV_MAX_DEVICES];
disk_partition* l_par[QV_MAX_DEVICES];
qv_partition_checker check_part_array[QV_TABLE_SIZE];
sys_interface* l_sys_interface[1];
list_check_file_system_t list_check_file_system;
filesys_array_t filesys_table;
proc_function_t proc_function;
qv_solution_function function_class[QV_FUNCTION_CLASSES];
qv_program_table* pragram_function[QV_PROGRAM_TABLES];
module_info module_table[QV_TABLE_SIZE];

// The volume list head is a static node linked to itself when empty.
volume_info volume_head = {&volume_head, &volume_head, {}, 0, 0};

}  // namespace

extern "C" {
QV_EXPORT uint32_t QV_MAX_BUFFER = 8192;
}

// The hub's own storage of QV_MAX_BUFFER, bound locally. A program that
// reads the variable directly gets a copy of it, and every module then uses
// that copy, while the configuration resolves the symbol in the hub itself:
// both addresses name the variable.
extern "C" uint32_t hub_own_max_buffer __attribute__((alias("QV_MAX_BUFFER"), visibility("hidden")));

namespace hub {
sys_interface* sys() { return l_sys_interface[0]; }

bool is_max_buffer(const void* address) {
    return address == static_cast<const void*>(&QV_MAX_BUFFER) ||
           address == static_cast<const void*>(&hub_own_max_buffer);
}
}  // namespace hub

namespace {

// Entry `dev` (its low byte) of a per-device table, or null with a logged
// reason: a number of 32 or more, or a table that start-up has not filled
// (`not_ready` says which start-up step has not run).
template <typename Record>
Record* device_entry(Record* const* table, uint32_t dev, const char* not_ready) {
    uint8_t number = static_cast<uint8_t>(dev);
    if (number >= QV_MAX_DEVICES) {
        QV_LOG(QV_LOG_DEVICE_LIMIT, 0, hub::kModule, "device %d does not exist: devices are numbered 0 to 31", number);
        return nullptr;
    }
    if (table[0] == nullptr) {
        QV_LOG(QV_LOG_NOT_STARTED, 0, hub::kModule, "device %d: %s", number, not_ready);
        return nullptr;
    }
    return table[number];
}

}  // namespace

extern "C" {

QV_EXPORT qv_dev_info** qv_get_gold_dev(void) { return l_dev; }
QV_EXPORT disk_partition** qv_get_gold_partiton(void) { return l_par; }
QV_EXPORT qv_partition_checker* qv_get_gold_check_part_array(void) { return check_part_array; }
QV_EXPORT sys_interface** qv_get_gold_sys_interface(void) { return l_sys_interface; }
QV_EXPORT list_check_file_system_t* qv_get_gold_list_check_file_system(void) { return &list_check_file_system; }
QV_EXPORT filesys_array_t* qv_get_gold_filesys(void) { return &filesys_table; }
QV_EXPORT proc_function_t* qv_get_gold_proc_function(void) { return &proc_function; }
QV_EXPORT qv_solution_function* qv_get_solution_function(void) { return function_class; }
QV_EXPORT qv_program_table** qv_get_pragram_function(void) { return pragram_function; }
QV_EXPORT module_info* qv_get_module_info(void) { return module_table; }
QV_EXPORT volume_info* qv_get_volumeinfo(void) { return &volume_head; }

QV_EXPORT qv_dev_info* qv_get_dev_info(uint32_t dev) {
    return device_entry(l_dev, dev, "the disks have not been probed yet");
}

QV_EXPORT disk_partition* qv_get_partition_info(uint32_t dev) {
    return device_entry(l_par, dev, "the partitions have not been listed yet");
}

QV_EXPORT qv_mount_record* qv_get_volume_handle(const char* path) {
    if (path != nullptr) {
        for (volume_info* v = volume_head.next; v != &volume_head; v = v->next) {
            if (std::strncmp(v->mount.name, path, sizeof v->mount.name) == 0) return &v->mount;
        }
    }
    QV_LOG(QV_LOG_NAME_NOT_FOUND, 0, hub::kModule, "no mounted volume named %.150s was found", path ? path : "(null)");
    return nullptr;
}

}  // extern "C"
