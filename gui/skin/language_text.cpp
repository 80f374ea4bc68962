#include "language_text.h"

#include <cmath>
#include <cstdlib>

#include "utf_codec.h"

namespace skin {
namespace {

constexpr std::size_t kNumberWidth = 8;
constexpr std::size_t kTextStart = 9;

// The number field read as a C float conversion reads it: leading blanks, a
// sign, digits, a fraction; anything else ends it. Out of range gives 0.
std::int32_t parse_number(std::string_view field) {
  const std::string copy(field);
  const double value = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(value) || value >= 2147483648.0 || value <= -2147483649.0) return 0;
  return static_cast<std::int32_t>(value);
}

// Cuts a line to the entry bound without splitting a UTF-8 character.
std::string_view bounded(std::string_view line) { return line.substr(0, common::utf::utf8_prefix(line, kMaxTextLine)); }

std::string with_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::map<std::int32_t, std::string> parse_language_text(std::string_view file) {
  std::map<std::int32_t, std::string> table;
  std::size_t start = 0;
  while (start < file.size()) {
    std::size_t end = file.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = file.size();
    const std::string_view line = bounded(file.substr(start, end - start));
    start = end + 1;
    if (line.size() <= kNumberWidth) continue;
    const std::int32_t number = parse_number(line.substr(0, kNumberWidth));
    const std::string_view text = line.size() > kTextStart ? line.substr(kTextStart) : std::string_view();
    table[number] = with_line_breaks(text);
  }
  return table;
}

}  // namespace skin
