// The FAT as an allocation map for the framework's bitmap builder.
#include "fat_allocation.h"

#include <algorithm>
#include <array>
#include <cinttypes>

#include "byte_reader.h"
#include "fat_volume.h"

namespace fat {

// Turns the on-disk FAT into free and used reports for a bitmap sink. The offset function and the
// entry decoder hold the packing rules of the three entry widths; the batch loop sizes each read
// with them, fetches the bytes through a reader it is handed and reports what they say. The
// instance hook supplies a reader over the first FAT, so the loop itself knows nothing of devices.
// Clusters whose entries cannot be read come out as used.
uint64_t fat_entry_offset(uint32_t type, uint64_t entry) {
    switch (type) {
        case kTypeFat12: return entry * 3 / 2;
        case kTypeFat16: return entry * 2;
        default: return entry * 4;
    }
}

uint32_t fat_entry_at(uint32_t type, std::span<const std::byte> bytes, uint64_t first, uint64_t entry) {
    // Each offset is rounded down to a whole byte before the subtraction, so FAT12 needs the real
    // `first` and not just a distance: entry 2 seen from first 1 is byte 3 - 1 = 2, where a
    // distance of 1 would give 1 * 3 / 2 = 1.
    const size_t at = static_cast<size_t>(fat_entry_offset(type, entry) - fat_entry_offset(type, first));
    switch (type) {
        case kTypeFat12: {
            // Two entries share three bytes: an even entry takes the low 12
            // bits, an odd one the high 12 bits of the little-endian triple.
            const uint32_t pair = common::le16(bytes, at);
            return (entry & 1) != 0 ? pair >> 4 : pair & 0x0FFF;
        }
        case kTypeFat16: return common::le16(bytes, at);
        default: return common::le32(bytes, at) & 0x0FFFFFFF;
    }
}

namespace {

// Entries per read: a FAT32 batch fills 1 KiB, a FAT12/16 batch at most 768.
uint32_t batch_entries(uint32_t type) { return type == kTypeFat32 ? 256 : 512; }

// Bytes that hold entries first .. first + count - 1 (count > 0).
uint32_t batch_bytes(uint32_t type, uint64_t first, uint32_t count) {
    if (type == kTypeFat12) {
        // The end is measured from the last entry, which always lies within two bytes of its
        // offset. Taking the offset of the entry after it would cut a byte: entry 0 alone needs 2
        // bytes, but entry 1 starts at 3 / 2 = 1.
        return static_cast<uint32_t>(fat_entry_offset(type, first + count - 1) + 2 - fat_entry_offset(type, first));
    }
    return static_cast<uint32_t>(fat_entry_offset(type, first + count) - fat_entry_offset(type, first));
}

}  // namespace

void decode_fat_allocation(uint32_t type, uint64_t first_unit, uint64_t unit_count, const FatBytesReader& read,
                           const qv_run_sink& sink) {
    std::array<std::byte, 1024> batch{};
    const uint64_t end = first_unit + unit_count;
    for (uint64_t first = first_unit; first < end;) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(batch_entries(type), end - first));
        const std::span<std::byte> bytes(batch.data(), batch_bytes(type, first, count));
        if (!read(fat_entry_offset(type, first), bytes)) {
            // One call stands for the whole batch, as add_used carries no cluster number. The loop
            // then goes on with the next batch.
            sink.add_used(sink.context);
        } else {
            for (uint64_t entry = first; entry < first + count; ++entry) {
                if (entry >= 2 && fat_entry_at(type, bytes, first, entry) == 0) {
                    sink.add_free(sink.context, entry, 1);
                } else {
                    sink.add_used(sink.context);
                }
            }
        }
        first += count;
    }
}

void decode_instance_allocation(qv_file_system_init_info* inst, uint64_t first_unit, uint64_t unit_count,
                                const qv_run_sink* sink) {
    const Geometry* g = geometry_of(inst);
    if (g == nullptr || sink == nullptr) return;
    const FatBytesReader read = [inst, g](uint64_t fat_byte, std::span<std::byte> out) {
        uint64_t offset = 0;
        const auto size = static_cast<uint32_t>(out.size());
        // A sum that wraps past 64 bits would read from the wrong place, so it counts as a failed
        // read, as does a short one.
        if (__builtin_add_overflow(g->reserved_bytes, fat_byte, &offset) ||
            read_partition(inst, offset, out.data(), size, "decode_instance_allocation()") != size) {
            QV_LOG(QV_LOG_READ, 1, kModule,
                   "FAT bytes %" PRIu64 "..+%" PRIu32 " of the partition at %" PRIu64
                   " on device %u cannot be read; their clusters are taken as used",
                   fat_byte, size, inst->partition->start, inst->partition->dev);
            return false;
        }
        return true;
    };
    decode_fat_allocation(g->type, first_unit, unit_count, read, *sink);
}

}  // namespace fat
