// Name conversion and path components (see output_names.h).
#include "output_names.h"

#include <cctype>

#include "utf_codec.h"

namespace common {
namespace {

// `text` cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(const std::string& text, size_t bytes) {
    return text.substr(0, utf::utf8_prefix(text, bytes));
}

// Where a name's extension starts (its last "." when not the first byte and
// the extension is short enough to be one), or the name's length.
size_t extension_start(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > 32) return name.size();
    return dot;
}

// The name's stem with `middle` and its extension behind it, within 255 bytes.
std::string fit_around_extension(const std::string& name, const std::string& middle) {
    size_t dot = extension_start(name);
    std::string extension = name.substr(dot);
    std::string tail = middle + extension;
    return cut_utf8(name.substr(0, dot), kMaxNameBytes - tail.size()) + tail;
}

}  // namespace

std::string path_component(const std::string& name) {
    std::string safe;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        safe += (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) ? '_' : c;
    }
    if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
    return safe.size() > kMaxNameBytes ? fit_around_extension(safe, "") : safe;
}

std::string numbered_name(const std::string& name, unsigned n) {
    if (n <= 1) return name;
    return fit_around_extension(name, " (" + std::to_string(n) + ")");
}

std::string name_with_tail(const std::string& name, const std::string& tail) {
    return cut_utf8(name, kMaxNameBytes - tail.size()) + tail;
}

std::string to_lower_ascii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string lowercase_extension(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return {};
    return to_lower_ascii(name.substr(dot + 1));
}

}  // namespace common
