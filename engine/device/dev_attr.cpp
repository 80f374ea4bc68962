// Record attributes: the name and the I/O mode of a device record.
#include <cstring>

#include "device_internal.h"

namespace devio {
namespace {

constexpr const char* kNullAddress = "The input address is NULL";

}  // namespace

void set_name(qv_dev_info* dev, const char* path) {
    if (dev == nullptr || path == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kSysModule, "qv_set_name_win()", "%s", kNullAddress);
        return;
    }
    size_t length = strnlen(path, sizeof dev->name);
    if (length >= sizeof dev->name) return;  // too long for the record: keep the old name
    std::memset(dev->name, 0, sizeof dev->name);
    std::memcpy(dev->name, path, length);
}

void set_operate(qv_dev_info* dev, uint32_t mode) {
    if (dev == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kSysModule, "qv_set_operate_win()", "%s", kNullAddress);
        return;
    }
    dev->operate = mode;
}

uint32_t get_operate(qv_dev_info* dev) {
    if (dev == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kSysModule, "qv_get_operate_win()", "%s", kNullAddress);
        return 0;
    }
    return dev->operate;
}

}  // namespace devio
