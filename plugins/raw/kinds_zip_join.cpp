// Joining a ZIP archive stored in two pieces. The end record and the central
// directory lie in the second piece and give every member's offset, sizes
// and CRC-32: an end record found behind the break fixes where the second
// piece must start for the offsets to hold, and the break itself is tried
// at each block boundary inside the member that spans it. Every member must
// then decompress to its CRC-32.
#include "kinds_zip_join.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "carve_join.h"
#include "crc32.h"

namespace carve {

namespace {

constexpr uint64_t kMaxMember = 32u << 20;
constexpr uint64_t kMaxDirectory = 16u << 20;
constexpr uint32_t kEndRecord = 22;

struct Entry {
    uint64_t offset;  // of its local header in the archive
    uint64_t compressed;
    uint64_t size;
    uint32_t crc;
    uint16_t method;
};

// The archive as the two pieces would make it: bytes before `split` at
// `first`, the others at `second` + their offset.
struct Layout {
    const JoinSpace& space;
    uint64_t first;
    uint64_t second;
    uint64_t split;
    bool read(uint64_t offset, uint8_t* buffer, uint64_t length) const {
        if (offset + length <= split) return space.read(first + offset, buffer, length);
        if (offset >= split) return space.read(second + offset, buffer, length);
        const uint64_t before = split - offset;
        return space.read(first + offset, buffer, before) &&
               space.read(second + split, buffer + before, length - before);
    }
};

uint32_t crc_of(const uint8_t* data, size_t length) {
    return common::crc32(common::Bytes(reinterpret_cast<const std::byte*>(data), length));
}

// The member's data decompresses (or is stored) to its CRC-32.
bool member_holds(const Layout& layout, const Entry& entry) {
    uint8_t local[30];
    if (!layout.read(entry.offset, local, 30) || std::memcmp(local, "PK\x03\x04", 4) != 0) return false;
    const uint64_t data = entry.offset + 30 + le16(local + 26) + le16(local + 28);
    if (entry.compressed > kMaxMember || entry.size > kMaxMember) return false;
    std::vector<uint8_t> packed(entry.compressed);
    if (!layout.read(data, packed.data(), packed.size())) return false;
    if (entry.method == 0) return entry.compressed == entry.size && crc_of(packed.data(), packed.size()) == entry.crc;
    if (entry.method != 8) return false;
    std::vector<uint8_t> out(entry.size + 1);
    z_stream z = {};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    const uint64_t produced = z.total_out;
    inflateEnd(&z);
    return status == Z_STREAM_END && produced == entry.size && crc_of(out.data(), produced) == entry.crc;
}

// The central directory's entries, or none when it does not parse.
std::vector<Entry> directory(const JoinSpace& space, uint64_t at, uint64_t size, uint32_t count) {
    std::vector<Entry> entries;
    if (size > kMaxDirectory) return entries;
    std::vector<uint8_t> d(size);
    if (!space.read(at, d.data(), size)) return entries;
    uint64_t i = 0;
    for (uint32_t n = 0; n < count; ++n) {
        if (i + 46 > size || std::memcmp(d.data() + i, "PK\x01\x02", 4) != 0) return {};
        const uint8_t* e = d.data() + i;
        entries.push_back(Entry{le32(e + 42), le32(e + 20), le32(e + 24), le32(e + 16), le16(e + 10)});
        i += 46 + uint64_t{le16(e + 28)} + le16(e + 30) + le16(e + 32);
    }
    return entries;
}

// Tries the end record at device offset `record` (its bytes at `e`).
bool join_at_record(const CarveFile& file, const JoinSpace& space, uint64_t record, const uint8_t* e,
                    std::vector<Run>* pieces) {
    const uint32_t count = le16(e + 10);
    if (le16(e + 4) != 0 || le16(e + 6) != 0 || le16(e + 8) != count || count == 0) return false;
    const uint64_t size = le32(e + 12), offset = le32(e + 16);
    const uint64_t first = space.first(), block = space.block();
    const uint64_t member = zip_member_start(file.state[2]);
    const uint64_t member_end = file.error_offset;
    if (offset < member_end || record < offset + size || record - (offset + size) <= first) return false;
    const uint64_t second = record - (offset + size);  // device offset of the archive's byte 0
    if ((second - first) % block != 0) return false;
    const std::vector<Entry> entries = directory(space, second + offset, size, count);
    auto broken = std::find_if(entries.begin(), entries.end(), [&](const Entry& x) { return x.offset == member; });
    if (broken == entries.end()) return false;
    // The members wholly in one piece do not depend on where the break is.
    for (const Entry& entry : entries) {
        if (entry.offset != member &&
            !member_holds(Layout{space, first, second, entry.offset < member ? ~0ull : 0}, entry))
            return false;
    }
    const uint64_t end = record + kEndRecord + le16(e + 20) - second;
    for (uint64_t b = (file.broken_at + block - 1) / block * block; b <= member_end; b += block) {
        if (first + b > space.piece_end() || !space.unclaimed(second + b)) continue;
        if (!member_holds(Layout{space, first, second, b}, *broken)) continue;
        pieces->assign({Run{first, b}, Run{second + b, end - b}});
        return true;
    }
    return false;
}

}  // namespace

bool join_zip(const CarveFile& file, const JoinSpace& space, std::vector<Run>* pieces) {
    const uint64_t member_end = file.error_offset;
    if (member_end <= file.broken_at || member_end - file.broken_at > kMaxMember) return false;
    // End records in the area behind the break.
    const uint64_t from = space.first() + file.broken_at;
    std::vector<uint8_t> area(
        space.inside_area(from, member_end - file.broken_at + JoinSpace::kMaxDistance + kEndRecord));
    if (area.size() < kEndRecord || !space.read(from, area.data(), area.size())) return false;
    const uint8_t* at = area.data();
    const uint8_t* end = area.data() + area.size() - kEndRecord;
    while (at < end) {
        const void* hit = memmem(at, static_cast<size_t>(end - at) + 4, "PK\x05\x06", 4);
        if (hit == nullptr) break;
        const auto* record = static_cast<const uint8_t*>(hit);
        if (record > end) break;
        if (join_at_record(file, space, from + static_cast<uint64_t>(record - area.data()), record, pieces))
            return true;
        at = record + 1;
    }
    return false;
}

}  // namespace carve
