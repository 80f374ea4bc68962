// Joining a JPEG image stored in two pieces.
//
// The break lies at a block boundary a little before the place where the
// entropy rule failed: the blocks from there on do not look like entropy
// data (a broken FF rule, or too few bytes above 0x7F, as in text and
// zeros). The rest starts at an unclaimed block behind it that looks like
// entropy data while the block before it does not (or belongs to a file
// found whole), and must follow the rule up to an end-of-image marker. Each
// such pair is decoded with libjpeg, scaled down so that only the entropy
// decoding costs; the first that decodes cleanly is the image.
#include "kinds_jpeg_join.h"

#include <cstdio>  // jpeglib.h uses FILE without including it

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "carve_join.h"

namespace carve {

namespace {

constexpr uint64_t kMaxJoinedImage = 64u << 20;
constexpr uint64_t kBrokenUnit = 4096;       // the cluster size most file systems use
constexpr int kMaxDecodes = 160;
constexpr uint64_t kMaxDecodedBytes = 256u << 20;
constexpr uint64_t kMaxPixels = 120'000'000;

// `n` bytes of entropy data by the FF rule, with at least one byte in eight
// above 0x7F (compressed data has about half). Bytes after an end-of-image
// marker are not looked at.
bool entropy_like(const uint8_t* p, size_t n) {
    size_t high = 0;
    for (size_t i = 0; i < n; ++i) {
        high += p[i] >> 7;
        if (p[i] != 0xFF || i + 1 == n) continue;
        const uint8_t next = p[i + 1];
        if (next == 0xD9) return high * 8 >= i + 1;
        if (next != 0x00 && (next < 0xD0 || next > 0xD7) && !jpeg_between_scans(next)) return false;
    }
    return high * 8 >= n;
}

// A segment between scans with `marker` and `length` (counting itself): a
// scan header names one to four components, tables come in whole units.
bool segment_plausible(uint8_t marker, size_t length) {
    switch (marker) {
        case 0xDA: return length >= 8 && length <= 14 && length % 2 == 0;
        case 0xDB: return length > 2 && ((length - 2) % 65 == 0 || (length - 2) % 129 == 0);
        case 0xC4: return length >= 19;
        case 0xDD: return length == 4;
        default: return length >= 2;
    }
}

// Length of the rest from device offset `at` through its end-of-image
// marker, the FF rule holding all the way (segments between scans are
// passed by their lengths); 0 when the rule fails or no end comes within
// `limit` bytes.
uint64_t rest_length(const JoinSpace& space, uint64_t at, uint64_t limit) {
    constexpr size_t kChunk = 64u << 10;
    std::vector<uint8_t> data(kChunk);
    uint64_t pos = 0;  // of the chunk, from `at`
    while (pos < limit) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(space.inside_area(at + pos, kChunk), limit - pos));
        if (n < 4 || !space.read(at + pos, data.data(), n)) return 0;
        // A marker's four bytes must be in the chunk: the last three bytes
        // are looked at again at the start of the next one.
        size_t i = 0;
        while (i + 4 <= n) {
            const void* ff = std::memchr(data.data() + i, 0xFF, n - 3 - i);
            if (ff == nullptr) {
                i = n - 3;
                break;
            }
            i = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data.data());
            const uint8_t next = data[i + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                i += 2;
            } else if (next == 0xD9) {
                return pos + i + 2;
            } else if (!jpeg_between_scans(next)) {
                return 0;
            } else {
                // A segment: its length counts itself, not the marker. Only
                // a scan header is followed by entropy data; behind other
                // segments the next marker comes at once.
                const size_t length = size_t{data[i + 2]} << 8 | data[i + 3];
                if (!segment_plausible(next, length)) return 0;
                i += 2 + length;
                if (next != 0xDA) {
                    if (i >= n) return 0;
                    if (data[i] != 0xFF) return 0;
                }
            }
        }
        pos += i;
    }
    return 0;
}

struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int warnings;
};

void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1); }
void on_message(j_common_ptr info, int level) {
    if (level < 0) ++reinterpret_cast<Errors*>(info->err)->warnings;
}
void quiet(j_common_ptr) {}

constexpr double kUnclean = -1;

// Decodes the image at an eighth of its size (a pixel per 8x8 block).
// When it decodes with no warning, every scan line, ending exactly at the
// end of `data`, returns how rough it is: the mean difference between
// vertically neighbouring samples. Otherwise kUnclean. Wrong data that
// still decodes leaves a step where it stands (the DC values are coded as
// differences, so an error carries on), which makes the image rougher.
// Nothing with a destructor lives between the setjmp and an error's longjmp.
double decode_roughness(const uint8_t* data, size_t size) {
    jpeg_decompress_struct info;
    Errors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_error;
    errors.manager.emit_message = on_message;
    errors.manager.output_message = quiet;
    errors.warnings = 0;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return kUnclean;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = 512l << 20;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        uint64_t{info.image_width} * info.image_height > kMaxPixels) {
        jpeg_destroy_decompress(&info);
        return kUnclean;
    }
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    jpeg_start_decompress(&info);
    const JDIMENSION width = info.output_width * info.output_components;
    JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, width, 2);
    uint64_t steps = 0, compared = 0;
    while (info.output_scanline < info.output_height && errors.warnings == 0) {
        const JDIMENSION line = info.output_scanline;
        jpeg_read_scanlines(&info, rows + (line & 1), 1);
        if (line == 0) continue;
        const JSAMPLE* now = rows[line & 1];
        const JSAMPLE* before = rows[(line + 1) & 1];
        for (JDIMENSION x = 0; x < width; ++x) steps += now[x] > before[x] ? now[x] - before[x] : before[x] - now[x];
        compared += width;
    }
    bool clean = errors.warnings == 0;
    if (clean) {
        jpeg_finish_decompress(&info);
        clean = errors.warnings == 0 && info.src->bytes_in_buffer == 0;
    }
    jpeg_destroy_decompress(&info);
    if (!clean) return kUnclean;
    return compared == 0 ? 0 : static_cast<double>(steps) / static_cast<double>(compared);
}

// The places the rest may start, nearest first: unclaimed blocks that look
// like entropy data behind one that does not or that a whole file holds,
// and the three blocks after each.
// `area` holds the device's bytes from `base`.
std::vector<uint64_t> rest_starts(const JoinSpace& space, const std::vector<uint8_t>& area, uint64_t base,
                                  uint64_t after) {
    const uint32_t block = space.block();
    std::vector<uint64_t> starts;
    for (uint64_t c = after; c + block <= base + area.size(); c += block) {
        if (!space.unclaimed(c) || !entropy_like(area.data() + (c - base), block)) continue;
        if (space.unclaimed(c - block) && entropy_like(area.data() + (c - block - base), block)) continue;
        // Foreign blocks before the rest can pass for entropy data too.
        for (uint64_t next = c; next < c + 4 * block && next + block <= base + area.size(); next += block) {
            if ((starts.empty() || next > starts.back()) && space.unclaimed(next)) starts.push_back(next);
        }
    }
    return starts;
}

}  // namespace

int jpeg_broken(CarveFile* file, uint64_t failed, bool exact) {
    // Text or zeros before the failure: the image broke where they began.
    uint64_t good = failed;
    if (!exact) {
        good = file->state[2] != 0 && file->state[2] < failed ? file->state[2] : failed / kBrokenUnit * kBrokenUnit;
        if (good < file->min_size) good = failed;
    }
    file->error_offset = failed;
    file->data_end = good;
    file->broken_at = good;
    file->join_test = join_jpeg;
    return 2;
}

namespace {

// The block boundaries the break may lie at, most likely first: each place
// where blocks stop looking like entropy data, then up to three blocks
// before it (foreign blocks can pass for entropy data).
std::vector<uint64_t> break_candidates(const std::vector<uint8_t>& piece, uint64_t lowest, uint64_t last,
                                       uint32_t block) {
    std::vector<uint64_t> transitions;
    bool was_like = true;
    for (uint64_t b = lowest; b <= last && b + block <= piece.size(); b += block) {
        const bool like = entropy_like(piece.data() + b, block);
        if (was_like && !like) transitions.push_back(b);
        was_like = like;
    }
    if (transitions.empty() || transitions.back() != last) transitions.push_back(last);
    std::vector<uint64_t> breaks;
    for (const uint64_t t : transitions) {
        for (uint64_t back = 0; back < 4 && t >= lowest + back * block; ++back) {
            const uint64_t b = t - back * block;
            if (std::find(breaks.begin(), breaks.end(), b) == breaks.end()) breaks.push_back(b);
        }
    }
    return breaks;
}

}  // namespace

bool join_jpeg(const CarveFile& file, const JoinSpace& space, std::vector<Run>* pieces) {
    const uint32_t block = space.block();
    const uint64_t first = space.first();
    const uint64_t failed = file.error_offset;
    // The break lies between the first block of entropy data and the failure.
    const uint64_t lowest = (file.state[1] + block) / block * block;
    const uint64_t last = std::min<uint64_t>(failed / block * block, space.piece_end() - first);
    if (failed > kMaxJoinedImage || lowest > last) return false;
    // The whole first piece, then the blocks the rest may start in.
    std::vector<uint8_t> area(space.inside_area(first, last + JoinSpace::kMaxDistance + block));
    if (area.size() < last + block || !space.read(first, area.data(), area.size())) return false;
    const std::vector<uint64_t> breaks = break_candidates(area, lowest, last, block);
    const std::vector<uint64_t> starts = rest_starts(space, area, first, first + *std::min_element(breaks.begin(), breaks.end()) + block);
    std::vector<std::pair<uint64_t, uint64_t>> rests;  // start and length of those that reach an end
    for (const uint64_t c : starts) {
        if (const uint64_t length = rest_length(space, c, kMaxJoinedImage - last); length != 0) {
            rests.emplace_back(c, length);
        }
    }
    // Random data can stand in for as many bytes of entropy data and still
    // decode cleanly, so every pair is tried and the smoothest image wins.
    // Pairs go by the sum of their ranks (the likeliest break, the nearest
    // rest), so that a budget spent on one unlikely break or on distant rests
    // leaves the likely pairs tried.
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = 0; i < breaks.size(); ++i) {
        for (size_t j = 0; j < rests.size(); ++j) {
            const uint64_t b = breaks[i], c = rests[j].first;
            if (c >= first + b + block && c - (first + b) <= JoinSpace::kMaxDistance) pairs.emplace_back(i, j);
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& x, const auto& y) { return x.first + x.second < y.first + y.second; });
    std::vector<uint8_t> joined;
    int decodes = 0;
    uint64_t decoded = 0;
    double best = kUnclean;
    for (const auto& [i, j] : pairs) {
        const uint64_t b = breaks[i];
        const auto [c, length] = rests[j];
        if (++decodes > kMaxDecodes || (decoded += b + length) > kMaxDecodedBytes) break;
        joined.assign(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(b));
        joined.resize(b + length);
        if (!space.read(c, joined.data() + b, length)) continue;
        const double roughness = decode_roughness(joined.data(), joined.size());
        if (roughness == kUnclean || (best != kUnclean && roughness >= best)) continue;
        best = roughness;
        pieces->assign({Run{first, b}, Run{c, length}});
    }
    return best != kUnclean;
}

}  // namespace carve
