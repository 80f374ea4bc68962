// Sunday's quick search: compare the window from its first byte; on a
// mismatch, move it by the shift of the byte just behind it.
#include "sunday.h"

#include <cstdint>

namespace namefilter {

ShiftTable build_shift_table(std::string_view pattern) {
    ShiftTable shift;
    const size_t m = pattern.size();
    shift.fill(m + 1);
    for (size_t j = 0; j < m; ++j) shift[static_cast<uint8_t>(pattern[j])] = m - j;
    return shift;
}

bool sunday_contains(std::string_view name, std::string_view pattern, const ShiftTable& shift) {
    const size_t m = pattern.size();
    const size_t n = name.size();
    if (m == 0) return true;
    if (m > n) return false;
    // The window [s, s + m) always lies inside the name; the byte behind it
    // is name[s + m], or the terminating zero when the window ends the name
    // (the pattern holds no zero byte, so that moves past the end).
    for (size_t s = 0; s + m <= n;) {
        size_t i = 0;
        while (i < m && pattern[i] == name[s + i]) ++i;
        if (i == m) return true;
        const uint8_t behind = s + m < n ? static_cast<uint8_t>(name[s + m]) : 0;
        s += shift[behind];
    }
    return false;
}

}  // namespace namefilter
