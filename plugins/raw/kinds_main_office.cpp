// Header and data tests of the ZIP family (with OpenDocument and Office
// Open XML naming) and of OLE compound documents.
#include <algorithm>

#include "carve_kind.h"
#include "kinds_ole_join.h"
#include "kinds_zip_join.h"

namespace carve {

namespace {

bool starts(const uint8_t* p, size_t size, const char* text) {
    const size_t n = std::strlen(text);
    return size >= n && std::memcmp(p, text, n) == 0;
}

// ---- ZIP ----------------------------------------------------------------

constexpr uint32_t kEocdSize = 22;

// Whether the end-of-central-directory record at file position `pos`
// closes this archive: one disk, and a central directory that ends right
// before it (ZIP64 archives keep the real values in their own record).
bool eocd_closes(const uint8_t* e, uint64_t pos) {
    const uint16_t disk = le16(e + 4), directory_disk = le16(e + 6);
    const uint16_t here = le16(e + 8), total = le16(e + 10);
    const uint32_t directory_size = le32(e + 12), directory_offset = le32(e + 16);
    if ((disk != 0 && disk != 0xFFFF) || (directory_disk != 0 && directory_disk != 0xFFFF)) return false;
    if (here != total) return false;
    if (directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) return true;
    const uint64_t end = uint64_t{directory_offset} + directory_size;
    // A spanned-archive marker ("PK00") in front shifts the offsets by 4.
    return end == pos || end + 4 == pos;
}

// Follows the members by their local headers as their blocks come, to tell
// where the archive broke: state[1] is the next member's header position + 1
// (0 once the walk ends: the central directory, or a member whose sizes only
// its data descriptor gives), state[2] the current member (zip_member; its
// top bit once an APK signing block was passed), and error_offset, when the
// archive broke, where the next header should have been. Returns the length
// proven when the next header is not one (the current member's header end),
// else 0.
constexpr uint64_t kSigningBlockPassed = uint64_t{1} << 63;
constexpr uint64_t kMaxSigningBlock = 64u << 20;

uint64_t walk_members(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    while (file->state[1] != 0) {
        const uint64_t at = file->state[1] - 1;
        const int64_t i = window_index(file, at, window_size);
        if (i < 0) {
            file->state[1] = 0;
            return 0;
        }
        if (i + 30 > window_size) return 0;  // decided by the next block
        const uint8_t* h = window + i;
        const uint64_t member = file->state[2] & ~kSigningBlockPassed;
        if (std::memcmp(h, "PK\x01\x02", 4) == 0) {
            file->state[1] = 0;
            return 0;
        }
        if (std::memcmp(h, "PK\x03\x04", 4) != 0) {
            // An APK's signing block may stand before the central directory.
            const uint64_t block_size = le64(h);
            if ((file->state[2] & kSigningBlockPassed) == 0 && block_size >= 32 && block_size <= kMaxSigningBlock) {
                file->state[2] |= kSigningBlockPassed;
                file->state[1] = at + 8 + block_size + 1;
                continue;
            }
            file->error_offset = at;
            file->state[1] = 0;
            return zip_member_start(member) + zip_member_header(member);
        }
        const uint32_t compressed = le32(h + 18);
        if ((le16(h + 6) & 8) != 0 || compressed == 0xFFFFFFFF) {
            file->state[1] = 0;
            return 0;
        }
        const uint64_t header = 30 + uint64_t{le16(h + 26)} + le16(h + 28);
        file->state[2] = zip_member(at, header) | (file->state[2] & kSigningBlockPassed);
        file->state[1] = at + header + compressed + 1;
    }
    return 0;
}

int zip_broken(CarveFile* file, uint64_t proven) {
    file->data_end = proven;
    file->broken_at = proven;
    file->join_test = join_zip;
    return 2;
}

// An archive whose end record was not met when another file began is broken
// in the member it was in: it keeps that member's header.
void final_zip(CarveFile* file) {
    const uint64_t member = file->state[2] & ~kSigningBlockPassed;
    if (file->data_end != 0 || file->state[1] == 0 || zip_member_header(member) == 0) return;
    file->error_offset = file->state[1] - 1;
    zip_broken(file, zip_member_start(member) + zip_member_header(member));
}

// Looks for the record that ends the archive; state[0] is where the search
// resumes.
int data_zip(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    if (const uint64_t proven = walk_members(window, window_size, file); proven != 0) return zip_broken(file, proven);
    for (;;) {
        const int64_t from = std::max<int64_t>(window_index(file, file->state[0], window_size), 0);
        const uint8_t* hit = from < window_size
                                 ? find_text(window + from, static_cast<size_t>(window_size - from), "PK\x05\x06")
                                 : nullptr;
        if (hit == nullptr) {
            // Resume 3 bytes before the end: the signature may be split.
            file->state[0] = std::max(file->state[0], file_position(file, window_size - 3, window_size));
            return 1;
        }
        const int64_t j = hit - window;
        const uint64_t pos = file_position(file, j, window_size);
        if (j + kEocdSize > window_size) {
            file->state[0] = pos;
            return 1;
        }
        if (eocd_closes(hit, pos)) return end_at(window, window_size, file, pos + kEocdSize + le16(hit + 20));
        file->state[0] = pos + 1;
    }
}

// The extension a ZIP archive gets from its first entry.
const char* zip_extension(const uint8_t* block, uint32_t read_size) {
    const uint32_t name_length = le16(block + 26);
    const uint32_t extra_length = le16(block + 28);
    const uint8_t* name = block + 30;
    const size_t name_room = read_size - 30;
    auto name_is = [&](const char* text) { return name_length == std::strlen(text) && starts(name, name_room, text); };
    if (name_is("mimetype")) {
        const uint64_t at = uint64_t{30} + name_length + extra_length;
        if (at >= read_size) return "zip";
        const uint8_t* type = block + at;
        const size_t room = read_size - at;
        static const char kSun[] = "application/vnd.sun.xml.";
        static const char kOasis[] = "application/vnd.oasis.opendocument.";
        if (starts(type, room, kSun)) {
            const uint8_t* sub = type + sizeof kSun - 1;
            const size_t left = room - (sizeof kSun - 1);
            if (starts(sub, left, "calc")) return "sxc";
            if (starts(sub, left, "draw")) return "sxd";
            if (starts(sub, left, "impress")) return "sxi";
            return "sxw";
        }
        if (starts(type, room, kOasis)) {
            const uint8_t* sub = type + sizeof kOasis - 1;
            const size_t left = room - (sizeof kOasis - 1);
            if (starts(sub, left, "graphics")) return "odg";
            if (starts(sub, left, "presentation")) return "odp";
            if (starts(sub, left, "spreadsheet")) return "ods";
            if (starts(sub, left, "text")) return "odt";
        }
        return "zip";
    }
    if (name_is("[Content_Types].xml")) {
        if (find_text(block, read_size, "word/") != nullptr) return "docx";
        if (find_text(block, std::min<uint32_t>(read_size, 2000), "xl/") != nullptr) return "xlsx";
        if (find_text(block, read_size, "ppt/") != nullptr) return "pptx";
        return "docx";
    }
    if (name_is("Song.xml")) return "xrns";
    return "zip";
}

// ---- OLE compound documents -------------------------------------------------

constexpr uint32_t kSector = 512;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kFirstMarker = 0xFFFFFFFA;
constexpr uint32_t kHeaderFatSectors = 109;
constexpr uint32_t kEntriesPerSector = kSector / 4;

uint64_t sector_offset(uint32_t sector) { return kSector + uint64_t{sector} * kSector; }

// FAT entry of `sector` through the FAT sectors the header lists; false
// when it lies beyond what can be read.
bool fat_entry(const uint8_t* block, uint32_t read_size, uint32_t sector, uint32_t& next) {
    const uint32_t index = sector / kEntriesPerSector;
    if (index >= kHeaderFatSectors) return false;
    const uint32_t fat = le32(block + 76 + 4 * index);
    if (fat >= kFirstMarker) return false;
    const uint64_t at = sector_offset(fat) + uint64_t{sector % kEntriesPerSector} * 4;
    if (!inside(read_size, at, 4)) return false;
    next = le32(block + at);
    return true;
}

// Whether a directory entry's UTF-16LE name is `text`, or begins with it
// when `prefix` ("PowerPoint Document", "SfxDocumentInfo", "StarCalcDocument").
bool entry_named(const uint8_t* entry, const char* text, bool prefix = false) {
    const size_t n = std::strlen(text);
    const size_t length = le16(entry + 64);
    if (prefix ? length < 2 * (n + 1) || length > 64 : length != 2 * (n + 1)) return false;
    for (size_t k = 0; k < n; ++k)
        if (entry[2 * k] != static_cast<uint8_t>(text[k]) || entry[2 * k + 1] != 0) return false;
    return true;
}

// The extension the entries of one directory sector give, or null.
const char* directory_extension(const uint8_t* sector) {
    static const struct {
        const char* name;
        const char* extension;
    } kNames[] = {{"Scene", "max"},
                  {"StarDraw", "sda"},
                  {"StarCalc", "sdc"},
                  {"WksSSWorkBook", "xlr"},
                  {"ImagesStore", "albm"},
                  {"JNBVersion", "jnb"},
                  {"PowerPoint", "ppt"},
                  {"CONTENTS", "wps"},
                  {"__nameid_version1.0", "msg"},
                  {"Licom", "amb"},
                  {"SfxDocument", "sdw"},
                  {"VisioDocument", "vsd"},
                  {"swXmlContents", "sldprt"},
                  {"NativeContent_MAIN", "qpw"}};
    bool workbook = false, one = false, two = false;
    for (int e = 0; e < 4; ++e) {
        const uint8_t* entry = sector + 128 * e;
        if (entry[66] == 0) break;
        for (const auto& n : kNames)
            if (entry_named(entry, n.name, true)) return n.extension;
        if (entry_named(entry, "Workbook")) workbook = true;
        if (e == 1 && entry_named(entry, "1")) one = true;
        if (e == 2 && entry_named(entry, "2")) two = true;
    }
    if (one && two) return "db";
    if (workbook) return "xls";
    return nullptr;
}

// Follows the directory's sector chain while it can be read.
const char* ole_directory_extension(const uint8_t* block, uint32_t read_size) {
    uint32_t sector = le32(block + 48);
    for (uint32_t steps = 0; sector < kFirstMarker && steps < read_size / kSector; ++steps) {
        const uint64_t at = sector_offset(sector);
        if (!inside(read_size, at, kSector)) break;
        if (const char* extension = directory_extension(block + at)) return extension;
        if (!fat_entry(block, read_size, sector, sector)) break;
    }
    return nullptr;
}

// Whether the header lists every FAT sector and all lie in `read_size`.
bool ole_fat_readable(const uint8_t* block, uint32_t read_size) {
    const uint32_t fat_sectors = le32(block + 44);
    if (le32(block + 72) != 0 || fat_sectors > kHeaderFatSectors) return false;
    for (uint32_t k = 0; k < fat_sectors; ++k) {
        const uint32_t fat = le32(block + 76 + 4 * k);
        if (fat < kFirstMarker && !inside(read_size, sector_offset(fat), kSector)) return false;
    }
    return true;
}

// The document's size from its FAT: 512 + the sectors up to the last one in
// use. Only when every FAT sector is readable, marked as a FAT sector, and
// every chain link stays inside the FAT; 0 otherwise.
uint64_t ole_size(const uint8_t* block, uint32_t read_size) {
    const uint32_t fat_sectors = le32(block + 44);
    if (le32(block + 72) != 0 || fat_sectors > kHeaderFatSectors) return 0;
    const uint64_t entries = uint64_t{fat_sectors} * kEntriesPerSector;
    uint64_t used = 0;
    for (uint32_t k = 0; k < fat_sectors; ++k) {
        const uint32_t fat = le32(block + 76 + 4 * k);
        if (fat >= kFirstMarker || !inside(read_size, sector_offset(fat), kSector)) return 0;
        const uint8_t* p = block + sector_offset(fat);
        for (uint32_t e = 0; e < kEntriesPerSector; ++e) {
            const uint32_t v = le32(p + 4 * e);
            if (v == kFreeSector) continue;
            if (v < kFirstMarker && v >= entries) return 0;
            used = uint64_t{k} * kEntriesPerSector + e + 1;
        }
    }
    for (uint32_t k = 0; k < fat_sectors; ++k) {
        uint32_t v = 0;
        if (!fat_entry(block, read_size, le32(block + 76 + 4 * k), v) || v != kFatSector) return 0;
    }
    return used == 0 ? 0 : sector_offset(static_cast<uint32_t>(used));
}

// ---- The FAT walk for documents whose FAT lies beyond the look-ahead --------
// The document ends after the highest sector the FAT does not mark free. That
// sector is listed in the last FAT sector that has an entry in use, normally
// the last one. The walk waits for the FAT sectors from the last one down (and
// first, for documents with more than 109 FAT sectors, for the DIFAT sector
// that lists the last one); a sector it needs that has already gone by ends
// the walk without an exact end.

constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kDifatEntriesPerSector = kEntriesPerSector - 1;  // the last one links the next DIFAT sector
constexpr uint32_t kKnownFatSectors = 4;

struct OleWalk {
    uint32_t fat_index;             // the FAT sector sought; at[0] is where it lies
    uint32_t fat_count;             // FAT sectors in the document
    uint32_t difat_next;            // DIFAT sector to read next; kFreeSector when the DIFAT is done
    uint32_t difat_skip;            // DIFAT sectors to pass before the one that lists the last FAT sector
    uint32_t at[kKnownFatSectors];  // FAT sectors fat_index, fat_index - 1, ...; kFreeSector when not known
};
static_assert(sizeof(OleWalk) == sizeof(CarveFile::state));

OleWalk load_walk(const CarveFile* file) {
    OleWalk walk;
    std::memcpy(&walk, file->state, sizeof walk);
    return walk;
}

void store_walk(CarveFile* file, const OleWalk& walk) { std::memcpy(file->state, &walk, sizeof walk); }

int give_up(CarveFile* file) {
    file->data_test = nullptr;
    return 1;
}

// The window bytes of `sector`, or null when it is not (or no more) there;
// `gone` tells that it lies behind the window.
const uint8_t* window_sector(const uint8_t* window, uint32_t window_size, const CarveFile* file, uint32_t sector,
                             bool& gone) {
    const int64_t index = window_index(file, sector_offset(sector), window_size);
    gone = index < 0;
    if (gone || !inside(window_size, static_cast<uint64_t>(index), kSector)) return nullptr;
    return window + index;
}

// Reads the DIFAT sector that lists the last FAT sectors into walk.at.
void read_last_difat(const uint8_t* difat, OleWalk& walk) {
    const uint32_t entry = (walk.fat_count - 1 - kHeaderDifatEntries) % kDifatEntriesPerSector;
    for (uint32_t i = 0; i < kKnownFatSectors; ++i)
        walk.at[i] = i <= entry ? le32(difat + 4 * (entry - i)) : kFreeSector;
    walk.difat_next = kFreeSector;
}

// The last entry in use of a FAT sector (-1 when all are free); -2 when an
// entry links outside the FAT.
int64_t last_used_entry(const uint8_t* fat, uint32_t fat_count) {
    const uint64_t entries = uint64_t{fat_count} * kEntriesPerSector;
    int64_t last = -1;
    for (uint32_t e = 0; e < kEntriesPerSector; ++e) {
        const uint32_t v = le32(fat + 4 * e);
        if (v == kFreeSector) continue;
        if (v < kFirstMarker && v >= entries) return -2;
        last = e;
    }
    return last;
}

// A sector number the document's FAT cannot hold: the header counts the FAT
// sectors, and each lists kEntriesPerSector sectors.
bool beyond_fat(const OleWalk& walk, uint32_t sector) {
    return sector < kFirstMarker && sector >= uint64_t{walk.fat_count} * kEntriesPerSector;
}

int data_ole(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    OleWalk walk = load_walk(file);
    for (;;) {
        bool gone = false;
        if (walk.difat_next != kFreeSector) {
            if (walk.difat_next >= kFirstMarker || beyond_fat(walk, walk.difat_next)) return give_up(file);
            const uint8_t* difat = window_sector(window, window_size, file, walk.difat_next, gone);
            if (difat == nullptr) {
                if (gone) return give_up(file);
                break;
            }
            if (walk.difat_skip == 0) {
                read_last_difat(difat, walk);
            } else {
                --walk.difat_skip;
                walk.difat_next = le32(difat + kSector - 4);
            }
            continue;
        }
        const uint32_t sector = walk.at[0];
        if (sector >= kFirstMarker || beyond_fat(walk, sector)) return give_up(file);
        const uint8_t* fat = window_sector(window, window_size, file, sector, gone);
        if (fat == nullptr) {
            if (gone) return give_up(file);
            break;
        }
        const int64_t last = last_used_entry(fat, walk.fat_count);
        if (last == -2) return ole_broken(file);  // not a FAT sector: the document was cut before it
        if (last == -1) {
            // All free: the highest sector in use is listed by an earlier FAT sector.
            if (walk.fat_index == 0) return give_up(file);
            --walk.fat_index;
            std::copy(walk.at + 1, walk.at + kKnownFatSectors, walk.at);
            walk.at[kKnownFatSectors - 1] = kFreeSector;
            continue;
        }
        const uint64_t highest = uint64_t{walk.fat_index} * kEntriesPerSector + static_cast<uint64_t>(last);
        // A FAT sector is itself in use, and marked so when it lists itself.
        if (highest < sector) return ole_broken(file);
        if (sector / kEntriesPerSector == walk.fat_index && le32(fat + 4 * (sector % kEntriesPerSector)) != kFatSector)
            return ole_broken(file);
        return end_at(window, window_size, file, sector_offset(static_cast<uint32_t>(highest + 1)));
    }
    store_walk(file, walk);
    return 1;
}

int data_ole_cut(const uint8_t*, uint32_t, CarveFile* file) { return ole_broken(file); }

// A document whose size its FAT gives: its first directory sector must hold
// the root entry when it comes (state[0]: its offset, 0 once checked).
int data_ole_sized(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    if (file->state[0] != 0) {
        const int64_t i = window_index(file, file->state[0], window_size);
        if (i >= 0 && i < window_size) {
            if (i + kSector > window_size) return 1;  // the sector ends in the next block
            file->state[0] = 0;
            if (!ole_root_directory(window + i)) return ole_broken(file);
        }
    }
    return size_by_declared(window, window_size, file);
}

// Starts the FAT walk from the header: the last FAT sectors from the header's
// DIFAT, or the DIFAT chain to follow to them.
void start_ole_walk(const uint8_t* block, CarveFile* found) {
    OleWalk walk;
    walk.fat_count = le32(block + 44);
    walk.fat_index = walk.fat_count - 1;
    walk.difat_next = kFreeSector;
    walk.difat_skip = 0;
    for (uint32_t i = 0; i < kKnownFatSectors; ++i) walk.at[i] = kFreeSector;
    if (walk.fat_count > kHeaderDifatEntries) {
        walk.difat_next = le32(block + 68);
        walk.difat_skip = (walk.fat_count - 1 - kHeaderDifatEntries) / kDifatEntriesPerSector;
    } else {
        for (uint32_t i = 0; i < kKnownFatSectors && i < walk.fat_count; ++i)
            walk.at[i] = le32(block + 76 + 4 * (walk.fat_index - i));
    }
    // The least the document reaches: its FAT and DIFAT sectors. A sector
    // the FAT cannot hold contradicts the header: no walk then (the blocks
    // it would claim stay open to other files).
    if (beyond_fat(walk, walk.difat_next)) return;
    uint64_t least = walk.difat_next < kFirstMarker ? sector_offset(walk.difat_next) + kSector : 0;
    for (uint32_t k = 0; k < kHeaderDifatEntries && k < walk.fat_count; ++k) {
        const uint32_t fat = le32(block + 76 + 4 * k);
        if (beyond_fat(walk, fat)) return;
        if (fat < kFirstMarker) least = std::max(least, sector_offset(fat) + kSector);
    }
    store_walk(found, walk);
    found->data_test = data_ole;
    found->declared_size = least;
}

}  // namespace

int header_zip(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    if (read_size < 64 || block[0] != 'P' || block[1] != 'K') return 0;
    // Member headers of the archive in progress (its end record not yet
    // met) are part of it.
    if (is_kind(current, "zip")) return 0;
    uint64_t first_member = 0;
    if (std::memcmp(block + 2, "00PK\x03\x04", 6) == 0) {
        found->extension = "zip";
        first_member = 4;
    } else if (block[2] == 3 && block[3] == 4) {
        found->extension = zip_extension(block, read_size);
    } else {
        return 0;
    }
    found->min_size = 21;
    found->data_test = data_zip;
    found->final_test = final_zip;
    found->state[1] = first_member + 1;
    return 1;
}

int header_doc(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    static const uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (read_size < kSector || std::memcmp(block, magic, 8) != 0) return 0;
    const uint32_t fat_sectors = le32(block + 44);
    const uint32_t difat_sectors = le32(block + 72);
    const uint32_t shift = le16(block + 30);
    if (le16(block + 34) != 0 || le32(block + 36) != 0 || le32(block + 40) != 0) return 0;
    if (le16(block + 32) != 6 || shift != 9) return 0;
    if (fat_sectors == 0 || difat_sectors > 50) return 0;
    if (fat_sectors > uint64_t{difat_sectors} * ((1u << shift) - 1) + 109) return 0;

    const char* extension = ole_directory_extension(block, read_size);
    if (extension != nullptr) {
        if (std::strcmp(extension, "sdw") == 0) {
            if (find_text(block, read_size, "StarImpress"))
                extension = "sdd";
            else if (find_text(block, read_size, "StarDraw"))
                extension = "sda";
            else if (find_text(block, read_size, "StarCalc"))
                extension = "sdc";
        } else if (std::strcmp(extension, "wps") == 0 && find_text(block, read_size, "Microsoft Publisher")) {
            extension = "pub";
        }
    } else {
        static const struct {
            const char* text;
            const char* extension;
        } kTexts[] = {{"WordDocument", "doc"},
                      {"StarDraw", "sda"},
                      {"StarCalc", "sdc"},
                      {"StarImpress", "sdd"},
                      {"Worksheet", "xls"},
                      {"Book", "xls"},
                      {"Workbook", "xls"},
                      {"Calc", "xls"},
                      {"Power", "ppt"},
                      {"AccessObjSiteData", "mdb"},
                      {"Visio", "vsd"},
                      {"SfxDocument", "sdw"},
                      {"CPicPage", "fla"},
                      {"Microsoft Publisher", "pub"},
                      {"Microsoft Works Database", "wdb"},
                      {"MSWorksDBDoc", "wdb"},
                      {"MetaStock", "mws"}};
        extension = "doc";
        for (const auto& t : kTexts) {
            if (find_text(block, read_size, t.text) != nullptr) {
                extension = t.extension;
                break;
            }
        }
    }
    found->extension = extension;
    if (ole_fat_readable(block, read_size)) {
        if (const uint64_t size = ole_size(block, read_size); size != 0) {
            found->declared_size = size;
            found->data_test = data_ole_sized;
            found->state[0] = sector_offset(le32(block + 48));
        } else {
            found->data_test = data_ole_cut;  // the FAT is not where the header says
        }
    } else {
        start_ole_walk(block, found);
    }
    return 1;
}

}  // namespace carve
