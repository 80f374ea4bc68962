// Header tests of the kinds without a size rule whose signature alone is too
// short or too common: each checks the fixed fields its format defines (a
// version, a reserved zero, a second magic, a checksum) so that a block that
// merely starts with the signature bytes is refused. The file then ends at
// the next header, its maximum size or the end of the search area.
#include <algorithm>

#include "kinds_other.h"

namespace carve {

namespace {

bool power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The first IFD of a TIFF-structured file: its offset must lie past the
// 8-byte header; when the IFD is in the read size its entry count and first
// entry type must be plausible.
bool tiff_ifd_plausible(const uint8_t* block, uint32_t read_size, bool big) {
    const uint32_t ifd = big ? be32(block + 4) : le32(block + 4);
    if (ifd < 8) return false;
    if (!inside(read_size, ifd, 2)) return true;  // directory written after the image data
    const uint16_t entries = big ? be16(block + ifd) : le16(block + ifd);
    if (entries < 1 || entries > 500) return false;
    if (!inside(read_size, uint64_t{ifd} + 2, 12)) return true;
    const uint16_t type = big ? be16(block + ifd + 4) : le16(block + ifd + 4);
    return type >= 1 && type <= 13;
}

bool ext2_superblock_plausible(const uint8_t* sb) {
    return le32(sb) != 0 && le32(sb + 4) != 0 && le32(sb + 20) <= 1 && le32(sb + 24) <= 6 && le32(sb + 32) != 0 &&
           le32(sb + 40) != 0 && le16(sb + 58) <= 7 && le16(sb + 60) <= 3 && le32(sb + 76) <= 1;
}

}  // namespace

// Monkey's Audio: version (x1000) at 4. From 3.98 on a descriptor follows
// (zero padding, descriptor and header sizes); older files have the
// compression level (a multiple of 1000) there.
int header_ape(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 16) return 0;
    const uint16_t version = le16(block + 4);
    if (version < 1000 || version > 9999) return 0;
    if (version >= 3980) {
        const uint32_t descriptor = le32(block + 8), header = le32(block + 12);
        if (le16(block + 6) != 0 || descriptor < 52 || descriptor > 1024 || header < 24 || header > 1024) return 0;
    } else {
        const uint16_t level = le16(block + 6);
        if (level < 1000 || level > 5000 || level % 1000 != 0) return 0;
    }
    return accept_default(found);
}

// Tape format backup: the TAPE descriptor block opens the media at logical
// address 0 and names a known string type.
int header_bkf(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 52 || le64(block + 20) != 0 || block[48] > 2) return 0;
    return accept_default(found);
}

// Blender: pointer size ('_' or '-'), byte order ('v' or 'V'), 3-digit version.
int header_blend(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 12) return 0;
    if ((block[7] != '_' && block[7] != '-') || (block[8] != 'v' && block[8] != 'V')) return 0;
    for (int i = 9; i < 12; ++i)
        if (block[i] < '0' || block[i] > '9') return 0;
    return accept_default(found);
}

// Java class: a class-file version and a constant pool (Mach-O universal
// binaries share the magic but hold a small architecture count there).
int header_class(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 10) return 0;
    const uint16_t minor = be16(block + 4), major = be16(block + 6);
    if (major < 45 || major > 100 || (minor != 0 && minor != 3 && minor != 0xFFFF) || be16(block + 8) == 0) return 0;
    return accept_default(found);
}

// Canon CRW: CIFF heap "HEAPCCDR" after the byte order and header length.
int header_crw(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 14 || std::memcmp(block + 6, "HEAPCCDR", 8) != 0) return 0;
    return accept_default(found);
}

// dBASE III: a date of last update, then field descriptors (32 bytes each,
// ended by 0D inside the header) whose lengths add up to the record length.
int header_dbf(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 32) return 0;
    if (block[2] < 1 || block[2] > 12 || block[3] < 1 || block[3] > 31) return 0;
    const uint32_t header = le16(block + 8), record = le16(block + 10);
    if (header < 65 || record < 2) return 0;
    static const char types[] = "CNLDMFBGPYTIV@O+0WQ";
    uint32_t total = 1;  // the deletion flag
    uint32_t p = 32;
    for (;;) {
        if (p >= header || !inside(read_size, p, 32)) return 0;
        if (block[p] == 0x0D) break;
        if (block[p] < 0x20 || block[p] > 0x7E) return 0;  // field name
        if (block[p + 11] == 0 || std::strchr(types, block[p + 11]) == nullptr) return 0;
        // Character fields longer than 255 keep the high byte in the decimal count.
        const uint32_t length = block[p + 11] == 'C' ? le16(block + p + 16) : block[p + 16];
        if (length == 0) return 0;
        total += length;
        p += 32;
    }
    if (p == 32 || total != record) return 0;
    return accept_default(found);
}

// Stata data: byte 3 unused (zero), at least one variable, and the
// zero-terminated data label (81 bytes at 10) and time stamp (18 bytes at 91).
int header_dta(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 109 || block[3] != 0 || le16(block + 4) == 0) return 0;
    if (std::memchr(block + 10, 0, 81) == nullptr || std::memchr(block + 91, 0, 18) == nullptr) return 0;
    return accept_default(found);
}

// dump/restore: a record header of a known type whose 1024 bytes, as 32-bit
// words, add up to the format's checksum constant.
int header_dump(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 1024) return 0;
    const uint32_t type = le32(block);
    if (type < 1 || type > 6) return 0;
    uint32_t sum = 0;
    for (int i = 0; i < 256; ++i) sum += le32(block + 4 * i);
    if (sum != 84446) return 0;
    return accept_default(found);
}

// ext2/3/4 superblock at the block start (structure marker).
int header_ext2_superblock(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 1024 || !ext2_superblock_plausible(block)) return 0;
    return accept_default(found);
}

// ext2/3/4 file system: its superblock at 1024.
int header_ext(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 2048 || !ext2_superblock_plausible(block + 1024)) return 0;
    return accept_default(found);
}

// FAT boot sector: jump instruction and a plausible BIOS parameter block.
int header_fat(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 512) return 0;
    if (block[0] != 0xEB && block[0] != 0xE9) return 0;
    const uint16_t sector = le16(block + 11);
    const uint8_t cluster = block[13], fats = block[16], media = block[21];
    if (sector < 512 || sector > 4096 || !power_of_two(sector) || !power_of_two(cluster)) return 0;
    if (le16(block + 14) == 0 || fats < 1 || fats > 2 || (media != 0xF0 && media < 0xF8)) return 0;
    return accept_default(found);
}

// ---- Flash video ---------------------------------------------------------------
// After the header and a zero back-pointer come tags: type (audio 8, video 9,
// script 18), 24-bit data size, timestamp, stream id 0, the data, then the
// tag's own size (11 + data size) as a back-pointer. The file ends after the
// last back-pointer that matches its tag.

namespace {

constexpr uint32_t kFlvTagHeader = 11;

bool flv_tag_plausible(const uint8_t* tag) {
    const uint8_t type = tag[0] & 0x1F;
    return (tag[0] & 0xC0) == 0 && (type == 8 || type == 9 || type == 18) && tag[8] == 0 && tag[9] == 0 &&
           tag[10] == 0;
}

// declared_size: the next field to read; state[0]: the end of the last whole
// tag; state[1]: 0 = at a tag header, else the back-pointer value expected.
int data_flv(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        const uint64_t position = file->declared_size;
        const int64_t index = window_index(file, position, window_size);
        if (index < 0) return 1;
        const uint64_t at = static_cast<uint64_t>(index);
        const uint32_t need = file->state[1] == 0 ? kFlvTagHeader : 4;
        if (!inside(window_size, at, need)) return 1;
        if (file->state[1] == 0 && flv_tag_plausible(window + at)) {
            const uint32_t data = (uint32_t{window[at + 1]} << 16) | (uint32_t{window[at + 2]} << 8) | window[at + 3];
            file->state[1] = kFlvTagHeader + data;
            file->declared_size = position + kFlvTagHeader + data;
        } else if (file->state[1] != 0 && be32(window + at) == file->state[1]) {
            file->state[0] = position + 4;
            file->state[1] = 0;
            file->declared_size = position + 4;
        } else {
            file->data_end = file->state[0];
            return 2;
        }
    }
}

}  // namespace

// Flash video: only the audio and video flags set, header size at 5, the
// first back-pointer zero.
int header_flv(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 9 || (block[4] & 0xFA) != 0) return 0;
    const uint32_t header = be32(block + 5);
    if (header < 9 || header > 1024 || read_size < header + 4 || be32(block + header) != 0) return 0;
    found->extension = "flv";
    found->declared_size = header + 4;
    found->state[0] = header + 4;
    found->state[1] = 0;
    found->data_test = &data_flv;
    return 1;
}

// Navision object file: the object type is followed by its number.
int header_fob(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 16) return 0;
    const void* space = std::memchr(block, ' ', 12);
    if (space == nullptr) return 0;
    const uint8_t next = *(static_cast<const uint8_t*>(space) + 1);
    if (next < '0' || next > '9') return 0;
    return accept_default(found);
}

// ICC profile: profile size and major version.
int header_icc(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 40 || be32(block) < 132 || block[8] < 2 || block[8] > 5) return 0;
    return accept_default(found);
}

// SQL Server files start with their file header page (page 0); a data file
// has its PFS page (type 11, page 1) right after it, a log file does not.
namespace {
bool sql_header_page(const uint8_t* block, uint32_t read_size) {
    return read_size >= 8192 + 40 && le32(block + 32) == 0;
}
bool sql_data_file(const uint8_t* block) {
    static const uint8_t pfs[4] = {0x01, 0x0B, 0x00, 0x00};
    return std::memcmp(block + 8192, pfs, 4) == 0 && le32(block + 8192 + 32) == 1;
}
}  // namespace

int header_ldf(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (!sql_header_page(block, read_size) || sql_data_file(block)) return 0;
    return accept_default(found);
}

int header_mdf(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (!sql_header_page(block, read_size) || !sql_data_file(block)) return 0;
    return accept_default(found);
}

// MySQL: MyISAM index (FE FE 07 01) or table definition (FE 01, with the
// definition version at 2 and the 4 KiB I/O size at 6).
int header_myi(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 8) return 0;
    if (block[1] == 0xFE) return accept_default(found);
    if (block[2] < 7 || block[2] > 12 || block[6] != 0x00 || block[7] != 0x10) return 0;
    found->extension = "frm";
    return 1;
}

// Olympus raw: TIFF-like header with a plausible first IFD.
int header_orf(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 8 || !tiff_ifd_plausible(block, read_size, false)) return 0;
    return accept_default(found);
}

// ---- PCX ---------------------------------------------------------------------
// A 128-byte header, the run-length coded rows (a byte of 0xC0 + n repeats the
// next byte n times, any other byte stands for itself) and, for 256-colour
// version 5 images, 0x0C and a palette of 768 bytes.

namespace {

constexpr uint32_t kPcxHeader = 128;
constexpr uint32_t kPcxPalette = 1 + 768;

// state[0]: decoded bytes still to come; state[1]: whether a palette may
// follow the rows; state[2]: the next coded byte. declared_size is the least
// the file can still reach (a coded byte pair gives at most 63 bytes), which
// tells the text kinds that the blocks ahead belong to the picture.
int data_pcx(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    uint64_t& left = file->state[0];
    uint64_t& position = file->state[2];
    while (left != 0) {
        const int64_t index = window_index(file, position, window_size);
        if (index < 0 || !inside(window_size, static_cast<uint64_t>(index), 1)) break;
        const uint8_t code = window[index];
        uint64_t count = 1, length = 1;
        if (code >= 0xC0) {
            if (!inside(window_size, static_cast<uint64_t>(index), 2)) break;  // the value is in the next block
            count = code & 0x3F;
            length = 2;
        }
        position += length;
        left -= std::min(left, count);
    }
    file->declared_size = position + (left + 62) / 63;
    if (left != 0) return 1;
    const uint64_t end = position;
    if (file->state[1] != 0) {
        const int64_t index = window_index(file, end, window_size);
        if (index < 0 || !inside(window_size, static_cast<uint64_t>(index), 1)) return 1;
        if (window[index] == 0x0C) return end_at(window, window_size, file, end + kPcxPalette);
    }
    return end_at(window, window_size, file, end);
}

}  // namespace

// PCX: version, RLE encoding, bits per pixel, planes, an ordered window and
// a line length that holds a row; the rows are then decoded to their end.
int header_pcx(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 128) return 0;
    const uint8_t version = block[1], bits = block[3], planes = block[65];
    if (version != 0 && (version < 2 || version > 5)) return 0;
    if (block[2] != 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8)) return 0;
    if (planes != 1 && planes != 3 && planes != 4) return 0;
    const uint16_t xmin = le16(block + 4), ymin = le16(block + 6), xmax = le16(block + 8), ymax = le16(block + 10);
    if (xmax < xmin || ymax < ymin) return 0;
    const uint32_t width = uint32_t{xmax} - xmin + 1;
    if (width > 16384 || uint32_t{ymax} - ymin + 1 > 16384) return 0;
    const uint32_t line = le16(block + 66);
    if (line == 0 || line < (width * bits + 7) / 8 || line > (width * bits + 7) / 8 + 64) return 0;
    found->extension = "pcx";
    found->state[0] = uint64_t{line} * planes * (uint32_t{ymax} - ymin + 1);
    found->state[1] = version == 5 && bits == 8 && planes == 1;
    found->state[2] = kPcxHeader;
    found->declared_size = kPcxHeader + (found->state[0] + 62) / 63;
    found->data_test = &data_pcx;
    return 1;
}

// Windows registry hive (regf: major version 1, small minor and file type)
// or a Windows 9x registry (CREG).
int header_reg(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 32) return 0;
    if (block[0] == 'r' && (le32(block + 20) != 1 || le32(block + 24) > 6 || le32(block + 28) > 6)) return 0;
    return accept_default(found);
}

// Compiled resources: the empty first entry (type and name 0xFFFF ordinals,
// zero fields) followed by a real entry with a DWORD-aligned header size.
int header_res(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    static const uint8_t ordinals[8] = {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    if (read_size < 64 || std::memcmp(block + 8, ordinals, 8) != 0) return 0;
    for (int i = 16; i < 32; ++i)
        if (block[i] != 0) return 0;
    const uint32_t header = le32(block + 36);
    if (header < 24 || header > 4096 || header % 4 != 0) return 0;
    return accept_default(found);
}

// RPM v3: binary or source package type, then the signature header magic.
int header_rpm(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    static const uint8_t header_magic[4] = {0x8E, 0xAD, 0xE8, 0x01};
    if (read_size < 100 || be16(block + 6) > 1 || std::memcmp(block + 96, header_magic, 4) != 0) return 0;
    return accept_default(found);
}

// Panasonic raw: TIFF-like header with a plausible first IFD.
int header_rw2(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 8 || !tiff_ifd_plausible(block, read_size, false)) return 0;
    return accept_default(found);
}

// SPSS system file: the layout code at 64 (2 or 3) in either byte order.
int header_sav(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 68) return 0;
    const uint32_t little = le32(block + 64), big = be32(block + 64);
    if (little != 2 && little != 3 && big != 2 && big != 3) return 0;
    return accept_default(found);
}

namespace {

// TIFF and the raw formats built on it. Canon CR2 is told by its "CR"
// marker; other raw formats by the maker named in the first IFD.
const char* tif_extension(const uint8_t* block, uint32_t read_size, bool big) {
    if (!big && block[8] == 'C' && block[9] == 'R' && block[10] == 2) return "cr2";
    const uint32_t ifd = big ? be32(block + 4) : le32(block + 4);
    if (!inside(read_size, ifd, 2)) return "tif";
    const uint32_t entries = big ? be16(block + ifd) : le16(block + ifd);
    for (uint32_t e = 0; e < entries; ++e) {
        const uint64_t entry = uint64_t{ifd} + 2 + 12 * e;
        if (!inside(read_size, entry, 12)) break;
        const uint16_t tag = big ? be16(block + entry) : le16(block + entry);
        if (tag < 0x010F) continue;
        if (tag > 0x010F) break;
        const uint32_t count = big ? be32(block + entry + 4) : le32(block + entry + 4);
        const uint64_t value = count <= 4 ? entry + 8 : (big ? be32(block + entry + 8) : le32(block + entry + 8));
        if (count < 4 || !inside(read_size, value, count)) break;
        const char* make = reinterpret_cast<const char*>(block + value);
        if (std::strncmp(make, "NIKON", 5) == 0) return "nef";
        if (std::strncmp(make, "PENTAX", 6) == 0 || std::strncmp(make, "Asahi", 5) == 0) return "pef";
        if (std::strncmp(make, "Kodak", 5) == 0 || std::strncmp(make, "KODAK", 5) == 0 ||
            std::strncmp(make, "EASTMAN KODAK", 13) == 0)
            return "dcr";
        if (std::strncmp(make, "SONY", 4) == 0) return "sr2";
        break;
    }
    return "tif";
}

}  // namespace

// TIFF: a plausible first IFD; plain TIFF files get the end their
// directories give (the raw formats may keep data behind pointers of their
// maker's own, so they keep running to the next header).
int header_tif(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 12) return 0;
    const bool big = block[0] == 'M';
    if (!tiff_ifd_plausible(block, read_size, big)) return 0;
    found->extension = tif_extension(block, read_size, big);
    if (std::strcmp(found->extension, "tif") == 0) start_tiff_walk(block, read_size, big, found);
    return 1;
}

// VMware sparse extents: hosted (KDMV, version 1-3, power-of-two grain) or
// ESX (COWD, version 1).
int header_vmdk(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 28) return 0;
    const uint32_t version = le32(block + 4);
    if (block[0] == 'K') {
        if (version < 1 || version > 3 || !power_of_two(le64(block + 20)) || le64(block + 12) == 0) return 0;
    } else if (version != 1) {
        return 0;
    }
    return accept_default(found);
}

// JPEG XR: TIFF-like header with a plausible first IFD.
int header_wdp(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 8 || !tiff_ifd_plausible(block, read_size, false)) return 0;
    return accept_default(found);
}

// Lotus 1-2-3: the first records (opcode, length) must look like records.
int header_wks(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    uint64_t p = 0;
    for (int records = 0; records < 4; ++records) {
        if (!inside(read_size, p, 4)) return 0;
        const uint16_t opcode = le16(block + p), length = le16(block + p + 2);
        if (opcode > 0x1FF || length > 0x2000) return 0;
        p += 4 + length;
    }
    return accept_default(found);
}

// Windows metafile: placeable header (checksum over its first 10 words)
// followed by the standard header, or the standard header alone.
int header_wmf(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 40) return 0;
    const uint8_t* standard = block;
    if (block[0] == 0xD7) {
        uint16_t sum = 0;
        for (int i = 0; i < 10; ++i) sum ^= le16(block + 2 * i);
        if (sum != le16(block + 20) || le16(block + 14) == 0 || le32(block + 16) != 0) return 0;
        standard = block + 22;
    } else if (block[0] != 0x01) {
        return accept_default(found);
    }
    const uint16_t type = le16(standard), words = le16(standard + 2), version = le16(standard + 4);
    if (type < 1 || type > 2 || words != 9 || (version != 0x100 && version != 0x300)) return 0;
    if (le32(standard + 6) < 9 || le16(standard + 16) != 0) return 0;
    return accept_default(found);
}

}  // namespace carve
