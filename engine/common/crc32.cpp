/*
 * Folds bytes into a CRC-32 through a 256-entry table built at compile time.
 */
#include "crc32.h"

#include <array>

namespace common {
namespace {

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t crc32(Bytes data, uint32_t previous) {
    // Undoes the previous call's final inversion, so chunked calls chain; 0 becomes the 0xFFFFFFFF
    // start.
    uint32_t c = ~previous;
    for (std::byte b : data) c = kTable[(c ^ static_cast<uint8_t>(b)) & 0xFF] ^ (c >> 8);
    return ~c;
}

}  // namespace common
