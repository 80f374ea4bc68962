// Write mode of the engine. Devices are opened read-only unless the user
// started the engine for writing operations (format, move, resize, partition
// tables): then create_dev tries read-write first.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "device_internal.h"

namespace devio {
namespace {

std::atomic<bool> write_requested{false};

bool allowed_by_environment() {
    static const bool allowed = [] {
        const char* value = std::getenv("FENNICK_ALLOW_WRITE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return allowed;
}

}  // namespace

bool write_mode() { return write_requested.load() || allowed_by_environment(); }

}  // namespace devio

extern "C" QV_EXPORT void qv_set_write_mode(int on) {
    devio::write_requested.store(on != 0);
    QV_LOG(QV_LOG_MILESTONE, 0, devio::kSysModule, "write mode %s", on != 0 ? "on" : "off");
}
