// Runs one kind's header test and data tests over a sample the way the
// carving loop does for a file that starts at the first block: header test
// on the first block with 64 KiB of look-ahead, then the data test on every
// block (window = previous block + current block), the maximum size, the end
// of the sample as the end of the search area, and the exact end when the
// kind knows it. A data test's decoder is freed at the end, so the record
// handed back holds none.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "carve_kind.h"

namespace carve_test {

struct CarveOutcome {
    bool accepted = false;
    std::string extension;
    uint64_t size = 0;           // the size the file is recorded with
    bool ended_by_test = false;  // a data test returned 2
    carve::CarveFile file = {};  // the record as the loop left it
};

// A descriptor for a test without the kind table.
inline carve::Kind make_kind(const char* extension, carve::HeaderTest* test, uint64_t max_size = 0) {
    return carve::Kind{extension, "", 0, max_size, 1, 1, test, {}, ""};
}

// `current` stands for the file in progress when the header is met.
inline CarveOutcome carve_alone(const carve::Kind& kind, std::span<const uint8_t> sample, uint32_t block = 512,
                                const carve::CarveFile* current = nullptr) {
    const uint32_t read_size = std::max<uint32_t>(block, 65536);
    const size_t blocks = (sample.size() + block - 1) / block;
    // One block of old data in front, look-ahead of zeros behind.
    std::vector<uint8_t> buffer(block + blocks * block + read_size, 0);
    std::copy(sample.begin(), sample.end(), buffer.begin() + block);

    carve::KindStat stat{0, &kind, 0};
    carve::CarveFile none = {};
    carve::CarveFile file = {};
    file.kind = &stat;
    CarveOutcome out;
    if (kind.header_test(buffer.data() + block, read_size, 1, current ? current : &none, &file) == 0) return out;
    out.accepted = true;
    out.extension = file.extension ? file.extension : "";
    for (size_t b = 0; b < blocks && file.kind != nullptr; ++b) {
        int result = 1;
        if (file.data_test != nullptr) result = file.data_test(buffer.data() + b * block, 2 * block, &file);
        file.size += block;
        file.size_on_disk += block;
        if (result == 2) {
            out.ended_by_test = true;
            break;
        }
        if (kind.max_size != 0 && file.size >= kind.max_size) break;
    }
    if (file.final_test != nullptr) file.final_test(&file);
    carve::release_decoder(&file);  // as the loop does when the file goes
    out.size = file.data_end != 0 && file.data_end <= file.size ? file.data_end : file.size;
    out.file = file;
    return out;
}

}  // namespace carve_test
