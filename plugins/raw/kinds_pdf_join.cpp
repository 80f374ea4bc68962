// Joining a PDF stored in two pieces: see kinds_pdf_join.h.
#include "kinds_pdf_join.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "carve_join.h"

namespace carve {

namespace {

constexpr uint64_t kMaxRest = 32u << 20;      // the second piece's length at most
constexpr uint64_t kMaxTable = 24u << 20;     // bytes of cross-reference table at most
constexpr size_t kMaxObjects = 1u << 20;
constexpr uint64_t kMaxSpanningObject = 16u << 20;
constexpr size_t kChunk = 1u << 20;

bool blank(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }
bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at `p` (no more than 19 digits); false when none.
bool number_at(std::string_view text, size_t& p, uint64_t& value) {
    const size_t from = p;
    value = 0;
    while (p < text.size() && digit(text[p]) && p - from < 19) value = value * 10 + (text[p++] - '0');
    return p > from;
}

void skip_blanks(std::string_view text, size_t& p) {
    while (p < text.size() && blank(text[p])) ++p;
}

struct Object {
    uint64_t offset;
    uint64_t number;
    uint64_t generation;
};

// The end of a file: "startxref", the table's offset, "%%EOF" and its line
// end, at device offset `at`.
struct Tail {
    uint64_t table_offset;  // in the file
    uint64_t end;           // device offset after the "%%EOF" line
};

bool read_tail(const JoinSpace& space, uint64_t at, Tail& tail) {
    uint8_t buffer[64];
    const size_t n = static_cast<size_t>(space.inside_area(at, sizeof buffer));
    if (n < 16 || !space.read(at, buffer, n)) return false;
    const std::string_view text(reinterpret_cast<const char*>(buffer), n);
    size_t p = 9;  // after "startxref"
    skip_blanks(text, p);
    if (!number_at(text, p, tail.table_offset)) return false;
    skip_blanks(text, p);
    if (text.substr(p, 5) != "%%EOF") return false;
    p += 5;
    if (p < n && text[p] == '\r') ++p;
    if (p < n && text[p] == '\n') ++p;
    tail.end = at + p;
    return true;
}

// Parses the classic cross-reference table whose "xref" keyword is at
// `table[0]`: its subsections up to "trailer", the objects in use.
bool parse_table(std::string_view table, std::vector<Object>& objects) {
    size_t p = 4;
    for (;;) {
        skip_blanks(table, p);
        if (table.substr(p, 7) == "trailer") return !objects.empty();
        uint64_t first = 0, count = 0;
        if (!number_at(table, p, first)) return false;
        skip_blanks(table, p);
        if (!number_at(table, p, count) || count > kMaxObjects) return false;
        while (p < table.size() && (table[p] == ' ' || table[p] == '\r' || table[p] == '\n')) {
            if (table[p++] == '\n') break;
        }
        for (uint64_t i = 0; i < count; ++i, p += 20) {
            if (p + 20 > table.size()) return false;
            const std::string_view entry = table.substr(p, 20);
            size_t q = 0;
            uint64_t offset = 0, generation = 0;
            if (!number_at(entry, q, offset) || q != 10 || !number_at(entry, ++q, generation) || q != 16) return false;
            if (entry[17] == 'n' && offset != 0) objects.push_back(Object{offset, first + i, generation});
            if (objects.size() > kMaxObjects) return false;
        }
    }
}

// "N G obj" at device offset `at`.
bool object_at(const JoinSpace& space, uint64_t at, const Object& object) {
    char buffer[48];
    const size_t n = static_cast<size_t>(space.inside_area(at, sizeof buffer));
    if (n < 8 || !space.read(at, reinterpret_cast<uint8_t*>(buffer), n)) return false;
    const std::string_view text(buffer, n);
    size_t p = 0;
    uint64_t number = 0, generation = 0;
    if (!number_at(text, p, number) || number != object.number || p >= n || !blank(text[p])) return false;
    skip_blanks(text, p);
    if (!number_at(text, p, generation) || generation != object.generation) return false;
    skip_blanks(text, p);
    return text.substr(p, 3) == "obj";
}

// The object's bytes (from its "obj" line to where the next one starts)
// read as one object: text up to an optional stream, whose data, when
// compressed with Flate, inflates exactly; then "endstream", "endobj" and
// blanks only.
bool object_whole(const std::vector<uint8_t>& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t p = text.find("stream");
    const size_t dictionary_end = p == std::string_view::npos ? text.rfind("endobj") : p;
    if (dictionary_end == std::string_view::npos) return false;
    for (size_t i = 0; i < dictionary_end; ++i) {
        const uint8_t c = bytes[i];
        if (c >= 0x7F || (c < 0x20 && !blank(c))) return false;
    }
    if (p != std::string_view::npos) {
        p += 6;
        if (p < text.size() && text[p] == '\r') ++p;
        if (p >= text.size() || text[p] != '\n') return false;
        ++p;
        if (text.substr(0, p).find("/FlateDecode") != std::string_view::npos) {
            z_stream z = {};
            if (inflateInit(&z) != Z_OK) return false;
            std::vector<uint8_t> out(64u << 10);
            z.next_in = const_cast<uint8_t*>(bytes.data() + p);
            z.avail_in = static_cast<uInt>(bytes.size() - p);
            int status = Z_OK;
            while (status == Z_OK) {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                status = inflate(&z, Z_NO_FLUSH);
            }
            const size_t used = bytes.size() - p - z.avail_in;
            inflateEnd(&z);
            if (status != Z_STREAM_END) return false;
            p += used;
        } else {
            // Data no check applies to: it runs to its "endstream".
            const size_t end = text.rfind("endstream");
            if (end == std::string_view::npos || end < p) return false;
            p = end;
        }
        skip_blanks(text, p);
        if (text.substr(p, 9) != "endstream") return false;
        p += 9;
    } else {
        p = dictionary_end;
    }
    skip_blanks(text, p);
    if (text.substr(p, 6) != "endobj") return false;
    p += 6;
    skip_blanks(text, p);
    return p == text.size();
}

// Where in the first piece the objects stop being found at their offsets:
// objects[0, split) lie there, the others at their offset plus `gap`.
// False when the offsets agree with no such split.
bool split_objects(const JoinSpace& space, const std::vector<Object>& objects, uint64_t gap, uint64_t walked,
                   size_t& split) {
    const uint64_t first = space.first();
    split = 0;
    while (split < objects.size() && objects[split].offset < walked &&
           object_at(space, first + objects[split].offset, objects[split]))
        ++split;
    if (split == 0 || split == objects.size()) return false;
    for (size_t i = split; i < objects.size(); ++i) {
        if (!space.unclaimed(first + objects[i].offset + gap) || !object_at(space, first + objects[i].offset + gap, objects[i]))
            return false;
    }
    return true;
}

// The break, a block boundary inside the object that spans it, for which
// the object reads whole; 0 when none or more than one do.
uint64_t find_break(const JoinSpace& space, const Object& spanning, uint64_t next, uint64_t gap) {
    const uint64_t first = space.first(), block = space.block();
    if (next - spanning.offset > kMaxSpanningObject) return 0;
    std::vector<uint8_t> piece(next - spanning.offset), rest(next - spanning.offset), joined;
    if (!space.read(first + spanning.offset, piece.data(), piece.size()) ||
        !space.read(first + spanning.offset + gap, rest.data(), rest.size()))
        return 0;
    uint64_t found = 0;
    for (uint64_t b = (spanning.offset / block + 1) * block; b <= next; b += block) {
        if (first + b > space.piece_end() || !space.unclaimed(first + b + gap)) break;
        const size_t cut = static_cast<size_t>(b - spanning.offset);
        joined.assign(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(cut));
        joined.insert(joined.end(), rest.begin() + static_cast<std::ptrdiff_t>(cut), rest.end());
        if (!object_whole(joined)) continue;
        if (found != 0) return 0;
        found = b;
    }
    return found;
}

// The "xref" keyword of the classic table before the tail at `tail_at`.
bool find_table(const JoinSpace& space, uint64_t tail_at, uint64_t lowest, std::vector<uint8_t>& table,
                uint64_t& table_at) {
    const uint64_t from = std::max(lowest, tail_at > kMaxTable ? tail_at - kMaxTable : 0);
    std::vector<uint8_t> before(tail_at - from);
    if (!space.read(from, before.data(), before.size())) return false;
    const std::string_view text(reinterpret_cast<const char*>(before.data()), before.size());
    size_t at = text.rfind("xref");
    while (at != std::string_view::npos && at > 0 && text[at - 1] == 't') at = text.rfind("xref", at - 1);  // startxref
    if (at == std::string_view::npos || (at > 0 && !blank(text[at - 1]))) return false;
    table.assign(before.begin() + static_cast<std::ptrdiff_t>(at), before.end());
    table_at = from + at;
    return true;
}

bool join_at_tail(const JoinSpace& space, const CarveFile& file, uint64_t tail_at, std::vector<Run>* pieces) {
    const uint64_t first = space.first(), block = space.block();
    Tail tail;
    std::vector<uint8_t> table;
    uint64_t table_at = 0;
    if (!read_tail(space, tail_at, tail) || !find_table(space, tail_at, first + block, table, table_at)) return false;
    // The table lies in the second piece: its device offset less its file
    // offset is the gap between the pieces.
    if (table_at <= first + tail.table_offset) return false;
    const uint64_t gap = table_at - first - tail.table_offset;
    if (gap % block != 0) return false;
    std::vector<Object> objects;
    if (!parse_table(std::string_view(reinterpret_cast<const char*>(table.data()), table.size()), objects)) return false;
    std::sort(objects.begin(), objects.end(), [](const Object& a, const Object& b) { return a.offset < b.offset; });
    if (objects.back().offset >= tail.table_offset) return false;
    size_t split = 0;
    if (!split_objects(space, objects, gap, file.size_on_disk, split)) return false;
    const uint64_t b = find_break(space, objects[split - 1], objects[split].offset, gap);
    if (b == 0) return false;
    const uint64_t length = tail.end - first - gap;
    pieces->assign({Run{first, b}, Run{first + b + gap, length - b}});
    return true;
}

}  // namespace

void pdf_broken(CarveFile* file) {
    // The data test keeps the end of the last whole object in error_offset.
    const uint64_t kept = file->error_offset != 0 && file->error_offset < file->size ? file->error_offset : file->size;
    file->data_end = kept;
    file->broken_at = kept;
    file->join_test = join_pdf;
}

// Every "startxref" behind the first piece, in blocks no whole file holds,
// is tried as the end of the second piece, nearest first.
bool join_pdf(const CarveFile& file, const JoinSpace& space, std::vector<Run>* pieces) {
    const uint64_t first = space.first();
    const uint64_t from = first + space.block();
    const uint64_t to = first + file.size_on_disk + JoinSpace::kMaxDistance + kMaxRest;
    std::vector<uint8_t> chunk(kChunk + 16);
    for (uint64_t at = from; at < to; at += kChunk) {
        const size_t n = static_cast<size_t>(space.inside_area(at, chunk.size()));
        if (n < 16 || !space.read(at, chunk.data(), n)) return false;
        const std::string_view text(reinterpret_cast<const char*>(chunk.data()), n);
        for (size_t hit = text.find("startxref"); hit != std::string_view::npos && hit < kChunk;
             hit = text.find("startxref", hit + 1)) {
            if (!space.unclaimed(at + hit)) continue;
            if (join_at_tail(space, file, at + hit, pieces)) return true;
        }
    }
    return false;
}

}  // namespace carve
