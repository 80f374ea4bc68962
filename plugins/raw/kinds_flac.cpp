// FLAC: "fLaC", metadata blocks (STREAMINFO first, a flag marks the last
// one), then audio frames. A frame is a header (ending with a CRC-8 of its
// bytes), one subframe per channel, zero bits up to a byte boundary and a
// CRC-16 of the whole frame. The data test reads each frame's subframes as
// far as needed to find where they end (warm-up samples, predictor
// coefficients and Rice-coded residuals are skipped, not decoded into
// samples), checks the frame's CRC-16 there and expects the next frame
// header right behind it. The file ends after the last frame that checks:
// the one that completes STREAMINFO's sample count, or the one not followed
// by a good frame header. A frame that does not check ends the file before
// it.
#include <bit>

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

uint16_t crc16_step(uint16_t c, uint8_t byte) { return static_cast<uint16_t>((c << 8) ^ kCrc.crc16[(c >> 8) ^ byte]); }

// The longest frame header: sync and codes (4), a coded number (up to 7),
// block size (up to 2), sample rate (up to 2), CRC-8.
constexpr uint32_t kFrameHeaderMax = 16;

struct FrameHeader {
    uint32_t length = 0;  // 0: not a frame header
    uint32_t samples = 0;
    uint32_t channels = 0;
    uint32_t assignment = 0;  // channel assignment code
    uint32_t bits = 0;        // sample size; 0: STREAMINFO's
    uint64_t number = 0;      // frame number (fixed block size) or first sample number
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
    static constexpr uint32_t kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    if (p[0] != 0xFF || p[1] != (variable ? 0xF9 : 0xF8)) return {};
    const uint32_t size_code = p[2] >> 4, rate_code = p[2] & 15, assignment = p[3] >> 4, bits_code = p[3] >> 1 & 7;
    if (size_code == 0 || rate_code == 15 || assignment > 10 || bits_code == 3 || (p[3] & 1)) return {};
    FrameHeader h;
    h.assignment = assignment;
    h.channels = assignment < 8 ? assignment + 1 : 2;
    h.bits = kBits[bits_code];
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
    h.length = n + 1;
    return h;
}

// Where the subframe reader stands.
enum Phase : uint32_t { kSubframe, kWasted, kLpc, kResidual, kPartition, kRice, kDone };
enum SubframeKind : uint32_t { kConstant, kVerbatim, kFixed, kLpcKind };

// The walk's state. Packed into the file record as: state[0] frame start |
// frame end << 32 (0 while unknown; files stay below 4 GiB); state[1] the
// reader's bit position; state[2] phase | channel << 3 | kind << 6 | order
// << 8 | subframe bits << 14 | method << 20 | partition order << 21 |
// Rice parameter << 25 | partition << 30 | channels << 45 | assignment <<
// 49; state[3] samples left in the partition | frame samples << 17 | frame
// bits << 34 | CRC << 40; extra samples before the frame | frames << 36;
// error_offset total samples | STREAMINFO bits << 36 | variable << 42.
// declared_size is the next byte the CRC takes.
struct Flac {
    uint64_t start = 0, end = 0, pos = 0;
    uint32_t phase = 0, channel = 0, kind = 0, order = 0, bits = 0, method = 0, partition_order = 0, rice = 0,
             partition = 0, channels = 0, assignment = 0;
    uint32_t left = 0, samples = 0, frame_bits = 0;
    uint16_t crc = 0;
    uint64_t before = 0, frames = 0, total = 0;
    uint32_t stream_bits = 0;
    bool variable = false;
};

uint32_t field(uint64_t v, int shift, int width) {
    return static_cast<uint32_t>(v >> shift & ((uint64_t{1} << width) - 1));
}

Flac load(const CarveFile* f) {
    Flac w;
    w.start = f->state[0] & 0xFFFFFFFF;
    w.end = f->state[0] >> 32;
    w.pos = f->state[1];
    const uint64_t a = f->state[2], b = f->state[3];
    w.phase = field(a, 0, 3);
    w.channel = field(a, 3, 3);
    w.kind = field(a, 6, 2);
    w.order = field(a, 8, 6);
    w.bits = field(a, 14, 6);
    w.method = field(a, 20, 1);
    w.partition_order = field(a, 21, 4);
    w.rice = field(a, 25, 5);
    w.partition = field(a, 30, 15);
    w.channels = field(a, 45, 4);
    w.assignment = field(a, 49, 4);
    w.left = field(b, 0, 17);
    w.samples = field(b, 17, 17);
    w.frame_bits = field(b, 34, 6);
    w.crc = static_cast<uint16_t>(field(b, 40, 16));
    w.before = f->extra & ((uint64_t{1} << 36) - 1);
    w.frames = f->extra >> 36;
    w.total = f->error_offset & ((uint64_t{1} << 36) - 1);
    w.stream_bits = field(f->error_offset, 36, 6);
    w.variable = field(f->error_offset, 42, 1) != 0;
    return w;
}

void store(const Flac& w, CarveFile* f) {
    f->state[0] = w.start | w.end << 32;
    f->state[1] = w.pos;
    f->state[2] = uint64_t{w.phase} | uint64_t{w.channel} << 3 | uint64_t{w.kind} << 6 | uint64_t{w.order} << 8 |
                  uint64_t{w.bits} << 14 | uint64_t{w.method} << 20 | uint64_t{w.partition_order} << 21 |
                  uint64_t{w.rice} << 25 | uint64_t{w.partition} << 30 | uint64_t{w.channels} << 45 |
                  uint64_t{w.assignment} << 49;
    f->state[3] = uint64_t{w.left} | uint64_t{w.samples} << 17 | uint64_t{w.frame_bits} << 34 | uint64_t{w.crc} << 40;
    f->extra = w.before | w.frames << 36;
    f->error_offset = w.total | uint64_t{w.stream_bits} << 36 | uint64_t{w.variable} << 42;
}

void begin_frame(Flac& w, uint64_t at, const FrameHeader& h) {
    w.start = at;
    w.end = 0;
    w.pos = (at + h.length) * 8;
    w.phase = kSubframe;
    w.channel = 0;
    w.channels = h.channels;
    w.assignment = h.assignment;
    w.samples = h.samples;
    w.frame_bits = h.bits != 0 ? h.bits : w.stream_bits;
    w.crc = 0;
}

// ---- Reading the subframes ----------------------------------------------------

enum class Step { ok, wait, bad };

// The bits of the window as the reader sees them.
struct Bits {
    const uint8_t* window;
    uint32_t size;
    const CarveFile* file;

    // n (at most 25) bits at bit position pos.
    Step read(uint64_t pos, uint32_t n, uint32_t* out) const {
        const int64_t first = window_index(file, pos / 8, size);
        const int64_t stop = window_index(file, (pos + n + 7) / 8, size);
        if (first < 0) return Step::bad;
        if (stop > size) return Step::wait;
        uint64_t v = 0;
        for (int64_t i = first; i < stop; ++i) v = v << 8 | window[i];
        v >>= (stop - first) * 8 - pos % 8 - n;
        *out = static_cast<uint32_t>(v & ((uint64_t{1} << n) - 1));
        return Step::ok;
    }

    // Moves pos past the next one bit; zeros counts the zero bits passed.
    Step unary(uint64_t& pos, uint64_t limit, uint32_t* zeros) const {
        for (;;) {
            if (pos > limit) return Step::bad;
            const int64_t i = window_index(file, pos / 8, size);
            if (i < 0) return Step::bad;
            if (i >= size) return Step::wait;
            const uint8_t byte = static_cast<uint8_t>(window[i] << (pos % 8));
            if (byte == 0) {
                *zeros += static_cast<uint32_t>(8 - pos % 8);
                pos = (pos / 8 + 1) * 8;
                continue;
            }
            const uint32_t run = static_cast<uint32_t>(std::countl_zero(byte));
            *zeros += run;
            pos += run + 1;
            return Step::ok;
        }
    }
};

// A frame is at most its samples stored verbatim (encoders fall back to
// that) with its headers.
uint64_t frame_limit_bits(const Flac& w) {
    const uint64_t bytes = 64 + uint64_t{w.channels} * ((uint64_t{w.samples} * (w.frame_bits + 1) + 7) / 8 + 64);
    return (w.start + bytes) * 8;
}

void next_channel(Flac& w) {
    if (++w.channel < w.channels) {
        w.phase = kSubframe;
        return;
    }
    w.pos = (w.pos + 7) / 8 * 8 + 16;  // zero bits to the byte boundary, then the CRC-16
    w.end = w.pos / 8;
    w.phase = kDone;
}

void next_partition(Flac& w) {
    if (++w.partition < (1u << w.partition_order))
        w.phase = kPartition;
    else
        next_channel(w);
}

// The subframe's body after its header: the warm-up samples, or all of a
// constant or verbatim subframe.
Step subframe_body(Flac& w) {
    switch (w.kind) {
        case kConstant:
            w.pos += w.bits;
            next_channel(w);
            break;
        case kVerbatim:
            w.pos += uint64_t{w.samples} * w.bits;
            next_channel(w);
            break;
        default:
            if (w.order > w.samples) return Step::bad;
            w.pos += uint64_t{w.order} * w.bits;
            w.phase = w.kind == kLpcKind ? kLpc : kResidual;
    }
    return Step::ok;
}

// The side channel of a stereo pair carries one bit more.
uint32_t side_bit(const Flac& w) {
    return (w.assignment == 8 && w.channel == 1) || (w.assignment == 9 && w.channel == 0) ||
                   (w.assignment == 10 && w.channel == 1)
               ? 1
               : 0;
}

// The subframe header byte: a zero bit, the type (reserved types refused)
// and the wasted-bits flag.
Step subframe_header(const Bits& in, Flac& w) {
    uint32_t v;
    const Step s = in.read(w.pos, 8, &v);
    if (s != Step::ok) return s;
    const uint32_t type = v >> 1 & 0x3F;
    if ((v & 0x80) != 0) return Step::bad;
    w.order = 0;
    if (type == 0) {
        w.kind = kConstant;
    } else if (type == 1) {
        w.kind = kVerbatim;
    } else if (type >= 8 && type <= 12) {
        w.kind = kFixed;
        w.order = type - 8;
    } else if (type >= 32) {
        w.kind = kLpcKind;
        w.order = type - 31;
    } else {
        return Step::bad;
    }
    w.bits = w.frame_bits + side_bit(w);
    w.pos += 8;
    if (v & 1) {
        w.phase = kWasted;
        return Step::ok;
    }
    return subframe_body(w);
}

// Reads subframes until the frame's end is known or the window runs out.
Step read_subframes(const Bits& in, Flac& w) {
    const uint64_t limit = frame_limit_bits(w);
    while (w.phase != kDone) {
        if (w.pos > limit) return Step::bad;
        uint32_t v = 0;
        Step s = Step::ok;
        switch (w.phase) {
            case kSubframe: s = subframe_header(in, w); break;
            case kWasted: {  // unary count of wasted bits, less one
                uint32_t zeros = 0;
                s = in.unary(w.pos, limit, &zeros);
                if (zeros >= w.bits) return Step::bad;
                w.bits -= zeros;
                if (s == Step::ok) {
                    if (w.bits <= 1) return Step::bad;
                    w.bits -= 1;
                    s = subframe_body(w);
                }
                break;
            }
            case kLpc:  // coefficient precision (1111 is invalid) and shift
                s = in.read(w.pos, 9, &v);
                if (s != Step::ok) break;
                if ((v >> 5) == 15) return Step::bad;
                w.pos += 9 + uint64_t{w.order} * ((v >> 5) + 1);
                w.phase = kResidual;
                break;
            case kResidual:  // coding method and partition order
                s = in.read(w.pos, 6, &v);
                if (s != Step::ok) break;
                w.method = v >> 4;
                w.partition_order = v & 15;
                if (v >> 5 != 0 || w.samples % (1u << w.partition_order) != 0 ||
                    (w.samples >> w.partition_order) < w.order)
                    return Step::bad;
                w.pos += 6;
                w.partition = 0;
                w.phase = kPartition;
                break;
            case kPartition: {  // Rice parameter, or escape and raw sample size
                const uint32_t width = w.method != 0 ? 5 : 4;
                s = in.read(w.pos, width + 5, &v);
                if (s != Step::ok) break;
                const uint32_t rice = v >> 5;
                const uint64_t count = (w.samples >> w.partition_order) - (w.partition == 0 ? w.order : 0);
                if (rice == (1u << width) - 1) {
                    w.pos += width + 5 + count * (v & 31);
                    next_partition(w);
                } else {
                    w.pos += width;
                    w.rice = rice;
                    w.left = static_cast<uint32_t>(count);
                    w.phase = kRice;
                    if (count == 0) next_partition(w);
                }
                break;
            }
            case kRice: {  // unary quotient, then the parameter's low bits
                uint32_t zeros = 0;
                s = in.unary(w.pos, limit, &zeros);
                if (s != Step::ok) break;
                w.pos += w.rice;
                if (--w.left == 0) next_partition(w);
                break;
            }
            default: return Step::bad;
        }
        if (s != Step::ok) return s;
    }
    return Step::ok;
}

// ---- The walk ------------------------------------------------------------------

int end_file(CarveFile* file, uint64_t end) {
    file->data_end = end;
    return 2;
}

int data_flac_frames(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    Flac w = load(file);
    const Bits in{window, window_size, file};
    for (;;) {
        if (w.end == 0 && read_subframes(in, w) == Step::bad) return end_file(file, w.start);
        // The CRC takes the frame's bytes up to its end or the window's.
        uint64_t at = file->declared_size;
        const uint64_t stop = w.end != 0 ? w.end : UINT64_MAX;
        for (; at < stop; ++at) {
            const int64_t i = window_index(file, at, window_size);
            if (i < 0) return end_file(file, w.start);
            if (i >= window_size) break;
            w.crc = crc16_step(w.crc, window[i]);
        }
        file->declared_size = at;
        if (w.end == 0 || at < w.end) break;
        if (w.crc != 0) return end_file(file, w.start);
        if (w.total != 0 && w.before + w.samples >= w.total) return end_file(file, w.end);
        const int64_t i = window_index(file, w.end, window_size);
        if (!inside(window_size, static_cast<uint64_t>(i), kFrameHeaderMax)) break;
        const FrameHeader h = frame_header(window + i, w.variable);
        const uint64_t expected = w.variable ? w.before + w.samples : w.frames + 1;
        if (h.length == 0 || h.number != expected) return end_file(file, w.end);
        w.before += w.samples;
        ++w.frames;
        begin_frame(w, w.end, h);
    }
    store(w, file);
    return 1;
}

// Metadata blocks: a type (127 is invalid, above 6 reserved), the last-block
// flag and a 24-bit length. The first frame header follows the last block;
// state[1] is 1 once the last block is known.
int data_flac_metadata(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        const uint64_t at = file->declared_size;
        const int64_t i = window_index(file, at, window_size);
        if (i < 0) return 2;
        if (!inside(window_size, static_cast<uint64_t>(i), kFrameHeaderMax)) return 1;
        const uint8_t* p = window + i;
        if (file->state[1] == 1) {
            Flac w = load(file);
            w.variable = p[1] == 0xF9;
            const FrameHeader h = frame_header(p, w.variable);
            if (h.length == 0) {
                // A stream without audio ends here; frames that cannot be
                // followed leave the end unknown.
                if (w.total == 0) return end_file(file, at);
                file->data_test = nullptr;
                return 1;
            }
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
        if (p[0] & 0x80) file->state[1] = 1;
    }
}

}  // namespace

// STREAMINFO: block sizes of at least 16, ordered frame sizes, a sample rate,
// then the walk of the metadata blocks and frames.
int header_flac(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 42 || (block[4] & 0x7F) != 0 || block[5] != 0 || block[6] != 0 || block[7] != 34) return 0;
    const uint8_t* info = block + 8;
    const uint32_t min_block = be16(info), max_block = be16(info + 2);
    const uint32_t min_frame = be32(info + 4) >> 8;
    const uint32_t max_frame = uint32_t{info[7]} << 16 | uint32_t{info[8]} << 8 | info[9];
    const uint32_t rate = be32(info + 10) >> 12;
    const uint32_t bits = ((info[12] & 1) << 4 | info[13] >> 4) + 1;
    if (min_block < 16 || max_block < min_block || rate == 0 || rate > 655350 || bits < 4) return 0;
    if (min_frame != 0 && max_frame != 0 && min_frame > max_frame) return 0;
    Flac w;
    w.total = (uint64_t{info[13]} & 15) << 32 | be32(info + 14);
    w.stream_bits = bits;
    store(w, found);
    found->extension = "flac";
    found->declared_size = 4;
    found->data_test = data_flac_metadata;
    return 1;
}

}  // namespace carve
