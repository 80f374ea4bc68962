// gzip and bzip2 files, followed by decompressing them with zlib and libbz2
// as the blocks arrive, and Unix ar archives (Debian packages among them),
// followed member by member.
//
// A compressed file ends where its last stream ends: the decoder tells how
// many input bytes the stream took, trailer and checks included. Streams
// written back to back (gzip members, concatenated bzip2 streams) make one
// file. Decompressed bytes go to a small scratch buffer and are dropped; the
// libraries check the streams' CRCs themselves. A stream that does not
// decode gives up the exact end: the file then runs on like before, up to
// the next header.
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <new>

#include "kinds_other.h"

namespace carve {

namespace {

// ---- Following compressed streams -----------------------------------------------
// state[0]: the phase; state[1]: the next input byte the decoder takes;
// declared_size: how far the file reaches for sure (one byte past the parse
// position inside a stream, so that text found at the next block start does
// not cut it); data_end: the end of the last whole stream between streams.

enum Phase : uint64_t { kInStream = 0, kBetweenStreams = 1 };

enum class Fed { kMore, kEnd, kBroken };

// Decompressed bytes are written here and dropped.
constexpr size_t kScratchOutput = 16384;

// The calls one compression library answers for the shared walk.
struct StreamCodec {
    // A decoder ready for its first stream, or null when memory is short.
    void* (*create)();
    // Frees file->decoder (stored as file->release).
    void (*release)(CarveFile* file);
    // Makes the decoder ready for the next stream; false on failure.
    bool (*restart)(void* decoder);
    // Decodes `size` bytes; `used` counts the bytes the stream took.
    Fed (*feed)(void* decoder, const uint8_t* in, uint32_t size, uint32_t* used);
    // 1: a stream starts at `bytes`; 0: none does; -1: the `available` bytes
    // agree with a start but are too few to tell.
    int (*starts)(const uint8_t* bytes, uint32_t available);
};

int give_up(CarveFile* file) {
    release_decoder(file);
    file->data_test = nullptr;
    file->data_end = 0;
    return 1;
}

int follow_streams(const uint8_t* window, uint32_t window_size, CarveFile* file, const StreamCodec& codec) {
    for (;;) {
        const int64_t index = window_index(file, file->state[1], window_size);
        if (index < 0 || index > window_size) return give_up(file);  // the walk never leaves the window
        const uint8_t* at = window + index;
        const uint32_t left = window_size - static_cast<uint32_t>(index);
        if (file->state[0] == kBetweenStreams) {
            const int next = codec.starts(at, left);
            if (next == 0) return 2;  // data_end holds the end of the last stream
            if (next < 0) return 1;   // the next block tells
            if (!codec.restart(file->decoder)) return give_up(file);
            file->state[0] = kInStream;
            file->data_end = 0;  // known again only when this stream ends too
        }
        if (file->decoder == nullptr) {
            file->decoder = codec.create();
            if (file->decoder == nullptr) return give_up(file);
            file->release = codec.release;
        }
        uint32_t used = 0;
        const Fed fed = codec.feed(file->decoder, at, left, &used);
        if (fed == Fed::kBroken) return give_up(file);
        file->state[1] += used;
        if (fed == Fed::kMore) {
            file->declared_size = file->state[1] + 1;
            return 1;
        }
        file->state[0] = kBetweenStreams;
        file->declared_size = file->data_end = file->state[1];
    }
}

// True when `current` has just ended a stream of the kind that `data` follows
// exactly at the start of the block being searched: a stream starting there
// is the file's next stream, not a new file.
bool continues_at_block(const CarveFile* current, DataTest* data) {
    return current != nullptr && current->kind != nullptr && current->data_test == data &&
           current->state[0] == kBetweenStreams && current->state[1] == current->size;
}

// Compares the available bytes of a stream start; see StreamCodec::starts.
template <typename Check>
int prefix_starts(uint32_t available, uint32_t needed, Check byte_ok) {
    const uint32_t have = std::min(available, needed);
    for (uint32_t i = 0; i < have; ++i)
        if (!byte_ok(i)) return 0;
    return have == needed ? 1 : -1;
}

// ---- gzip -----------------------------------------------------------------------

struct GzDecoder {
    z_stream stream = {};
    uint8_t output[kScratchOutput];
};

// Magic, deflate, no reserved flag bits, a known operating system.
int gz_starts(const uint8_t* bytes, uint32_t available) {
    return prefix_starts(available, 10, [bytes](uint32_t i) {
        switch (i) {
            case 0: return bytes[0] == 0x1F;
            case 1: return bytes[1] == 0x8B;
            case 2: return bytes[2] == 0x08;
            case 3: return (bytes[3] & 0xE0) == 0;
            case 9: return bytes[9] <= 13 || bytes[9] == 255;
            default: return true;
        }
    });
}

void* gz_create() {
    auto* decoder = new (std::nothrow) GzDecoder;
    if (decoder == nullptr) return nullptr;
    // 16 + window bits: zlib reads the gzip header and checks the trailer's
    // CRC-32 and length.
    if (inflateInit2(&decoder->stream, 16 + MAX_WBITS) != Z_OK) {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

void gz_release(CarveFile* file) {
    auto* decoder = static_cast<GzDecoder*>(file->decoder);
    inflateEnd(&decoder->stream);
    delete decoder;
}

bool gz_restart(void* decoder) { return inflateReset(&static_cast<GzDecoder*>(decoder)->stream) == Z_OK; }

Fed gz_feed(void* state, const uint8_t* in, uint32_t size, uint32_t* used) {
    auto* decoder = static_cast<GzDecoder*>(state);
    z_stream& s = decoder->stream;
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = size;
    for (;;) {
        s.next_out = decoder->output;
        s.avail_out = kScratchOutput;
        const int result = inflate(&s, Z_NO_FLUSH);
        *used = size - s.avail_in;
        if (result == Z_STREAM_END) return Fed::kEnd;
        // Z_BUF_ERROR: no progress possible, which is fine once all input is in.
        if (result != Z_OK && result != Z_BUF_ERROR) return Fed::kBroken;
        if (s.avail_in == 0 && s.avail_out != 0) return Fed::kMore;
        if (result == Z_BUF_ERROR) return Fed::kBroken;
    }
}

const StreamCodec kGzip = {gz_create, gz_release, gz_restart, gz_feed, gz_starts};

// ---- bzip2 ----------------------------------------------------------------------

struct Bz2Decoder {
    bz_stream stream = {};
    uint8_t output[kScratchOutput];
};

// "BZh", the block size digit, then a block or end-of-stream magic.
int bz2_starts(const uint8_t* bytes, uint32_t available) {
    static const uint8_t block_magic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    static const uint8_t end_magic[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
    const uint32_t have = std::min<uint32_t>(available, 10);
    auto magic_ok = [&](const uint8_t* magic) {
        return prefix_starts(have, 10, [&](uint32_t i) {
            if (i < 3) return bytes[i] == "BZh"[i];
            if (i == 3) return bytes[3] >= '1' && bytes[3] <= '9';
            return bytes[i] == magic[i - 4];
        });
    };
    const int block = magic_ok(block_magic);
    return block != 0 ? block : magic_ok(end_magic);
}

bool bz2_init(Bz2Decoder* decoder) {
    decoder->stream = bz_stream{};
    return BZ2_bzDecompressInit(&decoder->stream, 0, 0) == BZ_OK;
}

void* bz2_create() {
    auto* decoder = new (std::nothrow) Bz2Decoder;
    if (decoder == nullptr) return nullptr;
    if (!bz2_init(decoder)) {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

void bz2_release(CarveFile* file) {
    auto* decoder = static_cast<Bz2Decoder*>(file->decoder);
    BZ2_bzDecompressEnd(&decoder->stream);
    delete decoder;
}

// libbz2 has no reset: the next stream gets a fresh decompressor.
bool bz2_restart(void* state) {
    auto* decoder = static_cast<Bz2Decoder*>(state);
    BZ2_bzDecompressEnd(&decoder->stream);
    return bz2_init(decoder);
}

Fed bz2_feed(void* state, const uint8_t* in, uint32_t size, uint32_t* used) {
    auto* decoder = static_cast<Bz2Decoder*>(state);
    bz_stream& s = decoder->stream;
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    s.avail_in = size;
    for (;;) {
        s.next_out = reinterpret_cast<char*>(decoder->output);
        s.avail_out = kScratchOutput;
        const unsigned before = s.avail_in;
        const int result = BZ2_bzDecompress(&s);
        *used = size - s.avail_in;
        // The stream ends with the byte that holds the last bit of its CRC.
        if (result == BZ_STREAM_END) return Fed::kEnd;
        if (result != BZ_OK) return Fed::kBroken;
        if (s.avail_in == 0 && s.avail_out != 0) return Fed::kMore;
        if (s.avail_in == before && s.avail_out == kScratchOutput) return Fed::kBroken;  // no progress
    }
}

const StreamCodec kBzip2 = {bz2_create, bz2_release, bz2_restart, bz2_feed, bz2_starts};

int data_gz(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    return follow_streams(window, window_size, file, kGzip);
}

int data_bz2(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    return follow_streams(window, window_size, file, kBzip2);
}

int accept_stream(CarveFile* found, DataTest* data) {
    found->declared_size = 1;
    found->state[0] = kInStream;
    found->state[1] = 0;
    found->data_test = data;
    return accept_default(found);
}

}  // namespace

// gzip: reserved flag bits clear, a known operating system. A member right
// behind the one the file in progress just ended belongs to that file.
int header_gz(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    if (gz_starts(block, read_size) != 1 || continues_at_block(current, &data_gz)) return 0;
    return accept_stream(found, &data_gz);
}

// bzip2: block size digit, then a block or end-of-stream magic. A stream
// right behind the one the file in progress just ended belongs to that file.
int header_bz2(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    if (bz2_starts(block, read_size) != 1 || continues_at_block(current, &data_bz2)) return 0;
    return accept_stream(found, &data_bz2);
}

// ---- ar ---------------------------------------------------------------------------
// "!<arch>\n", then members: a 60-byte header (name 16, mtime 12, uid 6,
// gid 6, mode 8 octal, size 10, "`\n") and the data, padded with '\n' to an
// even length. The archive ends after the last member whose header holds.

namespace {

constexpr uint32_t kArMagic = 8;
constexpr uint32_t kArHeader = 60;

// Digits below `radix` then spaces only; `digit_needed` for the size. GNU ar
// leaves the numbers of its long-name table blank.
bool ar_number(const uint8_t* field, uint32_t width, uint8_t radix, bool digit_needed, uint64_t* value) {
    uint32_t i = 0;
    *value = 0;
    for (; i < width && field[i] >= '0' && field[i] < '0' + radix; ++i) *value = *value * radix + (field[i] - '0');
    if (digit_needed && i == 0) return false;
    for (; i < width; ++i)
        if (field[i] != ' ') return false;
    return true;
}

// A member header: printable name, numeric fields, the closing "`\n".
bool ar_member(const uint8_t* header, uint64_t* size) {
    if (header[58] != '`' || header[59] != '\n') return false;
    for (uint32_t i = 0; i < 16; ++i)
        if (header[i] < 0x20 || header[i] > 0x7E) return false;
    uint64_t unused;
    return ar_number(header + 16, 12, 10, false, &unused) && ar_number(header + 28, 6, 10, false, &unused) &&
           ar_number(header + 34, 6, 10, false, &unused) && ar_number(header + 40, 8, 8, false, &unused) &&
           ar_number(header + 48, 10, 10, true, size);
}

// The first `have` bytes of a member header, cut by the end of the window,
// could belong to one.
bool ar_member_start(const uint8_t* header, uint32_t have) {
    for (uint32_t i = 0; i < have; ++i) {
        const uint8_t c = header[i];
        const bool ok = i < 16   ? c >= 0x20 && c <= 0x7E
                        : i < 58 ? c == ' ' || (c >= '0' && c <= '9')
                                 : c == "`\n"[i - 58];
        if (!ok) return false;
    }
    return true;
}

void ar_expect_header(CarveFile* file, uint64_t position) {
    file->state[1] = position;
    file->declared_size = position;
}

// state[1]: where the next member header would start; declared_size: how far
// the archive reaches for sure (that position, or the end of a header whose
// first bytes were seen: text found at the next block start does not cut
// it); state[0]: 1 when the member before it had an odd size (a pad byte
// precedes the header).
int data_ar(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        const uint64_t position = file->state[1];
        const int64_t index = window_index(file, position, window_size);
        if (index < 1 || index > window_size) return 1;  // a header is read once it comes into the window
        const uint64_t at = static_cast<uint64_t>(index);
        const uint32_t have = std::min<uint32_t>(kArHeader, window_size - static_cast<uint32_t>(at));
        uint64_t size = 0;
        const bool member = have == kArHeader ? ar_member(window + at, &size) : ar_member_start(window + at, have);
        if (!member) {
            // ar pads with '\n'; without it the last member ends a byte sooner.
            const bool padded = file->state[0] == 0 || window[at - 1] == '\n';
            file->data_end = padded ? position : position - 1;
            return 2;
        }
        if (have < kArHeader) {
            // The rest of the header comes with the next block.
            if (have != 0) file->declared_size = position + kArHeader;
            return 1;
        }
        file->state[0] = size & 1;
        ar_expect_header(file, position + kArHeader + size + (size & 1));
    }
}

}  // namespace

// ar: the signature and a valid first member header; the members are then
// walked to the archive's end. Without a valid first member (an empty
// archive, a damaged one) the file runs to the next header.
int header_ar(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    uint64_t size = 0;
    if (!inside(read_size, kArMagic, kArHeader) || !ar_member(block + kArMagic, &size)) return accept_default(found);
    ar_expect_header(found, kArMagic);
    found->data_test = &data_ar;
    // A Debian package opens with its format member.
    found->extension = std::memcmp(block + kArMagic, "debian-binary   ", 16) == 0 ? "deb" : "a";
    return 1;
}

}  // namespace carve
