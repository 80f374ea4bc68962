// Helpers of the walked-kind tests: a kind of the table by its extension,
// the real sample files in tests/raw/fixtures, and filler to lay behind a
// sample.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "carve_kind.h"

namespace carve_test {

inline const carve::Kind& kind(const std::string& extension) {
    for (const carve::Kind& k : carve::kind_table())
        if (extension == k.extension) return k;
    ADD_FAILURE() << "no kind " << extension;
    return carve::kind_table()[0];
}

inline std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream in(std::string(CARVE_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// `n` capital letters behind the file: they continue none of the walked
// structures (no 0x00, 0x0A or 0x0C, no UL key, chunk id, XTENSION card or
// signature starts in them).
inline std::vector<uint8_t> with_filler(std::vector<uint8_t> file, size_t n = 9000) {
    uint32_t x = 0x9E3779B9;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        file.push_back(static_cast<uint8_t>(0x41 + x % 26));
    }
    return file;
}

}  // namespace carve_test
