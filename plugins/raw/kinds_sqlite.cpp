// SQLite 3 databases: the header gives the page size and, when current, the
// page count and so the size. Every page is looked at as its first bytes
// come: a page that cannot be one of a database means the file broke there
// (other data lies where the rest of it was). After the walk the rest is
// looked for where every page of it parses as a database page: b-tree pages
// down to each cell's record, overflow and freelist pages by their links.
#include <algorithm>
#include <bit>
#include <vector>

#include "carve_join.h"
#include "kinds_other.h"

namespace carve {

namespace {

constexpr uint64_t kMaxJoinRest = 16u << 20;

// state[0]: the next page to look at; state[1]: the page size; state[2]: the
// page count; state[3]: the usable bytes of a page (the size less the
// reserved bytes at each page's end).
struct Geometry {
    uint64_t page;
    uint64_t pages;
    uint32_t usable;
};

Geometry geometry_of(const CarveFile& file) {
    return Geometry{file.state[1], file.state[2], static_cast<uint32_t>(file.state[3])};
}

// The first bytes of a page after the first: a b-tree page's type, or a page
// number (overflow and freelist trunk pages), or a pointer-map entry type.
bool page_start_plausible(const uint8_t* p, uint64_t pages) {
    const uint8_t type = p[0];
    if (type == 2 || type == 5 || type == 10 || type == 13) return true;
    return be32(p) <= pages || (p[0] >= 1 && p[0] <= 5);
}

bool varint(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (p >= end) return false;
        const uint8_t byte = *p++;
        if (i == 8) {
            value = value << 8 | byte;
            return true;
        }
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) return true;
    }
    return true;
}

uint64_t serial_size(uint64_t type) {
    static const uint8_t kSizes[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
    return type < 12 ? kSizes[type] : (type - 12) / 2;
}

// A record of `payload` bytes whose local part is `local` bytes at p: its
// header's serial types add up to the payload.
bool record_parses(const uint8_t* p, uint64_t local, uint64_t payload) {
    const uint8_t* end = p + local;
    const uint8_t* at = p;
    uint64_t header = 0;
    if (!varint(at, end, header) || header > payload || header > local || header < 1) return false;
    uint64_t total = header;
    while (at < p + header) {
        uint64_t type = 0;
        if (!varint(at, p + header, type) || type == 10 || type == 11) return false;
        total += serial_size(type);
    }
    return at == p + header && total == payload;
}

// The bytes of a payload kept on the page itself.
uint64_t local_payload(uint64_t payload, uint32_t usable, bool table_leaf) {
    const uint64_t max_local = table_leaf ? usable - 35 : (uint64_t{usable} - 12) * 64 / 255 - 23;
    if (payload <= max_local) return payload;
    const uint64_t min_local = (uint64_t{usable} - 12) * 32 / 255 - 23;
    const uint64_t k = min_local + (payload - min_local) % (usable - 4);
    return k <= max_local ? k : min_local;
}

// A b-tree page (not the first) whose cells all parse.
bool btree_page_parses(const uint8_t* p, const Geometry& g) {
    const uint8_t type = p[0];
    const bool leaf = type == 10 || type == 13;
    const uint32_t header = leaf ? 8 : 12;
    const uint32_t cells = be16(p + 3);
    const uint32_t content = be16(p + 5) == 0 ? 65536 : be16(p + 5);
    if (content > g.usable || content < header + 2 * cells) return false;
    if (!leaf && (be32(p + 8) == 0 || be32(p + 8) > g.pages)) return false;
    for (uint32_t i = 0; i < cells; ++i) {
        const uint32_t at = be16(p + header + 2 * i);
        if (at < content || at >= g.usable) return false;
        const uint8_t* cell = p + at;
        const uint8_t* end = p + g.usable;
        if (!leaf) {
            if (at + 4 > g.usable || be32(cell) == 0 || be32(cell) > g.pages) return false;
            cell += 4;
        }
        uint64_t payload = 0, rowid = 0;
        if (type == 5) {
            if (!varint(cell, end, rowid)) return false;
            continue;
        }
        if (!varint(cell, end, payload) || (type == 13 && !varint(cell, end, rowid))) return false;
        const uint64_t local = local_payload(payload, g.usable, type == 13);
        const uint64_t room = static_cast<uint64_t>(end - cell);
        if (local > room || (local < payload && local + 4 > room)) return false;
        if (local < payload && (be32(cell + local) == 0 || be32(cell + local) > g.pages)) return false;
        if (local == payload && !record_parses(cell, local, payload)) return false;
    }
    return true;
}

// A page of the rest: a b-tree page whose cells parse, or an overflow or
// freelist trunk page linking inside the database (not one of zeros).
bool page_parses(const uint8_t* p, const Geometry& g) {
    const uint8_t type = p[0];
    if (type == 2 || type == 5 || type == 10 || type == 13) return btree_page_parses(p, g);
    if (be32(p) > g.pages) return false;
    return std::any_of(p + 4, p + g.page, [](uint8_t byte) { return byte != 0; });
}

int data_sqlite(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    const uint64_t page = file->state[1];
    while (file->state[0] < file->declared_size) {
        const uint64_t at = file->state[0];
        const int64_t i = window_index(file, at, window_size);
        if (i + 4 > window_size) break;  // its first bytes come with the next block
        if (i >= 0 && !page_start_plausible(window + i, file->state[2])) {
            // The pages before it are kept (their first bytes looked right;
            // the rest of them is not searched again: it holds the
            // database's own text).
            file->data_end = at;
            file->broken_at = at;
            file->error_offset = at;
            file->join_test = join_sqlite;
            return 2;
        }
        file->state[0] = at + page;
    }
    return size_by_declared(window, window_size, file);
}

// Every page of the rest, the database's from `b` on, read from `c` on;
// `area` holds the device from `base` on. The page that `b` cuts takes its
// start from the first piece (`first`).
bool rest_parses(const std::vector<uint8_t>& area, uint64_t base, uint64_t first, uint64_t b, uint64_t c,
                 uint64_t total, const Geometry& g) {
    const uint64_t cut_page = b / g.page * g.page;
    if (cut_page != b) {
        std::vector<uint8_t> page(g.page);
        const uint64_t head = b - cut_page;
        if (first + cut_page < base || first + b - base > area.size() || c + (g.page - head) - base > area.size())
            return false;
        std::copy_n(area.begin() + static_cast<int64_t>(first + cut_page - base), head, page.begin());
        std::copy_n(area.begin() + static_cast<int64_t>(c - base), g.page - head, page.begin() + head);
        if (cut_page != 0 && !page_parses(page.data(), g)) return false;
    }
    for (uint64_t at = cut_page == b ? b : cut_page + g.page; at < total; at += g.page) {
        const uint64_t index = c + (at - b) - base;
        if (index + g.page > area.size() || !page_parses(area.data() + index, g)) return false;
    }
    return true;
}

// Foreign pages whose first bytes passed for a page's may stand before the
// page that failed: the first of the last pages before it that does not
// parse whole is where the database broke.
uint64_t first_foreign_page(const JoinSpace& space, const Geometry& g, uint64_t failed) {
    constexpr uint64_t kPagesLookedAt = 8;
    const uint64_t from = std::max(g.page, failed > kPagesLookedAt * g.page ? failed - kPagesLookedAt * g.page : 0);
    if (from >= failed) return failed;
    std::vector<uint8_t> pages(failed - from);
    if (!space.read(space.first() + from, pages.data(), pages.size())) return failed;
    for (uint64_t at = from; at < failed; at += g.page) {
        if (!page_parses(pages.data() + (at - from), g)) return at;
    }
    return failed;
}

}  // namespace

// The rest starts at the page that failed (pieces usually part on page
// boundaries) or at a block boundary inside the page before it, and every
// page of it must parse.
bool join_sqlite(const CarveFile& file, const JoinSpace& space, std::vector<Run>* pieces) {
    const Geometry g = geometry_of(file);
    const uint64_t total = file.declared_size;
    const uint64_t block = space.block(), first = space.first();
    if (g.page < 512 || g.usable < 480 || file.error_offset < g.page || file.error_offset > total ||
        total - file.broken_at > kMaxJoinRest)
        return false;
    const uint64_t failed = first_foreign_page(space, g, file.error_offset);
    const uint64_t lowest = std::max<uint64_t>(failed - g.page + block, g.page);
    const uint64_t base = first + lowest / g.page * g.page;
    std::vector<uint8_t> area(
        space.inside_area(base, failed - (base - first) + JoinSpace::kMaxDistance + block + (total - lowest)));
    if (!space.read(base, area.data(), area.size())) return false;
    std::vector<uint64_t> breaks = {failed};
    for (uint64_t b = lowest; b < failed; b += block) breaks.push_back(b);
    for (const uint64_t b : breaks) {
        if (first + b > space.piece_end()) continue;
        for (uint64_t c = first + b + block; c <= first + b + JoinSpace::kMaxDistance; c += block) {
            if (!space.unclaimed(c) || !rest_parses(area, base, first, b, c, total, g)) continue;
            pieces->assign({Run{first, b}, Run{c, total - b}});
            return true;
        }
    }
    return false;
}

// SQLite 3: page size, file format versions and the fixed payload fractions.
// The header's page count gives the size when it is current: SQLite since
// 3.7.0 writes the change counter at 92 too whenever it updates the count.
int header_sqlite(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 101) return 0;
    const uint32_t page = be16(block + 16);
    if (page != 1 && (page < 512 || !std::has_single_bit(page))) return 0;
    if (block[18] < 1 || block[18] > 2 || block[19] < 1 || block[19] > 2) return 0;
    if (block[21] != 64 || block[22] != 32 || block[23] != 32) return 0;
    const uint32_t pages = be32(block + 28);
    const bool current = pages != 0 && be32(block + 92) == be32(block + 24);
    found->extension = "sqlite";
    if (!current) return 1;
    const uint64_t page_size = page == 1 ? 65536u : page;
    found->declared_size = page_size * pages;
    found->data_test = size_by_declared;
    // Its pages are followed when the first holds the schema's b-tree root.
    if (block[100] != 5 && block[100] != 13) return 1;
    found->state[0] = page_size;  // the first page is the header's
    found->state[1] = page_size;
    found->state[2] = pages;
    found->state[3] = page_size - block[20];
    found->data_test = data_sqlite;
    return 1;
}

}  // namespace carve
