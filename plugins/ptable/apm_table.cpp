/*
 * Decodes an Apple partition map into a TableLayout with byte offsets. read_apm_layout takes the
 * block size from the descriptor in block 0, finds the first map entry, and walks the map one
 * block at a time up to a bounded count. The parse functions only pick fields out of bytes and
 * report a short buffer as a missing signature, so the signature flag has to be tested before the
 * other fields are used. Sorting comes before the overlap pass, which relies on ascending starts.
 */
#include "apm_table.h"

#include <strings.h>
#include <algorithm>
#include <cinttypes>

namespace ptable {
namespace {

constexpr size_t kApmEntryBytes = 512;  // the part of a map block that holds the entry

// Numbered from 1; new types are appended so that numbers never change.
constexpr const char* kKnownTypes[] = {
    "Apple_partition_map", "Apple_Driver",    "Apple_Driver43", "Apple_Driver43_CD", "Apple_Driver_ATA",
    "Apple_Driver_ATAPI",  "Apple_FWDriver",  "Apple_Patches",  "Apple_Free",        "Apple_HFS",
    "Apple_HFSX",          "Apple_UNIX_SVR2", "Apple_Boot",     "Apple_Bootstrap",   "Apple_Void",
};
// These two numbers are positions in kKnownTypes plus one (Apple_Free has index 8, hence 9) and
// must stay in step with that array.
constexpr uint8_t kMapType = 1;
constexpr uint8_t kFreeType = 9;

// A power of two has a single bit set, so size & (size - 1) is 0: 2048 & 2047 is 0, while 1536 &
// 1535 is 1024.
bool block_size_valid(uint32_t size) { return size >= 512 && size <= 32768 && (size & (size - 1)) == 0; }

// The field need not be NUL-terminated: the loop ends at the first NUL or at the end of the field.
std::string ascii_field(Bytes field) {
    std::string text;
    for (std::byte b : field) {
        auto c = static_cast<unsigned char>(b);
        if (c == 0) break;
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return text;
}

// A failed read and a missing signature both give nullopt, so callers cannot tell them apart.
std::optional<ApmEntry> entry_at(SectorSource& source, uint64_t offset) {
    auto block = source.read(offset, kApmEntryBytes);
    if (!block) return std::nullopt;
    ApmEntry entry = parse_apm_entry(*block);
    if (!entry.signature) return std::nullopt;
    return entry;
}

}  // namespace

ApmDescriptor parse_apm_descriptor(Bytes block0) {
    ApmDescriptor ddm;
    ByteReader r(block0);
    if (!r.has(0, 8)) return ddm;
    ddm.signature = r.u8(0) == 'E' && r.u8(1) == 'R';
    ddm.block_size = r.be16(2);
    ddm.block_count = r.be32(4);
    return ddm;
}

ApmEntry parse_apm_entry(Bytes block) {
    ApmEntry entry;
    ByteReader r(block);
    // The last field read is the status at bytes 88 to 91, hence 92.
    if (!r.has(0, 92)) return entry;
    entry.signature = r.u8(0) == 'P' && r.u8(1) == 'M';
    entry.map_entries = r.be32(4);
    entry.start_block = r.be32(8);
    entry.block_count = r.be32(12);
    entry.name = ascii_field(r.sub(16, 32));
    entry.type = ascii_field(r.sub(48, 32));
    entry.status = r.be32(88);
    return entry;
}

// Returns the array index plus one, which keeps 0 free for unknown types: "apple_hfs" matches
// index 9 and gives 10.
uint8_t apm_type_number(const std::string& type) {
    for (size_t i = 0; i < std::size(kKnownTypes); ++i) {
        if (strcasecmp(type.c_str(), kKnownTypes[i]) == 0) return static_cast<uint8_t>(i + 1);
    }
    return 0;
}

std::optional<TableLayout> read_apm_layout(SectorSource& source, Diagnostics& diags) {
    auto block0 = source.read(0, 512);
    if (!block0) return std::nullopt;
    ApmDescriptor ddm = parse_apm_descriptor(*block0);

    // Map entries sit one per block; the block size comes from the
    // descriptor, with 512 as the fallback when it is damaged or missing.
    uint32_t block = 512;
    if (ddm.signature && block_size_valid(ddm.block_size)) {
        block = ddm.block_size;
    } else if (ddm.signature) {
        note(diags, "APM descriptor block size %" PRIu16 " is invalid; trying 512", ddm.block_size);
    }
    std::optional<ApmEntry> first = entry_at(source, block);
    if (!first && block != 512) {
        first = entry_at(source, 512);
        if (first) {
            note(diags, "APM map entries are 512 bytes apart, not %" PRIu32 " as block 0 says", block);
            // The step must change as well, because the entry positions, starts and lengths below
            // are all multiplied by it.
            block = 512;
        }
    }
    if (!first) {
        if (ddm.signature) note(diags, "APM descriptor in block 0 but no map entry at byte %" PRIu32, block);
        return std::nullopt;
    }
    if (!ddm.signature) note(diags, "no APM descriptor in block 0, but a map entry in block 1; read as APM");

    uint32_t count = first->map_entries;
    // Map blocks i >= 1 whose entry lies on the disk (block 1 does, it was read).
    uint64_t fits = (source.disk_bytes() - kApmEntryBytes) / block;
    // With 2048-byte blocks on a disk of 10240 bytes, (10240 - 512) / 2048 gives 4: entry 4 ends
    // at byte 8704, and entry 5 would start at the disk's end.
    uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>({kMaxApmEntries, fits}));
    if (count == 0 || count > limit) {
        note(diags, "APM map claims %" PRIu32 " entries; reading at most %" PRIu32, count, limit);
        // A count of 0 also becomes the limit; the walk then ends at the first block without an
        // entry.
        count = limit;
    }
    TableLayout layout;
    const uint64_t disk = source.disk_bytes();
    for (uint32_t i = 1; i <= count; ++i) {
        std::optional<ApmEntry> entry = i == 1 ? first : entry_at(source, uint64_t{i} * block);
        if (!entry) {
            note(diags, "APM map entry %" PRIu32 " at byte %" PRIu64 " has no \"PM\" signature; map ends there", i,
                 uint64_t{i} * block);
            break;
        }
        uint8_t type = apm_type_number(entry->type);
        if (type == kMapType || entry->block_count == 0) continue;
        // Widened before multiplying, since a 32-bit block number times the block size can exceed
        // 32 bits.
        uint64_t start = uint64_t{entry->start_block} * block;
        uint64_t length = uint64_t{entry->block_count} * block;
        if (start >= disk) {
            note(diags, "APM entry %" PRIu32 " (%s) starts at byte %" PRIu64 ", past the end of the disk; dropped", i,
                 entry->type.c_str(), start);
            continue;
        }
        // The subtraction cannot wrap, because starts at or past the disk's end were dropped just
        // above.
        if (length > disk - start) {
            note(diags, "APM entry %" PRIu32 " (%s) at byte %" PRIu64 " runs past the end of the disk; cut there", i,
                 entry->type.c_str(), start);
            length = disk - start;
        }
        TableEntry out;
        out.start = start;
        out.length = length;
        out.row = kRowApm;
        out.type = type;
        out.words[0] = entry->status;
        out.words[1] = entry->map_entries;
        out.text_a = "APM " + entry->type;
        out.text_b = entry->name;
        if (type == kFreeType) {
            if (length < kMinGapBytes) continue;
            out.kind = QV_PART_UNALLOCATED;
        }
        layout.entries.push_back(std::move(out));
    }
    sort_entries(layout);
    // Entries that overlap an earlier one are dropped.
    uint64_t previous_end = 0;
    // previous_end is captured by reference, so it survives copies of the predicate. A dropped
    // entry does not move it: after 0-100, an entry 50-300 goes, and 150-200 is still kept.
    std::erase_if(layout.entries, [&](const TableEntry& e) {
        if (e.start < previous_end) {
            note(diags, "APM entry %s at byte %" PRIu64 " overlaps the previous partition; dropped", e.text_a.c_str(),
                 e.start);
            return true;
        }
        previous_end = e.end();
        return false;
    });
    limit_entries(layout, diags);
    return layout;
}

}  // namespace ptable
