// The HFS+ allocation file for the framework's bitmap builder.
#include "hplus_allocation.h"

#include <cinttypes>
#include <vector>

#include "hplus_volume.h"

namespace hplus {
namespace {

// Reports the eight units of one bitmap byte that lie inside [first, end).
void decode_byte(uint8_t bits, uint64_t byte_first, uint64_t first, uint64_t end, const qv_run_sink& sink) {
    // Only a byte wholly inside the range may be reported in one step. For units 10 to 29, byte
    // 8..15 and byte 24..31 go bit by bit, while byte 16..23 can take the short way.
    const bool whole_byte = byte_first >= first && byte_first + 8 <= end;
    if (whole_byte && bits == 0xFF) {
        // add_used carries no unit number, so one call is enough for eight used units in a row.
        sink.add_used(sink.context);
        return;
    }
    if (whole_byte && bits == 0x00) {
        sink.add_free(sink.context, byte_first, 8);
        return;
    }
    // Bit 0 of the loop is the top bit of the byte. A byte 0xA0 for units 16..23 marks 16 and 18
    // as used and reports 17 and 19 to 23 as free, one unit at a time.
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const uint64_t unit = byte_first + bit;
        if (unit < first || unit >= end) continue;
        if ((bits & (0x80u >> bit)) != 0) {
            sink.add_used(sink.context);
        } else {
            sink.add_free(sink.context, unit, 1);
        }
    }
}

}  // namespace

void decode_allocation_bits(uint32_t block_size, uint64_t first_unit, uint64_t unit_count,
                            const AllocationBlockReader& read, const qv_run_sink& sink) {
    if (block_size == 0) return;
    std::vector<std::byte> block(block_size);
    const uint64_t end = first_unit + unit_count;
    const uint64_t units_per_block = uint64_t{block_size} * 8;
    // Starts at the block that holds first_unit, which need not be its first unit. With blocks of
    // 4096 bytes each block describes 32768 units, so first_unit 40000 starts at block 1.
    for (uint64_t index = first_unit / units_per_block; index * units_per_block < end; ++index) {
        if (!read(index, block)) {
            sink.add_used(sink.context);
            continue;
        }
        // Byte k describes units (index * block size + k) * 8 + 0..7.
        const uint64_t block_first = index * units_per_block;
        for (uint32_t k = 0; k < block_size; ++k) {
            const uint64_t byte_first = block_first + uint64_t{k} * 8;
            // Bytes wholly outside the range are dropped here; those that straddle an end are left
            // to decode_byte.
            if (byte_first >= end) break;
            if (byte_first + 8 <= first_unit) continue;
            decode_byte(static_cast<uint8_t>(block[k]), byte_first, first_unit, end, sink);
        }
    }
}

void decode_instance_allocation(qv_file_system_init_info* inst, uint64_t first_unit, uint64_t unit_count,
                                const qv_run_sink* sink) {
    const Volume* v = volume_of(inst);
    // Returns without any report to the sink, so the units are marked neither used nor free.
    if (v == nullptr || sink == nullptr || inst->partition == nullptr) return;
    const AllocationBlockReader read = [inst, v](uint64_t index, std::span<std::byte> out) {
        uint64_t offset = 0;
        // An offset that does not fit in 64 bits is treated like a failed read, so its units are
        // never reported as free.
        if (__builtin_mul_overflow(index, uint64_t{v->block_size}, &offset) ||
            !read_fork(inst->partition, *v, v->allocation, offset, out, "decode_instance_allocation()")) {
            QV_LOG(QV_LOG_READ, 1, kModule,
                   "block %" PRIu64 " of the allocation file of the partition at %" PRIu64
                   " on device %u cannot be read; its %" PRIu64 " blocks are taken as used",
                   index, inst->partition->start, inst->partition->dev, uint64_t{v->block_size} * 8);
            return false;
        }
        return true;
    };
    decode_allocation_bits(v->block_size, first_unit, unit_count, read, *sink);
}

}  // namespace hplus
