// Header tests of the kinds whose header tells how long the file is. Each
// checks the fields that make the header plausible, then hands the size to
// size_by_declared (or to a walker of its own) so that the file is recorded
// with its exact length. A size is only given where the format defines it:
// a wrong size would cut a file short.
#include <algorithm>
#include <array>
#include <bit>

#include "crc32.h"
#include "kinds_other.h"

namespace carve {

namespace {

// Accepts with `extension`; a non-zero `size` ends the file there.
int accept_sized(CarveFile* found, const char* extension, uint64_t size) {
    found->extension = extension;
    if (size != 0) {
        found->declared_size = size;
        found->data_test = &size_by_declared;
    }
    return 1;
}

// CRC-32 as ARJ and 7z headers use it: the partition tables' own (IEEE 802.3).
uint32_t crc32(const uint8_t* data, size_t size) {
    return common::crc32(common::Bytes(reinterpret_cast<const std::byte*>(data), size));
}

}  // namespace

int header_signature_only(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile* found) {
    return accept_default(found);
}

// 1C:Enterprise 8 database: page count at 12, pages of 4 KiB.
int header_1cd(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 16) return 0;
    return accept_sized(found, "1cd", uint64_t{le32(block + 12)} * 4096);
}

// 7z: the start header (CRC-protected) gives the offset and size of the end
// header relative to the 32-byte start header.
int header_7z(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 32) return 0;
    if (block[6] != 0) return 0;  // major version
    if (crc32(block + 12, 20) != le32(block + 8)) return 0;
    const uint64_t offset = le64(block + 12);
    const uint64_t size = le64(block + 20);
    constexpr uint64_t limit = 1ULL << 48;
    if (offset > limit || size > limit) return 0;
    found->min_size = 31;
    return accept_sized(found, "7z", 32 + offset + size);
}

// AIFF / AIFF-C: "FORM" chunk of form type AIFF or AIFC.
int header_aif(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 12) return 0;
    if (std::memcmp(block + 8, "AIF", 3) != 0 || (block[11] != 'F' && block[11] != 'C')) return 0;
    return accept_sized(found, "aif", uint64_t{be32(block + 4)} + 8);
}

// ---- ARJ -------------------------------------------------------------------
// An archive is a chain of headers: 60 EA, basic header size n (0 ends the
// archive), n header bytes, their CRC-32, extended headers (u16 size, 0 ends
// them; each followed by a CRC-32), then the member's compressed data.

namespace {

constexpr uint32_t arj_max_header = 2600;

// state[0]: 0 = at a basic header, 1 = in the extended headers;
// state[1]: compressed size of the member whose headers are being read.
int data_arj(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        const uint64_t position = file->declared_size;
        const int64_t index = window_index(file, position, window_size);
        if (index < 0) return 1;  // never behind the window: records are read as soon as they are
        const uint64_t at = static_cast<uint64_t>(index);
        if (file->state[0] == 0) {
            if (!inside(window_size, at, 4)) return 1;
            if (window[at] != 0x60 || window[at + 1] != 0xEA) {
                file->data_end = position;
                return 2;
            }
            const uint32_t basic = le16(window + at + 2);
            if (basic == 0) {  // end of archive
                file->data_end = position + 4;
                return 2;
            }
            if (basic < 30 || basic > arj_max_header) {
                file->data_end = position;
                return 2;
            }
            if (!inside(window_size, at, 24)) return 1;
            // The main header (first record) has no data.
            file->state[1] = position == 0 ? 0 : le32(window + at + 16);
            file->declared_size = position + 4 + basic + 4;
            file->state[0] = 1;
        } else {
            if (!inside(window_size, at, 2)) return 1;
            const uint32_t extended = le16(window + at);
            if (extended == 0) {
                file->declared_size = position + 2 + file->state[1];
                file->state[0] = 0;
            } else {
                file->declared_size = position + 2 + extended + 4;
            }
        }
    }
}

}  // namespace

int header_arj(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 4) return 0;
    const uint32_t basic = le16(block + 2);
    if (basic < 30 || basic > arj_max_header || !inside(read_size, 4, uint64_t{basic} + 4)) return 0;
    const uint8_t first_size = block[4];
    if (first_size < 30 || first_size > basic || block[10] != 2) return 0;  // main header: file type 2
    if (crc32(block + 4, basic) != le32(block + 4 + basic)) return 0;
    found->extension = "arj";
    found->declared_size = 0;
    found->data_test = &data_arj;
    return 1;
}

// BMP: file size at 2, reserved zero, then a DIB header of a known size.
int header_bmp(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 54) return 0;
    if (le32(block + 6) != 0) return 0;
    const uint32_t size = le32(block + 2);
    const uint32_t data_offset = le32(block + 10);
    const uint32_t dib = le32(block + 14);
    uint32_t planes, bits;
    if (dib == 12) {
        planes = le16(block + 22);
        bits = le16(block + 24);
    } else if (dib == 16 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124) {
        planes = le16(block + 26);
        bits = le16(block + 28);
        const uint32_t compression = le32(block + 30);
        if (bits == 0 && dib != 16 && compression != 4 && compression != 5) return 0;  // only JPEG/PNG payloads
    } else {
        return 0;
    }
    if (planes != 1) return 0;
    if (bits != 0 && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32 &&
        bits != 64)
        return 0;
    if (data_offset < 14 + dib || (size != 0 && data_offset > size)) return 0;
    found->min_size = 65;
    // Pixels (not an embedded JPEG or PNG) hold no files.
    if (bits != 0) found->foreign_headers_from = data_offset;
    return accept_sized(found, "bmp", size);  // some writers leave the size (0) out
}

// Cabinet: reserved zero at 4, cabinet size at 8, version 1.3 at 24.
int header_cab(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 36) return 0;
    if (le32(block + 4) != 0 || block[24] != 3 || block[25] != 1) return 0;
    const uint32_t size = le32(block + 8);
    if (size < 36) return 0;
    return accept_sized(found, "cab", size);
}

// Compiled HTML help: the header section after the 0x60-byte header holds
// the file size.
int header_chm(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 108) return 0;
    const uint32_t size = le32(block + 104);
    if (size < 0x78) return 0;
    return accept_sized(found, "chm", size);
}

// QEMU copy-on-write image, version 1 or 2. The header tells the virtual
// disk size only, not the file's, so there is no size rule.
int header_cow(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 48) return 0;
    if (block[7] == 1) {
        if (block[32] < 9 || block[32] > 16 || block[33] < 9 || block[33] > 16 || be32(block + 36) > 1) return 0;
    } else {
        const uint32_t cluster_bits = be32(block + 20);
        if (cluster_bits < 9 || cluster_bits > 21 || be32(block + 32) > 2) return 0;
    }
    return accept_default(found);
}

// Diablo II character save: file size at 8.
int header_d2s(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 16) return 0;
    const uint32_t size = le32(block + 8);
    if (size < 16) return 0;
    return accept_sized(found, "d2s", size);
}

// Internet Explorer URL cache (file size at 28) or Glavna Knjiga data (no size).
int header_dat(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 32) return 0;
    if (block[0] != 'C') return accept_sized(found, "dat", 0);
    const uint32_t size = le32(block + 28);
    if (size < 32) return 0;
    found->min_size = 32;
    return accept_sized(found, "dat", size);
}

// DjVu: "AT&T" followed by an IFF FORM chunk.
int header_djv(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 12) return 0;
    return accept_sized(found, "djv", uint64_t{be32(block + 8)} + 12);
}

namespace {

// Components per pixel of a DPX image element by its descriptor; 0 when the
// layout is not one of the common ones.
uint32_t dpx_components(uint8_t descriptor) {
    if (descriptor >= 1 && descriptor <= 8) return 1;
    switch (descriptor) {
        case 50: return 3;  // RGB
        case 51:
        case 52: return 4;   // RGBA, ABGR
        case 100: return 2;  // CbYCrY 4:2:2
        case 102: return 3;  // CbYCr 4:4:4
        case 103: return 4;  // CbYCrA
        default: return 0;
    }
}

// The end of the furthest image element's data as its layout gives it (8,
// 16 or 12 bits a component unpacked, 10 bits three to a 32-bit word);
// 0 when an element's layout is not known. Some writers put a wrong total
// size into the header, the data is where the elements say.
uint64_t dpx_data_end(const uint8_t* block, uint32_t read_size, bool big) {
    if (read_size < 780 + 8 * 72) return 0;
    auto u16 = [&](size_t at) -> uint32_t { return big ? be16(block + at) : le16(block + at); };
    auto u32 = [&](size_t at) -> uint64_t { return big ? be32(block + at) : le32(block + at); };
    const uint32_t elements = u16(770);
    const uint64_t width = u32(772), lines = u32(776);
    if (elements == 0 || elements > 8 || width == 0 || lines == 0 || width > 65536 || lines > 65536) return 0;
    uint64_t end = 0;
    for (uint32_t e = 0; e < elements; ++e) {
        const size_t at = 780 + 72 * e;
        const uint32_t components = dpx_components(block[at + 20]);
        const uint8_t bits = block[at + 23];
        const uint32_t packing = u16(at + 24), encoding = u16(at + 26);
        const uint64_t offset = u32(at + 28);
        if (components == 0 || encoding != 0 || offset < 768) return 0;
        const uint64_t values = width * components;
        uint64_t line_bytes;
        if (bits == 8 || bits == 16 || (bits == 12 && packing != 0)) {
            line_bytes = values * (bits == 8 ? 1 : 2);
        } else if (bits == 10 && packing != 0) {
            line_bytes = (values + 2) / 3 * 4;
        } else {
            return 0;
        }
        end = std::max(end, offset + line_bytes * lines);
    }
    return end;
}

}  // namespace

// DPX: magic in the file's byte order, image offset at 4, version text at 8,
// total file size at 16.
int header_dpx(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 20) return 0;
    const bool big = block[0] == 'S';
    const uint32_t offset = big ? be32(block + 4) : le32(block + 4);
    const uint32_t size = big ? be32(block + 16) : le32(block + 16);
    if (block[8] != 'V' && block[8] != 'v') return 0;
    if (offset < 768 || size < offset) return 0;
    // The file reaches at least as far as its image data.
    return accept_sized(found, "dpx", std::max<uint64_t>(size, dpx_data_end(block, read_size, big)));
}

// ---- FCS 3.0 ---------------------------------------------------------------
// Six 8-character decimal fields at 10 give the first and last byte of the
// TEXT, DATA and ANALYSIS segments. The last segment may be followed by an
// 8-digit CRC ("00000000" when not computed).

namespace {

bool fcs_field(const uint8_t* p, uint64_t* value) {
    uint64_t v = 0;
    int stage = 0;  // 0 leading spaces, 1 digits, 2 trailing spaces
    for (int i = 0; i < 8; ++i) {
        const uint8_t c = p[i];
        if (c == ' ') {
            if (stage == 1) stage = 2;
        } else if (c >= '0' && c <= '9' && stage < 2) {
            stage = 1;
            v = v * 10 + (c - '0');
        } else {
            return false;
        }
    }
    *value = v;
    return true;
}

// declared_size = end of the last segment; the file also takes the CRC that
// follows it when those 8 bytes are digits.
int data_fcs(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    const uint64_t end = file->declared_size;
    const uint64_t available = file->size + window_size / 2;
    if (available < end) return 1;
    const uint64_t crc_end = end + 8;
    for (uint64_t p = end; p < std::min(available, crc_end); ++p) {
        const int64_t index = window_index(file, p, window_size);
        if (index < 0 || index >= static_cast<int64_t>(window_size)) break;
        if (window[index] < '0' || window[index] > '9') {
            file->data_end = end;
            return 2;
        }
    }
    if (available < crc_end) return 1;
    file->data_end = crc_end;
    return 2;
}

}  // namespace

int header_fcs(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 58) return 0;
    if (std::memcmp(block + 6, "    ", 4) != 0) return 0;
    uint64_t field[6];
    for (int i = 0; i < 6; ++i)
        if (!fcs_field(block + 10 + 8 * i, &field[i])) return 0;
    if (field[0] < 58 || field[1] < field[0] || field[3] < field[2] || field[5] < field[4]) return 0;
    found->extension = "fcs";
    // Large files keep their DATA offsets in the TEXT segment only.
    if (field[2] == 0 && field[3] == 0) return 1;
    found->declared_size = std::max({field[1], field[3], field[5]}) + 1;
    found->data_test = &data_fcs;
    return 1;
}

// FL Studio project: "FLhd" chunk of 6 bytes, then "FLdt" with its length.
int header_flp(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 22) return 0;
    if (std::memcmp(block + 14, "FLdt", 4) != 0) return 0;
    return accept_sized(found, "flp", uint64_t{le32(block + 18)} + 22);
}

// Icons and cursors: a directory of 16-byte entries, then the images (BMP
// info header or PNG). Every entry must be plausible and the first image must
// start right after the directory; the file ends after the image that
// reaches furthest.
namespace {

// An entry: width and height (0 = 256), palette size, zero, then planes and
// bit count (icons) or the hot spot, which lies inside the image (cursors).
bool ico_entry_plausible(const uint8_t* entry, bool cursor) {
    const uint32_t width = entry[0] == 0 ? 256 : entry[0], height = entry[1] == 0 ? 256 : entry[1];
    const uint8_t colours = entry[2];
    if (entry[3] != 0 || (colours != 0 && colours != 2 && colours != 4 && colours != 16)) return false;
    const uint16_t planes = le16(entry + 4), bits = le16(entry + 6);
    if (cursor) return planes < width && bits < height;
    if (planes > 1) return false;
    return bits == 0 || bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool ico_image_starts(const uint8_t* block, uint32_t read_size, uint32_t offset) {
    static const uint8_t info[4] = {40, 0, 0, 0}, png[4] = {0x89, 'P', 'N', 'G'};
    if (!inside(read_size, offset, 4)) return true;  // beyond the look-ahead: cannot be checked
    return std::memcmp(block + offset, info, 4) == 0 || std::memcmp(block + offset, png, 4) == 0;
}

}  // namespace

int header_ico(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    constexpr uint32_t kMaxImages = 64;
    if (read_size < 6) return 0;
    const bool cursor = block[2] == 2;
    const uint32_t count = le16(block + 4);
    const uint32_t directory_end = 6 + 16 * count;
    if (count == 0 || count > kMaxImages || read_size < directory_end) return 0;
    uint64_t first = UINT64_MAX, end = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* entry = block + 6 + 16 * k;
        const uint32_t size = le32(entry + 8), offset = le32(entry + 12);
        if (!ico_entry_plausible(entry, cursor) || size < 40 || offset < directory_end) return 0;
        if (!ico_image_starts(block, read_size, offset)) return 0;
        first = std::min<uint64_t>(first, offset);
        end = std::max(end, uint64_t{offset} + size);
    }
    if (first != directory_end) return 0;
    return accept_sized(found, cursor ? "cur" : "ico", end);
}

// ISO 9660: primary volume descriptor at 32768; volume size in blocks and
// block size are both-endian fields whose copies must agree.
int header_iso(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 33280) return 0;
    const uint8_t* pvd = block + 32768;
    const uint32_t blocks = le32(pvd + 80);
    const uint16_t block_size = le16(pvd + 128);
    uint64_t size = 0;
    if (blocks == be32(pvd + 84) && block_size == be16(pvd + 130)) size = uint64_t{blocks} * block_size;
    return accept_sized(found, "iso", size);
}

// iTunes database: "mhbd" header of 0x68 bytes, total length at 8.
int header_itu(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 12) return 0;
    const uint32_t size = le32(block + 8);
    if (size < 104) return 0;
    found->min_size = 104;
    return accept_sized(found, "itu", size);
}

// Shell link: the 76-byte header, then the optional ID list, link info and
// strings its flags announce, then extra data blocks up to a terminal block
// of size below 4. The walk gives the exact size when it stays in the read
// size.
int header_lnk(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 76) return 0;
    const uint32_t flags = le32(block + 20);
    uint64_t p = 76;
    if (flags & 0x01) {
        if (!inside(read_size, p, 2)) return accept_default(found);
        p += 2 + uint64_t{le16(block + p)};
    }
    if (flags & 0x02) {
        if (!inside(read_size, p, 4)) return accept_default(found);
        const uint32_t info = le32(block + p);
        if (info < 28) return 0;
        p += info;
    }
    found->extension = "lnk";
    const uint32_t unit = (flags & 0x80) ? 2 : 1;
    for (uint32_t bit = 0x04; bit <= 0x40; bit <<= 1) {
        if (!(flags & bit)) continue;
        if (!inside(read_size, p, 2)) return 1;
        p += 2 + uint64_t{le16(block + p)} * unit;
    }
    for (int blocks = 0; blocks < 64; ++blocks) {
        if (!inside(read_size, p, 4)) return 1;
        const uint32_t size = le32(block + p);
        if (size < 4) return accept_sized(found, "lnk", p + 4);
        p += size;
    }
    return 1;
}

// Maya binary scene: IFF "FOR4" form of type Maya/MAYA, or MPLE (".mp").
int header_mb(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 16) return 0;
    if (std::memcmp(block, "FOR4", 4) != 0) return 0;
    found->min_size = 8;
    const char* extension = std::memcmp(block + 8, "MPLE", 4) == 0 ? "mp" : "mb";
    return accept_sized(found, extension, uint64_t{be32(block + 4)} + 8);
}

// ---- Matroska / WebM ---------------------------------------------------------

namespace {

// Reads an EBML variable-size number at *pos. Element IDs keep their length
// marker bits; sizes lose them. *unknown is set for an all-ones size.
bool ebml_number(const uint8_t* data, uint64_t size, uint64_t* pos, bool id, uint64_t* value, bool* unknown) {
    if (!inside(size, *pos, 1)) return false;
    const uint8_t first = data[*pos];
    if (first == 0) return false;
    const int length = std::countl_zero(first) + 1;
    if ((id && length > 4) || !inside(size, *pos, length)) return false;
    const uint8_t mask = static_cast<uint8_t>(0xFF >> length);
    uint64_t v = id ? first : (first & mask);
    bool ones = (first & mask) == mask;
    for (int i = 1; i < length; ++i) {
        v = v << 8 | data[*pos + i];
        ones = ones && data[*pos + i] == 0xFF;
    }
    *pos += length;
    *value = v;
    if (unknown != nullptr) *unknown = ones;
    return true;
}

// True when the `size` bytes at p are `name` padded with zero bytes.
bool ebml_string_is(const uint8_t* p, uint64_t size, const char* name) {
    const size_t n = std::strlen(name);
    if (size < n || std::memcmp(p, name, n) != 0) return false;
    for (uint64_t i = n; i < size; ++i)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

// The EBML header must name the document type matroska (or webm); the
// Segment that follows gives the size unless it is of unknown length.
int header_mkv(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    uint64_t pos = 4, header_size = 0, id = 0, size = 0;
    bool unknown = false;
    if (!ebml_number(block, read_size, &pos, false, &header_size, nullptr) || header_size > 4096) return 0;
    const uint64_t header_end = pos + header_size;
    if (header_end > read_size) return 0;
    const char* extension = nullptr;
    while (pos < header_end) {
        if (!ebml_number(block, header_end, &pos, true, &id, nullptr) ||
            !ebml_number(block, header_end, &pos, false, &size, nullptr) || size > header_end - pos)
            return 0;
        if (id == 0x4282) {
            if (ebml_string_is(block + pos, size, "matroska"))
                extension = "mkv";
            else if (ebml_string_is(block + pos, size, "webm"))
                extension = "webm";
            else
                return 0;
        }
        pos += size;
    }
    if (extension == nullptr) return 0;
    if (!ebml_number(block, read_size, &pos, true, &id, nullptr) || id != 0x18538067 ||
        !ebml_number(block, read_size, &pos, false, &size, &unknown) || unknown || size > (1ULL << 48))
        return accept_sized(found, extension, 0);
    return accept_sized(found, extension, pos + size);
}

// Minolta raw: blocks from 8 up to the image data (offset at 4 + 8); the PRD
// block gives the sensor size and the bits per pixel of the raw image, which
// ends the file.
int header_mrw(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 16) return 0;
    const uint64_t data = uint64_t{be32(block + 4)} + 8;
    uint64_t p = 8;
    for (int blocks = 0; blocks < 16 && p + 8 <= data && inside(read_size, p, 8); ++blocks) {
        if (block[p] != 0) return 0;
        const uint64_t length = be32(block + p + 4);
        if (std::memcmp(block + p + 1, "PRD", 3) == 0) {
            if (!inside(read_size, p + 8, 19)) return 0;
            const uint8_t* prd = block + p + 8;
            const uint64_t height = be16(prd + 8), width = be16(prd + 10);
            const uint8_t data_bits = prd[16], pixel_bits = prd[17], storage = prd[18];
            if (height == 0 || width == 0 || (data_bits != 12 && data_bits != 16) ||
                (pixel_bits != 12 && pixel_bits != 16) || (storage != 0x52 && storage != 0x59))
                return 0;
            return accept_sized(found, "mrw", data + height * width * pixel_bits / 8);
        }
        p += 8 + length;
    }
    return 0;
}

// Mind Your Own Business: size - 1 at 0.
int header_myo(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 2516) return 0;
    const uint64_t size = uint64_t{le32(block)} + 1;
    if (size < 2516) return 0;
    return accept_sized(found, "myo", size);
}

// OneNote: expected file length at 196.
int header_one(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 200) return 0;
    const uint32_t size = le32(block + 196);
    if (size < 200) return 0;
    found->min_size = 200;
    return accept_sized(found, "one", size);
}

// A DER length at p (definite form, minimal): the bytes it takes, 0 when
// invalid.
namespace {
uint32_t der_length(const uint8_t* p, uint64_t* length) {
    if (p[0] < 0x80) {
        *length = p[0];
        return 1;
    }
    const uint32_t count = p[0] & 0x7F;
    if (count == 0 || count > 4 || p[1] == 0) return 0;
    uint64_t v = 0;
    for (uint32_t k = 1; k <= count; ++k) v = v << 8 | p[k];
    if (v < 0x80) return 0;
    *length = v;
    return 1 + count;
}
}  // namespace

// PKCS#12: a DER SEQUENCE holding INTEGER version 3, then the authenticated
// safe's content info of type data; the file is the outer SEQUENCE.
int header_pfx(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    static const uint8_t version[3] = {0x02, 0x01, 0x03};
    static const uint8_t data_oid[11] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    if (read_size < 32 || block[0] != 0x30) return 0;
    uint64_t outer = 0, inner = 0;
    const uint32_t outer_bytes = der_length(block + 1, &outer);
    if (outer_bytes == 0) return 0;
    uint32_t at = 1 + outer_bytes;
    if (std::memcmp(block + at, version, 3) != 0 || block[at + 3] != 0x30) return 0;
    at += 4;
    const uint32_t inner_bytes = der_length(block + at, &inner);
    if (inner_bytes == 0) return 0;
    at += inner_bytes;
    if (std::memcmp(block + at, data_oid, 11) != 0) return 0;
    if (inner + at > outer + 1 + outer_bytes) return 0;  // the content info lies inside the outer SEQUENCE
    return accept_sized(found, "pfx", 1 + outer_bytes + outer);
}

// Outlook personal folders (end of file at 0xA8 for the ANSI format, 0xB8
// for the Unicode one), Outlook Express folders (dbx) and address books
// (wab); the last two have no size rule.
int header_pst(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 16) return 0;
    if (block[0] == 0xCF) {
        if ((block[4] != 0xC5 && block[4] != 0xC6) || block[5] != 0xFD || block[6] != 0x74 || block[7] != 0x6F)
            return 0;
        return accept_sized(found, "dbx", 0);
    }
    if (block[0] == 0x9C) return accept_sized(found, "wab", 0);
    if (read_size < 0xC0 || block[8] != 'S') return 0;
    const uint16_t version = le16(block + 10);
    uint64_t size;
    if (version == 14 || version == 15)
        size = le32(block + 0xA8);
    else if (version >= 23 && version <= 40)
        size = le64(block + 0xB8);
    else
        return 0;
    if (size < 512) return 0;
    return accept_sized(found, "pst", size);
}

// RealAudio: version 3, 4 or 5 at 4. No size rule.
int header_ra(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 6) return 0;
    const uint16_t version = be16(block + 4);
    if (version < 3 || version > 5) return 0;
    return accept_default(found);
}

// WinSpec: a 4100-byte header, then x * y * frames values of the data type at
// 108. Version 3 files carry an XML footer of unknown length after the data.
int header_spe(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 4100) return 0;
    uint64_t value_size;
    switch (le16(block + 108)) {
        case 0:
        case 1:
        case 8: value_size = 4; break;
        case 2:
        case 3: value_size = 2; break;
        case 5: value_size = 8; break;
        case 6: value_size = 1; break;
        default: return accept_sized(found, "spe", 0);
    }
    const uint64_t x = le16(block + 42), y = le16(block + 656), frames = le32(block + 1446);
    const float version = std::bit_cast<float>(le32(block + 1992));
    if (!(version < 3.0f) || le64(block + 678) != 0 || x == 0 || y == 0 || frames == 0 || frames > (1u << 24))
        return accept_sized(found, "spe", 0);
    return accept_sized(found, "spe", 4100 + x * y * frames * value_size);
}

// Binary STL whose 80-byte header starts "solid " and is padded with spaces:
// facet count at 80, 50 bytes per facet.
int header_stl(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 84) return 0;
    for (int i = 64; i < 80; ++i)
        if (block[i] != ' ') return 0;
    const uint32_t facets = le32(block + 80);
    if (facets == 0) return 0;
    return accept_sized(found, "stl", 84 + uint64_t{facets} * 50);
}

// Flash: "FWS" (uncompressed, length at 4) or "CWS" (zlib stream from byte
// 8; no size rule). Three signature bytes alone pass in random data about
// once per GiB, and a random length would hide up to 4 GiB behind it: the
// version must be one Flash has had, a compressed movie must open a zlib
// stream, and an uncompressed one's tags, as far as the look-ahead reaches,
// must have codes Flash defines and end with the End tag at the length.
namespace {

constexpr uint8_t kSwfMaxVersion = 64;
constexpr uint32_t kSwfMaxTag = 100;

bool zlib_stream_start(const uint8_t* p) {
    return (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && ((uint32_t{p[0]} << 8) | p[1]) % 31 == 0;
}

// The tags of an uncompressed movie of `size` bytes, from the header's end:
// three of them, or all up to the End tag, within the look-ahead.
bool swf_tags_plausible(const uint8_t* block, uint32_t read_size, uint64_t size) {
    // The frame rectangle: 5 bits of field width, then four fields.
    const uint32_t rect_bits = 5 + 4 * (uint32_t{block[8]} >> 3);
    uint64_t at = 8 + (rect_bits + 7) / 8 + 4;  // frame rate and count
    uint32_t tags = 0;
    const uint64_t limit = std::min<uint64_t>(size, read_size);
    while (at + 2 <= limit) {
        const uint32_t head = le16(block + at);
        const uint32_t code = head >> 6;
        uint64_t length = head & 0x3F;
        at += 2;
        if (length == 0x3F) {
            if (at + 4 > limit) break;
            length = le32(block + at);
            at += 4;
        }
        if (code > kSwfMaxTag) return false;
        if (code == 0) return at == size;
        at += length;
        ++tags;
    }
    return tags >= 3;
}

}  // namespace

int header_swf(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 32 || block[3] == 0 || block[3] > kSwfMaxVersion) return 0;
    if (block[0] == 'C') return zlib_stream_start(block + 8) ? accept_sized(found, "swc", 0) : 0;
    const uint32_t size = le32(block + 4);
    if (size < 21 || !swf_tags_plausible(block, read_size, size)) return 0;
    return accept_sized(found, "swf", size);
}

// TrueType: a consistent offset table and a directory of tables with
// printable tags; the file ends with the last table, padded to 4 bytes.
int header_ttf(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 12) return 0;
    const uint32_t tables = be16(block + 4);
    if (tables < 1 || tables > 64) return 0;
    const uint32_t selector = 31 - std::countl_zero(tables);
    const uint32_t range = 16u << selector;
    if (be16(block + 6) != range || be16(block + 8) != selector || be16(block + 10) != tables * 16 - range) return 0;
    const uint32_t directory_end = 12 + 16 * tables;
    if (read_size < directory_end) return 0;
    uint64_t end = 0;
    for (uint32_t t = 0; t < tables; ++t) {
        const uint8_t* entry = block + 12 + 16 * t;
        for (int i = 0; i < 4; ++i)
            if (entry[i] < 0x20 || entry[i] > 0x7E) return 0;
        const uint64_t offset = be32(entry + 8), length = be32(entry + 12);
        if (offset < directory_end) return 0;
        end = std::max(end, offset + length);
    }
    return accept_sized(found, "ttf", (end + 3) & ~uint64_t{3});
}

// Vegas project: "riff" container, size at 16.
int header_veg(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 20) return 0;
    const uint32_t size = le32(block + 16);
    if (size < 24) return 0;
    return accept_sized(found, "veg", size);
}

// WordPerfect family: document pointer at 4, major version at 10. Only the
// version 6 header (major 2 and later) carries the file size at 20.
int header_wpd(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 24) return 0;
    const uint32_t document = le32(block + 4);
    if (document < 16) return 0;
    found->min_size = 24;
    const uint32_t size = le32(block + 20);
    if (block[10] >= 2 && size >= 24 && size >= document) return accept_sized(found, "wpd", size);
    return accept_sized(found, "wpd", 0);
}

// XPCOM type library: major version 1 at 16, big-endian file length at 20.
int header_xpt(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 24 || block[16] != 1) return 0;
    const uint32_t size = be32(block + 20);
    if (size < 24) return 0;
    return accept_sized(found, "xpt", size);
}

// ---- MIDI --------------------------------------------------------------------
// A standard MIDI file is its header chunk ("MThd", 6 bytes) and as many
// track chunks ("MTrk" and a length) as the header counts; chunks of other
// types between them are skipped, as players skip them.

namespace {

constexpr uint32_t kMaxMidiChunk = 50u << 20;

// declared_size: where the next chunk starts; state[0]: tracks still to come.
int data_mid(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    while (file->state[0] > 0) {
        const uint64_t position = file->declared_size;
        const int64_t index = window_index(file, position, window_size);
        if (index < 0) return 1;  // never behind the window: chunks are read as soon as they are
        const uint64_t at = static_cast<uint64_t>(index);
        if (!inside(window_size, at, 8)) return 1;
        const uint8_t* chunk = window + at;
        const bool named =
            std::all_of(chunk, chunk + 4, [](uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
        const uint32_t length = be32(chunk + 4);
        if (!named || length > kMaxMidiChunk) {  // damaged or cut: what was whole is kept
            file->data_end = position;
            return 2;
        }
        if (std::memcmp(chunk, "MTrk", 4) == 0) --file->state[0];
        file->declared_size = position + 8 + length;
    }
    return end_at(window, window_size, file, file->declared_size);
}

}  // namespace

// Standard MIDI file: 6-byte header chunk, format 0-2, tracks, then "MTrk".
int header_mid(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 18 || be32(block + 4) != 6 || be16(block + 8) > 2 || be16(block + 10) == 0) return 0;
    if (std::memcmp(block + 14, "MTrk", 4) != 0) return 0;
    found->extension = "mid";
    found->declared_size = 14;
    found->state[0] = be16(block + 10);
    found->data_test = &data_mid;
    return 1;
}

// ---- ASF (wma, wmv) -----------------------------------------------------------
// The header object holds a file properties object whose field at 40 is the
// size of the whole file, and a stream properties object per stream whose
// stream type tells audio from video.

namespace {

const uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                        0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAsfStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAsfAudioStream[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const uint8_t kAsfVideoStream[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

struct AsfHeader {
    uint64_t file_size = 0;  // 0 when not found or implausible
    bool audio = false, video = false;
};

// Reads the header object's children that lie within `read_size`.
AsfHeader read_asf_header(const uint8_t* block, uint32_t read_size, uint64_t header_size) {
    AsfHeader header;
    const uint64_t header_end = std::min<uint64_t>(header_size, read_size);
    for (uint64_t at = 30; inside(header_end, at, 24);) {
        const uint64_t object = le64(block + at + 16);
        if (object < 24 || !inside(header_end, at, object)) break;
        if (std::memcmp(block + at, kAsfFileProperties, 16) == 0 && object >= 48) {
            const uint64_t size = le64(block + at + 40);
            header.file_size = size > header_size && size < (1ULL << 44) ? size : 0;
        } else if (std::memcmp(block + at, kAsfStreamProperties, 16) == 0 && object >= 40) {
            header.audio |= std::memcmp(block + at + 24, kAsfAudioStream, 16) == 0;
            header.video |= std::memcmp(block + at + 24, kAsfVideoStream, 16) == 0;
        }
        at += object;
    }
    return header;
}

}  // namespace

// ASF: the whole header object GUID and a plausible header object size;
// wmv when a stream is video, wma when the streams are audio.
int header_asf(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 30 || std::memcmp(block, kAsfHeader, 16) != 0) return 0;
    const uint64_t header_size = le64(block + 16);
    if (header_size < 30) return 0;
    const AsfHeader header = read_asf_header(block, read_size, header_size);
    const char* extension = header.video ? "wmv" : header.audio ? "wma" : "asf";
    return accept_sized(found, extension, header.file_size);
}

// ---- pcap ----------------------------------------------------------------------
// A capture is its 24-byte header and packet records (16-byte header with the
// captured length, then the bytes), up to the first record that cannot be one.

namespace {

constexpr uint32_t kPcapRecordHeader = 16;

// A packet has bytes and at most 256 KiB on the wire (the largest snapshot
// capture tools take); zero slack with a few bytes behind it is no record.
bool pcap_record_plausible(const uint8_t* record, uint32_t snapshot) {
    const uint32_t microseconds = le32(record + 4), captured = le32(record + 8), original = le32(record + 12);
    return microseconds < 1000000 && captured != 0 && captured <= original && original <= (1u << 18) &&
           captured <= snapshot;
}

// declared_size: where the next record starts; state[0]: the snapshot length.
int data_pcap(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        const uint64_t position = file->declared_size;
        const int64_t index = window_index(file, position, window_size);
        if (index < 0) return 1;  // never behind the window
        const uint64_t at = static_cast<uint64_t>(index);
        if (!inside(window_size, at, kPcapRecordHeader)) return 1;
        if (!pcap_record_plausible(window + at, static_cast<uint32_t>(file->state[0]))) {
            file->data_end = position;
            return 2;
        }
        file->declared_size = position + kPcapRecordHeader + le32(window + at + 8);
    }
}

}  // namespace

// pcap: version 2.x, non-zero snapshot length, a plausible first record.
int header_pcap(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 40 || le16(block + 4) != 2 || le16(block + 6) > 4) return 0;
    const uint32_t snapshot = le32(block + 16);
    if (snapshot == 0 || !pcap_record_plausible(block + 24, std::min<uint32_t>(snapshot, 1u << 24))) return 0;
    found->extension = "pcap";
    found->declared_size = 24;
    found->state[0] = std::min<uint32_t>(snapshot, 1u << 24);
    found->data_test = &data_pcap;
    return 1;
}

// ---- Ends computed from the structure ---------------------------------------

// Sun audio: header size, encoding and channel count; the file ends after
// the data size the header gives (all ones: not known, the file runs on).
int header_au(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 24) return 0;
    const uint32_t header = be32(block + 4), encoding = be32(block + 12), channels = be32(block + 20);
    if (header < 24 || header > 65536 || encoding < 1 || encoding > 27 || be32(block + 16) == 0 || channels < 1 ||
        channels > 255)
        return 0;
    const uint32_t data = be32(block + 8);
    return accept_sized(found, "au", data == 0xFFFFFFFF ? 0 : uint64_t{header} + data);
}

namespace {

// The fields of an ELF header that place its tables, in either class and
// byte order.
struct ElfLayout {
    uint64_t program_offset, section_offset;
    uint32_t program_entry, program_count, section_entry, section_count;
};

ElfLayout elf_layout(const uint8_t* block, bool wide, bool big) {
    auto u16 = [big](const uint8_t* p) { return big ? be16(p) : le16(p); };
    auto u32 = [big](const uint8_t* p) { return big ? be32(p) : le32(p); };
    auto u64 = [big](const uint8_t* p) { return big ? be64(p) : le64(p); };
    if (wide)
        return {u64(block + 0x20), u64(block + 0x28), u16(block + 0x36),
                u16(block + 0x38), u16(block + 0x3A), u16(block + 0x3C)};
    return {u32(block + 0x1C), u32(block + 0x20), u16(block + 0x2A),
            u16(block + 0x2C), u16(block + 0x2E), u16(block + 0x30)};
}

// The furthest byte the program segments that lie in `read_size` reach;
// 0 when their table is not there.
uint64_t elf_segments_end(const uint8_t* block, uint32_t read_size, const ElfLayout& l, bool wide, bool big) {
    if (l.program_count == 0 || !inside(read_size, l.program_offset, uint64_t{l.program_count} * l.program_entry)) {
        return 0;
    }
    uint64_t end = 0;
    for (uint32_t i = 0; i < l.program_count; ++i) {
        const uint8_t* entry = block + l.program_offset + uint64_t{i} * l.program_entry;
        const uint64_t offset =
            wide ? (big ? be64(entry + 8) : le64(entry + 8)) : (big ? be32(entry + 4) : le32(entry + 4));
        const uint64_t size =
            wide ? (big ? be64(entry + 32) : le64(entry + 32)) : (big ? be32(entry + 16) : le32(entry + 16));
        if (offset > (1ULL << 40) || size > (1ULL << 40)) return 0;
        end = std::max(end, offset + size);
    }
    return end;
}

// The section header table is checked when its first two entries come:
// the first is all zeros, the second is a section of a defined type (not
// the null one) at a plausible offset. Anything else means the file was stored in
// pieces and other data lies where the table should be. state[0]: the
// table's offset; state[1]: its entry size, with bit 8 for big-endian;
// state[2]: where the proven part ends (the program header table);
// state[3]: 1 once checked.
bool elf_section_type_ok(uint32_t type) { return type <= 19 || type >= 0x60000000; }

bool elf_sections_ok(const uint8_t* table, uint32_t entry, bool big) {
    if (std::any_of(table, table + entry, [](uint8_t b) { return b != 0; })) return false;
    const uint8_t* second = table + entry;
    auto u32 = [big](const uint8_t* p) { return big ? be32(p) : le32(p); };
    auto u64 = [big](const uint8_t* p) { return big ? be64(p) : le64(p); };
    const bool wide = entry == 64;
    const uint32_t type = u32(second + 4);
    const uint64_t offset = wide ? u64(second + 24) : u32(second + 16);
    const uint64_t size = wide ? u64(second + 32) : u32(second + 20);
    return type != 0 && elf_section_type_ok(type) && offset != 0 && offset < (1ULL << 40) && size < (1ULL << 40);
}

int data_elf(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    if (file->state[3] == 0) {
        const uint32_t entry = file->state[1] & 0xFF;
        const int64_t i = window_index(file, file->state[0], window_size);
        if (i >= 0 && i < window_size) {
            if (i + 2 * entry > window_size) return 1;  // the entries come with the next block
            file->state[3] = 1;
            if (!elf_sections_ok(window + i, entry, (file->state[1] & 0x100) != 0)) {
                file->data_end = file->state[2];
                file->broken_at = file->state[2];
                return 2;
            }
        }
    }
    return size_by_declared(window, window_size, file);
}

}  // namespace

// ELF: class, data encoding, version 1 and an object type of 1 to 4. The
// file ends at the furthest of its section header table (linkers put it
// last) and its program segments.
int header_elf(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 0x40) return 0;
    if (block[4] < 1 || block[4] > 2 || block[5] < 1 || block[5] > 2 || block[6] != 1) return 0;
    const bool wide = block[4] == 2, big = block[5] == 2;
    const uint16_t type = big ? be16(block + 16) : le16(block + 16);
    if (type < 1 || type > 4) return 0;
    const ElfLayout l = elf_layout(block, wide, big);
    const uint32_t header = wide ? 64 : 52;
    const bool sections = l.section_count != 0 && l.section_entry == (wide ? 64 : 40) && l.section_offset >= header &&
                          l.section_offset < (1ULL << 40);
    const bool segments = l.program_count != 0 && l.program_entry == (wide ? 56 : 32);
    if (!sections && !segments) return accept_sized(found, "elf", 0);
    uint64_t end = sections ? l.section_offset + uint64_t{l.section_count} * l.section_entry : 0;
    if (segments) end = std::max(end, elf_segments_end(block, read_size, l, wide, big));
    accept_sized(found, "elf", end);
    if (sections && l.section_count >= 2 && end != 0) {
        found->data_test = data_elf;
        found->state[0] = l.section_offset;
        found->state[1] = l.section_entry | (big ? 0x100u : 0u);
        const uint64_t programs = segments ? l.program_offset + uint64_t{l.program_count} * l.program_entry : 0;
        found->state[2] = std::clamp<uint64_t>(programs, header, std::min<uint64_t>(l.section_offset, 1u << 20));
    }
    return 1;
}

}  // namespace carve
