// Pure identification rules (see identify.h).
#include "identify.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace devio {
namespace {

// A space counts as a digit here because hex_value reads it as 0. The cast keeps a char with its
// top bit set from reaching isxdigit as a negative value, which is undefined.
bool is_hex_or_space(char c) { return c == ' ' || std::isxdigit(static_cast<unsigned char>(c)); }

// Only valid for characters that is_hex_or_space accepts; others give a meaningless number. 'B' is
// lowered to 'b' and gives 1 + 10 = 11.
int hex_value(char c) {
    if (c == ' ') return 0;
    if (c >= '0' && c <= '9') return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool printable_or_nul(char c) { return c == '\0' || std::isprint(static_cast<unsigned char>(c)); }

std::string trim_spaces(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

qv_geometry translated_geometry(uint64_t length) {
    qv_geometry geometry = {};
    geometry.sectors_per_track = 63;
    geometry.bytes_per_sector = 512;
    uint64_t heads = 4;
    uint64_t cylinders = length / 512 / heads / 63;
    // For 1 GiB the start is 4 heads and 8322 cylinders; four passes give 64 heads and 520
    // cylinders. Each halving rounds down.
    while (cylinders > 1024 && heads < 256) {
        heads *= 2;
        cylinders /= 2;
    }
    // 256 heads are reported as 255. The cylinders are worked out again from the length because
    // the halved figure belonged to 256 heads; on large disks the result may exceed 1024.
    if (heads >= 256) {
        heads = 255;
        cylinders = length / 512 / heads / 63;
    }
    geometry.tracks_per_cylinder = static_cast<uint32_t>(heads);
    geometry.cylinders = cylinders;
    return geometry;
}

std::string serial_from_identify_block(std::span<const std::byte> block) {
    constexpr size_t kFirst = 10 * 2, kLength = 20;
    if (block.size() < kFirst + kLength) return {};
    std::string serial;
    for (size_t i = kFirst; i < kFirst + kLength; i += 2) {
        serial.push_back(static_cast<char>(block[i + 1]));  // high byte of the word first
        serial.push_back(static_cast<char>(block[i]));
    }
    // One alphanumeric end is enough: a serial padded in front passes on its twentieth character,
    // one padded behind passes on its first.
    bool plausible = std::isalnum(static_cast<unsigned char>(serial[0])) ||
                     std::isalnum(static_cast<unsigned char>(serial[kLength - 1]));
    if (!plausible) return {};
    size_t last = serial.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : serial.substr(0, last + 1);
}

std::string decode_storage_serial(std::string_view text) {
    // Without a NUL, find gives npos and the minimum keeps the whole text.
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    std::string decoded;
    bool hex = !text.empty() && text.size() % 2 == 0;
    for (char c : text) hex = hex && is_hex_or_space(c);
    if (hex) {
        for (size_t i = 0; i + 1 < text.size(); i += 2) {
            char c = static_cast<char>(hex_value(text[i]) * 16 + hex_value(text[i + 1]));
            // Text can look like hex and still not be: "12345678" starts with 0x12, which is
            // unprintable, so the text is then taken as it stands.
            if (!printable_or_nul(c)) {
                hex = false;
                break;
            }
            if (c == '\0') break;
            decoded.push_back(c);
        }
    }
    if (!hex) {
        // Drops the characters decoded before the pair that failed.
        decoded.clear();
        for (char c : text) {
            if (!std::isprint(static_cast<unsigned char>(c))) return {};
            decoded.push_back(c);
        }
    }
    // "42414443" decodes to "BADC" and becomes "ABCD" here. With an odd count the last character
    // stays in place.
    for (size_t i = 0; i + 1 < decoded.size(); i += 2) std::swap(decoded[i], decoded[i + 1]);
    return trim_spaces(decoded);
}

uint32_t deliver_serial(const std::string& serial, char* out, uint32_t* size) {
    auto length = static_cast<uint32_t>(serial.size());
    if (*size < length) {
        *size = length;
        return 8;
    }
    std::memcpy(out, serial.data(), length);
    *size = length;
    return 1;
}

std::string image_serial(uint64_t size, std::span<const std::byte> first_mib) {
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (std::byte b : first_mib) {
        hash ^= static_cast<uint8_t>(b);
        hash *= 0x100000001b3ull;
    }
    char text[40];
    // The mask holds the size to 12 hex digits, so the length is fixed at 2 + 12 + 16 = 30 and
    // fits the buffer with its terminator.
    std::snprintf(text, sizeof text, "IM%012llx%016llx", static_cast<unsigned long long>(size & 0xFFFFFFFFFFFFull),
                  static_cast<unsigned long long>(hash));
    return text;  // 30 characters
}

}  // namespace devio
