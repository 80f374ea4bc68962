// The allocation map of a FAT volume: the table itself, where a cluster
// whose entry is 0 is free. Decoding is kept apart from the device so it
// can be checked on bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "filesys.h"

namespace fat {

// Byte offset of entry `entry` from the start of the FAT (12-bit entries
// share three bytes between two).
uint64_t fat_entry_offset(uint32_t type, uint64_t entry);

// Entry `entry` of a FAT of type `type` (kTypeFat12/16/32), decoded from
// bytes that begin at the byte holding entry `first`; the caller makes
// sure they reach the entry's last byte. The high four bits of a FAT32
// entry are reserved and left out.
uint32_t fat_entry_at(uint32_t type, std::span<const std::byte> bytes, uint64_t first, uint64_t entry);

// Reads out.size() bytes of the first FAT from byte `fat_byte` on; false
// when they cannot all be read.
using FatBytesReader = std::function<bool(uint64_t fat_byte, std::span<std::byte> out)>;

// Reports clusters first_unit .. first_unit + unit_count - 1 to the sink:
// free where the entry is 0, used otherwise. Entries 0 and 1 (the media
// and end-of-chain marks) are never free, and a batch of entries that
// cannot be read is taken as used: zeros that were never read would
// otherwise count as free clusters.
void decode_fat_allocation(uint32_t type, uint64_t first_unit, uint64_t unit_count, const FatBytesReader& read,
                           const qv_run_sink& sink);

// The instance's decode_allocation hook: reads the first FAT of its volume.
void decode_instance_allocation(qv_file_system_init_info* inst, uint64_t first_unit, uint64_t unit_count,
                                const qv_run_sink* sink);

}  // namespace fat
