// The raw operation table's instance functions: init, free and the
// found-file entries that differ from the framework's.
#include "raw_instance.h"

#include <string>

namespace {

constexpr const char* kModule = "rawcarve";

// The slot of a handle, or null with the log line the raw entries write.
qv_file_handle_slot* checked_slot(uint16_t handle, const char* function, int par, const char* tabs) {
    qv_file_handle_slot* slot = handle_slot(handle);
    if (slot == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, par, kModule, function, " error:  GET_INIT_INFO()  return  NULL !");
        return nullptr;
    }
    if (slot->entry == nullptr && (slot->state & 0x0F) == QV_SLOT_READING) {
        const std::string format = std::string(" error:  GET_HANDLE_INFO()  return ") + tabs + "%d or l_handle->df_urs %d !";
        qv_log_error_write(QV_LOG_MISSING, par, kModule, function, format.c_str(), handle & 0xFF, slot->state & 0x0F);
        return nullptr;
    }
    return slot;
}

}  // namespace

int qv_raw_init(par_info* par) {
    QvGuard guard("qv_raw_init");
    if (*qv_get_gold_sys_interface() == nullptr) {
        qv_log_error_write(QV_LOG_NOT_STARTED, 1, "ntfsvol", "qv_ntfs_init()",
                           "qv_g_sysinterface = qv_init_sys(); Not Executed !");
        return QV_MOUNT_FAILED;
    }
    return carve::raw_instance_for(par) != nullptr ? QV_MOUNTED : QV_MOUNT_FAILED;
}

void qv_free_ntfsvol(qv_file_system_init_info* inst) {
    QvGuard guard("qv_free_ntfsvol");
    if (inst == nullptr) return;
    auto* raw = reinterpret_cast<carve::RawInstance*>(inst);
    delete raw->serials;
    raw->serials = nullptr;
    free_instance_common(inst);
}

uint32_t qv_raw_write_df(uint16_t handle, const void*, uint32_t, uint64_t) {
    QvGuard guard("qv_raw_write_df");
    checked_slot(handle, "qv_raw_write_df()", 4, "\t\t\t\t\t\t\t\t\t\t");
    return 0;  // carved files are never written
}

void qv_raw_close_df(uint16_t handle) {
    QvGuard guard("qv_raw_close_df");
    if (checked_slot(handle, "qv_raw_close_df()", 1, "\t\t\t\t\t\t\t\t\t\t\t") == nullptr) return;
    qv_close_df(handle);
}
