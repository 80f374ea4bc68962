// The plug-in's tables: one file-system table per FAT type and the method
// tables the dispatcher calls.
#include "fat_volume.h"

namespace fat {
namespace {

// Hands out one file-system table per FAT type and one method table per operation. All of them are
// static objects, so each call returns the same pointer, which the caller must not free.
// make_table fills the three file-system tables with the same functions; only the type number and
// the check differ. typed_check runs the common probe and accepts nothing but its own type, so a
// FAT16 volume is turned down by the FAT12 and FAT32 tables.
template <uint32_t Type>
int typed_check(uint8_t dev, uint64_t offset) {
    uint32_t found = 0;
    return probe_fat_volume(dev, offset, &found) == 1 && found == Type ? 1 : 0;
}

// Adapts the scan to the dispatcher's untyped slots. The casts hold only if the caller passes the
// instance first and the scan_request second.
int quick_scan_method(void* inst, void* request) {
    return qv_fat_scan_file_fast(static_cast<qv_file_system_init_info*>(inst), static_cast<scan_request*>(request));
}

template <uint32_t Type>
filesys make_table() {
    filesys table = {};
    table.type = Type;
    table.check = typed_check<Type>;
    table.mount = qv_fat_init;
    table.get_init_data = qv_get_file_system_init_info;
    table.scan = qv_fat_scan_file_fast;
    table.folder_contents = qv_fat_get_dir_entry_data;
    table.release = qv_free_fatvol;
    return table;
}

filesys fat12_table = make_table<kTypeFat12>();
filesys fat16_table = make_table<kTypeFat16>();
filesys fat32_table = make_table<kTypeFat32>();

// The hub writes the shared deep-scan method into the recovery table (index
// 3); index 4 restores a saved scan.
qv_method_table recovery_table = {{quick_scan_method, nullptr, nullptr, nullptr, qv_backup_recovery_file}};
qv_method_table resize_table = {};
qv_method_table format_table = {};
qv_method_table move_table = {};

}  // namespace

// Any value other than the FAT12 and FAT16 constants gets the FAT32 table, so the result is never
// null.
filesys* methods_for_type(uint32_t type) {
    switch (type) {
        case kTypeFat12: return &fat12_table;
        case kTypeFat16: return &fat16_table;
        default: return &fat32_table;
    }
}

}  // namespace fat

filesys* qv_init_fat12(qv_config_entry*) {
    QvGuard guard("qv_init_fat12");
    return &fat::fat12_table;
}
filesys* qv_init_fat16(qv_config_entry*) {
    QvGuard guard("qv_init_fat16");
    return &fat::fat16_table;
}
filesys* qv_init_fat32(qv_config_entry*) {
    QvGuard guard("qv_init_fat32");
    return &fat::fat32_table;
}
qv_method_table* fat_recovery_scheme(void*) {
    QvGuard guard("fat_recovery_scheme");
    return &fat::recovery_table;
}
qv_method_table* fat_resize_scheme(void*) {
    QvGuard guard("fat_resize_scheme");
    return &fat::resize_table;
}
qv_method_table* fat_format_scheme(void*) {
    QvGuard guard("fat_format_scheme");
    return &fat::format_table;
}
qv_method_table* fat_move_scheme(void*) {
    QvGuard guard("fat_move_scheme");
    return &fat::move_table;
}
