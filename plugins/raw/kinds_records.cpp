// Record walkers: kinds whose files are a chain of records (pages, packets,
// blocks, frames) with a tag and a length in every record header. The header
// test checks the first record and the plausibility fields of the format;
// the data test follows the chain block by block from the parse position
// (declared_size) and ends the file after its last good record, or after the
// record that the format marks as the last one.
#include <cstring>

#include "carve_kind.h"

namespace carve {
namespace {

// What the walker learns from the record at the parse position.
enum class Step {
    next,  // a good record of `length` bytes; go on behind it
    bad,   // not a record: the file ended at the parse position
    last,  // the file's last record, `length` bytes long
    wait,  // more of the record header is needed than the window holds
};

struct Record {
    Step step;
    uint64_t length;
};

constexpr Record next(uint64_t length) { return {Step::next, length}; }
constexpr Record last(uint64_t length) { return {Step::last, length}; }
constexpr Record bad() { return {Step::bad, 0}; }
constexpr Record wait() { return {Step::wait, 0}; }

// Keeps a file going until the next header or its maximum size (its end
// cannot be told from its structures).
int data_continue(const uint8_t*, uint32_t, CarveFile*) { return 1; }

int end_at(CarveFile* file, uint64_t end) {
    file->data_end = end;
    return 2;
}

// The file ends at `end`, which may lie blocks ahead: from here on the size
// test waits for the block that holds its last byte.
int finish_at(const uint8_t* window, uint32_t window_size, CarveFile* file, uint64_t end) {
    file->declared_size = end;
    file->data_test = &size_by_declared;
    return size_by_declared(window, window_size, file);
}

// Walks the records in the window from the parse position. `header` bytes of
// a record must be in the window before `read` looks at it; `read` gets the
// record start and the bytes left in the window (at least `header`), and may
// ask to wait for more. Every `next` length must be at least 1.
template <class Read>
int walk(const uint8_t* window, uint32_t window_size, CarveFile* file, uint32_t header, Read read) {
    for (;;) {
        const int64_t at = window_index(file, file->declared_size, window_size);
        if (at < 0) return 2;  // behind the window: the walk lost its place
        if (!inside(window_size, static_cast<uint64_t>(at), header)) return 1;
        const uint32_t left = window_size - static_cast<uint32_t>(at);
        const Record record = read(window + at, left, file);
        switch (record.step) {
            case Step::next: file->declared_size += record.length; break;
            case Step::bad: return end_at(file, file->declared_size);
            case Step::last: return finish_at(window, window_size, file, file->declared_size + record.length);
            case Step::wait: return 1;
        }
    }
}

bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// ---- ab: address book ------------------------------------------------------
// Records "LJ", two bytes, then the record length (at least 8, header
// included) at +4. The byte order of the length is taken from the first
// record (state[1] = 1 for big-endian).

constexpr uint64_t kAbMaxRecord = 16u << 20;

uint64_t ab_length(const uint8_t* p, bool big) { return big ? be32(p + 4) : le32(p + 4); }

bool ab_record(const uint8_t* p, bool big) {
    if (p[0] != 'L' || p[1] != 'J') return false;
    const uint64_t length = ab_length(p, big);
    return length >= 8 && length <= kAbMaxRecord;
}

int data_ab(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    const bool big = file->state[1] != 0;
    return walk(window, window_size, file, 8, [big](const uint8_t* p, uint32_t, CarveFile*) {
        return ab_record(p, big) ? next(ab_length(p, big)) : bad();
    });
}

// ---- bac: tape-backup volume -------------------------------------------------
// Blocks with a 24-byte header: checksum, big-endian block size at +4, block
// number at +8, "BB02" at +12, session id and time. The first block of a
// volume has block number 0.

constexpr uint64_t kBacMaxBlock = 64u << 20;

bool bac_block(const uint8_t* p) {
    const uint32_t size = be32(p + 4);
    return std::memcmp(p + 12, "BB02", 4) == 0 && size >= 24 && size <= kBacMaxBlock;
}

int data_bac(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    return walk(window, window_size, file, 24,
                [](const uint8_t* p, uint32_t, CarveFile*) { return bac_block(p) ? next(be32(p + 4)) : bad(); });
}

// ---- dv: DIF stream ------------------------------------------------------------
// A frame is 10 (525/60) or 12 (625/50) DIF sequences of 150 blocks of 80
// bytes. Every block starts with its id: section type in the top three bits
// of byte 0, sequence number in the top nibble of byte 1, block number in
// byte 2. A sequence starts header, 2 subcode, 3 VAUX, then audio and video.

constexpr uint32_t kDifBlock = 80;

bool dif_id(const uint8_t* p, unsigned section, unsigned number) {
    return (p[0] >> 5) == section && (p[1] >> 4) == 0 && p[2] == number;
}

// The frame header block: 1F 07 00, then the 625/50 flag in bit 7 of byte 3
// (state[0] keeps it).
bool dif_frame(const uint8_t* p, uint64_t system) {
    return p[0] == 0x1F && p[1] == 0x07 && p[2] == 0x00 && (p[3] & 0x80) == system;
}

int data_dv(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    const uint64_t system = file->state[0];
    const uint64_t frame = system ? 144000 : 120000;
    return walk(window, window_size, file, 4, [system, frame](const uint8_t* p, uint32_t, CarveFile*) {
        return dif_frame(p, system) ? next(frame) : bad();
    });
}

// ---- emf: enhanced metafile --------------------------------------------------
// Records: type u32, size u32 (a multiple of 4, at least 8). EMR_EOF (14)
// is the last record.

constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmrEof = 14;
constexpr uint32_t kEmrLastType = 122;

int data_emf(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    return walk(window, window_size, file, 8, [](const uint8_t* p, uint32_t, CarveFile*) {
        const uint32_t type = le32(p);
        const uint32_t size = le32(p + 4);
        if (type == 0 || type > kEmrLastType || size < 8 || size % 4 != 0) return bad();
        return type == kEmrEof ? last(size) : next(size);
    });
}

// ---- evt: event log --------------------------------------------------------------
// The 48-byte header is itself a record: length 0x30, "LfLe", versions 1.1,
// start and end offsets, maximum size, flags, a copy of the length. Event
// records: length at +0 (with a copy at the end), "LfLe" at +4. The end of a
// log that has not wrapped is the 40-byte EOF record: length 0x28, then
// 11111111 22222222 33333333 44444444.

constexpr uint32_t kLfLe = 0x654C664C;  // "LfLe" read little-endian
constexpr uint32_t kEvtMaxRecord = 1u << 20;
constexpr uint32_t kEvtEofSize = 0x28;

int data_evt(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    return walk(window, window_size, file, 8, [](const uint8_t* p, uint32_t left, CarveFile*) {
        const uint32_t length = le32(p);
        if (le32(p + 4) == kLfLe) {
            if (length < 0x30 || length > kEvtMaxRecord || length % 4 != 0) return bad();
            return next(length);
        }
        if (length != kEvtEofSize || le32(p + 4) != 0x11111111) return bad();
        if (left < 20) return wait();
        if (le32(p + 8) != 0x22222222 || le32(p + 12) != 0x33333333 || le32(p + 16) != 0x44444444) return bad();
        return last(kEvtEofSize);
    });
}

// ---- gpg: OpenPGP packets ------------------------------------------------------
// Packet tag byte: bit 7 set; bit 6 = new format (tag in bits 0-5, length
// octets follow), else old format (tag in bits 2-5, length type in bits
// 0-1: 1, 2 or 4 length bytes or indeterminate). New-format lengths:
// < 192 one byte, 192..223 two bytes, 255 then four bytes, 224..254 a
// partial body chunk of 2^(n & 31) bytes after which another length follows.

struct Packet {
    enum { bad, ok, more } state;
    uint32_t tag;
    uint64_t header;  // tag and length bytes
    uint64_t body;    // body length (chunk length for a partial body)
    bool partial;
    bool indeterminate;
};

// Reads a new-format length at q (`left` bytes readable).
Packet new_length(const uint8_t* q, uint64_t left) {
    Packet k = {Packet::ok, 0, 0, 0, false, false};
    if (left < 1) return {Packet::more};
    const uint8_t o = q[0];
    if (o < 192) {
        k.header = 1, k.body = o;
    } else if (o < 224) {
        if (left < 2) return {Packet::more};
        k.header = 2, k.body = ((o - 192u) << 8) + q[1] + 192u;
    } else if (o == 255) {
        if (left < 5) return {Packet::more};
        k.header = 5, k.body = be32(q + 1);
    } else {
        k.header = 1, k.body = uint64_t{1} << (o & 0x1F), k.partial = true;
    }
    return k;
}

// True when the packet body (its first byte v, its length) fits the tag.
bool pgp_body(uint32_t tag, uint8_t v, uint64_t length) {
    switch (tag) {
        case 1:  // public-key encrypted session key
            return length >= 10 && (v == 3 || v == 6);
        case 2:  // signature
            return length >= 4 && v >= 3 && v <= 6;
        case 3:  // symmetric-key encrypted session key
            return length >= 2 && v >= 4 && v <= 6;
        case 4:  // one-pass signature
            return length >= 13 && (v == 3 || v == 6);
        case 5:   // secret key
        case 6:   // public key
        case 7:   // secret subkey
        case 14:  // public subkey
            return length >= 6 && v >= 2 && v <= 6;
        case 8:  // compressed data
            return length >= 1 && v <= 3;
        case 9:   // symmetrically encrypted data
        case 17:  // user attribute
            return length >= 1;
        case 10:  // marker "PGP"
            return length == 3 && v == 'P';
        case 11:  // literal data
            return length >= 1 && (v == 'b' || v == 't' || v == 'u' || v == 'l' || v == '1' || v == 'm');
        case 12:  // trust
            return length >= 1 && length <= 64;
        case 13:  // user id
            return length <= 4096;
        case 18:  // integrity-protected encrypted data
            return length >= 1 && (v == 1 || v == 2);
        case 19:  // modification detection code
            return length == 20;
        case 20:  // AEAD encrypted data
            return length >= 1 && v == 1;
        case 21:  // padding
            return true;
        default: return false;
    }
}

bool pgp_data_packet(uint32_t tag) { return tag == 8 || tag == 9 || tag == 11 || tag == 18 || tag == 20; }

// Reads and checks the packet at p (`left` bytes readable).
Packet pgp_packet(const uint8_t* p, uint64_t left) {
    if (left < 1) return {Packet::more};
    const uint8_t b = p[0];
    if ((b & 0x80) == 0) return {Packet::bad};
    Packet k;
    if (b & 0x40) {
        k = new_length(p + 1, left - 1);
        if (k.state != Packet::ok) return k;
        k.tag = b & 0x3F;
        k.header += 1;
        // A partial body is allowed for data packets only, first chunk >= 512.
        if (k.partial && (!pgp_data_packet(k.tag) || k.body < 512)) return {Packet::bad};
    } else {
        k = {Packet::ok, static_cast<uint32_t>((b >> 2) & 0x0F), 1, 0, false, false};
        switch (b & 3) {
            case 0:
                if (left < 2) return {Packet::more};
                k.header = 2, k.body = p[1];
                break;
            case 1:
                if (left < 3) return {Packet::more};
                k.header = 3, k.body = be16(p + 1);
                break;
            case 2:
                if (left < 5) return {Packet::more};
                k.header = 5, k.body = be32(p + 1);
                break;
            default:
                if (!pgp_data_packet(k.tag)) return {Packet::bad};
                k.indeterminate = true;
                return k;
        }
    }
    if (k.body > 0 && left < k.header + 1) return {Packet::more};
    const uint8_t v = k.body > 0 ? p[k.header] : 0;
    if (!pgp_body(k.tag, v, k.body)) return {Packet::bad};
    return k;
}

// state[0] = 1 while the next bytes are the length of a partial body's next chunk.
int data_gpg(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    return walk(window, window_size, file, 1, [](const uint8_t* p, uint32_t left, CarveFile* f) {
        Packet k;
        if (f->state[0] != 0) {
            k = new_length(p, left);
        } else {
            k = pgp_packet(p, left);
            if (k.state == Packet::ok && k.indeterminate) {
                // Runs to the end of the file: nothing more to walk.
                f->data_test = &data_continue;
                return wait();
            }
        }
        if (k.state == Packet::more) return wait();
        if (k.state == Packet::bad) return bad();
        f->state[0] = k.partial ? 1 : 0;
        return next(k.header + k.body);
    });
}

// ---- m2ts / ts: MPEG transport streams ------------------------------------------
// 188-byte packets that start with the sync byte 0x47; Blu-ray streams
// (m2ts) put a 4-byte arrival stamp before each, making 192-byte packets.
// Besides the sync byte a packet needs a clear error flag, a valid
// adaptation field control and an adaptation field that fits.
// state[0]: the bytes before the sync byte (0 or 4).

constexpr uint32_t kTsPacket = 188;
constexpr uint32_t kM2tsPacket = 192;

bool ts_packet(const uint8_t* p) {
    if (p[0] != 0x47 || (p[1] & 0x80) != 0) return false;
    switch (p[3] >> 4 & 3) {
        case 0: return false;
        case 2: return p[4] == 183;
        case 3: return p[4] <= 182;
        default: return true;
    }
}

int data_m2ts(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    const uint32_t stamp = file->state[0] != 0 ? 4 : 0;
    return walk(window, window_size, file, stamp + 5, [stamp](const uint8_t* p, uint32_t, CarveFile*) {
        return ts_packet(p + stamp) ? next(kTsPacket + stamp) : bad();
    });
}

// ---- mpg: MPEG program stream / video elementary stream -------------------------
// Program streams are packs (00 00 01 BA) and packets with a start code and a
// big-endian length at +4 (00 00 01 BB .. FF); 00 00 01 B9 ends the stream.

// Length of the pack header at p (14 bytes readable), 0 when its marker bits
// are wrong. MPEG-2: '01' in the top bits of byte 4, 14 bytes + stuffing;
// MPEG-1: '0010', 12 bytes.
uint32_t pack_length(const uint8_t* p) {
    if ((p[4] & 0xC4) == 0x44) {
        if ((p[6] & 0x04) && (p[8] & 0x04) && (p[9] & 0x01) && (p[12] & 0x03) == 0x03) return 14 + (p[13] & 7);
        return 0;
    }
    if ((p[4] & 0xF1) == 0x21 && (p[6] & 0x01) && (p[8] & 0x01) && (p[9] & 0x80) && (p[11] & 0x01)) return 12;
    return 0;
}

bool start_code(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

int data_mpg(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    return walk(window, window_size, file, 4, [](const uint8_t* p, uint32_t left, CarveFile*) {
        if (!start_code(p)) return bad();
        const uint8_t id = p[3];
        if (id == 0xB9) return last(4);
        if (id == 0xBA) {
            if (left < 14) return wait();
            const uint32_t length = pack_length(p);
            return length != 0 ? next(length) : bad();
        }
        if (id < 0xBB) return bad();
        if (left < 6) return wait();
        return next(6 + uint64_t{be16(p + 4)});
    });
}

// A video elementary stream has no lengths: it ends after the sequence end
// code 00 00 01 B7. state[0] = the file position where the search goes on.
int data_mpg_video(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    int64_t from = window_index(file, file->state[0], window_size);
    if (from < 0) from = 0;
    if (from < window_size) {
        static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
        const void* hit = memmem(window + from, window_size - from, kEnd, 4);
        const uint64_t base = file->size - window_size / 2;  // file position of window index 0
        if (hit != nullptr) {
            const uint64_t end = base + (static_cast<const uint8_t*>(hit) - window) + 4;
            return finish_at(window, window_size, file, end);
        }
        file->state[0] = base + window_size - 3;  // an end code may straddle the window end
    }
    return 1;
}

// ---- ogg: Ogg pages --------------------------------------------------------------
// Page: "OggS", version 0, header type (1 continued, 2 first page of a
// stream, 4 last page of a stream), granule, serial, sequence, CRC, segment
// count at 26, segment table, body. state[0] counts the streams begun and
// not yet ended; the file ends after the page that ends the last one.

constexpr uint32_t kOggHeader = 27;

int data_ogg(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    return walk(window, window_size, file, kOggHeader, [](const uint8_t* p, uint32_t left, CarveFile* f) {
        if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0 || (p[5] & 0xF8) != 0) return bad();
        const uint32_t segments = p[26];
        if (left < kOggHeader + segments) return wait();
        uint64_t length = kOggHeader + segments;
        for (uint32_t i = 0; i < segments; ++i) length += p[kOggHeader + i];
        if (p[5] & 0x02) ++f->state[0];
        if (p[5] & 0x04) {
            if (f->state[0] > 0) --f->state[0];
            if (f->state[0] == 0) return last(length);
        }
        return next(length);
    });
}

// ---- psd: Photoshop image ---------------------------------------------------------
// 26-byte header (channels, height, width, depth, colour mode), then three
// sections with a big-endian u32 length (colour mode data, image resources,
// layer and mask information), then the merged image: a u16 compression and
// the data. Raw data (0) has a computable size; RLE data (1) starts with a
// u16 byte count per row and channel; the size of ZIP data is not known.
// state[0] = stage, state[1] = row counts left, state[2] = sum of counts,
// state[3] = channels | depth << 8 | height << 16 | width << 40.

enum PsdStage : uint64_t { kColourData, kResources, kLayers, kImage, kRowCounts };

int data_psd(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        const int64_t at = window_index(file, file->declared_size, window_size);
        if (at < 0) return 2;
        // Every stage reads at least 2 bytes at the parse position.
        if (!inside(window_size, static_cast<uint64_t>(at), 2)) return 1;
        const uint8_t* p = window + at;
        const uint64_t left = window_size - static_cast<uint64_t>(at);
        switch (file->state[0]) {
            case kColourData:
            case kLayers:
                if (left < 4) return 1;
                file->declared_size += 4 + uint64_t{be32(p)};
                ++file->state[0];
                break;
            case kResources: {
                if (left < 4) return 1;
                const uint64_t length = be32(p);
                if (length > 0) {
                    // Image resources are "8BIM" blocks; anything else leaves the
                    // end unknown.
                    if (left < 8) return 1;
                    if (std::memcmp(p + 4, "8BIM", 4) != 0 && std::memcmp(p + 4, "MeSa", 4) != 0) {
                        file->data_test = &data_continue;
                        return 1;
                    }
                }
                file->declared_size += 4 + length;
                file->state[0] = kLayers;
                break;
            }
            case kImage: {
                const uint64_t shape = file->state[3];
                const uint64_t channels = shape & 0xFF, depth = (shape >> 8) & 0xFF;
                const uint64_t height = (shape >> 16) & 0xFFFFFF, width = shape >> 40;
                const uint16_t compression = be16(p);
                file->declared_size += 2;
                if (compression == 0) {
                    const uint64_t row = (width * depth + 7) / 8;
                    return finish_at(window, window_size, file, file->declared_size + channels * height * row);
                }
                if (compression != 1) {
                    file->data_test = &data_continue;
                    return 1;
                }
                file->state[0] = kRowCounts;
                file->state[1] = channels * height;
                file->state[2] = 0;
                break;
            }
            case kRowCounts: {
                // Sum the row byte counts that are in the window.
                uint64_t index = static_cast<uint64_t>(at);
                while (file->state[1] > 0 && index + 2 <= window_size) {
                    file->state[2] += be16(window + index);
                    index += 2;
                    --file->state[1];
                    file->declared_size += 2;
                }
                if (file->state[1] > 0) return 1;
                return finish_at(window, window_size, file, file->declared_size + file->state[2]);
            }
            default: return 1;
        }
    }
}

// ---- wv: WavPack blocks --------------------------------------------------------------
// 32-byte block header: "wvpk", size of the rest of the block (u32 at 4),
// version u16 at 8, block index (u8 at 11 high bits, u32 at 16), sample
// count, flags, CRC. A file may end with an APEv2 tag (32-byte header,
// size of items and footer at +12) and an ID3v1 tag ("TAG", 128 bytes).
// state[0] = index of the last block; state[1] = 1 once a tag was met.

constexpr uint32_t kWvHeader = 32;
constexpr uint32_t kWvMaxBlock = 1u << 20;
constexpr uint32_t kApeMaxTag = 16u << 20;

bool wv_block(const uint8_t* p) {
    const uint32_t size = le32(p + 4);
    const uint16_t version = le16(p + 8);
    return std::memcmp(p, "wvpk", 4) == 0 && size >= 24 && size <= kWvMaxBlock && version >= 0x402 && version <= 0x410;
}

uint64_t wv_index(const uint8_t* p) { return uint64_t{p[11]} << 32 | le32(p + 16); }

int data_wv(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    return walk(window, window_size, file, kWvHeader, [](const uint8_t* p, uint32_t, CarveFile* f) {
        if (std::memcmp(p, "APETAGEX", 8) == 0) {
            const uint32_t version = le32(p + 8), size = le32(p + 12);
            if ((version != 1000 && version != 2000) || size < 32 || size > kApeMaxTag) return bad();
            f->state[1] = 1;
            return next(32 + uint64_t{size});
        }
        if (std::memcmp(p, "TAG", 3) == 0) {
            f->state[1] = 1;
            return next(128);
        }
        if (f->state[1] != 0 || !wv_block(p)) return bad();
        // Blocks of one file count up; an index that goes back starts another file.
        const uint64_t index = wv_index(p);
        if (index < f->state[0]) return bad();
        f->state[0] = index;
        return next(uint64_t{le32(p + 4)} + 8);
    });
}

}  // namespace

// ---- Header tests ----------------------------------------------------------------------

int header_ab(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    if (read_size < 16 || is_kind(current, "ab")) return 0;
    // Try both byte orders: the first record must be followed, within the
    // look-ahead, by another one (or by the zeros behind a one-record file).
    // "LJ" and a length pass in random data about once per GiB; unconfirmed,
    // the length would hide up to 16 MiB behind them.
    for (const bool big : {true, false}) {
        if (!ab_record(block, big)) continue;
        const uint64_t second = ab_length(block, big);
        if (!inside(read_size, second, 8) || (!ab_record(block + second, big) && !all_zero(block + second, 8)))
            continue;
        found->extension = "ab";
        found->state[1] = big ? 1 : 0;
        found->declared_size = 0;
        found->data_test = &data_ab;
        return 1;
    }
    return 0;
}

int header_bac(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 24 || !bac_block(block) || be32(block + 8) != 0) return 0;
    found->extension = "bac";
    found->declared_size = 0;
    found->data_test = &data_bac;
    return 1;
}

int header_dv(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    // Frames recur inside a DV stream and inside AVI and QuickTime files
    // (not inside the plain samples of a WAVE file).
    const bool in_wave = current != nullptr && current->foreign_headers_from != 0;
    if (is_kind(current, "dv") || (is_kind(current, "riff") && !in_wave) || is_kind(current, "mov")) return 0;
    if (!inside(read_size, 0, 8 * kDifBlock) || !dif_frame(block, block[3] & 0x80) || (block[3] & 0x40) != 0) return 0;
    const uint8_t* b = block;
    if (!dif_id(b + 1 * kDifBlock, 1, 0) || !dif_id(b + 2 * kDifBlock, 1, 1) || !dif_id(b + 3 * kDifBlock, 2, 0) ||
        !dif_id(b + 4 * kDifBlock, 2, 1) || !dif_id(b + 5 * kDifBlock, 2, 2) || !dif_id(b + 6 * kDifBlock, 3, 0) ||
        !dif_id(b + 7 * kDifBlock, 4, 0))
        return 0;
    found->extension = "dv";
    found->state[0] = block[3] & 0x80;
    found->declared_size = 0;
    found->data_test = &data_dv;
    return 1;
}

// eCryptfs lower file: big-endian plain size (u64), marker (u32 m1, u32 m2
// with m1 ^ m2 = 0x3C81B7F5), version byte and flags, extent size (u32),
// number of header extents (u16). The lower file holds the header extents
// and the plain size rounded up to whole extents.
int header_ecryptfs(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 26 || (be32(block + 8) ^ be32(block + 12)) != 0x3C81B7F5 || be16(block) != 0) return 0;
    const uint8_t version = block[16];
    const uint32_t extent = be32(block + 20);
    const uint16_t header_extents = be16(block + 24);
    if (version < 1 || version > 4 || block[17] != 0 || block[18] != 0 || block[19] > 0x0F) return 0;
    if (extent < 512 || extent > 65536 || (extent & (extent - 1)) != 0) return 0;
    if (header_extents < 1 || header_extents > 64) return 0;
    const uint64_t plain = be64(block);  // below 2^48: the signature holds its top bytes zero
    found->extension = "eCryptfs";
    found->declared_size = uint64_t{extent} * header_extents + (plain + extent - 1) / extent * extent;
    found->data_test = &size_by_declared;
    return 1;
}

// EMR_HEADER: type 1, size, bounds, frame, " EMF" at 40, version 0x10000,
// file size, record count, handle count, a reserved zero u16.
int header_emf(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 88 || le32(block) != kEmrHeader || std::memcmp(block + 40, " EMF", 4) != 0) return 0;
    const uint32_t size = le32(block + 4);
    if (size < 88 || size > 0x10000 || size % 4 != 0 || le32(block + 44) != 0x10000) return 0;
    if (le32(block + 48) < size || le32(block + 52) < 2 || le16(block + 56) == 0 || le16(block + 58) != 0) return 0;
    found->extension = "emf";
    found->declared_size = 0;
    found->data_test = &data_emf;
    return 1;
}

int header_evt(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 48 || std::memcmp(block, "\x30\0\0\0LfLe", 8) != 0) return 0;
    if (le32(block + 8) != 1 || le32(block + 12) != 1 || le32(block + 44) != 0x30) return 0;
    const uint32_t start = le32(block + 16), end = le32(block + 20), max_size = le32(block + 32);
    if (start < 0x30 || end < 0x30 || le32(block + 36) > 0x0F) return 0;
    found->extension = "evt";
    if (start > end && max_size >= start && max_size - kEvtEofSize >= end) {
        // A wrapped log: the records run to the end of the log's full size
        // and go on after the header; the file has the log's maximum size.
        found->declared_size = max_size;
        found->data_test = &size_by_declared;
        return 1;
    }
    found->declared_size = 0;
    found->data_test = &data_evt;
    return 1;
}

// Signatures 95 (secret key) and 85 (public-key encrypted session key), both
// old-format packets with a two-byte length.
int header_gpg(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    if (read_size < 16 || (block[0] != 0x95 && block[0] != 0x85) || is_kind(current, "gpg")) return 0;
    const Packet k = pgp_packet(block, read_size);
    if (k.state != Packet::ok || k.indeterminate || !inside(read_size, k.header, 12)) return 0;
    const uint8_t* body = block + k.header;
    uint8_t algorithm = 0;
    if (k.tag == 5) {
        algorithm = body[0] <= 3 ? body[7] : body[5];  // v2 and v3 have a two-byte validity before it
        if (algorithm != 1 && algorithm != 2 && algorithm != 3 && !(algorithm >= 16 && algorithm <= 19) &&
            !(algorithm >= 22 && algorithm <= 28))
            return 0;
    } else if (k.tag == 1) {
        algorithm = body[9];  // after the version and the 8-byte key id
        if (body[0] != 3 || (algorithm != 1 && algorithm != 2 && algorithm != 16 && algorithm != 18 &&
                             algorithm != 25 && algorithm != 26))
            return 0;
    } else {
        return 0;
    }
    // The packet that follows must be a packet too.
    const uint64_t second = k.header + k.body;
    if (second < read_size && pgp_packet(block + second, read_size - second).state == Packet::bad) return 0;
    found->extension = "gpg";
    found->declared_size = 0;
    found->data_test = &data_gpg;
    return 1;
}

// Eight packets in a row, with (m2ts) or without (ts) arrival stamps.
int header_m2ts(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    // The packets recur all through the stream.
    if (is_kind(current, "m2ts")) return 0;
    constexpr uint32_t kPackets = 8;
    if (read_size < kPackets * kM2tsPacket) return 0;
    const uint32_t stamp = block[0] == 0x47 ? 0 : 4;
    for (uint32_t i = 0; i < kPackets; ++i)
        if (!ts_packet(block + i * (kTsPacket + stamp) + stamp)) return 0;
    found->extension = stamp != 0 ? "m2ts" : "ts";
    found->declared_size = 0;
    found->state[0] = stamp;
    found->data_test = &data_m2ts;
    return 1;
}

// A program stream starts with a pack header whose marker bits are right and
// is followed by another start code; a video elementary stream starts with a
// sequence header (size, aspect ratio, frame rate, bit rate, marker bit).
int header_mpg(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    // Packs follow each other through a whole stream.
    if (read_size < 32 || block[3] < 0xB3 || !start_code(block) || is_kind(current, "mpg")) return 0;
    if (block[3] == 0xBA) {
        const uint32_t length = pack_length(block);
        if (length == 0 || !start_code(block + length) || block[length + 3] < 0xB9) return 0;
        found->extension = "mpg";
        found->declared_size = 0;
        found->data_test = &data_mpg;
        return 1;
    }
    if (block[3] != 0xB3) return 0;
    const uint32_t width = uint32_t{block[4]} << 4 | block[5] >> 4;
    const uint32_t height = (block[5] & 0x0Fu) << 8 | block[6];
    const uint32_t aspect = block[7] >> 4, rate = block[7] & 0x0F;
    const uint32_t bit_rate = uint32_t{block[8]} << 10 | uint32_t{block[9]} << 2 | block[10] >> 6;
    if (width == 0 || height == 0 || aspect == 0 || aspect > 14 || rate == 0 || rate > 8 || bit_rate == 0 ||
        (block[10] & 0x20) == 0)
        return 0;
    found->extension = "mpg";
    found->state[0] = 4;
    found->data_test = &data_mpg_video;
    return 1;
}

// The first page of a stream: version 0, header type 2 (begin of stream,
// maybe also its end), sequence number 0, a non-empty first segment.
int header_ogg(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    if (read_size < kOggHeader + 255 || std::memcmp(block, "OggS", 4) != 0 || is_kind(current, "ogg")) return 0;
    if (block[4] != 0 || (block[5] & ~0x04) != 0x02 || le32(block + 18) != 0 || block[26] == 0 ||
        block[kOggHeader] == 0)
        return 0;
    found->extension = "ogg";
    found->declared_size = 0;
    found->state[0] = 0;
    found->data_test = &data_ogg;
    return 1;
}

// "8BPS" version 1, six reserved zero bytes, 1 to 56 channels, height and
// width 1 to 30000, depth 1, 8, 16 or 32, a known colour mode.
int header_psd(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 30 || std::memcmp(block, "8BPS\0\1", 6) != 0 || !all_zero(block + 6, 6)) return 0;
    const uint16_t channels = be16(block + 12), depth = be16(block + 22), mode = be16(block + 24);
    const uint32_t height = be32(block + 14), width = be32(block + 18);
    if (channels < 1 || channels > 56 || height < 1 || height > 30000 || width < 1 || width > 30000) return 0;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return 0;
    if (mode > 9 || mode == 5 || mode == 6) return 0;
    // Only indexed images carry a colour table of 768 bytes.
    const uint32_t colour_data = be32(block + 26);
    if (mode == 2 ? colour_data != 768 : colour_data > 0x100000) return 0;
    found->extension = "psd";
    found->declared_size = 26;
    found->state[0] = kColourData;
    found->state[3] = channels | uint64_t{depth} << 8 | uint64_t{height} << 16 | uint64_t{width} << 40;
    found->data_test = &data_psd;
    return 1;
}

// Two signatures: the backup (45 86 00 00 06 00 02 00 01 00) and the company
// file (56 00 00 00 at 4). Their containers give no length that is known to
// hold, so the file runs to the next header or the kind's maximum size. The
// company-file signature is four common bytes: it is only taken when no file
// is in progress and the block does not start with zeros or text.
int header_qbb(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    if (read_size < 16) return 0;
    static const uint8_t kBackup[10] = {0x45, 0x86, 0x00, 0x00, 0x06, 0x00, 0x02, 0x00, 0x01, 0x00};
    if (std::memcmp(block, kBackup, sizeof kBackup) == 0) {
        found->extension = "qbb";
        return 1;
    }
    if (current->kind != nullptr || std::memcmp(block + 4, "V\0\0\0", 4) != 0 || all_zero(block, 4)) return 0;
    bool text = true;
    for (int i = 0; i < 4; ++i) text = text && block[i] >= 0x20 && block[i] < 0x7F;
    if (text) return 0;
    found->extension = "qbw";
    return 1;
}

int header_wv(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    if (read_size < kWvHeader || !wv_block(block) || wv_index(block) != 0) return 0;
    // Inside a WavPack file only a block whose index went back to 0 starts another.
    if (is_kind(current, "wv") && current->state[0] == 0) return 0;
    found->extension = "wv";
    found->declared_size = 0;
    found->data_test = &data_wv;
    return 1;
}

}  // namespace carve
