// The allocation file of an HFS+ volume as an allocation map: one bit per
// allocation block, the most significant bit of each byte first, a set bit
// for a block in use. Decoding is kept apart from the device so it can be
// checked on bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "filesys.h"

namespace hplus {

// Reads block `index` of the allocation file (out.size() bytes); false
// when it cannot be read whole.
using AllocationBlockReader = std::function<bool(uint64_t index, std::span<std::byte> out)>;

// Reports units first_unit .. first_unit + unit_count - 1 to the sink,
// reading the allocation file in blocks of block_size bytes. A block that
// cannot be read is taken as used.
void decode_allocation_bits(uint32_t block_size, uint64_t first_unit, uint64_t unit_count,
                            const AllocationBlockReader& read, const qv_run_sink& sink);

// The instance's decode_allocation hook: reads the volume's allocation file.
void decode_instance_allocation(qv_file_system_init_info* inst, uint64_t first_unit, uint64_t unit_count,
                                const qv_run_sink* sink);

}  // namespace hplus
