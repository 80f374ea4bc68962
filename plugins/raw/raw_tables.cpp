// The carving plug-in's tables and its instances.
#include <mutex>
#include <new>

#include "raw_instance.h"
#include "rawcarve.h"
#include "volfw.h"

namespace {

filesys make_raw_table() {
    filesys table = {};
    table.type = QV_FS_RAW;  // the check is named in the configuration
    table.mount = qv_raw_init;
    table.get_init_data = qv_get_file_system_init_info;
    table.release = qv_free_ntfsvol;
    return table;
}

filesys raw_table = make_raw_table();
qv_method_table raw_methods = {};
std::mutex setup_mutex;

}  // namespace

namespace carve {

qv_file_system_init_info* raw_instance_for(par_info* par) {
    if (par == nullptr || par->par_volume == nullptr) return nullptr;
    qv_file_system_init_info* inst = create_instance(par, &raw_table, sizeof(RawInstance));
    if (inst == nullptr) return nullptr;
    std::lock_guard<std::mutex> hold(setup_mutex);
    auto* raw = reinterpret_cast<RawInstance*>(inst);
    if (raw->serials != nullptr) return inst;
    raw->serials = new (std::nothrow) SerialTable;
    if (raw->serials == nullptr) return nullptr;
    // Units are sectors for a raw partition; a file system's raw instance
    // only keeps serial numbers.
    const uint32_t shift = par->par_volume->unit_shift;
    inst->unit_shift = shift;
    inst->block_size = shift < 32 ? 1u << shift : 0;
    // Carved files have no folder of their own: the root's id is 0, and
    // units count from the start of the partition. A raw partition keeps
    // no allocation map.
    inst->hooks = qv_volume_hooks{};
    inst->ops.create = qv_create_df;
    inst->ops.seek = [](uint16_t, uint64_t) -> uint32_t { return 0; };
    inst->ops.read = qv_read_df;
    inst->ops.write = qv_raw_write_df;
    inst->ops.close = qv_raw_close_df;
    return inst;
}

}  // namespace carve

extern "C" QV_EXPORT filesys* qv_init_raw(qv_config_entry*) {
    QvGuard guard("qv_init_raw");
    return &raw_table;
}

extern "C" QV_EXPORT qv_method_table* raw_recovery_scheme(void*) {
    QvGuard guard("raw_recovery_scheme");
    raw_methods = {};
    raw_methods.method[QV_METHOD_DEEP_SCAN] = qv_raw_deep_scan;
    raw_methods.method[QV_METHOD_RESTORE] = qv_backup_recovery_file;
    return &raw_methods;
}
