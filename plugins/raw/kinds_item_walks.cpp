// Exact ends of three kinds whose files are a row of self-sized items:
// MXF (KLV items up to the random index pack), RealMedia (chunks, and the
// packets of the DATA chunk) and FITS (header and data units sized by their
// header cards). Each walker keeps the position of the next item in
// declared_size, so no other kind starts inside the file while it walks, and
// reads the items as the blocks that hold them pass through the window. A
// walk that meets something it cannot account for drops its data test: the
// file then runs in whole blocks up to the next header, as it did before.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kinds_other.h"

namespace carve {

namespace {

// The walk cannot prove the end: the file goes on in whole blocks.
int give_up(CarveFile* file) {
    file->data_test = nullptr;
    file->declared_size = 0;
    return 1;
}

// The file ends at `end`, which lies in the window.
int ended(CarveFile* file, uint64_t end) {
    file->data_end = end;
    return 2;
}

// Bytes of the window from the walk's position on: -1 when the position
// lies behind the window (the walk lost its place), 0 when it lies beyond.
int64_t available_at(const CarveFile* file, uint64_t position, uint32_t window_size, int64_t* index) {
    *index = window_index(file, position, window_size);
    if (*index < 0) return -1;
    return *index < window_size ? window_size - *index : 0;
}

// ---- MXF ---------------------------------------------------------------------
// Every top-level item: a 16-byte SMPTE universal label, a BER length, the
// value. The file ends after the random index pack, or before the first item
// that is not one.

constexpr uint8_t kUlPrefix[4] = {0x06, 0x0E, 0x2B, 0x34};
constexpr uint8_t kRandomIndexPack[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                          0x0D, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00};
constexpr uint64_t kMxfMaxValue = 1ULL << 40;
constexpr uint32_t kPartitionPackSize = 88;  // without the essence container labels

enum class Read { kMore, kBad, kOk };

// The key and length of the item at `item` (`available` bytes there).
Read mxf_item(const uint8_t* item, uint64_t available, uint32_t* header, uint64_t* length) {
    if (available < 17) return Read::kMore;
    const uint8_t first = item[16];
    if (first < 0x80) {
        *header = 17;
        *length = first;
        return Read::kOk;
    }
    const uint32_t bytes = first & 0x7F;
    if (bytes == 0 || bytes > 8) return Read::kBad;  // indefinite or too long
    if (available < 17 + bytes) return Read::kMore;
    uint64_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) value = value << 8 | item[17 + i];
    if (value > kMxfMaxValue) return Read::kBad;
    *header = 17 + bytes;
    *length = value;
    return Read::kOk;
}

// declared_size: where the next item starts.
int data_mxf(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        const uint64_t position = file->declared_size;
        int64_t index = 0;
        const int64_t available = available_at(file, position, window_size, &index);
        if (available < 0) return give_up(file);
        if (available < 4) return 1;
        const uint8_t* item = window + index;
        if (std::memcmp(item, kUlPrefix, 4) != 0) return ended(file, position);
        uint32_t header = 0;
        uint64_t length = 0;
        const Read read = mxf_item(item, static_cast<uint64_t>(available), &header, &length);
        if (read == Read::kMore) return 1;
        if (read == Read::kBad) return ended(file, position);
        const uint64_t next = position + header + length;
        if (std::memcmp(item, kRandomIndexPack, 16) == 0) return end_at(window, window_size, file, next);
        file->declared_size = next;
    }
}

}  // namespace

// MXF: a header partition pack (the body and footer partitions carry the
// same signature but never start a file): version 1, this and the previous
// partition at 0, an operational pattern label and a batch of essence
// container labels that fits the pack.
int header_mxf(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 25 + kPartitionPackSize) return 0;
    if (block[11] != 0x01 || block[12] != 0x01 || block[13] != 0x02 || block[14] < 1 || block[14] > 4 || block[15] != 0)
        return 0;
    uint32_t header = 0;
    uint64_t length = 0;
    if (mxf_item(block, read_size, &header, &length) != Read::kOk || length < kPartitionPackSize) return 0;
    const uint8_t* pack = block + header;
    const uint32_t containers = be32(pack + 80), label_size = be32(pack + 84);
    if (be16(pack) != 1 || be16(pack + 2) > 3 || be64(pack + 8) != 0 || be64(pack + 16) != 0) return 0;
    if (std::memcmp(pack + 64, kUlPrefix, 4) != 0) return 0;
    if ((containers != 0 && label_size != 16) || kPartitionPackSize + uint64_t{containers} * 16 > length) return 0;
    found->extension = "mxf";
    found->declared_size = 0;
    found->data_test = &data_mxf;
    return 1;
}

// ---- RealMedia -------------------------------------------------------------------
// Chunks of a 4-byte id, a 32-bit size that counts the 10-byte chunk header,
// and a 16-bit version. The DATA chunk's packets (16-bit version and length)
// are walked too: one writer declares its DATA chunk 10 bytes longer than
// the packets and the 8 zero bytes it puts behind them.

namespace {

constexpr uint32_t kRmChunkHeader = 10, kRmDataHeader = 18, kRmPacketHeader = 12;
constexpr uint32_t kRmMaxHeaderChunk = 1u << 24;

bool rm_chunk_known(const uint8_t* id) {
    static const char* const ids[] = {"PROP", "MDPR", "CONT", "DATA", "INDX", "RMMD", "RJMD"};
    for (const char* known : ids)
        if (std::memcmp(id, known, 4) == 0) return true;
    return false;
}

// After the DATA chunk's last packet, short of the chunk's declared end.
int rm_after_packets(const uint8_t* at, int64_t available, CarveFile* file, uint64_t position) {
    static const uint8_t zeros[8] = {};
    if (file->state[1] - position != kRmDataHeader) return give_up(file);
    if (available < 8) return 1;
    return std::memcmp(at, zeros, 8) == 0 ? ended(file, position + 8) : give_up(file);
}

// A chunk at `at`: the position after it (or after the DATA chunk's header,
// with its packets to walk); 0 when the file ends before it; 1 to wait.
int rm_chunk(const uint8_t* at, int64_t available, CarveFile* file, uint64_t position) {
    if (available < kRmChunkHeader) return 1;
    const uint32_t size = be32(at + 4);
    const bool data = std::memcmp(at, "DATA", 4) == 0;
    if (!rm_chunk_known(at) || size < (data ? kRmDataHeader : kRmChunkHeader) || (!data && size > kRmMaxHeaderChunk))
        return ended(file, position);
    if (!data) {
        file->declared_size = position + size;
        return 0;
    }
    if (available < kRmDataHeader) return 1;
    const uint32_t packets = be32(at + 10);
    file->declared_size = packets == 0 ? position + size : position + kRmDataHeader;
    file->state[0] = packets;
    file->state[1] = position + size;
    return 0;
}

// declared_size: the next chunk or packet; state[0]: packets left in the
// DATA chunk; state[1]: the DATA chunk's declared end.
int data_rm(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        const uint64_t position = file->declared_size;
        int64_t index = 0;
        const int64_t available = available_at(file, position, window_size, &index);
        if (available < 0) return give_up(file);
        const uint8_t* at = window + index;
        if (file->state[0] == 0) {
            const int result = position < file->state[1] ? rm_after_packets(at, available, file, position)
                                                         : rm_chunk(at, available, file, position);
            if (result != 0 || file->data_test != &data_rm) return result;
            continue;
        }
        if (available < 4) return 1;
        const uint32_t version = be16(at), length = be16(at + 2);
        if (version > 1 || length < kRmPacketHeader || position + length > file->state[1]) return give_up(file);
        file->declared_size = position + length;
        --file->state[0];
    }
}

}  // namespace

// RealMedia: the .RMF chunk (version 0 or 1, file version 0, a sane count of
// header chunks), followed by the 50-byte properties chunk.
int header_rm(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 18 + 50) return 0;
    const uint32_t headers = be32(block + 14);
    if (be16(block + 8) > 1 || be32(block + 10) != 0 || headers == 0 || headers > 1000) return 0;
    if (std::memcmp(block + 18, "PROP", 4) != 0 || be32(block + 22) != 50 || be16(block + 26) != 0) return 0;
    found->extension = "rm";
    found->declared_size = 18;
    found->data_test = &data_rm;
    return 1;
}

// ---- FITS ------------------------------------------------------------------------
// Header and data units: 80-character cards in 2880-byte records up to the
// END card, then |BITPIX| / 8 x GCOUNT x (PCOUNT + product of the NAXISn)
// bytes of data, padded to whole records. Extensions follow, each starting
// with an XTENSION card; the file ends before the first record that does not.

namespace {

constexpr uint64_t kFitsRecord = 2880;
constexpr uint32_t kFitsCard = 80;
constexpr uint32_t kFitsMaxCards = 36 * 100;
constexpr uint64_t kFitsMaxCount = 1ULL << 44;
constexpr uint64_t kFitsMaxData = 1ULL << 50;

// What a unit's cards have given so far.
struct FitsHeader {
    uint64_t product = 1;  // of the axis lengths, NAXIS1 left out when it is 0
    uint64_t pcount = 0, gcount = 1;
    int32_t bitpix = 0;
    uint32_t naxis = 0;
    uint32_t cards = 0;
    bool axis1_zero = false, groups = false;
};

enum class Card { kNext, kEnd, kBad };

uint64_t round_up(uint64_t value) { return (value + kFitsRecord - 1) / kFitsRecord * kFitsRecord; }

// The card's keyword (padded with spaces to 8 characters) with a value.
bool card_is(const uint8_t* card, const char* keyword) {
    const size_t length = std::strlen(keyword);
    if (std::memcmp(card, keyword, length) != 0) return false;
    for (size_t i = length; i < 8; ++i)
        if (card[i] != ' ') return false;
    return card[8] == '=' && card[9] == ' ';
}

// The integer value of a card (up to a comment); false when it holds none.
bool card_integer(const uint8_t* card, int64_t* value) {
    uint32_t i = 10;
    while (i < kFitsCard && card[i] == ' ') ++i;
    bool negative = false;
    if (i < kFitsCard && (card[i] == '-' || card[i] == '+')) negative = card[i++] == '-';
    uint32_t digits = 0;
    int64_t v = 0;
    for (; i < kFitsCard && card[i] >= '0' && card[i] <= '9'; ++i) {
        if (++digits > 15) return false;
        v = v * 10 + (card[i] - '0');
    }
    while (i < kFitsCard && card[i] == ' ') ++i;
    if (digits == 0 || (i < kFitsCard && card[i] != '/')) return false;
    *value = negative ? -v : v;
    return true;
}

bool card_printable(const uint8_t* card) {
    for (uint32_t i = 0; i < kFitsCard; ++i)
        if (card[i] < 0x20 || card[i] > 0x7E) return false;
    return true;
}

// The mandatory cards in their order (the first, BITPIX, NAXIS, NAXISn),
// then any order up to END.
Card fits_card(FitsHeader& h, const uint8_t* card, bool extension) {
    if (!card_printable(card) || h.cards >= kFitsMaxCards) return Card::kBad;
    const uint32_t n = h.cards++;
    int64_t v = 0;
    if (n == 0) return card_is(card, extension ? "XTENSION" : "SIMPLE") ? Card::kNext : Card::kBad;
    if (n == 1) {
        if (!card_is(card, "BITPIX") || !card_integer(card, &v)) return Card::kBad;
        // -16: what one writer gives 16-bit floating-point samples.
        if (v != 8 && v != 16 && v != 32 && v != 64 && v != -16 && v != -32 && v != -64) return Card::kBad;
        h.bitpix = static_cast<int32_t>(v);
        return Card::kNext;
    }
    if (n == 2) {
        if (!card_is(card, "NAXIS") || !card_integer(card, &v) || v < 0 || v > 999) return Card::kBad;
        h.naxis = static_cast<uint32_t>(v);
        return Card::kNext;
    }
    if (n < 3 + h.naxis) {
        char keyword[16];
        std::snprintf(keyword, sizeof keyword, "NAXIS%u", n - 2);
        if (!card_is(card, keyword) || !card_integer(card, &v) || v < 0 || static_cast<uint64_t>(v) > kFitsMaxCount)
            return Card::kBad;
        if (n == 3 && v == 0) {
            h.axis1_zero = true;
        } else {
            if (v != 0 && h.product > kFitsMaxCount / static_cast<uint64_t>(v)) return Card::kBad;
            h.product *= static_cast<uint64_t>(v);
        }
        return Card::kNext;
    }
    if (std::memcmp(card, "END     ", 8) == 0) return Card::kEnd;
    if (card_is(card, "PCOUNT") || card_is(card, "GCOUNT")) {
        if (!card_integer(card, &v) || v < 0 || static_cast<uint64_t>(v) > kFitsMaxCount) return Card::kBad;
        (card[0] == 'P' ? h.pcount : h.gcount) = static_cast<uint64_t>(v);
    } else if (card_is(card, "GROUPS")) {
        h.groups = card[29] == 'T';
    }
    return Card::kNext;
}

// Bytes of the unit's data (unpadded); false when they are out of bounds.
bool fits_data_size(const FitsHeader& h, uint64_t* size) {
    uint64_t values = h.naxis == 0 || (h.axis1_zero && !h.groups) ? 0 : h.product;
    values += h.pcount;
    const uint64_t bytes = static_cast<uint64_t>(h.bitpix < 0 ? -h.bitpix : h.bitpix) / 8;
    if (h.gcount != 0 && values > kFitsMaxData / h.gcount / bytes) return false;
    *size = bytes * h.gcount * values;
    return true;
}

// The walk state: state[0] product, state[1] PCOUNT, state[2] GCOUNT,
// state[3] cards | NAXIS << 16 | BITPIX << 32 | flags (NAXIS1 zero, GROUPS,
// inside a header).
constexpr uint64_t kAxis1Zero = 1ULL << 40, kGroups = 1ULL << 41, kInHeader = 1ULL << 42;

void save(CarveFile* file, const FitsHeader& h, bool in_header) {
    file->state[0] = h.product;
    file->state[1] = h.pcount;
    file->state[2] = h.gcount;
    file->state[3] = (h.cards & 0xFFFF) | uint64_t{h.naxis & 0x3FF} << 16 |
                     uint64_t{static_cast<uint8_t>(static_cast<int8_t>(h.bitpix))} << 32 |
                     (h.axis1_zero ? kAxis1Zero : 0) | (h.groups ? kGroups : 0) | (in_header ? kInHeader : 0);
}

FitsHeader load(const CarveFile* file) {
    FitsHeader h;
    h.product = file->state[0];
    h.pcount = file->state[1];
    h.gcount = file->state[2];
    h.cards = static_cast<uint32_t>(file->state[3] & 0xFFFF);
    h.naxis = static_cast<uint32_t>(file->state[3] >> 16 & 0x3FF);
    h.bitpix = static_cast<int8_t>(static_cast<uint8_t>(file->state[3] >> 32));
    h.axis1_zero = (file->state[3] & kAxis1Zero) != 0;
    h.groups = (file->state[3] & kGroups) != 0;
    return h;
}

// declared_size: the next card of an extension's header, or where the next
// unit would start.
int data_fits(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    for (;;) {
        const uint64_t position = file->declared_size;
        int64_t index = 0;
        const int64_t available = available_at(file, position, window_size, &index);
        if (available < 0) return give_up(file);
        if (available < kFitsCard) return 1;
        const uint8_t* card = window + index;
        FitsHeader h;
        if ((file->state[3] & kInHeader) != 0) {
            h = load(file);
        } else if (std::memcmp(card, "XTENSION=", 9) != 0) {
            return ended(file, position);
        }
        const Card result = fits_card(h, card, true);
        uint64_t data = 0;
        if (result == Card::kBad || (result == Card::kEnd && !fits_data_size(h, &data))) return give_up(file);
        file->declared_size =
            result == Card::kNext ? position + kFitsCard : round_up(position + kFitsCard) + round_up(data);
        save(file, h, result == Card::kNext);
    }
}

// ImageMagick names itself in a HISTORY card.
bool written_by_imagemagick(const uint8_t* header, uint64_t size) {
    return find_text(header, size, "imagemagick") != nullptr || find_text(header, size, "ImageMagick") != nullptr;
}

bool all_zero(const uint8_t* bytes, uint64_t size) {
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

}  // namespace

// FITS: SIMPLE = T, then BITPIX. When the primary header with its END card
// lies in the look-ahead, the file's units are walked; otherwise the file
// runs in whole blocks.
int header_fits(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 89) return 0;
    if (block[29] != 'T' || std::memcmp(block + 80, "BITPIX  =", 9) != 0) return 0;
    found->extension = "fits";
    FitsHeader h;
    uint64_t at = 0;
    for (;; at += kFitsCard) {
        if (!inside(read_size, at, kFitsCard)) return 1;
        const Card result = fits_card(h, block + at, false);
        if (result == Card::kBad) return 1;
        if (result == Card::kEnd) break;
    }
    uint64_t data = 0;
    if (!fits_data_size(h, &data)) return 1;
    uint64_t end = round_up(at + kFitsCard) + round_up(data);
    // ImageMagick puts one more record of zeros behind data that fills its
    // last record exactly (when the look-ahead shows something else there,
    // that was written over it).
    if (data != 0 && data % kFitsRecord == 0 && written_by_imagemagick(block, at) &&
        (!inside(read_size, end, kFitsRecord) || all_zero(block + end, kFitsRecord)))
        end += kFitsRecord;
    found->declared_size = end;
    found->data_test = &data_fits;
    save(found, FitsHeader{}, false);
    return 1;
}

}  // namespace carve
