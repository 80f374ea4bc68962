// UTF-8 / UTF-16 conversion (see utf_codec.h).
#include "utf_codec.h"

#include <algorithm>
#include <cstdint>

namespace common::utf {
namespace {

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point that starts at units[i] and how many units it takes;
// false for an unpaired surrogate.
bool next_utf16(std::u16string_view units, size_t i, char32_t& code, size_t& length) {
    // Needs i < units.size(). Both outputs are set on every path, so a caller that ignores a false
    // result can still append `code` and advance by `length`.
    code = units[i];
    length = 1;
    if (is_high_surrogate(code) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        length = 2;
        return true;
    }
    if (!is_high_surrogate(code) && !is_low_surrogate(code)) return true;
    // The length stays 1, so the unit after a lone surrogate is examined on its own: D800 0041
    // yields U+FFFD, then 'A'.
    code = kReplacement;
    return false;
}

}  // namespace

bool decode_utf8(std::string_view text, size_t at, char32_t& code, size_t& length) {
    const auto lead = static_cast<uint8_t>(text[at]);
    char32_t minimum;
    length = 1;
    if (lead < 0x80) {
        code = lead;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        // `minimum` is the smallest code point that needs this many bytes; the check after the
        // loop uses it to reject overlong forms.
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        // Stray continuation bytes (80 to BF) and F8 to FF end up here.
        code = kReplacement;
        return false;
    }
    // With `at` inside the text the subtraction cannot wrap, and passing this test keeps the
    // loop's reads in bounds.
    if (text.size() - at < length) {
        length = 1;
        code = kReplacement;
        return false;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[at + k]);
        if ((next & 0xC0) != 0x80) {
            // Back to one byte, so the byte that broke the sequence is decoded afresh: E2 41 gives
            // U+FFFD and then 'A', not a swallowed letter.
            length = 1;
            code = kReplacement;
            return false;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // The length is kept here, so a complete but forbidden sequence becomes one U+FFFD: C0 80
    // decodes to 0, below 0x80, and both bytes are consumed. The upper bound matters because leads
    // F4 to F7 can exceed 0x10FFFF.
    if (code < minimum || code > 0x10FFFF || is_high_surrogate(code) || is_low_surrogate(code)) {
        code = kReplacement;
        return false;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // Leaves 20 bits for code points up to U+10FFFF, ten per surrogate: U+1F600 becomes
        // 0xF600, hence D83D DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
}

bool utf16_to_utf8(std::u16string_view units, std::string& out, Bad bad) {
    for (size_t i = 0; i < units.size();) {
        char32_t code;
        size_t length;
        if (!next_utf16(units, i, code, length) && bad == Bad::stop) return false;
        append_utf8(out, code);
        i += length;
    }
    return true;
}

bool utf8_to_utf16(std::string_view text, std::u16string& out, Bad bad) {
    for (size_t i = 0; i < text.size();) {
        char32_t code;
        size_t length;
        if (!decode_utf8(text, i, code, length) && bad == Bad::stop) return false;
        append_utf16(out, code);
        i += length;
    }
    return true;
}

bool utf16le_to_utf8(std::span<const std::byte> bytes, std::string& out, Bad bad) {
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Built byte by byte, so neither the host's byte order nor the buffer's alignment matters.
        auto unit = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
        if (unit == 0) break;
        units.push_back(unit);
    }
    return utf16_to_utf8(units, out, bad);
}

std::string to_utf8(std::u16string_view units) {
    std::string out;
    utf16_to_utf8(units, out, Bad::replace);
    return out;
}

std::string utf16le_to_utf8(std::span<const std::byte> bytes) {
    std::string out;
    utf16le_to_utf8(bytes, out, Bad::replace);
    return out;
}

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: a unit uses up at least one byte, and a four-byte sequence makes only
    // two units.
    out.reserve(text.size());
    utf8_to_utf16(text, out, Bad::replace);
    return out;
}

size_t utf8_prefix(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    // text[end] is the first byte dropped; while it is a continuation byte the cut lies inside a
    // character. For 61 E2 82 AC and a limit of 3, end moves from 3 to 1.
    size_t end = max_bytes;
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

std::string to_utf16le_bytes(std::u16string_view units, size_t max_units) {
    size_t count = std::min(units.size(), max_units);
    // Applies only when units are cut off; a lone high surrogate at the real end of the input is
    // kept.
    if (count > 0 && count < units.size() && is_high_surrogate(units[count - 1])) --count;
    std::string bytes;
    bytes.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<char>(units[i] & 0xFF));
        bytes.push_back(static_cast<char>(units[i] >> 8));
    }
    return bytes;
}

}  // namespace common::utf
