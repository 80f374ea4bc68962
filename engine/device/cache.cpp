// The per-device write-back cache: a ring of byte ranges of the device,
// anchored at dev_data.ring and searched from the anchor along the prev links.
// Blocks of one device never overlap: a write first merges into or replaces
// the blocks it touches, and only the remainder becomes a new block.
#include <algorithm>
#include <cstring>

#include "cache.h"
#include "device_internal.h"

namespace devio {
namespace {

struct BlockFlags {
    uint8_t keep;
    uint8_t dirty;
    uint8_t forced;
};

size_t ring_size(const qv_dev_data& cache) {
    size_t count = 0;
    if (qv_cache_block* block = cache.ring) {
        do {
            ++count;
            block = block->prev;
        } while (block != cache.ring);
    }
    return count;
}

// Unlinking the anchor makes the next block in search order the anchor.
void unlink_block(qv_dev_data& cache, qv_cache_block* block) {
    if (block->next == block) {
        cache.ring = nullptr;
    } else {
        block->prev->next = block->next;
        block->next->prev = block->prev;
        if (cache.ring == block) cache.ring = block->prev;
    }
    block->next = block->prev = block;
}

// Links the block just before the anchor (in next order): the second block
// the search visits. In an empty ring it becomes the anchor.
void link_recent(qv_dev_data& cache, qv_cache_block* block) {
    qv_cache_block* anchor = cache.ring;
    if (anchor == nullptr) {
        block->next = block->prev = block;
        cache.ring = block;
        return;
    }
    block->next = anchor;
    block->prev = anchor->prev;
    anchor->prev->next = block;
    anchor->prev = block;
}

void move_to_recent(qv_dev_data& cache, qv_cache_block* block) {
    unlink_block(cache, block);
    link_recent(cache, block);
}

void free_block(qv_dev_data& cache, qv_cache_block* block) {
    unlink_block(cache, block);
    cache.dev_buf_size -= block->length;
    qv_free(block);
}

void fill_block(qv_cache_block* block, uint64_t offset, uint32_t length, const uint8_t* data, BlockFlags flags) {
    block->kind = kCacheBlockKind;
    block->start = offset;
    block->length = length;
    block->keep = flags.keep;
    block->dirty = flags.dirty;
    block->forced = flags.forced;
    std::memcpy(cache_data(block), data, length);
}

bool write_back(qv_dev_info* dev, qv_cache_block* block) {
    uint32_t written = device_write(dev, cache_data(block), block->length, block->start);
    if (written != block->length) {
        QV_LOG(QV_LOG_WRITE, 0, kModule, "device %d: only %u of %u cached bytes at %llu were written back", dev->number,
               written, block->length, static_cast<unsigned long long>(block->start));
        return false;
    }
    block->dirty = 0;
    return true;
}

qv_cache_block* first_evictable(const qv_dev_data& cache) {
    qv_cache_block* block = cache.ring;
    do {
        if (block->keep == 0) return block;
        block = block->prev;
    } while (block != cache.ring);
    return nullptr;
}

// Data the cache cannot hold goes straight to the device, so it is never
// dropped: the result is the bytes the device took.
uint32_t write_uncached(qv_dev_info* dev, const uint8_t* data, uint32_t length, uint64_t offset, const char* why) {
    QV_LOG(QV_LOG_UNUSUAL, 0, kModule, "device %d: %s: %u bytes at %llu written to the device", dev->number, why,
           length, static_cast<unsigned long long>(offset));
    uint32_t written = device_write(dev, data, length, offset);
    if (written != length) {
        QV_LOG(QV_LOG_WRITE, 0, kModule, "device %d: only %u of %u bytes at %llu were written", dev->number, written,
               length, static_cast<unsigned long long>(offset));
    }
    return written;
}

// Adds a block, recycling one when the cache has reached its limit. Returns
// the bytes taken: length, or 0 when nothing could be added.
uint32_t add_block(qv_dev_info* dev, const uint8_t* data, uint32_t length, uint64_t offset, BlockFlags flags) {
    qv_dev_data& cache = dev->dev_data;
    if (length == 0) {
        QV_LOG(QV_LOG_UNUSUAL, 0, kModule, "device %d: nothing to cache: a write of 0 bytes at %llu", dev->number,
               static_cast<unsigned long long>(offset));
        return 0;
    }
    // dev_buf_size and a block's allocation size are 32-bit.
    if (uint64_t{length} + sizeof(qv_cache_block) + cache.dev_buf_size > UINT32_MAX) {
        return write_uncached(dev, data, length, offset, "block too large for the cache");
    }
    for (;;) {
        if (cache.ring == nullptr || cache.dev_buf_size < kCacheLimit) {
            auto* block = static_cast<qv_cache_block*>(qv_malloc(sizeof(qv_cache_block) + length));
            if (block == nullptr) {
                QV_LOG(QV_LOG_MISSING, 0, kModule,
                       "device %d: no memory for a cache block: %u bytes at %llu not written", dev->number, length,
                       static_cast<unsigned long long>(offset));
                return 0;
            }
            fill_block(block, offset, length, data, flags);
            link_recent(cache, block);
            cache.dev_buf_size += length;
            return length;
        }
        qv_cache_block* victim = first_evictable(cache);
        if (victim == nullptr) return write_uncached(dev, data, length, offset, "every cache block is kept");
        if ((victim->dirty || victim->forced) && !write_back(dev, victim)) return 0;
        if (victim->length < length) {
            free_block(cache, victim);
            continue;
        }
        unlink_block(cache, victim);
        cache.dev_buf_size -= victim->length;
        if (victim->length > length) {
            // Shrink the allocation so the memory held follows dev_buf_size.
            if (void* smaller = qv_re_malloc(victim, sizeof(qv_cache_block) + length)) {
                victim = static_cast<qv_cache_block*>(smaller);
            }
        }
        fill_block(victim, offset, length, data, flags);
        link_recent(cache, victim);
        cache.dev_buf_size += length;
        return length;
    }
}

}  // namespace

CacheRest cache_read(qv_dev_info* dev, uint8_t* buffer, uint32_t length, uint64_t offset) {
    qv_dev_data& cache = dev->dev_data;
    CacheRest rest{0, buffer, length, offset};
    if (cache.ring == nullptr || length == 0) return rest;
    uint64_t end = offset + length;
    qv_cache_block* block = cache.ring;
    do {
        uint64_t start = block->start;
        uint64_t block_end = cache_end(block);
        if (offset < block_end && end > start) {
            const uint8_t* data = cache_data(block);
            if (offset >= start && end <= block_end) {
                std::memcpy(buffer, data + (offset - start), length);
                rest.served = length;
                rest.length = 0;
            } else if (offset < start && end <= block_end) {
                // The block holds the tail; the device supplies the head.
                rest.served = static_cast<uint32_t>(end - start);
                std::memcpy(buffer + (start - offset), data, rest.served);
                rest.length = length - rest.served;
            } else if (offset >= start) {
                // The block holds the head; the device supplies the tail.
                rest.served = static_cast<uint32_t>(block_end - offset);
                std::memcpy(buffer, data + (offset - start), rest.served);
                rest.buffer += rest.served;
                rest.offset += rest.served;
                rest.length -= rest.served;
            } else {
                return rest;  // the block lies inside the request: the device supplies it all
            }
            move_to_recent(cache, block);
            return rest;
        }
        block = block->prev;
    } while (block != cache.ring);
    return rest;
}

void cache_overlay(qv_dev_info* dev, uint8_t* buffer, uint32_t length, uint64_t offset) {
    qv_dev_data& cache = dev->dev_data;
    if (cache.ring == nullptr || length == 0) return;
    uint64_t end = offset + length;
    qv_cache_block* block = cache.ring;
    do {
        uint64_t from = std::max(offset, block->start);
        uint64_t to = std::min(end, cache_end(block));
        if (from < to) std::memcpy(buffer + (from - offset), cache_data(block) + (from - block->start), to - from);
        block = block->prev;
    } while (block != cache.ring);
}

uint32_t cache_write(qv_dev_info* dev, const uint8_t* data, uint32_t length, uint64_t offset) {
    qv_dev_data& cache = dev->dev_data;
    BlockFlags remembered{0, 1, 0};
    uint32_t taken = 0;
    qv_cache_block* block = cache.ring;
    for (size_t visits = length != 0 ? ring_size(cache) : 0; visits > 0; --visits) {
        qv_cache_block* following = block->prev;  // taken first: the block may be freed
        uint64_t end = offset + length;
        uint64_t start = block->start;
        uint64_t block_end = cache_end(block);
        if (offset < block_end && end > start) {
            uint8_t* cached = cache_data(block);
            if (offset >= start && end <= block_end) {
                std::memcpy(cached + (offset - start), data, length);
                block->dirty = 1;
                return taken + length;
            }
            if (offset <= start && end >= block_end) {
                // The request covers the block: write it back and drop it.
                if ((block->dirty || block->forced) && !write_back(dev, block)) return taken;
                remembered.keep |= block->keep;
                remembered.forced |= block->forced;
                free_block(cache, block);
            } else if (offset < start) {
                uint32_t tail = static_cast<uint32_t>(end - start);
                std::memcpy(cached, data + (start - offset), tail);
                block->dirty = 1;
                taken += tail;
                length -= tail;
            } else {
                uint32_t head = static_cast<uint32_t>(block_end - offset);
                std::memcpy(cached + (offset - start), data, head);
                block->dirty = 1;
                taken += head;
                data += head;
                offset += head;
                length -= head;
            }
        }
        block = following;
    }
    BlockFlags flags{
        static_cast<uint8_t>(remembered.keep || (dev->flags & QV_DEV_CACHE_KEEP) != 0),
        1,
        static_cast<uint8_t>(remembered.forced || (dev->flags & QV_DEV_FORCED) != 0),
    };
    return taken + add_block(dev, data, length, offset, flags);
}

bool cache_flush(qv_dev_info* dev) {
    qv_dev_data& cache = dev->dev_data;
    if (cache.ring == nullptr) return true;
    qv_cache_block* block = cache.ring;
    do {
        if ((block->dirty || block->forced) && !write_back(dev, block)) return false;
        block = block->prev;
    } while (block != cache.ring);
    return true;
}

}  // namespace devio
