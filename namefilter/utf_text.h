// Conversion between the UTF-16 strings of the interface and the UTF-8
// byte strings the filter searches.
#pragma once

#include <string>
#include <string_view>

namespace namefilter {

// UTF-8 of a NUL-terminated UTF-16 string (null gives ""). An unpaired
// surrogate becomes U+FFFD.
std::string to_utf8(const char16_t* text);

// UTF-16 of a UTF-8 byte string. A byte that does not start a valid
// sequence becomes U+FFFD.
std::u16string to_utf16(std::string_view text);

}  // namespace namefilter
