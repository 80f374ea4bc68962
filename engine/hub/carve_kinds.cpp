// The front end's narrowing of the carver's file kinds for this run.
#include <cstring>
#include <mutex>
#include <string>

#include "corehub.h"

namespace {

std::mutex kinds_mutex;
std::string kinds;

}  // namespace

extern "C" {

QV_EXPORT void qv_set_carve_kinds(const char* extensions) {
    std::lock_guard<std::mutex> hold(kinds_mutex);
    kinds = extensions != nullptr ? extensions : "";
}

QV_EXPORT uint32_t qv_get_carve_kinds(char* buffer, uint32_t size) {
    std::lock_guard<std::mutex> hold(kinds_mutex);
    const auto length = static_cast<uint32_t>(kinds.size());
    if (buffer != nullptr && size > length) std::memcpy(buffer, kinds.c_str(), length + 1);
    return length;
}

}  // extern "C"
