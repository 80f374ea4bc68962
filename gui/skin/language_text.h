// The language text file: one entry per line, the first eight characters the
// text number, one separator character, then the text. No Qt here, so the
// parser can be tested and fuzzed on bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace skin {

// An entry holds at most this many bytes; longer lines are cut there (on a
// UTF-8 character boundary), never read past.
inline constexpr std::size_t kMaxTextLine = 2047;

// Parses the whole file. Lines end at CR or LF; a line of eight bytes or less
// is ignored. The number is the decimal value of the first eight characters
// (fraction dropped, like a C float conversion); the text starts at index 9
// whatever the number's width. Backslash-n in the text becomes a line break.
// A later entry with the same number replaces the earlier one. Texts stay in
// the file's encoding (UTF-8).
std::map<std::int32_t, std::string> parse_language_text(std::string_view file);

}  // namespace skin
