// Memory calls shared by every engine library: records allocated here may be
// freed by any other library.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "hub_internal.h"

extern "C" {

QV_EXPORT void* qv_malloc(uint32_t size) {
    if (size == 0) return nullptr;
    return std::calloc(1, size);
}

QV_EXPORT void* qv_re_malloc(void* block, uint32_t size) {
    if (size == 0) return nullptr;
    if (block == nullptr) return qv_malloc(size);
    size_t old_usable = malloc_usable_size(block);
    void* grown = std::realloc(block, size);
    if (grown == nullptr) return nullptr;  // the old block stays valid
    if (size > old_usable) {
        std::memset(static_cast<char*>(grown) + old_usable, 0, size - old_usable);
    }
    return grown;
}

QV_EXPORT void* qv_malloc_xxx(uint32_t size, const char* /*tag*/) { return qv_malloc(size); }

QV_EXPORT void qv_free(void* block) { std::free(block); }

}  // extern "C"
