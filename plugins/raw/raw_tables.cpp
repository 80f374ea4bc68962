// The carving plug-in's tables, and the hooks of the volume framework
// copy it carries.
#include "bitmap_oper.h"
#include "rawcarve.h"
#include "volfw.h"

// Carved files have no folder of their own; the tree's root id is 0.
extern "C" const uint64_t volfw_root_id = 0;

uint64_t volfw_first_fat_offset(const qv_file_system_init_info*) { return 0; }

uint32_t qv_hfsplus_get_bitmap(qv_file_system_init_info*, void*, uint32_t, uint64_t) { return 0; }

namespace {

filesys raw_table = {
    QV_FS_RAW,                     // type code
    nullptr,                       // the check is named in the configuration
    nullptr,                       // mount: comes with the deep scan
    qv_get_file_system_init_info,  // the instance of a partition, if any
};

qv_method_table raw_methods = {};

}  // namespace

extern "C" QV_EXPORT filesys* qv_init_raw(qv_config_entry*) {
    QvGuard guard("qv_init_raw");
    return &raw_table;
}

extern "C" QV_EXPORT qv_method_table* raw_recovery_scheme(void*) {
    QvGuard guard("raw_recovery_scheme");
    raw_methods = {};
    return &raw_methods;
}
