// Header and data tests of JPEG, GIF and the PNG family (PNG, MNG, JNG).
#include <algorithm>

#include "carve_join.h"
#include "carve_kind.h"
#include "crc32.h"
#include "kinds_jpeg_join.h"

namespace carve {

namespace {

// ---- JPEG ---------------------------------------------------------------

constexpr uint64_t kJpgMinSize = 288;
constexpr uint32_t kJpgHeaderWalk = 3072;

// Seconds since 1970 of an EXIF date "YYYY:MM:DD HH:MM:SS"; 0 when malformed.
uint32_t exif_date(const uint8_t* p) {
    auto number = [p](int at, int digits, int& out) {
        out = 0;
        for (int i = 0; i < digits; ++i) {
            if (p[at + i] < '0' || p[at + i] > '9') return false;
            out = out * 10 + (p[at + i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
        !number(14, 2, minute) || !number(17, 2, second))
        return 0;
    if (year < 1970 || year > 2105 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60)
        return 0;
    // Days from the civil date (proleptic Gregorian calendar).
    const int y = year - (month <= 2);
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return seconds > 0 && seconds <= 0xFFFFFFFF ? static_cast<uint32_t>(seconds) : 0;
}

// The date of an APP1 EXIF segment (payload of `size` bytes after the length
// field): DateTimeOriginal of the EXIF directory, else DateTime of IFD0.
uint32_t exif_time(const uint8_t* payload, size_t size) {
    if (size < 14 || std::memcmp(payload, "Exif\0\0", 6) != 0) return 0;
    const uint8_t* tiff = payload + 6;
    const size_t n = size - 6;
    bool little;
    if (std::memcmp(tiff, "II*\0", 4) == 0)
        little = true;
    else if (std::memcmp(tiff, "MM\0*", 4) == 0)
        little = false;
    else
        return 0;
    auto u16 = [&](uint64_t at) { return little ? le16(tiff + at) : be16(tiff + at); };
    auto u32 = [&](uint64_t at) { return little ? le32(tiff + at) : be32(tiff + at); };
    // Offset of the directory entry with `tag`, 0 when absent.
    auto entry = [&](uint64_t ifd, uint16_t tag) -> uint64_t {
        if (!inside(n, ifd, 2)) return 0;
        const uint32_t count = std::min<uint32_t>(u16(ifd), 512);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t e = ifd + 2 + uint64_t{i} * 12;
            if (!inside(n, e, 12)) return 0;
            if (u16(e) == tag) return e;
        }
        return 0;
    };
    auto date_of = [&](uint64_t e) -> uint32_t {
        if (e == 0 || u32(e + 4) < 20) return 0;
        const uint64_t at = u32(e + 8);
        return inside(n, at, 19) ? exif_date(tiff + at) : 0;
    };
    const uint64_t ifd0 = u32(4);
    if (const uint64_t exif = entry(ifd0, 0x8769); exif != 0)
        if (const uint32_t t = date_of(entry(u32(exif + 8), 0x9003)); t != 0) return t;
    return date_of(entry(ifd0, 0x0132));
}

// A DHT segment of `length` bytes counting its marker: one table class and
// id byte, 16 code counts below 256 in total, and room for the symbols.
bool huffman_table_ok(const uint8_t* marker, uint32_t length) {
    if (length <= 17 || (marker[4] & 0x0F) > 3) return false;
    uint32_t symbols = 0;
    for (int i = 0; i < 16; ++i) symbols += marker[5 + i];
    return symbols < 256 && length >= symbols + 21;
}

// A block of entropy data without an FF byte whose bytes are mostly below
// 0x80 reads like text or zeros: where a run of such blocks starts is kept
// in state[2], as the likely break should the entropy rule fail later (flat
// images have such blocks too, so this alone ends nothing).
void note_plain_block(const uint8_t* block, uint32_t size, CarveFile* file) {
    if (std::memchr(block, 0xFF, size) != nullptr) {
        file->state[2] = 0;
        return;
    }
    uint32_t high = 0;
    for (uint32_t i = 0; i < size; ++i) high += block[i] >> 7;
    if (high * 8 >= size) {
        file->state[2] = 0;
    } else if (file->state[2] == 0) {
        file->state[2] = file->size;
    }
}

// Stage kept in state[0]: the marker walk up to SOS, then the entropy data;
// state[1]: where the first scan's entropy data starts.
constexpr uint64_t kJpgMarkers = 0;
constexpr uint64_t kJpgEntropy = 1;

// The marker walk failed. Before any entropy data the file is not an image
// after all; behind it the walk had left entropy data at a marker between
// scans (error_offset), which may have been foreign data: the image broke
// there.
int jpg_markers_failed(CarveFile* file) {
    return file->state[1] != 0 ? jpeg_broken(file, file->error_offset, false) : 2;
}

int data_jpg(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    const uint32_t half = window_size / 2;
    // A new image starting where this one expects a marker or entropy data
    // (an SOI inside a skipped segment, such as an EXIF thumbnail, is data).
    if (file->size > 0 && window[half] == 0xFF && window[half + 1] == 0xD8 && file->declared_size <= file->size)
        return file->state[1] != 0 ? jpeg_broken(file, file->size, true) : 2;
    for (;;) {
        if (file->declared_size < 2) {
            file->declared_size = 2;
            file->state[0] = kJpgMarkers;
        }
        if (file->state[0] == kJpgMarkers) {
            const int64_t i = window_index(file, file->declared_size, window_size);
            if (i < 0) return 2;
            if (i + 4 > window_size) return 1;
            const uint8_t* m = window + i;
            if (m[0] != 0xFF) return jpg_markers_failed(file);
            const uint32_t length = be16(m + 2) + 2u;
            if (m[1] == 0xC4) {
                if (i + 21 > window_size) return 1;
                if (!huffman_table_ok(m, length)) return jpg_markers_failed(file);
            }
            file->declared_size += length;
            if (m[1] == 0xDA) {
                file->state[0] = kJpgEntropy;
                if (file->state[1] == 0) file->state[1] = file->declared_size;
            }
            continue;
        }
        note_plain_block(window + half, half, file);
        // Entropy data: every FF is followed by 00 (stuffing), a restart
        // marker or the EOI that ends the image. The byte at the window's
        // first index has no predecessor here and was checked before.
        int64_t i = std::max<int64_t>(window_index(file, file->declared_size, window_size), 1);
        if (i >= window_size) return 1;  // the scan header reaches past this block
        for (;;) {
            if (i >= window_size) {
                file->declared_size = file_position(file, window_size, window_size);
                return 1;
            }
            const void* ff = std::memchr(window + i - 1, 0xFF, static_cast<size_t>(window_size - i));
            if (ff == nullptr) {
                i = window_size;
                continue;
            }
            const int64_t j = static_cast<const uint8_t*>(ff) - window + 1;
            const uint8_t b = window[j];
            if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
                i = j + 1;
                continue;
            }
            if (b == 0xD9) {
                file->data_end = file_position(file, j + 1, window_size);
                return 2;
            }
            if (jpeg_between_scans(b)) {
                file->declared_size = file_position(file, j - 1, window_size);
                file->error_offset = file->declared_size;  // where the entropy data was left
                file->state[0] = kJpgMarkers;
                break;
            }
            return jpeg_broken(file, file_position(file, j - 1, window_size), false);
        }
    }
}

// ---- GIF ----------------------------------------------------------------

// state[0]: 0 = at a block, 1 = inside a chain of data sub-blocks.
int data_gif(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        const int64_t i = window_index(file, file->declared_size, window_size);
        if (i < 0) return 0;  // stuck on an unknown block: the file goes on
        if (i >= window_size) return 1;
        const uint8_t b = window[i];
        if (file->state[0] == 1) {
            file->declared_size += uint64_t{b} + 1;
            if (b == 0) file->state[0] = 0;
            continue;
        }
        switch (b) {
            case ';': file->data_end = file->declared_size + 1; return 2;
            case '!':
                file->declared_size += 2;
                file->state[0] = 1;
                break;
            case ',': {
                if (i + 10 > window_size) return 1;
                const uint8_t flags = window[i + 9];
                const uint64_t table = (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0;
                file->declared_size += 10 + table + 1;
                file->state[0] = 1;
                break;
            }
            default: return 0;
        }
    }
}

// ---- PNG family ---------------------------------------------------------

bool chunk_type_ok(const uint8_t* t) {
    for (int k = 0; k < 4; ++k) {
        const uint8_t c = t[k] & 0xDF;
        if (c < 'A' || c > 'Z') return false;
    }
    return true;
}

// Chunk walker that checks every chunk's CRC as its bytes come. declared_size
// is the end of the chunk in progress (where the next header stands);
// state[0] how far its CRC has been taken, state[2] the CRC so far, state[3]
// the chunk's start (top bit: it is the closing chunk, whose type, IEND or
// MEND, is kept in state[1]). A chunk whose CRC fails, or a header that is
// not one, means the file broke there: it keeps the chunks proven before.
constexpr uint64_t kClosingChunk = uint64_t{1} << 63;

bool join_png(const CarveFile& file, const JoinSpace& space, std::vector<Run>* pieces);

int png_broken(CarveFile* file, uint64_t proven) {
    file->data_end = proven;
    file->broken_at = proven;
    file->join_test = join_png;
    return 2;
}

// ---- Joining a PNG stored in two pieces ------------------------------------
// The chunk whose CRC failed starts in the first piece, at least with its
// header; the rest of its data, its CRC and the chunks behind it lie at the
// start of the second piece. Each break (a block boundary inside the chunk)
// and each start of the rest (an unclaimed block behind the break) is tried:
// the chunk's CRC over the bytes on both sides, then every chunk's CRC up to
// the closing one, must hold.

constexpr uint64_t kMaxJoinChunk = 8u << 20;
constexpr uint64_t kMaxJoinFile = 1ull << 30;

uint32_t crc_of(const uint8_t* data, size_t length, uint32_t previous) {
    return common::crc32(common::Bytes(reinterpret_cast<const std::byte*>(data), length), previous);
}

// Walks the chunks from device offset `at` (a header) to the closing chunk,
// each CRC checked; the bytes walked, or 0 when a chunk fails.
uint64_t png_rest(const JoinSpace& space, uint64_t at, uint32_t closing) {
    std::vector<uint8_t> chunk;
    uint64_t walked = 0;
    while (walked < kMaxJoinFile) {
        uint8_t head[8];
        if (!space.read(at + walked, head, 8)) return 0;
        const uint32_t length = be32(head);
        if (length > kMaxJoinChunk || !chunk_type_ok(head + 4)) return 0;
        chunk.resize(length + 8);
        if (!space.read(at + walked + 4, chunk.data(), chunk.size())) return 0;
        if (crc_of(chunk.data(), length + 4, 0) != be32(chunk.data() + length + 4)) return 0;
        walked += 12 + uint64_t{length};
        if (be32(head + 4) == closing) return walked;
    }
    return 0;
}

bool join_png(const CarveFile& file, const JoinSpace& space, std::vector<Run>* pieces) {
    const uint64_t p = file.state[3] & ~kClosingChunk;
    const uint64_t chunk_end = file.declared_size;
    if (chunk_end < p + 12 || chunk_end - p - 12 > kMaxJoinChunk) return false;
    const uint64_t length = chunk_end - p - 12;
    const bool closing = (file.state[3] & kClosingChunk) != 0;
    const uint32_t block = space.block();
    const uint64_t first = space.first();
    // One read: the chunk's bytes in the first piece, then every place the
    // rest may start.
    const uint64_t window_end = chunk_end + JoinSpace::kMaxDistance + 12;
    std::vector<uint8_t> w(space.inside_area(first + p, window_end - p));
    if (!space.read(first + p, w.data(), w.size())) return false;
    uint32_t prefix = 0;  // CRC of the chunk's bytes before the break
    uint64_t crc_done = p + 4;
    for (uint64_t b = (p + 8 + block - 1) / block * block; b <= p + 8 + length; b += block) {
        if (first + b > space.piece_end() || b - p > w.size()) break;
        prefix = crc_of(w.data() + (crc_done - p), b - crc_done, prefix);
        crc_done = b;
        const uint64_t k = p + 8 + length - b;  // chunk bytes in the second piece
        for (uint64_t c = b + block; c <= b + JoinSpace::kMaxDistance && c - p + k + 12 <= w.size(); c += block) {
            if (!space.unclaimed(first + c)) continue;
            const uint8_t* rest = w.data() + (c - p);
            const uint8_t* next = rest + k + 4;
            if (!closing && (be32(next) > 0x7FFFFFFF || !chunk_type_ok(next + 4))) continue;
            if (crc_of(rest, k, prefix) != be32(rest + k)) continue;
            uint64_t tail = 0;
            if (!closing) {
                tail = png_rest(space, first + c + k + 4, static_cast<uint32_t>(file.state[1]));
                if (tail == 0) continue;
            }
            pieces->assign({Run{first, b}, Run{first + c, k + 4 + tail}});
            return true;
        }
    }
    return false;
}

int data_png(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        const uint64_t end = file->declared_size;
        const uint64_t start = file->state[3] & ~kClosingChunk;
        if (file->state[0] < end) {
            const uint64_t crc_at = end - 4;
            if (file->state[0] < crc_at) {
                const int64_t from = window_index(file, file->state[0], window_size);
                if (from < 0) return png_broken(file, start);
                if (from >= window_size) return 1;
                const uint64_t take = std::min<uint64_t>(crc_at - file->state[0], window_size - from);
                const common::Bytes bytes(reinterpret_cast<const std::byte*>(window + from), take);
                file->state[2] = common::crc32(bytes, static_cast<uint32_t>(file->state[2]));
                file->state[0] += take;
                if (file->state[0] < crc_at) return 1;
            }
            const int64_t c = window_index(file, crc_at, window_size);
            if (c < 0) return png_broken(file, start);
            if (c + 4 > window_size) return 1;
            if (be32(window + c) != file->state[2]) return png_broken(file, start);
            file->state[0] = end;
            if ((file->state[3] & kClosingChunk) != 0) return end_at(window, window_size, file, end);
        }
        const int64_t i = window_index(file, end, window_size);
        if (i < 0) return png_broken(file, end);
        if (i + 8 > window_size) return 1;
        const uint32_t length = be32(window + i);
        if (length > 0x7FFFFFFF || !chunk_type_ok(window + i + 4)) return png_broken(file, end);
        file->state[3] = end | (be32(window + i + 4) == file->state[1] ? kClosingChunk : 0);
        file->state[0] = end + 4;
        file->state[2] = 0;
        file->declared_size = end + 12 + length;
    }
}

// An image still in its entropy data when another file's header ends it
// broke where that file starts.
void final_jpg(CarveFile* file) {
    if (file->data_end == 0 && file->broken_at == 0 && file->state[0] == kJpgEntropy) {
        jpeg_broken(file, file->size, true);
    }
}

}  // namespace

int header_jpg(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    static const uint8_t avi_frame[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1'};
    if (read_size < 24 || block[0] != 0xFF || block[1] != 0xD8 || block[2] != 0xFF) return 0;
    if (is_kind(current, "indd")) return 0;
    if (is_kind(current, "riff") && std::memcmp(block, avi_frame, sizeof avi_frame) == 0) return 0;
    uint32_t time = 0;
    uint64_t offset = 2;
    while (offset < kJpgHeaderWalk && offset + 4 <= read_size) {
        const uint8_t* m = block + offset;
        if (m[0] != 0xFF) return 0;
        const uint32_t length = be16(m + 2);
        if (m[1] == 0xE1 && time == 0 && offset + 4 + 10 <= read_size && length > 2) {
            const uint64_t payload = std::min<uint64_t>(length - 2, read_size - offset - 4);
            time = exif_time(m + 4, payload);
        }
        if (!((m[1] >= 0xE0 && m[1] <= 0xEF) || m[1] == 0xFE || m[1] == 0xDB)) break;
        offset += length + 2u;
    }
    found->extension = "jpg";
    found->min_size = std::max(offset, kJpgMinSize);
    found->time = time;
    found->declared_size = 2;
    found->data_test = data_jpg;
    found->final_test = final_jpg;
    return 1;
}

int header_gif(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 13 || std::memcmp(block, "GIF8", 4) != 0 || (block[4] != '7' && block[4] != '9') || block[5] != 'a')
        return 0;
    const uint8_t flags = block[10];
    found->extension = "gif";
    found->min_size = 42;
    found->declared_size = 13 + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0);
    found->data_test = data_gif;
    return 1;
}

int header_png(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    if (read_size < 16 || std::memcmp(block + 4, "\r\n\x1a\n", 4) != 0) return 0;
    const char* extension;
    const char* first;
    const char* last;
    if (std::memcmp(block, "\x89PNG", 4) == 0) {
        // Previews inside solid-modelling documents are part of them.
        if (is_kind(current, "doc") && current->extension != nullptr &&
            (std::strcmp(current->extension, "sld") == 0 || std::strcmp(current->extension, "sldprt") == 0))
            return 0;
        extension = "png", first = "IHDR", last = "IEND";
    } else if (std::memcmp(block, "\x8aMNG", 4) == 0) {
        extension = "mng", first = "MHDR", last = "MEND";
    } else if (std::memcmp(block, "\x8bJNG", 4) == 0) {
        extension = "jng", first = "JHDR", last = "IEND";
    } else {
        return 0;
    }
    if (std::memcmp(block + 12, first, 4) != 0 || be32(block + 8) > 0x7FFFFFFF) return 0;
    found->extension = extension;
    found->min_size = 45;  // signature, IHDR and IEND
    found->declared_size = 8;
    found->state[0] = 8;  // no chunk in progress: a header at 8
    found->state[1] = be32(reinterpret_cast<const uint8_t*>(last));
    found->data_test = data_png;
    return 1;
}

}  // namespace carve
