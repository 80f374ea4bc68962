// The static system interface that the hub's start-up installs.
#include <cerrno>

#include "device_internal.h"

namespace devio {
namespace {

void* reserved_slot() { return nullptr; }
uint32_t reserved_handle_slot(qv_handle) { return 0; }

// The entries are matched to fields by position, so their order must follow the declaration of
// sys_table. Two entries of the same signature could be swapped without a compile error.
sys_table sys_services = {
    elapsed_ms, last_error, load_module, get_proc, get_module_name, thread_id, disk_free_space, device_io_control,
};

dev_attr_table attribute_services = {set_name, set_operate, get_operate};

dev_oper_table device_services = {
    create_device, open_file, file_size_of, seek_device, clear_file, dev_write, dev_read, close_device, sync_device,
};

// Also filled by position. The inner tables are static objects, so the pointers stored here hold
// for the life of the process.
sys_interface system_interface = {
    disk_name,           volume_name,          &sys_services, /* sys */
    &attribute_services,                                      /* dev_attr */
    &device_services,                                         /* dev_oper */
    reserved_slot,       size_by_name,         disk_length,   sector_size, reserved_handle_slot, dev_type, get_chs,
    drive_to_disk,       get_hd_serial_number,
};

}  // namespace
}  // namespace devio

extern "C" {

// The hub's slot and the return value are the same static table; calling again just stores the
// same pointer.
QV_EXPORT sys_interface* qv_init_sys(void) {
    *qv_get_gold_sys_interface() = &devio::system_interface;
    return &devio::system_interface;
}

// The caller owns the block and gives it back through qv_free_volume_disk_extents. Null means the
// allocation failed, which is logged here.
QV_EXPORT void* qv_malloc_volume_disk_extents(uint32_t size) {
    void* block = qv_malloc(size);
    if (block == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, devio::kModule, "no memory for %u bytes of volume extents", size);
    }
    return block;
}

QV_EXPORT void qv_free_volume_disk_extents(void* block) {
    if (block != nullptr) qv_free(block);
}

}  // extern "C"
