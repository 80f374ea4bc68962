// FLAC: "fLaC", metadata blocks (STREAMINFO first, a flag marks the last
// one), then audio frames. Every frame header ends with a CRC-8 of its bytes
// and every frame with a CRC-16 of the whole frame, so a frame is proven by
// a CRC-16 that checks where the next frame header (with a good CRC-8 and
// the expected frame or sample number) begins. The data test keeps a
// running CRC-16 from the frame start; since the CRC of a message followed
// by its own CRC is zero, a frame can only end where the running value is
// zero. The last frame has no header behind it: it ends where the running
// value is zero, if that place is the only one within the largest frame
// size. STREAMINFO's sample count tells which frame is the last.
#include "kinds_other.h"

namespace carve {

namespace {

struct CrcTables {
    uint8_t crc8[256];
    uint16_t crc16[256];
};

// CRC-8 (polynomial 0x07) and CRC-16 (polynomial 0x8005), both MSB first
// from zero.
constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c8 = i, c16 = i << 8;
        for (int k = 0; k < 8; ++k) {
            c8 = (c8 & 0x80) ? (c8 << 1) ^ 0x07 : c8 << 1;
            c16 = (c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : c16 << 1;
        }
        t.crc8[i] = static_cast<uint8_t>(c8);
        t.crc16[i] = static_cast<uint16_t>(c16);
    }
    return t;
}
constexpr CrcTables kCrc = make_crc_tables();

uint8_t crc8(const uint8_t* p, size_t n) {
    uint8_t c = 0;
    for (size_t i = 0; i < n; ++i) c = kCrc.crc8[c ^ p[i]];
    return c;
}

uint16_t crc16_step(uint16_t c, uint8_t byte) {
    return static_cast<uint16_t>((c << 8) ^ kCrc.crc16[(c >> 8) ^ byte]);
}

// The longest frame header: sync and codes (4), a coded number (up to 7),
// block size (up to 2), sample rate (up to 2), CRC-8.
constexpr uint32_t kFrameHeaderMax = 16;
// A frame holds at least its shortest header (6), a byte of subframe and
// its CRC-16.
constexpr uint64_t kFrameMin = 9;
constexpr uint64_t kSampleMask = (uint64_t{1} << 36) - 1;

struct FrameHeader {
    uint32_t samples = 0;  // 0: not a frame header
    uint64_t number = 0;   // frame number (fixed block size) or first sample number
};

// The coded number at p (UTF-8-like, up to 7 bytes); length 0 when malformed.
uint32_t coded_number(const uint8_t* p, uint64_t* value) {
    const uint8_t first = p[0];
    uint32_t extra = 0;
    uint64_t v = first;
    if (first >= 0x80) {
        while (extra < 7 && (first << extra & 0x40)) ++extra;
        if (extra == 0 || extra == 7) return 0;  // 10xxxxxx or 0xFF
        v = extra == 6 ? 0 : first & (0x3F >> extra);
    }
    for (uint32_t k = 1; k <= extra; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        v = v << 6 | (p[k] & 0x3F);
    }
    *value = v;
    return 1 + extra;
}

// The frame header at p (kFrameHeaderMax bytes readable) of a stream with
// the given blocking strategy.
FrameHeader frame_header(const uint8_t* p, bool variable) {
    if (p[0] != 0xFF || p[1] != (variable ? 0xF9 : 0xF8)) return {};
    const uint32_t size_code = p[2] >> 4, rate_code = p[2] & 15;
    if (size_code == 0 || rate_code == 15 || (p[3] >> 4) > 10 || ((p[3] >> 1) & 7) == 3 || (p[3] & 1)) return {};
    FrameHeader h;
    const uint32_t number_length = coded_number(p + 4, &h.number);
    if (number_length == 0) return {};
    uint32_t n = 4 + number_length;
    if (size_code == 1) {
        h.samples = 192;
    } else if (size_code <= 5) {
        h.samples = 576u << (size_code - 2);
    } else if (size_code == 6) {
        h.samples = p[n] + 1u;
        n += 1;
    } else if (size_code == 7) {
        h.samples = be16(p + n) + 1u;
        n += 2;
    } else {
        h.samples = 256u << (size_code - 8);
    }
    if (rate_code == 12) n += 1;
    if (rate_code == 13 || rate_code == 14) n += 2;
    if (crc8(p, n) != p[n]) return {};
    return h;
}

// The walk's state, unpacked from the file record:
// state[0] frame start (0 while in the metadata blocks), state[1] samples
// before the frame | frame samples << 36 | runs << 53 | variable << 55 |
// last << 56 | previous zero << 57, state[2] total samples | CRC << 36,
// state[3] frames | candidate end (from the frame start) << 32, extra the
// largest frame size. declared_size is the next byte the CRC takes.
struct FlacWalk {
    uint64_t start, before, total, bound;
    uint32_t samples, runs, frames, candidate;
    uint16_t crc;
    bool variable, last, previous_zero;
};

FlacWalk load(const CarveFile* f) {
    FlacWalk w;
    w.start = f->state[0];
    w.before = f->state[1] & kSampleMask;
    w.samples = static_cast<uint32_t>(f->state[1] >> 36 & 0x1FFFF);
    w.runs = static_cast<uint32_t>(f->state[1] >> 53 & 3);
    w.variable = (f->state[1] >> 55 & 1) != 0;
    w.last = (f->state[1] >> 56 & 1) != 0;
    w.previous_zero = (f->state[1] >> 57 & 1) != 0;
    w.total = f->state[2] & kSampleMask;
    w.crc = static_cast<uint16_t>(f->state[2] >> 36);
    w.frames = static_cast<uint32_t>(f->state[3]);
    w.candidate = static_cast<uint32_t>(f->state[3] >> 32);
    w.bound = f->extra;
    return w;
}

void store(const FlacWalk& w, CarveFile* f) {
    f->state[0] = w.start;
    f->state[1] = w.before | uint64_t{w.samples} << 36 | uint64_t{w.runs} << 53 | uint64_t{w.variable} << 55 |
                  uint64_t{w.last} << 56 | uint64_t{w.previous_zero} << 57;
    f->state[2] = w.total | uint64_t{w.crc} << 36;
    f->state[3] = w.frames | uint64_t{w.candidate} << 32;
    f->extra = w.bound;
}

void begin_frame(FlacWalk& w, uint64_t at, const FrameHeader& h) {
    w.start = at;
    w.samples = h.samples;
    w.crc = 0;
    w.runs = 0;
    w.candidate = 0;
    w.previous_zero = false;
    w.last = w.total != 0 && w.before + h.samples >= w.total;
}

// Past the largest frame size from the frame start: the frame ends at the
// only place its CRC-16 checked; with no such place the stream broke after
// the previous frame; with several the end is not known.
int finish_walk(CarveFile* file, const FlacWalk& w) {
    if (w.runs == 1) {
        file->data_end = w.start + w.candidate;
        return 2;
    }
    if (w.runs == 0) {
        file->data_end = w.start;
        return 2;
    }
    file->data_test = nullptr;
    return 1;
}

int data_flac_frames(const uint8_t* window, uint32_t window_size, CarveFile* file);

// Metadata blocks: a type (127 is invalid, above 6 reserved), the last-block
// flag and a 24-bit length. The first frame header follows the last block.
int data_flac_metadata(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        const uint64_t at = file->declared_size;
        const int64_t i = window_index(file, at, window_size);
        if (i < 0) return 2;
        if (!inside(window_size, static_cast<uint64_t>(i), kFrameHeaderMax)) return 1;
        const uint8_t* p = window + i;
        if (file->state[0] == 1) {  // the first frame header is expected here
            FlacWalk w = load(file);
            w.variable = p[1] == 0xF9;
            const FrameHeader h = frame_header(p, w.variable);
            if (h.samples == 0) {
                if (w.total != 0) {
                    file->data_test = nullptr;  // frames that cannot be followed
                    return 1;
                }
                file->data_end = at;  // a stream without audio
                return 2;
            }
            w.before = 0;
            w.frames = 0;
            begin_frame(w, at, h);
            store(w, file);
            file->data_test = data_flac_frames;
            return data_flac_frames(window, window_size, file);
        }
        if ((p[0] & 0x7F) > 6) {
            file->data_test = nullptr;
            return 1;
        }
        file->declared_size = at + 4 + (uint64_t{p[1]} << 16 | uint64_t{p[2]} << 8 | p[3]);
        if (p[0] & 0x80) file->state[0] = 1;
    }
}

// Does the next frame start at window index i? Its number must follow.
bool next_frame_here(const uint8_t* p, const FlacWalk& w, FrameHeader* h) {
    *h = frame_header(p, w.variable);
    if (h->samples == 0) return false;
    const uint64_t expected = w.variable ? w.before + w.samples : uint64_t{w.frames} + 1;
    return h->number == expected;
}

int data_flac_frames(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    FlacWalk w = load(file);
    uint64_t at = file->declared_size;
    int result = 1;
    for (;;) {
        const int64_t i = window_index(file, at, window_size);
        if (i < 0) return 2;
        if (i >= window_size) break;
        const uint64_t length = at - w.start;
        if (length > w.bound) {
            result = finish_walk(file, w);
            break;
        }
        const bool zero = w.crc == 0 && length >= kFrameMin;
        if (zero && !w.last) {
            if (!inside(window_size, static_cast<uint64_t>(i), kFrameHeaderMax)) break;
            FrameHeader h;
            if (next_frame_here(window + i, w, &h)) {
                w.before += w.samples;
                ++w.frames;
                begin_frame(w, at, h);
                continue;
            }
        }
        // Zero bytes keep a zero CRC zero: a run of such places counts once
        // and its first place is the end (the frame's own CRC ends there
        // unless its low byte is zero).
        if (zero && !w.previous_zero) {
            if (w.runs < 2) ++w.runs;
            if (w.runs == 1) w.candidate = static_cast<uint32_t>(length);
        }
        w.previous_zero = zero;
        w.crc = crc16_step(w.crc, window[i]);
        ++at;
    }
    file->declared_size = at;
    store(w, file);
    return result;
}

}  // namespace

// STREAMINFO: block sizes of at least 16, ordered frame sizes, a sample rate,
// then the walk of the metadata blocks and frames.
int header_flac(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 42 || (block[4] & 0x7F) != 0 || block[5] != 0 || block[6] != 0 || block[7] != 34) return 0;
    const uint8_t* info = block + 8;
    const uint32_t min_block = be16(info), max_block = be16(info + 2);
    const uint32_t max_frame = uint32_t{info[7]} << 16 | uint32_t{info[8]} << 8 | info[9];
    const uint32_t min_frame = be32(info + 4) >> 8;
    const uint32_t rate = be32(info + 10) >> 12;
    const uint32_t channels = (info[12] >> 1 & 7) + 1, bits = ((info[12] & 1) << 4 | info[13] >> 4) + 1;
    if (min_block < 16 || max_block < min_block || rate == 0 || rate > 655350 || bits < 4) return 0;
    if (min_frame != 0 && max_frame != 0 && min_frame > max_frame) return 0;
    FlacWalk w{};
    w.total = (uint64_t{info[13]} & 15) << 32 | be32(info + 14);
    // Without a recorded largest frame, a frame is at most its samples
    // stored verbatim (encoders fall back to that) with its headers.
    w.bound = max_frame != 0 ? max_frame : 32 + uint64_t{channels} * ((uint64_t{max_block} * (bits + 1) + 7) / 8 + 8);
    store(w, found);
    found->extension = "flac";
    found->declared_size = 4;
    found->data_test = data_flac_metadata;
    return 1;
}

}  // namespace carve
