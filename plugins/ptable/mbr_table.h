// The MBR partition table (sector 0) and the EBR chains of its extended
// partitions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "diagnostics.h"
#include "layout.h"
#include "ptable_bytes.h"
#include "sector_source.h"

namespace ptable {

// An EBR chain longer than this is cut (and any longer one is damaged).
inline constexpr int kMaxEbrChain = 128;

inline constexpr size_t kMbrEntryOffset = 0x1BE;
inline constexpr size_t kMbrSignatureOffset = 0x1FE;
inline constexpr uint8_t kProtectiveType = 0xEE;

struct MbrEntry {
    uint8_t status = 0;
    uint8_t type = 0;
    uint32_t start_lba = 0;  // relative to the table's base (0 for the MBR)
    uint32_t sectors = 0;

    bool empty() const { return type == 0; }
};

struct MbrSector {
    bool signature = false;  // 0x55 0xAA at byte 510
    std::array<MbrEntry, 4> entries{};
};

// Decodes a table sector (MBR or EBR); a span shorter than 512 bytes has
// no signature.
MbrSector parse_mbr_sector(Bytes sector);

// Whether a sector starts like a volume boot record: a jump instruction and
// a plausible BIOS parameter block (or the NTFS/exFAT name that replaces it).
bool looks_like_boot_record(Bytes sector);

bool is_extended_type(uint8_t type);

// Sector 0 and the EBR chains as a layout (with gaps), or nullopt when the
// disk has no MBR: no signature, no used entry, or a boot sector whose
// "entries" are implausible.
std::optional<TableLayout> read_mbr_layout(SectorSource& source, Diagnostics& diags);

}  // namespace ptable
