// Joining a movie stored in two pieces: see kinds_mov_join.h.
//
// The break lies between the last sample found whole in the first piece
// and the first found only in the second. Sample data itself cannot be
// checked, so where more than one block boundary lies between them, the
// break is taken only where the data in the way begins with a file found
// whole (or the rest follows one); otherwise the movie stays broken.
#include "kinds_mov_join.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "carve_join.h"

namespace carve {

namespace {

constexpr uint64_t kMaxMovie = 64u << 20;  // bytes of movie atom at most
constexpr size_t kMaxSamples = 1u << 20;

constexpr uint32_t fourcc(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}

// An atom inside a buffer: its type and its body.
struct Atom {
    uint32_t type;
    const uint8_t* body;
    uint64_t size;
};

// The atoms of a body, each within it; false when one does not fit.
bool children(const uint8_t* body, uint64_t size, std::vector<Atom>& out) {
    out.clear();
    uint64_t at = 0;
    while (at + 8 <= size) {
        uint64_t length = be32(body + at);
        uint64_t header = 8;
        if (length == 1) {
            if (at + 16 > size) return false;
            length = be64(body + at + 8);
            header = 16;
        } else if (length == 0) {
            length = size - at;
        }
        if (length < header || length > size - at) return false;
        out.push_back(Atom{be32(body + at + 4), body + at + header, length - header});
        at += length;
    }
    return at == size;
}

const Atom* child(const std::vector<Atom>& atoms, uint32_t type) {
    for (const Atom& a : atoms)
        if (a.type == type) return &a;
    return nullptr;
}

enum class Check { kNone, kStartCode, kNalLength };

struct Sample {
    uint64_t offset;
    uint64_t size;
    Check check;
};

Check check_of(uint32_t codec) {
    if (codec == fourcc("mp4v")) return Check::kStartCode;
    if (codec == fourcc("avc1") || codec == fourcc("avc3") || codec == fourcc("hvc1") || codec == fourcc("hev1"))
        return Check::kNalLength;
    return Check::kNone;
}

// The samples of one track from its sample table; false when the table
// does not hold together.
bool track_samples(const Atom& stbl, std::vector<Sample>& samples) {
    std::vector<Atom> atoms;
    if (!children(stbl.body, stbl.size, atoms)) return false;
    const Atom* stsd = child(atoms, fourcc("stsd"));
    const Atom* stsc = child(atoms, fourcc("stsc"));
    const Atom* stsz = child(atoms, fourcc("stsz"));
    const Atom* stco = child(atoms, fourcc("stco"));
    const Atom* co64 = child(atoms, fourcc("co64"));
    if (stsd == nullptr || stsc == nullptr || stsz == nullptr || (stco == nullptr && co64 == nullptr)) return false;
    if (stsd->size < 16 || stsc->size < 8 || stsz->size < 12) return false;
    const Check check = check_of(be32(stsd->body + 12));
    const Atom& offsets = stco != nullptr ? *stco : *co64;
    const uint64_t entry = stco != nullptr ? 4 : 8;
    if (offsets.size < 8) return false;
    const uint64_t chunks = be32(offsets.body + 4);
    if (chunks > kMaxSamples || 8 + chunks * entry > offsets.size) return false;
    const uint64_t runs = be32(stsc->body + 4);
    if (runs == 0 || 8 + runs * 12 > stsc->size) return false;
    const uint32_t uniform = be32(stsz->body + 4);
    const uint64_t count = be32(stsz->body + 8);
    if (count > kMaxSamples || (uniform == 0 && 12 + count * 4 > stsz->size)) return false;
    uint64_t sample = 0;
    for (uint64_t run = 0; run < runs; ++run) {
        const uint8_t* r = stsc->body + 8 + run * 12;
        const uint64_t from = be32(r), per_chunk = be32(r + 4);
        const uint64_t to = run + 1 < runs ? be32(r + 12) : chunks + 1;
        if (from == 0 || to < from || to > chunks + 1 || per_chunk > kMaxSamples) return false;
        for (uint64_t c = from; c < to; ++c) {
            const uint8_t* e = offsets.body + 8 + (c - 1) * entry;
            uint64_t at = entry == 4 ? be32(e) : be64(e);
            for (uint64_t k = 0; k < per_chunk; ++k, ++sample) {
                if (sample >= count || samples.size() >= kMaxSamples) return false;
                const uint64_t size = uniform != 0 ? uniform : be32(stsz->body + 12 + sample * 4);
                samples.push_back(Sample{at, size, check});
                at += size;
            }
        }
    }
    return sample == count;
}

// Every sample of every track of the movie atom's body.
bool movie_samples(const std::vector<uint8_t>& movie, std::vector<Sample>& samples) {
    std::vector<Atom> top, trak, mdia, minf;
    if (!children(movie.data(), movie.size(), top)) return false;
    for (const Atom& t : top) {
        if (t.type != fourcc("trak")) continue;
        if (!children(t.body, t.size, trak)) return false;
        const Atom* m = child(trak, fourcc("mdia"));
        if (m == nullptr || !children(m->body, m->size, mdia)) return false;
        const Atom* i = child(mdia, fourcc("minf"));
        if (i == nullptr || !children(i->body, i->size, minf)) return false;
        const Atom* s = child(minf, fourcc("stbl"));
        if (s == nullptr || !track_samples(*s, samples)) return false;
    }
    return !samples.empty();
}

// The first bytes of a sample at device offset `at` are what its codec
// starts a sample with.
bool sample_looks_right(const JoinSpace& space, uint64_t at, const Sample& sample) {
    uint8_t head[5];
    if (sample.size < 5 || !space.read(at, head, 5)) return false;
    if (sample.check == Check::kStartCode)
        return head[0] == 0 && head[1] == 0 && head[2] == 1 &&
               (head[3] == 0xB0 || head[3] == 0xB3 || head[3] == 0xB5 || head[3] == 0xB6);
    const uint64_t length = be32(head);
    return length != 0 && length + 4 <= sample.size && (head[4] & 0x80) == 0;
}

struct Movie {
    uint64_t media_start, media_end;  // of the media data, in the file
    uint64_t gap;
    uint64_t movie_size;  // the movie atom, header included
};

// The block boundaries the break may lie at: after the last sample whose
// start is found in the first piece, up to the first one found only in the
// second; false when the samples do not part so.
bool break_range(const JoinSpace& space, std::vector<Sample>& samples, const Movie& m, uint64_t& low, uint64_t& high) {
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.offset < b.offset; });
    const uint64_t first = space.first();
    low = m.media_start;
    high = m.media_end;
    bool in_second = false;
    for (const Sample& s : samples) {
        if (s.offset < m.media_start || s.size > m.media_end - s.offset) return false;
        if (s.check == Check::kNone) continue;
        const bool here = !in_second && first + s.offset < space.piece_end() && sample_looks_right(space, first + s.offset, s);
        if (here) {
            low = s.offset + 1;
            continue;
        }
        if (!sample_looks_right(space, first + s.offset + m.gap, s)) {
            // The first sample not in the first piece may have its first
            // bytes on both sides of the break.
            if (in_second) return false;
            high = s.offset + 4;
            in_second = true;
            continue;
        }
        if (!in_second) high = s.offset;
        in_second = true;
    }
    return low <= high;
}

bool join_with_movie_at(const JoinSpace& space, const CarveFile& file, uint64_t movie_at, std::vector<Run>* pieces) {
    const uint64_t first = space.first();
    uint8_t head[8];
    if (!space.read(movie_at, head, 8) || be32(head + 4) != fourcc("moov")) return false;
    const uint64_t size = be32(head);
    if (size < 16 || size > kMaxMovie) return false;
    std::vector<uint8_t> movie(size - 8);
    if (space.inside_area(movie_at + 8, movie.size()) != movie.size() || !space.read(movie_at + 8, movie.data(), movie.size()))
        return false;
    std::vector<Sample> samples;
    if (!movie_samples(movie, samples)) return false;
    const Movie m{file.broken_at, file.error_offset, movie_at - first - file.error_offset, size};
    uint64_t low = 0, high = 0;
    if (!break_range(space, samples, m, low, high)) return false;
    const uint64_t b = break_between(space, low, high, m.gap);
    if (b == 0) return false;
    const uint64_t length = m.media_end + m.movie_size;
    pieces->assign({Run{first, b}, Run{first + b + m.gap, length - b}});
    return true;
}

}  // namespace

int mov_broken(CarveFile* file, uint64_t media_start, uint64_t media_end) {
    file->data_end = media_start;
    file->broken_at = media_start;
    file->error_offset = media_end;
    file->join_test = join_mov;
    return 2;
}

// The movie atom starts where the media data ends plus the gap, a whole
// number of blocks behind it.
bool join_mov(const CarveFile& file, const JoinSpace& space, std::vector<Run>* pieces) {
    const uint64_t first = space.first(), block = space.block();
    const uint64_t expected = first + file.error_offset;
    if (file.error_offset <= file.broken_at) return false;
    for (uint64_t at = expected + block; at <= expected + JoinSpace::kMaxDistance; at += block) {
        if (space.inside_area(at, 8) < 8) break;
        if (!space.unclaimed(at)) continue;
        if (join_with_movie_at(space, file, at, pieces)) return true;
    }
    return false;
}

}  // namespace carve
