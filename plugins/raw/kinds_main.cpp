// Header and data tests of the structure markers (FAT subdirectory, NTFS
// file record), tar, RIFF, PDF and Windows executables.
#include <algorithm>
#include <string_view>

#include "carve_kind.h"
#include "kinds_pdf_join.h"

namespace carve {

namespace {

bool all_zero(const uint8_t* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

// ---- tar ----------------------------------------------------------------

constexpr uint32_t kTarBlock = 512;
constexpr uint64_t kTarRecord = 10240;  // GNU tar pads archives to 20 blocks
constexpr uint64_t kTarMaxMember = uint64_t{1} << 42;

// An octal number field: optional leading spaces, digits, then a NUL, a
// space or the field's end.
bool tar_octal(const uint8_t* p, size_t n, uint64_t& value) {
    size_t i = 0;
    while (i < n && p[i] == ' ') ++i;
    const size_t first = i;
    value = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (value >> 60) return false;
        value = value << 3 | static_cast<uint64_t>(p[i] - '0');
    }
    if (i == first) return false;
    return i == n || p[i] == 0 || p[i] == ' ';
}

// A ustar header: magic at 257 and a matching checksum (unsigned or, as
// some old writers did, signed byte sum, with the checksum field counted as
// spaces).
bool tar_header_valid(const uint8_t* h) {
    if (std::memcmp(h + 257, "ustar", 5) != 0) return false;
    if (!(h[262] == 0 || std::memcmp(h + 262, "  \0", 3) == 0)) return false;
    uint64_t stored = 0;
    if (!tar_octal(h + 148, 8, stored)) return false;
    uint64_t sum = 0;
    int64_t signed_sum = 0;
    for (uint32_t i = 0; i < kTarBlock; ++i) {
        const uint8_t b = (i >= 148 && i < 156) ? ' ' : h[i];
        sum += b;
        signed_sum += static_cast<int8_t>(b);
    }
    return stored == sum || static_cast<int64_t>(stored) == signed_sum;
}

// Bytes of member data behind a header (without the rounding to blocks);
// false for an unreadable size field.
bool tar_data_size(const uint8_t* h, uint64_t& size) {
    const uint8_t type = h[156];
    // Links, devices, directories and fifos carry no data.
    if (type >= '1' && type <= '6') {
        size = 0;
        return true;
    }
    if (h[124] & 0x80) {  // base-256 number (large members)
        size = 0;
        for (int i = 125; i < 136; ++i) {
            if (size >> 52) return false;
            size = size << 8 | h[i];
        }
    } else if (!tar_octal(h + 124, 12, size)) {
        return false;
    }
    return size < kTarMaxMember;
}

// Phase kept in state[0]: walking the member headers, or checking the zero
// padding after the two end blocks (whose end is kept in state[1]).
constexpr uint64_t kTarWalking = 0;
constexpr uint64_t kTarPadding = 1;

int data_tar_padding(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    const uint64_t end = file->state[1];
    const uint64_t target = (end + kTarRecord - 1) / kTarRecord * kTarRecord;
    const int64_t from = std::max<int64_t>(window_index(file, file->declared_size, window_size), 0);
    const int64_t to = std::min<int64_t>(window_index(file, target, window_size), window_size);
    if (from < to && !all_zero(window + from, static_cast<size_t>(to - from))) {
        file->data_end = end;
        return 2;
    }
    if (window_index(file, target, window_size) <= static_cast<int64_t>(window_size)) {
        file->data_end = target;
        return 2;
    }
    file->declared_size = file->size + window_size / 2;
    return 1;
}

int data_tar(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    if (file->state[0] == kTarPadding) return data_tar_padding(window, window_size, file);
    for (;;) {
        const uint64_t pos = file->declared_size;
        const int64_t i = window_index(file, pos, window_size);
        if (i < 0) return 2;  // lost the walk; end unknown
        if (i + kTarBlock > window_size) return 1;
        const uint8_t* h = window + i;
        if (all_zero(h, kTarBlock)) {
            if (i + 2 * kTarBlock > window_size) return 1;
            if (!all_zero(h + kTarBlock, kTarBlock)) {
                file->data_end = pos;
                return 2;
            }
            // End of archive. Zero padding up to the next record boundary
            // still belongs to it; until that is checked the end is the
            // second zero block.
            const uint64_t end = pos + 2 * kTarBlock;
            file->data_end = end;
            if (end % kTarRecord == 0) return 2;
            file->state[0] = kTarPadding;
            file->state[1] = end;
            file->declared_size = end;
            return data_tar_padding(window, window_size, file);
        }
        uint64_t size = 0;
        if (!tar_header_valid(h) || !tar_data_size(h, size)) {
            file->data_end = pos;
            return 2;
        }
        file->declared_size = pos + kTarBlock + (size + kTarBlock - 1) / kTarBlock * kTarBlock;
    }
}

// ---- executables --------------------------------------------------------

// The end of the file a PE header describes: the largest end of section
// data, COFF relocations, the symbol table and the certificate table (which
// signed images carry behind their sections). 0 when nothing is known.
uint64_t pe_extent(const uint8_t* block, uint32_t read_size, uint32_t pe) {
    uint64_t end = 0;
    const uint32_t sections = le16(block + pe + 6);
    const uint32_t optional_size = le16(block + pe + 20);
    const uint64_t first = uint64_t{pe} + 24 + optional_size;
    for (uint32_t s = 0; s < sections; ++s) {
        const uint64_t h = first + uint64_t{s} * 40;
        if (!inside(read_size, h, 40)) break;
        const uint8_t* p = block + h;
        if (le32(p + 16) != 0) end = std::max(end, uint64_t{le32(p + 20)} + le32(p + 16));
        if (le32(p + 24) != 0) end = std::max(end, uint64_t{le32(p + 24)} + uint64_t{le16(p + 32)} * 10);
    }
    const uint32_t symbols = le32(block + pe + 16);
    if (symbols < 0x10000 && le32(block + pe + 12) != 0)
        end = std::max(end, uint64_t{le32(block + pe + 12)} + uint64_t{symbols} * 18);
    // Certificate table: data directory 4, whose address is a file offset.
    const uint64_t optional = uint64_t{pe} + 24;
    if (optional_size >= 2 && inside(read_size, optional, 2)) {
        const uint16_t magic = le16(block + optional);
        const uint32_t directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
        if (directories != 0 && optional_size >= directories + 5 * 8 &&
            inside(read_size, optional + directories + 4 * 8, 8) && inside(read_size, optional + directories - 4, 4) &&
            le32(block + optional + directories - 4) > 4) {
            const uint8_t* entry = block + optional + directories + 4 * 8;
            if (le32(entry) != 0 && le32(entry + 4) != 0) end = std::max(end, uint64_t{le32(entry)} + le32(entry + 4));
        }
    }
    return end;
}

}  // namespace

int header_fat_subdir(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    static const uint8_t dot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    static const uint8_t dotdot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (!inside(read_size, 32, 11)) return 0;
    if (std::memcmp(block, dot, 11) != 0 || std::memcmp(block + 32, dotdot, 11) != 0) return 0;
    found->extension = "";
    return 1;
}

// An MFT record: "FILE", then a header whose fix-up array and first
// attribute fit the record's allocated size (text that merely begins with
// "FILE" is not taken for one).
int header_ntfs(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 48 || std::memcmp(block, "FILE", 4) != 0) return 0;
    const uint32_t fixup_offset = le16(block + 4);
    const uint32_t fixup_count = le16(block + 6);
    const uint32_t attributes = le16(block + 20);
    const uint32_t used = le32(block + 24);
    const uint32_t allocated = le32(block + 28);
    if (allocated < 512 || allocated > 65536 || (allocated & (allocated - 1)) != 0) return 0;
    if (fixup_offset < 0x28 || (fixup_offset & 1) != 0) return 0;
    if (fixup_count < 2 || fixup_count > allocated / 512 + 1) return 0;
    if (attributes % 8 != 0 || attributes < fixup_offset + 2 * fixup_count || attributes >= allocated) return 0;
    if (used > allocated) return 0;
    found->extension = "NTFS";
    return 1;
}

int header_tar(const uint8_t* block, uint32_t read_size, int safe, const CarveFile* current, CarveFile* found) {
    if (read_size < kTarBlock || !tar_header_valid(block)) return 0;
    // The next member header of the archive in progress is not a new file.
    if (safe && is_kind(current, "tar") && current->state[0] == kTarWalking && current->declared_size == current->size)
        return 0;
    found->extension = "tar";
    found->declared_size = 0;
    found->data_test = data_tar;
    return 1;
}

// AVI files past 1 GiB go on in "RIFF" chunks of form AVIX right behind the
// first RIFF chunk. The file ends at the first place behind a RIFF chunk
// that does not start another AVIX chunk. state[0] counts the AVIX chunks.
namespace {

constexpr uint64_t kMaxAvix = 4096;

// The chunks of the first RIFF chunk are followed as their headers come:
// at the top level each has a printable type, inside the "movi" list each
// stream chunk has an alphanumeric one ("00dc", "01wb", "ix00", "LIST"),
// and none reaches past the list or the RIFF chunk that holds it. A header
// that is not one means the file was stored in pieces: it keeps the chunks
// before the last one read, broken, and what lay under the rest of it is
// searched again. state[1]: the next chunk header (0 once the walk is
// over); state[2]: the end of the movi list while inside it; state[3]: the
// start of the last chunk read.
bool printable_type(const uint8_t* p) {
    return std::all_of(p, p + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}
bool stream_chunk_type(const uint8_t* p) {
    return std::all_of(p, p + 4, [](uint8_t c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

int walk_avi_chunks(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    while (file->state[1] != 0 && file->state[0] == 0) {
        const uint64_t pos = file->state[1];
        const uint64_t riff_end = file->declared_size;
        const int64_t i = window_index(file, pos, window_size);
        if (pos + 8 > riff_end || i < 0) {
            file->state[1] = 0;
            break;
        }
        if (i + 12 > window_size) return 1;  // the header comes with the next block
        const uint8_t* p = window + i;
        const uint64_t size = le32(p + 4);
        const uint64_t list_end = file->state[2];
        const bool ok = list_end != 0 ? stream_chunk_type(p) : printable_type(p);
        if (!ok || pos + 8 + size > (list_end != 0 ? list_end : riff_end)) {
            file->data_end = file->state[3];
            file->broken_at = file->state[3];
            return 2;
        }
        file->state[3] = pos;
        if (list_end == 0 && std::memcmp(p, "LIST", 4) == 0 && std::memcmp(p + 8, "movi", 4) == 0) {
            file->state[2] = pos + 8 + size;
            file->state[1] = pos + 12;
            continue;
        }
        uint64_t next = pos + 8 + size + (size & 1);
        if (list_end != 0 && next >= list_end) {
            next = list_end;
            file->state[2] = 0;
        }
        file->state[1] = next;
    }
    return 0;
}

int data_avi(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    if (const int walked = walk_avi_chunks(window, window_size, file); walked != 0) return walked;
    for (;;) {
        const uint64_t end = file->declared_size;
        file->data_end = end;  // also when the next header ends the file first
        const int64_t i = window_index(file, end, window_size);
        if (i < 0) return 2;
        if (!inside(window_size, static_cast<uint64_t>(i), 12)) return 1;
        const uint8_t* next = window + i;
        if (file->state[0] >= kMaxAvix || std::memcmp(next, "RIFF", 4) != 0 || std::memcmp(next + 8, "AVIX", 4) != 0)
            return 2;
        ++file->state[0];
        file->declared_size = end + 8 + le32(next + 4);
    }
}

}  // namespace

int header_riff(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    if (read_size < 16 || std::memcmp(block, "RIFF", 4) != 0) return 0;
    const uint8_t* form = block + 8;
    // The continuation of a large AVI file, not a file of its own.
    if (std::memcmp(form, "AVIX", 4) == 0 && is_kind(current, "riff")) return 0;
    uint64_t size = uint64_t{le32(block + 4)} + 8;
    const char* extension = nullptr;
    if (std::memcmp(form, "AVI ", 4) == 0) {
        extension = "avi";
    } else if (std::memcmp(form, "WAVE", 4) == 0 || std::memcmp(form, "RMP3", 4) == 0) {
        extension = "wav";
    } else if (std::memcmp(form, "CDDA", 4) == 0) {
        extension = "cda";
    } else if (std::memcmp(form, "CDR", 3) == 0 || std::memcmp(form, "cdr6", 4) == 0) {
        extension = "cdr";
    } else if (std::memcmp(form, "NUND", 4) == 0) {
        extension = "cpr";
        size = uint64_t{be32(block + 4)} + 12;
    } else if (std::memcmp(form, "RMID", 4) == 0) {
        extension = "mid";
    } else {
        for (int i = 0; i < 4; ++i)
            if (form[i] < 0x20 || form[i] > 0x7E) return 0;
        extension = "riff";
    }
    found->extension = extension;
    found->declared_size = size;
    found->data_test = std::strcmp(extension, "avi") == 0 ? data_avi : size_by_declared;
    if (found->data_test == data_avi) found->state[1] = 12;  // the first chunk header
    // Plain samples (PCM or float, as its format chunk says) hold no files.
    if (std::memcmp(form, "WAVE", 4) == 0 && std::memcmp(block + 12, "fmt ", 4) == 0) {
        const uint16_t format = le16(block + 20);
        if (format == 1 || format == 3) found->foreign_headers_from = 20 + uint64_t{le32(block + 16)};
    }
    return 1;
}

// A PDF ends after its last "%%EOF" line: incremental updates append a body,
// a cross-reference section and another "%%EOF". The data test remembers the
// end of the latest marker (and its line end) it has read; the file keeps
// that length when it is finished by the next file, its maximum size or the
// end of the area. state[0]: that end; state[1]: 1 while a line end may
// still follow it in the next block.
namespace {

void pdf_take_line_end(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    while (file->state[1] != 0) {
        const int64_t index = window_index(file, file->state[0], window_size);
        if (index < 0 || index >= window_size) return;  // decided by the next block
        const uint8_t c = window[index];
        if (c == '\n') {
            ++file->state[0];
            file->state[1] = 0;
        } else if (c == '\r') {
            ++file->state[0];
        } else {
            file->state[1] = 0;
        }
    }
}

// The last `marker` in the current block (or ending in it), as the window
// index after it; -1 when none.
int64_t last_in_block(const uint8_t* window, uint32_t window_size, std::string_view marker) {
    // The current block, with the marker's length less one of the block before.
    const uint8_t* at = window + window_size / 2 - (marker.size() - 1);
    const uint8_t* end = window + window_size;
    int64_t last = -1;
    while (const uint8_t* hit = static_cast<const uint8_t*>(memmem(at, end - at, marker.data(), marker.size()))) {
        last = hit - window + static_cast<int64_t>(marker.size());
        at = hit + marker.size();
    }
    return last;
}

int data_pdf(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    pdf_take_line_end(window, window_size, file);
    if (const int64_t after = last_in_block(window, window_size, "%%EOF"); after >= 0) {
        file->state[0] = file_position(file, after, window_size);
        file->state[1] = 1;
        pdf_take_line_end(window, window_size, file);
    }
    // The end of the last whole object read: what a file broken before its
    // first "%%EOF" keeps (behind one, the file is not broken).
    if (file->state[0] == 0) {
        if (const int64_t after = last_in_block(window, window_size, "endobj"); after >= 0) {
            file->error_offset = file_position(file, after, window_size);
        }
    }
    return 1;
}

// A linearized PDF gives its length as first written (/L, state[2]). An
// incremental update may have been appended since: when the bytes at that
// length go on as PDF (an object number or "xref" after blanks), the file
// runs on (state[3] = 1) and its last "%%EOF" line decides; otherwise it
// ends at that length.
constexpr uint32_t kUpdateLook = 8;

bool pdf_update_follows(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\r' || p[i] == '\n' || p[i] == '\t')) ++i;
    return i < n && ((p[i] >= '0' && p[i] <= '9') || p[i] == 'x');
}

int data_pdf_linearized(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    data_pdf(window, window_size, file);
    if (file->state[3] != 0) return 1;
    const uint64_t length = file->state[2];
    const int64_t i = window_index(file, length, window_size);
    if (i < 0) return end_at(window, window_size, file, length);
    if (i + kUpdateLook > window_size) return 1;  // decided by a later block
    if (!pdf_update_follows(window + i, kUpdateLook)) return end_at(window, window_size, file, length);
    file->state[3] = 1;
    return 1;
}

// With no "%%EOF" read, the file broke where the walk ended it.
void final_pdf(CarveFile* file) {
    const uint64_t end = std::max(file->state[0], file->state[2]);
    if (end != 0) {
        file->data_end = end;
    } else {
        pdf_broken(file);
    }
}

}  // namespace

int header_pdf(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 8 || std::memcmp(block, "%PDF-1", 6) != 0) return 0;
    const size_t head = std::min<uint32_t>(read_size, 512);
    found->extension = find_text(block, head, "Illustrator") != nullptr ? "ai" : "pdf";
    found->data_test = data_pdf;
    found->final_test = final_pdf;
    const uint8_t* lin = find_text(block, head, "Linearized");
    if (lin == nullptr) return 1;
    // The linearization dictionary's /L holds the file length.
    const uint8_t* end = block + std::min<uint32_t>(read_size, 4096);
    for (const uint8_t* p = lin + 10; p + 2 < end && *p != '>'; ++p) {
        if (p[0] != '/' || p[1] != 'L') continue;
        const uint8_t* q = p + 2;
        if (q < end && !(*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n' || (*q >= '0' && *q <= '9'))) continue;
        while (q < end && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n')) ++q;
        uint64_t value = 0;
        int digits = 0;
        for (; q < end && *q >= '0' && *q <= '9' && digits < 16; ++q, ++digits) value = value * 10 + (*q - '0');
        if (digits > 0 && value > 0) {
            found->declared_size = value;  // nothing inside it starts a file
            found->state[2] = value;
            found->data_test = data_pdf_linearized;
        }
        break;
    }
    return 1;
}

int header_exe(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 64 || block[0] != 'M' || block[1] != 'Z') return 0;
    const uint32_t last_page = le16(block + 2);
    const uint32_t pages = le16(block + 4);
    if (last_page > 512 || pages == 0 || le16(block + 12) < le16(block + 10)) return 0;
    const uint32_t pe = le32(block + 60);
    if (pe != 0 && read_size > 24 && pe < read_size - 24 && std::memcmp(block + pe, "PE\0\0", 4) == 0) {
        const uint16_t characteristics = le16(block + pe + 22);
        if (characteristics & 0x2000)
            found->extension = "dll";
        else if (characteristics & 0x0002)
            found->extension = "exe";
        else
            return 0;
        const uint64_t end = pe_extent(block, read_size, pe);
        if (end != 0) {
            found->declared_size = end;
            found->data_test = size_by_declared;
        }
        return 1;
    }
    // A DOS stub followed by a COFF i386 image.
    const uint64_t image = last_page != 0 ? 512 * uint64_t{pages - 1} + last_page : 512 * uint64_t{pages};
    if (!inside(read_size, image, 2) || block[image] != 0x4C || block[image + 1] != 0x01) return 0;
    found->extension = "exe";
    return 1;
}

}  // namespace carve
