// The engine's bounded byte reader and CRC-32 under the names the
// partition-table parsers use.
#pragma once

#include "byte_reader.h"
#include "crc32.h"

namespace ptable {

using common::ByteReader;
using common::Bytes;
using common::crc32;

}  // namespace ptable
