// Header and data tests of MP3 audio and the QuickTime / ISO media family.
#include <algorithm>

#include "carve_kind.h"
#include "kinds_mov_join.h"

namespace carve {

namespace {

// ---- MP3 ----------------------------------------------------------------

constexpr uint64_t kMp3MinSize = 287;
constexpr uint32_t kMp3HeaderWalk = 2048;
// Zero bytes between frames are padding; a longer run is free space.
constexpr uint64_t kMp3MaxZeroRun = 65536;
constexpr uint64_t kLyricsLimit = 5100;

// Sampling rates by version bits (2.5, reserved, 2, 1) and rate index.
constexpr uint32_t kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
// Bit rates in kbit/s: [MPEG-1 / MPEG-2 and 2.5][layer I, II, III][index].
constexpr uint16_t kBitrates[2][3][16] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
                                           {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
                                           {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
                                          {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
                                           {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
                                           {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};

// Length in bytes of the MPEG audio frame with header bytes 1 and 2; 0 for
// reserved or free-format fields.
uint32_t frame_length(uint8_t b1, uint8_t b2) {
    const uint32_t version = (b1 >> 3) & 3;
    const uint32_t layer_bits = (b1 >> 1) & 3;
    const uint32_t rate_index = (b2 >> 2) & 3;
    if (layer_bits == 0 || rate_index == 3) return 0;
    const uint32_t rate = kRates[version][rate_index];
    const uint32_t layer = 3 - layer_bits;  // 0 = I, 1 = II, 2 = III
    const uint32_t bitrate = kBitrates[version == 3 ? 0 : 1][layer][b2 >> 4];
    if (rate == 0 || bitrate == 0) return 0;
    const uint32_t padding = (b2 >> 1) & 1;
    switch (layer) {
        case 0: return (12000 * bitrate / rate + padding) * 4;
        case 1: return 144000 * bitrate / rate + padding;
        default: return (version == 3 ? 144000 : 72000) * bitrate / rate + padding;
    }
}

// 1 when the `available` bytes at p hold `text`, -1 when they are a proper
// prefix of it (more bytes needed), 0 otherwise.
int starts_with(const uint8_t* p, size_t available, const char* text, size_t length) {
    if (available >= length) return std::memcmp(p, text, length) == 0 ? 1 : 0;
    return std::memcmp(p, text, available) == 0 ? -1 : 0;
}

// Bytes of a MusicMatch tag at window index p, 0 when there is none (or it
// does not fit in the window).
uint64_t musicmatch_size(const uint8_t* window, uint32_t window_size, uint64_t p) {
    if (p + 10 >= window_size) return 0;
    const uint8_t* t = window + p;
    uint64_t o;
    if (std::memcmp(t, "18273645\0\0", 10) == 0)
        o = 256;
    else if (std::memcmp(t, "    ", 4) == 0 || std::memcmp(t, "bmp ", 4) == 0 || std::memcmp(t, "jpg ", 4) == 0)
        o = 0;
    else
        return 0;
    if (!inside(window_size, p + o + 4, 4)) return 0;
    o += 8 + uint64_t{le32(window + p + o + 4)};
    if (!inside(window_size, p + o, 14)) return 0;
    for (int k = 0; k < 14; ++k)
        if (window[p + o + k] != 0) return 0;
    o += 280;
    if (!inside(window_size, p + o, 8413)) return 0;
    for (const uint64_t at : {7868, 7936, 8004, 8132}) {
        const uint8_t* s = window + p + o + at;
        if (std::memcmp(s, "Brava Software Inc.", 19) == 0) return o + at + 128 - 80;
        if (std::memcmp(s, "TAG", 3) == 0) return o + at + 128;
    }
    return 0;
}

// Whether the `available` (< 16) bytes at p could start a record the walker
// knows once more bytes arrive.
bool mp3_record_may_start(const uint8_t* p, size_t available) {
    if (p[0] == 0) return true;
    if (p[0] == 0xFF) return available < 2 || p[1] > 0xDF;
    for (const char* text : {"TAG", "APETAGEX", "LYRICSBEGIN", "18273645", "    ", "bmp ", "jpg "})
        if (starts_with(p, available, text, std::strlen(text)) != 0) return true;
    return false;
}

// Walker state: state[0] = end of the last good frame or tag; state[1] = 1
// while looking for the end of a Lyrics3 tag that starts at state[2]
// (declared_size is then where the search resumes).
int mp3_finish(CarveFile* file) {
    file->data_end = file->state[0];
    return 2;
}

int mp3_good(CarveFile* file, uint64_t end) {
    file->declared_size = end;
    file->state[0] = end;
    file->data_end = 0;
    return 1;
}

// Looks for the end of a Lyrics3 tag; 1 = found (walk on), 0 = wait, 2 = stop.
int mp3_lyrics(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    const uint64_t limit = file->state[2] + kLyricsLimit;
    const int64_t from = std::max<int64_t>(window_index(file, file->declared_size, window_size), 0);
    const int64_t to = std::min<int64_t>(window_index(file, limit, window_size), window_size);
    if (from < to) {
        const uint8_t* a = find_text(window + from, static_cast<size_t>(to - from), "LYRICS200");
        const uint8_t* b = find_text(window + from, static_cast<size_t>(to - from), "LYRICSEND");
        const uint8_t* hit = a != nullptr && (b == nullptr || a < b) ? a : b;
        if (hit != nullptr) {
            file->state[1] = 0;
            mp3_good(file, file_position(file, hit - window + 9, window_size));
            return 1;
        }
    }
    if (to < static_cast<int64_t>(window_size)) return 2;
    // Resume a little before the window's end so that a text split across
    // blocks is found.
    file->declared_size = std::max(file->declared_size, file_position(file, window_size - 8, window_size));
    return 0;
}

// An ID3 tag, or a first frame that carries the encoder's Xing or Info
// header (in its first 48 bytes, behind the side information).
bool starts_stream(const uint8_t* p, size_t available) {
    if (std::memcmp(p, "ID3", 3) == 0) return true;
    if (p[0] != 0xFF || p[1] <= 0xDF) return false;
    const size_t n = std::min<size_t>(available, 48);
    return find_text(p + 4, n - 4, "Xing") != nullptr || find_text(p + 4, n - 4, "Info") != nullptr;
}

int data_mp3(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        if (file->state[1] == 1) {
            const int r = mp3_lyrics(window, window_size, file);
            if (r == 0) return 1;
            if (r == 2) return mp3_finish(file);
            continue;
        }
        const uint64_t pos = file->declared_size;
        const int64_t i = window_index(file, pos, window_size);
        if (i < 0) return mp3_finish(file);
        if (i >= window_size) return 1;
        const uint8_t* p = window + i;
        const size_t available = static_cast<size_t>(window_size - i);
        if (p[0] == 0) {
            // Zero padding: skip it; frames or tags may follow.
            const uint8_t* q = p;
            const uint8_t* end = window + window_size;
            while (q < end && *q == 0) ++q;
            const uint64_t next = file_position(file, q - window, window_size);
            if (next - file->state[0] > kMp3MaxZeroRun) return mp3_finish(file);
            file->declared_size = next;
            // Until the walk goes on, the file ends before the zeros.
            file->data_end = file->state[0];
            if (q == end) return 1;
            continue;
        }
        if (available < 16) {
            if (mp3_record_may_start(p, available)) return 1;
            return mp3_finish(file);
        }
        // Behind zeros, a tag or an encoder's info frame opens the next file.
        if (pos > file->state[0] && starts_stream(p, available)) return mp3_finish(file);
        if (p[0] == 0xFF && p[1] > 0xDF) {
            const uint32_t length = frame_length(p[1], p[2]);
            if (length < 3) return mp3_finish(file);
            mp3_good(file, pos + length);
        } else if (std::memcmp(p, "TAG", 3) == 0) {
            mp3_good(file, pos + 128);
        } else if (std::memcmp(p, "APETAGEX", 8) == 0) {
            mp3_good(file, pos + 32 + le32(p + 12));
        } else if (std::memcmp(p, "LYRICSBEGIN", 11) == 0) {
            file->state[1] = 1;
            file->state[2] = pos;
            file->declared_size = pos + 11;
        } else if (const uint64_t tag = musicmatch_size(window, window_size, static_cast<uint64_t>(i)); tag != 0) {
            mp3_good(file, pos + tag);
        } else {
            return mp3_finish(file);
        }
    }
}

// ---- QuickTime / ISO media ------------------------------------------------

constexpr uint32_t fourcc(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}

constexpr uint64_t kMovMaxSize = (uint64_t{1} << 41) - 1;

// Atoms that stand at the top level of a movie, ISO media or JPEG 2000
// file. Besides the classic QuickTime ones: fragments (moof, mfra, sidx,
// styp), meta, and the JPEG 2000 signature, code stream and XML boxes.
bool top_level_atom(uint32_t type) {
    switch (type) {
        case fourcc("cmov"):
        case fourcc("cmvd"):
        case fourcc("dcom"):
        case fourcc("free"):
        case fourcc("ftyp"):
        case fourcc("jp2h"):
        case fourcc("mdat"):
        case fourcc("mdia"):
        case fourcc("moov"):
        case fourcc("PICT"):
        case fourcc("pnot"):
        case fourcc("skip"):
        case fourcc("stbl"):
        case fourcc("trak"):
        case fourcc("udta"):
        case fourcc("uuid"):
        case fourcc("wide"):
        case fourcc("jP  "):
        case fourcc("jp2c"):
        case fourcc("xml "):
        case fourcc("meta"):
        case fourcc("moof"):
        case fourcc("mfra"):
        case fourcc("sidx"):
        case fourcc("ssix"):
        case fourcc("styp"):
        case fourcc("prft"):
        case fourcc("emsg"):
        case fourcc("pdin"): return true;
        default: return false;
    }
}

// Atom walker. An atom that is not a known top-level one ends the file
// after the last good atom. A file whose media data (mdat) was followed by
// no movie atom (moov, or the fragments' moof) cannot play: it was cut
// inside its media data (see kinds_mov_join.h). state[0]: 1 once a movie
// atom was read; state[1], state[2]: the last media data's body and end.
int data_mov(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        const uint64_t pos = file->declared_size;
        const int64_t i = window_index(file, pos, window_size);
        if (i < 0) return 2;
        if (i + 8 > window_size) return 1;
        const uint8_t* a = window + i;
        const uint32_t type = be32(a + 4);
        uint64_t size = be32(a);
        if (!top_level_atom(type)) {
            if (file->state[0] == 0 && file->state[2] == pos && file->state[1] != 0) {
                return mov_broken(file, file->state[1], pos);
            }
            file->data_end = pos;
            return 2;
        }
        if (type == fourcc("moov") || type == fourcc("moof")) file->state[0] = 1;
        if (size == 1) {  // 64-bit size behind the type
            if (i + 16 > window_size) return 1;
            size = be64(a + 8);
            if (size < 16 || size > kMovMaxSize) {
                file->data_end = pos;
                return 2;
            }
        } else if (size == 0) {
            // An atom up to the end of the file: the end is unknown.
            file->data_test = nullptr;
            return 1;
        } else if (size < 8) {
            file->data_end = pos;
            return 2;
        }
        if (type == fourcc("mdat")) {
            file->state[1] = pos + (be32(a) == 1 ? 16 : 8);
            file->state[2] = pos + size;
        }
        file->declared_size = pos + size;
    }
}

// The extension by the file type box's brands: the major brand first (at
// the start), then the compatible ones.
const char* brand_extension(const uint8_t* brands, size_t size) {
    if (size >= 4) {
        if (std::memcmp(brands, "3gp", 3) == 0) return "3gp";
        if (std::memcmp(brands, "3g2", 3) == 0) return "3g2";
        if (std::memcmp(brands, "M4A ", 4) == 0 || std::memcmp(brands, "M4B ", 4) == 0) return "m4a";
        if (std::memcmp(brands, "M4V ", 4) == 0) return "m4v";
        if (std::memcmp(brands, "qt  ", 4) == 0) return "mov";
    }
    for (const char* b : {"isom", "mp41", "mp42", "mmp4", "M4A", "M4B", "M4P"})
        if (find_text(brands, size, b) != nullptr) return "mp4";
    if (find_text(brands, size, "3gp") != nullptr) return "3gp";
    if (find_text(brands, size, "3g2") != nullptr) return "3g2";
    if (find_text(brands, size, "jp2") != nullptr) return "jp2";
    return "mov";
}

}  // namespace

int header_mp3(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    if (read_size < 16) return 0;
    uint64_t pos;
    if (block[0] == 'I') {
        if (block[1] != 'D' || block[2] != '3' || block[3] < 2 || block[3] > 4 || block[4] != 0) return 0;
        if ((block[6] | block[7] | block[8] | block[9]) & 0x80) return 0;
        pos = 10 + (uint64_t{block[6]} << 21 | uint64_t{block[7]} << 14 | uint64_t{block[8]} << 7 | block[9]);
        if (block[3] == 4 && (block[5] & 0x10)) pos += 10;  // footer
    } else if (block[0] == 0xFF) {
        // Frames belong to the stream in progress, unless that stream sits
        // behind zeros and these frames open a stream of their own.
        const bool after_zeros = is_kind(current, "mp3") && current->declared_size > current->state[0];
        if (is_kind(current, "mkv") || (is_kind(current, "mp3") && !(after_zeros && starts_stream(block, read_size))))
            return 0;
        const uint8_t sync = block[1] & 0xFE;
        if (sync != 0xFA && sync != 0xF2 && sync != 0xE2) return 0;
        uint64_t offset = 0;
        int frames = 0;
        while (offset < kMp3HeaderWalk && offset + 3 <= read_size) {
            const uint8_t* f = block + offset;
            if (f[0] != 0xFF || (f[1] & 0xFE) != sync) break;
            const uint32_t length = frame_length(f[1], f[2]);
            if (length == 0) break;
            offset += length;
            ++frames;
        }
        if (frames < 2) return 0;
        pos = offset;
    } else {
        return 0;
    }
    found->extension = "mp3";
    found->min_size = kMp3MinSize;
    found->declared_size = pos;
    found->state[0] = pos;
    found->data_test = data_mp3;
    found->foreign_headers_from = std::max<uint64_t>(pos, 1);  // frames, after the tag that may hold a picture
    return 1;
}

int header_mov(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    // An atom where the movie in progress expects its next one belongs to it.
    if (is_kind(current, "mov") && current->declared_size == current->size) return 0;
    uint64_t offset = 0;
    while (read_size > 8 && offset < read_size - 8) {
        const uint8_t* a = block + offset;
        const uint32_t size = be32(a);
        const uint32_t type = be32(a + 4);
        if (size < 8 || size > 0x40000000) return 0;
        const char* extension = nullptr;
        if (type == fourcc("pnot") || type == fourcc("wide")) {
            if (size > 256) return 0;
        } else if (type == fourcc("moov")) {
            if (size > 0x1000000) return 0;
            extension = "mov";
            found->state[0] = 1;  // the movie atom is read (see data_mov)
        } else if (type == fourcc("ftyp")) {
            const uint64_t end = std::min<uint64_t>(offset + size, read_size);
            extension = brand_extension(a + 8, static_cast<size_t>(end - std::min(end, offset + 8)));
        } else if (type == fourcc("mdat")) {
            extension = "mov";
        }
        if (extension != nullptr) {
            found->extension = extension;
            found->declared_size = offset + size;
            found->data_test = data_mov;
            return 1;
        }
        offset += size;
    }
    return 0;
}

}  // namespace carve
