// Tests shared by several kinds.
#include "carve_kind.h"

namespace carve {

int size_by_declared(const uint8_t*, uint32_t window_size, CarveFile* file) {
    // The current block holds bytes size .. size + block - 1 of the file.
    if (file->declared_size == 0 || file->size + window_size / 2 < file->declared_size) return 1;
    file->data_end = file->declared_size;
    return 2;
}

}  // namespace carve
