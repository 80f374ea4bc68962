// Pure rules of disk identification: translated geometry and the two ways a
// disk's serial number text is decoded. Kept apart from the system calls so
// they can be checked from a few bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "corehub.h"

namespace devio {

// The geometry reported for a disk whose platform gives none: 63 sectors per
// track, 512-byte sectors, heads doubled from 4 while cylinders exceed 1024.
qv_geometry translated_geometry(uint64_t length);

// The ATA serial number of an identify block (words 10 to 19, high byte
// first, trailing spaces removed); empty when the block is too short or the
// first or twentieth character is not a letter or digit.
std::string serial_from_identify_block(std::span<const std::byte> block);

// A serial number text as some storage drivers report it: hexadecimal digit
// pairs (spaces read as 0) become characters, otherwise the printable text is
// taken; then character pairs are swapped and outer spaces removed.
std::string decode_storage_serial(std::string_view text);

// Hands an accepted serial to a caller's buffer: 1 when copied (no
// terminator), 8 when the buffer is too small; *size becomes the length.
uint32_t deliver_serial(const std::string& serial, char* out, uint32_t* size);

// A stable identity of at most 32 characters for a disk image: its size and
// a hash of its first MiB, so that a saved scan finds the same image again.
std::string image_serial(uint64_t size, std::span<const std::byte> first_mib);

}  // namespace devio
