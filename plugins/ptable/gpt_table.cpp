/*
 * Decides whether a disk is to be read as GPT and turns its entry array into a TableLayout.
 * read_gpt_layout judges sector 0, then has read_candidate load the header at LBA 1; on a disk
 * with a protective MBR it goes on to the backup places when that header or its array is damaged.
 * read_candidate checks a header against the disk and loads its array, and only records a failed
 * array CRC, so that such an array can still serve as a last resort. layout_from sorts, filters
 * and cuts the entries in sectors and converts them to bytes.
 */
#include "gpt_table.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "mbr_table.h"
#include "utf_codec.h"

namespace ptable {
namespace {

constexpr char kSignature[] = "EFI PART";
// The header's CRC-32 is calculated with its own four bytes set to zero, so parse_gpt_header
// clears them in a copy.
constexpr size_t kCrcOffset = 16;

// A header together with the entry array it describes.
struct GptCandidate {
    // A candidate may exist with array_crc_ok false; its header has passed the checks, but its
    // entries are unconfirmed.
    GptHeader header;
    std::vector<std::byte> array;
    bool array_crc_ok = false;
};

// Reads and checks the header at `lba` and its entry array. Returns nullopt
// (noted) when the header itself is unusable.
std::optional<GptCandidate> read_candidate(SectorSource& source, uint64_t lba, const char* which, Diagnostics& diags) {
    auto sector = source.read_sector(lba);
    if (!sector) {
        note(diags, "%s GPT header at LBA %" PRIu64 " could not be read", which, lba);
        return std::nullopt;
    }
    GptHeaderResult parsed = parse_gpt_header(*sector);
    if (parsed.status != GptHeaderStatus::ok) {
        note(diags, "%s GPT header at LBA %" PRIu64 " unusable: %s", which, lba, gpt_status_text(parsed.status));
        return std::nullopt;
    }
    const GptHeader& h = parsed.header;
    if (h.header_size > source.sector_size()) {
        note(diags, "%s GPT header at LBA %" PRIu64 " is larger (%" PRIu32 " bytes) than a sector", which, lba,
             h.header_size);
        return std::nullopt;
    }
    // A header is valid only at the LBA it names. A copy of the primary sitting in the last sector
    // still names LBA 1 and is refused there.
    if (h.my_lba != lba) {
        note(diags, "%s GPT header at LBA %" PRIu64 " names LBA %" PRIu64 " as its own; not used", which, lba,
             h.my_lba);
        return std::nullopt;
    }
    const uint64_t ss = source.sector_size();
    const uint64_t array_bytes = uint64_t{h.entry_count} * h.entry_size;
    const uint64_t disk_sectors = source.sector_count();
    // entries_lba is compared with the sector count before it is multiplied, so a huge value
    // cannot overflow the byte offset and appear to lie on the disk.
    if (h.entries_lba == lba || h.entries_lba >= disk_sectors || !source.on_disk(h.entries_lba * ss, array_bytes)) {
        note(diags,
             "%s GPT header at LBA %" PRIu64 ": entry array at LBA %" PRIu64 " (%" PRIu64 " bytes) is not on the disk",
             which, lba, h.entries_lba, array_bytes);
        return std::nullopt;
    }
    if (h.first_usable > h.last_usable) {
        note(diags, "%s GPT header at LBA %" PRIu64 ": first usable LBA %" PRIu64 " is after the last %" PRIu64, which,
             lba, h.first_usable, h.last_usable);
        return std::nullopt;
    }
    GptCandidate candidate{h, {}, false};
    auto array = source.read(h.entries_lba * ss, static_cast<size_t>(array_bytes));
    if (!array) {
        note(diags, "%s GPT entry array at LBA %" PRIu64 " could not be read", which, h.entries_lba);
        return std::nullopt;
    }
    candidate.array = std::move(*array);
    // The CRC covers the whole array, unused slots included: 128 entries of 128 bytes make 16384
    // bytes.
    candidate.array_crc_ok = crc32(candidate.array) == h.entries_crc;
    if (!candidate.array_crc_ok) {
        note(diags, "%s GPT entry array at LBA %" PRIu64 " fails its CRC-32", which, h.entries_lba);
    }
    return candidate;
}

std::string entry_text(const GptEntry& entry, const GptType& type) {
    // The temporary string behind guid_text(...).c_str() lives until the end of the full
    // expression, so the concatenation may still read it.
    return std::string("GPT ") + (type.name ? type.name : guid_text(entry.type).c_str());
}

TableLayout layout_from(const GptCandidate& chosen, SectorSource& source, Diagnostics& diags) {
    const uint64_t ss = source.sector_size();
    const uint64_t disk_sectors = source.sector_count();
    const GptHeader& h = chosen.header;
    std::vector<GptEntry> entries = parse_gpt_entries(chosen.array, h.entry_count, h.entry_size);
    // Stable, so of two entries with the same first LBA the one earlier in the array is considered
    // first, and the later one is dropped as an overlap if the first was kept.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const GptEntry& a, const GptEntry& b) { return a.first_lba < b.first_lba; });
    TableLayout layout;
    uint64_t previous_end = 0;  // exclusive, in sectors
    for (const GptEntry& e : entries) {
        if (e.last_lba < e.first_lba) {
            note(diags, "GPT entry %" PRIu32 " ends (LBA %" PRIu64 ") before it starts (LBA %" PRIu64 "); dropped",
                 e.index + 1, e.last_lba, e.first_lba);
            continue;
        }
        if (e.first_lba >= disk_sectors) {
            note(diags, "GPT entry %" PRIu32 " starts at LBA %" PRIu64 ", past the end of the disk; dropped",
                 e.index + 1, e.first_lba);
            continue;
        }
        // After an entry for LBA 2048-4095, previous_end is 4096: a start at 4096 is accepted and
        // one at 4095 is dropped. Dropped entries leave previous_end unchanged.
        if (e.first_lba < previous_end) {
            note(diags, "GPT entry %" PRIu32 " at LBA %" PRIu64 " overlaps the previous partition; dropped",
                 e.index + 1, e.first_lba);
            continue;
        }
        if (e.first_lba < h.first_usable || e.last_lba > h.last_usable) {
            note(diags, "GPT entry %" PRIu32 " (LBA %" PRIu64 "-%" PRIu64 ") lies outside the usable area; kept",
                 e.index + 1, e.first_lba, e.last_lba);
        }
        uint64_t end = e.last_lba + 1;  // last_lba < disk_sectors or cut below, so no overflow
        if (e.last_lba >= disk_sectors) {
            note(diags, "GPT entry %" PRIu32 " runs past the end of the disk (LBA %" PRIu64 "); cut there", e.index + 1,
                 disk_sectors);
            end = disk_sectors;
        }
        previous_end = end;
        GptType type = gpt_type_of(e.type);
        TableEntry entry;
        entry.start = e.first_lba * ss;
        // The on-disk last LBA is inclusive, but end is exclusive: LBA 2048-4095 with 512-byte
        // sectors gives 2048 * 512 = 1048576 bytes.
        entry.length = (end - e.first_lba) * ss;
        entry.row = kRowGpt;
        entry.type = type.number;
        // The first four GUID bytes as a little-endian number: 28 73 2A C1 becomes 0xC12A7328. The
        // fourth byte is widened to unsigned first, because shifting it by 24 as an int could
        // reach the sign bit.
        entry.words[0] =
            static_cast<uint32_t>(e.type[0] | e.type[1] << 8 | e.type[2] << 16 | uint32_t{e.type[3]} << 24);
        // Keeps only the low 32 of the 64 attribute bits.
        entry.words[1] = static_cast<uint32_t>(e.attributes);
        entry.text_a = entry_text(e, type);
        entry.text_b = e.name;
        layout.entries.push_back(std::move(entry));
    }
    // Clamped to the disk before multiplying, so a usable range beyond the disk neither overflows
    // nor yields gaps past its end. The upper bound is exclusive: last usable LBA 100 gives 101 *
    // 512 = 51712.
    uint64_t low = std::min(h.first_usable, disk_sectors) * ss;
    uint64_t high = std::min(h.last_usable + 1, disk_sectors) * ss;  // last_usable < 2^64 - 1 checked by parse
    add_gaps(layout, low, high, static_cast<uint32_t>(ss));
    limit_entries(layout, diags);
    return layout;
}

}  // namespace

// The fields of the result may be relied on only when the status is ok; on an early return some or
// all of them are not filled in.
GptHeaderResult parse_gpt_header(Bytes sector) {
    GptHeaderResult result;
    ByteReader r(sector);
    if (!r.has(0, 512) || std::memcmp(sector.data(), kSignature, 8) != 0) return result;
    GptHeader& h = result.header;
    h.header_size = r.le32(12);
    // Checked before the CRC because header_size, still unverified here, sets how many bytes are
    // copied and summed; the upper bound keeps the copy inside the sector.
    if (h.header_size < kGptMinHeaderSize || h.header_size > sector.size()) {
        result.status = GptHeaderStatus::bad_size;
        return result;
    }
    std::vector<std::byte> copy(sector.begin(), sector.begin() + h.header_size);
    std::fill(copy.begin() + kCrcOffset, copy.begin() + kCrcOffset + 4, std::byte{0});
    if (crc32(copy) != r.le32(kCrcOffset)) {
        result.status = GptHeaderStatus::bad_crc;
        return result;
    }
    h.my_lba = r.le64(24);
    h.alternate_lba = r.le64(32);
    h.first_usable = r.le64(40);
    h.last_usable = r.le64(48);
    h.entries_lba = r.le64(72);
    h.entry_count = r.le32(80);
    h.entry_size = r.le32(84);
    h.entries_crc = r.le32(88);
    // Only powers of two pass: 256 & 255 is 0, but 384 & 383 is 256.
    bool size_ok = h.entry_size >= 128 && h.entry_size <= kMaxGptEntrySize && (h.entry_size & (h.entry_size - 1)) == 0;
    // The count limit bounds the array that read_candidate allocates. A last usable LBA of
    // UINT64_MAX is refused because layout_from adds 1 to it, which would wrap to 0.
    if (!size_ok || h.entry_count > kMaxGptEntries || h.last_usable == UINT64_MAX) {
        result.status = GptHeaderStatus::bad_entry_geometry;
        return result;
    }
    result.status = GptHeaderStatus::ok;
    return result;
}

const char* gpt_status_text(GptHeaderStatus status) {
    switch (status) {
        case GptHeaderStatus::ok: return "ok";
        case GptHeaderStatus::no_signature: return "no \"EFI PART\" signature";
        case GptHeaderStatus::bad_size: return "header size out of range";
        case GptHeaderStatus::bad_crc: return "header CRC-32 does not match";
        case GptHeaderStatus::bad_entry_geometry: return "entry size or count out of range";
    }
    // Reached only by a value outside the enumeration, since each status has its own case.
    return "?";
}

std::vector<GptEntry> parse_gpt_entries(Bytes array, uint32_t count, uint32_t entry_size) {
    std::vector<GptEntry> entries;
    // The name ends at byte 56 + 72 = 128, so a smaller entry could not hold the fields read
    // below.
    if (entry_size < 128) return entries;
    ByteReader r(array);
    // Stops at the last entry that lies completely in the array, even if count is larger.
    for (uint32_t i = 0; i < count && r.has(size_t{i} * entry_size, entry_size); ++i) {
        size_t at = size_t{i} * entry_size;
        GptEntry entry;
        entry.index = i;
        entry.type = guid_from_bytes(r.sub(at, 16));
        // An all-zero type marks an unused slot. The index still counts it, so the numbers in the
        // notes refer to positions in the array.
        if (guid_is_zero(entry.type)) continue;
        entry.first_lba = r.le64(at + 32);
        entry.last_lba = r.le64(at + 40);
        entry.attributes = r.le64(at + 48);
        entry.name = common::utf::utf16le_to_utf8(r.sub(at + 56, 72));
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<TableLayout> read_gpt_layout(SectorSource& source, Diagnostics& diags) {
    const uint64_t disk_sectors = source.sector_count();
    // Three sectors also ensure that the last sector, tried below as a backup place, is never LBA
    // 1.
    if (disk_sectors < 3) return std::nullopt;
    auto sector0 = source.read_sector(0);
    if (!sector0) {
        note(diags, "sector 0 could not be read");
        return std::nullopt;
    }
    MbrSector mbr = parse_mbr_sector(*sector0);
    // One protective entry is enough, so an MBR that lists other partitions beside it is still
    // read as GPT.
    bool protective = mbr.signature && std::any_of(mbr.entries.begin(), mbr.entries.end(),
                                                   [](const MbrEntry& e) { return e.type == kProtectiveType; });
    bool other_mbr = mbr.signature && !protective &&
                     std::any_of(mbr.entries.begin(), mbr.entries.end(), [](const MbrEntry& e) { return !e.empty(); });
    // A disk partitioned with MBR after it had a GPT may keep stale GPT
    // headers: an MBR without a protective entry wins.
    if (other_mbr) return std::nullopt;

    Diagnostics tried;  // what went wrong with each header, logged only when the disk is GPT
    std::optional<GptCandidate> primary = read_candidate(source, 1, "primary", tried);
    if (!protective) {
        // Without a protective entry the evidence must be complete: header and array both intact.
        // Otherwise the disk is declined and the notes in tried are discarded.
        if (!primary || !primary->array_crc_ok) return std::nullopt;
        note(diags, "no protective MBR in sector 0, but a valid GPT header at LBA 1; read as GPT");
        return layout_from(*primary, source, diags);
    }
    if (primary && primary->array_crc_ok) {
        diags.insert(diags.end(), tried.begin(), tried.end());
        return layout_from(*primary, source, diags);
    }

    // The backup header: where the primary says it is when the primary is
    // legible, and the last sector of the disk.
    std::vector<uint64_t> places;
    auto sector1 = source.read_sector(1);
    // Only the signature is required here, so a primary that failed its CRC can still point to the
    // backup. The 40 bytes cover the 8-byte field at offset 32.
    if (sector1 && sector1->size() >= 40 && std::memcmp(sector1->data(), kSignature, 8) == 0) {
        uint64_t named = ByteReader(*sector1).le64(32);
        if (named > 1 && named < disk_sectors) places.push_back(named);
    }
    // The last sector is added unless it is already listed. For a disk enlarged from 1000 to 2000
    // sectors, the header may name 999, and 1999 is tried after it.
    if (places.empty() || places.front() != disk_sectors - 1) places.push_back(disk_sectors - 1);
    std::optional<GptCandidate> backup;
    for (uint64_t lba : places) {
        backup = read_candidate(source, lba, "backup", tried);
        if (backup && backup->array_crc_ok) break;
    }
    diags.insert(diags.end(), tried.begin(), tried.end());
    if (backup && backup->array_crc_ok) {
        note(diags, "primary GPT damaged; using the backup header at LBA %" PRIu64, backup->header.my_lba);
        return layout_from(*backup, source, diags);
    }
    // No header with an intact array: the entries as read are still the
    // best guess for a damaged disk.
    const std::optional<GptCandidate>& legible = primary ? primary : backup;
    if (legible) {
        note(diags, "no GPT entry array passes its CRC-32; using the entries of the header at LBA %" PRIu64 " as read",
             legible->header.my_lba);
        return layout_from(*legible, source, diags);
    }
    note(diags, "protective MBR present but neither GPT header is usable");
    // The caller gets the same answer as for a disk without GPT, but the collected notes remain in
    // diags.
    return std::nullopt;
}

}  // namespace ptable
