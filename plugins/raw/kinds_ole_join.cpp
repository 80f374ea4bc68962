// Joining an OLE compound document stored in two pieces: see
// kinds_ole_join.h. Only documents of 512-byte sectors whose FAT sectors
// the header lists all (no DIFAT sectors) are joined.
#include "kinds_ole_join.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "carve_join.h"

namespace carve {

namespace {

constexpr uint64_t kSector = 512;
constexpr uint32_t kEntries = kSector / 4;
constexpr uint32_t kFirstMarker = 0xFFFFFFFA;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kMaxDirectorySectors = 4096;

uint64_t offset_of(uint32_t sector) { return kSector + uint64_t{sector} * kSector; }

struct Header {
    std::vector<uint32_t> fat;  // the FAT sectors, in table order
    uint32_t directory;
};

bool read_header(const JoinSpace& space, Header& h) {
    uint8_t b[kSector];
    static const uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (!space.read(space.first(), b, kSector) || std::memcmp(b, magic, 8) != 0 || le16(b + 30) != 9) return false;
    const uint32_t count = le32(b + 44);
    if (count == 0 || count > 109 || le32(b + 72) != 0) return false;
    for (uint32_t k = 0; k < count; ++k) h.fat.push_back(le32(b + 76 + 4 * k));
    h.directory = le32(b + 48);
    const uint64_t entries = uint64_t{count} * kEntries;
    return h.directory < entries &&
           std::all_of(h.fat.begin(), h.fat.end(), [entries](uint32_t s) { return s < entries; });
}

// FAT sector `k` of the header's list, read at device offset `at`: every
// entry links inside the table or is a marker, and the FAT sectors it
// covers are marked as FAT sectors. `marks` counts those.
bool fat_sector_at(const JoinSpace& space, uint64_t at, uint32_t k, const Header& h, std::array<uint32_t, kEntries>& out,
                   int& marks) {
    uint8_t b[kSector];
    if (space.inside_area(at, kSector) < kSector || !space.read(at, b, kSector)) return false;
    const uint64_t entries = h.fat.size() * uint64_t{kEntries};
    for (uint32_t e = 0; e < kEntries; ++e) {
        out[e] = le32(b + 4 * e);
        if (out[e] >= entries && out[e] < 0xFFFFFFFC) return false;
    }
    marks = 0;
    for (const uint32_t s : h.fat) {
        if (s / kEntries != k) continue;
        if (out[s % kEntries] != kFatSector) return false;
        ++marks;
    }
    return true;
}

bool directory_sector_ok(const uint8_t* p) {
    for (int e = 0; e < 4; ++e) {
        const uint8_t* entry = p + 128 * e;
        const uint16_t name = le16(entry + 64);
        const uint8_t type = entry[66];
        if (name > 64 || name % 2 != 0 || entry[67] > 1) return false;
        if (type != 0 && type != 1 && type != 2 && type != 5) return false;
        if (type == 0 && name != 0) return false;
    }
    return true;
}

// Where each structural sector was found: in the first piece, the second,
// or (when its bytes pass in both places) either.
struct Found {
    uint64_t offset;  // in the file
    bool first, second;
};

// The document as the gap makes it, if its structure holds: the break
// bounds, the FAT's length.
bool try_gap(const JoinSpace& space, const Header& h, uint64_t gap, std::vector<Run>* pieces) {
    const uint64_t first = space.first();
    std::vector<uint32_t> fat(h.fat.size() * kEntries);
    std::vector<Found> found;
    for (uint32_t k = 0; k < h.fat.size(); ++k) {
        std::array<uint32_t, kEntries> one{}, two{};
        int marks = 0;
        const uint64_t at = offset_of(h.fat[k]);
        const bool in_first = fat_sector_at(space, first + at, k, h, one, marks);
        const bool in_second = fat_sector_at(space, first + at + gap, k, h, two, marks);
        if (!in_first && !in_second) return false;
        std::copy(in_second ? two.begin() : one.begin(), in_second ? two.end() : one.end(), fat.begin() + k * kEntries);
        found.push_back(Found{at, in_first, in_second});
    }
    uint64_t highest = 0;
    for (uint64_t s = 0; s < fat.size(); ++s)
        if (fat[s] != 0xFFFFFFFF) highest = s;
    // The directory's chain, each sector checked where it may lie.
    uint32_t sector = h.directory;
    for (uint32_t n = 0; sector < kFirstMarker; ++n) {
        if (n == kMaxDirectorySectors || sector >= fat.size()) return false;
        uint8_t one[kSector], two[kSector];
        const uint64_t at = offset_of(sector);
        const bool in_first = space.read(first + at, one, kSector) && directory_sector_ok(one) &&
                              (n != 0 || ole_root_directory(one));
        const bool in_second = space.inside_area(first + at + gap, kSector) == kSector &&
                               space.read(first + at + gap, two, kSector) && directory_sector_ok(two) &&
                               (n != 0 || ole_root_directory(two));
        if (!in_first && !in_second) return false;
        found.push_back(Found{at, in_first, in_second});
        sector = fat[sector];
    }
    uint64_t low = kSector, high = offset_of(static_cast<uint32_t>(highest) + 1);
    for (const Found& f : found) {
        if (f.first && !f.second) low = std::max(low, f.offset + kSector);
        if (f.second && !f.first) high = std::min(high, f.offset);
    }
    if (low > high) return false;
    const uint64_t b = break_between(space, low, high, gap);
    const uint64_t total = offset_of(static_cast<uint32_t>(highest) + 1);
    if (b == 0 || b >= total) return false;
    pieces->assign({Run{first, b}, Run{first + b + gap, total - b}});
    return true;
}

}  // namespace

bool ole_root_directory(const uint8_t* sector) {
    static const char kRoot[] = "Root Entry";
    for (size_t i = 0; i < sizeof kRoot - 1; ++i)
        if (sector[2 * i] != static_cast<uint8_t>(kRoot[i]) || sector[2 * i + 1] != 0) return false;
    return sector[66] == 5;
}

int ole_broken(CarveFile* file) {
    file->data_test = nullptr;
    file->data_end = kSector;
    file->broken_at = kSector;
    file->join_test = join_ole;
    return 2;
}

// The gap is found by the FAT sector that lies furthest in the file and
// marks a FAT sector, read behind the data in the way.
bool join_ole(const CarveFile&, const JoinSpace& space, std::vector<Run>* pieces) {
    Header h;
    if (!read_header(space, h)) return false;
    int probe = -1;
    for (uint32_t k = 0; k < h.fat.size(); ++k) {
        const bool marks = std::any_of(h.fat.begin(), h.fat.end(), [k](uint32_t s) { return s / kEntries == k; });
        if (marks && (probe < 0 || h.fat[k] > h.fat[probe])) probe = static_cast<int>(k);
    }
    if (probe < 0) return false;
    const uint64_t at = space.first() + offset_of(h.fat[probe]);
    std::array<uint32_t, kEntries> entries{};
    int marks = 0;
    for (uint64_t gap = space.block(); gap <= JoinSpace::kMaxDistance; gap += space.block()) {
        if (space.inside_area(at + gap, kSector) < kSector) break;
        if (!space.unclaimed(at + gap)) continue;
        if (!fat_sector_at(space, at + gap, static_cast<uint32_t>(probe), h, entries, marks) || marks == 0) continue;
        if (try_gap(space, h, gap, pieces)) return true;
    }
    return false;
}

}  // namespace carve
