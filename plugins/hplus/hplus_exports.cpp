// The plug-in's tables: one file-system table per type (HFS+, HFSX) and
// the recovery method table.
#include "hplus_volume.h"

namespace hplus {
namespace {

// The probe accepts both types, so its code is compared with Type: an HFSX volume (12) gets 0 from
// the HFS+ table's check.
template <uint32_t Type>
int typed_check(uint8_t dev, uint64_t offset) {
    uint32_t found = 0;
    return probe_hfsplus_volume(dev, offset, &found) == 1 && found == Type ? 1 : 0;
}

int scan_method(void* inst, void* request) {
    return qv_hfsplus_log_and_normal_scan_file(static_cast<qv_file_system_init_info*>(inst),
                                               static_cast<scan_request*>(request));
}

// The two tables differ only in type and check; members not set here stay zero or null.
template <uint32_t Type>
filesys make_table() {
    filesys table = {};
    table.type = Type;
    table.check = typed_check<Type>;
    table.mount = qv_hfsplus_init;
    table.get_init_data = qv_get_file_system_init_info;
    table.scan = qv_hfsplus_log_and_normal_scan_file;
    table.release = qv_free_hplusvol;
    // The caller owns the returned list and frees it with qv_hfsplus_free_dir_entry_data. Null
    // means an empty folder as well as a failed lookup.
    table.folder_contents = [](qv_file_system_init_info* inst, uint64_t folder_id) -> void* {
        return qv_hfsplus_get_dir_entry_data(inst, folder_id);
    };
    return table;
}

filesys hfsp_table = make_table<kTypeHfsPlus>();
filesys hfsx_table = make_table<kTypeHfsx>();

// Index 3 (the deep scan) is written by the hub; index 4 restores a saved
// scan.
qv_method_table recovery_table = {{scan_method, scan_method, nullptr, nullptr, qv_backup_recovery_file}};

}  // namespace

// Any code other than kTypeHfsx, unknown ones included, gets the HFS+ table.
filesys* methods_for_type(uint32_t type) { return type == kTypeHfsx ? &hfsx_table : &hfsp_table; }

}  // namespace hplus

// The table has static storage and is shared by all callers, so it must not be freed.
filesys* qv_init_hfsp(qv_config_entry*) {
    QvGuard guard("qv_init_hfsp");
    return &hplus::hfsp_table;
}
filesys* qv_init_hfsx(qv_config_entry*) {
    QvGuard guard("qv_init_hfsx");
    return &hplus::hfsx_table;
}
// Returned writable, since the hub fills in index 3.
qv_method_table* hfsp_recovery_scheme(void*) {
    QvGuard guard("hfsp_recovery_scheme");
    return &hplus::recovery_table;
}
