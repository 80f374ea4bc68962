/*
 * Turns the 16 stored bytes of a GPT GUID into text and looks that text up to find the partition
 * type's number and name. A lookup runs from gpt_type_of through guid_text to kKnownTypes, so the
 * spelling in the table and the output of the formatter must agree character for character, upper
 * case included.
 */
#include "gpt_types.h"

#include <cstdio>

namespace ptable {
namespace {

struct KnownType {
    const char* guid;  // canonical text
    GptType type;
};

// Numbered from 1; new types are appended so that numbers never change.
constexpr KnownType kKnownTypes[] = {
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", {1, "EFI system"}},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", {2, "Microsoft basic data"}},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", {3, "Microsoft reserved"}},
    {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", {4, "Windows recovery"}},
    {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", {5, "Microsoft LDM metadata"}},
    {"AF9B60A0-1431-4F62-BC68-3311714A69AD", {6, "Microsoft LDM data"}},
    {"48465300-0000-11AA-AA11-00306543ECAC", {7, "Apple HFS+"}},
    {"7C3457EF-0000-11AA-AA11-00306543ECAC", {8, "Apple APFS"}},
    {"426F6F74-0000-11AA-AA11-00306543ECAC", {9, "Apple boot"}},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", {10, "Linux filesystem"}},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", {11, "Linux swap"}},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", {12, "Linux LVM"}},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", {13, "Linux RAID"}},
    {"21686148-6449-6E6F-744E-656564454649", {14, "BIOS boot"}},
};

}  // namespace

Guid guid_from_bytes(Bytes sixteen) {
    // Starts out zeroed, so a span shorter than 16 bytes leaves zeros at the end.
    Guid guid{};
    for (size_t i = 0; i < guid.size() && i < sixteen.size(); ++i) guid[i] = static_cast<uint8_t>(sixteen[i]);
    return guid;
}

bool guid_is_zero(const Guid& guid) {
    for (uint8_t b : guid) {
        if (b != 0) return false;
    }
    return true;
}

std::string guid_text(const Guid& g) {
    char text[40];
    // The first three fields are little-endian, so their bytes print in reverse: 28 73 2A C1
    // becomes C12A7328. The last eight keep disk order. The 36 characters and the NUL fit the
    // buffer.
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                  g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

GptType gpt_type_of(const Guid& type_guid) {
    std::string text = guid_text(type_guid);
    for (const KnownType& known : kKnownTypes) {
        if (text == known.guid) return known.type;
    }
    // The name is null here, so callers must test it before using it as text.
    return {0, nullptr};
}

}  // namespace ptable
