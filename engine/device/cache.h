// The write-back cache block of a device. The ring of a device is reached
// through dev_data.ring (the anchor); its search order starts at the anchor
// and follows the prev links, so the anchor is visited first and the most
// recently linked block second.
#pragma once

#include <cstdint>

#include "corehub.h"

struct qv_cache_block {
    qv_cache_block* next;
    qv_cache_block* prev;
    uint8_t kind;     // always 1
    uint32_t length;  // bytes of data held
    uint64_t start;   // device byte offset of the first byte
    uint8_t keep;     // 1 = never chosen for eviction
    uint8_t dirty;    // 1 = data not yet written to the device
    uint8_t forced;   // 1 = written back at every flush, even when clean
    // `length` bytes of data follow the header in the same allocation.
};

namespace devio {

inline constexpr uint8_t kCacheBlockKind = 1;
// While a device's dev_buf_size is below this, new blocks are added;
// at or above it, a block is recycled.
inline constexpr uint32_t kCacheLimit = 4u * 1024u * 1024u;

inline uint8_t* cache_data(qv_cache_block* block) { return reinterpret_cast<uint8_t*>(block) + sizeof(qv_cache_block); }

inline uint64_t cache_end(const qv_cache_block* block) { return block->start + block->length; }

}  // namespace devio
