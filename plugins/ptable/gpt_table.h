// GUID partition table: header at LBA 1 (backup at the disk's end) and the
// partition-entry array it describes, both protected by CRC-32.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "gpt_types.h"
#include "layout.h"
#include "ptable_bytes.h"
#include "sector_source.h"

namespace ptable {

inline constexpr uint32_t kMaxGptEntries = 1024;
inline constexpr uint32_t kMaxGptEntrySize = 1024;
inline constexpr uint32_t kGptMinHeaderSize = 92;

struct GptHeader {
    uint32_t header_size = 0;
    uint64_t my_lba = 0;
    uint64_t alternate_lba = 0;
    uint64_t first_usable = 0;
    uint64_t last_usable = 0;
    uint64_t entries_lba = 0;
    uint32_t entry_count = 0;
    uint32_t entry_size = 0;
    uint32_t entries_crc = 0;
};

enum class GptHeaderStatus { ok, no_signature, bad_size, bad_crc, bad_entry_geometry };

struct GptHeaderResult {
    GptHeaderStatus status = GptHeaderStatus::no_signature;
    GptHeader header;
};

// Decodes and checks a header sector: signature, size, CRC, entry size and
// count. Location checks against the disk are the reader's.
GptHeaderResult parse_gpt_header(Bytes sector);
const char* gpt_status_text(GptHeaderStatus status);

struct GptEntry {
    uint32_t index = 0;  // position in the array, from 0
    Guid type{};
    uint64_t first_lba = 0;
    uint64_t last_lba = 0;  // inclusive
    uint64_t attributes = 0;
    std::string name;  // UTF-8
};

// The used entries (non-zero type GUID) of an entry array.
std::vector<GptEntry> parse_gpt_entries(Bytes array, uint32_t count, uint32_t entry_size);

// The disk's GPT as a layout (with gaps), or nullopt when the disk has no
// usable GPT. Uses the backup header when the primary or its array is damaged.
std::optional<TableLayout> read_gpt_layout(SectorSource& source, Diagnostics& diags);

}  // namespace ptable
