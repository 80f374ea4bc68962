// The fault report: which module the faulting instruction belongs to, the
// user interface's fault callback, and the final close of the log.
#include <string.h>

#include "hub_internal.h"

namespace {

qv_info_to_ui fault_record;
qv_ui_callback fault_callback;

bool inside(const module_info& module, uintptr_t address) {
    auto base = reinterpret_cast<uintptr_t>(module.base);
    return module.base != nullptr && base < address && address < base + module.size;
}

}  // namespace

extern "C" {

QV_EXPORT int qv_exception_access_violation(qv_exception_info* info, const char* guard) {
    if (info != nullptr) {
        qv_log_error_write(QV_LOG_FAULT, 255, hub::kModule, guard, "signal %d (%s), data address %p",
                           info->signal_number, strsignal(info->signal_number), info->data_address);
    }
    qv_matching_module_information(info ? info->instruction_address : nullptr, guard);
    return 1;
}

QV_EXPORT void qv_matching_module_information(void* address, const char* guard) {
    if (address == nullptr) {
        QV_LOG(QV_LOG_UNUSUAL, 2, hub::kModule,
               "a fault was reported without an instruction address: no module looked up");
        return;
    }
    const module_info* modules = qv_get_module_info();
    auto fault = reinterpret_cast<uintptr_t>(address);
    const module_info* owner = nullptr;
    for (int n = 0; n < QV_TABLE_SIZE && owner == nullptr; ++n) {
        if (inside(modules[n], fault)) owner = &modules[n];
    }
    // The fault record's function text is the guard that faulted and its
    // module the module that holds the address, not the place writing it.
    if (owner != nullptr) {
        qv_log_error_write(QV_LOG_FAULT, 255, owner->path, guard,
                           "fault at address %p, inside this module (loaded at %p)", address, owner->base);
    } else {
        qv_log_error_write(QV_LOG_FAULT, 255, hub::kModule, guard, "fault at address %p, outside every loaded module",
                           address);
        for (int n = 0; n < QV_TABLE_SIZE; ++n) {
            if (modules[n].base == nullptr) continue;
            QV_LOG(QV_LOG_FAULT, 255, modules[n].path, "module loaded at %p", modules[n].base);
        }
    }
    if (fault_callback != nullptr) fault_callback(&fault_record);
    qv_exit_log();
}

QV_EXPORT qv_ui_callback qv_registered_exception_callback(qv_ui_callback callback, uintptr_t user) {
    fault_record.user = user;
    fault_record.code = static_cast<uint8_t>((fault_record.code & 0x0F) | (QV_NOTICE_FAULT << 4));
    fault_callback = callback;
    return callback;
}

}  // extern "C"
