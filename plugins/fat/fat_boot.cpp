// Decoding and testing the FAT boot sector.
#include "fat_boot.h"

#include <bit>

namespace fat {
namespace {

// Decides from bytes alone whether a boot buffer describes a FAT volume, and of which width. The
// fields are decoded first; a basic gate then turns away other buffers without a word, and later
// contradictions become warnings or a rejecting finding. The type follows from the cluster count,
// not from the label text, and selects the checks that come next. Geometry is filled in only after
// the last check, so callers must look at `accepted` before they use it.
std::string text_at(std::span<const std::byte> boot, size_t at, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(u8(boot, at + i)));
    return text;
}

// Powers of two from 1 to 128 pass. The zero test also protects the division that yields the
// cluster count.
bool sound_cluster_factor(uint32_t sectors_per_cluster) {
    return sectors_per_cluster != 0 && sectors_per_cluster <= 128 && std::has_single_bit(sectors_per_cluster);
}

// Rounds up; `by` must not be 0 and value + by - 1 must not wrap.
uint64_t ceil_div(uint64_t value, uint64_t by) { return (value + by - 1) / by; }

}  // namespace

// Copies the fields without judging them. The type is not known yet, so both label positions and
// the FAT32 fields from byte 36 on are decoded for every buffer, though on FAT12/16 those bytes
// mean something else.
BiosParameters decode_bpb(std::span<const std::byte> boot) {
    BiosParameters b;
    b.jump0 = u8(boot, 0);
    b.jump2 = u8(boot, 2);
    b.bytes_per_sector = le16(boot, 11);
    b.sectors_per_cluster = u8(boot, 13);
    b.reserved_sectors = le16(boot, 14);
    b.fat_count = u8(boot, 16);
    b.root_entries = le16(boot, 17);
    b.total16 = le16(boot, 19);
    b.media = u8(boot, 21);
    b.fat_size16 = le16(boot, 22);
    b.total32 = le32(boot, 32);
    b.fat_size32 = le32(boot, 36);
    b.version = le16(boot, 42);
    b.root_cluster = le32(boot, 44);
    b.signature = le16(boot, 510);
    b.label16 = text_at(boot, 54, 8);
    b.label32 = text_at(boot, 82, 8);
    return b;
}

TestResult test_boot_sector(std::span<const std::byte> boot, uint32_t device_sector_size) {
    TestResult result;
    if (boot.size() < 512) return result;
    const BiosParameters b = decode_bpb(boot);
    const bool jump = (b.jump0 == 0xEB && b.jump2 == 0x90) || b.jump0 == 0xE9;
    // The zero test on the sector size matters when the device reports 0 too: the two would be
    // equal, and the divisions below would divide by 0.
    if (b.signature != 0xAA55 || !jump || (b.fat_count != 1 && b.fat_count != 2) ||
        b.bytes_per_sector != device_sector_size || b.bytes_per_sector == 0 ||
        !sound_cluster_factor(b.sectors_per_cluster) || (b.media != 0xF0 && b.media < 0xF8)) {
        return result;
    }
    auto warn = [&](const char* text) { result.findings.push_back({false, text}); };
    // Returns a copy of the result with `accepted` still false. Warnings noted before it stay in
    // the list.
    auto reject = [&](const char* text) {
        result.findings.push_back({true, text});
        return result;
    };

    const uint64_t bps = b.bytes_per_sector;
    // The 16-bit field wins when it is set. FAT32 leaves it 0, and its branch below rejects a
    // volume that does not.
    const uint64_t fat_size = b.fat_size16 != 0 ? b.fat_size16 : b.fat_size32;
    const uint64_t total = b.total16 != 0 ? b.total16 : b.total32;
    // A folder entry takes 32 bytes, so 224 entries fill 7168 bytes, or 14 sectors of 512. FAT32
    // has 0 entries here and so 0 sectors.
    const uint64_t root_sectors = ceil_div(uint64_t{b.root_entries} * 32, bps);
    // A volume with no reserved sector would have its FAT over the boot
    // sector; one whose metadata does not fit its size has no data area.
    if (b.reserved_sectors == 0) return reject("no reserved sector for the boot record");
    if (fat_size == 0) return reject("the FAT size is 0");
    const uint64_t overhead = b.reserved_sectors + b.fat_count * fat_size + root_sectors;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge cluster
    // count.
    if (total <= overhead) return reject("the total sector count leaves no data area");
    const uint64_t clusters = (total - overhead) / b.sectors_per_cluster;
    // A FAT32 entry has 28 bits; cluster numbers from 0x0FFFFFF7 on are marks.
    if (clusters > kMaxFat32Clusters) return reject("more clusters than FAT32 can number");
    // Also keeps the byte size within the 32 bits of Geometry::fat_bytes.
    if (fat_size * bps > kMaxFatBytes) return reject("the FAT is larger than any FAT can be");

    uint32_t type;
    uint32_t entry_bits;
    const char* name;
    if (clusters < kMinFat16Clusters) {
        type = kTypeFat12;
        entry_bits = 12;
        name = "FAT12";
        if (b.total16 == 0) warn("FAT12: the 16-bit total sector count is 0");
        if (b.reserved_sectors != 1) warn("FAT12: more than one reserved sector");
        if (b.root_entries == 0 || b.root_entries % 16 != 0)
            return reject("FAT12: the root folder entry count is 0 or not a multiple of 16");
        if (b.fat_size16 == 0 || b.fat_size16 > 256) return reject("FAT12: the FAT size is 0 or above 256 sectors");
        if (b.label16 != "FAT12   ") warn("FAT12: the file-system label field does not say FAT12");
    } else if (clusters > kMaxFat16Clusters) {
        type = kTypeFat32;
        entry_bits = 32;
        name = "FAT32";
        if (b.total16 != 0) return reject("FAT32: the 16-bit total sector count is not 0");
        if (b.root_entries != 0) return reject("FAT32: the root folder entry count is not 0");
        if (b.fat_size16 != 0 || b.fat_size32 == 0)
            return reject("FAT32: the 16-bit FAT size is set or the 32-bit one is 0");
        if (b.version != 0) warn("FAT32: the file-system version is not 0");
        // Clusters are numbered from 2, so the last valid one is clusters + 1.
        if (b.root_cluster < 2 || b.root_cluster >= clusters + 2)
            return reject("FAT32: the first cluster of the root folder lies outside the volume");
        if (b.label32 != "FAT32   ") warn("FAT32: the file-system label field does not say FAT32");
    } else {
        type = kTypeFat16;
        entry_bits = 16;
        name = "FAT16";
        if (b.reserved_sectors != 1) warn("FAT16: more than one reserved sector");
        if (b.fat_size16 == 0) return reject("FAT16: the 16-bit FAT size is 0");
        if (b.root_entries == 0 || b.root_entries % 16 != 0)
            return reject("FAT16: the root folder entry count is 0 or not a multiple of 16");
        if (b.label16 != "FAT16   ") warn("FAT16: the file-system label field does not say FAT16");
    }
    // The FAT must hold an entry for every cluster and the two reserved
    // entries; a larger one is legal (formatters round up) but noted.
    const uint64_t needed = ceil_div(ceil_div((clusters + 2) * entry_bits, 8), bps);
    if (needed > fat_size) {
        result.findings.push_back({true, std::string(name) + ": the FAT is smaller than its clusters need"});
        return result;
    }
    if (needed < fat_size) {
        result.findings.push_back({false, std::string(name) + ": the FAT is larger than its clusters need"});
    }

    Geometry& g = result.geometry;
    g.type = type;
    g.bytes_per_sector = b.bytes_per_sector;
    g.cluster_bytes = static_cast<uint32_t>(bps * b.sectors_per_cluster);
    g.unit_shift = static_cast<uint32_t>(std::countr_zero(g.cluster_bytes));
    g.cluster_count = static_cast<uint32_t>(clusters);
    g.fat_bytes = static_cast<uint32_t>(fat_size * bps);
    g.fat_count = b.fat_count;
    g.root_cluster = type == kTypeFat32 ? b.root_cluster : 2;
    g.reserved_bytes = uint64_t{b.reserved_sectors} * bps;
    // With 1 reserved sector and two FATs of 9 sectors the root starts at sector 19; 14 root
    // sectors then put cluster 2 at sector 33.
    g.root_offset = (b.reserved_sectors + b.fat_count * fat_size) * bps;
    g.data_offset = type == kTypeFat32 ? g.root_offset : g.root_offset + root_sectors * bps;
    g.volume_bytes = total * bps;
    result.accepted = true;
    return result;
}

}  // namespace fat
