// Name conversion and path components (see names.h).
#include "names.h"

#include <cctype>

namespace cli {
namespace {

// Turns UTF-16 names into UTF-8 and makes names fit to be single path components within
// kMaxNameBytes. path_component replaces unfit bytes, numbered_name adds a number, and both
// shorten through fit_around_extension, which takes bytes from the stem so that the extension
// survives. The cuts go through cut_utf8, so a multi-byte character is dropped whole. No state is
// kept between calls.
void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// `text` cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    // text[end] is the first byte dropped; while it is a continuation byte the cut moves back. The
    // bytes 61 C3 A9 cut to 2 give just 61, because A9 belongs to C3.
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Where a name's extension starts (its last "." when not the first byte and
// the extension is short enough to be one), or the name's length.
size_t extension_start(const std::string& name) {
    size_t dot = name.rfind('.');
    // The 32 bytes include the dot. ".profile" counts as all stem, and so does a name with a long
    // run of text after its last dot.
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

std::string utf16le_to_utf8(std::string_view bytes) {
    std::string out;
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    };
    // An odd last byte is ignored, and a zero unit ends the name even when more bytes follow.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t code = unit(i);
        if (code >= 0xD800 && code <= 0xDBFF && i + 3 < bytes.size()) {
            uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, one four-byte
                // sequence.
                append_utf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner has no valid UTF-8 form.
        if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
        if (code == 0) break;
        append_utf8(out, code);
    }
    return out;
}

std::string path_component(const std::string& name) {
    std::string safe;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        safe += (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) ? '_' : c;
    }
    // These three would name no entry, the folder itself or its parent.
    if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
    return safe.size() > kMaxNameBytes ? fit_around_extension(safe, "") : safe;
}

// "photo.jpg" with 2 becomes "photo (2).jpg"; 0 and 1 leave the name as it is.
std::string numbered_name(const std::string& name, unsigned n) {
    if (n <= 1) return name;
    return fit_around_extension(name, " (" + std::to_string(n) + ")");
}

std::string name_with_tail(const std::string& name, const std::string& tail) {
    return cut_utf8(name, kMaxNameBytes - tail.size()) + tail;
}

std::string to_lower_ascii(std::string text) {
    // tolower is undefined for negative values, which a plain char above 0x7F may be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string lowercase_extension(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return {};
    return to_lower_ascii(name.substr(dot + 1));
}

}  // namespace cli
