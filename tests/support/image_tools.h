// Making test images with real tools: running a tool quietly, checking that
// tools are installed, loading an image file into memory, and reproducible
// pseudo-random file contents.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "test_support.h"

namespace testing_support {

// Runs a shell command with its output discarded; a failure fails the test.
// mtools would otherwise refuse images whose geometry it finds unusual.
inline void sh(const std::string& command) {
    const std::string line = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

// True when every named program is on the PATH.
inline bool have_tools(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) return false;
    }
    return true;
}

inline std::vector<std::byte> load_image(const std::filesystem::path& path) {
    const std::string text = read_file(path);
    std::vector<std::byte> bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

// `size` bytes of a xorshift sequence: the same seed gives the same bytes.
inline std::string pattern(size_t size, int seed) {
    std::string data(size, '\0');
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
    for (char& c : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

}  // namespace testing_support
