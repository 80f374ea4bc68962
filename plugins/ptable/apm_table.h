// Apple partition map: the driver descriptor ("ER") in block 0 and the map
// entries ("PM") in the blocks after it, all big-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "diagnostics.h"
#include "layout.h"
#include "ptable_bytes.h"
#include "sector_source.h"

namespace ptable {

inline constexpr uint32_t kMaxApmEntries = 256;

struct ApmDescriptor {
    bool signature = false;  // "ER"
    uint16_t block_size = 0;
    uint32_t block_count = 0;
};

struct ApmEntry {
    bool signature = false;  // "PM"
    uint32_t map_entries = 0;
    uint32_t start_block = 0;
    uint32_t block_count = 0;
    std::string name;  // printable ASCII; other bytes become '?'
    std::string type;
    uint32_t status = 0;
};

ApmDescriptor parse_apm_descriptor(Bytes block0);
ApmEntry parse_apm_entry(Bytes block);

// The known type number of a partition type (case-insensitive); 0 = unknown.
uint8_t apm_type_number(const std::string& type);

// The disk's map as a layout, or nullopt when the disk has none. The map
// entry (Apple_partition_map) is not listed; Apple_Free entries of at
// least kMinGapBytes are listed as gaps.
std::optional<TableLayout> read_apm_layout(SectorSource& source, Diagnostics& diags);

}  // namespace ptable
