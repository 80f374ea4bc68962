// The end of a TIFF file from its directories: the furthest byte of every
// IFD, every value stored outside its entry, the strips or tiles, the JPEG
// thumbnail and the sub-directories (SubIFDs, EXIF, GPS, interoperability).
// What lies in the header's look-ahead is read at once; what lies beyond
// waits in the walk state until the blocks that hold it pass through the data
// test's window. A structure the walk cannot reach or read (gone by, too many
// pending, an unknown field type, a loop) leaves the file without an exact end.
#include <algorithm>

#include "kinds_other.h"

namespace carve {

namespace {

constexpr uint32_t kMaxEntries = 500;
constexpr uint16_t kMaxIfds = 64;  // bounds the walk, loops included
constexpr uint32_t kMaxDepth = 4;  // sub-directories read at once below one directory
constexpr uint32_t kPendingIfds = 3;
constexpr uint64_t kOffsetLimit = 1ULL << 32;  // offsets are 32-bit
constexpr uint64_t kAbsent = UINT64_MAX;

constexpr uint16_t kStripOffsets = 273, kStripByteCounts = 279, kTileOffsets = 324, kTileByteCounts = 325;
constexpr uint16_t kFreeOffsets = 288, kFreeByteCounts = 289;
constexpr uint16_t kSubIfds = 330, kJpegOffset = 513, kJpegLength = 514;
constexpr uint16_t kExifIfd = 34665, kGpsIfd = 34853, kInteropIfd = 40965;

// Bytes of one value of each field type; 0 for an unknown type.
uint32_t type_size(uint16_t type) {
    static const uint8_t sizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < 14 ? sizes[type] : 0;
}

// A strip or tile table in progress: its offsets and byte counts arrays,
// folded in element by element while both are in the window. When one array
// lies too far ahead of the other, the walk relies on strips not
// overlapping, so that the strip that starts last ends last:
// - offsets first: the offsets are read alone, keeping the largest and where
//   its count is, then that count;
// - counts first: the counts are passed keeping the last one, then the
//   offsets are read; the last strip must start after all the others.
enum TableMode : uint8_t { kBoth, kSeekCount, kPassCounts, kLastStrip };

struct Table {
    uint32_t offsets_at, counts_at;   // the next element of each array
    uint32_t remaining;               // elements still to read
    uint8_t offset_size, count_size;  // 2 or 4; offset_size 0: no table
    TableMode mode;
    uint8_t unused;
    uint32_t last_start;  // the largest start so far; kPassCounts: the elements the offsets pass will read
    uint32_t last_count;  // kSeekCount: where the count of last_start is; kLastStrip: the last count
};

struct Walk {
    uint8_t big;
    uint8_t pending;  // IFDs waiting in ifd[]
    uint16_t ifds;    // IFDs read so far
    uint32_t ifd[kPendingIfds];
    Table table;
};
static_assert(sizeof(Walk) == sizeof(CarveFile::state) + sizeof(CarveFile::extra));

void load_walk(const CarveFile* file, Walk& walk) {
    auto* bytes = reinterpret_cast<uint8_t*>(&walk);
    std::memcpy(bytes, file->state, sizeof file->state);
    std::memcpy(bytes + sizeof file->state, &file->extra, sizeof file->extra);
}

void store_walk(CarveFile* file, const Walk& walk) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&walk);
    std::memcpy(file->state, bytes, sizeof file->state);
    std::memcpy(&file->extra, bytes + sizeof file->state, sizeof file->extra);
}

// An entry's array: where its values are and how they are stored.
struct Field {
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t at = 0;
    bool set() const { return type != 0; }
};

// The file bytes at hand: the header's look-ahead or the data test's window
// (positions lo .. hi - 1 of the file; lo is negative before the file).
class Walker {
public:
    Walker(const uint8_t* data, int64_t lo, int64_t hi, Walk& walk, uint64_t& furthest)
        : data_(data), lo_(lo), hi_(hi), walk_(walk), furthest_(furthest) {}

    // Reads every pending IFD and table element at hand; false when the walk
    // cannot go on.
    bool run();
    bool visit(uint64_t position, uint32_t depth);
    bool done() const { return walk_.pending == 0 && walk_.table.offset_size == 0; }

private:
    bool has(uint64_t position, uint64_t length) const {
        return static_cast<int64_t>(position) >= lo_ && position + length <= static_cast<uint64_t>(hi_);
    }
    bool gone(uint64_t position) const { return static_cast<int64_t>(position) < lo_; }
    const uint8_t* at(uint64_t position) const { return data_ + (static_cast<int64_t>(position) - lo_); }
    uint32_t u16(uint64_t position) const { return walk_.big ? be16(at(position)) : le16(at(position)); }
    uint32_t u32(uint64_t position) const { return walk_.big ? be32(at(position)) : le32(at(position)); }
    uint32_t value(uint64_t position, uint32_t size) const { return size == 2 ? u16(position) : u32(position); }
    bool fold(uint64_t end) {
        furthest_ = std::max(furthest_, end);
        return end <= kOffsetLimit;
    }

    bool read_ifd(uint64_t position, uint32_t depth);
    bool read_entry(uint64_t entry, uint32_t depth, Field fields[4], uint64_t jpeg[2]);
    bool start_table(const Field& offsets, const Field& counts);
    bool step_table();
    bool run_pending();

    const uint8_t* data_;
    int64_t lo_, hi_;
    Walk& walk_;
    uint64_t& furthest_;
};

bool Walker::run() {
    for (;;) {
        const Walk before = walk_;
        if (!step_table() || !run_pending()) return false;
        if (std::memcmp(&before, &walk_, sizeof before) == 0) return true;
    }
}

// Reads the IFD at `position` now when it is at hand, or keeps it for later.
bool Walker::visit(uint64_t position, uint32_t depth) {
    if (position < 8 || gone(position)) return false;
    if (depth < kMaxDepth && has(position, 2) && has(position, 2 + 12 * uint64_t{u16(position)} + 4))
        return read_ifd(position, depth);
    if (walk_.pending == kPendingIfds) return false;
    walk_.ifd[walk_.pending++] = static_cast<uint32_t>(position);
    // The file reaches at least the IFD's entry count: the blocks up to it
    // belong to the file (the text kinds do not start inside it).
    return fold(position + 2);
}

bool Walker::run_pending() {
    for (uint32_t i = 0; i < walk_.pending;) {
        const uint32_t position = walk_.ifd[i];
        if (gone(position)) return false;
        if (!has(position, 2) || !has(position, 2 + 12 * uint64_t{u16(position)} + 4)) {
            ++i;
            continue;
        }
        std::copy(walk_.ifd + i + 1, walk_.ifd + walk_.pending, walk_.ifd + i);
        --walk_.pending;
        if (!read_ifd(position, 0)) return false;
        i = 0;  // reading may have added IFDs at hand
    }
    return true;
}

// The IFD lies at hand whole.
bool Walker::read_ifd(uint64_t position, uint32_t depth) {
    if (++walk_.ifds > kMaxIfds) return false;
    const uint32_t entries = u16(position);
    if (entries == 0 || entries > kMaxEntries) return false;
    const uint64_t next_at = position + 2 + 12 * uint64_t{entries};
    if (!fold(next_at + 4)) return false;
    Field fields[4];  // strip offsets, strip counts, tile offsets, tile counts
    uint64_t jpeg[2] = {kAbsent, kAbsent};
    for (uint32_t e = 0; e < entries; ++e)
        if (!read_entry(position + 2 + 12 * uint64_t{e}, depth, fields, jpeg)) return false;
    if ((jpeg[0] == kAbsent) != (jpeg[1] == kAbsent)) return false;
    if (jpeg[0] != kAbsent && !fold(jpeg[0] + jpeg[1])) return false;
    if (!start_table(fields[0], fields[1]) || !start_table(fields[2], fields[3])) return false;
    const uint32_t next = u32(next_at);
    return next == 0 || visit(next, depth + 1);
}

bool Walker::read_entry(uint64_t entry, uint32_t depth, Field fields[4], uint64_t jpeg[2]) {
    const uint32_t tag = u16(entry), type = u16(entry + 2), count = u32(entry + 4);
    const uint32_t size = type_size(static_cast<uint16_t>(type));
    if (size == 0 || tag == kFreeOffsets || tag == kFreeByteCounts) return false;
    const uint64_t bytes = uint64_t{count} * size;
    const uint64_t values = bytes <= 4 ? entry + 8 : u32(entry + 8);
    if (bytes > 4 && (values < 8 || !fold(values + bytes))) return false;
    const bool pointer = (type == 4 || type == 13) && count >= 1;
    switch (tag) {
        case kStripOffsets: fields[0] = {static_cast<uint16_t>(type), count, values}; break;
        case kStripByteCounts: fields[1] = {static_cast<uint16_t>(type), count, values}; break;
        case kTileOffsets: fields[2] = {static_cast<uint16_t>(type), count, values}; break;
        case kTileByteCounts: fields[3] = {static_cast<uint16_t>(type), count, values}; break;
        case kJpegOffset:
        case kJpegLength:
            if (count != 1 || type != 4) return false;
            jpeg[tag - kJpegOffset] = u32(entry + 8);
            break;
        case kSubIfds:
            if (!pointer) return false;
            for (uint32_t k = 0; k < count; ++k) {
                if (!has(values + 4 * uint64_t{k}, 4) || !visit(u32(values + 4 * uint64_t{k}), depth + 1)) return false;
            }
            break;
        case kExifIfd:
        case kGpsIfd:
        case kInteropIfd:
            if (!pointer || count != 1 || !visit(u32(entry + 8), depth + 1)) return false;
            break;
        default: break;
    }
    return true;
}

bool Walker::start_table(const Field& offsets, const Field& counts) {
    if (!offsets.set() && !counts.set()) return true;
    auto array_type = [](const Field& f) { return f.type == 3 || f.type == 4; };
    if (!array_type(offsets) || !array_type(counts) || offsets.count != counts.count || offsets.count == 0)
        return false;
    Table& t = walk_.table;
    if (t.offset_size != 0) return false;  // one table at a time
    t = Table{static_cast<uint32_t>(offsets.at),
              static_cast<uint32_t>(counts.at),
              offsets.count,
              static_cast<uint8_t>(type_size(offsets.type)),
              static_cast<uint8_t>(type_size(counts.type)),
              kBoth,
              0,
              0,
              0};
    return step_table();
}

// Folds in the table elements at hand.
bool Walker::step_table() {
    Table& t = walk_.table;
    if (t.offset_size == 0) return true;
    while (t.remaining != 0) {
        const uint32_t at = t.mode == kPassCounts ? t.counts_at : t.offsets_at;
        const uint32_t size = t.mode == kPassCounts ? t.count_size : t.offset_size;
        if (gone(at)) return false;
        if (!has(at, size)) {
            // Both arrays are read in step until one of them is out of reach.
            if (t.mode != kBoth || !has(t.counts_at, t.count_size)) return true;
            if (gone(t.offsets_at) || t.offsets_at < t.counts_at) return false;
            t.mode = kPassCounts;
            t.last_start = t.remaining;
            continue;
        }
        const uint32_t v = value(at, size);
        switch (t.mode) {
            case kBoth:
                if (has(t.counts_at, t.count_size)) {
                    if (!fold(uint64_t{v} + value(t.counts_at, t.count_size))) return false;
                    break;
                }
                if (gone(t.counts_at) || t.counts_at < t.offsets_at) return false;
                t.mode = kSeekCount;
                [[fallthrough]];
            case kSeekCount:
                if (v >= t.last_start) {
                    t.last_start = v;
                    t.last_count = t.counts_at;
                }
                break;
            case kPassCounts: t.last_count = v; break;
            case kLastStrip:
                if (t.remaining == 1) {
                    if (v <= t.last_start || !fold(uint64_t{v} + t.last_count)) return false;
                } else {
                    t.last_start = std::max(t.last_start, v);
                }
                break;
        }
        --t.remaining;
        if (t.mode == kPassCounts) {
            t.counts_at += t.count_size;
            if (t.remaining == 0) {
                t.mode = kLastStrip;
                t.remaining = t.last_start;
                t.last_start = 0;
            }
        } else {
            t.offsets_at += t.offset_size;
            t.counts_at += t.count_size;
        }
    }
    if (t.mode == kSeekCount) {
        if (gone(t.last_count)) return false;
        if (!has(t.last_count, t.count_size)) return true;
        if (!fold(uint64_t{t.last_start} + value(t.last_count, t.count_size))) return false;
    }
    t = Table{};
    return true;
}

int data_tif(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    Walk walk;
    load_walk(file, walk);
    const int64_t lo = static_cast<int64_t>(file->size) - window_size / 2;
    uint64_t furthest = file->declared_size;
    Walker walker(window, lo, lo + window_size, walk, furthest);
    if (!walker.run()) {
        file->declared_size = 0;
        file->data_test = nullptr;
        return 1;
    }
    if (walker.done()) return end_at(window, window_size, file, furthest);
    store_walk(file, walk);
    file->declared_size = furthest;
    return 1;
}

}  // namespace

void start_tiff_walk(const uint8_t* block, uint32_t read_size, bool big, CarveFile* found) {
    Walk walk{};
    walk.big = big;
    uint64_t furthest = 8;
    Walker walker(block, 0, read_size, walk, furthest);
    const uint32_t first = big ? be32(block + 4) : le32(block + 4);
    if (!walker.visit(first, 0) || !walker.run()) return;
    found->declared_size = furthest;
    if (walker.done()) {
        found->data_test = size_by_declared;
        return;
    }
    store_walk(found, walk);
    found->data_test = data_tif;
}

}  // namespace carve
