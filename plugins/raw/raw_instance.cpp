// The raw operation table's instance functions: init, free and the
// found-file entries that differ from the framework's.
#include "raw_instance.h"

namespace {

constexpr const char* kModule = "rawcarve";

// The slot of a handle, or null, logged (at `level`) with what is then not
// done (`not_done`, e.g. "nothing written").
qv_file_handle_slot* checked_slot(uint16_t handle, int level, const char* not_done) {
    qv_file_handle_slot* slot = handle_slot(handle);
    if (slot == nullptr) {
        QV_LOG(QV_LOG_MISSING, level, kModule, "found-file handle %#x is not open: %s", static_cast<unsigned>(handle),
               not_done);
        return nullptr;
    }
    if (slot->entry == nullptr && (slot->state & 0x0F) == QV_SLOT_READING) {
        QV_LOG(QV_LOG_MISSING, level, kModule, "found-file handle %#x is marked as reading but holds no file: %s",
               static_cast<unsigned>(handle), not_done);
        return nullptr;
    }
    return slot;
}

}  // namespace

int qv_raw_init(par_info* par) {
    QvGuard guard("qv_raw_init");
    if (*qv_get_gold_sys_interface() == nullptr) {
        QV_LOG(QV_LOG_NOT_STARTED, 1, kModule,
               "the engine is not started (no system interface): raw partition not mounted");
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
    checked_slot(handle, 4, "nothing written");
    return 0;  // carved files are never written
}

void qv_raw_close_df(uint16_t handle) {
    QvGuard guard("qv_raw_close_df");
    if (checked_slot(handle, 1, "not closed") == nullptr) return;
    qv_close_df(handle);
}
