// Record attributes: the name and the I/O mode of a device record.
#include <cstring>

#include "device_internal.h"

namespace devio {

void set_name(qv_dev_info* dev, const char* path) {
    if (dev == nullptr || path == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kSysModule, "no device record or no name given: name not set");
        return;
    }
    size_t length = strnlen(path, sizeof dev->name);
    if (length >= sizeof dev->name) return;  // too long for the record: keep the old name
    std::memset(dev->name, 0, sizeof dev->name);
    std::memcpy(dev->name, path, length);
}

void set_operate(qv_dev_info* dev, uint32_t mode) {
    if (dev == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kSysModule, "no device record given: I/O mode %u not set", mode);
        return;
    }
    dev->operate = mode;
}

uint32_t get_operate(qv_dev_info* dev) {
    if (dev == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kSysModule, "no device record given: I/O mode not answered");
        return 0;
    }
    return dev->operate;
}

}  // namespace devio
