// UTF-16 <-> UTF-8 for the filter's names and patterns.
#include "utf_text.h"

#include <cstdint>

namespace namefilter {
namespace {

// Takes the place of whatever cannot be converted, in both directions, so neither conversion has
// to report an error.
constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The lead byte carries the length and the top bits, each later byte six more: U+20AC gives E2 82
// AC. Surrogates must be replaced before the call, as they are not filtered here.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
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

// Taking off 0x10000 leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, then D83D
// DE00.
void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
}

// Decodes one sequence at text[i]; returns its length (at least 1) and
// stores the code point, U+FFFD for an invalid sequence.
size_t decode_utf8(std::string_view text, size_t i, char32_t& c) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, c = lead & 0x07;
    } else {
        c = kReplacement;
        return 1;
    }
    // Checked before the loop reads ahead. Since i is below the size, the subtraction cannot wrap.
    if (text.size() - i < length) {
        c = kReplacement;
        return 1;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            c = kReplacement;
            // Only the lead byte is used up, so the byte that broke the sequence is decoded
            // afresh: E2 41 42 gives U+FFFD, "A", "B".
            return 1;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, such as C0 AF, which decodes to 0x2F, below the minimum 0x80. Here
    // the full length is consumed, so the sequence yields a single U+FFFD.
    if (c < minimum || c > 0x10FFFF || is_high_surrogate(c) || is_low_surrogate(c)) c = kReplacement;
    return length;
}

}  // namespace

std::string to_utf8(const char16_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (size_t i = 0; text[i] != 0; ++i) {
        char32_t c = text[i];
        // Reading text[i + 1] stays within the string: text[i] is not zero, so the next unit is at
        // worst the terminator, which is no low surrogate.
        if (is_high_surrogate(c) && is_low_surrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            c = kReplacement;
        }
        append_utf8(out, c);
    }
    return out;
}

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, as no sequence gives more UTF-16 units than it has bytes; four bytes
    // give at most two.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        // The decoder returns at least 1, so the loop moves on even over invalid bytes.
        i += decode_utf8(text, i, c);
        append_utf16(out, c);
    }
    return out;
}

}  // namespace namefilter
