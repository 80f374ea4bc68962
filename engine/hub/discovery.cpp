// Disk, volume and partition discovery.
#include "devio.h"
#include "hub_internal.h"

extern "C" {

QV_EXPORT void qv_init_hd(void) {
    if (hub::sys() == nullptr) {
        qv_log_error_write(QV_LOG_NOT_STARTED, 0, hub::kModule, "qv_init_hd()",
                           "qv_g_sysinterface = qv_init_sys(); Not Executed !");
        return;
    }
    // The device layer does not yet offer disk services: no disk is probed.
}

QV_EXPORT void qv_init_partitions(void) {
    if (hub::sys() == nullptr) {
        qv_log_error_write(QV_LOG_NOT_STARTED, 0, hub::kModule, "qv_init_partitions()",
                           "qv_g_sysinterface = qv_init_sys(); Not Executed !");
        return;
    }
}

}  // extern "C"
