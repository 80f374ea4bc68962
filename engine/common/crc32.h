// CRC-32 as GPT, ZIP and zlib use it (IEEE 802.3, reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF).
#pragma once

#include <cstdint>

#include "byte_reader.h"

namespace common {

// Continues a CRC over more bytes: pass the previous result (0 to start).
uint32_t crc32(Bytes data, uint32_t previous = 0);

}  // namespace common
