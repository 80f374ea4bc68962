// GUIDs as GPT stores them, and the partition types this module names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ptable_bytes.h"

namespace ptable {

// The 16 bytes as stored on disk (first three fields little-endian).
using Guid = std::array<uint8_t, 16>;

Guid guid_from_bytes(Bytes sixteen);
bool guid_is_zero(const Guid& guid);
// Canonical text, e.g. "C12A7328-F81F-11D2-BA4B-00A0C93EC93B".
std::string guid_text(const Guid& guid);

struct GptType {
    uint8_t number;  // column in row 0 of list_check_file_system; 0 = unknown
    const char* name;
};

// The known type of a type GUID, or {0, nullptr}.
GptType gpt_type_of(const Guid& type_guid);

}  // namespace ptable
