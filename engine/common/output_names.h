// Names from the scan result, made fit for people and for output paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// The longest name a Linux file system takes, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

// A name used as one path component: separators, NUL and control
// characters become "_", "." or ".." (or an empty name) get "_" in front,
// so no output path can leave the recovery folder, and a name longer than
// 255 bytes is shortened before its extension (on a character boundary).
std::string path_component(const std::string& name);

// The n-th name to try for `name` when it is taken: "photo (2).jpg" for
// n = 2, "notes (3)" for a name without extension; n = 1 is the name itself.
// Never longer than 255 bytes.
std::string numbered_name(const std::string& name, unsigned n);

// `name` followed by `tail`, the name cut (on a character boundary) so that
// the whole stays within 255 bytes.
std::string name_with_tail(const std::string& name, const std::string& tail);

// The extension of a name (after its last "."), lowercased; empty when none.
std::string lowercase_extension(const std::string& name);

std::string to_lower_ascii(std::string text);

}  // namespace common
