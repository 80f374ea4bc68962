// The static system interface that the hub's start-up installs.
#include <cerrno>

#include "device_internal.h"

namespace devio {
namespace {

void* reserved_slot() { return nullptr; }
uint32_t reserved_handle_slot(qv_handle) { return 0; }

sys_table sys_services = {
    elapsed_ms, last_error, load_module, get_proc, get_module_name, thread_id, nullptr, nullptr,
};

dev_attr_table attribute_services = {nullptr, nullptr, nullptr};

dev_oper_table device_services = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr};

sys_interface system_interface = {
    nullptr,             /* disk_name */
    nullptr,             /* volume_name */
    &sys_services,       /* sys */
    &attribute_services, /* dev_attr */
    &device_services,    /* dev_oper */
    reserved_slot,
    nullptr, /* size_by_name */
    nullptr, /* disk_length */
    nullptr, /* sector_size */
    reserved_handle_slot,
    nullptr, /* dev_type */
    nullptr, /* get_chs */
    nullptr, /* drive_to_disk */
    nullptr, /* get_hd_serial_number */
};

}  // namespace
}  // namespace devio

extern "C" {

QV_EXPORT sys_interface* qv_init_sys(void) {
    *qv_get_gold_sys_interface() = &devio::system_interface;
    return &devio::system_interface;
}

QV_EXPORT void* qv_malloc_volume_disk_extents(uint32_t size) {
    void* block = qv_malloc(size);
    if (block == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, devio::kModule, "qv_malloc_volume_disk_extents()",
                           "qv_malloc() fail, ErrorCode = %d", errno);
    }
    return block;
}

QV_EXPORT void qv_free_volume_disk_extents(void* block) {
    if (block != nullptr) qv_free(block);
}

}  // extern "C"
