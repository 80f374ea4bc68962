// The FAT boot sector: decoding the BIOS parameter block and deciding
// whether a 1024-byte boot buffer describes a FAT12, FAT16 or FAT32 volume.
// Pure functions over bytes; the device side lives in fat_check.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "byte_reader.h"

namespace fat {

inline constexpr uint32_t kTypeFat12 = 2;
inline constexpr uint32_t kTypeFat16 = 3;
inline constexpr uint32_t kTypeFat32 = 4;
inline constexpr size_t kBootBytes = 1024;

// Fewer clusters than this is FAT12, more than kMaxFat16Clusters is FAT32.
inline constexpr uint64_t kMinFat16Clusters = 4085;
inline constexpr uint64_t kMaxFat16Clusters = 65524;
inline constexpr uint64_t kMaxFat32Clusters = 0x0FFFFFF5;
// Four bytes for each of 2^28 entries.
inline constexpr uint64_t kMaxFatBytes = uint64_t{1} << 30;

// The engine's bounded readers: a field past the end of its span reads as 0.
using common::le16;
using common::le32;
using common::u8;

// The BIOS parameter block fields the plug-in reads.
struct BiosParameters {
    uint32_t jump0 = 0, jump2 = 0;
    uint32_t bytes_per_sector = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t reserved_sectors = 0;
    uint32_t fat_count = 0;
    uint32_t root_entries = 0;
    uint32_t total16 = 0;
    uint32_t media = 0;
    uint32_t fat_size16 = 0;
    uint32_t total32 = 0;
    uint32_t fat_size32 = 0;
    uint32_t version = 0;
    uint32_t root_cluster = 0;
    uint32_t signature = 0;
    std::string label16;  // 8 bytes at 54
    std::string label32;  // 8 bytes at 82
};

BiosParameters decode_bpb(std::span<const std::byte> boot);

// Where things are on the volume, in bytes from the partition start.
struct Geometry {
    uint32_t type = 0;  // kTypeFat12/16/32
    uint32_t bytes_per_sector = 0;
    uint32_t cluster_bytes = 0;
    uint32_t unit_shift = 0;     // log2 of cluster_bytes
    uint32_t cluster_count = 0;  // valid clusters are 2 .. cluster_count + 1
    uint32_t fat_bytes = 0;      // one FAT
    uint32_t fat_count = 0;
    uint32_t root_cluster = 0;    // FAT32; 2 for FAT12/16 (unused there)
    uint64_t reserved_bytes = 0;  // first FAT
    uint64_t root_offset = 0;     // FAT12/16 fixed root; FAT32 data area
    uint64_t data_offset = 0;     // cluster 2
    uint64_t volume_bytes = 0;    // total sectors * bytes per sector
};

// One finding of the boot-sector test: a warning (the test goes on) or the
// reason it rejected the buffer.
struct Finding {
    bool rejects = false;
    std::string text;  // what was found, in plain words (the log adds the disk and the offset)
};

struct TestResult {
    bool accepted = false;
    Geometry geometry;
    std::vector<Finding> findings;
};

// Tests a boot buffer against the device's sector size. Rejected buffers
// that fail the basic gate (signature, jump, sector size, cluster size,
// media, FAT count) carry no finding: they are simply not FAT.
TestResult test_boot_sector(std::span<const std::byte> boot, uint32_t device_sector_size);

}  // namespace fat
