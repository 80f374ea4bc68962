// Names from the scan result, made fit for people and for output paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// UTF-16LE bytes as UTF-8; unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

// A name used as one path component: separators, NUL and control
// characters become "_", and "." or ".." (or an empty name) get "_" in
// front, so no output path can leave the recovery folder.
std::string path_component(const std::string& name);

// The extension of a name (after its last "."), lowercased; empty when none.
std::string lowercase_extension(const std::string& name);

std::string to_lower_ascii(std::string text);

}  // namespace cli
