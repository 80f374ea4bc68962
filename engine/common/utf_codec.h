// UTF-8 and UTF-16 conversion for names from disks, scan results and user
// input, with a named rule for bad input: `replace` puts U+FFFD for each
// bad sequence (unpaired surrogates, invalid or overlong UTF-8) and goes on;
// `stop` ends the conversion before the first one and reports it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace common::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

enum class Bad { replace, stop };

// The code point of the UTF-8 sequence at text[at] in `code` and the
// sequence's length (at least 1; an invalid sequence counts its lead byte
// only, or its whole length when complete but not allowed); false when
// invalid, with `code` set to U+FFFD.
bool decode_utf8(std::string_view text, size_t at, char32_t& code, size_t& length);

void append_utf8(std::string& out, char32_t code);
void append_utf16(std::u16string& out, char32_t code);

// Appends the conversion of `units` to `out`; false when `stop` ended it at
// a bad unit (out then holds what came before).
bool utf16_to_utf8(std::u16string_view units, std::string& out, Bad bad);
bool utf8_to_utf16(std::string_view text, std::u16string& out, Bad bad);

// UTF-16LE bytes as UTF-8; a NUL unit ends the text, an odd last byte is
// left out.
bool utf16le_to_utf8(std::span<const std::byte> bytes, std::string& out, Bad bad);

// The usual case: bad input replaced.
std::string to_utf8(std::u16string_view units);
std::string utf16le_to_utf8(std::span<const std::byte> bytes);
std::u16string to_utf16(std::string_view text);

// How many bytes of `text` to keep so that at most `max_bytes` remain and
// no UTF-8 character is cut in two.
size_t utf8_prefix(std::string_view text, size_t max_bytes);

// `units` as UTF-16LE bytes, at most `max_units` of them and never half of
// a surrogate pair.
std::string to_utf16le_bytes(std::u16string_view units, size_t max_units);

}  // namespace common::utf
