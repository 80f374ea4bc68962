/*
 * Reads the partition table in sector 0, follows the EBR chain of each extended partition and
 * produces one layout in bytes. read_mbr_layout decodes the sector, turns away disks without such
 * a table, then filters, clips and orders the primary entries; walk_ebr_chain adds the logical
 * partitions behind their container. Positions stay in sectors until make_entry multiplies them by
 * the sector size. The set of visited sectors is shared by all chains of a disk, so no EBR is
 * followed twice. Once sector 0 is accepted, damage costs single entries or the rest of a chain.
 */
#include "mbr_table.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>

namespace ptable {
namespace {

constexpr size_t kMbrEntrySize = 16;

std::string type_text(uint8_t type) {
    char text[16];
    std::snprintf(text, sizeof text, "MBR 0x%02X", type);
    return text;
}

bool status_valid(uint8_t status) { return status == 0x00 || status == 0x80; }

// Disk-level checks of one primary entry (absolute LBAs).
enum class EntryFault { none, bad_status, no_sectors, at_table, past_disk };

// The first failing test names the fault when an entry has several. An end past the disk is no
// fault here, because read_mbr_layout cuts such an entry instead.
EntryFault fault_of(const MbrEntry& entry, uint64_t disk_sectors) {
    if (!status_valid(entry.status)) return EntryFault::bad_status;
    if (entry.sectors == 0) return EntryFault::no_sectors;
    if (entry.start_lba == 0) return EntryFault::at_table;
    if (entry.start_lba >= disk_sectors) return EntryFault::past_disk;
    return EntryFault::none;
}

const char* fault_text(EntryFault fault) {
    switch (fault) {
        case EntryFault::bad_status: return "status byte is neither 0x00 nor 0x80";
        case EntryFault::no_sectors: return "it has no sectors";
        case EntryFault::at_table: return "it starts at the table sector";
        case EntryFault::past_disk: return "it starts past the end of the disk";
        case EntryFault::none: break;
    }
    return "";
}

bool overlaps(uint64_t a_start, uint64_t a_end, uint64_t b_start, uint64_t b_end) {
    // Ends are exclusive, so neighbours such as [0, 10) and [10, 20) do not overlap.
    return a_start < b_end && b_start < a_end;
}

// Whether the used entries of sector 0 look like a partition table at all.
bool entries_plausible(const MbrSector& mbr, uint64_t disk_sectors) {
    for (size_t i = 0; i < 4; ++i) {
        const MbrEntry& a = mbr.entries[i];
        // Tested before the empty check, so an unused slot with a stray status value also makes
        // the table implausible.
        if (!status_valid(a.status)) return false;
        if (a.empty()) continue;
        if (fault_of(a, disk_sectors) != EntryFault::none) return false;
        for (size_t j = 0; j < i; ++j) {
            const MbrEntry& b = mbr.entries[j];
            if (b.empty()) continue;
            if (overlaps(a.start_lba, uint64_t{a.start_lba} + a.sectors, b.start_lba,
                         uint64_t{b.start_lba} + b.sectors)) {
                return false;
            }
        }
    }
    return true;
}

TableEntry make_entry(const MbrEntry& raw, uint64_t start_lba, uint64_t sectors, uint32_t kind, uint32_t ss) {
    TableEntry entry;
    // start_lba is 64 bits wide so that the product does not wrap: sector 8388608 times 512 is
    // already 4294967296, one more than 32 bits can hold.
    entry.start = start_lba * ss;
    entry.length = sectors * ss;
    entry.kind = kind;
    entry.row = kRowMbr;
    entry.type = raw.type;
    entry.words[0] = raw.type;
    entry.words[1] = raw.status;
    entry.text_a = type_text(raw.type);
    return entry;
}

struct Used {
    uint64_t start;  // sectors
    uint64_t end;
};

// Follows the EBR chain of the extended partition [ext_start, ext_end)
// (sectors) and appends its logical partitions. Stops at a loop, a link
// that leaves the container, a sector without signature or after
// kMaxEbrChain links.
void walk_ebr_chain(SectorSource& source, uint64_t ext_start, uint64_t ext_end, std::set<uint64_t>& visited,
                    TableLayout& layout, Diagnostics& diags) {
    const uint32_t ss = source.sector_size();
    std::vector<Used> logicals;
    uint64_t ebr = ext_start;
    for (int link = 0;; ++link) {
        // Checked before the read, so one chain reads at most kMaxEbrChain sectors.
        if (link >= kMaxEbrChain) {
            note(diags,
                 "EBR chain of the extended partition at sector %" PRIu64
                 " is longer than %d links; cut at sector %" PRIu64,
                 ext_start, kMaxEbrChain, ebr);
            return;
        }
        if (!visited.insert(ebr).second) {
            note(diags, "EBR chain loops back to sector %" PRIu64 "; chain cut there", ebr);
            return;
        }
        auto sector = source.read_sector(ebr);
        if (!sector) {
            note(diags, "EBR at sector %" PRIu64 " could not be read; chain cut", ebr);
            return;
        }
        MbrSector table = parse_mbr_sector(*sector);
        if (!table.signature) {
            // An extended partition without logical partitions may hold a blank first EBR.
            if (link > 0 ||
                std::any_of(sector->begin(), sector->end(), [](std::byte b) { return b != std::byte{0}; })) {
                note(diags, "EBR at sector %" PRIu64 " has no 0x55AA signature; chain cut", ebr);
            }
            return;
        }
        // Slot 0 is the logical partition, counted from this EBR; slot 1 is the link, counted from
        // the start of the extended partition. With ext_start 2048, a link of 4096 leads to the
        // EBR at sector 6144, and a partition start of 63 there means sector 6207.
        const MbrEntry& part = table.entries[0];
        if (!part.empty() && part.sectors != 0) {
            uint64_t start = ebr + part.start_lba;
            uint64_t end = start + part.sectors;
            // The range tested begins at the EBR, not at the partition, so the EBR sector itself
            // may not lie in an earlier logical partition either.
            bool overlapping = std::any_of(logicals.begin(), logicals.end(),
                                           [&](const Used& u) { return overlaps(ebr, end, u.start, u.end); });
            // The branches that drop the partition do not end the chain: the link in slot 1 is
            // still followed.
            if (is_extended_type(part.type)) {
                note(diags, "EBR at sector %" PRIu64 " describes a nested extended partition (type 0x%02X); ignored",
                     ebr, part.type);
            } else if (part.start_lba == 0) {
                note(diags, "logical partition of the EBR at sector %" PRIu64 " starts at its own EBR; dropped", ebr);
            } else if (start >= ext_end) {
                note(diags,
                     "logical partition at sector %" PRIu64 " (EBR at sector %" PRIu64
                     ") starts past the end of its extended partition (sector %" PRIu64 ") or the disk; dropped",
                     start, ebr, ext_end);
            } else if (overlapping) {
                note(diags,
                     "logical partition at sector %" PRIu64 " (EBR at sector %" PRIu64
                     ") overlaps an earlier logical partition; dropped",
                     start, ebr);
            } else {
                if (end > ext_end) {
                    note(diags,
                         "logical partition at sector %" PRIu64
                         " runs past the end of its extended partition or the disk (sector %" PRIu64 "); cut there",
                         start, ext_end);
                    end = ext_end;
                }
                logicals.push_back({ebr, end});
                TableEntry entry = make_entry(part, start, end - start, QV_PART_LOGICAL, ss);
                // Lets sort_entries and add_gaps treat the EBR as the entry's beginning. An EBR at
                // 6144 and a partition at 6207 give 63 sectors, or 32256 bytes at 512 per sector.
                entry.reserve = (start - ebr) * ss;
                layout.entries.push_back(entry);
            }
        }
        const MbrEntry& next = table.entries[1];
        if (next.empty() || next.sectors == 0) return;  // end of the chain
        if (!is_extended_type(next.type)) {
            note(diags, "EBR at sector %" PRIu64 " links to an entry of type 0x%02X, not an EBR; chain ends", ebr,
                 next.type);
            return;
        }
        uint64_t next_ebr = ext_start + next.start_lba;
        // The link is an unsigned offset added in 64 bits, so it cannot fall before ext_start and
        // only the upper bound needs a test.
        if (next_ebr >= ext_end) {
            note(diags,
                 "EBR at sector %" PRIu64 " links to sector %" PRIu64 ", outside its extended partition; chain cut",
                 ebr, next_ebr);
            return;
        }
        ebr = next_ebr;
    }
}

}  // namespace

MbrSector parse_mbr_sector(Bytes sector) {
    MbrSector result;
    ByteReader reader(sector);
    if (!reader.has(0, 512)) return result;
    result.signature = reader.u8(kMbrSignatureOffset) == 0x55 && reader.u8(kMbrSignatureOffset + 1) == 0xAA;
    for (size_t i = 0; i < 4; ++i) {
        // Slot 3 begins at 0x1BE + 48 = 0x1EE and ends right before the signature at 0x1FE. The
        // CHS addresses in bytes 1-3 and 5-7 of a slot are not read.
        size_t at = kMbrEntryOffset + i * kMbrEntrySize;
        MbrEntry& entry = result.entries[i];
        entry.status = reader.u8(at);
        entry.type = reader.u8(at + 4);
        entry.start_lba = reader.le32(at + 8);
        entry.sectors = reader.le32(at + 12);
    }
    return result;
}

bool looks_like_boot_record(Bytes sector) {
    ByteReader reader(sector);
    if (!reader.has(0, 512)) return false;
    uint8_t first = reader.u8(0);
    // A short jump (0xEB) takes two bytes and is followed by a NOP (0x90); a near jump (0xE9)
    // fills all three bytes, so nothing more can be tested.
    bool jump = (first == 0xEB && reader.u8(2) == 0x90) || first == 0xE9;
    if (!jump) return false;
    Bytes oem = reader.sub(3, 8);
    auto named = [&](const char* name) {
        for (size_t i = 0; i < 8; ++i) {
            if (static_cast<char>(oem[i]) != name[i]) return false;
        }
        return true;
    };
    // These names decide alone, because the BPB tests below would reject both: NTFS stores zero
    // reserved sectors and FATs, and exFAT keeps the BPB area zero.
    if (named("NTFS    ") || named("EXFAT   ")) return true;
    uint16_t bytes_per_sector = reader.le16(11);
    uint8_t sectors_per_cluster = reader.u8(13);
    uint16_t reserved = reader.le16(14);
    uint8_t fats = reader.u8(16);
    // A power of two shares no bit with the number below it: 512 & 511 is 0, while 520 & 519 is
    // 512.
    bool sector_ok =
        bytes_per_sector >= 512 && bytes_per_sector <= 4096 && (bytes_per_sector & (bytes_per_sector - 1)) == 0;
    bool cluster_ok = sectors_per_cluster != 0 && (sectors_per_cluster & (sectors_per_cluster - 1)) == 0;
    return sector_ok && cluster_ok && reserved >= 1 && fats >= 1 && fats <= 4;
}

bool is_extended_type(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::optional<TableLayout> read_mbr_layout(SectorSource& source, Diagnostics& diags) {
    const uint32_t ss = source.sector_size();
    const uint64_t disk_sectors = source.sector_count();
    auto sector0 = source.read_sector(0);
    if (!sector0) {
        note(diags, "sector 0 could not be read");
        return std::nullopt;
    }
    MbrSector mbr = parse_mbr_sector(*sector0);
    if (!mbr.signature) return std::nullopt;
    if (std::all_of(mbr.entries.begin(), mbr.entries.end(), [](const MbrEntry& e) { return e.empty(); })) {
        return std::nullopt;
    }
    // Both conditions are needed. An MBR's boot code may begin with a jump too, so plausible
    // entries win; implausible entries without a boot record are sorted out one by one below.
    if (!entries_plausible(mbr, disk_sectors) && looks_like_boot_record(*sector0)) {
        note(diags, "sector 0 is a volume boot record (jump and BPB) with implausible partition entries; not an MBR");
        return std::nullopt;
    }

    // Primary entries that pass the checks, in disk order; later ones that
    // overlap an earlier one are dropped.
    std::vector<std::pair<MbrEntry, uint64_t>> kept;  // entry, end sector (clipped)
    for (size_t i = 0; i < 4; ++i) {
        const MbrEntry& entry = mbr.entries[i];
        if (entry.empty()) continue;
        EntryFault fault = fault_of(entry, disk_sectors);
        if (fault != EntryFault::none) {
            note(diags, "MBR entry %zu (type 0x%02X, sector %" PRIu32 ") dropped: %s", i + 1, entry.type,
                 entry.start_lba, fault_text(fault));
            continue;
        }
        uint64_t end = uint64_t{entry.start_lba} + entry.sectors;
        if (end > disk_sectors) {
            note(diags,
                 "MBR entry %zu (sector %" PRIu32 ") runs past the end of the disk (sector %" PRIu64 "); cut there",
                 i + 1, entry.start_lba, disk_sectors);
            // The range keeps at least one sector, since fault_of has already refused a start at
            // or past disk_sectors.
            end = disk_sectors;
        }
        kept.emplace_back(entry, end);
    }
    // Stable, so of two entries with the same start the one in the lower slot comes first and is
    // the one kept.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first.start_lba < b.first.start_lba; });
    TableLayout layout;
    std::set<uint64_t> visited = {0};  // an EBR link to sector 0 is a loop too
    uint64_t previous_end = 0;
    for (const auto& [entry, end] : kept) {
        // With sorted starts, comparing against the last kept end is enough. A dropped entry does
        // not move that end: of [100, 200), [150, 400) and [300, 350), only the second goes.
        if (entry.start_lba < previous_end) {
            note(diags, "MBR entry at sector %" PRIu32 " (type 0x%02X) overlaps the previous partition; dropped",
                 entry.start_lba, entry.type);
            continue;
        }
        previous_end = end;
        bool extended = is_extended_type(entry.type);
        layout.entries.push_back(make_entry(entry, entry.start_lba, end - entry.start_lba,
                                            extended ? QV_PART_CONTAINER : QV_PART_ORDINARY, ss));
        if (extended) walk_ebr_chain(source, entry.start_lba, end, visited, layout, diags);
    }
    if (layout.entries.empty()) {
        note(diags, "MBR has no usable entry");
        return std::nullopt;
    }
    // Starting at ss keeps the table sector out of the free space. The chains must be walked by
    // now, since the gaps inside a container depend on its logical partitions.
    add_gaps(layout, ss, disk_sectors * ss, ss);
    limit_entries(layout, diags);
    return layout;
}

}  // namespace ptable
